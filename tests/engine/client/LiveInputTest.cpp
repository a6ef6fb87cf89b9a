// A key bound to "+forward" held in a local game: the client's user commands
// carry the forward move through the loopback queues to our sgame, which
// logs every command it is given.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "engine/client/LocalGameEnv.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/Keys.h"
#include "engine/core/ScriptTestEnv.h"
#include "support/LogCapture.h"

namespace {

using Keyboard::Key;

class LiveInput : public ClientTest::LocalGameEnv {
protected:
    void SetUp() override {
        // Key texts follow the keyboard layout, which SDL's video knows:
        // its dummy driver is enough.
        const char* driver = getenv("SDL_VIDEODRIVER");
        std::string oldDriver = driver ? driver : "";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        int started = SDL_InitSubSystem(SDL_INIT_VIDEO);
        if (oldDriver.empty())
            unsetenv("SDL_VIDEODRIVER");
        else
            setenv("SDL_VIDEODRIVER", oldDriver.c_str(), 1);
        ASSERT_EQ(started, 0) << SDL_GetError();
        LocalGameEnv::SetUp();
        CL_InitConsoleAndInput();
    }
    void TearDown() override {
        Keyboard::ReleaseAllKeys();
        Cmd::ExecuteCommandBuffer();
        ScriptTest::RunLine("unbindall");
        Keyboard::TakeBindingsChanged();
        Cvar::SetValue("sgame.logClients", "0");
        LocalGameEnv::TearDown();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void Frames(int count) { LocalGameEnv::Frames(count, true); }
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

    EnterMap();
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
