// The renderer started as the product starts it: every setting at its
// default (its programs built at start), then a frame of a world drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/ColourRoom.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/tr_local.h"

namespace {

using namespace FrameCheck;
using ColourRoom::WALL;

constexpr int GREY = 150;

class DefaultStart : public PakFilesRenderer {
protected:
    bool LazyPrograms() const override { return false; }
    void SetUp() override {
        home_ = std::make_unique<TemporaryHome>();
        auto files = ColourRoom::Files(ColourRoom::RoomMap(7, "textures/grey"),
                                       "textures/grey\n{\n{\nmap textures/grey_d\n}\n}\n");
        files.emplace_back("textures/grey_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, GREY, GREY, GREY, 255)));
        StartWith("defaults", files, 96 << 20);
    }
    void TearDown() override {
        PakFilesRenderer::TearDown();
        home_.reset();
    }
    // One frame of the scenes in order: the room as the full view draws it.
    void ExpectRoomFrame(const std::vector<refSceneDef_t>& scenes) {
        re->BeginFrame();
        re->ClearScene();
        for (const refSceneDef_t& scene : scenes) re->RenderScene(&scene);
        R_SyncRenderThread();
        if (tess.numIndexes) Tess_End();
        Rgb centre = ColourRoom::Pixel(320, 240), frame = ColourRoom::Pixel(320 + 250, 240);
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        EXPECT_EQ(GL_NO_ERROR, glGetError());
        ExpectNear(centre, {GREY, GREY, GREY}, 2, "the diamond ahead");
        ExpectNear(frame, {WALL[0][0], WALL[0][1], WALL[0][2]}, 2, "the wall around it");
    }
    std::unique_ptr<TemporaryHome> home_;
};

TEST_F(DefaultStart, DrawsAWorldFrame) {
    // Nothing before the start changed the settings that choose the programs.
    for (const char* name : {"r_lazyShaders", "r_dynamicLight", "cg_shadows", "r_FXAA", "r_bloom", "r_ssao"}) {
        const legacyCvar_t* cvar = Cvar_FindLegacy(name);
        ASSERT_NE(cvar, nullptr) << name;
        EXPECT_STREQ(cvar->string, cvar->resetString) << name;
    }
    ASSERT_TRUE(tr.registered);
    re->LoadWorld("maps/room.bsp");
    ASSERT_NE(nullptr, tr.world);

    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    ExpectRoomFrame({LevelScene(eye, forward, 0, 73.74f)});
}

// A world scene without pixels, before or after the full scene of a frame,
// runs its clear, light setup and post process over nothing: the frame
// shows what the full scene drew.
TEST_F(DefaultStart, AWorldSceneWithoutPixelsLeavesTheFrameAlone) {
    re->LoadWorld("maps/room.bsp");
    ASSERT_NE(nullptr, tr.world);
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    for (bool emptyFirst : {true, false}) {
        for (int empty : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << (emptyFirst ? "before" : "after") << ", case " << empty);
            refSceneDef_t none = LevelScene(eye, forward, 0, 73.74f, empty == 1 ? 0 : 640, empty == 2 ? 0 : 480);
            if (empty == 0) none.width = none.height = 0;
            refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f);
            if (emptyFirst)
                ExpectRoomFrame({none, scene});
            else
                ExpectRoomFrame({scene, none});
        }
    }
}

} // namespace
