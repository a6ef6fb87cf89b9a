// Log slots that no fuzz target reads take their events and drop them.
// Events held for a target that never comes pile up from run to run;
// libFuzzer reads that as memory kept across runs and stops looking for
// leaks after each input.
#pragma once

#include <vector>

#include "engine/core/Log.h"

namespace FuzzLog {

struct Drop : Log::Target {
    bool Process(const std::vector<Log::Event>&) override { return true; }
};

inline Drop* DropTarget() {
    static Drop* drop = new Drop;
    return drop;
}

inline void DropUnreadSlots() {
    Log::RegisterTarget(Log::GRAPHICAL, DropTarget());
    Log::RegisterTarget(Log::LOGFILE, DropTarget());
}

// The terminal too: writing each line there is no part of what the target
// fuzzes, and it cost a system call a line.
inline void DropAllSlots() {
    DropUnreadSlots();
    Log::RegisterTarget(Log::TTY, DropTarget());
}

} // namespace FuzzLog
