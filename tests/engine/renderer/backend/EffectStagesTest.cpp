// The screen-space stages under Xvfb over a known background: a screen
// stage shows the image it samples times the stage colour, never the
// batch's vertex colours; a portal stage darkens it with the eye distance
// over its range; a heat-haze stage over a flat normal map leaves the view
// as it was, drawn from a copy of it; every permutation of the stage and
// fog programs builds.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/renderer/PackagedRenderer.h"
#include "engine/renderer/SceneFrame.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/tr_local.h"
#include "support/ImageWriter.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;

class EffectStagesTest : public PackagedRenderer {
protected:
    // The screen program exists only with bloom.
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return {{"r_bloom", "1"}}; }
    void TearDown() override {
        PackagedRenderer::TearDown();
        Cvar_SetString("r_bloom", nullptr);
    }
    Files PackageFiles() const override {
        const std::string shaders =
            "special/screen\n{\n{\nstage screenMap\nmap textures/blue\nrgbGen const ( 0.5 0.5 0.5 )\n}\n}\n"
            "special/portal\n{\nportal 256\nsort opaque\n{\nstage portalMap\nmap textures/blue\n}\n}\n"
            "special/haze\n{\n{\nstage heathazeMap\nmap textures/flat\ndeformMagnitude 1\n}\n}\n"
            "special/liquid\n{\nsort underwater\n{\nstage liquidMap\nmap textures/flat\nfresnelScale 0\nfresnelBias 0\n"
            "fogDensity 0.01\nrgbGen const ( 0.2 0.6 0.4 )\n}\n}\n"
            "special/clear\n{\nsort underwater\n{\nstage liquidMap\nmap textures/flat\nfresnelScale 0\nfresnelBias 0\n"
            "fogDensity 0\n}\n}\n"
            "special/opaque\n{\n{\nmap textures/blue\n}\n}\n";
        return {{"scripts/special.shader", shaders},
                {"textures/blue.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 0, 0, 240, 255))},
                {"textures/flat.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 128, 128, 255, 255))},
                {"gfx/grey.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 90, 150, 30, 255))}};
    }
    // One frame: a 2D background, then a red-vertexed square 64 units ahead
    // covering the middle of the view, drawn with the material.
    // With behind, a second material's square 128 units ahead, larger,
    // behind the first.
    std::vector<uint8_t> Draw(qhandle_t material, qhandle_t background, qhandle_t behind = 0) {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        const refSceneDef_t scene = LevelScene(eye, forward, RDF_NOWORLDMODEL, 73.74f, WIDTH, HEIGHT);
        return DrawAndRead(re, scene, [&] {
            re->DrawStretchPic(0, 0, WIDTH, HEIGHT, 0, 0, 1, 1, background);
            if (behind) AddSquare(behind, 128, 48);
            if (material) AddSquare(material, 64, 16);
        });
    }
    void AddSquare(qhandle_t material, float distance, float half) {
        refPolyVert_t quad[4] = {};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            quad[i].xyz[0] = distance;
            quad[i].xyz[1] = corners[i][0] * half;
            quad[i].xyz[2] = corners[i][1] * half;
            quad[i].st[0] = (corners[i][0] + 1) / 2;
            quad[i].st[1] = (corners[i][1] + 1) / 2;
            quad[i].modulate[0] = quad[i].modulate[3] = 255;
        }
        re->AddPolyToScene(material, 4, quad);
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) { return PixelAt(pixels, WIDTH, x, y); }
};

TEST_F(EffectStagesTest, ScreenAndPortalStagesTakeTheStageColour) {
    const qhandle_t background = re->RegisterShader("gfx/grey", RSF_NOMIP);
    const qhandle_t screen = re->RegisterShader("special/screen", 0);
    const qhandle_t portal = re->RegisterShader("special/portal", 0);
    ASSERT_EQ(ST_SCREENMAP, R_GetShaderByHandle(screen)->stages[0]->type);
    ASSERT_EQ(ST_PORTALMAP, R_GetShaderByHandle(portal)->stages[0]->type);
    // The image times the constant stage colour 0.5; red vertexes would give black.
    ExpectNear(At(Draw(screen, background), WIDTH / 2, HEIGHT / 2), {0, 0, 120}, 2, "screen");
    // Sorted as opaque so the main pass draws it (a portal-sorted surface only
    // marks the stencil). The centre of the square is 64 units from the eye:
    // 1 - 64 / 256 of the image.
    ExpectNear(At(Draw(portal, background), WIDTH / 2, HEIGHT / 2), {0, 0, 180}, 2, "portal");
    ExpectNear(At(Draw(portal, background), 10, 10), {90, 150, 30}, 2, "around the square");
}

TEST_F(EffectStagesTest, HeatHazeOverAFlatNormalMapLeavesTheViewAsItWas) {
    const qhandle_t background = re->RegisterShader("gfx/grey", RSF_NOMIP);
    const qhandle_t haze = re->RegisterShader("special/haze", 0);
    ASSERT_EQ(ST_HEATHAZEMAP, R_GetShaderByHandle(haze)->stages[0]->type);
    ExpectNear(At(Draw(haze, background), WIDTH / 2, HEIGHT / 2), {90, 150, 30}, 2, "behind the haze");
}

// A liquid stage over an opaque blue square 64 units behind it: the copy of
// the scene refracted straight through (a flat normal map, no Fresnel
// share), under the liquid's fog: mix(fog colour, behind, 2^-(64 x density))
// at the middle, where both squares lie straight ahead. The parameter is
// "r_liquidMapping": off, the liquid draws nothing.
class LiquidStageTest : public EffectStagesTest, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_bloom", "1"}, {"r_liquidMapping", GetParam() ? "1" : "0"}};
    }
};

