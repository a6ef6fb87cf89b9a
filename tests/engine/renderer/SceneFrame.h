// One drawn frame read back from the window: the test queues its 2D and
// scene contents, the scene is rendered, the window is read once the queued
// commands have run, then the frame ends. GL context of the started renderer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/tr_local.h"

namespace FrameCheck {

// Rows from the top, RGB.
inline std::vector<uint8_t> DrawAndRead(refExports_t* re, const refSceneDef_t& scene,
                                        const std::function<void()>& fill) {
    re->BeginFrame();
    re->ClearScene();
    fill();
    re->RenderScene(&scene);
    std::vector<uint8_t> rows = ReadFrame(scene.width, scene.height);
    re->EndFrame(nullptr, nullptr);
    return rows;
}

} // namespace FrameCheck
