// The render command queue with the real renderer started, without and with
// the render thread: reservations, hand-over, errors, the frame report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <GL/glew.h>

#include "engine/core/Errors.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/PackagedRenderer.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_cmds_2d.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_font.h"
#include "engine/sys/sdl_glimp.h"

namespace {

// Commands of the tests: one counts where it ran, one fails.
std::atomic<int> executed{0};
std::atomic<bool> ranOnMainThread{false};
std::thread::id mainThread;

class CountingCommand final : public SizedRenderCommand<CountingCommand> {
public:
    const RenderCommand* ExecuteSelf() const override {
        executed++;
        ranOnMainThread = std::this_thread::get_id() == mainThread;
        return Next();
    }
};
class FailingCommand final : public SizedRenderCommand<FailingCommand> {
public:
    const RenderCommand* ExecuteSelf() const override { Sys::ThrowDropError("the back end failed on purpose"); }
};

// The back end's view of a frame's scene: it waits until the front end has
// filled the next frame's scene, then reads what its own frame pointed at.
struct SceneHandOver {
    std::mutex mutex;
    std::condition_variable filled;
    int nextFrameFilled = -1;
    std::atomic<int> checked{0}, overwritten{0};
} handOver;

class SceneCheckCommand final : public SizedRenderCommand<SceneCheckCommand> {
public:
    const RenderCommand* ExecuteSelf() const override {
        if (glConfig.renderThreadActive) {
            std::unique_lock<std::mutex> lock(handOver.mutex);
            // Bounded: a broken hand-over must fail the test, not hang it.
            handOver.filled.wait_for(lock, std::chrono::seconds(20),
                                     [this] { return handOver.nextFrameFilled > frame; });
        }
        if (entity->e.origin[0] != static_cast<float>(frame) || interaction->scissorX != frame) handOver.overwritten++;
        handOver.checked++;
        return Next();
    }
    const trRefEntity_t* entity;
    const interaction_t* interaction;
    int frame;
};

class CommandQueue : public PackagedRenderer, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        executed = 0;
        mainThread = std::this_thread::get_id();
        PackagedRenderer::SetUp();
    }
    void TearDown() override {
        PackagedRenderer::TearDown();
        for (const char* name : {"r_smp", "r_skipBackEnd", "r_speeds"}) Cvar_SetString(name, nullptr);
    }
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}};
    }
};

TEST_P(CommandQueue, FramesRunTheirCommandsWhereTheBackEndLives) {
    ASSERT_EQ(glConfig.renderThreadActive, GetParam());
    EXPECT_EQ(R_BackEndData(1) != nullptr, GetParam());
    re->BeginFrame();
    R_GetRenderCommand<CountingCommand>();
    int first = R_SmpFrame();
    re->EndFrame(nullptr, nullptr);
    // The render thread runs the frame while the front end goes on.
    R_SyncRenderThread();
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(ranOnMainThread, !GetParam());
    EXPECT_EQ(R_SmpFrame(), GetParam() ? 1 - first : 0);

    // A synchronisation in the middle of a frame runs what was recorded so far.
    re->BeginFrame();
    R_GetRenderCommand<CountingCommand>();
    R_SyncRenderThread();
    EXPECT_EQ(executed, 2);
    EXPECT_EQ(R_CurrentBackEndData()->commandBufferUsed, 0);
    R_GetRenderCommand<CountingCommand>();
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_EQ(executed, 3);
}

TEST_P(CommandQueue, ReservationsKeepRoomForTheEndOfTheList) {
    backEndData_t* data = R_CurrentBackEndData();
    ASSERT_NE(data, nullptr);
    data->commandBufferUsed = 0;
    void* big = R_GetCommandBuffer(RENDER_COMMAND_BUFFER_SIZE - RENDER_COMMAND_SPARE - 64);
    ASSERT_NE(big, nullptr);
    // 80 bytes are free: 72 would leave fewer than 16 for the end marker.
    EXPECT_EQ(R_GetCommandBuffer(72), nullptr);
    EXPECT_NE(R_GetCommandBuffer(64), nullptr);
    EXPECT_EQ(data->commandBufferUsed, RENDER_COMMAND_BUFFER_SIZE - RENDER_COMMAND_SPARE);
    // The end marker still fits; the list is discarded, not executed.
    Cvar_SetString("r_skipBackEnd", "1");
    R_SyncRenderThread();
    EXPECT_EQ(data->commandBufferUsed, 0);
    Cvar_SetString("r_skipBackEnd", "0");
    R_GetRenderCommand<CountingCommand>();
    R_SyncRenderThread();
    EXPECT_EQ(executed, 1);
}

