// The audio seam: never initialised.
#include "engine/audio/Audio.h"

#include "engine/core/Log.h"

namespace Audio {

namespace {

Log::Logger audioLogger("audio", "", Log::Level::WARNING);

} // namespace

bool IsInitialized() { return false; }

void Update() {}

void Shutdown() {}

} // namespace Audio
