// How the program fails: drops that end a game, fatal errors that end the
// process, the exit wrapper and the engine clock.
#pragma once

#include <cstdint>
#include <string>

#include "common/String.h"

namespace Sys {

// Ends the current game, not the program. Only the frame loop catches it.
struct DropErr {
    DropErr(bool error, std::string message) : error(error), message(std::move(message)) {}
    const char* what() const { return message.c_str(); }

    bool error;
    std::string message;
};

// Main thread. A run of quick drops (each under 100 ms after the one before)
// becomes a fatal error at its fifth drop.
[[noreturn]] void ThrowDropError(Str::StringRef message);
template <typename Arg, typename... Args>
[[noreturn]] void ThrowDropError(Str::StringRef format, const Arg& arg, const Args&... args) {
    ThrowDropError(Str::StringRef(Str::Format(format, arg, args...)));
}

// While one lives, drops thrown on the main thread leave the drop-rate rule
// alone: for code that catches its own drops and goes on, so that no game
// ends. Main thread; may nest.
class UncountedDrops {
public:
    UncountedDrops();
    ~UncountedDrops();
    UncountedDrops(const UncountedDrops&) = delete;
    UncountedDrops& operator=(const UncountedDrops&) = delete;
};

// Any thread. Logs, shuts the application down and exits with status 1; a
// second fatal error (from any thread) exits at once with status 255.
[[noreturn]] void FatalError(Str::StringRef message);
template <typename Arg, typename... Args>
[[noreturn]] void FatalError(Str::StringRef format, const Arg& arg, const Args&... args) {
    FatalError(Str::StringRef(Str::Format(format, arg, args...)));
}

// FatalError for a process whose exit handlers would hang (they wait on
// threads of a display that is gone): the same guard, log line and
// shutdown, then the log file is flushed and the process ends with status 1
// without them.
[[noreturn]] void FatalErrorWithoutExitHandlers(Str::StringRef message);

// Sets the exiting flag (memory is no longer freed, logs go nowhere) and
// calls exit.
[[noreturn]] void Exit(int status);
bool IsExiting();

// Milliseconds on the steady clock since the first call, plus the clock's
// start. Any thread.
int64_t ElapsedMilliseconds64();
// A test seam's start value: the environment variable NAME as a
// non-negative integer of at most MOST; anything else (unset too) is 0.
// Only a test build (ORVANE_TEST_SEAMS) reads the variables; elsewhere 0.
int64_t TestSeamValue(const char* name, int64_t most);
// Where the clock starts: 0, or for tests of a program that has run for
// days the milliseconds in the environment variable
// ORVANE_TEST_CLOCK_START_MSEC (a non-negative integer; anything else counts
// as 0), so that its 32-bit readings reach their wrap without the wait.
int64_t ClockStartMilliseconds();
// The same clock cut to 32 bits: it wraps after 24.8 days, so users compare
// two readings only through MillisecondsBetween.
int ElapsedMilliseconds();
// later - earlier for two int readings, right across a wrap.
inline int MillisecondsBetween(int earlier, int later) {
    return static_cast<int>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// The layer above installs the orderly shutdown that a fatal error runs
// (the application's Shutdown, terminal, single-instance files).
using ShutdownHook = void (*)(bool error, Str::StringRef message);
void SetShutdownHook(ShutdownHook hook);

// The nanosecond clock of the drop-rate rule; null restores the steady clock.
using NanosecondClock = int64_t (*)();
void SetDropClock(NanosecondClock clock);
// Forgets the drops seen so far by the drop-rate rule (tests, between cases).
void ResetDropRate();

} // namespace Sys