TEST_P(CommandQueue, BackEndErrorsComeBackAsDropsOnTheMainThread) {
    LogCapture log;
    re->BeginFrame();
    R_GetRenderCommand<CountingCommand>();
    R_GetRenderCommand<FailingCommand>();
    R_GetRenderCommand<CountingCommand>();
    EXPECT_EQ(TestSupport::DropMessage([] { R_SyncRenderThread(); }), "the back end failed on purpose");
    // The failing command was stepped over and logged; the rest of the list ran.
    EXPECT_EQ(executed, 2);
    EXPECT_TRUE(log.Has("Render command failed: the back end failed on purpose")) << log.Text();
    // Raised once only.
    EXPECT_EQ(TestSupport::DropMessage([] { R_SyncRenderThread(); }), "<no drop>");

    // A failure in the frame's own list: the frame still ends and flips its
    // block before the drop, which comes from the end of the frame or, with
    // the list still in flight, from the next synchronisation.
    // (A first frame end applies the window cvars, which synchronises.)
    re->EndFrame(nullptr, nullptr);
    re->BeginFrame();
    R_GetRenderCommand<FailingCommand>();
    int before = R_SmpFrame();
    std::string fromEnd = TestSupport::DropMessage([this] { re->EndFrame(nullptr, nullptr); });
    std::string fromSync = TestSupport::DropMessage([] { R_SyncRenderThread(); });
    EXPECT_EQ(R_SmpFrame(), GetParam() ? 1 - before : 0);
    EXPECT_TRUE((fromEnd == "the back end failed on purpose") != (fromSync == "the back end failed on purpose"))
        << fromEnd << " / " << fromSync;
    if (!GetParam()) EXPECT_EQ(fromEnd, "the back end failed on purpose");
}

TEST_P(CommandQueue, SpeedsReportPrintsItsLinesAndResetsTheCounters) {
    Cvar_SetString("r_speeds", "1");
    re->BeginFrame();
    drawCounters.c_batches = 7;
    drawCounters.c_indexes = 30;
    LogCapture log;
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_TRUE(log.Has("0 views 0 portals 7 batches 0 surfs 0 leafs 0 verts 10 tris")) << log.Text();
    EXPECT_TRUE(log.Has(" draws ")) << log.Text();
    EXPECT_TRUE(log.Has(" multidraws ")) << log.Text();

    // Mode 9 prints nothing but still resets.
    Cvar_SetString("r_speeds", "9");
    re->BeginFrame();
    drawCounters.c_batches = 5;
    LogCapture quiet;
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_FALSE(quiet.Has("batches")) << quiet.Text();
    EXPECT_EQ(R_PerformanceCounterLines(9).size(), 0u);
    EXPECT_EQ(R_PerformanceCounterLines(2).size(), 3u);
    EXPECT_EQ(R_PerformanceCounterLines(3), std::vector<std::string>{"viewcluster: -1"});
}

TEST_P(CommandQueue, TwoDimensionalPolygonsFromAModuleAreChecked) {
    refPolyVert_t verts[3] = {};
    int good[3] = {0, 1, 2};
    int outside[3] = {0, 1, 3};
    int negative[3] = {0, -1, 2};
    int partial[2] = {0, 1};
    backEndData_t* data = R_CurrentBackEndData();
    re->BeginFrame();
    int used = data->commandBufferUsed;
    LogCapture log;
    re->Add2dPolysIndexed(verts, 3, outside, 3, 0, 0, 0);
    re->Add2dPolysIndexed(verts, 3, negative, 3, 0, 0, 0);
    re->Add2dPolysIndexed(verts, 3, partial, 2, 0, 0, 0);
    re->Add2dPolysIndexed(verts, -3, good, 3, 0, 0, 0);
    re->Add2dPolysIndexed(verts, 3, good, -3, 0, 0, 0);
    re->Add2dPolys(verts, -1, 0);
    re->Add2dPolys(verts, SHADER_MAX_VERTEXES, 0);
    EXPECT_EQ(data->commandBufferUsed, used);
    EXPECT_EQ(data->numPolyVerts, 0);
    EXPECT_TRUE(log.Has("RE_Add2dPolysIndexed: refused index 3 of 3 vertexes")) << log.Text();
    re->Add2dPolysIndexed(verts, 3, good, 3, 0, 0, 0);
    re->Add2dPolys(verts, 2, 0);
    EXPECT_EQ(data->numPolyVerts, 5);
    EXPECT_EQ(data->numPolyIndexes, 3);
    EXPECT_GT(data->commandBufferUsed, used);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
}

