// The client's side of the cgame host: a module that cannot start with the
// client leaves it running without one, is no drop towards the quick-drop
// limit, and gets another try when a map loads.
#include "engine/client/cl_cgame_view.h"

#include <gtest/gtest.h>


#include "engine/client/ClientHooks.h"
#include "engine/client/cgame/cg_TestEnv.h"
#include "engine/client/connection/cl_main.h"
#include "engine/core/Errors.h"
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
