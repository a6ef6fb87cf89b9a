// The real renderer's start, restart and shutdown with a GL window under
// Xvfb and Mesa's software GL.
#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererTestImports.h"
#include "engine/renderer/tr_local.h"
#include "engine/sys/sdl_glimp.h"
#include "support/CommandOutput.h"
#include "support/LogCapture.h"
#include "support/Xvfb.h"

namespace {

using RendererTest::Counters;

// Cvars a test sets, put back to their defaults afterwards.
const char* const touchedCvars[] = {
    "r_mode",     "r_fullscreen", "r_smp",   "r_glProfile", "r_colorbits",   "com_abnormalExit",
    "r_noBorder", "in_nograb",    "r_customwidth", "r_customheight", "r_ignoreGLErrors",
    "r_glForceDriver", "r_glForceHardware", "r_glDebugProfile", "r_glDebugMode", "r_logFile",
    "r_lazyShaders",
};

// Gives each test a renderer that has its imports and registered cvars but no window yet. A test
// sets the cvars it needs and then calls Start(), because the choices of mode, profile and thread
// are made while starting. TearDown closes whatever is still open and puts the cvars back.
class RendererWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestSupport::StartXvfb().empty()) << "Xvfb did not start";
        // The first capture takes the log's backlog: let it go here, not in a test.
        { LogCapture backlog; }
        // The counters are one static object for the whole process, so counts from earlier tests
        // must be cleared.
        Counters() = {};
        // Spam suppression would hide repeated lines of one format.
        Cvar_SetString("logs.suppression.enabled", "0");
        imports = RendererTest::EngineImports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        ASSERT_NE(re, nullptr);
        // Registered before the values below are set, so that they land on existing cvars; the
        // start then takes up the latched ones.
        R_Register();
        // Mode 3 is 640x480, the size that most checks below rely on.
        Cvar_SetString("r_mode", "3");
        Cvar_SetString("r_fullscreen", "0");
        // The GLSL programs are built when first bound: these tests draw none.
        Cvar_SetString("r_lazyShaders", "2");
    }
    void TearDown() override {
        // After Shutdown(false) the renderer is no longer registered but its window is still open;
        // the width catches that case. After a full shutdown both are zero and nothing is shut
        // down twice.
        if (tr.registered || glConfig.windowWidth) re->Shutdown(true);
        // Cvars that were never registered are passed over: com_abnormalExit, for one, is
        // registered by a single test.
        for (const char* name : touchedCvars)
            if (Cvar_FindLegacy(name)) Cvar_SetString(name, nullptr);
        Cvar_SetString("logs.suppression.enabled", nullptr);
        // Some tests raise the log level and do not lower it themselves, or may stop at a failed
        // ASSERT before they do.
        Cvar_SetString("logs.logLevel.default", nullptr);
    }

    // Fills the fixture's own copies of the two records. They keep their values after a shutdown,
    // when the renderer's globals are cleared.
    bool Start() { return re->BeginRegistration(&config, &config2); }

    refImports_t imports;
    refExports_t* re = nullptr;
    refGLConfig_t config;
    refGLConfig2_t config2;
};

