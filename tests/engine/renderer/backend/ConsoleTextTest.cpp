// The in-game console drawn by the real renderer over the build's base
// package: its text is the console font's glyphs, rasterised by FreeType,
// blended over the console's background where the layout puts them, also
// after a video restart; and a clean start with the client's and the game's
// pictures finds every one.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/client/ClientHooks.h"
#include "engine/client/cl_startup.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/client/screen/cl_console.h"
#include "engine/core/Color.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/PackagedRenderer.h"
#include "engine/renderer/materials/tr_font.h"

namespace {

// The console's cvars at their defaults.
const char* const CONSOLE_DEFAULTS[][2] = {
    {"con_animationSpeed", "3"}, {"con_animationType", "2"}, {"con_scrollLock", "2"}, {"con_prompt", "^3->"},
    {"con_height", "55"}, {"con_colorRed", "0"}, {"con_colorGreen", "0.18"}, {"con_colorBlue", "0.3"},
    {"con_colorAlpha", "0.5"}, {"con_margin", "10"}, {"con_horizontalPadding", "0"}, {"con_borderWidth", "1"},
    {"con_borderColorRed", "1"}, {"con_borderColorGreen", "1"}, {"con_borderColorBlue", "1"},
    {"con_borderColorAlpha", "0.2"}, {"con_debug", "0"}, {"cl_consoleFontKerning", "0"}};

class ConsoleText : public PackagedRenderer {
protected:
    bool UseBasePackage() const override { return true; }
    void SetUp() override {
        PackagedRenderer::SetUp();
        if (HasFatalFailure()) return;
        for (const auto& d : CONSOLE_DEFAULTS) {
            Cvar_RegisterLegacy(d[0], d[1], 0);
            Cvar_SetString(d[0], d[1]);
        }
        // The point size follows the window unless scaling is off: a
        // 16-point font draws glyphs large enough to compare pixel by pixel.
        Cvar_RegisterLegacy("cl_consoleFontScaling", "1", CVAR_LATCH);
        Cvar::SetValueForce("cl_consoleFontScaling", "0");
        Cvar::ApplyLatchedValues();
        ::re = *re;
        cl_glconfig = config;
        CL_InitConsoleFont();
    }
    void TearDown() override {
        CL_ReleaseConsoleFont();
        ::re = refExports_t{};
        cl_glconfig = refGLConfig_t{};
        ClientConsole::GetState() = ClientConsole::State{};
        Cvar::SetValueForce("cl_consoleFontScaling", "1");
        Cvar::ApplyLatchedValues();
        PackagedRenderer::TearDown();
    }
};

// The glyph as the font's outline rasterises it, placed as the font code
// places it: the bitmap's left edge at the bearing less one pixel, rounded
// down to whole pixels, its top row one pixel above the bearing's top.
struct Raster {
    int width = 0, rows = 0, top = 0;
    std::vector<uint8_t> coverage;
    uint8_t At(int x, int y) const { return coverage[static_cast<size_t>(y) * width + x]; }
};

Raster Rasterise(const std::string& fontBytes, int pointSize, int codePoint) {
    Raster out;
    FT_Library library;
    if (FT_Init_FreeType(&library)) return out;
    FT_Face face;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(fontBytes.data()),
                           static_cast<FT_Long>(fontBytes.size()), 0, &face) == 0) {
        FT_Set_Char_Size(face, pointSize * 64, pointSize * 64, 72, 72);
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, static_cast<FT_ULong>(codePoint)), FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            FT_Pos left = (m.horiBearingX - 1) & ~63, bottom = (m.horiBearingY - 1 - m.height) & ~63;
            out.width = static_cast<int>(((m.horiBearingX + m.width + 64) & ~63) - left) / 64;
            out.width = (out.width + 3) & ~3;
            out.rows = static_cast<int>(((m.horiBearingY + 64) & ~63) - bottom) / 64;
            out.top = static_cast<int>(m.horiBearingY >> 6) + 1;
            out.coverage.assign(static_cast<size_t>(out.width) * out.rows, 0);
            FT_Bitmap bitmap{};
            bitmap.rows = static_cast<unsigned>(out.rows);
            bitmap.width = static_cast<unsigned>(out.width);
            bitmap.pitch = out.width;
            bitmap.buffer = out.coverage.data();
            bitmap.num_grays = 256;
            bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
            FT_Outline_Translate(&face->glyph->outline, -left, -bottom);
            FT_Outline_Get_Bitmap(library, &face->glyph->outline, &bitmap);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return out;
}

