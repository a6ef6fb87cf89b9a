// World faces that the map gives no lightmap, drawn under Xvfb. Map
// compilers mark such faces with a negative lightmap number: -1, -2 (a face
// of the white image), -3 (lit by its vertexes). Such a face is lit from the
// map's light grid, or, where the map's grid was refused, by full light:
// its vertex colours play no part unless its material asks for them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"
#include "support/VertexLitMap.h"

namespace {

using namespace FrameCheck;
using TestSupport::MapBuilder;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t DIFFUSE[3] = {200, 180, 160};
const uint8_t VERTEX[3] = {40, 30, 20};
constexpr float IN = 256;

// Points of the wall ahead: the middle and towards two corners.
const std::array<int, 2> POINTS[] = {{320, 240}, {100, 80}, {540, 400}};

// A map compiled without lightmaps, whose light grid does not fit its box:
// each wall shows its picture as it is, however its material is written and
// whatever its vertex colours hold.
class RefusedGridMap : public PakFilesRenderer, public testing::WithParamInterface<int> {};

TEST_P(RefusedGridMap, WallsShowTheirPictures) {
    const TestSupport::VertexLitMapFiles map = TestSupport::VertexLitMap(static_cast<uint8_t>(GetParam()));
    StartWith("vertexlit", map.files, 96 << 20);
    ASSERT_FALSE(HasFatalFailure());
    LogCapture log;
    re->LoadWorld("maps/vertexlit.bsp");
    ASSERT_NE(nullptr, tr.world);
    EXPECT_TRUE(log.Has("light grid mismatch, default light grid used")) << log.Text();
    const vec3_t eye = {0, 0, 0};
    for (const TestSupport::VertexLitWall& wall : map.walls) {
        SCOPED_TRACE(wall.how);
        // Off the axis a little, so that the view's up stays defined.
        const vec3_t forward = {wall.into[0] + 0.001f, wall.into[1], wall.into[2]};
        const std::vector<uint8_t> frame = DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT);
        const Rgb expected = {wall.picture[0], wall.picture[1], wall.picture[2]};
        for (const auto& pt : POINTS) ExpectNear(PixelAt(frame, WIDTH, pt[0], pt[1]), expected, 2, "wall pixel");
    }
}

// The real maps' vertex colours (255), and darker ones.
INSTANTIATE_TEST_SUITE_P(VertexColours, RefusedGridMap, testing::Values(255, 48));

// The six inner walls of the box room, each with the given lightmap number,
// every vertex of them in the stored colour; a lightmap and a uniform light
// grid whose light comes from straight above.
MapBuilder RoomOfFaces(const std::array<int, 6>& lightmapNums) {
    MapBuilder map = TestSupport::BoxRoomMapWith([&](MapBuilder& b) {
        int wall = b.AddShader("textures/wall", 0, TestSupport::BSP_CONTENTS_SOLID);
        const float s = 2 * IN;
        b.AddQuadFace(wall, {-IN, -IN, -IN}, {s, 0, 0}, {0, s, 0}, {0, 0, 1}, lightmapNums[0]);
        b.AddQuadFace(wall, {-IN, -IN, IN}, {0, s, 0}, {s, 0, 0}, {0, 0, -1}, lightmapNums[1]);
        b.AddQuadFace(wall, {-IN, -IN, -IN}, {0, s, 0}, {0, 0, s}, {1, 0, 0}, lightmapNums[2]);
        b.AddQuadFace(wall, {IN, -IN, -IN}, {0, 0, s}, {0, s, 0}, {-1, 0, 0}, lightmapNums[3]);
        b.AddQuadFace(wall, {-IN, -IN, -IN}, {0, 0, s}, {s, 0, 0}, {0, 1, 0}, lightmapNums[4]);
        b.AddQuadFace(wall, {-IN, IN, -IN}, {s, 0, 0}, {0, 0, s}, {0, -1, 0}, lightmapNums[5]);
        b.AddLightmap([](int, int) { return std::array<uint8_t, 3>{50, 45, 60}; });
    });
    for (TestSupport::BspVertex& v : map.file.vertexes)
        for (int k = 0; k < 3; k++) v.color[k] = VERTEX[k];
    map.AddUniformLightGrid({64, 64, 128}, TestSupport::LightGridPoint({64, 48, 32}, {128, 128, 128}, 0, 0));
    return map;
}

struct GridLitCase {
    const char* name;
    int ahead, behind;
};

class GridLitFaces : public PakFilesRenderer, public testing::WithParamInterface<GridLitCase> {
protected:
    void SetUp() override {
        const GridLitCase& c = GetParam();
        StartWith("gridlit",
                  {{"maps/room.bsp", RoomOfFaces({0, 0, c.behind, c.ahead, 0, 0}).Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\n{\ndiffuseMap textures/wall_d\n}\n}\n"},
                   {"textures/wall_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, DIFFUSE[0], DIFFUSE[1], DIFFUSE[2], 255))}},
                  96 << 20);
        ASSERT_FALSE(HasFatalFailure());
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
        ASSERT_FALSE(tr.world->defaultLightGrid);
    }
};

// Each case sets the lightmap numbers of the wall ahead (x = 256) and of the
// wall behind (x = -256), in a map whose other faces have lightmap 0 of an
// atlas. A face with a negative number keeps none beside the atlas and is
// lit from the grid: its ambient share and, the light coming from above
// across the wall, a quarter of its directed share (the half-Lambert term of
// a light at right angles).
TEST_P(GridLitFaces, FacesWithoutLightmapsAreLitFromTheGrid) {
    const uint8_t* texel = tr.world->lightGridData1;
    const double a = texel[3] / 255.0;
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0}, back = {-1, 0, 0};
    const std::vector<uint8_t> frames[2] = {DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT),
                                            DrawLevelFrame(re, eye, back, WIDTH, HEIGHT)};
    for (int wall = 0; wall < 2; wall++) {
        SCOPED_TRACE(wall ? "the wall behind" : "the wall ahead");
        Rgb expected;
        int* channels[3] = {&expected.r, &expected.g, &expected.b};
        for (int k = 0; k < 3; k++) {
            const double rgb = texel[k] / 255.0, ambient = 2 * a * rgb, directed = (2 - 2 * a) * rgb;
            *channels[k] = std::min(255, static_cast<int>(std::lround(DIFFUSE[k] * (ambient + directed * 0.25))));
        }
        for (const auto& pt : POINTS) ExpectNear(PixelAt(frames[wall], WIDTH, pt[0], pt[1]), expected, 3, "wall pixel");
    }
}

INSTANTIATE_TEST_SUITE_P(LightmapNumbers, GridLitFaces,
                         testing::Values(GridLitCase{"VertexLit", -3, -3}, GridLitCase{"WhiteImageAndNone", -2, -1}),
                         [](const testing::TestParamInfo<GridLitCase>& info) { return std::string(info.param.name); });

} // namespace