TEST_F(RendererWindow, StartFillsBothRecordsAndLogsTheContext) {
    LogCapture log;
    ASSERT_TRUE(Start()) << log.Text();
    EXPECT_TRUE(Renderer::IsStarted());
    // Compares every byte, padding included, so the caller must receive a plain copy of the whole
    // record.
    EXPECT_EQ(std::memcmp(&config, &glConfig, sizeof(config)), 0);
    EXPECT_EQ(std::memcmp(&config2, &glConfig2, sizeof(config2)), 0);
    EXPECT_EQ(config.windowWidth, 640);
    EXPECT_EQ(config.windowHeight, 480);
    EXPECT_EQ(config.colorBits, 24);
    // What SDL gave for the 24/8 asked.
    EXPECT_EQ(config.depthBits, 24);
    EXPECT_EQ(config.stencilBits, 8);
    EXPECT_EQ(config.driverClass, GLDRV_OPENGL3);
    EXPECT_EQ(config.hardwareClass, GLHW_GENERIC);
    EXPECT_EQ(config.displayRefreshRate, 0);
    EXPECT_FALSE(config.renderThreadActive);
    EXPECT_TRUE(config2.glCoreProfile);
    EXPECT_NE(std::string(config.rendererString).find("llvmpipe"), std::string::npos);
    EXPECT_STREQ(config.versionString, reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    EXPECT_NE(std::string(config.extensionsString).find("GL_ARB_framebuffer_object"), std::string::npos);
    // The extension list must end inside its fixed buffer, however long the driver's list is.
    EXPECT_LT(std::strlen(config.extensionsString), sizeof(config.extensionsString));
    EXPECT_GT(config.maxTextureSize, 0);
    EXPECT_GE(config2.shadingLanguageVersion, 330);
    // The upper limit that R_VertexSkinningBones gives, so this driver offers more uniforms than
    // are needed.
    EXPECT_EQ(config2.maxVertexSkinningBones, 256);
    EXPECT_TRUE(config2.vboVertexSkinningAvailable);
    EXPECT_TRUE(config2.occlusionQueryAvailable);
    EXPECT_TRUE(config2.textureFloatAvailable);
    EXPECT_TRUE(config2.syncAvailable);
    EXPECT_GT(config2.maxColorAttachments, 0);
    // The scale follows from the window width: 16 / 640 = 0.025.
    EXPECT_FLOAT_EQ(tr.lightTileScale[0], 16.0f / 640);

    // Only parts of lines are listed, because version numbers and driver details change with the
    // installed Mesa.
    for (const char* line :
         {"SDL using driver \"x11\"", "Initializing OpenGL display", "...setting mode 3:", " 640 480",
          "Using 24 Color bits, 24 depth, 8 stencil display.", "Using GLEW 2.", "Using enhanced (GL3) Renderer in GL 3.x mode...",
          "GL_RENDERER: llvmpipe", "Detected graphics driver class 'OpenGL 3+'",
          "Detected graphics hardware class 'generic'", "Initializing OpenGL extensions",
          "...found shading language version", "...using GL_ARB_framebuffer_object", "GL_VENDOR: ",
          "GL_MAX_VERTEX_UNIFORM_COMPONENTS "}) {
        EXPECT_TRUE(log.Has(line)) << line << "\n" << log.Text();
    }
    EXPECT_FALSE(log.Has("OpenGL error")) << log.Text();
    // The start writes what it got back into cvars: the SDL driver, the window size and the
    // display's modes.
    EXPECT_STREQ(Cvar_StringValue("r_sdlDriver"), "x11");
    EXPECT_STREQ(Cvar_StringValue("r_customwidth"), "640");
    EXPECT_STREQ(Cvar_StringValue("r_customheight"), "480");
    // The space at the end belongs to the value.
    EXPECT_STREQ(Cvar_StringValue("r_availableModes"), "1280x1024 ");
    // Input got the window.
    EXPECT_EQ(Counters().inInit, 1);
    // The window passed through the import table must be the very one that the renderer draws to.
    EXPECT_EQ(Counters().inputWindow, GLimp_Window());
    int w = 0, h = 0;
    SDL_GetWindowSize(GLimp_Window(), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The waveform tables.
    EXPECT_EQ(tr.squareTable[511], 1.0f);
    // The square wave drops from 1 to -1 between entries 511 and 512, halfway through. The
    // triangle peaks at a quarter (256) and is lowest at three quarters (768).
    EXPECT_EQ(tr.squareTable[512], -1.0f);
    EXPECT_EQ(tr.triangleTable[256], 1.0f);
    EXPECT_EQ(tr.triangleTable[768], -1.0f);
    EXPECT_EQ(tr.sinTable[0], 0.0f);
    // The last sine entry is back near zero, so the table runs to the end of the full period.
    EXPECT_NEAR(tr.sinTable[1023], 0.0f, 1e-6);
    EXPECT_EQ(tr.visClusters[4], -1);
}

// With the spam filter on, as in the game, the start lists every extension
// decision, once each, and nothing of the start is cut.
TEST_F(RendererWindow, StartListsEveryExtensionDecisionWithTheSpamFilterOn) {
    // SetUp turned the filter off. It is turned on again here with its counts cleared, so that
    // lines from earlier tests cannot use up what it lets through.
    Cvar_SetString("logs.suppression.enabled", "1");
    Log::ResetSuppression();
    LogCapture log;
    ASSERT_TRUE(Start()) << log.Text();
    // Collects the bare extension names from all three kinds of decision line. For example,
    // "...GL_ARB_sync not found" loses its prefix, then its last ten characters, and leaves
    // "ARB_sync".
    std::vector<std::string> decided;
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("[further messages like this will be suppressed]"), std::string::npos) << line;
        for (const char* prefix : {"...using GL_", "...ignoring GL_", "...GL_"}) {
            if (line.compare(0, std::strlen(prefix), prefix) != 0) continue;
            std::string name = line.substr(std::strlen(prefix));
            // The length check comes first because size() is unsigned: subtracting 10 from a
            // shorter length would wrap around to a huge position.
            if (name.size() > 10 && name.compare(name.size() - 10, 10, " not found") == 0)
                name.resize(name.size() - 10);
            decided.push_back(name);
            break;
        }
    }
    // Sorting makes the order of the decisions irrelevant but keeps duplicates, so an extension
    // decided twice still fails the comparison.
    std::sort(decided.begin(), decided.end());
    std::vector<std::string> expected = {
        "ARB_buffer_storage",     "ARB_debug_output",       "ARB_framebuffer_object",
        "ARB_get_program_binary", "ARB_half_float_pixel",   "ARB_half_float_vertex",
        "ARB_map_buffer_range",   "ARB_sync",               "ARB_texture_compression_rgtc",
        "ARB_texture_float",      "ARB_texture_gather",     "ARB_texture_rg",
        "ARB_uniform_buffer_object", "EXT_gpu_shader4",     "EXT_texture_compression_s3tc",
        "EXT_texture_filter_anisotropic", "EXT_texture_integer"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(decided, expected) << log.Text();
}

TEST_F(RendererWindow, InfoCommandsReportTheDriverAndTheTables) {
    ASSERT_TRUE(Start());
    {
        LogCapture log;
        Cmd::ExecuteCommand("gfxinfo");
        EXPECT_TRUE(log.Has(Str::Format("GL_VENDOR: %s", config.vendorString))) << log.Text();
        EXPECT_TRUE(log.Has(Str::Format("GL_RENDERER: %s", config.rendererString)));
        EXPECT_TRUE(log.Has(Str::Format("GL_VERSION: %s", config.versionString)));
        EXPECT_TRUE(log.Has("^x0f0Using OpenGL 3.x context"));
        // Debug lines stay out at the notice level.
        EXPECT_FALSE(log.Has("PIXELFORMAT"));
        EXPECT_FALSE(log.Has("N/A"));
    }
    {
        // The same command again at debug level: the lines that had to be absent above must now
        // appear.
        Cvar_SetString("logs.logLevel.default", "debug");
        LogCapture log;
        Cmd::ExecuteCommand("gfxinfo");
        EXPECT_TRUE(log.Has("PIXELFORMAT: color(24-bits) Z(24-bit) stencil(8-bits)")) << log.Text();
        EXPECT_TRUE(log.Has("MODE: 3, 640 x 480 windowed hz:"));
        EXPECT_TRUE(log.Has("N/A"));
        EXPECT_TRUE(log.Has("^x0f0Having a core profile"));
        EXPECT_TRUE(log.Has("texturemode: GL_LINEAR_MIPMAP_LINEAR"));
        Cvar_SetString("logs.logLevel.default", nullptr);
    }
    {
        LogCapture log;
        Cmd::ExecuteCommand("modelist");
        std::vector<std::string> lines = log.Lines();
        // Twenty modes, numbered 0 to 19, so 20 is the first invalid number.
        ASSERT_EQ(lines.size(), 20u) << log.Text();
        EXPECT_EQ(lines[0], "Mode 0 :  320x240");
        EXPECT_EQ(lines[3], "Mode 3 :  640x480");
        EXPECT_EQ(lines[8], "Mode 8 : 1280x720  (16:9)");
        EXPECT_EQ(lines[19], "Mode 19: 2560x1600 (16:10)");
    }
    {
        LogCapture log;
        Cmd::ExecuteCommand("skinlist");
        // Compares the whole output: after a plain start the default skin is the only one.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"------------------", "  0:<default skin>",
                                                         "        = <default>", "------------------"}));
    }
}