// Draws "W" as the only line of the scroll-back and compares the glyph with
// the font's own outline, rasterised here.
void ExpectScrollBackGlyph(refExports_t* re, const refGLConfig_t& config) {
    const fontInfo_t* font = ClientConsole::TrueTypeFont();
    ASSERT_NE(font, nullptr) << "the console font did not load";
    ASSERT_EQ(font->pointSize, 16);
    const int W = config.windowWidth, H = config.windowHeight;
    auto& s = ClientConsole::GetState();
    s.fraction = 1;
    ClientConsole::CheckResize(W);
    ClientConsole::AppendText("W");
    s.scrollLine = static_cast<float>(s.targetLine);

    re->BeginFrame();
    // A black screen under the console, as a refresh outside a game has.
    Color::Color black{0, 0, 0, 1};
    re->SetColor(&black);
    re->DrawStretchPic(0, 0, W, H, 0, 0, 1, 1, CL_GetConsoleResources().whiteShader);
    re->SetColor(nullptr);
    Con_DrawConsole(W, H);
    std::vector<uint8_t> pixels = FrameCheck::ReadFrame(W, H);
    re->EndFrame(nullptr, nullptr);

    // The first row of text: two line heights above the text area's bottom,
    // from the left margin and padding; the line height is the font's pixel
    // height (its record's, less the glyph scale) plus 0.3 x 16.
    const ClientConsole::Layout& l = s.layout;
    const int lh = static_cast<int>(std::ceil(font->height / font->glyphScale)) + static_cast<int>(0.3f * 16);
    ASSERT_EQ(ClientConsole::LineHeight(), lh);
    const int bottom = l.verticalMargin + l.height - 1 - l.bottomPadding - l.topBorder - ClientConsole::Descent();
    const int baseline = bottom - 2 * lh;
    const int left = l.horizontalMargin + l.horizontalPadding;
    Raster glyph = Rasterise(SystemFile(DEJAVU_MONO), 16, 'W');
    ASSERT_GT(glyph.width, 4);
    ASSERT_GT(glyph.rows, 4);
    // The background: (0, 0.18, 0.3) at alpha 0.5 over the cleared frame.
    const double back[3] = {0, std::trunc(0.18 * 255) * 0.5, std::trunc(0.3 * 255) * 0.5};
    uint8_t peak = *std::max_element(glyph.coverage.begin(), glyph.coverage.end());
    ASSERT_GT(peak, 0);
    int checked = 0, inked = 0;
    for (int y = 0; y < glyph.rows; y++) {
        for (int x = 0; x < glyph.width; x++) {
            double a = std::floor(glyph.At(x, y) * (255.0 / peak)) / 255;
            FrameCheck::Rgb got = FrameCheck::PixelAt(pixels, W, left + x, baseline - glyph.top + y);
            const int value[3] = {got.r, got.g, got.b};
            for (int c = 0; c < 3; c++) {
                double want = back[c] * (1 - a) + 255 * a;
                EXPECT_NEAR(value[c], want, 6) << "glyph texel (" << x << ", " << y << ") channel " << c;
            }
            checked++;
            inked += a > 0.9;
        }
    }
    EXPECT_GT(inked, 10) << "the glyph has no solid part to compare";
    EXPECT_EQ(checked, glyph.width * glyph.rows);
}

TEST_F(ConsoleText, AGlyphOfTheScrollBackIsTheFontsRasterisedGlyph) { ExpectScrollBackGlyph(re, config); }

// "vid_restart" (and "snd_restart" in a game) takes every font and material
// down with the renderer: the console registers its own again in the new
// one and draws with those, not with the freed font of the old one.
refExports_t* restartedRenderer = nullptr;
refGLConfig_t* restartedConfig = nullptr;
refGLConfig2_t* restartedConfig2 = nullptr;

