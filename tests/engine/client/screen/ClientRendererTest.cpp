// The client's renderer start: its import table, the real renderer started
// and stopped through the client's hooks in a window under Xvfb, and the
// start that fails where there is no display.
#include "engine/client/screen/ClientRenderer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/client/ClientHooks.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"
#include "support/LogCapture.h"
#include "support/Xvfb.h"

namespace {

// The environment's display variables, put back after the test.
class DisplayEnvironment : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
            const char* value = std::getenv(name);
            saved.push_back({name, value ? value : "", value != nullptr});
        }
        // Other tests of this process may have left SDL's video running on
        // their own driver; the renderer must pick one afresh.
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void TearDown() override {
        CL_ShutdownRenderer(true);
        Cvar_SetString("r_lazyShaders", nullptr);
        for (const auto& s : saved) {
            if (s.set)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
};

using NoDisplay = DisplayEnvironment;

// SDL then falls back on drivers that show nothing: "offscreen" when none is
// asked for, and "dummy" (no GL) also when asked for by name.
TEST_F(NoDisplay, TheStartFailsAndLeavesNothingBehind) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const char* driver : {"", "dummy"}) {
        SCOPED_TRACE(driver);
        if (*driver)
            setenv("SDL_VIDEODRIVER", driver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        LogCapture log;
        EXPECT_FALSE(CL_InitRenderer()) << log.Text();
        EXPECT_TRUE(log.Has("video driver: there is no display")) << log.Text();
        EXPECT_TRUE(log.Has("falling back on r_mode 3")) << log.Text();
        // The table is forgotten and the failed start took its commands back.
        EXPECT_EQ(re.Shutdown, nullptr);
        EXPECT_EQ(re.BeginFrame, nullptr);
        EXPECT_EQ(cl_glconfig.windowWidth, 0);
        EXPECT_FALSE(Cmd::CommandExists("gfxinfo"));
        EXPECT_FALSE(Cmd::CommandExists("modelist"));
        EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
    }
}

using OnXvfb = DisplayEnvironment;

TEST_F(OnXvfb, DefaultHooksStartAndStopTheRenderer) {
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_FALSE(TestSupport::StartXvfb().empty()) << "Xvfb did not start";
    setenv("DISPLAY", TestSupport::StartXvfb().c_str(), 1);
    // Building every program is not what this test is about.
    Cvar_SetString("r_lazyShaders", "2");
    const Client::Hooks& hooks = Client::GetHooks();
    ASSERT_EQ(hooks.startRenderer, &CL_InitRenderer);
    ASSERT_EQ(hooks.shutdownRenderer, &CL_ShutdownRenderer);
    {
        LogCapture log;
        ASSERT_TRUE(hooks.startRenderer()) << log.Text();
        EXPECT_TRUE(log.Has("SDL using driver \"x11\"")) << log.Text();
    }
    ASSERT_NE(re.BeginFrame, nullptr);
    EXPECT_TRUE(Cmd::CommandExists("gfxinfo"));
    EXPECT_GT(cl_glconfig.windowWidth, 0);
    EXPECT_GT(cl_glconfig.windowHeight, 0);
    // A second start while it runs leaves it alone.
    {
        LogCapture log;
        EXPECT_TRUE(hooks.startRenderer());
        EXPECT_FALSE(log.Has("Calling GetRefAPI")) << log.Text();
    }
    // With the window kept the table stays filled, and the next start
    // registers again in the same window.
    auto beginFrame = re.BeginFrame;
    int width = cl_glconfig.windowWidth;
    hooks.shutdownRenderer(false);
    EXPECT_EQ(re.BeginFrame, beginFrame);
    EXPECT_FALSE(Cmd::CommandExists("gfxinfo"));
    {
        LogCapture log;
        ASSERT_TRUE(hooks.startRenderer()) << log.Text();
        EXPECT_FALSE(log.Has("Initializing OpenGL display")) << log.Text();
    }
    EXPECT_EQ(cl_glconfig.windowWidth, width);
    EXPECT_TRUE(Cmd::CommandExists("gfxinfo"));
    // A full shutdown empties it.
    hooks.shutdownRenderer(true);
    EXPECT_EQ(re.Shutdown, nullptr);
    EXPECT_EQ(re.BeginFrame, nullptr);
    EXPECT_EQ(cl_glconfig.windowWidth, 0);
}

TEST(ClientRendererImports, EverySlotIsFilledWithTheEngineService) {
    refImports_t ri = CL_RendererImports();
    void* slots[REF_IMPORT_SLOTS];
    std::memcpy(slots, &ri, sizeof(slots));
    for (int i = 0; i < REF_IMPORT_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;

    legacyCvar_t* cvar = ri.Cvar_Get("test_rendererImport", "7", 0);
    ASSERT_NE(cvar, nullptr);
    EXPECT_EQ(ri.Cvar_VariableIntegerValue("test_rendererImport"), 7);
    ri.Cvar_Set("test_rendererImport", "9");
    EXPECT_EQ(cvar->integer, 9);
    EXPECT_EQ(ri.Cvar_VariableIntegerValue("test_noSuchCvar"), 0);

    static int ran = 0;
    ri.Cmd_AddCommand("test_rendererCommand", [] { ++ran; });
    Cmd::ExecuteCommand("test_rendererCommand a b");
    EXPECT_EQ(ran, 1);
    ri.Cmd_RemoveCommand("test_rendererCommand");
    EXPECT_FALSE(Cmd::CommandExists("test_rendererCommand"));
    // Removing a name that was never added is harmless.
    ri.Cmd_RemoveCommand("test_rendererCommand");
    EXPECT_STREQ(ri.Cmd_Argv(99), "");
    EXPECT_FALSE(ri.CL_VideoRecording());
    int first = ri.Milliseconds();
    EXPECT_GE(ri.Milliseconds(), first);
}

} // namespace
