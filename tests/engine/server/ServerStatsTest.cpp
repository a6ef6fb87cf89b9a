// The statistics a server frame keeps: the "sv_showAverageBPS" report over
// its window of served frames, and the load samples behind "serverload".
#include <gtest/gtest.h>

#include "engine/core/Cvar.h"
#include "engine/core/LegacyCvar.h"
#include "engine/server/ServerLocal.h"
#include "support/LogCapture.h"

namespace {

class ServerStats : public testing::Test {
protected:
    void SetUp() override {
        sv = server_t{};
        svs = serverStatic_t{};
        Cvar_RegisterLegacy("sv_showAverageBPS", "0", 0);
        Cvar_RegisterLegacy("sv_fps", "40", 0);
        Cvar::SetValue("logs.logLevel.default", "debug");
    }
    void TearDown() override {
        Cvar_SetString("sv_showAverageBPS", "0");
        Cvar_SetString("sv_fps", "40");
        Cvar::SetValue("logs.logLevel.default", "notice");
        sv = server_t{};
        svs = serverStatic_t{};
    }
    // One frame that sent `bytes`, `uncompressed` before coding, to `served` clients.
    static void Frame(int bytes, int uncompressed, int served) {
        sv.bandwidth.frameTotal = bytes;
        sv.bandwidth.uncompressedFrameTotal = uncompressed;
        SV_UpdateBandwidthStats(served);
    }
    static int Reports(LogCapture& log) {
        int n = 0;
        for (const std::string& line : log.Lines()) n += line.find("bpspc(") != std::string::npos;
        return n;
    }
};

TEST_F(ServerStats, AverageBytesAreReportedEveryTwentiethServedFrame) {
    Cvar_SetString("sv_showAverageBPS", "1");
    LogCapture log;
    for (int i = 0; i < 19; i++) Frame(100, 200, 2);
    // Frames that served nobody do not count.
    Frame(5000, 5000, 0);
    EXPECT_EQ(Reports(log), 0);
    Frame(100, 200, 2);
    // Twenty frames of 100 bytes (200 uncompressed) to two clients.
    EXPECT_TRUE(log.Has("^5Debug: bpspc(50) bps(100) pk(100) ubps(200) upk(200) cr(50.00) acr(50.00)")) << log.Text();
    // The next window: half of it at 300 bytes; the average ratio takes both.
    for (int i = 0; i < 10; i++) Frame(300, 400, 1);
    for (int i = 0; i < 10; i++) Frame(100, 200, 1);
    EXPECT_TRUE(log.Has("^5Debug: bpspc(200) bps(200) pk(300) ubps(300) upk(400) cr(33.33) acr(41.67)")) << log.Text();
    EXPECT_EQ(Reports(log), 2);
}

TEST_F(ServerStats, NothingIsReportedWhileTheSettingIsOff) {
    LogCapture log;
    for (int i = 0; i < 40; i++) Frame(100, 200, 1);
    EXPECT_EQ(Reports(log), 0);
    // Nor for a window without any data.
    Cvar_SetString("sv_showAverageBPS", "1");
    for (int i = 0; i < 20; i++) Frame(0, 0, 1);
    EXPECT_TRUE(log.Has("bpspc( 0) bps( 0) pk(0) ubps( 0) upk(0) cr(0.00) acr(0.00)")) << log.Text();
}

TEST_F(ServerStats, LoadIsTheMeanOfSixSamplesAgainstTheFrameLength) {
    EXPECT_EQ(svs.serverLoad, -1);
    // Six samples of 600 frames each are not yet enough.
    for (int i = 0; i < LOAD_SAMPLES * LOAD_SAMPLE_FRAMES; i++) SV_UpdateServerLoad(10);
    EXPECT_EQ(svs.serverLoad, -1);
    for (int i = 0; i < LOAD_SAMPLE_FRAMES; i++) SV_UpdateServerLoad(10);
    // 10 ms of each 25 ms frame at 40 frames a second.
    EXPECT_EQ(svs.serverLoad, 40);
    // The oldest sample makes way: five of 10 ms and one of 40 ms average 15.
    for (int i = 0; i < LOAD_SAMPLE_FRAMES; i++) SV_UpdateServerLoad(40);
    EXPECT_EQ(svs.serverLoad, 60);
    // An idle server is at 0, not unknown.
    for (int i = 0; i < LOAD_SAMPLES * LOAD_SAMPLE_FRAMES; i++) SV_UpdateServerLoad(0);
    EXPECT_EQ(svs.serverLoad, 0);
}

} // namespace