TEST_F(ConsoleText, AfterAVideoRestartTheConsoleDrawsWithTheNewRenderersFont) {
    ASSERT_NE(ClientConsole::TrueTypeFont(), nullptr) << "the console font did not load";
    Client::Hooks saved = Client::GetHooks();
    Client::Hooks& hooks = Client::GetHooks();
    hooks = Client::Hooks{};
    restartedRenderer = re;
    restartedConfig = &config;
    restartedConfig2 = &config2;
    hooks.shutdownRenderer = [](bool destroyWindow) { restartedRenderer->Shutdown(destroyWindow); };
    hooks.startRenderer = [] { return restartedRenderer->BeginRegistration(restartedConfig, restartedConfig2); };
    hooks.startConsoleFont = &CL_InitConsoleFont;
    Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
    Cvar::SetValueForce("cl_running", "1");

    CL_VideoRestart_f();

    Cvar::SetValueForce("cl_running", "0");
    hooks = saved;
    ASSERT_TRUE(tr.registered);
    // The new renderer knows the console's materials by the same names.
    EXPECT_EQ(re->RegisterShader("gfx/2d/bigchars", 0), CL_GetConsoleResources().charSetShader);
    const fontInfo_t* font = ClientConsole::TrueTypeFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->pointSize, 16) << "the console kept the old renderer's font";
    ExpectScrollBackGlyph(re, config);
}

// The font's descent as FreeType gives it for the console's 16 points: the
// pixels its letters reach below the baseline.
int FontDescentOf(const std::string& fontBytes, int pointSize) {
    FT_Library library;
    if (FT_Init_FreeType(&library)) return -1;
    int descent = -1;
    FT_Face face;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(fontBytes.data()),
                           static_cast<FT_Long>(fontBytes.size()), 0, &face) == 0) {
        FT_Set_Char_Size(face, pointSize * 64, pointSize * 64, 72, 72);
        descent = std::max(0, static_cast<int>(-face->size->metrics.descender >> 6));
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return descent;
}

// With a TrueType font the console's height is rounded so that whole rows
// fit between the paddings once the font's descent is taken off.
TEST_F(ConsoleText, TheHeightKeepsWholeRowsAboveTheFontsDescent) {
    ASSERT_NE(ClientConsole::TrueTypeFont(), nullptr) << "the console font did not load";
    const int descent = FontDescentOf(SystemFile(DEJAVU_MONO), 16);
    ASSERT_GT(descent, 0);
    EXPECT_EQ(ClientConsole::Descent(), descent);
    const int lh = ClientConsole::LineHeight();
    const int W = config.windowWidth, H = config.windowHeight;
    auto& s = ClientConsole::GetState();
    s.fraction = 1;
    // The margin 10 and border 1 of the defaults.
    const float v = 10.0f * H / 480;
    const int vm = static_cast<int>(v), top = static_cast<int>(std::floor(0.3f * v));
    const int pads = top + std::max(top, 3), usable = H - 1 - 1 - 2 * vm;
    int descentMatters = 0;
    for (const char* height : {"55", "30", "47", "80"}) {
        SCOPED_TRACE(testing::Message() << "con_height " << height);
        Cvar_SetString("con_height", height);
        re->BeginFrame();
        Con_DrawConsole(W, H);
        re->EndFrame(nullptr, nullptr);
        int h = static_cast<int>(usable * std::atoi(height) * 0.01);
        descentMatters += (h - pads) % lh != (h - descent - pads) % lh;
        h -= (h - descent - pads) % lh;
        EXPECT_EQ(s.layout.height, std::max(h, 3 * lh + pads));
        EXPECT_EQ((s.layout.height - descent - pads) % lh, 0);
    }
    EXPECT_GT(descentMatters, 0) << "no case where the descent changes the rounding";
    Cvar_SetString("con_height", "55");
}

// What a client and our game module ask the renderer for at a start, and
// the map: all of it is in the packages the build writes.
TEST_F(ConsoleText, TheClientsAndTheGamesPicturesAreAllThere) {
    LogCapture log;
    for (const char* name : {"gfx/2d/bigchars", "white", "console", "gfx/crosshair"})
        EXPECT_NE(re->RegisterShader(name, 0), 0) << name;
    // The figure stands on z = -24 (a player's feet) and reaches 36 up; the
    // box is 16 units across.
    const struct {
        const char* name;
        vec3_t mins, maxs;
    } models[] = {{"models/player.md3", {-6, -15, -24}, {7, 15, 36}}, {"models/testbox.md3", {-8, -8, -8}, {8, 8, 8}}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.name);
        qhandle_t handle = re->RegisterModel(m.name);
        ASSERT_NE(handle, 0);
        vec3_t mins, maxs;
        re->ModelBounds(handle, mins, maxs);
        for (int k = 0; k < 3; k++) {
            EXPECT_FLOAT_EQ(mins[k], m.mins[k]) << k;
            EXPECT_FLOAT_EQ(maxs[k], m.maxs[k]) << k;
        }
    }
    EXPECT_FALSE(log.Has("Couldn't find")) << log.Text();
    EXPECT_FALSE(log.Has("could not find")) << log.Text();
}

} // namespace
