// What the game-module host takes from the rest of the engine beyond errors,
// cvars and the file system: the library path, the descriptions of its
// settings, and clocks and limits that tests may replace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/String.h"

namespace VM {

// The library path of start-up: where module files, the loader and its
// runtime are. Until set it is start-up's (Sys::GetLibPath, "-libpath"), or
// the executable's directory before start-up has fixed that. Main thread.
void SetLibPath(Str::StringRef path);
std::string GetLibPath();

// How each per-module cvar is registered: "vm.<name>.logSyscalls",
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

// Clocks and limits of one host. Empty clocks are the engine's
// (Sys::ElapsedMilliseconds, the steady clock).
struct VMEnvironment {
    // Milliseconds of the steady clock (load time, the static-init message).
    std::function<int()> elapsedMilliseconds;
    // The steady clock in nanoseconds, for syscall-log records.
    std::function<int64_t()> steadyNanoseconds;
    // Receive time-out of a process module's socket, and how long ending an
    // in-process module waits for its thread.
    int receiveTimeoutMs = 2000;
    int threadStopWaitMs = 500;
    std::string mmapMinAddrPath = "/proc/sys/vm/mmap_min_addr";
};

} // namespace VM
