// The renderer's cvars and their range checks, the display-mode order, the
// debug-output filter and the GL error names; no window needed.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/renderer/RendererTestImports.h"
#include "engine/renderer/tr_local.h"
#include "engine/sys/sdl_glimp.h"
#include "support/LogCapture.h"

namespace {

// Hands the renderer its import table and asks for its exports before each test. The tests then
// call R_Register directly, so no window is opened; a failed ASSERT here keeps the test body from
// running.
class RendererCvarRegistration : public testing::Test {
protected:
    void SetUp() override {
        refImports_t imports = RendererTest::EngineImports();
        ASSERT_NE(GetRefAPI(REF_API_VERSION, &imports), nullptr);
    }
};

// Compares the reset string, not the current value, so a value set elsewhere in the process does
// not matter.
TEST_F(RendererCvarRegistration, RegisteredInOrderWithDefaultsAndFlags) {
    R_Register();
    const struct {
        const char* name;
        const char* value;
        int flags;
    } cases[] = {
        {"r_glMajorVersion", "", CVAR_LATCH},
        {"r_ext_texture_filter_anisotropic", "4", CVAR_ARCHIVE | CVAR_LATCH},
        {"r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH},
        {"r_fullscreen", "1", CVAR_ARCHIVE},
        {"r_stencilbits", "8", CVAR_LATCH},
        {"r_smp", "0", CVAR_LATCH},
        {"r_textureMode", "GL_LINEAR_MIPMAP_LINEAR", CVAR_ARCHIVE},
        {"r_showImages", "0", CVAR_TEMP},
        {"cg_shadows", "1", CVAR_LATCH},
        {"r_drawBuffer", "GL_BACK", CVAR_CHEAT},
        {"r_showLightTiles", "0", CVAR_LATCH | CVAR_CHEAT},
        {"r_fontScale", "36", CVAR_LATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        legacyCvar_t* cvar = Cvar_FindLegacy(c.name);
        ASSERT_NE(cvar, nullptr);
        EXPECT_STREQ(cvar->resetString, c.value);
        // Only these five bits are compared, so a cvar may carry other flags. CVAR_ROM is in the
        // mask though no row lists it: a cvar that became read-only would fail.
        EXPECT_EQ(cvar->flags & (CVAR_ARCHIVE | CVAR_LATCH | CVAR_CHEAT | CVAR_TEMP | CVAR_ROM), c.flags);
    }
    // Registration fills the shadow map size arrays as well as the cvars.
    EXPECT_EQ(shadowMapSizes[4], 64);
    EXPECT_EQ(sunShadowMapSizes[0], 1024);
}

// Each row registers the cvars, sets a bad value, registers again so that the value is taken up
// and checked, then puts the default back. Values beyond a limit move to that limit (100 becomes
// 600), and fractions are cut off (12345.5 becomes 12345).
TEST_F(RendererCvarRegistration, OutOfRangeValuesAreCorrectedAtStart) {
    const struct {
        const char* name;
        const char* set;
        const char* expected;
        // A part of the expected log line; null means that the value is accepted without a range
        // warning, as 256 is for the Ultra size but not for the High one.
        const char* warning;
    } cases[] = {
        {"r_maxpolys", "100", "600", "cvar 'r_maxpolys' out of range (100.000000 < 600.000000)"},
        {"r_maxpolys", "12345.5", "12345", "cvar 'r_maxpolys' must be integral (12345.500000)"},
        {"r_maxpolyverts", "900000", "200000", "cvar 'r_maxpolyverts' out of range (900000.000000 > 200000.000000)"},
        {"r_shadowMapSizeSunHigh", "256", "512", "out of range (256.000000 < 512.000000)"},
        {"r_shadowMapSizeSunUltra", "256", "256", nullptr},
        {"r_forceAmbient", "0.5", "0.3", "cvar 'r_forceAmbient' out of range (0.500000 > 0.300000)"},
        {"r_parallelShadowSplits", "7", "4", "cvar 'r_parallelShadowSplits' out of range"},
        {"r_lightScissors", "1.5", "1", "cvar 'r_lightScissors' must be integral"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Str::Format("%s %s", c.name, c.set));
        R_Register();
        Cvar_SetString(c.name, c.set);
        // Opened after the value is set, so it holds only what the second registration logs.
        LogCapture log;
        R_Register();
        legacyCvar_t* cvar = Cvar_FindLegacy(c.name);
        ASSERT_NE(cvar, nullptr);
        // Corrected at once, although the cvars are latched.
        EXPECT_FLOAT_EQ(cvar->value, std::stof(c.expected));
        // No value may be left waiting: the corrected one is already in force.
        EXPECT_EQ(cvar->latchedString, nullptr);
        if (c.warning) {
            EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        } else {
            EXPECT_FALSE(log.Has("out of range")) << log.Text();
        }
        // Null puts the default back, and the registration after it applies that default to
        // latched cvars, so the next row starts clean.
        Cvar_SetString(c.name, nullptr);
        R_Register();
    }
    // The loop looked only at the cvar. This shows that the array receives the corrected 512 and
    // not the 256 that was set.
    Cvar_SetString("r_shadowMapSizeSunHigh", "256");
    R_Register();
    EXPECT_EQ(sunShadowMapSizes[2], 512);
    Cvar_SetString("r_shadowMapSizeSunHigh", nullptr);
    R_Register();
}

TEST_F(RendererCvarRegistration, LatchedValuesWaitForTheNextStart) {
    R_Register();
    Cvar_SetString("r_mode", "5");
    // The set value is held back, so the default still shows until the next registration.
    EXPECT_EQ(r_mode->integer, -2);
    R_Register();
    EXPECT_EQ(r_mode->integer, 5);
    Cvar_SetString("r_mode", nullptr);
    R_Register();
}

// The first mode sorts before the second if its width/height is nearer to the display's. Against
// 16:9, 1280x720 (1.78) beats 1024x768 (1.33); 1280x720 and 1920x1080 have the same shape, so the
// smaller one wins. Equal modes give false both ways, as a sort predicate must.
TEST(DisplayModes, SortClosestToTheDisplayShapeThenSmallest) {
    const float wide = 16.0f / 9.0f;
    const struct {
        int aw, ah, bw, bh;
        float aspect;
        bool before;
    } cases[] = {
        {1280, 720, 1024, 768, wide, true},  {1024, 768, 1280, 720, wide, false},
        {1280, 720, 1920, 1080, wide, true}, {1920, 1080, 1280, 720, wide, false},
        {1024, 768, 1280, 720, 1.333f, true}, {800, 600, 800, 600, 1.333f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GLimp_CompareModes(c.aw, c.ah, c.bw, c.bh, c.aspect), c.before)
            << c.aw << "x" << c.ah << " vs " << c.bw << "x" << c.bh;
}

TEST(GLDebugOutput, ModeSelectsTheTypesShown) {
    const GLenum types[] = {GL_DEBUG_TYPE_ERROR_ARB,       GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR_ARB,
                            GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR_ARB, GL_DEBUG_TYPE_PORTABILITY_ARB,
                            GL_DEBUG_TYPE_PERFORMANCE_ARB, GL_DEBUG_TYPE_OTHER_ARB};
    // Runs past both ends of the range: below 1 nothing is shown, above 6 everything is.
    for (int mode = -1; mode <= 8; ++mode) {
        for (int t = 0; t < 6; ++t) {
            // Modes 1 to 6 show one type each, in the order of the array: mode 5 shows only
            // types[4], the performance messages.
            bool expected = mode > 6 || (mode >= 1 && t == mode - 1);
            EXPECT_EQ(GLimp_DebugTypeShown(mode, types[t]), expected) << "mode " << mode << " type " << t;
        }
        // A type code that is not in the list appears only in the modes that show everything.
        EXPECT_EQ(GLimp_DebugTypeShown(mode, 0x1234), mode > 6) << mode;
    }
}

// The rows fit 360 uniforms held back and 16 for each bone: (552 - 360) / 16 = 12, while 551
// rounds down to 11. The count is capped at 256. Skinning is available from 12 bones on and only
// if wanted, but the bone count is given either way.
TEST(VertexSkinning, BonesFollowTheVertexUniforms) {
    const struct {
        int uniforms;
        bool wanted;
        int bones;
        bool available;
    } cases[] = {
        {1000, true, 40, true}, {550, true, 11, false}, {370, true, 0, false}, {552, true, 12, true},
        {551, true, 11, false}, {16384, true, 256, true}, {16384, false, 256, false}, {1000, false, 40, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so a call that never writes its output
        // fails.
        bool available = !c.available;
        EXPECT_EQ(R_VertexSkinningBones(c.uniforms, c.wanted, available), c.bones) << c.uniforms;
        EXPECT_EQ(available, c.available) << c.uniforms << " " << c.wanted;
    }
}

// An extension counts as found if the driver offers it, or if it is flagged EXT_IN_CORE and the
// context has a core profile. The core profile alone is not enough, as the fourth row shows. Only
// a found extension is then used or ignored by the condition.
TEST(GLExtensions, UsedWhenOfferedOrInCoreAndWanted) {
    const struct {
        int flags;
        bool offered;
        bool core;
        bool condition;
        bool used;
        const char* message;
    } cases[] = {
        {0, true, false, true, true, "...using GL_X_test"},
        {0, true, false, false, false, "...ignoring GL_X_test"},
        {0, false, false, true, false, "...GL_X_test not found"},
        {0, false, true, true, false, "...GL_X_test not found"},
        {EXT_IN_CORE, false, true, true, true, "...using GL_X_test"},
        {EXT_IN_CORE, false, false, true, false, "...GL_X_test not found"},
        {EXT_REQUIRED | EXT_IN_CORE, false, true, true, true, "...using GL_X_test"},
    };
    // The profile flag is global state that other tests read, so it is put back after the loop.
    bool savedCore = glConfig2.glCoreProfile;
    for (const auto& c : cases) {
        glConfig2.glCoreProfile = c.core;
        LogCapture log;
        EXPECT_EQ(GLimp_CheckExtension(c.flags, c.offered, "X_test", c.condition), c.used) << c.message;
        // Compares the whole log, so each decision must write exactly one line.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.message});
    }
    glConfig2.glCoreProfile = savedCore;
}

// The start-up list of extensions is printed whole, however many lines of
// one format it holds: the spam filter, on as in the game, cuts none.
TEST(GLExtensions, EveryDecisionIsListedWithTheSpamFilterOn) {
    // Static, so that the lambda can read it without a capture. It stays at 0: to the filter, all
    // the lines arrive at the same moment.
    static int now = 0;
    Log::SetSuppressionClock([] { return now; });
    Log::ResetSuppression();
    Cvar_SetString("logs.suppression.enabled", "1");
    bool savedCore = glConfig2.glCoreProfile;
    glConfig2.glCoreProfile = false;
    const struct {
        bool offered, condition;
        const char* format;
    } cases[] = {{true, true, "...using GL_%s"}, {true, false, "...ignoring GL_%s"}, {false, true, "...GL_%s not found"}};
    std::vector<std::string> expected;
    LogCapture log;
    // Three formats with 25 names each give 75 lines, which repeats every format many times within
    // the frozen moment.
    for (const auto& c : cases)
        for (int i = 0; i < 25; i++) {
            std::string name = Str::Format("X_test%d", i);
            GLimp_CheckExtension(0, c.offered, name.c_str(), c.condition);
            expected.push_back(Str::Format(c.format, name));
        }
    // Taken before the settings are put back, so nothing logged by the clean-up can enter the
    // comparison.
    std::vector<std::string> lines = log.Lines();
    glConfig2.glCoreProfile = savedCore;
    Cvar_SetString("logs.suppression.enabled", nullptr);
    Log::ResetSuppression();
    Log::SetSuppressionClock(nullptr);
    EXPECT_EQ(lines, expected);
}

TEST(GLExtensionsDeathTest, MissingRequiredExtensionIsFatal) {
    // This style runs the test binary again for the child instead of only forking, which matters
    // if earlier tests have left threads running.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // A missing required extension ends the process with code 1 instead of returning false.
    EXPECT_EXIT(GLimp_CheckExtension(EXT_REQUIRED, false, "ARB_framebuffer_object", true), testing::ExitedWithCode(1),
                "Required extension GL_ARB_framebuffer_object is missing");
}

TEST(GLErrors, NamedByCode) {
    // A code without a name, as in the last row, comes back as its hexadecimal value.
    const struct {
        GLenum code;
        const char* name;
    } cases[] = {
        {GL_INVALID_ENUM, "GL_INVALID_ENUM"},
        {GL_INVALID_VALUE, "GL_INVALID_VALUE"},
        {GL_INVALID_OPERATION, "GL_INVALID_OPERATION"},
        {GL_STACK_OVERFLOW, "GL_STACK_OVERFLOW"},
        {GL_STACK_UNDERFLOW, "GL_STACK_UNDERFLOW"},
        {GL_OUT_OF_MEMORY, "GL_OUT_OF_MEMORY"},
        {GL_INVALID_FRAMEBUFFER_OPERATION, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {GL_TABLE_TOO_LARGE, "GL_TABLE_TOO_LARGE"},
        {0xBEEF, "0xBEEF"},
    };
    for (const auto& c : cases) EXPECT_EQ(GL_ErrorName(c.code), c.name);
}

} // namespace
