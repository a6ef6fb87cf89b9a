// A 2D test card drawn through the export table under Xvfb, without and
// with the render thread: pictures, gradients, rotated pictures, polygons,
// clip region, scissor, text at two sizes and an animated material. Known
// pixels are checked against colours computed from the inputs, the whole
// frame against a reviewed golden image, and "screenshotPNG" against the
// read-back.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/Color.h"
#include "engine/core/Command.h"
#include "engine/filesystem/File.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/PackagedRenderer.h"
#include "engine/renderer/backend/tr_screenshot.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_font.h"
#include "support/ImageWriter.h"

namespace {

// Shared by the tests and the renderer's clock callback. It has namespace scope so the captureless
// lambda in SetUp can read it, and it is atomic because that callback may run on the render thread
// while a test stores a new time.
std::atomic<int> clockMsec{0};

using namespace FrameCheck;

class Draw2D : public PackagedRenderer, public testing::WithParamInterface<bool> {
protected:
    Files PackageFiles() const override {
        TestSupport::Picture checker;
        checker.width = checker.height = 2;
        checker.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        return {
            {"gfx/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255))},
            {"gfx/checker.png", TestSupport::PngFile(checker)},
            {"fonts/mono.ttf", SystemFile(DEJAVU_MONO)},
            {"scripts/draw.shader", "draw/pulse\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen wave sin 0.5 0.5 0 1\n"
                                    "\t\tblendFunc blend\n\t}\n}\n"},
        };
    }
    // The test parameter picks the mode: false draws without the render thread, true with it.
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}};
    }
    void SetUp() override {
        PackagedRenderer::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it is checked
        // here before `re` is used.
        if (HasFatalFailure()) return;
        clockMsec = 0;
        ri.Milliseconds = [] { return clockMsec.load(); };
        white = re->RegisterShader("gfx/white", RSF_NOMIP);
        checker = re->RegisterShader("gfx/checker", RSF_NOMIP);
        pulse = re->RegisterShader("draw/pulse", RSF_NOMIP);
        small = re->RegisterFont("fonts/mono.ttf", nullptr, 16);
        large = re->RegisterFont("fonts/mono.ttf", nullptr, 32);
    }
    void TearDown() override {
        re->UnregisterFont(nullptr);
        re->UnregisterFont(nullptr);
        // Done here rather than at the end of the card test, because a failed ASSERT returns from
        // the test early while TearDown still runs.
        Cvar_SetString("r_speeds", nullptr);
        PackagedRenderer::TearDown();
    }

    // The colour stays in force for later pictures until the next Tint, so the order of calls in
    // DrawCard matters.
    void Tint(float r, float g, float b, float a) {
        const Color::Color c{r, g, b, a};
        re->SetColor(&c);
    }
    // Moves a pen along the baseline, one glyph per byte: topOffset lifts the picture above the
    // baseline and advance moves x on. The cast keeps bytes above 127 from becoming negative
    // character codes.
    void Text(fontInfo_t* font, float x, float baseline, const char* text) {
        for (const char* p = text; *p; ++p) {
            glyphInfo_t g;
            re->Glyph(font, static_cast<unsigned char>(*p), &g);
            re->DrawStretchPic(x, baseline - g.topOffset, g.imageWidth, g.imageHeight, g.s1, g.t1, g.s2, g.t2,
                               g.materialHandle);
            x += g.advance;
        }
    }
    // The probes in TestCardHasItsComputedColours repeat these coordinates, so moving a shape here
    // means moving its probes and renewing the golden image. The dark fill comes first because
    // everything else is drawn over it.
    void DrawCard() {
        Tint(0.1f, 0.1f, 0.1f, 1);
        re->DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, white);
        Tint(1, 0, 0, 1);
        re->DrawStretchPic(20, 20, 100, 60, 0, 0, 1, 1, white);
        Tint(1, 1, 1, 0.5f);
        re->DrawStretchPic(70, 40, 100, 60, 0, 0, 1, 1, white);
        Tint(0, 1, 0, 1);
        const Color::Color blue{0, 0, 1, 1};
        re->DrawStretchPicGradient(200, 20, 100, 100, 0, 0, 1, 1, white, &blue, 0);
        Tint(1, 1, 1, 1);
        // Turned by 45 degrees about its centre (400, 60), the square's corners lie 30 x 1.414 =
        // 42 pixels away. It therefore covers (400, 21), above its unrotated top edge at 30, and
        // uncovers (372, 32).
        re->DrawRotatedPic(370, 30, 60, 60, 0, 0, 1, 1, white, 45);

        // Zeroed vertexes leave blue at 0, so setting red, green and alpha gives yellow whatever
        // the current tint is.
        refPolyVert_t triangle[3] = {};
        const float corners[3][2] = {{20, 150}, {120, 150}, {20, 250}};
        for (int i = 0; i < 3; ++i) {
            triangle[i].xyz[0] = corners[i][0];
            triangle[i].xyz[1] = corners[i][1];
            triangle[i].modulate[0] = triangle[i].modulate[1] = triangle[i].modulate[3] = 255;
        }
        re->Add2dPolys(triangle, 3, white);
        refPolyVert_t quad[4] = {};
        const float square[4][2] = {{140, 150}, {220, 150}, {220, 230}, {140, 230}};
        for (int i = 0; i < 4; ++i) {
            quad[i].xyz[0] = square[i][0];
            quad[i].xyz[1] = square[i][1];
            quad[i].modulate[0] = quad[i].modulate[2] = quad[i].modulate[3] = 255;
        }
        int indexes[6] = {0, 1, 2, 0, 2, 3};
        // The offset (10, 0) moves the square from x 140..220 to 150..230, which is why x = 145
        // must still show the background.
        re->Add2dPolysIndexed(quad, 4, indexes, 6, 10, 0, white);

        re->DrawStretchPic(250, 150, 80, 80, 0, 0, 1, 1, checker);
        const float clip[4] = {400, 150, 440, 250};
        re->SetClipRegion(clip);
        re->DrawStretchPic(380, 150, 80, 80, 0, 0, 1, 1, checker);
        // Without this reset the region would go on cutting the scissored picture, the text and
        // the pulse, which lie outside it.
        re->SetClipRegion(nullptr);

        // The scissor counts y from the bottom: 480 - 250 = 230 is its lower edge, so with height
        // 100 it spans rows 150 to 250 from the top, and columns 480 to 540.
        re->ScissorSet(480, 480 - 250, 60, 100);
        re->DrawStretchPic(460, 150, 120, 120, 0, 0, 1, 1, white);
        re->ScissorEnable(false);

        Text(small, 20, 320, "Korvessa 16");
        Text(large, 20, 380, "Korvessa 32");
        re->DrawStretchPic(560, 400, 60, 60, 0, 0, 1, 1, pulse);
    }
    // The frame as drawn so far, rows from the bottom.
    std::vector<uint8_t> ReadBack() {
        R_SyncRenderThread();
        // The back end is idle: the open 2D batch is drawn here.
        if (tess.numIndexes) Tess_End();
        std::vector<uint8_t> pixels(640 * 480 * 3);
        // Rows must be tightly packed for the index arithmetic in At. The value 4 put back
        // afterwards is GL's default.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return pixels;
    }
    // The pixel at (x, y) of the window, the origin at the top left.
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) {
        // Row 0 of the read-back is the bottom of the window, so y = 0 maps to row 479. There is
        // no bounds check: x must be within 0..639 and y within 0..479.
        const uint8_t* p = &pixels[((479 - y) * 640 + x) * 3];
        return {p[0], p[1], p[2]};
    }

    qhandle_t white = 0, checker = 0, pulse = 0;
    fontInfo_t* small = nullptr;
    fontInfo_t* large = nullptr;
};

