// Lit stages drawn by the light-mapping program under Xvfb: a world face
// whose material moves its vertexes with the material's time, and a face
// whose physical map makes it a metal, whose diffuse light it then lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace {

using namespace FrameCheck;
using TestSupport::MapBuilder;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t MOVER[3] = {220, 120, 40}, BACKDROP[3] = {40, 90, 200};

// A square of side 64 at x = 128 facing -x, centred on the view axis, that
// moves up by 32 sin(2 pi t) at time t; a backdrop at x = 200 behind it.
// No light grid: the faces take full light.
std::string MoverMap() {
    MapBuilder map = TestSupport::BoxRoomMapWith([](MapBuilder& b) {
        int mover = b.AddShader("textures/mover", 0, TestSupport::BSP_CONTENTS_SOLID);
        int backdrop = b.AddShader("textures/backdrop", 0, TestSupport::BSP_CONTENTS_SOLID);
        b.AddQuadFace(mover, {128, -32, -32}, {0, 0, 64}, {0, 64, 0}, {-1, 0, 0}, -3);
        b.AddQuadFace(backdrop, {200, -256, -256}, {0, 0, 512}, {0, 512, 0}, {-1, 0, 0}, -3);
    });
    return map.Bytes();
}

class MovingFace : public PakFilesRenderer {
protected:
    void SetUp() override {
        StartWith("mover",
                  {{"maps/mover.bsp", MoverMap()},
                   {"scripts/mover.shader", "textures/mover\n{\ndeformVertexes move 0 0 1 sin 0 32 0 1\n{\n"
                                            "diffuseMap textures/mover_d\n}\n}\n"
                                            "textures/backdrop\n{\n{\ndiffuseMap textures/backdrop_d\n}\n}\n"},
                   {"textures/mover_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, MOVER[0], MOVER[1],
                                                                                   MOVER[2], 255))},
                   {"textures/backdrop_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, BACKDROP[0],
                                                                                      BACKDROP[1], BACKDROP[2], 255))}},
                  96 << 20);
        ASSERT_FALSE(HasFatalFailure());
        re->LoadWorld("maps/mover.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    // The view along +x from the origin at a scene time in milliseconds.
    std::vector<uint8_t> FrameAt(int msec) {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        re->BeginFrame();
        re->ClearScene();
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
        scene.time = msec;
        re->RenderScene(&scene);
        std::vector<uint8_t> pixels = ReadFrame(WIDTH, HEIGHT);
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
    // The row of height z on the square's plane: 90 degrees across, 128 ahead.
    static int Row(float z) { return static_cast<int>(std::floor(HEIGHT / 2.0 - z / 128.0 * (WIDTH / 2.0))); }
};

// At time 0 the square spans z -32 .. 32; at 0.25 s its wave is at its top
// and it spans 0 .. 64, at 0.75 s at its bottom, -64 .. 0.
TEST_F(MovingFace, TheMaterialTimeMovesTheFace) {
    const shader_t* mover = R_FindShader("textures/mover", SHADER_3D_STATIC, 0);
    ASSERT_TRUE(mover && mover->stages[0]);
    ASSERT_EQ(ST_COLLAPSE_lighting_PBR, mover->stages[0]->type);
    const Rgb moverColour = {MOVER[0], MOVER[1], MOVER[2]}, backdrop = {BACKDROP[0], BACKDROP[1], BACKDROP[2]};
    const struct {
        int msec;
        float low, high;
    } cases[] = {{0, -32, 32}, {250, 0, 64}, {750, -64, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msec);
        const std::vector<uint8_t> frame = FrameAt(c.msec);
        for (float z : {-48.0f, -16.0f, 16.0f, 48.0f}) {
            SCOPED_TRACE(z);
            const bool onSquare = z > c.low && z < c.high;
            ExpectNear(PixelAt(frame, WIDTH, WIDTH / 2, Row(z)), onSquare ? moverColour : backdrop, 2,
                       onSquare ? "the square" : "the backdrop");
        }
    }
}

const uint8_t METAL[3] = {200, 160, 120};

// A wall at x = 256 facing -x in a grid of directed light only, from a
// direction 10.6 degrees off the wall's normal; its material's physical map
// is a rough metal (roughness and metalness 1).
std::string MetalWallMap() {
    MapBuilder map = TestSupport::BoxRoomMapWith([](MapBuilder& b) {
        int metal = b.AddShader("textures/metal", 0, TestSupport::BSP_CONTENTS_SOLID);
        b.AddQuadFace(metal, {256, -256, -256}, {0, 0, 512}, {0, 512, 0}, {-1, 0, 0}, -1);
    });
    map.AddUniformLightGrid({64, 64, 128}, TestSupport::LightGridPoint({0, 0, 0}, {255, 255, 255}, 64, 120));
    return map.Bytes();
}

// Without specular mapping the physical map is bound all the same: the
// metal reflects its colour times the light's specular share, and has no
// diffuse light.
class PhysicalMap : public PakFilesRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_specularMapping", "0"}};
    }
    void SetUp() override {
        StartWith("metal",
                  {{"maps/metal.bsp", MetalWallMap()},
                   {"scripts/metal.shader", "textures/metal\n{\n{\ndiffuseMap textures/metal_d\n"
                                            "physicalMap textures/metal_p\n}\n}\n"},
                   {"textures/metal_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, METAL[0], METAL[1], METAL[2], 255))},
                   {"textures/metal_p.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 0, 255, 255, 255))}},
                  96 << 20);
        ASSERT_FALSE(HasFatalFailure());
        re->LoadWorld("maps/metal.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
};

TEST_F(PhysicalMap, AMetalWithoutSpecularMappingHasOnlyItsSpecularLight) {
    const shader_t* metal = R_FindShader("textures/metal", SHADER_3D_STATIC, 0);
    ASSERT_TRUE(metal && metal->stages[0]);
    ASSERT_TRUE(metal->stages[0]->enablePhysicalMapping);
    ASSERT_FALSE(metal->stages[0]->enableSpecularMapping);
    // The grid's texels: directed light only (alpha 0), and its direction.
    const uint8_t* colour = tr.world->lightGridData1;
    const uint8_t* direction = tr.world->lightGridData2;
    ASSERT_EQ(0, colour[3]);
    double L[3], length = 0;
    for (int k = 0; k < 3; k++) {
        L[k] = direction[k] / 255.0 - 128.0 / 255.0;
        length += L[k] * L[k];
    }
    for (double& v : L) v /= std::sqrt(length);
    // Seen head on at the middle: N = V = -x.
    const double NL = -L[0], NV = 1;
    double H[3] = {L[0] - 1, L[1], L[2]}, h = std::sqrt(H[0] * H[0] + H[1] * H[1] + H[2] * H[2]);
    const double NH = -H[0] / h;
    ASSERT_GT(NL, 0.9);
    // Roughness 1: the distribution term is 1, k = 0.5; metalness 1: the
    // Fresnel term starts from the metal's colour and there is no diffuse share.
    const double G = NL / (NL * 0.5 + 0.5) * NV / (NV * 0.5 + 0.5);
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    const std::vector<uint8_t> frame = DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT);
    int expected[3];
    for (int k = 0; k < 3; k++) {
        const double light = 2 * colour[k] / 255.0, F0 = METAL[k] / 255.0;
        const double F = F0 + (1 - F0) * std::pow(1 - NH, 5);
        expected[k] = std::min(255, static_cast<int>(std::lround(255 * light * F * G / (4 * NV))));
    }
    ExpectNear(PixelAt(frame, WIDTH, WIDTH / 2, HEIGHT / 2), {expected[0], expected[1], expected[2]}, 3,
               "the metal's middle");
}

} // namespace
