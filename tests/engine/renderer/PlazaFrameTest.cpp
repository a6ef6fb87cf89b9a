// Our map as the build writes it, drawn by the real renderer from the first
// spawn point as the test game's camera sees it: the floor is lit by the
// map's lights as the map generator's formula gives (a floor point near the
// west light brighter than one farther away by the formula's ratio), and
// every drawn surface has a material of its own.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
// The generator's inputs: the first spawn point (the camera, view height 0,
// looking along +x), the west light and its intensity, the formula's scale,
// minimum distance and ambient term, the floor's height.
const vec3_t EYE = {-160, -96, -232};
const vec3_t WEST_LIGHT = {-160, 0, -96};
constexpr double INTENSITY = 300, LIGHT_SCALE = 18000, AMBIENT = 20, FLOOR = -256;

class PlazaFrame : public PakFilesRenderer {
protected:
    void SetUp() override {
        StartOver(std::string(ORVANE_BINARY_DIR) + "/pkg", std::vector<std::string>{"korvessa", "map-plaza"}, 96 << 20);
    }

    // The lighting the map generator stores for a floor point lit by the west
    // light alone, as the renderer reads it back: a quarter of the texel
    // rounded, times 4.
    static double FloorLight(double x, double y) {
        double to[3] = {WEST_LIGHT[0] - x, WEST_LIGHT[1] - y, WEST_LIGHT[2] - FLOOR};
        double d = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        double texel = AMBIENT + INTENSITY * LIGHT_SCALE * (to[2] / d) / (d * d);
        return 4 * std::round(texel / 4);
    }

    // The screen pixel a world point projects to (90 degrees across 640).
    static void Project(double x, double y, double z, int& px, int& py) {
        double ahead = x - EYE[0];
        px = static_cast<int>(std::floor(WIDTH / 2.0 - (y - EYE[1]) / ahead * (WIDTH / 2.0)));
        py = static_cast<int>(std::floor(HEIGHT / 2.0 - (z - EYE[2]) / ahead * (WIDTH / 2.0)));
    }

    // The mean brightness (r + g + b) of the 5 x 5 pixels around a point.
    static double Brightness(const std::vector<uint8_t>& pixels, double x, double y, double z) {
        int px, py;
        Project(x, y, z, px, py);
        double sum = 0;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                Rgb c = PixelAt(pixels, WIDTH, px + dx, py + dy);
                sum += c.r + c.g + c.b;
            }
        return sum / 25;
    }

    std::vector<uint8_t> DrawFromTheSpawn() {
        const vec3_t forward = {1, 0, 0};
        return DrawLevelFrame(re, EYE, forward, WIDTH, HEIGHT);
    }
};

TEST_F(PlazaFrame, TheFloorIsLitAsTheGeneratorsFormulaGives) {
    ASSERT_EQ(config.windowWidth, WIDTH);
    LogCapture log;
    re->LoadWorld("maps/plaza.bsp");
    ASSERT_NE(nullptr, tr.world);
    std::vector<uint8_t> pixels = DrawFromTheSpawn();
    // Every drawn surface of the map has a material of its own, not the default one.
    for (int i = 0; i < tr.world->numSurfaces; i++) {
        const bspSurface_t& surf = tr.world->surfaces[i];
        if (!surf.data || (*surf.data != SF_FACE && *surf.data != SF_GRID)) continue;
        const shader_t* shader = R_WorldMaterialShader(surf.shader);
        ASSERT_NE(shader, nullptr) << "surface " << i;
        EXPECT_FALSE(shader->defaultShader) << "surface " << i << " " << shader->name;
    }
    EXPECT_FALSE(log.Has("Couldn't find")) << log.Text();
    EXPECT_FALSE(log.Has("could not find")) << log.Text();

    // Tile centres of the same shade (the tiles are 32 units, the checker
    // alternates), one near the camera, one farther along the view; the
    // dividing wall hides the east light from both.
    const double nearX = -80, farX = -16, y = -144;
    double nearLight = FloorLight(nearX, y), farLight = FloorLight(farX, y);
    ASSERT_GT(nearLight / farLight, 1.2) << "the points do not tell the falloff";
    double nearPixel = Brightness(pixels, nearX, y, FLOOR), farPixel = Brightness(pixels, farX, y, FLOOR);
    ASSERT_GT(farPixel, 0);
    EXPECT_NEAR(nearPixel / farPixel, nearLight / farLight, 0.06 * nearLight / farLight)
        << "near " << nearPixel << " far " << farPixel;
}

// The east room's low fog is on the surfaces inside it: the floor and the
// foot of the walls there carry its number, no surface of the west room does.
TEST_F(PlazaFrame, TheEastRoomsSurfacesTakeItsFog) {
    re->LoadWorld("maps/plaza.bsp");
    ASSERT_NE(nullptr, tr.world);
    ASSERT_EQ(2, tr.world->numFogs);
    int fogged = 0;
    for (int i = 0; i < tr.world->numSurfaces; i++) {
        const bspSurface_t& surf = tr.world->surfaces[i];
        if (!surf.data || *surf.data != SF_FACE || surf.fogIndex == 0) continue;
        const faceSurface_t* face = reinterpret_cast<const faceSurface_t*>(surf.data);
        EXPECT_EQ(1, surf.fogIndex);
        EXPECT_GE(face->bounds[1][0], 8) << "surface " << i << " is west of the dividing wall";
        fogged++;
    }
    // The two floor pieces and the walls around the east room.
    EXPECT_GE(fogged, 6);
}

} // namespace