TEST_P(Draw2D, TestCardHasItsComputedColours) {
    ASSERT_GT(white, 0);
    ASSERT_GT(checker, 0);
    ASSERT_GT(pulse, 0);
    ASSERT_TRUE(small && large);
    // DrawCard's coordinates are compared with window pixels one to one, and ReadBack and At have
    // this size built in.
    ASSERT_EQ(config.windowWidth, 640);
    ASSERT_EQ(config.windowHeight, 480);
    TemporaryHome home;
    // Turns on the statistics whose " batches " and " draws " lines are looked for in the log
    // after the frame ends.
    Cvar_SetString("r_speeds", "1");

    re->BeginFrame();
    DrawCard();
    LogCapture log;
    // Issued after the whole card and before EndFrame, so the screenshot and the read-back below
    // show the same picture.
    Cmd::ExecuteCommand("screenshotPNG card");
    std::vector<uint8_t> pixels = ReadBack();
    const int background = 25; // 0.1 x 255, truncated
    const int half = 127;      // 0.5 x 255, truncated
    ExpectNear(At(pixels, 5, 5), {background, background, background}, 1, "background");
    ExpectNear(At(pixels, 40, 30), {255, 0, 0}, 1, "red picture");
    ExpectNear(At(pixels, 100, 60), {255, half, half}, 2, "half white over red");
    // Blended by hand in integers: 127 + 25 x 128 / 255 = 127 + 12 = 139 in every channel.
    ExpectNear(At(pixels, 150, 90), {half + background * (255 - half) / 255, half + background * (255 - half) / 255,
                                     half + background * (255 - half) / 255},
               2, "half white over the background");
    ExpectNear(At(pixels, 250, 21), {0, 252, 3}, 3, "gradient top");
    ExpectNear(At(pixels, 250, 70), {0, 126, 129}, 3, "gradient middle");
    ExpectNear(At(pixels, 250, 118), {0, 3, 252}, 3, "gradient bottom");
    ExpectNear(At(pixels, 400, 60), {255, 255, 255}, 1, "rotated centre");
    ExpectNear(At(pixels, 400, 21), {255, 255, 255}, 1, "rotated corner above the square");
    ExpectNear(At(pixels, 372, 32), {background, background, background}, 1, "unrotated corner");
    ExpectNear(At(pixels, 40, 170), {255, 255, 0}, 1, "triangle");
    ExpectNear(At(pixels, 110, 240), {background, background, background}, 1, "outside the triangle");
    ExpectNear(At(pixels, 190, 190), {255, 0, 255}, 1, "translated indexed polygon");
    ExpectNear(At(pixels, 145, 190), {background, background, background}, 1, "before the translation");
    // s = (262.5 - 250) / 80 = 0.16 lies outside the first texel centre at 0.25, so the colour is
    // pure only while the edge is clamped; wrapping would mix in the opposite texel.
    ExpectNear(At(pixels, 262, 162), {255, 0, 0}, 3, "checker red");
    ExpectNear(At(pixels, 318, 162), {0, 255, 0}, 3, "checker green");
    ExpectNear(At(pixels, 262, 218), {0, 0, 255}, 3, "checker blue");
    ExpectNear(At(pixels, 318, 218), {255, 255, 255}, 3, "checker white");
    // The clip region keeps the visible part's texture coordinates.
    // Pixel centres at s = (x + 0.5 - 380) / 80; linear filtering between the two texels.
    ExpectNear(At(pixels, 405, 162), {220, 35, 0}, 2, "clipped checker, red side");
    ExpectNear(At(pixels, 435, 162), {29, 226, 0}, 2, "clipped checker, green side");
    // The picture itself spans x 380..460, so it is the clip region that keeps this pixel dark.
    ExpectNear(At(pixels, 395, 162), {background, background, background}, 1, "left of the clip region");
    ExpectNear(At(pixels, 445, 162), {background, background, background}, 1, "right of the clip region");
    ExpectNear(At(pixels, 500, 200), {255, 255, 255}, 1, "inside the scissor");
    ExpectNear(At(pixels, 470, 200), {background, background, background}, 1, "outside the scissor");
    ExpectNear(At(pixels, 590, 430), {half, half, half}, 1, "pulse at time 0");

    // Text: the larger size covers more bright pixels than the smaller.
    auto bright = [&](int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 20; x < 400; ++x) count += At(pixels, x, y).r > 200;
        return count;
    };
    int smallText = bright(300, 330), largeText = bright(340, 390);
    // A floor for the small text, so that the ratio below cannot pass merely because nothing was
    // drawn.
    EXPECT_GT(smallText, 100);
    // Twice the size covers roughly four times the area; 3 leaves room for rasterisation.
    EXPECT_GT(largeText, 3 * smallText);

    // The screenshot equals the read-back; its message comes once the file exists.
    re->EndFrame(nullptr, nullptr);
    // With the render thread on, the frame may still be in progress after EndFrame, so the log and
    // the file are examined only after this wait.
    R_SyncRenderThread();
    EXPECT_TRUE(log.Has("Wrote screenshots/korvessa-card.png")) << log.Text();
    EXPECT_TRUE(log.Has(" batches ")) << log.Text();
    EXPECT_TRUE(log.Has(" draws ")) << log.Text();
    std::string png = ReadFile(home.dir.Path() + "/screenshots/korvessa-card.png");
    int width = 0, height = 0;
    std::vector<uint8_t> shot = DecodePng(png, width, height);
    // ReadBack starts at the bottom row and the decoded PNG at the top, so the rows are flipped
    // before comparing.
    std::vector<uint8_t> topDown = TopDown(pixels, 640, 480);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_TRUE(shot == topDown);

    // The whole frame against the reviewed golden image.
    // Glyph edges may rasterise a little differently between drivers.
    ExpectMatchesGolden(topDown, 640, 480, "draw2d_card.png", 200);
}

