// The client's side of the cgame host: a module that cannot start with the
// client leaves it running without one, is no drop towards the quick-drop
// limit, and gets another try when a map loads; and the server time the
// client keeps while the module runs.
#include "engine/client/cl_cgame_view.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "engine/client/ClientHooks.h"
#include "engine/client/cgame/cg_TestEnv.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "support/LogCapture.h"

namespace {

// Every drop at the same instant: each one after the first is a quick one.
int64_t FrozenDropClock() { return 1000000000000LL; }

class CGameView : public CGameTest::CGameEnv {
protected:
    void SetUp() override {
        CGameEnv::SetUp();
        CL_InstallCGameHost();
        // The host installs the client's own view; the fixture's fake stands in.
        CL_SetCGameClientView(&view);
        // The default module type, the sandboxed one, in a build without the
        // sandbox loader: what a player meets who starts without settings.
        Cvar::SetValueForce("vm.cgame.type", "0");
        VM::SetLibPath(noLoader.Path());
        noLoader.WriteFile("mmap_min_addr", "65536");
        CL_CGameVM().env.mmapMinAddrPath = noLoader.Join("mmap_min_addr");
    }
    void TearDown() override {
        CL_CGameVM().env = VM::VMEnvironment{};
        CL_RemoveCGameHost();
        CGameEnv::TearDown();
    }

    TestSupport::TempDir noLoader;
};

TEST_F(CGameView, AFailedStartWithTheClientIsAWarningAndNoQuickDrop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto scenario = [] {
        Sys::SetDropClock(&FrozenDropClock);
        Sys::ResetDropRate();
        LogCapture log;
        // The client starts, and a drop's restart starts it again: each start fails.
        for (int i = 0; i < 3; i++) Client::GetHooks().startCGame();
        if (CL_CGameRunning()) _exit(2);
        if (!log.Has("The client game module did not start: VM: Failed to exec: No such file or directory. "
                     "The sandboxed cgame module cannot start: the sandbox loader is not installed"))
            _exit(3);
        // A run of quick drops still ends only at its fifth drop.
        for (int i = 1; i <= 5; i++) {
            try {
                Sys::ThrowDropError("quick drop %d", i);
            } catch (const Sys::DropErr&) {
            }
        }
        _exit(0);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(1), "quick drop 5");
}

TEST_F(CGameView, AModuleThatDidNotStartGetsAnotherTryWhenAMapLoads) {
    LogCapture log;
    Client::GetHooks().startCGame();
    ASSERT_FALSE(CL_CGameRunning());
    EXPECT_TRUE(log.Has("The client game module did not start: ")) << log.Text();

    // Installed now: the map's load starts it and initialises it for the map.
    Cvar::SetValueForce("vm.cgame.type", "3");
    VM::SetLibPath(ORVANE_BINARY_DIR "/game");
    ASSERT_EQ(TestSupport::DropMessage([] { CL_GetConnectionHooks().initCGame(); }), "<no drop>");
    EXPECT_TRUE(CL_CGameRunning());
    EXPECT_TRUE(CL_CGameStarted());
    EXPECT_EQ(cls.state, CA_PRIMED);
}

} // namespace

