// World faces that the map lights by their vertexes, drawn under Xvfb. Map
// compilers mark such faces with a negative lightmap number: -1, -2 (a face
// of the white image), -3 (lit by its vertexes). Whatever the number, the
// face has no lightmap and shows its diffuse colour times its brightened
// vertex colour, also in a map whose other faces have lightmaps and a light
// grid.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace {

using namespace FrameCheck;
using TestSupport::MapBuilder;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t DIFFUSE[3] = {200, 180, 160};
// The stored vertex colour; the load brightens it four times.
const uint8_t VERTEX[3] = {40, 30, 20};
// The stored lightmap texel of the lightmapped faces.
const uint8_t LIGHTMAP[3] = {50, 45, 60};
constexpr float IN = 256;

// The six inner walls of the box room, each with the given lightmap number,
// and every vertex of them in the stored colour.
MapBuilder RoomOfFaces(const std::array<int, 6>& lightmapNums, bool lightmapsAndGrid) {
    MapBuilder map = TestSupport::BoxRoomMapWith([&](MapBuilder& b) {
        int wall = b.AddShader("textures/wall", 0, TestSupport::BSP_CONTENTS_SOLID);
        const float s = 2 * IN;
        b.AddQuadFace(wall, {-IN, -IN, -IN}, {s, 0, 0}, {0, s, 0}, {0, 0, 1}, lightmapNums[0]);
        b.AddQuadFace(wall, {-IN, -IN, IN}, {0, s, 0}, {s, 0, 0}, {0, 0, -1}, lightmapNums[1]);
        b.AddQuadFace(wall, {-IN, -IN, -IN}, {0, s, 0}, {0, 0, s}, {1, 0, 0}, lightmapNums[2]);
        b.AddQuadFace(wall, {IN, -IN, -IN}, {0, 0, s}, {0, s, 0}, {-1, 0, 0}, lightmapNums[3]);
        b.AddQuadFace(wall, {-IN, -IN, -IN}, {0, 0, s}, {s, 0, 0}, {0, 1, 0}, lightmapNums[4]);
        b.AddQuadFace(wall, {-IN, IN, -IN}, {s, 0, 0}, {0, 0, s}, {0, -1, 0}, lightmapNums[5]);
        if (lightmapsAndGrid)
            b.AddLightmap([](int, int) { return std::array<uint8_t, 3>{LIGHTMAP[0], LIGHTMAP[1], LIGHTMAP[2]}; });
    });
    for (TestSupport::BspVertex& v : map.file.vertexes)
        for (int k = 0; k < 3; k++) v.color[k] = VERTEX[k];
    if (lightmapsAndGrid)
        map.AddUniformLightGrid({64, 64, 128}, TestSupport::LightGridPoint({64, 48, 32}, {128, 128, 128}, 0, 0));
    return map;
}

struct VertexLitCase {
    const char* name;
    int ahead, behind;
    bool lightmapsAndGrid;
};

class VertexLitWorld : public PakFilesRenderer, public testing::WithParamInterface<VertexLitCase> {
protected:
    void SetUp() override {
        const VertexLitCase& c = GetParam();
        StartWith("vertexlit",
                  {{"maps/room.bsp", RoomOfFaces({-2, -2, c.behind, c.ahead, -2, -2}, c.lightmapsAndGrid).Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\n{\ndiffuseMap textures/wall_d\n}\n}\n"},
                   {"textures/wall_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, DIFFUSE[0], DIFFUSE[1], DIFFUSE[2], 255))}},
                  96 << 20);
        ASSERT_FALSE(HasFatalFailure());
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
};

// Each case sets the lightmap numbers of the wall ahead (x = 256) and of
// the wall behind (x = -256); the other walls take -2. A face with a
// negative number shows the diffuse colour times its vertex colour
// brightened four times; one with lightmap 0 the diffuse colour times the
// stored texel brightened alike, from the atlas.
TEST_P(VertexLitWorld, NegativeLightmapNumbersAreLitByTheirVertexes) {
    const VertexLitCase& c = GetParam();
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0}, back = {-1, 0, 0};
    const std::vector<uint8_t> frames[2] = {DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT),
                                            DrawLevelFrame(re, eye, back, WIDTH, HEIGHT)};
    const int numbers[2] = {c.ahead, c.behind};
    for (int wall = 0; wall < 2; wall++) {
        SCOPED_TRACE(wall ? "the wall behind" : "the wall ahead");
        // Vertex colour or lightmap texel, brightened at load.
        const uint8_t* light = numbers[wall] < 0 ? VERTEX : LIGHTMAP;
        Rgb expected = {DIFFUSE[0] * light[0] * 4 / 255, DIFFUSE[1] * light[1] * 4 / 255,
                        DIFFUSE[2] * light[2] * 4 / 255};
        for (const auto& pt : {std::array<int, 2>{320, 240}, {100, 80}, {540, 400}})
            ExpectNear(PixelAt(frames[wall], WIDTH, pt[0], pt[1]), expected, 2, "wall pixel");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, VertexLitWorld,
    testing::Values(VertexLitCase{"VertexLitWithoutLightmapsOrGrid", -3, -3, false},
                    VertexLitCase{"WhiteImageWithoutLightmapsOrGrid", -2, -2, false},
                    VertexLitCase{"VertexLitBesideALightmappedFace", -3, 0, true},
                    VertexLitCase{"WhiteImageAndNoneWithAtlasAndGrid", -2, -1, true}),
    [](const testing::TestParamInfo<VertexLitCase>& info) { return std::string(info.param.name); });

} // namespace
