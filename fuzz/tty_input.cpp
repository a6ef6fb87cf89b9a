// Fuzzes the terminal console's input: the console runs on a pseudo
// terminal of this harness's own (standard input and output on its slave
// side), and the input is typed on the master side: printable text, erase,
// line ends, tabs, control characters and escape sequences (the arrows
// browse the history). Text arrives in bursts as from a fast typist: an
// erase key or an escape sequence ends its burst, since the console drops
// what is pending after them (the first 4 such keys; each burst costs a
// wait for the terminal, so the rest goes on in bursts of 4095). Each input
// is read to its end, the lines it entered queued and run with no command
// registered. What the console writes back is read and dropped by a
// thread, so that it never waits for room. Nothing may crash, hang or read
// past what was typed.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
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
    unsigned char erase = 127;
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
        erase = tc.c_cc[VERASE];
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

// The bytes written on the master side reach the slave's queue a moment
// later, through the kernel's worker: wait for all of them. Standard input
// is read to its end before each burst, so its becoming readable is the
// burst's arrival (mostly all of it at once).
void WaitForTyped(int count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Pending() < count) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "the terminal did not deliver %d typed bytes in 20 s\n", count);
            std::abort();
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (Pending() > 0)
            std::this_thread::yield();
        else
            poll(&p, 1, 100);
    }
}

// The end of the burst that starts at at: the keys after which the console
// drops pending input end one, an escape sequence (at most three bytes) is
// one of its own, and the line discipline holds at most 4095 unread bytes.
size_t BurstEnd(const std::string& typed, size_t at, unsigned char erase, int& keyBursts) {
    size_t end = std::min(typed.size(), at + 4095);
    if (keyBursts >= 4) return end;
    keyBursts++;
    if (typed[at] == '\x1b') return std::min(typed.size(), at + 3);
    for (size_t i = at; i < end; i++) {
        auto c = static_cast<unsigned char>(typed[i]);
        if (c == 127 || c == 8 || (erase != 0 && c == erase)) return i + 1;
        if (c == 0x1b) return i;
    }
    return end;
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
    size = std::min<size_t>(size, 16384);
    std::string typed = '\x15' + std::string(reinterpret_cast<const char*>(data), size);
    int keyBursts = 0;
    for (size_t at = 0; at < typed.size();) {
        size_t piece = BurstEnd(typed, at, fixture->erase, keyBursts) - at;
        ssize_t n = write(fixture->master, typed.data() + at, piece);
        if (n < 0) std::abort();
        at += static_cast<size_t>(n);
        WaitForTyped(static_cast<int>(n));
        ReadAll();
    }
    Cmd::ExecuteCommandBuffer();
    return 0;
}
