// Post-processing under Xvfb: the camera pass grades the main frame buffer
// into the window through the weighted colour grades and the gamma, and the
// bloom adds the blurred bright part of the view; pixels are checked against
// colours computed from the walls of a room.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/ColourRoom.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/tr_local.h"

namespace {

using namespace FrameCheck;
using ColourRoom::WALL;

constexpr int GREY = 191;

// A 16 x 256 grade whose every entry is the inverse of the identity's.
TestSupport::Picture InvertingGrade() {
    TestSupport::Picture p;
    p.width = 16;
    p.height = 256;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 16; ++x)
            p.rgba.insert(p.rgba.end(), {static_cast<uint8_t>(255 - 17 * x), static_cast<uint8_t>(255 - 17 * (y % 16)),
                                         static_cast<uint8_t>(255 - 17 * (y / 16)), 255});
    return p;
}

class PostProcess : public PakFilesRenderer {
protected:
    void SetUp() override {
        // The +x wall's middle is a grey diamond, bright enough to bloom.
        auto files = ColourRoom::Files(ColourRoom::RoomMap(7, "textures/grey"),
                                       "textures/grey\n{\n{\nmap textures/grey_d\n}\n}\n");
        files.emplace_back("textures/grey_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, GREY, GREY, GREY, 255)));
        files.emplace_back("gfx/invert.png", TestSupport::PngFile(InvertingGrade(), false));
        StartWith("post", files, 96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    void TearDown() override {
        for (const char* name : {"r_gamma", "r_bloom"}) Cvar_SetString(name, nullptr);
        PakFilesRenderer::TearDown();
    }
    // The window's centre and a pixel of the frame around the diamond,
    // after a scene with these grading weights.
    std::pair<Rgb, Rgb> Frame(const float weights[4], qhandle_t grade = 0) {
        re->BeginFrame();
        if (grade) re->SetColorGrading(1, grade);
        re->ClearScene();
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f);
        std::copy(weights, weights + 4, scene.gradingWeights);
        re->RenderScene(&scene);
        R_SyncRenderThread();
        if (tess.numIndexes) Tess_End();
        std::pair<Rgb, Rgb> pixels = {ColourRoom::Pixel(320, 240), ColourRoom::Pixel(320 + 250, 240)};
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
    static int Gamma(int value, float gamma) { return static_cast<int>(std::lround(255 * std::pow(value / 255.0, 1 / gamma))); }
};

TEST_F(PostProcess, CameraPassGradesWithTheWeightedSlots) {
    const float none[4] = {0, 0, 0, 0}, first[4] = {1, 0, 0, 0}, second[4] = {0, 1, 0, 0}, half[4] = {0.5f, 0.5f, 0, 0};
    const Rgb grey = {GREY, GREY, GREY}, wall = {WALL[0][0], WALL[0][1], WALL[0][2]};
    // Slot 0 holds the identity; a scene that weights nothing shows its image ungraded.
    auto plain = Frame(none);
    ExpectNear(plain.first, grey, 2, "no weights: centre");
    ExpectNear(plain.second, wall, 2, "no weights: frame");
    ExpectNear(Frame(first).second, wall, 2, "identity grade");

    qhandle_t invert = re->RegisterShader("gfx/invert", 1);
    ASSERT_GT(invert, 0);
    auto inverted = Frame(second, invert);
    ExpectNear(inverted.first, {255 - GREY, 255 - GREY, 255 - GREY}, 3, "inverted: centre");
    ExpectNear(inverted.second, {255 - wall.r, 255 - wall.g, 255 - wall.b}, 3, "inverted: frame");
    // Half of each: every channel lands on 127.5.
    ExpectNear(Frame(half).second, {128, 128, 128}, 3, "half identity, half inverse");
}

TEST_F(PostProcess, CameraPassAppliesTheGamma) {
    Cvar_SetString("r_gamma", "2");
    const float first[4] = {1, 0, 0, 0};
    auto frame = Frame(first);
    ExpectNear(frame.first, {Gamma(GREY, 2), Gamma(GREY, 2), Gamma(GREY, 2)}, 3, "grey");
    ExpectNear(frame.second, {Gamma(WALL[0][0], 2), Gamma(WALL[0][1], 2), Gamma(WALL[0][2], 2)}, 3, "wall");
}

class PostProcessBloom : public PostProcess {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return {{"r_bloom", "1"}}; }
};

TEST_F(PostProcessBloom, BrightPartsGainTheirBloomAndDarkOnesKeepTheirColour) {
    const float first[4] = {1, 0, 0, 0};
    auto frame = Frame(first);
    // Grey of luminance c above 0.71 adds c (c - 0.71) / 0.29 where the
    // blur sees only grey; the wall's luminance 0.29 adds nothing.
    double c = GREY / 255.0;
    int bloomed = static_cast<int>(std::lround(255 * (c + c * (c - 0.71) / 0.29)));
    ExpectNear(frame.first, {bloomed, bloomed, bloomed}, 3, "grey diamond");
    ExpectNear(frame.second, {WALL[0][0], WALL[0][1], WALL[0][2]}, 2, "dark wall");
}

} // namespace


namespace {

class PostProcessFXAA : public PostProcess {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return {{"r_FXAA", "1"}}; }
    void TearDown() override {
        Cvar_SetString("r_FXAA", nullptr);
        PostProcess::TearDown();
    }
};

// Greens along a row crossing the diamond's slanted edge 40 rows above the
// centre (the edge at 120 pixels right of it), and the diamond's centre.
std::pair<std::vector<int>, Rgb> EdgeRow(refExports_t* re) {
    re->BeginFrame();
    re->ClearScene();
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f);
    re->RenderScene(&scene);
    R_SyncRenderThread();
    std::vector<int> greens;
    for (int x = 320 + 112; x <= 320 + 128; ++x) greens.push_back(ColourRoom::Pixel(x, 240 + 40).g);
    Rgb centre = ColourRoom::Pixel(320, 240);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    return {greens, centre};
}

