// The message box of a fatal error. It is for a person at the screen, so it
// never holds the program for longer than a person is given to read it.
#pragma once

namespace Sys {

// The environment variable that says how many seconds the box waits for a
// person; 0 (for unattended runs: tests, servers) shows none.
constexpr const char* ERROR_BOX_SECONDS_VARIABLE = "KORVESSA_ERROR_BOX_SECONDS";
constexpr int DEFAULT_ERROR_BOX_SECONDS = 60;
// The first argument that makes the program the box's helper process.
constexpr const char* ERROR_BOX_HELPER_ARGUMENT = "--error-box-helper";

// The variable's value when it is a whole number (negative counts as 0),
// else the default.
int ErrorBoxSeconds();

// Shows the message in SDL's message box, from a helper process started from
// this program's own file, and returns once a person closed it, the box could
// not be shown, its time is up or a termination signal came; the box is gone
// then. A helper of its own: a box in this process would wait for ever where
// nobody answers it, and SDL's fork of a process of this many threads can
// hang before it shows anything. Shows nothing in a program whose main did
// not call RunErrorBoxHelperIfAsked. Main thread; whether SDL runs or not.
void ShowErrorBox(const char* title, const char* message);

// For main, first thing: when the process was started as the helper
// (argv[1] the helper argument, then the seconds, the title and the
// message), shows the box and ends the process; otherwise notes that this
// program can be its own helper.
void RunErrorBoxHelperIfAsked(int argc, const char* const* argv);

} // namespace Sys
