// The renderer as the main loop sees it; the client reaches it through the
// tables of tr_public.h. Frame timings are 0 until frames are rendered.
// Main thread only.
#pragma once

namespace Renderer {

// True from a successful registration to the next shutdown.
bool IsStarted();

struct FrameTimes {
    int frontEndMsec = 0;
    int backEndMsec = 0;
};
// Time spent in the front and back end during the current frame.
FrameTimes GetFrameTimes();

} // namespace Renderer
