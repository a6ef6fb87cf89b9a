// A mirror that fills the whole view under Xvfb: its projected bounds reach
// past every edge of the window, so the mirror view's scissor is the whole
// window, its last column and top row included. The pixels along the
// window's edges show the walls the reflected rays meet.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/ColourRoom.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/tr_local.h"

namespace {

using namespace FrameCheck;
using ColourRoom::IN;

constexpr int WIDTH = 640, HEIGHT = 480;
// Looking along -x at the -x wall, a mirror over all of it, from 156 units
// before it: the wall's edges lie at 256 / 156 of the half-width off the
// window's middle.
const vec3_t EYE = {-100, 0, 0};
const vec3_t FORWARD = {-1, 0, 0};

// The wall (ColourRoom's order) the ray through the centre of window pixel
// (x, y from the bottom left) meets after the mirror at x = -IN.
int ReflectedWall(int x, int y) {
    refSceneDef_t scene = LevelScene(EYE, FORWARD, 0, 73.74f, WIDTH, HEIGHT);
    const float nx = 2 * (x + 0.5f) / WIDTH - 1, ny = 2 * (y + 0.5f) / HEIGHT - 1;
    vec3_t d, p;
    for (int k = 0; k < 3; ++k) d[k] = scene.viewAxis[0][k] - nx * scene.viewAxis[1][k] + 0.75f * ny * scene.viewAxis[2][k];
    VectorMA(EYE, (-IN - EYE[0]) / d[0], d, p);
    d[0] = -d[0];
    // The nearest of the other five walls: +x, -y, +y, -z, +z.
    const struct {
        int axis;
        float at;
        int wall;
    } planes[] = {{0, IN, 0}, {1, -IN, 2}, {1, IN, 3}, {2, -IN, 4}, {2, IN, 5}};
    int wall = -1;
    float nearest = 0;
    for (const auto& plane : planes) {
        if (d[plane.axis] == 0) continue;
        float t = (plane.at - p[plane.axis]) / d[plane.axis];
        if (t > 0 && (wall < 0 || t < nearest)) {
            nearest = t;
            wall = plane.wall;
        }
    }
    return wall;
}

class PortalScissor : public PakFilesRenderer, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}};
    }
    void SetUp() override {
        // The whole -x wall is the mirror (the diamond ahead of it takes the
        // material too, but no mirror entity stands by it).
        StartWith("mirrorwall",
                  ColourRoom::Files(ColourRoom::RoomMap(7, "textures/mirror", true),
                                    "textures/mirror\n{\nmirror\n{\nmap gfx/white\n}\n}\n"),
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    // The window pixels (from the bottom left) of one frame with the mirror.
    std::vector<Rgb> Frame(const std::vector<std::array<int, 2>>& points) {
        re->BeginFrame();
        re->ClearScene();
        refEntity_t mirror{};
        mirror.reType = RT_PORTALSURFACE;
        VectorSet(mirror.origin, -IN + 8, 0, 0);
        VectorCopy(mirror.origin, mirror.previousOrigin);
        re->AddRefEntityToScene(&mirror);
        refSceneDef_t scene = LevelScene(EYE, FORWARD, 0, 73.74f, WIDTH, HEIGHT);
        re->RenderScene(&scene);
        R_SyncRenderThread();
        if (tess.numIndexes) Tess_End();
        std::vector<Rgb> pixels;
        for (const auto& point : points) pixels.push_back(ColourRoom::Pixel(point[0], point[1]));
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
};

TEST_P(PortalScissor, MirrorViewCoversTheWindowToItsLastColumnAndRow) {
    const std::vector<std::array<int, 2>> points = {
        {WIDTH - 1, HEIGHT / 2}, {WIDTH - 1, 60},  {WIDTH - 1, HEIGHT - 60}, // the last column
        {WIDTH / 2, HEIGHT - 1}, {120, HEIGHT - 1}, {WIDTH - 120, HEIGHT - 1}, // the top row
        {WIDTH - 1, HEIGHT - 1}, {0, 0},           {0, HEIGHT / 2},          // corners and the first column
        {500, HEIGHT / 2}};
    std::vector<Rgb> pixels = Frame(points);
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "pixel " << points[i][0] << " " << points[i][1]);
        int wall = ReflectedWall(points[i][0], points[i][1]);
        // Clear of the +x wall, whose diamond shows no view of its own.
        ASSERT_GT(wall, 0);
        ExpectNear(pixels[i], ColourRoom::Wall(wall), 3, "the reflected wall");
    }
}

INSTANTIATE_TEST_SUITE_P(Smp, PortalScissor, testing::Bool());

} // namespace
