// The slow-frame report on the build's halls map: the gallery's long wall
// seen edge-on from beyond its near end stalls Mesa's software rasteriser
// with anisotropic filtering at 4, and the report of that one slow frame
// names the light-mapping stages of the opaque pass; the start's cap takes
// the stall away. The report is quiet unless "r_speeds" or debug messages
// are on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_frametimes.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "tools/mapgen/HallsMap.h"

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;
const char* const LIGHT_MAPPING = "opaque surfaces (light-mapping stages)";

// Every frame the report looked at, from the back end.
std::mutex observedMutex;
std::vector<frameTimes_t> observed;
void Observe(const frameTimes_t& times) {
    std::lock_guard<std::mutex> lock(observedMutex);
    observed.push_back(times);
}
std::vector<frameTimes_t> Observed() {
    std::lock_guard<std::mutex> lock(observedMutex);
    return observed;
}

double PartTime(const frameTimes_t& times, const std::string& name) {
    for (const auto& part : times.parts)
        if (part.first == name) return part.second;
    return 0;
}

class FrameTimes : public PakFilesRenderer {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(observedMutex);
            observed.clear();
        }
        RB_SetFrameTimesObserver(&Observe);
        StartOver(std::string(ORVANE_BINARY_DIR) + "/pkg", std::vector<std::string>{"korvessa", "map-halls"}, 96 << 20);
    }
    void TearDown() override {
        PakFilesRenderer::TearDown();
        RB_UseAnyTimerQueries(false);
        RB_SetFrameTimesObserver(nullptr);
        RB_SetSlowFrameThreshold(SLOW_FRAME_MSEC);
        for (const char* name : {"r_speeds", "logs.logLevel.default", "r_ext_texture_filter_anisotropic"})
            Cvar_SetString(name, nullptr);
        Cvar::ClearFlags("r_ext_texture_filter_anisotropic", CVAR_USER_ARCHIVE);
    }
    // A start afresh (the filtering is latched) with the gallery's map, and
    // a frame without a view after the load's.
    void Restart() {
        re->Shutdown(false);
        ASSERT_TRUE(re->BeginRegistration(&config, &config2));
        re->LoadWorld("maps/halls_2k.bsp");
        ASSERT_NE(nullptr, tr.world);
        EmptyFrame();
    }
    // A frame without a view.
    void EmptyFrame() {
        re->BeginFrame();
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
    }
    // One frame from the gallery walk's pose, ended and waited for.
    void GalleryFrame(const Halls::GalleryPose& pose) {
        const float yaw = pose.yawDegrees * static_cast<float>(M_PI / 180);
        const vec3_t eye = {pose.eye[0], pose.eye[1], pose.eye[2]}, forward = {std::cos(yaw), std::sin(yaw), 0};
        FrameCheck::DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT);
    }
    // The frames looked at from the first on; without timer queries each is
    // looked at in its own swap.
    static std::vector<frameTimes_t> FramesSince(size_t first) {
        std::vector<frameTimes_t> all = Observed();
        return std::vector<frameTimes_t>(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
    }
};

// Eye 4 units in front of the wall's plane, 200 units beyond its near end,
// turned 0.3 degrees towards the wall: the wall is a sliver on its
// vanishing line. Measured with the filtering at 4 under load 30: 1 s (at 2
// units off and 0.6 degrees, 8 s); capped, 70 ms.
const Halls::GalleryPose STALL = {{-Halls::SLAB - 200, Halls::GALLERY_WALL_Y - 4, Halls::EYE_HEIGHT}, 0.3f};

