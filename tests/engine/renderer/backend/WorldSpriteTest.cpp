// Autosprite faces of the world under Xvfb: packed into the world's static
// buffers already prepared for the sprite vertex program, and drawn as a
// square facing the eye whether the face is drawn from those buffers or
// copied into each batch.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_calc.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t SPRITE[3] = {40, 220, 90};
// A level square of side 32 centred on (128, 0, 0): edge-on from the eye at
// the origin looking along +x, so only its sprite can fill the screen.
constexpr float CENTRE_X = 128, HALF = 16;

TestSupport::MapBuilder SpriteMap() {
    return TestSupport::BoxRoomMapWith([](TestSupport::MapBuilder& b) {
        int shader = b.AddShader("textures/sprite", 0, 0);
        const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const float corner[4][2] = {{-HALF, -HALF}, {HALF, -HALF}, {HALF, HALF}, {-HALF, HALF}};
        std::vector<TestSupport::BspVertex> verts(4);
        for (int i = 0; i < 4; ++i) {
            TestSupport::BspVertex& v = verts[i];
            v.xyz = {CENTRE_X + corner[i][0], corner[i][1], 0};
            v.st[0] = st[i][0];
            v.st[1] = st[i][1];
            // The corner values the sprite program takes the signs of.
            v.lightmap[0] = v.lightmap[1] = 1;
            v.normal = {0, 0, 1};
            std::memset(v.color, 255, sizeof(v.color));
        }
        b.AddDrawSurface(TestSupport::BSP_MST_PLANAR, shader, verts, {0, 1, 2, 0, 2, 3}, {0, 0, 1});
    });
}

class WorldSpriteTest : public PakFilesRenderer, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartWith("sprites",
                  {{"maps/sprite.bsp", SpriteMap().Bytes()},
                   {"scripts/sprite.shader",
                    "textures/sprite\n{\ncull none\ndeformVertexes autosprite\n{\nmap textures/sprite_d\n}\n}\n"},
                   {"textures/sprite_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, SPRITE[0], SPRITE[1], SPRITE[2], 255))}},
                  96 << 20);
        re->LoadWorld("maps/sprite.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    void TearDown() override {
        Cvar_SetString("r_vboFaces", nullptr);
        PakFilesRenderer::TearDown();
    }
    const faceSurface_t* SpriteFace() const {
        const world_t& w = *tr.world;
        for (int i = 0; i < w.numSurfaces; ++i) {
            const bspSurface_t& s = w.surfaces[i];
            if (s.data && *s.data == SF_FACE && s.shader && !strcmp(s.shader->name, "textures/sprite"))
                return reinterpret_cast<const faceSurface_t*>(s.data);
        }
        return nullptr;
    }
    std::vector<uint8_t> Frame() {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        return DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT);
    }
};

TEST_F(WorldSpriteTest, SpriteFacesArePackedIntoTheWorldBuffersReadyForTheSpriteProgram) {
    const world_t& w = *tr.world;
    const faceSurface_t* face = SpriteFace();
    ASSERT_NE(nullptr, face);
    ASSERT_NE(nullptr, w.vbo) << "the sprite face was left out of the world buffers";
    EXPECT_EQ(w.vbo, face->vbo);
    EXPECT_EQ(w.ibo, face->ibo);
    ASSERT_EQ(4, w.numVerts);
    EXPECT_EQ(2, w.numTriangles);
    EXPECT_EQ(4, w.vbo->numVertexes);
    // The world's own copy keeps the face's corners (static lights read it).
    EXPECT_FLOAT_EQ(CENTRE_X - HALF, w.verts[face->firstVert].xyz[0]);

    // On the GPU every corner sits at the centre with size 16, no rotation,
    // and corner values signed by its corner.
    R_SyncRenderThread();
    std::vector<shaderVertex_t> gpu(4);
    glBindBuffer(GL_ARRAY_BUFFER, w.vbo->buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 32 * face->firstVert, 32 * 4, gpu.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glstate.currentVBO = nullptr;
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(CENTRE_X, gpu[i].xyz[0]);
        EXPECT_FLOAT_EQ(0, gpu[i].xyz[1]);
        EXPECT_FLOAT_EQ(0, gpu[i].xyz[2]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(0, R_HalfToFloatFast(gpu[i].spriteOrientation[k])) << k;
        // Truncated to a half float: just under 16.
        EXPECT_NEAR(HALF, R_HalfToFloatFast(gpu[i].spriteOrientation[3]), 0.01f);
        // s and t run against x and y of the corners' offsets here: the
        // signs follow the texture coordinates, not the positions.
        EXPECT_FLOAT_EQ(corner[i][0], R_HalfToFloatFast(gpu[i].texCoords[2]));
        EXPECT_FLOAT_EQ(corner[i][1], R_HalfToFloatFast(gpu[i].texCoords[3]));
    }
}

// The sprite, 32 units wide at 128 units, covers 40 pixels either side of
// the screen's middle in both directions (90 degrees across 640 pixels,
// 73.74 degrees across 480); beyond it the clear colour stays.
TEST_P(WorldSpriteTest, TheSpriteFacesTheEyeFromBuffersAndFromBatches) {
    Cvar_SetString("r_vboFaces", GetParam() ? "1" : "0");
    std::vector<uint8_t> pixels = Frame();
    const Rgb sprite{SPRITE[0], SPRITE[1], SPRITE[2]};
    const Rgb clear = PixelAt(pixels, WIDTH, 5, 5);
    EXPECT_NE(sprite.g, clear.g);
    const float size = HALF / CENTRE_X * WIDTH / 2;
    ASSERT_FLOAT_EQ(40, size);
    const int inside[][2] = {{320, 240}, {320 - 36, 240 - 36}, {320 + 36, 240 + 36}, {320 - 36, 240 + 36},
                             {320 + 36, 240 - 36}};
    for (const auto& p : inside) {
        SCOPED_TRACE(testing::Message() << "pixel " << p[0] << " " << p[1]);
        ExpectNear(PixelAt(pixels, WIDTH, p[0], p[1]), sprite, 1, "inside the sprite");
    }
    const int outside[][2] = {{320 - 44, 240}, {320 + 44, 240}, {320, 240 - 44}, {320, 240 + 44}};
    for (const auto& p : outside) {
        SCOPED_TRACE(testing::Message() << "pixel " << p[0] << " " << p[1]);
        ExpectNear(PixelAt(pixels, WIDTH, p[0], p[1]), clear, 1, "beside the sprite");
    }
}

INSTANTIATE_TEST_SUITE_P(FromBuffers, WorldSpriteTest, testing::Bool());

} // namespace