TEST_F(RendererWindow, InvalidModesFallBackOnModeThree) {
    // 20 is just past the last mode and -3 just below the desktop mode -2, so both edges of the
    // valid range are covered; 25 lies well outside it.
    for (const char* mode : {"25", "20", "-3"}) {
        SCOPED_TRACE(mode);
        Cvar_SetString("r_mode", mode);
        LogCapture log;
        ASSERT_TRUE(Start()) << log.Text();
        EXPECT_TRUE(log.Has(" invalid mode"));
        EXPECT_TRUE(log.Has(Str::Format("...WARNING: could not set the given mode (%s)", mode)));
        EXPECT_TRUE(log.Has(Str::Format("Setting r_mode %s failed, falling back on r_mode 3", mode))) << log.Text();
        // The window has the size of mode 3 although the cvar still names the invalid mode.
        EXPECT_EQ(config.windowWidth, 640);
        EXPECT_EQ(config.windowHeight, 480);
        // The fallback leaves r_mode as it was.
        EXPECT_STREQ(Cvar_StringValue("r_mode"), mode);
        // Each round needs a full shutdown, so that the next start opens a new window with the
        // next mode.
        re->Shutdown(true);
    }
}

// Only mode -1 reads the custom size. The other rows set 1600x1024 to show that it is ignored and
// then overwritten with the real size.
TEST_F(RendererWindow, ModesSizeTheWindow) {
    const struct {
        const char* mode;
        const char* width;
        const char* height;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {"-2", "1600", "1024", 1280, 1024}, // the desktop
        {"-1", "333", "222", 333, 222},
        {"0", "1600", "1024", 320, 240},
        {"19", "1600", "1024", 2560, 1600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Cvar_SetString("r_mode", c.mode);
        Cvar_SetString("r_customwidth", c.width);
        Cvar_SetString("r_customheight", c.height);
        ASSERT_TRUE(Start());
        EXPECT_EQ(config.windowWidth, c.expectedWidth);
        EXPECT_EQ(config.windowHeight, c.expectedHeight);
        // Written back at once, also for the desktop mode.
        EXPECT_EQ(Cvar_IntegerValue("r_customwidth"), c.expectedWidth);
        // Read as soon as the start returns, so the written size must not wait for another start
        // the way a latched value does.
        EXPECT_EQ(Cvar_IntegerValue("r_customheight"), c.expectedHeight);
        re->Shutdown(true);
    }
}

// An empty profile behaves like "core", and "compat" is matched whatever its case. For colours, 16
// is granted as asked, while 0 and 32 both end up as 24 bits on this display.
TEST_F(RendererWindow, ProfileAndColourChoicesPickTheAttempts) {
    const struct {
        const char* profile;
        const char* colorBits;
        bool core;
        int colorBitsGot;
    } cases[] = {
        {"", "0", true, 24},     {"core", "0", true, 24}, {"CoMpAt", "0", false, 24},
        {"", "16", true, 16},    {"compat", "16", false, 16}, {"", "32", true, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Str::Format("%s %s", c.profile, c.colorBits));
        Cvar_SetString("r_glProfile", c.profile);
        Cvar_SetString("r_colorbits", c.colorBits);
        ASSERT_TRUE(Start());
        EXPECT_EQ(config2.glCoreProfile, c.core);
        EXPECT_EQ(config.colorBits, c.colorBitsGot);
        re->Shutdown(true);
    }
}

// After an abnormal exit the start ignores the requested mode 6, fullscreen and borderless window,
// and opens a plain 640x480 window instead.
TEST_F(RendererWindow, CrashSafeModeAppliesToOneStart) {
    Cvar_SetString("r_mode", "6");
    Cvar_SetString("r_fullscreen", "1");
    Cvar_SetString("r_noBorder", "1");
    // The renderer tests run without the code that normally owns this cvar, so it is registered
    // here before it is set.
    Cvar_RegisterLegacy("com_abnormalExit", "0", 0);
    Cvar_SetString("com_abnormalExit", "1");
    ASSERT_TRUE(Start());
    EXPECT_EQ(config.windowWidth, 640);
    EXPECT_EQ(config.windowHeight, 480);
    EXPECT_EQ(SDL_GetWindowFlags(GLimp_Window()) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS), 0u);
    // Cleared by the start, so the safe settings do not carry over to the next one.
    EXPECT_EQ(Cvar_IntegerValue("com_abnormalExit"), 0);
    EXPECT_EQ(Cvar_IntegerValue("r_fullscreen"), 0);
    EXPECT_EQ(Cvar_IntegerValue("r_noBorder"), 0);
}

