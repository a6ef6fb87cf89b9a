// An Xvfb server on a free display, started by a test itself (tests only).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/String.h"

namespace TestSupport {

// An Xvfb child; Stop (or the destructor) ends it.
class XServer {
public:
    ~XServer() { Stop(); }

    // Tries display numbers from 90 up until one server comes up.
    bool Start(std::string& error) {
        for (int display = 90; display < 140; ++display) {
            if (access(Str::Format("/tmp/.X%d-lock", display).c_str(), F_OK) == 0) continue;
            if (TryDisplay(display)) {
                name_ = Str::Format(":%d", display);
                return true;
            }
        }
        error = "no Xvfb came up on displays :90 to :139";
        return false;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    const std::string& Name() const { return name_; }

private:
    // Xvfb writes the display number to the pipe once it takes connections,
    // and closes it by exiting when the display is taken.
    bool TryDisplay(int display) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            std::string displayArg = Str::Format(":%d", display);
            std::string fdArg = Str::Format("%d", fds[1]);
            // Without -noreset the server starts over whenever its last client
            // goes, refusing connections meanwhile: tests connect one by one.
            execlp("Xvfb", "Xvfb", displayArg.c_str(), "-nolisten", "tcp", "-noreset", "-displayfd", fdArg.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string answer;
        pollfd p{fds[0], POLLIN, 0};
        // A bound on a hung server, not a measurement.
        while (poll(&p, 1, 60000) > 0) {
            char buffer[32];
            ssize_t n = read(fds[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            answer.append(buffer, n);
            if (answer.find('\n') != std::string::npos) break;
        }
        close(fds[0]);
        if (!answer.empty() && std::atoi(answer.c_str()) == display) {
            pid_ = pid;
            return true;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }

    pid_t pid_ = -1;
    std::string name_;
};

} // namespace TestSupport
