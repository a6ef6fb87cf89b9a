// The client's renderer start: its import table, and the null renderer it
// runs on when there is no display.
#include "engine/client/screen/ClientRenderer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/client/ClientHooks.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"
#include "engine/renderer/NullRenderer.h"
#include "support/LogCapture.h"

namespace {

// No display of any kind: SDL then finds no driver that shows a window.
class NoDisplay : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
            const char* value = std::getenv(name);
            saved.push_back({name, value ? value : "", value != nullptr});
            unsetenv(name);
        }
        // Other tests of this process may have left SDL's video running on
        // their own driver; the renderer must pick one afresh.
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void TearDown() override {
        CL_ShutdownRenderer(true);
        for (const auto& s : saved)
            if (s.set) setenv(s.name, s.value.c_str(), 1);
    }
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
};

TEST_F(NoDisplay, ClientSaysSoAndRunsOnTheNullRenderer) {
    // SDL's driver without GL counts as no display even when asked for.
    for (const char* driver : {"", "dummy"}) {
        SCOPED_TRACE(driver);
        if (*driver) setenv("SDL_VIDEODRIVER", driver, 1);
        LogCapture log;
        ASSERT_TRUE(CL_InitRenderer()) << log.Text();
        EXPECT_TRUE(CL_OnNullRenderer());
        EXPECT_TRUE(log.Has("No display to open a window on")) << log.Text();
        CL_ShutdownRenderer(true);
    }
    unsetenv("SDL_VIDEODRIVER");
    NullRenderer::ClearCalls();
    LogCapture log;
    ASSERT_TRUE(CL_InitRenderer()) << log.Text();
    EXPECT_TRUE(CL_OnNullRenderer());
    EXPECT_TRUE(log.Has("No display to open a window on: the client runs without one, on the null renderer"))
        << log.Text();
    EXPECT_TRUE(log.Has("SDL_Init( SDL_INIT_VIDEO )"));
    EXPECT_EQ(re.BeginFrame, NullRenderer::Exports().BeginFrame);
    EXPECT_EQ(re.Shutdown, NullRenderer::Exports().Shutdown);
    EXPECT_EQ(cl_glconfig.windowWidth, NullRenderer::WINDOW_WIDTH);
    EXPECT_EQ(cl_glconfig.windowHeight, NullRenderer::WINDOW_HEIGHT);
    EXPECT_STREQ(cl_glconfig.rendererString, "null renderer");
    // The failed real start took its commands back.
    EXPECT_FALSE(Cmd::CommandExists("gfxinfo"));
    EXPECT_FALSE(Cmd::CommandExists("modelist"));
    ASSERT_EQ(NullRenderer::Calls().size(), 1u);
    EXPECT_STREQ(NullRenderer::Calls()[0].name, "RE_BeginRegistration");
    // A second start while it runs registers nothing again.
    EXPECT_TRUE(CL_InitRenderer());
    EXPECT_EQ(NullRenderer::Calls().size(), 1u);

    CL_ShutdownRenderer(true);
    EXPECT_FALSE(CL_OnNullRenderer());
    EXPECT_EQ(re.Shutdown, nullptr);
    EXPECT_EQ(cl_glconfig.windowWidth, 0);
    ASSERT_EQ(NullRenderer::Calls().size(), 2u);
    EXPECT_STREQ(NullRenderer::Calls()[1].name, "RE_Shutdown");
    EXPECT_EQ(NullRenderer::Calls()[1].args, "1");
}

TEST_F(NoDisplay, DefaultHooksStartAndStopTheRenderer) {
    const Client::Hooks& hooks = Client::GetHooks();
    ASSERT_EQ(hooks.startRenderer, &CL_InitRenderer);
    ASSERT_EQ(hooks.shutdownRenderer, &CL_ShutdownRenderer);
    EXPECT_TRUE(hooks.startRenderer());
    EXPECT_TRUE(NullRenderer::Registered());
    hooks.shutdownRenderer(false);
    EXPECT_FALSE(NullRenderer::Registered());
    // With the window kept the table stays filled, and the next start
    // registers again.
    EXPECT_EQ(re.Shutdown, NullRenderer::Exports().Shutdown);
    EXPECT_EQ(re.BeginFrame, NullRenderer::Exports().BeginFrame);
    EXPECT_NE(cl_glconfig.windowWidth, 0);
    NullRenderer::ClearCalls();
    EXPECT_TRUE(hooks.startRenderer());
    EXPECT_TRUE(NullRenderer::Registered());
    ASSERT_FALSE(NullRenderer::Calls().empty());
    EXPECT_STREQ(NullRenderer::Calls().back().name, "RE_BeginRegistration");
    // A full shutdown empties it.
    hooks.shutdownRenderer(true);
    EXPECT_EQ(re.Shutdown, nullptr);
    EXPECT_EQ(re.BeginFrame, nullptr);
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
