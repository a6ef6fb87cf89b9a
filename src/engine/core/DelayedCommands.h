// Commands queued by "delay" to run after some milliseconds or frames.
// Main thread only.
#pragma once

#include <cstdint>

namespace Cmd {

// The frame loop calls this once per frame, right before it executes the
// command buffer: raises the frame counter and appends every due command.
void RunDelayedCommands();

// Nanoseconds of a monotonic clock; null restores the steady clock (tests).
using DelayClock = int64_t (*)();
void SetDelayClock(DelayClock clock);

} // namespace Cmd
