// Drops, fatal errors and the exit path.
#include "engine/core/Errors.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "engine/core/Log.h"

namespace Sys {

namespace {

// Ends the current game by throwing DropErr, ends the process through a fatal error, and supplies
// the engine's millisecond clock. ThrowDropError counts drops that follow each other quickly and
// turns a run of them into FatalError. The two fatal paths share one guard, so the first caller
// alone logs, runs the shutdown hook and raises the exiting flag.
std::atomic<bool> exiting{false};
std::atomic<ShutdownHook> shutdownHook{nullptr};
NanosecondClock dropClock = nullptr;

// Drop-rate state: main thread only. Static initialisation runs there.
int64_t lastDropTime = 0;
int quickDrops = 0;
// Open UncountedDrops scopes of this thread.
thread_local int uncountedDepth = 0;
const std::thread::id mainThread = std::this_thread::get_id();

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<bool>& FatalGuard() {
    static std::atomic<bool> guard{false};
    return guard;
}

} // namespace

void ThrowDropError(Str::StringRef message) {
    // Another thread's drop (the render thread's) is caught there and comes
    // back to the main thread as a drop of its own, which counts.
    if (std::this_thread::get_id() != mainThread) throw DropErr(true, message.str());
    if (uncountedDepth > 0) throw DropErr(true, message.str());
    int64_t now = dropClock ? dropClock() : SteadyNanoseconds();
    // Drops at 1000, 1050, 1100 and 1150 ms leave the count at 0, 1, 2 and 3; one at 1200 ms makes
    // it 4, which is fatal. A gap of exactly 100 ms already starts a new run.
    if (now - lastDropTime > 99999999) {
        quickDrops = 0;
    } else if (++quickDrops > 3) {
        FatalError(message);
    }
    lastDropTime = now;
    throw DropErr(true, message.str());
}

UncountedDrops::UncountedDrops() { ++uncountedDepth; }
UncountedDrops::~UncountedDrops() { --uncountedDepth; }

void FatalError(Str::StringRef message) {
    // The exchange also catches a fatal error raised inside the shutdown hook, which would
    // otherwise run the hook again.
    if (FatalGuard().exchange(true)) _exit(-1);
    Log::DefaultLogger().Warn(message);
    if (ShutdownHook hook = shutdownHook.load()) hook(true, message);
    Exit(1);
}

void FatalErrorWithoutExitHandlers(Str::StringRef message) {
    if (FatalGuard().exchange(true)) _exit(-1);
    Log::DefaultLogger().Warn(message);
    if (ShutdownHook hook = shutdownHook.load()) hook(true, message);
    // _exit does not run exit handlers, so the log is flushed by hand, and before the exiting flag
    // silences logging.
    Log::FlushLogFile();
    exiting.store(true);
    _exit(1);
}

void Exit(int status) {
    exiting.store(true);
    std::exit(status);
}

bool IsExiting() { return exiting.load(std::memory_order_relaxed); }

int64_t TestSeamValue(const char* name, int64_t most) {
#ifndef ORVANE_TEST_SEAMS
    (void)name;
    (void)most;
    return 0;
#else
    const char* text = std::getenv(name);
    if (!text || !*text) return 0;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an older error
    // must be wiped first. Base 0 also accepts 0x10 as 16.
    errno = 0;
    long long value = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0' || value < 0 || value > most) return 0;
    return value;
#endif
}

int64_t ClockStartMilliseconds() {
    static const int64_t start = TestSeamValue("ORVANE_TEST_CLOCK_START_MSEC", INT64_MAX);
    return start;
}

int64_t ElapsedMilliseconds64() {
    static const auto origin = std::chrono::steady_clock::now();
    return ClockStartMilliseconds() +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin).count();
}

// Going through uint32_t keeps the low 32 bits: 2147483648 ms reads as -2147483648.
int ElapsedMilliseconds() { return static_cast<int>(static_cast<uint32_t>(ElapsedMilliseconds64())); }

void SetShutdownHook(ShutdownHook hook) { shutdownHook.store(hook); }

void SetDropClock(NanosecondClock clock) { dropClock = clock; }

void ResetDropRate() {
    lastDropTime = 0;
    quickDrops = 0;
}

} // namespace Sys
