// Frame pacing, time scaling and one whole frame, on a clock that the test
// drives.
#include "engine/sys/FrameLoop.h"

#include <gtest/gtest.h>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/sys/ComponentHooks.h"
#include "engine/sys/ConsoleField.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Time moves only when the loop sleeps, or when the test says so.
class FakeClock : public Sys::FrameClock {
public:
    int64_t Milliseconds() override { return now; }
    void Sleep(int msec) override {
        sleeps.push_back(msec);
        // The sleep lasts exactly as long as asked, which makes the expected frame times exact.
        now += msec;
    }
    int64_t now = 1000;
    std::vector<int> sleeps;
};

// The result is 1000 divided by the rate, rounded down and at least 1: 60 gives 16, while 0 and -5
// give 1. The last two numbers are the unfocused and the minimized rate, in that order, and a 0
// there means that limit does not count.
TEST(FramePacing, MinimumFrameTime) {
    struct Case {
        Sys::FrameLimits limits;
        int expected;
    } cases[] = {
        {{false, false, false, 125, 0, 0}, 8},
        {{false, false, false, 0, 0, 0}, 1},
        {{false, false, false, 1000, 0, 0}, 1},
        {{false, false, false, 60, 0, 0}, 16},
        {{true, true, true, 125, 10, 10}, 1},    // timedemo runs as fast as it can
        {{false, true, false, 125, 0, 10}, 100}, // minimized
        {{false, true, false, 125, 0, 0}, 8},    // minimized without its own limit
        {{false, false, true, 125, 20, 10}, 50}, // unfocused
        {{false, true, true, 125, 20, 0}, 50},   // minimized but unlimited: unfocused counts
        {{false, false, false, -5, 0, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Sys::MinFrameMsec(c.limits), c.expected) << c.expected;
}

// A positive fixed time replaces the real one and is not scaled. The lower bound of 1 goes with
// the scaling: a fixed -3 becomes 1 at timescale 1 but stays -3 at timescale 0, where scaling is
// skipped. The upper bound holds for fixed times too, so 500 is cut to 200 with a local server;
// without one the bound is 5000.
TEST(FramePacing, ScaledFrameTime) {
    struct Case {
        int msec;
        int fixed;
        float timescale;
        bool server;
        int expected;
    } cases[] = {
        {16, 0, 1.0f, false, 16},
        {16, 0, 0.5f, false, 8},
        {16, 0, 0.01f, false, 1}, // never 0
        {16, 0, 0.0f, false, 16}, // 0 leaves it unscaled
        {0, 0, 1.0f, false, 1},
        {16, 10, 1.0f, false, 10},  // fixed whatever the real time
        {500, 10, 3.0f, false, 10},
        {16, -3, 1.0f, false, 1},
        {16, -3, 0.0f, false, -3},
        {3000, 0, 1.0f, true, 200}, // a stall with a local server
        {3000, 0, 1.0f, false, 3000},
        {9000, 0, 1.0f, false, 5000},
        {16, 0, 1e30f, false, 5000}, // no int overflow
        {16, 0, -2.0f, false, 1},
        {16, 500, 1.0f, true, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sys::ScaleFrameMsec(c.msec, c.fixed, c.timescale, c.server), c.expected)
            << c.msec << " fixed " << c.fixed << " timescale " << c.timescale;
}

int pumps;
void CountPump() { ++pumps; }

// A sleep lasts at most 50 ms. With a minimum of 120 and 10 already passed, the remaining 110
// become 50, 50 and 10. The result counts from the previous frame, so it is 120 there, and 20 when
// 20 ms had passed against a minimum of 8.
TEST(FramePacing, WaitSleepsInSlicesAndPumpsBetween) {
    struct Case {
        int minMsec;
        int alreadyPassed;
        std::vector<int> sleeps;
        int msec;
    } cases[] = {
        {8, 0, {8}, 8},
        {8, 3, {5}, 8},
        {8, 8, {}, 8},
        {8, 20, {}, 20},
        {100, 0, {50, 50}, 100},
        {120, 10, {50, 50, 10}, 120},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        int64_t previous = clock.now - c.alreadyPassed;
        int64_t frameTime = 0;
        pumps = 0;
        int firstPumps = 0;
        // A lambda without captures can still use a static, and through this pointer it reaches
        // the counter of the current case.
        static int* first;
        first = &firstPumps;
        int msec = Sys::WaitForFrame(clock, c.minMsec, previous, frameTime, [] { ++*first; }, &CountPump);
        EXPECT_EQ(msec, c.msec) << c.minMsec << "/" << c.alreadyPassed;
        EXPECT_EQ(clock.sleeps, c.sleeps) << c.minMsec << "/" << c.alreadyPassed;
        EXPECT_EQ(pumps, static_cast<int>(c.sleeps.size())) << "one pump after each sleep";
        // The first callback runs once even in the cases that need no sleep.
        EXPECT_EQ(firstPumps, 1);
        EXPECT_EQ(frameTime, clock.now);
    }
}

// The previous time lies at 1500 while the clock reads 1000. It is pulled back to 1000 and the
// full 8 ms are waited; with an elapsed time of -500 the wait would come to 508 ms.
TEST(FramePacing, ClockBeforeThePreviousFrameCountsAsZero) {
    FakeClock clock;
    int64_t previous = clock.now + 500;
    int64_t frameTime = 0;
    int msec = Sys::WaitForFrame(clock, 8, previous, frameTime, nullptr, nullptr);
    EXPECT_EQ(previous, 1000);
    EXPECT_EQ(msec, 8);
    EXPECT_EQ(clock.sleeps, (std::vector<int>{8}));
}

TEST(FramePacing, SixtyFourBitTimeDoesNotWrap) {
    FakeClock clock;
    clock.now = (int64_t{1} << 32) + 5; // past where a 32-bit millisecond count wraps
    // From 3 before the 32-bit limit to 5 after it is 8 ms. Cut to 32 bits, the later reading
    // would be 5 and seem to lie far before the earlier one.
    int64_t previous = (int64_t{1} << 32) - 3;
    int64_t frameTime = 0;
    EXPECT_EQ(Sys::WaitForFrame(clock, 1, previous, frameTime, nullptr, nullptr), 8);
}

TEST(EngineClock, IntDifferencesSurviveAWrap) {
    // Two steps to INT32_MAX, one across to INT32_MIN and five more make 8. Plain int subtraction
    // would overflow here, which is undefined in C++. A later time that is truly smaller still
    // gives a negative result, as 100 to 40 does.
    EXPECT_EQ(Sys::MillisecondsBetween(INT32_MAX - 2, INT32_MIN + 5), 8);
    EXPECT_EQ(Sys::MillisecondsBetween(-10, 6), 16);
    EXPECT_EQ(Sys::MillisecondsBetween(100, 40), -60);
}

class RecordingServices : public Sys::FrameServices {
public:
    // Each call appends the frame time it was given, so the list sizes also count the frames.
    void ServerFrame(int msec) override { server.push_back(msec); }
    void ClientFrame(int msec) override { client.push_back(msec); }
    std::vector<int> server, client;
};

std::vector<std::string> order;
class OrderCmd : public Cmd::StaticCmd {
public:
    OrderCmd() : StaticCmd("frametest_mark", Cmd::CMD_BASE, "records for the frame tests") {}
    // Notes the first argument in the same list the hooks write to, which shows where buffered
    // text ran among the other steps.
    void Run(const Cmd::Args& args) const override { order.push_back(args.Argv(1)); }
};
OrderCmd orderCmd;

class FrameTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"sv_running", "cl_running", "com_speeds", "com_minimized", "com_unfocused"})
            Cvar_RegisterLegacy(name, "0", CVAR_ROM);
        Cvar_RegisterLegacy("timescale", "1", CVAR_CHEAT);
        // Client frames are run only while this is set.
        Cvar_SetString("cl_running", "1");
        // Leftover commands run before the list is cleared, so a stray frametest_mark cannot show
        // up in the test's order.
        Cmd::ExecuteCommandBuffer();
        order.clear();
    }
    void TearDown() override {
        Cvar_SetString("cl_running", "0");
        Cvar_SetString("sv_running", "0");
        Cvar_SetString("timescale", "1");
        Cvar::SetValue("common.fixedFrameTime", "0");
        // A fresh object clears all the hooks at once, including those a test has set.
        Sys::GetComponentHooks() = Sys::ComponentHooks{};
    }
    FakeClock clock;
    RecordingServices services;
};