TEST_P(Draw2D, AnimatedMaterialFollowsTheClock) {
    const struct {
        int msec;
        int expected;
    } times[] = {{0, 127}, {250, 255}, {750, 0}, {125, 217}};
    for (const auto& t : times) {
        SCOPED_TRACE(t.msec);
        // Set before the frame begins, so the whole frame is drawn at one time.
        clockMsec = t.msec;
        re->BeginFrame();
        // Black stays the current tint while the pulse is drawn, so its brightness must come from
        // the wave and not from SetColor.
        Tint(0, 0, 0, 1);
        re->DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, white);
        re->DrawStretchPic(100, 100, 50, 50, 0, 0, 1, 1, pulse);
        std::vector<uint8_t> pixels = ReadBack();
        // 0.5 + 0.5 sin(2 pi t) through the renderer's sine table.
        waveParams_t wave{GF_SIN, 0.5f, 0.5f, 0, 1};
        // One period is 1024 entries: 125 ms gives index 128, an eighth of a turn, where the sine
        // is 0.707 and the grey 218. The mask wraps times past one second.
        float table = tr.sinTable[static_cast<int>(t.msec * 0.001 * 1024) & 1023];
        int computed = static_cast<int>((wave.base + wave.amplitude * table) * 255 + 0.5f);
        // Checks the table against values worked out by hand, so a wrong table cannot agree with
        // itself in the pixel check below.
        EXPECT_NEAR(computed, t.expected, 1);
        ExpectNear(At(pixels, 125, 125), {computed, computed, computed}, 1, "pulse");
        re->EndFrame(nullptr, nullptr);
    }
    R_SyncRenderThread();
}

INSTANTIATE_TEST_SUITE_P(Smp, Draw2D, testing::Bool());

} // namespace
