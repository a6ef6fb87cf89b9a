// The client's side of the audio engine: its start, which lets the client
// run on without sound when there is no audio device, and "snd_restart".
// Main thread only.
#pragma once

// Starts audio unless it runs. Without a device or context the client goes
// on silent: the audio engine's warning says why, a notice says the game has
// no sound, and later starts (after a drop) do not try again until
// "snd_restart" does. Always true.
bool CL_StartAudio();
// "snd_restart": shuts audio down and starts it again.
void CL_AudioRestart_f();
// True while the client runs without sound.
bool CL_AudioUnavailable();
