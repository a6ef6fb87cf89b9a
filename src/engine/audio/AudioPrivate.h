// What the audio engine's files share: its logger and the switch that checks
// every OpenAL call. Main thread only.
#pragma once

#include "engine/core/Cvar.h"
#include "engine/core/Log.h"

namespace Audio {

extern Log::Logger audioLogger;
extern Cvar::Cvar<bool> alCheckAllCalls;

} // namespace Audio
