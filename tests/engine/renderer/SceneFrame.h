// One drawn frame read back from the window: the test queues its 2D and
// scene contents, the scene is rendered, the window is read once the queued
// commands have run, then the frame ends. GL context of the started renderer.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "FrameCheck.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/tr_public.h"
#include "engine/renderer/tr_shade.h"

namespace FrameCheck {

// Rows from the top, RGB.
inline std::vector<uint8_t> DrawAndRead(refExports_t* re, const refSceneDef_t& scene,
                                        const std::function<void()>& fill) {
    re->BeginFrame();
    re->ClearScene();
    fill();
    re->RenderScene(&scene);
    R_SyncRenderThread();
    if (tess.numIndexes) Tess_End();
    const int width = scene.width, height = scene.height;
    std::vector<uint8_t> bottomUp(static_cast<size_t>(width) * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    re->EndFrame(nullptr, nullptr);
    return TopDown(bottomUp, width, height);
}

inline Rgb PixelAt(const std::vector<uint8_t>& rows, int width, int x, int y) {
    const uint8_t* p = &rows[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

} // namespace FrameCheck
