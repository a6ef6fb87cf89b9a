// Reading back what the renderer has drawn of the current frame, for the
// drawn-frame tests; from the thread that holds the GL context.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/tr_local.h"

namespace FrameCheck {

// The window's frame as drawn so far, RGB rows from the top.
inline std::vector<uint8_t> ReadFrame(int width, int height) {
    R_SyncRenderThread();
    if (tess.numIndexes) Tess_End();
    return ReadWindow(width, height);
}

// A whole frame of one level view from eye along forward, drawn and read
// back, the frame ended and waited for.
inline std::vector<uint8_t> DrawLevelFrame(refExports_t* re, const vec3_t eye, const vec3_t forward, int width,
                                           int height) {
    re->BeginFrame();
    re->ClearScene();
    refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, width, height);
    re->RenderScene(&scene);
    std::vector<uint8_t> pixels = ReadFrame(width, height);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    return pixels;
}

// One face of a cube-map texture of size x size texels, RGBA rows.
inline std::vector<uint8_t> ReadCubeFace(GLuint texture, GLenum face, int size) {
    R_SyncRenderThread();
    std::vector<uint8_t> texels(static_cast<size_t>(size) * size * 4);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    glGetTexImage(face, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glstate.boundTextures[glstate.activeUnit] = 0;
    return texels;
}

// The built-in fog image's alpha at (s, t), filtered linearly with clamped
// edges, as the fog pass samples it.
inline float FogImageAlpha(float s, float t) {
    const image_t* fog = R_Builtins().fogImage;
    std::vector<uint8_t> texels(static_cast<size_t>(fog->width) * fog->height * 4);
    glBindTexture(GL_TEXTURE_2D, fog->texnum);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glstate.boundTextures[glstate.activeUnit] = 0;
    auto alpha = [&](int x, int y) {
        x = std::min(std::max(x, 0), fog->width - 1);
        y = std::min(std::max(y, 0), fog->height - 1);
        return texels[(static_cast<size_t>(y) * fog->width + x) * 4 + 3] / 255.0f;
    };
    const float x = s * fog->width - 0.5f, y = t * fog->height - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    return (alpha(x0, y0) * (1 - fx) + alpha(x0 + 1, y0) * fx) * (1 - fy) +
           (alpha(x0, y0 + 1) * (1 - fx) + alpha(x0 + 1, y0 + 1) * fx) * fy;
}

} // namespace FrameCheck
