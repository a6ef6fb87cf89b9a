// The test process's Xvfb server.
#include "support/Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace TestSupport {

namespace {

pid_t serverPid = -1;

void StopServer() {
    if (serverPid <= 0) return;
    kill(serverPid, SIGTERM);
    waitpid(serverPid, nullptr, 0);
    serverPid = -1;
}

// Xvfb writes the display number it chose to the -displayfd descriptor
// once it accepts connections.
std::string Launch() {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid < 0) return "";
    if (pid == 0) {
        close(fds[0]);
        int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    serverPid = pid;
    std::atexit(&StopServer);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Bounded: a server that never answers fails the tests instead of hanging them.
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        StopServer();
        return "";
    }
    return ":" + number;
}

} // namespace

std::string StartXvfb() {
    static const std::string display = [] {
        std::string started = Launch();
        if (!started.empty()) {
            setenv("DISPLAY", started.c_str(), 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
        }
        return started;
    }();
    return display;
}

} // namespace TestSupport
