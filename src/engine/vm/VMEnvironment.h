// What the game-module host takes from the rest of the engine: its settings,
// paths, clocks and the way it ends a game or the program. Filled by whoever
// owns the host; the defaults run without the rest of the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Optional.h"
#include "common/String.h"

namespace VM {

// Ends the current game, not the program.
class DropErr : public std::runtime_error {
public:
    DropErr(bool error, const std::string& message) : std::runtime_error(message), error_(error) {}
    bool is_error() const { return error_; }

private:
    bool error_;
};

[[noreturn]] void ThrowDropError(const std::string& message);
template <typename... Args>
[[noreturn]] void ThrowDropError(Str::StringRef format, const Args&... args) {
    ThrowDropError(Str::Format(format, args...));
}

// Ends the program. The default logs the message and exits with status 1; a
// replacement must not return either.
using FatalHandler = void (*)(const std::string& message);
void SetFatalHandler(FatalHandler handler);
[[noreturn]] void FatalError(const std::string& message);

// The four per-module settings, "vm.<name>.type", "vm.<name>.debug",
// "vm.<name>.debugLoader" and "vm.<name>.logSyscalls", read at each start.
struct VMSettings {
    int type = 0;        // 0..3
    bool debug = false;
    int debugLoader = 1; // 0..5
    bool logSyscalls = false;
};

// How the cvar behind each setting is registered: "vm.<name>.logSyscalls",
// "vm.<name>.type" (flags given by the host), "vm.<name>.debug",
// "vm.<name>.debugLoader", in that order.
struct VMSettingDescription {
    std::string cvarName;
    std::string description;
    std::string defaultValue;
    bool isBool;
    int minimum, maximum; // for the int settings
};
std::vector<VMSettingDescription> DescribeSettings(const std::string& moduleName);

struct VMEnvironment {
    std::string libPath = ".";  // where module files, the loader and its runtime are
    std::string homePath = "."; // where extracted modules and logs are written
    // Milliseconds of the steady clock (load time, the static-init message).
    std::function<int()> elapsedMilliseconds;
    // The steady clock in nanoseconds, for syscall-log records.
    std::function<int64_t()> steadyNanoseconds;
    // Receive time-out of a process module's socket, and how long ending an
    // in-process module waits for its thread.
    int receiveTimeoutMs = 2000;
    int threadStopWaitMs = 500;
    std::string mmapMinAddrPath = "/proc/sys/vm/mmap_min_addr";
    // The loaded package holding a file (its path on disk), if any, and the
    // copy of such a file into an open descriptor (throws std::system_error).
    std::function<Util::optional<std::string>(const std::string& file)> locateInPaks;
    std::function<void(const std::string& file, int fd)> copyFromPaks;
};

} // namespace VM
