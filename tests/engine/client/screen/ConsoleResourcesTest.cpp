// The console's resources at client start, registered through the null
// renderer's recording table, and the console font size.
#include <gtest/gtest.h>

#include "engine/client/Client.h"
#include "engine/client/ClientHooks.h"
#include "engine/client/cl_startup.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Cvar.h"
#include "engine/core/LegacyCvar.h"
#include "fakes/NullRenderer.h"
#include "support/LogCapture.h"

namespace {

// Checks what the console asks of the renderer when its font is set up, how its font size follows
// the window, and in what order a video restart takes the client's parts down and up. The font
// tests put a recording renderer into the global table, and the helper here flattens its calls to
// "name arguments" strings, so one comparison covers both content and order. The restart test
// replaces the process-wide hooks with recorders and must put the originals back before it ends.
std::vector<std::string> RecordedCalls() {
    std::vector<std::string> out;
    for (const NullRenderer::Call& call : NullRenderer::Calls()) out.push_back(std::string(call.name) + " " + call.args);
    return out;
}

// Supplies the renderer table and window size that a renderer start would normally fill in, and
// empties both afterwards.
class ConsoleResources : public testing::Test {
protected:
    void SetUp() override {
        re = NullRenderer::Exports();
        cl_glconfig.windowWidth = 1920;
        cl_glconfig.windowHeight = 1080;
        // Clearing comes last so that the record holds only what the test itself causes.
        NullRenderer::ClearCalls();
    }
    void TearDown() override {
        // The font goes first, while the renderer table is still filled; a release that calls the
        // renderer would otherwise meet a null pointer.
        CL_ReleaseConsoleFont();
        re = refExports_t{};
        cl_glconfig = refGLConfig_t{};
        Cvar::SetValueForce("cl_consoleFont", "fonts/unifont.ttf");
    }
};

TEST_F(ConsoleResources, GlyphSheetMaterialsAndLineWidthWithoutAFontFile) {
    LogCapture log;
    CL_InitConsoleFont();
    EXPECT_TRUE(log.Has("Font file 'fonts/unifont.ttf' not found"));
    EXPECT_EQ(RecordedCalls(), (std::vector<std::string>{"RE_RegisterShader gfx/2d/bigchars 0",
                                                         "RE_RegisterShader white 1", "RE_RegisterShader console 0"}));
    const CL_ConsoleResources& res = CL_GetConsoleResources();
    EXPECT_TRUE(res.useLegacyConsoleFont);
    EXPECT_EQ(res.consoleFont, nullptr);
    EXPECT_NE(res.charSetShader, 0);
    // A glyph of the sheet is 8 pixels wide, and two columns are kept free: 240 - 2 = 238
    // characters.
    EXPECT_EQ(res.lineWidth, 1920 / 8 - 2);
    // A second start of a running renderer registers nothing again.
    NullRenderer::ClearCalls();
    CL_InitConsoleFont();
    EXPECT_TRUE(RecordedCalls().empty());
}

TEST_F(ConsoleResources, AnEmptyFontNameOpensNoFile) {
    // The cvar is latched, so the empty name takes effect only once the latched values are
    // applied; without that step the old font name would still be in use.
    Cvar_RegisterLegacy("cl_consoleFont", "fonts/unifont.ttf", CVAR_LATCH);
    Cvar::SetValueForce("cl_consoleFont", "");
    Cvar::ApplyLatchedValues();
    LogCapture log;
    CL_InitConsoleFont();
    EXPECT_FALSE(log.Has("not found"));
    EXPECT_TRUE(CL_GetConsoleResources().useLegacyConsoleFont);
}

// A size is meant for 1920x1080, where 16 stays 16; twice the width and height turn 24 into 48.
// Scaling 0 returns the size as given, and a very narrow window can bring the result down to 0.
TEST(ConsoleFontSize, FollowsTheWindowUnlessScalingIsOff) {
    struct Case {
        int width, height;
        float scaling;
        int size, expected;
    } cases[] = {
        {1920, 1080, 1, 16, 16}, {640, 480, 1, 16, 6}, {80, 600, 1, 16, 0}, {1920, 1080, 0, 13, 13}, {3840, 2160, 1, 24, 48},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CL_ConsoleFontSize(c.width, c.height, c.scaling, c.size), c.expected) << c.width << "x" << c.height;
}

// Kept outside the test because the hooks are plain function pointers, so the lambdas stored in
// them can't capture a local list.
std::vector<std::string> restartCalls;

TEST(VideoRestart, RestartsRendererAndModuleAndLoadsTheMapFromDownloadingOn) {
    Client::Hooks saved = Client::GetHooks();
    CL_ConnectionHooks savedConnection = CL_GetConnectionHooks();
    Client::Hooks& hooks = Client::GetHooks();
    // Starting from empty hooks keeps the real renderer and cgame out of the restart; only the
    // steps set below are recorded.
    hooks = Client::Hooks{};
    hooks.shutdownCGame = [] { restartCalls.push_back("cgame down"); };
    hooks.shutdownRenderer = [](bool window) { restartCalls.push_back(window ? "renderer and window down" : "renderer down"); };
    hooks.startRenderer = [] {
        restartCalls.push_back("renderer");
        return true;
    };
    hooks.startCGame = [] { restartCalls.push_back("cgame"); };
    CL_GetConnectionHooks().initCGame = [] { restartCalls.push_back("cgame for the map"); };
    Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
    Cvar::SetValueForce("cl_running", "1");
    for (connstate_t state : {CA_DISCONNECTED, CA_CONNECTED, CA_DOWNLOADING, CA_ACTIVE}) {
        restartCalls.clear();
        cls.state = state;
        CL_VideoRestart_f();
        std::vector<std::string> expected = {"cgame down", "renderer and window down", "renderer", "cgame"};
        // The comparison relies on the order of the connection states: downloading and active come
        // after connected, and there the cgame is also initialised for the map, after its ordinary
        // start.
        if (state > CA_CONNECTED) expected.push_back("cgame for the map");
        EXPECT_EQ(restartCalls, expected) << state;
    }
    cls.state = CA_DISCONNECTED;
    Cvar::SetValueForce("cl_running", "0");
    // The hooks are shared by the whole process, so both sets go back; otherwise later tests would
    // run these recorders.
    hooks = saved;
    CL_GetConnectionHooks() = savedConnection;
}

} // namespace
