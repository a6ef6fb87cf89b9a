// What the audio engine's files share: its logger, the switch that checks
// every OpenAL call, and the cvars read outside the file that owns them.
// Main thread only.
#pragma once

#include "engine/core/Cvar.h"
#include "engine/core/Log.h"

namespace Audio {

extern Log::Logger audioLogger;
extern Cvar::Cvar<bool> alCheckAllCalls;
extern Cvar::Range<Cvar::Cvar<float>> effectsVolume;

} // namespace Audio
