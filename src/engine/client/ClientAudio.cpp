// Audio start and restart for the client.
#include "engine/client/ClientAudio.h"

#include "engine/audio/Audio.h"
#include "engine/core/Log.h"

namespace {

// Set when a start found no device; only "snd_restart" tries again, so a
// machine without sound warns once and not at every drop.
bool unavailable = false;

bool TryStart() {
    if (Audio::Init()) {
        unavailable = false;
        return true;
    }
    unavailable = true;
    Log::Notice("The game runs without sound; \"snd_restart\" tries the audio device again.");
    return false;
}

} // namespace

bool CL_StartAudio() {
    if (!unavailable) TryStart();
    return true;
}

void CL_AudioRestart_f() {
    Audio::Shutdown();
    TryStart();
}

bool CL_AudioUnavailable() { return unavailable; }
