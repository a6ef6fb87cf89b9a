// A virtual X display for tests that open real windows: an Xvfb server on a
// display number it picks itself, with Mesa's software GL.
#pragma once

#include <sys/types.h>

#include <string>

namespace TestSupport {

// One Xvfb child; Stop (or the destructor) ends it.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { Stop(); }

    // Starts the server; false with the reason when none came up in time.
    bool Start(std::string& error);
    void Stop();
    // ":N" once started.
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The process's shared server, started at the first call, with DISPLAY
// pointed at it (and LIBGL_ALWAYS_SOFTWARE at 1); later calls return the same
// display. ":N", or "" when Xvfb could not be started.
std::string StartXvfb();

} // namespace TestSupport
