// Fuzzes the terminal console's input: the console runs on a pseudo
// terminal of this harness's own (standard input and output on its slave
// side), and the input is typed on the master side: printable text, erase,
// line ends, tabs, control characters and escape sequences (the arrows
// browse the history). Each input is read to its end, the lines it
// entered queued and run with no command registered. What the console
// writes back is read and dropped by a thread, so that it never waits for
// room. Nothing may crash, hang or read past what was typed.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "LogSink.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/filesystem/File.h"
#include "engine/sys/Console.h"
#include "engine/sys/ConsoleField.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    TestSupport::TempDir home;
    int master = -1;
    Fixture() {
        FuzzLog::DropUnreadSlots();
        Cvar::SetValue("logs.level.default", "error");
        FS::SetHomePath(home.Path());
        for (const Cmd::CompletionItem& item : Cmd::CompleteCommandNames("")) Cmd::RemoveCommand(item.first);
        Cmd::SetUnknownCommandHandler([](const Cmd::Args&) {});

        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) std::abort();
        // Typed bytes stay bytes: no signals from ^C, no flow control from ^S
        // (which would stop the console's output for good).
        termios tc;
        if (tcgetattr(slave, &tc) != 0) std::abort();
        tc.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);
        tc.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        if (tcsetattr(slave, TCSANOW, &tc) != 0) std::abort();

        std::thread([fd = master] {
            char buffer[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, -1) > 0 && read(fd, buffer, sizeof(buffer)) < 0 && errno != EINTR) return;
            }
        }).detach();

        // The console takes the terminal only when all three streams are
        // one; the fuzzer's own reports go back to its standard error after.
        int err = dup(STDERR_FILENO);
        setenv("TERM", "xterm", 1);
        if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0)
            std::abort();
        close(slave);
        CON_InitTTY();
        dup2(err, STDERR_FILENO);
        close(err);
        if (!CON_IsTTYConsoleOn()) std::abort();
    }
};

int Pending() {
    int count = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 ? count : 0;
}

// Reads what was typed until nothing is left (each call reads at least one
// byte while any is pending).
void ReadAll() {
    for (int calls = 0; Pending() > 0; calls++) {
        if (calls > 100000) std::abort();
        CON_Input();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    // Each input starts on an empty line (^U) with no history.
    Console::SetHistory({});
    const char clear = 21;
    if (write(fixture->master, &clear, 1) != 1) std::abort();
    for (int i = 0; i < 100000 && Pending() < 1; i++) std::this_thread::yield();
    ReadAll();
    size = std::min<size_t>(size, 16384);
    // The terminal's input queue is small: type a piece, read it, go on.
    for (size_t at = 0; at < size;) {
        size_t piece = std::min<size_t>(size - at, 256);
        ssize_t n = write(fixture->master, data + at, piece);
        if (n < 0) std::abort();
        at += static_cast<size_t>(n);
        // The bytes reach the slave's queue a moment later.
        for (int i = 0; i < 100000 && Pending() < n; i++) std::this_thread::yield();
        ReadAll();
    }
    Cmd::ExecuteCommandBuffer();
    return 0;
}
