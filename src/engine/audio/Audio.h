// The audio engine as the client and the main loop see it: start-up,
// shutdown, the frame update and the OpenAL report. Without a device it
// stays down and every audio operation does nothing. Main thread only.
#pragma once

#include <string>
#include <vector>

#include <AL/alc.h>

namespace Audio {

// True between a successful Init and Shutdown.
bool IsInitialized();
// Opens "audio.al.device" (else the default device) with a context that
// gives each source the three auxiliary sends of the reverb, and creates the
// samples, the source pool, the reverb slots and the local emitter. True
// when audio runs (also when it already ran); false, with a warning and
// nothing created, when no device or context could be had.
bool Init();
// The per-frame update: loops, volume, capture feed, emitters, reverb,
// Doppler and sources; nothing when not initialised.
void Update();
// Releases every sound and closes the device; nothing when not initialised.
void Shutdown();
// The listener gain from the master volume and the mute rules.
void UpdateMasterVolume();

// The names OpenAL lists; empty when it gives none.
std::vector<std::string> ListPlaybackDevices();
std::vector<std::string> ListCaptureDevices();
// The text of "printALInfo"; either device may be null.
std::string GetALInfo(ALCdevice* device, ALCdevice* captureDevice);

// The capture test: the default capture device played back at the listener.
void StartCaptureTest();
void StopCaptureTest();
bool IsCaptureTestRunning();

} // namespace Audio