TEST_F(FrameTest, FramesArePacedAndScaled) {
    Com_RunFrame(services, clock); // settles the previous frame time
    clock.sleeps.clear();
    Com_RunFrame(services, clock);
    EXPECT_EQ(clock.sleeps, (std::vector<int>{8})) << "common.framerate.max 125";
    Cvar_SetString("timescale", "0.5");
    clock.now += 16;
    Com_RunFrame(services, clock);
    Cvar_SetString("sv_running", "1");
    Cvar_SetString("timescale", "1");
    clock.now += 3000;
    Com_RunFrame(services, clock);
    Cvar_SetString("sv_running", "0");
    clock.now += 3000;
    Com_RunFrame(services, clock);
    Cvar::SetValue("common.fixedFrameTime", "10");
    clock.now += 777;
    Com_RunFrame(services, clock);
    // The settling frame is left out. The five times are a paced 8, 16 halved to 8, 3000 cut to
    // 200 by the local server, 3000 passed on without one, and the fixed 10 in place of 777.
    std::vector<int> tail(services.server.end() - 5, services.server.end());
    EXPECT_EQ(tail, (std::vector<int>{8, 8, 200, 3000, 10}));
    EXPECT_EQ(services.client, services.server);
}

TEST_F(FrameTest, StepsRunInOrder) {
    Com_RunFrame(services, clock); // settles the previous frame time
    auto& hooks = Sys::GetComponentHooks();
    hooks.writeConfiguration = [] { order.push_back("config"); };
    hooks.pumpInput = [] { order.push_back("pump"); };
    hooks.inputWaitOver = [] { order.push_back("wait over"); };
    // The text appended here must run before the delayed commands, and the text they append must
    // still run in the same frame. So the buffer is executed after each of the two steps.
    hooks.flushDeferredBinds = [] {
        order.push_back("binds");
        Cmd::AppendCommandText("frametest_mark buffer");
    };
    hooks.runDelayedCommands = [] {
        order.push_back("delayed");
        Cmd::AppendCommandText("frametest_mark delayed-buffer");
    };
    Sys::SetConfigurationReady(true);
    // With 100 ms gone the frame is already due, so no sleep adds further pumps to the list.
    clock.now += 100;
    Com_RunFrame(services, clock);
    // The flag is not part of the fixture's clean-up, so the test takes it back itself.
    Sys::SetConfigurationReady(false);
    EXPECT_EQ(order, (std::vector<std::string>{"config", "pump", "wait over", "binds", "buffer", "delayed",
                                               "delayed-buffer"}));
    Cvar_SetString("cl_running", "0");
    size_t clientFrames = services.client.size();
    clock.now += 100;
    Com_RunFrame(services, clock);
    EXPECT_EQ(services.client.size(), clientFrames) << "no client frame while cl_running is 0";
}

} // namespace