TEST_F(FrameTimes, ASlowFrameNamesTheLightMappingStagesAndTheCapTakesTheStallAway) {
    if (!R_SoftwareRasteriser(glConfig.rendererString)) GTEST_SKIP() << "not Mesa's software GL: " << glConfig.rendererString;
    Cvar_SetString("r_speeds", "9");
    // Capped, as the product starts here; every frame counts as slow.
    RB_SetSlowFrameThreshold(0);
    Restart();
    ASSERT_EQ(R_TextureAnisotropy(), 1);
    size_t first = Observed().size();
    for (int i = 0; i < 3; i++) GalleryFrame(STALL);
    std::vector<frameTimes_t> capped = FramesSince(first);
    ASSERT_EQ(capped.size(), 3u);
    ASSERT_EQ(capped[2].method, frameTimes_t::FINISHED_PARTS);
    const double cappedTime = PartTime(capped[2], LIGHT_MAPPING);

    // Filtered at 4, as a user may choose: the frame takes seconds.
    RB_SetSlowFrameThreshold(SLOW_FRAME_MSEC);
    Cvar_SetString("r_ext_texture_filter_anisotropic", "4");
    Restart();
    ASSERT_EQ(R_TextureAnisotropy(), 4);
    first = Observed().size();
    LogCapture log;
    GalleryFrame(STALL);
    std::vector<frameTimes_t> filtered = FramesSince(first);
    ASSERT_EQ(filtered.size(), 1u);
    // The one slow frame names the light-mapping stages first, timed part by part.
    EXPECT_GT(filtered[0].frame, SLOW_FRAME_MSEC);
    ASSERT_EQ(filtered[0].method, frameTimes_t::FINISHED_PARTS);
    ASSERT_FALSE(filtered[0].parts.empty());
    EXPECT_EQ(filtered[0].parts[0].first, LIGHT_MAPPING);
    EXPECT_TRUE(log.Has(std::string("part by part, the GL finished at each: ") + LIGHT_MAPPING)) << log.Text();
    // The parts cover the back end up to the swap, nothing left out or twice.
    double sum = 0;
    for (const auto& part : filtered[0].parts) sum += part.second;
    EXPECT_NEAR(sum, filtered[0].backEnd - filtered[0].swap, 0.5);
    // The same view costs the light-mapping stages many times what the cap leaves.
    EXPECT_GT(PartTime(filtered[0], LIGHT_MAPPING), 10 * cappedTime)
        << "capped " << cappedTime << " ms, filtered " << PartTime(filtered[0], LIGHT_MAPPING) << " ms";
}

// Where the driver's timer queries time passes apart, every frame is timed
// by them and read frames later. Mesa's software rasteriser is let use its
// queries here: their times are not the passes' own, but what reads them,
// sums them into parts and reports them runs as it does elsewhere.
TEST_F(FrameTimes, TimerQueriesTimeEveryFrameAndAreReadFramesLater) {
    RB_UseAnyTimerQueries(true);
    RB_SetSlowFrameThreshold(0);
    Cvar_SetString("r_speeds", "9");
    re->LoadWorld("maps/halls_2k.bsp");
    ASSERT_NE(nullptr, tr.world);
    EmptyFrame();
    const size_t first = Observed().size();
    LogCapture log;
    for (int i = 0; i < 3; i++) GalleryFrame(STALL);
    // The last frames' queries are read in the swaps after them.
    glFinish();
    for (int i = 0; i < 2; i++) EmptyFrame();
    const std::vector<frameTimes_t> frames = FramesSince(first);
    int world = 0;
    for (const frameTimes_t& times : frames) {
        EXPECT_EQ(times.method, frameTimes_t::TIMER_QUERIES);
        if (PartTime(times, LIGHT_MAPPING) <= 0) continue;
        world++;
        for (const char* part : {"depth pre-pass (generic stages)", "post-processing"})
            EXPECT_GT(PartTime(times, part), 0) << part;
    }
    EXPECT_EQ(world, 3);
    EXPECT_TRUE(log.Has("; by the GL's timer: ")) << log.Text();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Every frame counts as slow here; only "r_speeds" or debug messages have
// the frames looked at and reported.
TEST_F(FrameTimes, TheReportSpeaksOnlyWhenAskedFor) {
    RB_SetSlowFrameThreshold(0);
    const struct {
        const char* speeds;
        const char* level;
        const char* expected; // null: nothing reported
    } cases[] = {
        {"0", "notice", nullptr},
        {"9", "notice", "slow frame: "},
        {"0", "debug", "Debug: slow frame: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Str::Format("r_speeds %s, level %s", c.speeds, c.level));
        Cvar_SetString("r_speeds", c.speeds);
        Cvar_SetString("logs.logLevel.default", c.level);
        // The setting counts from the frame after the one that sees it.
        EmptyFrame();
        const size_t first = Observed().size();
        LogCapture log;
        for (int i = 0; i < 3; i++) EmptyFrame();
        if (c.expected) {
            EXPECT_GE(Observed().size(), first + 3);
            EXPECT_TRUE(log.Has(c.expected)) << log.Text();
        } else {
            EXPECT_EQ(Observed().size(), first);
            EXPECT_FALSE(log.Has("slow frame")) << log.Text();
        }
    }
}

} // namespace
