// Reading back what the renderer has drawn of the current frame, for the
// drawn-frame tests; from the thread that holds the GL context.
#pragma once

#include <GL/glew.h>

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
    std::vector<uint8_t> bottomUp(static_cast<size_t>(width) * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return TopDown(bottomUp, width, height);
}

inline Rgb PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

} // namespace FrameCheck
