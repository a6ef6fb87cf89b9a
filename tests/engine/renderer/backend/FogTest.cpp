// Fog under Xvfb: a wall 256 units ahead inside a fog volume, and the same
// wall under the world's global fog; the centre pixel is the wall's colour
// blended with the fog colour by the fog image's alpha at the texture
// coordinate the fog vectors give for that depth.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/SceneFrame.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_effects.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace {

using namespace FrameCheck;
using TestSupport::MapBuilder;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t WALL[3] = {200, 100, 50};
const float FOG[3] = {0.2f, 0.4f, 0.8f};
constexpr float DEPTH_FOR_OPAQUE = 512;
constexpr float WALL_DISTANCE = 256;

// The closed room around [-256, 256]^3 with one drawn wall, x = 256 facing
// the origin, and one fog: a brush filling the room without a visible side,
// or the whole world.
std::string FoggedRoom(bool globalFog, const char* wallMaterial = "textures/grey") {
    return TestSupport::BoxRoomMapWith([=](MapBuilder& b) {
               const int wall = b.AddShader(wallMaterial, 0, TestSupport::BSP_CONTENTS_SOLID);
               const int fogShader = b.AddShader("textures/fog", 0, 0);
               const float in = 256, s = 2 * in;
               const int fogBrush = b.AddBoxBrush({-in, -in, -in}, {in, in, in}, fogShader);
               b.AddQuadFace(wall, {in, -in, -in}, {0, 0, s}, {0, s, 0}, {-1, 0, 0}, -1, globalFog ? -1 : 0);
               b.AddFog("textures/fog", globalFog ? -1 : fogBrush, -1);
           })
        .Bytes();
}

class FogTest : public PakFilesRenderer {
protected:
    void SetUp() override {
        // Polygon offset keeps the wall's own depth writes (opaque materials
        // otherwise leave depth to their depth pre-pass material), which the
        // equal-depth fog pass and the global fog's depth read need; the sort
        // keeps it opaque, before the global fog.
        const std::string shaders = "textures/grey\n{\npolygonOffset\nsort opaque\n{\nmap textures/grey_c\n}\n}\n"
                                    "textures/plain\n{\n{\nmap textures/grey_c\n}\n}\n"
                                    "textures/fog\n{\nsurfaceparm fog\nfogParms ( 0.2 0.4 0.8 ) 512\n}\n";
        StartWith("fog",
                  {{"maps/fogvolume.bsp", FoggedRoom(false)},
                   {"maps/globalfog.bsp", FoggedRoom(true)},
                   {"maps/plainglobalfog.bsp", FoggedRoom(true, "textures/plain")},
                   {"scripts/fog.shader", shaders},
                   {"textures/grey_c.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, WALL[0], WALL[1], WALL[2], 255))}},
                  96 << 20);
    }
    std::vector<uint8_t> DrawFrame() {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        return DrawAndRead(re, LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT), [] {});
    }
    static float FogAlpha(float s, float t) { return FogImageAlpha(s, t); }
    static Rgb Blend(float a) {
        auto mix = [a](uint8_t wall, float fog) { return static_cast<int>(std::lround(wall * (1 - a) + fog * 255 * a)); };
        return {mix(WALL[0], FOG[0]), mix(WALL[1], FOG[1]), mix(WALL[2], FOG[2])};
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) { return PixelAt(pixels, WIDTH, x, y); }
    void TearDown() override {
        Cvar_SetString("r_noFog", nullptr);
        PakFilesRenderer::TearDown();
    }
};

TEST_F(FogTest, WallInsideAFogVolumeTakesTheFogAtItsDepth) {
    re->LoadWorld("maps/fogvolume.bsp");
    ASSERT_NE(nullptr, tr.world);
    ASSERT_EQ(2, tr.world->numFogs);
    ASSERT_EQ(-1, tr.world->globalFog);
    ASSERT_FALSE(tr.world->fogs[1].hasSurface);
    // s: the eye depth in fog texture units plus the half texel; t: inside
    // a fog without a plane everything in front is at the far row.
    const float scale = 0.125f / DEPTH_FOR_OPAQUE;
    const float a = FogAlpha(WALL_DISTANCE * scale + 1.0f / 512, 31.0f / 32);
    ASSERT_GT(a, 0.05f) << "a fog that shows";
    ExpectNear(At(DrawFrame(), WIDTH / 2, HEIGHT / 2), Blend(a), 3, "fogged wall");

    Cvar_SetString("r_noFog", "1");
    ExpectNear(At(DrawFrame(), WIDTH / 2, HEIGHT / 2), Blend(0), 2, "r_noFog");
}

TEST_F(FogTest, GlobalFogCoversTheWallFromTheDepthBuffer) {
    re->LoadWorld("maps/globalfog.bsp");
    ASSERT_NE(nullptr, tr.world);
    ASSERT_EQ(1, tr.world->globalFog);
    const float scale = 0.125f / DEPTH_FOR_OPAQUE;
    const float a = FogAlpha(WALL_DISTANCE * scale, 1.0f);
    ASSERT_GT(a, 0.05f);
    const std::vector<uint8_t> pixels = DrawFrame();
    ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), Blend(a), 3, "centre");
    // Off the centre the wall is farther along the view only by its depth,
    // which is the same on a wall facing the eye.
    ExpectNear(At(pixels, WIDTH / 4, HEIGHT / 4), Blend(a), 3, "off centre");
}

// A plain opaque wall leaves its depth to the view's depth pass: the global
// fog reads it there; with "r_noFog" the wall keeps its colour.
TEST_F(FogTest, GlobalFogReadsTheDepthPassOfAPlainWall) {
    re->LoadWorld("maps/plainglobalfog.bsp");
    ASSERT_NE(nullptr, tr.world);
    ASSERT_EQ(1, tr.world->globalFog);
    const float a = FogAlpha(WALL_DISTANCE * 0.125f / DEPTH_FOR_OPAQUE, 1.0f);
    ASSERT_GT(a, 0.05f);
    ExpectNear(At(DrawFrame(), WIDTH / 2, HEIGHT / 2), Blend(a), 3, "fogged");
    Cvar_SetString("r_noFog", "1");
    ExpectNear(At(DrawFrame(), WIDTH / 2, HEIGHT / 2), Blend(0), 2, "r_noFog");
}

TEST_F(FogTest, EveryFrameDrawsTheWorldAndItsFog) {
    // World surfaces remember the view that last took them; each frame's
    // views must count on from the last frame's for them to come back.
    re->LoadWorld("maps/fogvolume.bsp");
    ASSERT_NE(nullptr, tr.world);
    const Rgb first = At(DrawFrame(), WIDTH / 2, HEIGHT / 2);
    const int surfaces = trf.viewParms.numDrawSurfs;
    EXPECT_GT(surfaces, 0);
    for (int frame = 1; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ExpectNear(At(DrawFrame(), WIDTH / 2, HEIGHT / 2), first, 1, "same pixel");
        EXPECT_EQ(surfaces, trf.viewParms.numDrawSurfs);
    }
}

} // namespace
