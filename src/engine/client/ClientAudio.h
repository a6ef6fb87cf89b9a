// The client's side of the audio engine: its start and "snd_restart".
// Main thread only.
#pragma once

// Starts audio unless it runs; false when there is no device or context (the
// audio engine's warning says why). The client's start makes that fatal: a
// machine without sound runs OpenAL Soft's null output (ALSOFT_DRIVERS=null).
bool CL_StartAudio();
// "snd_restart": shuts audio down and starts it again; a failed start is the
// fatal error "Couldn't initialize the audio subsystem.". When the client game
// module was started for a map, "vid_restart" follows, so that it registers
// its sounds again with the new engine.
void CL_AudioRestart_f();