// The front end fills the next frame while the render thread draws the last
// one, also when "r_ignoreGLErrors" skips the wait at the frame's start: each
// frame block has its own scene lists and interaction records.
TEST_P(CommandQueue, TheNextFrameNeverWritesTheSceneTheBackEndDraws) {
    Cvar_SetString("r_ignoreGLErrors", "1");
    handOver.nextFrameFilled = -1;
    handOver.checked = handOver.overwritten = 0;
    const int frames = 24;
    const trRefEntity_t* entities[2] = {};
    for (int frame = 0; frame < frames; frame++) {
        re->BeginFrame();
        re->ClearScene();
        refEntity_t ent{};
        ent.reType = RT_MODEL;
        ent.axis[0][0] = ent.axis[1][1] = ent.axis[2][2] = 1;
        ent.origin[0] = static_cast<float>(frame);
        re->AddRefEntityToScene(&ent);
        const trRefEntity_t* entity = &R_FrontEndFrame().entities[0];
        interaction_t* interaction = &R_InteractionPool()[0];
        interaction->scissorX = static_cast<int16_t>(frame);
        entities[frame & 1] = entity;
        {
            std::lock_guard<std::mutex> lock(handOver.mutex);
            handOver.nextFrameFilled = frame;
        }
        handOver.filled.notify_all();
        if (auto* check = R_GetRenderCommand<SceneCheckCommand>()) {
            check->entity = entity;
            check->interaction = interaction;
            check->frame = frame;
        }
        re->EndFrame(nullptr, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(handOver.mutex);
        handOver.nextFrameFilled = frames;
    }
    handOver.filled.notify_all();
    R_SyncRenderThread();
    EXPECT_EQ(frames, handOver.checked);
    EXPECT_EQ(0, handOver.overwritten);
    // Two blocks with the render thread, one without.
    EXPECT_EQ(GetParam(), entities[0] != entities[1]);
    Cvar_SetString("r_ignoreGLErrors", nullptr);
}

// A scene brackets its view with the clear, the light setup and the post
// process; a scene without pixels queues the same three and no view, and
// the back end runs them without a GL error.
TEST_P(CommandQueue, EveryScenePutsItsClearLightsAndPostProcessInTheQueue) {
    enum Kind { CLEAR, LIGHTS, VIEW, POST, OTHER };
    auto kindOf = [](const RenderCommand* c) {
        if (dynamic_cast<const ClearBufferCommand*>(c)) return CLEAR;
        if (dynamic_cast<const SetupLightsCommand*>(c)) return LIGHTS;
        if (dynamic_cast<const DrawViewCommand*>(c)) return VIEW;
        if (dynamic_cast<const RenderPostProcessCommand*>(c)) return POST;
        return OTHER;
    };
    const struct {
        const char* what;
        int width, height;
        std::vector<Kind> queued;
    } cases[] = {
        {"a whole window", 640, 480, {CLEAR, LIGHTS, VIEW, POST}},
        {"no width", 0, 480, {CLEAR, LIGHTS, POST}},
        {"no height", 640, 0, {CLEAR, LIGHTS, POST}},
        {"no size", 0, 0, {CLEAR, LIGHTS, POST}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        re->BeginFrame();
        backEndData_t* data = R_CurrentBackEndData();
        int first = data->commandBufferUsed;
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t scene = FrameCheck::LevelScene(eye, forward, RDF_NOWORLDMODEL, 90, c.width, c.height);
        re->RenderScene(&scene);
        std::vector<Kind> queued;
        for (int at = first; at < data->commandBufferUsed;) {
            const auto* command = reinterpret_cast<const RenderCommand*>(data->commandBuffer + at);
            Kind kind = kindOf(command);
            // A view may be queued as two draw-view commands.
            if (kind != VIEW || queued.empty() || queued.back() != VIEW) queued.push_back(kind);
            at += static_cast<int>(command->Size());
        }
        EXPECT_EQ(queued, c.queued);
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

INSTANTIATE_TEST_SUITE_P(Smp, CommandQueue, testing::Bool());

TEST(CommandQueueStopped, FrameSlotsDoNothingBeforeStartAndAfterShutdown) {
    refExports_t* re = GetRefAPI(REF_API_VERSION, nullptr);
    ASSERT_NE(re, nullptr);
    ASSERT_FALSE(tr.registered);
    const Color::Color red{1, 0, 0, 1};
    refPolyVert_t verts[3] = {};
    int indexes[3] = {0, 1, 2};
    re->BeginFrame();
    re->SetColor(&red);
    re->DrawStretchPic(0, 0, 1, 1, 0, 0, 1, 1, 0);
    re->DrawRotatedPic(0, 0, 1, 1, 0, 0, 1, 1, 0, 45);
    re->DrawStretchPicGradient(0, 0, 1, 1, 0, 0, 1, 1, 0, &red, 0);
    re->Add2dPolys(verts, 3, 0);
    re->Add2dPolysIndexed(verts, 3, indexes, 3, 0, 0, 0);
    re->ScissorEnable(false);
    re->ScissorSet(0, 0, 1, 1);
    re->SetColorGrading(0, 0);
    re->TakeVideoFrame(4, 4, nullptr, nullptr, false);
    re->Finish();
    int frontEnd = -1, backEndMsec = -1;
    re->EndFrame(&frontEnd, &backEndMsec);
    EXPECT_EQ(re->RegisterFont("fonts/none.ttf", nullptr, 12), nullptr);
    glyphInfo_t* glyph = nullptr;
    re->Glyph(nullptr, 'a', glyph);
    EXPECT_EQ(R_CurrentBackEndData(), nullptr);
    EXPECT_EQ(frontEnd, -1);
}

} // namespace
