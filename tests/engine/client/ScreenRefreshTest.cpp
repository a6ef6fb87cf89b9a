// The screen refresh on the null renderer with our cgame: one renderer frame
// around the module's frames, the black sides of a wide screen outside a
// game, and the console drawn over the module where it shows.
#include "engine/client/cl_scrn.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/client/cgame/cg_TestEnv.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/input/Keys.h"
#include "engine/client/screen/cl_console.h"
#include "support/LogCapture.h"

namespace {

class ScreenRefresh : public CGameTest::CGameEnv {
protected:
    void SetUp() override {
        CGameEnv::SetUp();
        Cvar::SetValueForce("cl_running", "1");
        CL_InitConsoleAndInput();
        CL_InitCommands();
    }
    void TearDown() override {
        Con_Close();
        CL_RemoveCommands();
        Cvar::SetValueForce("cl_running", "0");
        CGameEnv::TearDown();
    }
    // The calls of one refresh, names only.
    static std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const NullRenderer::Call& c : NullRenderer::Calls()) out.push_back(c.name);
        return out;
    }
    static size_t CountOf(const std::vector<std::string>& names, const std::string& name) {
        return static_cast<size_t>(std::count(names.begin(), names.end(), name));
    }
};

TEST_F(ScreenRefresh, AnActiveFrameIsOneRendererFrameAroundTheModulesDrawing) {
    StartForMap();
    view.AddSnapshot(1, {0, 4}, 0, 100);
    cls.state = CA_ACTIVE;
    NullRenderer::ClearCalls();
    SCR_UpdateScreen();
    std::vector<std::string> names = Names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "RE_BeginFrame");
    EXPECT_EQ(names.back(), "RE_EndFrame");
    EXPECT_EQ(CountOf(names, "RE_BeginFrame"), 1u);
    EXPECT_EQ(CountOf(names, "RE_EndFrame"), 1u);
    EXPECT_EQ(CountOf(names, "RE_RenderScene"), 1u);
    // A closed console in a game draws nothing of its own.
    EXPECT_EQ(CountOf(names, "RE_SetClipRegion"), 0u);

    // The command runs a refresh too.
    NullRenderer::ClearCalls();
    Run("updatescreen");
    names = Names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "RE_BeginFrame");
    EXPECT_EQ(names.back(), "RE_EndFrame");
    EXPECT_EQ(CountOf(names, "RE_RenderScene"), 1u);
}

TEST_F(ScreenRefresh, OutsideAGameAWideScreenIsClearedAndTheConsoleShows) {
    Start();
    cls.state = CA_DISCONNECTED;
    struct Case {
        int width, height, keyCatchers;
        bool black, console;
    };
    const Case cases[] = {
        {1280, 720, 0, true, true},
        {640, 480, 0, false, true},
        // The module's menu has the keys: no console over it.
        {1280, 720, KEYCATCH_CGAME, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.keyCatchers);
        cl_glconfig.windowWidth = c.width;
        cl_glconfig.windowHeight = c.height;
        Con_Close();
        cls.keyCatchers = 0;
        if (c.keyCatchers == KEYCATCH_CGAME) Run("toggleMenu");
        ASSERT_EQ(cls.keyCatchers, c.keyCatchers);
        // A frame for our module to take the keys it wants on this screen.
        SCR_UpdateScreen();
        Con_ProcessPendingLines(10);
        NullRenderer::ClearCalls();
        SCR_UpdateScreen();
        std::vector<NullRenderer::Call> calls = NullRenderer::Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_STREQ(calls.front().name, "RE_BeginFrame");
        EXPECT_STREQ(calls.back().name, "RE_EndFrame");
        bool black = calls.size() >= 4 && std::string(calls[1].args) == "0.000000 0.000000 0.000000 1.000000" &&
                     std::string(calls[2].name) == "RE_StretchPic" &&
                     calls[2].args == Str::Format("0.000000 0.000000 %f %f 0", float(c.width), float(c.height)) &&
                     std::string(calls[3].args) == "1.000000 1.000000 1.000000 1.000000";
        EXPECT_EQ(black, c.black);
        std::vector<std::string> names = Names();
        // The console clips its text to its window, then lets go.
        EXPECT_EQ(CountOf(names, "RE_SetClipRegion"), c.console ? 2u : 0u);
        EXPECT_EQ(CountOf(names, "RE_RenderScene"), 0u);
    }
}

TEST_F(ScreenRefresh, ALineTypedOutsideAGameIsShownAtOnce) {
    Start();
    Con_ToggleConsole();
    for (connstate_t state : {CA_DISCONNECTED, CA_ACTIVE}) {
        SCOPED_TRACE(state);
        cls.state = state;
        NullRenderer::ClearCalls();
        Con_KeyEvent({Keyboard::Key::Kind::KEYNUM, Keyboard::K_ENTER});
        EXPECT_EQ(CountOf(Names(), "RE_BeginFrame"), state == CA_DISCONNECTED ? 1u : 0u);
    }
}

TEST_F(ScreenRefresh, MapLoadingRefreshesTheScreenInBothBranches) {
    Start();
    struct Case {
        connstate_t state;
        const char* server;
        connstate_t after;
    } cases[] = {
        // Connected to the local server: stays connected for the new map.
        {CA_ACTIVE, "LoopBack", CA_CONNECTED},
        // Anything else: disconnects and challenges the local server.
        {CA_DISCONNECTED, "", CA_CHALLENGING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        cls.state = c.state;
        cls.servername = c.server;
        NullRenderer::ClearCalls();
        CL_MapLoading();
        EXPECT_EQ(cls.state, c.after);
        std::vector<std::string> names = Names();
        EXPECT_EQ(CountOf(names, "RE_BeginFrame"), 1u);
        EXPECT_EQ(CountOf(names, "RE_EndFrame"), 1u);
    }
    cls.state = CA_DISCONNECTED;
    cls.servername.clear();
}

// A map load closes the console; the console key is a plain toggle, so its
// very next press opens the console again, also at once after the load.
TEST_F(ScreenRefresh, TheConsoleKeyTogglesAlsoRightAfterAMapLoad) {
    const Keyboard::Key consoleKey{Keyboard::Key::Kind::CONSOLE, 0};
    auto press = [&] {
        CL_KeyEvent(consoleKey, true, 0);
        CL_KeyEvent(consoleKey, false, 0);
        cls.realtime += 10;
        Con_ProcessPendingLines(10);
    };
    cls.state = CA_ACTIVE;
    cls.servername = "loopback";
    cls.keyCatchers = 0;
    press();
    ASSERT_EQ(cls.keyCatchers, KEYCATCH_CONSOLE);
    CL_MapLoading();
    ASSERT_EQ(cls.keyCatchers, 0);
    press();
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_CONSOLE);
    press();
    EXPECT_EQ(cls.keyCatchers, 0);
    cls.state = CA_DISCONNECTED;
    cls.servername.clear();
}

TEST_F(ScreenRefresh, NothingIsDrawnWithoutAModule) {
    cls.state = CA_DISCONNECTED;
    NullRenderer::ClearCalls();
    SCR_UpdateScreen();
    EXPECT_TRUE(NullRenderer::Calls().empty());
}

} // namespace
