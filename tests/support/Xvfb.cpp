// Xvfb servers for the tests.
#include "support/Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace TestSupport {

// Xvfb writes the display number it chose to the -displayfd descriptor once
// it accepts connections. Without -noreset the server starts over whenever
// its last client goes, refusing connections meanwhile: tests connect one by
// one.
bool XServer::Start(std::string& error) {
    Stop();
    int fds[2];
    if (pipe(fds) != 0) {
        error = "pipe failed";
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        error = "fork failed";
        return false;
    }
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
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Bounded: a server that never answers fails the tests instead of
    // hanging them; minutes, as a loaded machine starts it slowly.
    while (poll(&p, 1, 300000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        Stop();
        error = "Xvfb did not come up";
        return false;
    }
    name_ = ":" + number;
    return true;
}

void XServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    name_.clear();
}

namespace {
// Never destroyed: stopped at exit, after every window is gone.
XServer* shared = nullptr;
void StopShared() { shared->Stop(); }
} // namespace

std::string StartXvfb() {
    static const std::string display = [] {
        shared = new XServer;
        std::string error;
        if (!shared->Start(error)) return std::string();
        std::atexit(&StopShared);
        setenv("DISPLAY", shared->Name().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        return shared->Name();
    }();
    return display;
}

} // namespace TestSupport