TEST_F(RendererWindow, NoGrabRefusesFullscreen) {
    Cvar_RegisterLegacy("in_nograb", "0", 0);
    Cvar_SetString("in_nograb", "1");
    Cvar_SetString("r_fullscreen", "1");
    LogCapture log;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(log.Has("Fullscreen not allowed with in_nograb 1"));
    EXPECT_EQ(Cvar_IntegerValue("r_fullscreen"), 0);
    // The start has changed the cvar itself and must not leave it marked as a change still to be
    // acted on.
    EXPECT_FALSE(r_fullscreen->modified);
    EXPECT_EQ(SDL_GetWindowFlags(GLimp_Window()) & SDL_WINDOW_FULLSCREEN, 0u);
}

TEST_F(RendererWindow, RestartKeepingTheWindowKeepsWindowAndCapabilities) {
    ASSERT_TRUE(Start());
    SDL_Window* window = GLimp_Window();
    // A copy, because the second start writes to config2 again.
    refGLConfig2_t first = config2;
    // False keeps the window and its context. The renderer's own state and its gfxinfo command go,
    // while "minimize" stays with the window.
    re->Shutdown(false);
    EXPECT_FALSE(tr.registered);
    EXPECT_FALSE(Cmd::CommandExists("gfxinfo"));
    EXPECT_TRUE(Cmd::CommandExists("minimize"));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // OnShutdown is called for a full shutdown only, so the count is still zero here.
    EXPECT_EQ(Counters().onShutdown, 0);

    LogCapture log;
    ASSERT_TRUE(Start());
    EXPECT_EQ(GLimp_Window(), window);
    EXPECT_FALSE(log.Has("Initializing OpenGL display"));
    EXPECT_EQ(config.windowWidth, 640);
    // The second start must not lose or change what was detected on the kept context.
    EXPECT_EQ(std::memcmp(&first, &config2, sizeof(first)), 0);
    EXPECT_TRUE(Cmd::CommandExists("gfxinfo"));
    // Still one call: input already has this window and is not set up a second time.
    EXPECT_EQ(Counters().inInit, 1);
    EXPECT_FALSE(log.Has("OpenGL error")) << log.Text();
}

