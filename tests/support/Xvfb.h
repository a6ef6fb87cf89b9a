// A virtual X display for tests that open real GL windows: one Xvfb server
// per test process on a display number it picks itself, with Mesa's software
// GL. Stopped when the process exits.
#pragma once

#include <string>

namespace TestSupport {

// Starts the server at the first call and points DISPLAY at it (and
// LIBGL_ALWAYS_SOFTWARE at 1); later calls return the same display. ":N",
// or "" when Xvfb could not be started.
std::string StartXvfb();

} // namespace TestSupport
