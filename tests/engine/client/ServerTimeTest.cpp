// The client's server time across game states, in a local game with both
// of our modules (the cgame on the null renderer): the user commands of a
// new map carry that map's time, not the last one's, so the server and our
// sgame take every one of them and the player moves after each map change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/client/ClientHooks.h"
#include "engine/client/LocalGameEnv.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/cl_cgame_view.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/Keys.h"
#include "engine/client/screen/ClientRenderer.h"
#include "fakes/NullRenderer.h"
#include "engine/sys/Input.h"

namespace {

class ServerTime : public ClientTest::LocalGameEnv {
protected:
    void SetUp() override {
        LocalGameEnv::SetUp();
        CL_InitConsoleAndInput();
        Cvar::SetValueForce("vm.cgame.type", "3");
        Cvar::SetValue("vm.cgame.logSyscalls", "0");
        saved = Client::GetHooks();
        CL_InstallCGameHost();
        // Each map load starts the client's subsystems again: on the null
        // renderer, without the console font and sound.
        Client::Hooks& hooks = Client::GetHooks();
        hooks.startRenderer = [] {
            re = NullRenderer::Exports();
            return re.BeginRegistration(&cl_glconfig, &cl_glconfig2);
        };
        hooks.shutdownRenderer = [](bool) {};
        hooks.startConsoleFont = nullptr;
        hooks.releaseConsoleFont = nullptr;
        hooks.startAudio = nullptr;
        hooks.startRenderer();
        CL_StartCGame();
        Keyboard::SetBinding(UP_ARROW, 0, "+forward");
    }
    void TearDown() override {
        Keyboard::ReleaseAllKeys();
        Cmd::ExecuteCommandBuffer();
        Keyboard::SetBinding(UP_ARROW, -1, "");
        Keyboard::TakeBindingsChanged();
        LocalGameEnv::TearDown();
        CL_ShutdownCGame();
        CL_RemoveCGameHost();
        Client::GetHooks() = saved;
        IN_SetIgnoreInput(false);
        re.Shutdown(true);
        re = refExports_t{};
    }
    Client::Hooks saved;

    // A map started and the client in it; the module sets the client's
    // server time from here on.
    void Enter(const std::string& command) {
        Run(command);
        NextFrame();
        for (int i = 0; i < 200 && cls.state != CA_ACTIVE; i++) Frames(1);
        ASSERT_EQ(cls.state, CA_ACTIVE) << command;
    }

    // How far the server's player 0 is from where it was.
    static float Distance(const float from[3]) {
        const float* now = PlayerOrigin();
        return std::hypot(now[0] - from[0], now[1] - from[1]);
    }
    static const float* PlayerOrigin() { return reinterpret_cast<const float*>(SV_GameClientNum(0)); }

    // Holding forward for a second moves the player, and the newest command
    // the server took is of the level's time.
    void ExpectWalks(const std::string& after) {
        SCOPED_TRACE(after);
        Press(true);
        Frames(4);
        float start[3];
        for (int k = 0; k < 3; k++) start[k] = PlayerOrigin()[k];
        Frames(40);
        EXPECT_GT(Distance(start), 16.0f) << "the player did not move";
        EXPECT_LE(std::abs(svs.clients[0].lastUsercmd.serverTime - sv.time), 500)
            << "the newest command is of another time than the level's " << sv.time;
        Press(false);
        Frames(8);
    }

    // The up arrow, bound to walking forward, pressed or released.
    void Press(bool down) {
        CL_KeyEvent(UP_ARROW, down, static_cast<int>(clock.now));
        Cmd::ExecuteCommandBuffer();
    }
    static constexpr Keyboard::Key UP_ARROW{Keyboard::Key::Kind::KEYNUM, 132};
};

TEST_F(ServerTime, ThePlayerWalksAfterEachMapChangeAndRestartThatFollowsALongStay) {
    Enter("devmap plaza");
    // Half a minute on the first map: its time is far ahead of where the
    // next map's starts.
    Frames(1200);
    ASSERT_GT(clGame.snap.serverTime, 30000);
    ExpectWalks("devmap plaza");

    for (const char* change : {"devmap halls_2k", "map_restart", "devmap plaza"}) {
        Frames(200);
        Enter(change);
        ExpectWalks(change);
        EXPECT_GE(cl.serverTime, clGame.snap.serverTime);
        EXPECT_LE(cl.serverTime - clGame.snap.serverTime, 100) << change;
    }
}

// A host whose server clock runs slower than the real one (a loaded host's
// frames are cut to 200 ms): the client's time follows the snapshots, not
// the real time, so its commands stay with the server's clock and its cgame
// sees no connection lost while snapshots keep coming.
TEST_F(ServerTime, TheClientsTimeFollowsAServerSlowerThanTheRealTime) {
    Enter("devmap plaza");
    int worst = 0;
    for (int frame = 0; frame < 2400; frame++) {
        DeliverLoopback();
        clock.now += 25;
        Sys::RecordFrameTime(clock);
        SV_Frame(15);
        DeliverLoopback();
        CL_Frame(25);
        if (frame > 200) worst = std::max(worst, cl.serverTime - clGame.snap.serverTime);
    }
    EXPECT_GE(cl.serverTime, clGame.snap.serverTime);
    EXPECT_LE(worst, 600) << "the client's time ran ahead of the server's";
}

} // namespace
