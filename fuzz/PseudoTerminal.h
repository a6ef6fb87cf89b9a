// What the terminal console's fuzz targets share: a pseudo terminal of the
// target's own, its slave side made the process's standard input, output
// and error while the console starts (standard error goes back to the
// fuzzer's own after), typed on from the master side; what the console
// writes back is read and dropped by a thread, so that it never waits for
// room.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "LogSink.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/filesystem/File.h"

namespace FuzzTerminal {

// What a console runs beside in these targets: only errors logged, the
// history in the given home, no command registered (a typed line runs and
// does nothing), an xterm.
inline void PrepareHost(const std::string& home) {
    FuzzLog::DropUnreadSlots();
    Cvar::SetValue("logs.level.default", "error");
    FS::SetHomePath(home);
    for (const Cmd::CompletionItem& item : Cmd::CompleteCommandNames("")) Cmd::RemoveCommand(item.first);
    Cmd::SetUnknownCommandHandler([](const Cmd::Args&) {});
    setenv("TERM", "xterm", 1);
}

class PseudoTerminal {
public:
    // Opens the terminal and runs start with the slave side as the three
    // standard streams.
    explicit PseudoTerminal(const std::function<void()>& start) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0) std::abort();
        // Typed bytes stay bytes: no signals from ^C, no flow control from ^S
        // (which would stop the console's output for good).
        termios tc;
        if (tcgetattr(slave, &tc) != 0) std::abort();
        erase_ = tc.c_cc[VERASE];
        tc.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);
        tc.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        if (tcsetattr(slave, TCSANOW, &tc) != 0) std::abort();

        std::thread([fd = master_] {
            char buffer[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, -1) > 0 && read(fd, buffer, sizeof(buffer)) < 0 && errno != EINTR) return;
            }
        }).detach();

        // The console takes the terminal only when all three streams are
        // one; the fuzzer's own reports go back to its standard error after.
        int err = dup(STDERR_FILENO);
        if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0)
            std::abort();
        close(slave);
        start();
        dup2(err, STDERR_FILENO);
        close(err);
    }

    unsigned char Erase() const { return erase_; }

    // Whether the terminal, as the console left it, turns the byte into no
    // key: a signal character (curses mode turns signals on), a flow
    // control or a literal-next character. Such bytes never reach the
    // console; typed, they would be waited for in vain.
    static bool Swallowed(unsigned char c) {
        termios tc;
        if (c == 0 || tcgetattr(STDIN_FILENO, &tc) != 0) return false;
        auto is = [&](int index) { return tc.c_cc[index] != _POSIX_VDISABLE && tc.c_cc[index] == c; };
        if ((tc.c_lflag & ISIG) && (is(VINTR) || is(VQUIT) || is(VSUSP))) return true;
        if ((tc.c_iflag & IXON) && (is(VSTART) || is(VSTOP))) return true;
        return (tc.c_lflag & IEXTEN) && (is(VLNEXT) || is(VDISCARD));
    }

    // Types the bytes (as many as the terminal takes at once: the count is
    // returned) and waits until they have reached the console's side: a
    // burst, as a fast typist's.
    size_t Type(const char* bytes, size_t count) {
        ssize_t n = write(master_, bytes, count);
        if (n < 0) std::abort();
        WaitForTyped(static_cast<int>(n));
        return static_cast<size_t>(n);
    }

    // Bytes typed and not yet read by the console.
    static int Pending() {
        int count = 0;
        return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 ? count : 0;
    }

private:
    // The bytes written on the master side reach the slave's queue a moment
    // later, through the kernel's worker: wait for all of them. Standard input
    // is read to its end before each burst, so its becoming readable is the
    // burst's arrival (mostly all of it at once).
    static void WaitForTyped(int count) {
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

    int master_ = -1;
    unsigned char erase_ = 127;
};

} // namespace FuzzTerminal
