// Drop capture for tests and fuzz targets that raise many drops in a row.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/Errors.h"

namespace TestSupport {

// A drop clock that moves a second per drop, so no run of drops ever counts
// as quick and turns fatal.
inline int64_t SpacedDropClock() {
    static std::atomic<int64_t> now{0};
    return now += 1000000000;
}

inline void SpaceOutDrops() { Sys::SetDropClock(&SpacedDropClock); }

// The message of the drop the call ends with, or "<no drop>".
inline std::string DropMessage(const std::function<void()>& call) {
    SpaceOutDrops();
    try {
        call();
    } catch (const Sys::DropErr& e) {
        return e.message;
    }
    return "<no drop>";
}

} // namespace TestSupport