TEST_P(LiquidStageTest, TheLiquidFogsWhatLiesBehindIt) {
    const qhandle_t background = re->RegisterShader("gfx/grey", RSF_NOMIP);
    const qhandle_t fogged = re->RegisterShader("special/liquid", 0);
    const qhandle_t clear = re->RegisterShader("special/clear", 0);
    const qhandle_t opaque = re->RegisterShader("special/opaque", 0);
    ASSERT_EQ(ST_LIQUIDMAP, R_GetShaderByHandle(fogged)->stages[0]->type);
    const Rgb behind = At(Draw(0, background, opaque), WIDTH / 2, HEIGHT / 2);
    ExpectNear(behind, {0, 0, 240}, 2, "the square behind");
    const float f = GetParam() ? std::exp2(-64 * 0.01f) : 1.0f;
    const float fog[3] = {0.2f * 255, 0.6f * 255, 0.4f * 255};
    const Rgb expected = {static_cast<int>(std::lround(fog[0] + (behind.r - fog[0]) * f)),
                          static_cast<int>(std::lround(fog[1] + (behind.g - fog[1]) * f)),
                          static_cast<int>(std::lround(fog[2] + (behind.b - fog[2]) * f))};
    ExpectNear(At(Draw(fogged, background, opaque), WIDTH / 2, HEIGHT / 2), expected, 3, "through the fogged liquid");
    ExpectNear(At(Draw(clear, background, opaque), WIDTH / 2, HEIGHT / 2), behind, 2, "through the clear liquid");
    // Beside both squares the background is as it was.
    ExpectNear(At(Draw(fogged, background, opaque), 10, 10), {90, 150, 30}, 2, "around the squares");
}

INSTANTIATE_TEST_SUITE_P(LiquidMapping, LiquidStageTest, testing::Bool());

} // namespace

namespace {

// The liquid program exists only with liquid mapping, the screen program
// only with bloom; relief mapping lets the liquid's relief variants build.
class SpecialProgramsTest : public StartedRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_liquidMapping", "1"}, {"r_bloom", "1"}, {"r_reliefMapping", "1"}};
    }
    void TearDown() override {
        StartedRenderer::TearDown();
        for (const char* name : {"r_liquidMapping", "r_bloom", "r_reliefMapping"}) Cvar_SetString(name, nullptr);
    }
};

TEST_F(SpecialProgramsTest, EveryPermutationOfTheStageProgramsBuilds) {
    GLShader_liquid* liquid = gl_program_liquid;
    GLShader_heatHaze* haze = gl_program_heatHaze;
    GLShader_fogQuake3* fog = gl_program_fogQuake3;
    ASSERT_NE(nullptr, liquid);
    ASSERT_NE(nullptr, haze);
    ASSERT_NE(nullptr, fog);
    ASSERT_NE(nullptr, gl_program_screen);
    for (int m = 0; m < 8; ++m) {
        SCOPED_TRACE(m);
        const bool a = m & 1, b = m & 2;
        liquid->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(a);
        liquid->SetMacro_USE_RELIEF_MAPPING(b);
        ASSERT_NO_THROW(liquid->BindProgram(0));
        EXPECT_TRUE(liquid->_currentPermutation->ready) << "liquid";
        // Skinning, animation and sprites exclude one another: one at a time.
        const bool skin = m == 1 && glConfig2.vboVertexSkinningAvailable, animation = m == 2, sprite = m == 4;
        haze->SetMacro_USE_VERTEX_SKINNING(skin);
        haze->SetMacro_USE_VERTEX_ANIMATION(animation);
        haze->SetMacro_USE_VERTEX_SPRITE(sprite);
        ASSERT_NO_THROW(haze->BindProgram(0));
        EXPECT_TRUE(haze->_currentPermutation->ready) << "heat haze";
        fog->SetMacro_USE_VERTEX_SKINNING(skin);
        fog->SetMacro_USE_VERTEX_ANIMATION(animation);
        ASSERT_NO_THROW(fog->BindProgram(0));
        EXPECT_TRUE(fog->_currentPermutation->ready) << "fog";
    }
    for (GLShader* program : std::initializer_list<GLShader*>{gl_program_screen, gl_program_portal, gl_program_skybox,
                                                              gl_program_fogGlobal}) {
        ASSERT_NE(nullptr, program);
        ASSERT_NO_THROW(program->BindProgram(0));
        EXPECT_TRUE(program->_currentPermutation->ready);
    }
    GL_BindNullProgram();
}

} // namespace