namespace {

// The client's server time with our cgame running, through the client's
// own view of its store.
class CGameTime : public CGameTest::CGameEnv {
protected:
    void SetUp() override {
        CGameEnv::SetUp();
        Cvar_RegisterLegacy("cl_timeNudge", "0", CVAR_TEMP);
        Cvar_RegisterLegacy("cl_showTimeDelta", "0", CVAR_TEMP);
        CL_InstallCGameHost();
        Start();
        cl = clientActive_t{};
        clGame.snap = clSnapshot_t{};
        cls.realtime = 50000;
        cls.servername = "localhost";
    }
    void TearDown() override {
        CL_RemoveCGameHost();
        cl = clientActive_t{};
        clGame.snap = clSnapshot_t{};
        CGameEnv::TearDown();
    }
    static void Snapshot(int serverTime, bool valid = true) {
        clGame.snap.valid = valid;
        clGame.snap.serverTime = serverTime;
        clGame.newSnapshots = true;
    }
};

// Until the client is in the world, its commands carry the newest snapshot's
// time: the last map's time, far ahead, would have the server take the
// first of them as the newest and ignore every later one.
TEST_F(CGameTime, UntilActiveTheTimeIsTheNewestSnapshots) {
    const struct {
        connstate_t state;
        bool valid;
        int expected;
    } cases[] = {
        {CA_PRIMED, true, 1000},
        // Loading: the module's clock is not running yet.
        {CA_LOADING, true, 90000},
    };
    ASSERT_TRUE(CL_CGameRunning());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " valid " << c.valid);
        cls.state = c.state;
        // The last map's time, half a minute in.
        cl.serverTime = 90000;
        cl.serverTimeDelta = 90000 - 40000;
        cl.oldFrameServerTime = 90000;
        Snapshot(1000, c.valid);
        EXPECT_EQ(TestSupport::DropMessage(&CL_SetCGameTime), "<no drop>");
        EXPECT_EQ(cl.serverTime, c.expected);
    }
}

// In the world the time runs on the real clock, never behind the current
// snapshot; a clock that runs back is a local server's new map, and a drop
// from any other server.
TEST_F(CGameTime, InTheWorldTheTimeFollowsTheSnapshots) {
    cls.state = CA_PRIMED;
    Snapshot(1000);
    CL_FirstSnapshot();
    ASSERT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(cl.serverTime, 1000);
    EXPECT_EQ(cl.serverTimeDelta, 1000 - 50000);

    cls.realtime += 25;
    Snapshot(1025);
    CL_SetCGameTime();
    EXPECT_GE(cl.serverTime, 1025);
    EXPECT_LE(cl.serverTime, 1030);

    // A snapshot far ahead of the clock: the time jumps to it.
    Snapshot(9000);
    CL_SetCGameTime();
    EXPECT_EQ(cl.serverTime, 9000);

    // A loopback server's new map starts its clock again.
    cls.servername = "loopback";
    Snapshot(200);
    EXPECT_EQ(TestSupport::DropMessage(&CL_SetCGameTime), "<no drop>");
    EXPECT_EQ(cl.serverTime, 200);
    EXPECT_LE(std::abs(cl.serverTimeDelta - (200 - cls.realtime)), 2);

    cls.servername = "localhost";
    Snapshot(100);
    EXPECT_EQ(TestSupport::DropMessage(&CL_SetCGameTime), "cl.snap.serverTime < cl.oldFrameServerTime");
}

// A server's times at the ends of their range, with the nudge either way
// and a real time before and past 32 bits: the time arithmetic never
// overflows, and the time is never behind the snapshot.
TEST_F(CGameTime, TimesAtTheEndsOfTheirRangeNeitherOverflowNorFallBehind) {
    for (int64_t realtime : {int64_t(50000), int64_t(INT32_MAX) + 5, int64_t(UINT32_MAX) + 7}) {
        for (int snapTime : {INT_MIN, INT_MIN + 3, -1, 0, INT_MAX - 10, INT_MAX}) {
            for (const char* nudge : {"-30", "0", "30"}) {
                SCOPED_TRACE(testing::Message() << "real time " << realtime << " snapshot " << snapTime << " nudge "
                                                << nudge);
                Cvar_SetString("cl_timeNudge", nudge);
                cl = clientActive_t{};
                cls.realtime = realtime;
                cls.state = CA_PRIMED;
                Snapshot(snapTime);
                CL_FirstSnapshot();
                for (int frame = 0; frame < 4; frame++) {
                    cls.realtime += 25;
                    clGame.newSnapshots = true;
                    ASSERT_EQ(TestSupport::DropMessage(&CL_SetCGameTime), "<no drop>");
                    EXPECT_GE(cl.serverTime, snapTime);
                }
            }
        }
    }
    Cvar_SetString("cl_timeNudge", "0");
}

} // namespace
