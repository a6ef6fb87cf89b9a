// Mirrors drawn under Xvfb: a room of six walls of known colours with a
// diamond mirror in the wall ahead; the mirror shows the walls behind and
// beside the eye where the reflected rays meet them, and the stencil keeps
// the mirror view inside the diamond, also inside its bounding rectangle.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/renderer/ColourRoom.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/tr_local.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"
#include "support/LogCapture.h"

namespace {

using namespace FrameCheck;
using ColourRoom::IN;
using ColourRoom::Wall;
using ColourRoom::WALL;

constexpr int WIDTH = 640, HEIGHT = 480;
// With the render thread the portal test goes by the surface's bounds.
class PortalRender : public PakFilesRenderer, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}};
    }
    void SetUp() override {
        StartWith("mirror",
                  ColourRoom::Files(ColourRoom::RoomMap(7, "textures/mirror"),
                                    "textures/mirror\n{\nmirror\n{\nmap gfx/white\n}\n}\n"),
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    // Pixels offset (dx right, dy down) from the window centre in the frame
    // seen from the room's middle along +x.
    std::vector<Rgb> Frame(bool withMirrorEntity, const std::vector<std::array<int, 2>>& offsets) {
        re->BeginFrame();
        re->ClearScene();
        if (withMirrorEntity) {
            refEntity_t mirror{};
            mirror.reType = RT_PORTALSURFACE;
            VectorSet(mirror.origin, IN, 0, 0);
            VectorCopy(mirror.origin, mirror.previousOrigin);
            re->AddRefEntityToScene(&mirror);
        }
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
        re->RenderScene(&scene);
        R_SyncRenderThread();
        if (tess.numIndexes) Tess_End();
        // Rows from the bottom: y grows upwards.
        std::vector<Rgb> pixels;
        for (const auto& offset : offsets) pixels.push_back(ColourRoom::Pixel(WIDTH / 2 + offset[0], HEIGHT / 2 - offset[1]));
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
};

TEST_P(PortalRender, MirrorShowsTheWallsTheReflectedRaysMeet) {
    // The mirrored eye stands at x = 512: the -x wall 768 away fills
    // |tan| < 1/3 of the view (106 pixels at 320 pixels per unit). At
    // tan 0.4375 the reflected rays meet the side walls, floor and ceiling.
    std::vector<Rgb> pixels = Frame(true, {{0, 0}, {60, 60}, {140, 0}, {-140, 0}, {0, 140}, {0, -140}});
    ExpectNear(pixels[0], Wall(1), 3, "centre: the wall behind the eye");
    ExpectNear(pixels[1], Wall(1), 3, "inside the back wall's image");
    ExpectNear(pixels[2], Wall(2), 3, "right: the -y wall");
    ExpectNear(pixels[3], Wall(3), 3, "left: the +y wall");
    ExpectNear(pixels[4], Wall(4), 3, "below: the floor");
    ExpectNear(pixels[5], Wall(5), 3, "above: the ceiling");
}

TEST_P(PortalRender, StencilKeepsTheMirrorViewInsideTheDiamond) {
    // Corners of the diamond's bounding square lie in the portal view's
    // scissor but outside the mirror: the wall around it shows there.
    std::vector<Rgb> pixels = Frame(true, {{130, 130}, {-130, 130}, {130, -130}, {-130, -130}, {250, 0}});
    for (const Rgb& pixel : pixels) ExpectNear(pixel, Wall(0), 3, "outside the diamond");
}

TEST_P(PortalRender, WithoutPortalEntityOrWithPortalsOffTheMirrorStaysUnmarked) {
    auto isBackWall = [](const Rgb& p) { return std::abs(p.r - WALL[1][0]) < 4 && std::abs(p.g - WALL[1][1]) < 4; };
    // No entity: no view, the bracket still restores the stencil.
    std::vector<Rgb> pixels = Frame(false, {{0, 0}, {250, 0}});
    EXPECT_FALSE(isBackWall(pixels[0])) << "no mirror view without a portal entity";
    ExpectNear(pixels[1], Wall(0), 3, "the wall around it");

    Cvar_SetString("r_noportals", "1");
    LogCapture log;
    pixels = Frame(true, {{0, 0}});
    Cvar_SetString("r_noportals", nullptr);
    EXPECT_FALSE(isBackWall(pixels[0]));
    EXPECT_FALSE(log.Has("recursive mirror/portal found"));
}

INSTANTIATE_TEST_SUITE_P(Smp, PortalRender, testing::Bool());

// The diamond as a portal whose camera stands at the room's middle looking
// at the -x wall; range is the material's.
class PortalCamera : public PakFilesRenderer {
protected:
    virtual std::string Range() const { return "1024"; }
    void SetUp() override {
        StartWith("window",
                  ColourRoom::Files(ColourRoom::RoomMap(7, "textures/window"),
                                    "textures/window\n{\nportal " + Range() + "\n{\nmap gfx/white\n}\n}\n"),
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    std::vector<Rgb> Frame(const std::vector<std::array<int, 2>>& offsets) {
        re->BeginFrame();
        re->ClearScene();
        refEntity_t portal{};
        portal.reType = RT_PORTALSURFACE;
        VectorSet(portal.origin, IN - 8, 0, 0);
        VectorSet(portal.previousOrigin, 0, 0, 0);
        VectorSet(portal.axis[0], -1, 0, 0);
        VectorSet(portal.axis[1], 0, -1, 0);
        VectorSet(portal.axis[2], 0, 0, 1);
        re->AddRefEntityToScene(&portal);
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
        re->RenderScene(&scene);
        R_SyncRenderThread();
        if (tess.numIndexes) Tess_End();
        std::vector<Rgb> pixels;
        for (const auto& offset : offsets) pixels.push_back(ColourRoom::Pixel(WIDTH / 2 + offset[0], HEIGHT / 2 - offset[1]));
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
};

TEST_F(PortalCamera, PortalShowsWhatItsCameraSees) {
    // The eye is 256 before the portal: its view stands 256 in front of the
    // camera, at x = 256 looking along -x, where the -x wall fills |tan| <= 0.5.
    std::vector<Rgb> pixels = Frame({{0, 0}, {60, 60}, {-70, 70}, {130, 130}});
    ExpectNear(pixels[0], Wall(1), 3, "centre");
    ExpectNear(pixels[1], Wall(1), 3, "inside the diamond");
    ExpectNear(pixels[2], Wall(1), 3, "inside the diamond");
    ExpectNear(pixels[3], Wall(0), 3, "outside the diamond");
}

// The diamond's first corners lie 286 units from the eye: a range of 280 leaves it without a view.
class PortalCameraOutOfRange : public PortalCamera {
protected:
    std::string Range() const override { return "280"; }
};

TEST_F(PortalCameraOutOfRange, ShowsNoView) {
    std::vector<Rgb> pixels = Frame({{0, 0}});
    EXPECT_FALSE(std::abs(pixels[0].r - WALL[1][0]) < 4 && std::abs(pixels[0].g - WALL[1][1]) < 4);
}

// Two mirrors facing each other: the +x diamond and the whole -x wall.
class FacingMirrors : public PakFilesRenderer {
protected:
    void SetUp() override {
        StartWith("mirrors",
                  ColourRoom::Files(ColourRoom::RoomMap(7, "textures/mirror", true),
                                    "textures/mirror\n{\nmirror\n{\nmap gfx/white\n}\n}\n"),
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    void TearDown() override {
        Cvar_SetString("r_max_portal_levels", nullptr);
        PakFilesRenderer::TearDown();
    }
    // The views one frame renders.
    int ViewsOfOneFrame() {
        re->BeginFrame();
        re->ClearScene();
        // A little into the room: the entity's point selects what is visible.
        for (float x : {IN - 8, -IN + 8}) {
            refEntity_t mirror{};
            mirror.reType = RT_PORTALSURFACE;
            VectorSet(mirror.origin, x, 0, 0);
            VectorCopy(mirror.origin, mirror.previousOrigin);
            re->AddRefEntityToScene(&mirror);
        }
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
        int before = trf.viewCount;
        re->RenderScene(&scene);
        int views = trf.viewCount - before;
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return views;
    }
};

TEST_F(FacingMirrors, NestUpToTheLevelLimitThenWarn) {
    LogCapture log;
    // The main view and five nested mirror views.
    EXPECT_EQ(6, ViewsOfOneFrame());
    EXPECT_TRUE(log.Has("recursive mirror/portal found"));
    Cvar_SetString("r_max_portal_levels", "2");
    EXPECT_EQ(3, ViewsOfOneFrame());
}

} // namespace