namespace {

// The end of start-up records the time, so the first frame measures only
// what came after it, not everything since the clock's origin.
TEST_F(FrameTest, FirstFrameMeasuresFromTheRecordedTime) {
    clock.now = 40000;
    Sys::RecordFrameTime(clock);
    EXPECT_EQ(Sys::FrameTime(), 40000);
    // 20 ms is above the 8 ms minimum, so the frame runs without a sleep and gets the whole 20.
    clock.now += 20;
    Com_RunFrame(services, clock);
    ASSERT_FALSE(services.server.empty());
    EXPECT_EQ(services.server.back(), 20);
    EXPECT_TRUE(clock.sleeps.empty());
}

} // namespace

namespace {

// Frames until the buffer is empty, at most `most`.
int FramesUntilTheBufferIsEmpty(Sys::FrameServices& services, Sys::FrameClock& clock, int most) {
    int frames = 0;
    // The limit keeps an endless loop from hanging the test. A buffer that is empty at the start
    // gives 0 frames.
    while (Cmd::CommandBufferSize() != 0 && frames < most) {
        Com_RunFrame(services, clock);
        ++frames;
    }
    return frames;
}

TEST_F(FrameTest, ALongLoopCompletesOverSeveralFrames) {
    // The alias steps the cvar by one and calls itself until it reads 50000. The mark stands
    // behind the loop, so "done" is recorded only once the loop has ended.
    Cmd::AppendCommandText("set frametest.i 0; alias frametest.inc \"cycle frametest.i 0 60000; if $frametest.i$ ne 50000 "
                           "/frametest.inc\"; frametest.inc; frametest_mark done");
    size_t before = services.client.size();
    LogCapture log;
    int frames = FramesUntilTheBufferIsEmpty(services, clock, 200);
    EXPECT_EQ(Cvar::GetValue("frametest.i"), "50000");
    EXPECT_EQ(order, (std::vector<std::string>{"done"}));
    // More than two frames show that the work was split up, and fewer than 200 that the loop ended
    // by itself and not at the limit.
    EXPECT_GT(frames, 2);
    EXPECT_LT(frames, 200);
    EXPECT_EQ(services.client.size() - before, static_cast<size_t>(frames));
    EXPECT_TRUE(log.Has("'frametest.inc' led to go on past")) << log.Text();
    // Aliases outlive the test, so this one is removed at once, without going through the buffer.
    Cmd::ExecuteCommand("unalias frametest.inc");
}

TEST_F(FrameTest, AnEndlessLoopLeavesFramesGoingAndATypedLineEndsIt) {
    TestSupport::TempDir home; // the typed line goes to the history file
    FS::SetHomePath(home.Path());
    // The alias does nothing but call itself, so the buffer never runs empty and "behind" cannot
    // get its turn.
    Cmd::AppendCommandText("alias frametest.loop frametest.loop; frametest.loop; frametest_mark behind");
    size_t before = services.client.size();
    LogCapture log;
    for (int frame = 0; frame < 5; ++frame) Com_RunFrame(services, clock);
    EXPECT_EQ(services.client.size() - before, 5u);
    EXPECT_GT(Cmd::CommandBufferSize(), 0u);
    EXPECT_TRUE(order.empty()) << "text behind the loop waits for it";

    Console::InputField field;
    // The typed line gets ahead of the loop's pending call and redefines the alias. That call then
    // runs the mark "stopped" instead of looping, "behind" follows, and one frame empties the
    // buffer.
    field.SetText(U"/alias frametest.loop \"frametest_mark stopped\"");
    field.RunCommand("");
    EXPECT_EQ(FramesUntilTheBufferIsEmpty(services, clock, 5), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"stopped", "behind"}));
    EXPECT_TRUE(log.Has("'frametest.loop' led to go on past")) << log.Text();
    Cmd::ExecuteCommand("unalias frametest.loop");
}

} // namespace

