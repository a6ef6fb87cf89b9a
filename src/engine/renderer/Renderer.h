// The renderer as the client and the main loop see it. No renderer is built
// in yet: nothing starts, so there is no window, and its frame timings are 0.
// Main thread only.
#pragma once

namespace Renderer {

// True once the renderer and its window are up.
bool IsStarted();

struct FrameTimes {
    int frontEndMsec = 0;
    int backEndMsec = 0;
};
// Time spent in the front and back end during the current frame.
FrameTimes GetFrameTimes();

} // namespace Renderer
