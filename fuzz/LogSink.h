// Log slots that no fuzz target reads take their events and drop them.
// Events held for a target that never comes pile up from run to run;
// libFuzzer reads that as memory kept across runs and stops looking for
// leaks after each input.
#pragma once

#include <vector>

#include "engine/core/Log.h"

namespace FuzzLog {

inline void DropUnreadSlots() {
    struct Drop : Log::Target {
        bool Process(const std::vector<Log::Event>&) override { return true; }
    };
    static Drop* drop = new Drop;
    Log::RegisterTarget(Log::GRAPHICAL, drop);
    Log::RegisterTarget(Log::LOGFILE, drop);
}

} // namespace FuzzLog