namespace {

// A frame whose server part takes 3 ms and client part 7 ms of the clock.
class TimedServices : public Sys::FrameServices {
public:
    // Keeps a reference and moves the test's clock forward, so the clock must outlive this object.
    explicit TimedServices(FakeClock& clock) : clock_(clock) {}
    void ServerFrame(int) override { clock_.now += 3; }
    void ClientFrame(int) override { clock_.now += 7; }

private:
    FakeClock& clock_;
};

// "com_speeds" switched on halfway through a frame (here by a delayed
// command, after the server's part) reports from the next frame on, with the
// times that frame took, not the clock's reading since its start.
TEST_F(FrameTest, ComSpeedsSwitchedOnInAFrameReportsTheNextFrameOnly) {
    TimedServices timed(clock);
    // The value is 6442450944, above 2^32. Its low 32 bits read as a signed int are negative, so a
    // reading cut to int would spoil the reported times.
    clock.now = int64_t{3} << 31; // a client that has run for 50 days
    Sys::RecordFrameTime(clock);
    Com_RunFrame(timed, clock);
    Sys::GetComponentHooks().runDelayedCommands = [] { Cvar_SetString("com_speeds", "1"); };
    LogCapture log;
    // The hook turns the cvar on in the middle of this frame, so this one prints nothing and the
    // next prints the single line expected.
    Com_RunFrame(timed, clock);
    Com_RunFrame(timed, clock);
    Cvar_SetString("com_speeds", "0");
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
        if (line.find("frame:") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    // The total of 10 is the 3 ms of the server plus the 7 ms of the client. Those 10 ms also
    // exceed the 8 ms minimum, so no pacing sleep is needed between frames.
    EXPECT_NE(lines[0].find(" all: 10 sv:  3 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" cev:  0 cl:  7 gm:  0 rf:  0 bk:  0"), std::string::npos) << lines[0];
}

} // namespace
