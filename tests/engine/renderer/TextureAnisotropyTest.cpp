// Anisotropic filtering on Mesa's software rasteriser: a start caps it at 1
// unless the user chose a level (then it is that level, with a warning),
// says so when it differs from what the process last said, and every
// default-filtered image, made at the start or later or refiltered by a
// texture-mode change, gets the level in force.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/tr_local.h"

namespace {

const char* const ANISOTROPY = "r_ext_texture_filter_anisotropic";

// The ways a cvar reaches a start: each registers the cvar as the renderer
// does (default "4", archived and latched) around what the user did.
struct setting_t {
    const char* how;
    void (*apply)(const std::string& name);
    bool chosen;
};

legacyCvar_t* Register(const std::string& name) {
    return Cvar_RegisterLegacy(name.c_str(), "4", CVAR_ARCHIVE | CVAR_LATCH);
}

const setting_t settings[] = {
    {"never set", [](const std::string& name) { Register(name); }, false},
    {"another value from the command line",
     [](const std::string& name) {
         Cvar::SetValue(name, "8");
         Register(name);
     },
     true},
    {"seta of the default in a configuration file",
     [](const std::string& name) {
         Cmd::ExecuteCommand("seta " + name + " 4");
         Register(name);
     },
     true},
    {"set to the default at the console, then a restart",
     [](const std::string& name) {
         Register(name);
         Cmd::ExecuteCommand("set " + name + " 4");
         Register(name);
     },
     true},
    {"reset at the console after a set, then a restart",
     [](const std::string& name) {
         Register(name);
         Cmd::ExecuteCommand("set " + name + " 8");
         Cmd::ExecuteCommand("reset " + name);
         Register(name);
     },
     false},
};

TEST(AnisotropyCap, OnSoftwareRasterisersUnlessTheUserChoseALevel) {
    const struct {
        const char* renderer;
        bool software;
    } renderers[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        // LLVM compiles this one's shaders too: only the rasteriser's name counts.
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3070/PCIe/SSE2", false},
    };
    int n = 0;
    for (const setting_t& setting : settings) {
        for (const auto& r : renderers) {
            SCOPED_TRACE(std::string(setting.how) + " on " + r.renderer);
            const std::string name = "test.anisotropy." + std::to_string(n++);
            setting.apply(name);
            const legacyCvar_t* cvar = Cvar_FindLegacy(name.c_str());
            ASSERT_NE(cvar, nullptr);
            EXPECT_EQ(R_AnisotropyCapped(r.renderer, *cvar), r.software && !setting.chosen);
        }
    }
}

GLfloat MaxAnisotropy(const image_t* image) {
    GLfloat level = -1;
    glBindTexture(image->type, image->texnum);
    glGetTexParameterfv(image->type, GL_TEXTURE_MAX_ANISOTROPY_EXT, &level);
    glBindTexture(image->type, 0);
    glstate.boundTextures[glstate.activeUnit] = 0;
    return level;
}

// The cvar as never set: its default, and out of the user's archive.
void Unset() {
    Cvar_SetString(ANISOTROPY, nullptr);
    Cvar::ClearFlags(ANISOTROPY, CVAR_USER_ARCHIVE);
}

class AnisotropyStart : public StartedRenderer {
protected:
    void TearDown() override {
        Unset();
        StartedRenderer::TearDown();
        Cvar_SetString("r_textureMode", nullptr);
    }
};

int LinesWith(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos;
    return n;
}

TEST_F(AnisotropyStart, EachStartGivesItsImagesTheLevelInForceAndSaysWhyOnce) {
    if (!R_SoftwareRasteriser(glConfig.rendererString)) GTEST_SKIP() << "not Mesa's software GL: " << glConfig.rendererString;
    ASSERT_TRUE(glConfig2.textureAnisotropyAvailable);
    const char* const capNotice = "anisotropic filtering capped at 1 on Mesa's software rasteriser";
    const char* const chosenWarning = "frames that see a surface edge-on can take seconds";
    // In order, each a restart as a map change makes one (the cvar is
    // latched), after the fixture's start with the default.
    const struct {
        const char* what;
        const char* value; // null: never set
        float level;
        int notices, warnings;
    } cases[] = {
        {"default, as the fixture's start said", nullptr, 1, 0, 0},
        {"chosen 4", "4", 4, 0, 1},
        {"chosen 4 again", "4", 4, 0, 0},
        {"chosen 1", "1", 1, 0, 0},
        {"chosen 8", "8", 8, 0, 1},
        {"default again", nullptr, 1, 1, 0},
        {"default once more", nullptr, 1, 0, 0},
    };
    byte texels[4 * 4 * 4] = {};
    byte* pics[] = {texels};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        re->Shutdown(false);
        if (c.value)
            Cvar_SetString(ANISOTROPY, c.value);
        else
            Unset();
        LogCapture log;
        ASSERT_TRUE(re->BeginRegistration(&config, &config2));
        EXPECT_EQ(R_TextureAnisotropy(), c.level);
        imageParams_t params;
        image_t* made = R_CreateImage("test/anisotropy", pics, 4, 4, 1, params);
        ASSERT_TRUE(made && R_Builtins().defaultImage);
        EXPECT_EQ(MaxAnisotropy(R_Builtins().defaultImage), c.level) << "a built-in image of the start";
        EXPECT_EQ(MaxAnisotropy(made), c.level) << "an image made after the start";
        // A texture-mode change refilters every default-filtered image.
        Cvar_SetString("r_textureMode", "GL_LINEAR_MIPMAP_NEAREST");
        R_CheckTextureMode();
        EXPECT_EQ(MaxAnisotropy(made), c.level) << "after a texture-mode change";
        re->BeginFrame();
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        EXPECT_EQ(LinesWith(log, capNotice), c.notices) << log.Text();
        EXPECT_EQ(LinesWith(log, chosenWarning), c.warnings) << log.Text();
        Cvar_SetString("r_textureMode", nullptr);
        R_CheckTextureMode();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

} // namespace