// Pixels of the row that are neither the diamond's grey nor the wall's.
int Foreign(const std::vector<int>& greens) {
    int count = 0;
    for (int g : greens) count += std::abs(g - WALL[0][1]) > 3 && std::abs(g - GREY) > 3;
    return count;
}

TEST_F(PostProcessFXAA, SmoothsTheSlantedEdgeAndKeepsEvenAreas) {
    // The same view unfiltered (a latched setting: the pass reads the value
    // the renderer holds each frame) and filtered.
    r_FXAA->integer = 0;
    auto plain = EdgeRow(re);
    r_FXAA->integer = 1;
    auto smoothed = EdgeRow(re);
    std::string rows;
    for (size_t i = 0; i < plain.first.size(); ++i)
        rows += std::to_string(plain.first[i]) + "/" + std::to_string(smoothed.first[i]) + " ";
    SCOPED_TRACE(rows);
    // Unfiltered, the row steps once from the diamond's grey to the wall.
    EXPECT_EQ(0, Foreign(plain.first));
    size_t step = 0;
    int steps = 0;
    for (size_t i = 1; i < plain.first.size(); ++i) {
        if (plain.first[i] != plain.first[i - 1]) {
            step = i;
            steps++;
        }
    }
    ASSERT_EQ(1, steps);
    // Filtered, the pixels beside the step blend its two sides: strictly
    // between them, never past them; two pixels away nothing moves.
    int lo = std::min<int>(GREY, WALL[0][1]), hi = std::max<int>(GREY, WALL[0][1]);
    int blended = 0;
    for (size_t i = 0; i < plain.first.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(smoothed.first[i], lo);
        EXPECT_LE(smoothed.first[i], hi);
        bool nearStep = i + 2 >= step && i <= step + 1;
        if (!nearStep) EXPECT_EQ(smoothed.first[i], plain.first[i]);
        blended += nearStep && smoothed.first[i] > lo + 3 && smoothed.first[i] < hi - 3;
    }
    EXPECT_GE(blended, 1);
    ExpectNear(smoothed.second, plain.second, 1, "the even middle of the diamond");
    ExpectNear(smoothed.second, {GREY, GREY, GREY}, 2, "the even middle of the diamond");
}

} // namespace
