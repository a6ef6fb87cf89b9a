// A key bound to "+forward" held in a local game: the client's user commands
// carry the forward move through the loopback queues to our sgame, which
// logs every command it is given.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/ClientApplication.h"
#include "engine/client/KeyBindings.h"
#include "engine/client/Keys.h"
#include "engine/client/cl_cgame_state.h"
#include "engine/client/cl_main.h"
#include "engine/core/ScriptTestEnv.h"
#include "engine/network/net.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/ServerTestEnv.h"
#include "support/LogCapture.h"

namespace {

using Keyboard::Key;

class LiveInput : public ServerTest::ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        // Key texts follow the keyboard layout, which SDL's video knows:
        // its dummy driver is enough.
        const char* driver = getenv("SDL_VIDEODRIVER");
        std::string oldDriver = driver ? driver : "";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        if (oldDriver.empty())
            unsetenv("SDL_VIDEODRIVER");
        else
            setenv("SDL_VIDEODRIVER", oldDriver.c_str(), 1);
        Cvar_SetString("sv_killserver", "0");
        Cvar::SetValueForce("cl_running", "1");
        CL_InitConsoleAndInput();
        CL_InitCommands();
        CL_Init();
        SV_SetMapLoadingHook(&CL_MapLoading);
    }
    void TearDown() override {
        Keyboard::ReleaseAllKeys();
        Cmd::ExecuteCommandBuffer();
        ScriptTest::RunLine("unbindall");
        Keyboard::TakeBindingsChanged();
        try {
            CL_Disconnect(true);
        } catch (const Sys::DropErr&) {
        }
        SV_SetMapLoadingHook(nullptr);
        CL_RemoveCommands();
        MSG_ClearPlayerStateTable(PS_TABLE_CLIENT);
        Cvar::SetValue("sgame.logClients", "0");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        ServerEnv::TearDown();
        Cvar::SetValueForce("cl_running", "0");
    }

    void Frames(int count) {
        for (int i = 0; i < count; i++) {
            Application::GetClientApplication().DeliverLoopbackPackets();
            clock.now += 25;
            Sys::RecordFrameTime(clock);
            SV_Frame(25);
            Application::GetClientApplication().DeliverLoopbackPackets();
            // In place of the client game module's clock.
            if (clGame.snap.valid) cl.serverTime = clGame.snap.serverTime;
            CL_Frame(25);
        }
    }
    void KeyEvent(Key key, bool down) {
        CL_KeyEvent(key, down, static_cast<int>(clock.now));
        Cmd::ExecuteCommandBuffer();
    }
    // The forward moves of the commands the game thought with, in order.
    static std::vector<int> ForwardMoves(LogCapture& log) {
        std::vector<int> moves;
        std::regex line("sgame: client 0 think [0-9]+ forward (-?[0-9]+)");
        for (const std::string& l : log.Lines()) {
            std::smatch m;
            if (std::regex_search(l, m, line)) moves.push_back(std::stoi(m[1]));
        }
        return moves;
    }
};

TEST_F(LiveInput, HeldForwardReachesTheGameAsTheFullForwardMove) {
    ScriptTest::RunLine("bind w +forward");
    Key w = Keyboard::StringToKey("w");
    ASSERT_TRUE(Keyboard::GetBinding(w, 0, false));

    StartMap();
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, MSG_PlayerStateFields(PS_TABLE_SERVER),
                                MSG_PlayerStateSize(PS_TABLE_SERVER));
    for (int i = 0; i < 100 && cls.state != CA_ACTIVE; i++) Frames(1);
    ASSERT_EQ(cls.state, CA_ACTIVE);
    Cvar::SetValue("sgame.logClients", "1");
    Frames(4);

    LogCapture idle;
    Frames(4);
    std::vector<int> before = ForwardMoves(idle);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before, std::vector<int>(before.size(), 0));

    LogCapture held;
    KeyEvent(w, true);
    Frames(8);
    std::vector<int> moves = ForwardMoves(held);
    ASSERT_GE(moves.size(), 4u);
    // Running (cl_run 1) with the key down through every command interval.
    for (size_t i = 1; i < moves.size(); i++) EXPECT_EQ(moves[i], 127) << i;

    LogCapture released;
    KeyEvent(w, false);
    Frames(8);
    std::vector<int> after = ForwardMoves(released);
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(after.back(), 0);
    EXPECT_EQ(after[after.size() - 2], 0);

    // "speed" held makes it a walk: 64 of 127.
    ScriptTest::RunLine("bind e +speed");
    KeyEvent(w, true);
    KeyEvent(Keyboard::StringToKey("e"), true);
    Frames(2);
    LogCapture walking;
    Frames(6);
    std::vector<int> walk = ForwardMoves(walking);
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk.back(), 64);
}

} // namespace
