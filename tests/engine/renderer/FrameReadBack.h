// Reading back what the renderer has drawn of the current frame, for the
// drawn-frame tests; from the thread that holds the GL context.
#pragma once

#include <cstdint>
#include <vector>

#include "FrameCheck.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/tr_shade.h"

namespace FrameCheck {

// The window's frame as drawn so far, RGB rows from the top.
inline std::vector<uint8_t> ReadFrame(int width, int height) {
    R_SyncRenderThread();
    if (tess.numIndexes) Tess_End();
    return ReadWindow(width, height);
}

} // namespace FrameCheck
