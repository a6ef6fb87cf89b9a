// The audio engine as the client and the main loop see it. No audio back end
// is built in yet: it never initialises, so the frame loop skips its update.
// Main thread only.
#pragma once

namespace Audio {

// True once the device and context are open.
bool IsInitialized();
// The per-frame update; called only while initialised.
void Update();
// Releases every sound and closes the device; nothing when not open.
void Shutdown();

} // namespace Audio