// The start and the shutdown name their steps at debug level, in order.
TEST_F(RendererWindow, StartAndShutdownStepsAreTraced) {
    Cvar_SetString("logs.logLevel.default", "debug");
    LogCapture log;
    ASSERT_TRUE(Start());
    re->Shutdown(true);
    std::string text = log.Text();
    // Each search begins where the last step was found, which is what checks the order. After a
    // missing step the position stays put, so the steps behind it are still looked for.
    size_t at = 0;
    for (const char* step : {"----- R_Init -----", "------- R_InitImages -------", "----- finished R_Init -----",
                             "RE_Shutdown( destroyWindow = 1 )", "------- R_ShutdownImages -------"}) {
        size_t found = text.find(step, at);
        EXPECT_NE(std::string::npos, found) << step << "\n" << text;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(RendererWindow, FullShutdownLeavesNoErrorAndNothingBehind) {
    ASSERT_TRUE(Start());
    // The material commands are the renderer's: they come and go with it.
    for (const char* name : {"shaderlist", "shaderexp", "imagelist", "glsl_restart"})
        EXPECT_TRUE(Cmd::CommandExists(name)) << name;
    // Opened after the start, so only messages from the shutdown are checked.
    LogCapture log;
    re->Shutdown(true);
    EXPECT_FALSE(log.Has("OpenGL error")) << log.Text();
    EXPECT_EQ(GLimp_Window(), nullptr);
    // The shutdown closes SDL's video subsystem too, not just the window.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EQ(glConfig.windowWidth, 0);
    EXPECT_FALSE(Renderer::IsStarted());
    EXPECT_EQ(Counters().onShutdown, 1);
    EXPECT_EQ(Counters().inShutdown, 1);
    for (const char* name : {"gfxinfo", "modelist", "skinlist", "imagelist", "shaderlist", "shaderexp", "glsl_restart"})
        EXPECT_FALSE(Cmd::CommandExists(name)) << name;
    // A second start opens a new window.
    ASSERT_TRUE(Start());
    EXPECT_NE(GLimp_Window(), nullptr);
}

TEST_F(RendererWindow, GLErrorsAreReportedWhereTheyAreCheckedUnlessIgnored) {
    ASSERT_TRUE(Start());
    {
        LogCapture log;
        // Mesa keeps one error until it is read, so one is all it can queue.
        glEnable(0xFFFF);
        GL_CheckErrors_("here.cpp", 12);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"^3Warn: OpenGL error GL_INVALID_ENUM detected at here.cpp:12"});
        // The check has read the error out of GL, so none is left to be blamed on a later call.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // A negative width is a GL_INVALID_VALUE by the GL standard, which gives a second kind of
        // error to report.
        glLineWidth(-1.0f);
        GL_CheckErrors_("there.cpp", 7);
        EXPECT_TRUE(log.Has("OpenGL error GL_INVALID_VALUE detected at there.cpp:7")) << log.Text();
    }
    {
        // Takes effect on the next check, without a restart.
        Cvar_SetString("r_ignoreGLErrors", "1");
        LogCapture log;
        glEnable(0xFFFF);
        GL_CheckErrors_("here.cpp", 13);
        EXPECT_FALSE(log.Has("OpenGL error")) << log.Text();
        // An ignored error is not read either, so it is still waiting in GL. Reading it here also
        // clears it before the shutdown.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    }
}

TEST_F(RendererWindow, ForcedClassesOverrideWhatWasDetected) {
    const struct {
        const char* driver;
        const char* hardware;
        int driverClass;
        int hardwareClass;
        // The messages expected for the forced classes. An empty or unknown name forces nothing
        // and logs nothing, so the detected class stands.
        std::vector<const char*> messages;
    } cases[] = {
        {"OPENGL3", "r300", GLDRV_OPENGL3, GLHW_R300,
         {"User has forced graphics driver class 'OpenGL 3+'", "User has forced graphics hardware class 'ATI R300'"}},
        {"icd", "", GLDRV_ICD, GLHW_GENERIC, {"User has forced graphics driver class 'integrated'"}},
        {"StandAlone", "GENERIC", GLDRV_STANDALONE, GLHW_GENERIC,
         {"User has forced graphics driver class 'stand-alone'", "User has forced graphics hardware class 'generic'"}},
        {"bogus", "bogus", GLDRV_OPENGL3, GLHW_GENERIC, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        // Both must exist before they are set; the start then takes up the new values.
        Cvar_RegisterLegacy("r_glForceDriver", "", CVAR_LATCH);
        Cvar_RegisterLegacy("r_glForceHardware", "", CVAR_LATCH);
        Cvar_SetString("r_glForceDriver", c.driver);
        Cvar_SetString("r_glForceHardware", c.hardware);
        LogCapture log;
        ASSERT_TRUE(Start());
        EXPECT_EQ(config.driverClass, c.driverClass);
        EXPECT_EQ(config.hardwareClass, c.hardwareClass);
        // Detection is logged even when a class is forced, because forcing replaces its result and
        // does not skip it.
        EXPECT_TRUE(log.Has("Detected graphics driver class 'OpenGL 3+'"));
        for (const char* message : c.messages) EXPECT_TRUE(log.Has(message)) << message << "\n" << log.Text();
        // The lines must be missing when nothing was forced, not merely present when something
        // was.
        EXPECT_EQ(log.Has("User has forced"), !c.messages.empty());
        EXPECT_FALSE(log.Has("OpenGL error")) << log.Text();
        re->Shutdown(true);
    }
}

TEST_F(RendererWindow, DebugProfileShowsDriverMessagesAndTraces) {
    Cvar_SetString("r_glDebugProfile", "1");
    // Any mode above 6 lets all types of message through.
    Cvar_SetString("r_glDebugMode", "7");
    Cvar_SetString("r_logFile", "1");
    LogCapture log;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(log.Has("...using GL_ARB_debug_output")) << log.Text();
    // The renderer's own trace comes back through the debug stream.
    EXPECT_TRUE(log.Has("DEBUG_TYPE_OTHER: severity: med msg: --- GL_SetDefaultState ---")) << log.Text();
    // Asks GL itself whether it is a debug context, instead of relying on the log.
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    EXPECT_TRUE(flags & GL_CONTEXT_FLAG_DEBUG_BIT);

    // Mode 5 shows performance messages only. The renderer's own comments arrive as type "other",
    // so this one is dropped, and the change needs no restart.
    Cvar_SetString("r_glDebugMode", "5");
    GL_LogComment("only performance now\n");
    EXPECT_FALSE(log.Has("only performance now"));
    // Mode 1 shows errors only, and the invalid glEnable below raises one.
    Cvar_SetString("r_glDebugMode", "1");
    glEnable(0xFFFF);
    EXPECT_TRUE(log.Has("DEBUG_TYPE_ERROR: severity: high msg: ")) << log.Text();
    // Reads out the error left by glEnable, so it is not still queued at the shutdown.
    GL_CheckErrors_("here.cpp", 1);
}

// Adds a bool parameter to the window fixture: whether r_smp is on.
class RendererWindowSmp : public RendererWindow, public testing::WithParamInterface<bool> {};

TEST_P(RendererWindowSmp, StartAndShutdownWithAndWithoutTheRenderThread) {
    bool smp = GetParam();
    Cvar_SetString("r_smp", smp ? "1" : "0");
    Cvar_SetString("logs.logLevel.default", "debug");
    // The second round shows that a thread can be made again after the first was destroyed in the
    // same process.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LogCapture log;
        ASSERT_TRUE(Start()) << log.Text();
        EXPECT_EQ(config.renderThreadActive, smp);
        EXPECT_EQ(GLimp_RenderThreadExists(), smp);
        // Comparing with smp checks both ways: the message must appear with the thread and must
        // not appear without it.
        EXPECT_EQ(log.Has("Trying SMP acceleration..."), smp);
        EXPECT_EQ(log.Has("Render thread starting"), smp);
        EXPECT_EQ(log.Has("...succeeded."), smp);
        EXPECT_EQ(log.Has("Using dual processor acceleration"), smp);
        // Only the first start of the process warns (an earlier test of the
        // same process may have been that start).
        if (!smp || round > 0) EXPECT_FALSE(log.Has("You enable r_smp at your own risk!"));
        // Start-up ends with the context back on the main thread.
        EXPECT_EQ(SDL_GL_GetCurrentWindow(), GLimp_Window());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        re->EndRegistration();
        // A restart that keeps the window keeps the thread too.
        re->Shutdown(false);
        // Shutdown(false) and this start leave the thread as it was; only the full shutdown below
        // ends it.
        ASSERT_TRUE(Start());
        EXPECT_EQ(config.renderThreadActive, smp);
        EXPECT_EQ(GLimp_RenderThreadExists(), smp);
        EXPECT_EQ(SDL_GL_GetCurrentWindow(), GLimp_Window());
        re->Shutdown(true);
        // The capture covers the whole round, so these lines can only come from the shutdown just
        // made.
        EXPECT_EQ(log.Has("Destroying renderer thread..."), smp) << log.Text();
        EXPECT_EQ(log.Has("Render thread terminating"), smp);
        EXPECT_FALSE(GLimp_RenderThreadExists());
        EXPECT_FALSE(log.Has("OpenGL error")) << log.Text();
    }
}

// Runs the test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(Smp, RendererWindowSmp, testing::Bool());

// A plain vector without a lock: the render thread writes to it, and the main thread reads it only
// after GLimp_FrontEndSleep has waited for the thread to finish.
std::vector<int> executed;
std::atomic<bool> ranElsewhere{false};
std::atomic<bool> hadContext{false};
std::thread::id mainThread;

// Runs on the render thread, once for each list handed over. A list here is just a pointer to an
// int, whose value records the order. The two flags note whether it ran off the main thread and
// whether a GL context was current there.
void RecordList(const void* list) {
    executed.push_back(*static_cast<const int*>(list));
    if (std::this_thread::get_id() != mainThread) ranElsewhere = true;
    if (SDL_GL_GetCurrentContext()) hadContext = true;
}

TEST_F(RendererWindow, RenderThreadRunsHandedOverListsWithTheContext) {
    ASSERT_TRUE(Start());
    // Set before the thread is spawned, because RecordList compares against it.
    mainThread = std::this_thread::get_id();
    executed.clear();
    ASSERT_TRUE(GLimp_SpawnRenderThread(&RecordList));
    const int lists[] = {1, 2, 3};
    // The reference matters: the thread gets the address of the array element, which stays valid.
    // A copy in the loop variable would be gone once the loop moves on, perhaps before the thread
    // reads it.
    for (const int& list : lists) {
        // Waits until the previous list is done before the next is handed over, so no list is
        // replaced before it has run.
        GLimp_FrontEndSleep();
        GLimp_WakeRenderer(&list);
    }
    // Waits for the last list too; without this the results could be read while the thread is
    // still writing them.
    GLimp_FrontEndSleep();
    EXPECT_EQ(executed, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ranElsewhere);
    EXPECT_TRUE(hadContext);
    EXPECT_FALSE(GLimp_RenderThreadBusy());
    GLimp_ShutdownRenderThread();
    EXPECT_FALSE(GLimp_RenderThreadExists());
    // Nothing left to stop: harmless.
    GLimp_ShutdownRenderThread();
    GLimp_FrontEndSleep();
    // The render thread held the context, so the main thread takes it back before the shutdown in
    // TearDown needs it.
    GLimp_MakeCurrent();
    EXPECT_EQ(SDL_GL_GetCurrentWindow(), GLimp_Window());
}

TEST_F(RendererWindow, RenderThreadStoppedRightAfterItsStartEnds) {
    ASSERT_TRUE(Start());
    // A stop handed over before the thread reached its loop once hung it.
    for (int i = 0; i < 50; ++i) {
        // No list is handed over, so the stop follows the spawn at once. Whether it arrives before
        // the thread's loop depends on timing, hence the many rounds.
        ASSERT_TRUE(GLimp_SpawnRenderThread(&RecordList));
        GLimp_ShutdownRenderThread();
        ASSERT_FALSE(GLimp_RenderThreadExists());
    }
    // Gives the context back to the main thread, since TearDown shuts the renderer down from here.
    GLimp_MakeCurrent();
}

} // namespace
