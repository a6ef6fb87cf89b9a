// The light and BSP overlays of the view: a light's scissor outlined on the
// window pixels the front end computed, and the 300 x 300 map of the world
// walk with the view's frustum in it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/ColourRoom.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/tr_local.h"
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
                  {{"maps/room.bsp", RoomMap().Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"},
                   {"textures/wall_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 100, 80, 120, 255))}},
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    virtual TestSupport::MapBuilder RoomMap() const { return TestSupport::LitRoomMap(); }
    void TearDown() override {
        for (const char* name : {"r_showLightScissors", "r_showBspNodes", "r_showLightTransforms", "r_showCubeProbes"})
            Cvar_SetString(name, nullptr);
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
        return Render({l}, light);
    }
    // The same with the given scene lights, from eye.
    std::vector<uint8_t> Render(const std::vector<refLight_t>& lights, trRefLight_t* light,
                                const vec3_t eye = nullptr) {
        const vec3_t origin = {0, 0, 0}, forward = {1, 0, 0};
        re->BeginFrame();
        re->ClearScene();
        for (const refLight_t& l : lights) re->AddRefLightToScene(&l);
        refSceneDef_t scene = FrameCheck::LevelScene(eye ? eye : origin, forward, 0, 73.74f);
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

namespace {

// A light's volume in its real shape: a projector's pyramid from its origin
// to the corners of its far end, drawn faint blue (alpha 0.2) over the view.
// The projector at (100, 0, 0) aims 200 units along +x with half-widths of
// 60: its far corners are (300, +-60, +-60), and from the eye at the origin
// (90 degrees across 640 pixels, 73.74 across 480) its apex is the window's
// centre and the corner (300, 60, 60) lies at (256, 176) from the top left.
class LightVolumeOverlay : public DebugOverlays {
protected:
    static refLight_t Projector() {
        refLight_t l{};
        l.rlType = RL_PROJ;
        VectorSet(l.origin, 100, 0, 0);
        l.rotation[3] = 1;
        VectorSet(l.color, 1, 1, 1);
        l.scale = 1;
        VectorSet(l.projTarget, 200, 0, 0);
        VectorSet(l.projRight, 0, -60, 0);
        VectorSet(l.projUp, 0, 0, 60);
        l.noShadows = true;
        return l;
    }
    // Window pixel (x, y from the bottom) of a point in view.
    static void Project(const vec3_t p, int& x, int& y) {
        x = static_cast<int>(std::floor(320 - 320 * p[1] / p[0]));
        y = 479 - static_cast<int>(std::floor(240 - 320 * p[2] / p[0]));
    }
    // Whether a pixel next to (x, y) shows the plain frame's colour under
    // the volume's faint blue, laid on once for each triangle edge there:
    // two side triangles share each edge to a corner, and from this eye the
    // far end's diagonal lies over two of them.
    static bool BlueLineNear(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& shown, int x, int y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                Rgb under = At(plain, x + dx, y + dy), got = At(shown, x + dx, y + dy);
                for (float keep : {0.8f, 0.64f, 0.512f, 0.4096f}) {
                    const int want[3] = {static_cast<int>(std::lround(keep * under.r)),
                                         static_cast<int>(std::lround(keep * under.g)),
                                         static_cast<int>(std::lround(keep * under.b + (1 - keep) * 255))};
                    if (std::abs(got.r - want[0]) <= 3 && std::abs(got.g - want[1]) <= 3 &&
                        std::abs(got.b - want[2]) <= 3)
                        return true;
                }
            }
        return false;
    }
    // The projector's side edges are drawn and the box around it is not.
    static void ExpectPyramid(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& shown);
};

void LightVolumeOverlay::ExpectPyramid(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& shown) {
    const vec3_t apex = {100, 0, 0};
    const vec3_t corners[4] = {{300, 60, 60}, {300, -60, 60}, {300, -60, -60}, {300, 60, -60}};
    for (const vec3_t& corner : corners) {
        SCOPED_TRACE(testing::Message() << "edge to " << corner[1] << " " << corner[2]);
        // Half way along the side edge, and a quarter of the way.
        for (float t : {0.5f, 0.25f}) {
            vec3_t p;
            for (int k = 0; k < 3; ++k) p[k] = apex[k] + t * (corner[k] - apex[k]);
            int x, y;
            Project(p, x, y);
            EXPECT_TRUE(BlueLineNear(plain, shown, x, y)) << "no side edge at " << x << " " << y;
        }
    }
    // The box that holds the pyramid has a square at its origin's end; the
    // pyramid has only its apex there, so that square's edges are not drawn
    // (the up vector's marker sits on its top edge at (100, 0, 60)).
    const vec3_t nearSquare[3] = {{100, 30, 60}, {100, 60, 0}, {100, -30, -60}};
    for (const vec3_t& p : nearSquare) {
        int x, y;
        Project(p, x, y);
        SCOPED_TRACE(testing::Message() << "pixel " << x << " " << y);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                FrameCheck::ExpectNear(At(shown, x + dx, y + dy), At(plain, x + dx, y + dy), 2, "no edge there");
    }
}

TEST_F(LightVolumeOverlay, AProjectorsVolumeIsItsPyramid) {
    const refLight_t projector = Projector();
    trRefLight_t light{};
    std::vector<uint8_t> plain = Render({projector}, &light);
    ASSERT_NE(nullptr, light.firstInteraction) << "the projector reaches no surface";
    Cvar_SetString("r_showLightTransforms", "1");
    std::vector<uint8_t> shown = Render({projector}, nullptr);
    ExpectPyramid(plain, shown);
}

// The same projector as a light of the map, drawn through interactions: the
// volume comes from the mesh of world positions the map load made.
class MapLightVolumeOverlay : public LightVolumeOverlay {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_dynamicLight", "-1"}, {"r_staticLight", "1"}};
    }
    TestSupport::MapBuilder RoomMap() const override {
        TestSupport::MapBuilder map = TestSupport::LitRoomMap();
        map.file.entities += "{\n\"classname\" \"light\"\n\"origin\" \"100 0 0\"\n\"light_target\" \"200 0 0\"\n"
                             "\"light_right\" \"0 -60 0\"\n\"light_up\" \"0 0 60\"\n\"noshadows\" \"1\"\n"
                             "\"noradiosity\" \"1\"\n}\n";
        return map;
    }
};

TEST_F(MapLightVolumeOverlay, AMapProjectorsVolumeIsItsMesh) {
    trRefLight_t light{};
    std::vector<uint8_t> plain = Render({}, &light);
    ASSERT_TRUE(light.isStatic);
    ASSERT_NE(nullptr, light.firstInteraction) << "the projector reaches no surface";
    ASSERT_NE(nullptr, light.frustumVBO);
    // Four sides from the apex and the far end.
    EXPECT_EQ(18, light.frustumIndexes);
    Cvar_SetString("r_showLightTransforms", "1");
    std::vector<uint8_t> shown = Render({}, nullptr);
    ExpectPyramid(plain, shown);
}

// The probes each show their own cube map through the reflection program.
// The probe at (192, 0, -224), straight ahead of the eye at (-100, 0, -224)
// and not one of the two nearest it (those are drawn in flat colours),
// reflects the view's direction +x off the cube face across it: the window's
// centre shows its cube map's -x face at that face's centre.
class CubeProbeOverlay : public DebugOverlays {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_dynamicLight", "-1"}, {"r_reflectionMapping", "1"}};
    }
};

TEST_F(CubeProbeOverlay, ProbesShowTheirOwnCubeMaps) {
    R_BuildCubeMaps();
    const vec3_t eye = {-100, 0, -224}, ahead = {192, 0, -224};
    const cubemapProbe_t* probe = nullptr;
    for (const cubemapProbe_t* p : R_CubeProbes())
        if (VectorCompare(p->origin, ahead)) probe = p;
    ASSERT_NE(nullptr, probe) << "the room has no probe ahead of the eye";
    ASSERT_NE(nullptr, probe->cubemap);
    cubemapProbe_t *nearest = nullptr, *second = nullptr;
    R_FindTwoNearestCubeMaps(eye, &nearest, &second);
    ASSERT_NE(probe, nearest);
    ASSERT_NE(probe, second);

    // The four texels around the -x face's centre, which the lookup blends.
    std::vector<uint8_t> texels =
        FrameCheck::ReadCubeFace(probe->cubemap->texnum, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, CUBE_PROBE_SIZE);
    int sum[3] = {0, 0, 0};
    for (int y = 15; y <= 16; ++y)
        for (int x = 15; x <= 16; ++x)
            for (int k = 0; k < 3; ++k) sum[k] += texels[(y * CUBE_PROBE_SIZE + x) * 4 + k];
    const Rgb reflected{(sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4};
    ASSERT_FALSE(White(reflected)) << "the probe's cube map is white: nothing to tell apart";

    Cvar_SetString("r_showCubeProbes", "1");
    std::vector<uint8_t> shown = Render({}, nullptr, eye);
    FrameCheck::ExpectNear(At(shown, 320, 240), reflected, 4, "the probe ahead");
    // The cube, 16 units wide at 284 units, is about 18 pixels wide: beside
    // it the view is as without the overlay.
    Cvar_SetString("r_showCubeProbes", "0");
    std::vector<uint8_t> plain = Render({}, nullptr, eye);
    FrameCheck::ExpectNear(At(shown, 320 + 14, 240), At(plain, 320 + 14, 240), 2, "beside the probe");
}

} // namespace
