// Audio start and restart for the client.
#include "engine/client/ClientAudio.h"

#include "engine/audio/Audio.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/cl_startup.h"
#include "engine/core/Errors.h"

// Starts audio and restarts it on command, bringing the video side up again when the client game
// module has already been started.
bool CL_StartAudio() { return Audio::Init(); }

void CL_AudioRestart_f() {
    Audio::Shutdown();
    if (!Audio::Init()) Sys::FatalError("Couldn't initialize the audio subsystem.");
    if (CL_CGameStarted()) CL_VideoRestart_f();
}
