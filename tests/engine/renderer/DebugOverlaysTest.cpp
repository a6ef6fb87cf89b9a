// The light and BSP overlays of the view: a light's scissor outlined on the
// window pixels the front end computed, and the 300 x 300 map of the world
// walk with the view's frustum in it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ColourRoom.h"
#include "FrameCheck.h"
#include "StartedRenderer.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/tr_scene.h"
#include "engine/renderer/tr_shade.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace {

using FrameCheck::Rgb;

class DebugOverlays : public PakFilesRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_dynamicLight", "-1"}};
    }
    void SetUp() override {
        StartWith("overlays",
                  {{"maps/room.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"},
                   {"textures/wall_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 100, 80, 120, 255))}},
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    void TearDown() override {
        for (const char* name : {"r_showLightScissors", "r_showBspNodes"}) Cvar_SetString(name, nullptr);
        PakFilesRenderer::TearDown();
    }
    // One view along +x from the origin with an omni light ahead; the pixels
    // of the window and the light as the front end left it.
    std::vector<uint8_t> Render(const vec3_t lightOrigin, float radius, trRefLight_t* light) {
        refLight_t l{};
        l.rlType = RL_OMNI;
        VectorCopy(lightOrigin, l.origin);
        l.rotation[3] = 1;
        VectorSet(l.color, 1, 1, 1);
        l.scale = 1;
        l.radius = radius;
        l.noShadows = true;
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        re->BeginFrame();
        re->ClearScene();
        re->AddRefLightToScene(&l);
        refSceneDef_t scene = FrameCheck::LevelScene(eye, forward, 0, 73.74f);
        re->RenderScene(&scene);
        if (light) *light = R_FrontEndFrame().lights[0];
        R_SyncRenderThread();
        if (tess.numIndexes) Tess_End();
        std::vector<uint8_t> pixels(static_cast<size_t>(glConfig.windowWidth) * glConfig.windowHeight * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, glConfig.windowWidth, glConfig.windowHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        re->EndFrame(nullptr, nullptr);
        return pixels;
    }
    // Window coordinates, origin at the bottom left.
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * glConfig.windowWidth + x) * 3];
        return {p[0], p[1], p[2]};
    }
    static bool White(const Rgb& c) { return c.r >= 250 && c.g >= 250 && c.b >= 250; }
    static bool Black(const Rgb& c) { return c.r <= 3 && c.g <= 3 && c.b <= 3; }
};

TEST_F(DebugOverlays, ALightsScissorIsOutlinedOnItsPixels) {
    // A light that reaches the far wall (x = 256) from 60 units before it.
    const vec3_t origin = {220, 0, 0};
    trRefLight_t light{};
    std::vector<uint8_t> plain = Render(origin, 50, &light);
    ASSERT_NE(nullptr, light.firstInteraction) << "the light reaches no surface";
    const int x0 = light.scissor[0], y0 = light.scissor[1], x1 = light.scissor[2] - 1, y1 = light.scissor[3] - 1;
    ASSERT_GT(x1 - x0, 10);
    ASSERT_GT(y1 - y0, 10);
    const int midX = (x0 + x1) / 2, midY = (y0 + y1) / 2;
    for (const auto& p : {std::make_pair(x0, midY), std::make_pair(x1, midY), std::make_pair(midX, y0),
                          std::make_pair(midX, y1)})
        ASSERT_FALSE(White(At(plain, p.first, p.second))) << "the wall itself is white at " << p.first;

    Cvar_SetString("r_showLightScissors", "1");
    std::vector<uint8_t> shown = Render(origin, 50, nullptr);
    const struct {
        const char* what;
        int x, y;
        bool white;
    } cases[] = {
        {"left edge", x0, midY, true},   {"right edge", x1, midY, true},  {"bottom edge", midX, y0, true},
        {"top edge", midX, y1, true},    {"corner", x0, y0, true},        {"inside", x0 + 3, midY, false},
        {"outside", x0 - 3, midY, false}, {"centre", midX, midY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rgb got = At(shown, c.x, c.y);
        EXPECT_EQ(c.white, White(got)) << int(got.r) << " " << int(got.g) << " " << int(got.b);
        if (!c.white) FrameCheck::ExpectNear(got, At(plain, c.x, c.y), 2, c.what);
    }
}

TEST_F(DebugOverlays, BspNodesGetAMapInsetWithTheViewFrustum) {
    const vec3_t far = {10000, 10000, 10000};
    std::vector<uint8_t> plain = Render(far, 1, nullptr);
    Cvar_SetString("r_showBspNodes", "1");
    std::vector<uint8_t> shown = Render(far, 1, nullptr);
    // The inset: 300 x 300 pixels from window (20, 90), black where nothing
    // is drawn (the world lies mostly ahead of the eye, right of these).
    for (const auto& p : {std::make_pair(40, 300), std::make_pair(60, 240), std::make_pair(25, 370)}) {
        SCOPED_TRACE(std::to_string(p.first) + " " + std::to_string(p.second));
        ASSERT_FALSE(Black(At(plain, p.first, p.second)));
        EXPECT_TRUE(Black(At(shown, p.first, p.second)));
    }
    // Outside it the view is as it was.
    FrameCheck::ExpectNear(At(shown, 15, 80), At(plain, 15, 80), 2, "left of the inset");
    FrameCheck::ExpectNear(At(shown, 330, 95), At(plain, 330, 95), 2, "right of the inset");
    // The eye is the inset's centre; the frustum's side edges leave it at
    // 45 degrees towards +x (fov 90): white pixels on both diagonals.
    for (int side : {1, -1}) {
        SCOPED_TRACE(side);
        int d = 40;
        bool found = false;
        for (int dx = -1; dx <= 1 && !found; dx++)
            for (int dy = -1; dy <= 1 && !found; dy++)
                found = White(At(shown, 170 + d + dx, 240 + side * d + dy));
        EXPECT_TRUE(found);
        EXPECT_FALSE(White(At(shown, 170 - d, 240 + side * d))) << "no frustum behind the eye";
    }
}

} // namespace
