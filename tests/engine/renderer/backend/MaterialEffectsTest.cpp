// Material run-time effects in the back end: waveforms, noise, texture
// matrices, colour and alpha generators and animated images, at chosen
// scene times, with the renderer's own tables.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_exp_eval.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"

namespace {

// The scene time and the current entity are globals of the back end, so a test sets them first and
// then calls the function under test, which reads them from there. At() moves the clock without
// drawing a frame.
class MaterialEffects : public StartedRenderer {
protected:
    // The colour test points currentEntity at an entity on its own stack, which is gone once the
    // test body returns. The globals are cleared before the base class shuts down, so that no
    // later test inherits the pointer, the time or the atlas step.
    void TearDown() override {
        backEnd.currentEntity = nullptr;
        backEnd.refdef.floatTime = 0;
        tr.fatLightmapStep = 0;
        StartedRenderer::TearDown();
    }
    void At(float time) { backEnd.refdef.floatTime = time; }
    // Where the texture matrix takes a coordinate.
    static void Apply(const matrix_t m, float s, float t, float& outS, float& outT) {
        // The matrix is stored by columns: 0 and 4 are the s row's factors and 12 its offset. The
        // third coordinate counts as zero and there is no division.
        outS = m[0] * s + m[4] * t + m[12];
        outT = m[1] * s + m[5] * t + m[13];
    }
};

TEST_F(MaterialEffects, WaveformsReadTheirTablesAtTheSceneTime) {
    // A position of phase + time * frequency picks the table entry, with 1024 entries to a cycle:
    // 0.25 reads entry 256, 0.125 entry 128, and -0.25 wraps to 768. The noise row expects the
    // sine table, since RB_WaveValue does not compute noise itself; RB_NoiseValue is checked
    // separately below.
    struct Case {
        int func;
        float base, amplitude, phase, frequency, time, expected;
    } cases[] = {
        {GF_SQUARE, 0, 1, 0.5f, 0, 0, -1},
        {GF_SAWTOOTH, 0, 1, 0.5f, 0, 0, 0.5f},
        {GF_NOISE, 0, 1, 0.25f, 0, 0, tr.sinTable[256]},
        {GF_SIN, 0.5f, 0.5f, 0, 1, 0.25f, 0.5f + 0.5f * tr.sinTable[256]},
        {GF_TRIANGLE, 1, 2, 0, 1, 0.125f, 1 + 2 * tr.triangleTable[128]},
        {GF_INVERSE_SAWTOOTH, 0, 1, 0, 1, 0.25f, tr.inverseSawToothTable[256]},
        // Negative arguments wrap.
        {GF_SAWTOOTH, 0, 1, 0, 1, -0.25f, tr.sawToothTable[768]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        At(c.time);
        waveParams_t wave{c.func, c.base, c.amplitude, c.phase, c.frequency};
        EXPECT_FLOAT_EQ(RB_WaveValue(wave), c.expected);
    }
    // Noise adds the phase before the frequency and blends two hashed values.
    At(1.0f);
    waveParams_t noise{GF_NOISE, 1, 2, 0.5f, 2};
    // Four chained lookups, each masked to 0..255, so the result can index noiseValues directly.
    auto h = [](int k) {
        for (int n = 0; n < 4; ++n) k = noisePermutation[k & 255];
        return k & 255;
    };
    // (1 + 0.5) * 2 is exactly 3, so the blend gives its whole weight to one value. Adding the
    // phase last would land on 2.5 instead.
    float expected = 1 + 2 * noiseValues[h(3)];
    EXPECT_FLOAT_EQ(RB_NoiseValue(noise), expected);
}

TEST_F(MaterialEffects, TextureMatricesFollowTheModifiersInOrder) {
    textureBundle_t bundle{};
    matrix_t m;
    RB_BuildTextureMatrix(bundle, m);
    matrix_t identity;
    MatrixIdentity(identity);
    EXPECT_TRUE(MatrixCompare(m, identity));

    texModInfo_t mods[2]{};
    // The bundle keeps a pointer to this array, so the edits to mods below take effect without
    // setting it again.
    bundle.texMods = mods;
    bundle.numTexMods = 1;
    float s, t;

    mods[0].type = TMOD_ROTATE;
    mods[0].rotateSpeed = 90;
    At(1.0f);
    RB_BuildTextureMatrix(bundle, m);
    // Minus 90 degrees about the centre: (1, 0.5) goes to (0.5, 0).
    Apply(m, 1, 0.5f, s, t);
    EXPECT_NEAR(s, 0.5f, 1e-5);
    EXPECT_NEAR(t, 0.0f, 1e-5);

    // The same 90 degrees given as an expression turns the other way: (1, 0.5) goes to (0.5, 1).
    mods[0] = texModInfo_t{};
    mods[0].type = TMOD_ROTATE2;
    mods[0].rExp.active = true;
    mods[0].rExp.numOps = 1;
    mods[0].rExp.ops[0] = {OP_NUM, 90};
    RB_BuildTextureMatrix(bundle, m);
    Apply(m, 1, 0.5f, s, t);
    EXPECT_NEAR(s, 0.5f, 1e-5);
    EXPECT_NEAR(t, 1.0f, 1e-5);

    mods[0] = texModInfo_t{};
    mods[0].type = TMOD_SCROLL;
    mods[0].scroll[0] = 0.5f;
    // 0.5 * 3 is 1.5, of which only the fraction 0.5 remains as the offset.
    At(3.0f);
    RB_BuildTextureMatrix(bundle, m);
    Apply(m, 0, 0, s, t);
    EXPECT_FLOAT_EQ(s, 0.5f);
    EXPECT_FLOAT_EQ(t, 0.0f);

    // The expression pair of "scale" is used as it is; the first modifier is outermost.
    mods[0] = texModInfo_t{};
    mods[0].type = TMOD_SCALE2;
    mods[0].sExp = {{{OP_NUM, 2.5f}}, 1, true};
    mods[0].tExp = {{{OP_NUM, 3.0f}}, 1, true};
    mods[1].type = TMOD_SCROLL2;
    mods[1].sExp = {{{OP_NUM, 1.25f}}, 1, true};
    bundle.numTexMods = 2;
    RB_BuildTextureMatrix(bundle, m);
    // The scroll of 1.25 keeps its fraction 0.25 and acts first: (1 + 0.25) * 2.5 = 3.125. In the
    // opposite order s would be 2.75.
    Apply(m, 1, 1, s, t);
    EXPECT_FLOAT_EQ(s, 2.5f * 1.25f);
    EXPECT_FLOAT_EQ(t, 3.0f);

    // A light-mapped stage of an atlas world scales matrix 0 by the atlas step.
    shaderStage_t stage{};
    stage.tcGenLightmap = true;
    tr.fatLightmapStep = 16;
    Tess_ComputeTexMatrices(&stage);
    EXPECT_FLOAT_EQ(tess.texMatrices[0][0], 16.0f);
    EXPECT_FLOAT_EQ(tess.texMatrices[1][0], 1.0f);
}

TEST_F(MaterialEffects, ColourGeneratorsAnimateAsComputed) {
    shaderStage_t stage{};
    stage.rgbGen = CGEN_WAVEFORM;
    stage.rgbWave = {GF_SIN, 0.5f, 0.5f, 0, 1};
    stage.alphaGen = AGEN_WAVEFORM;
    stage.alphaWave = {GF_SAWTOOTH, 0, 1, 0, 1};
    At(0.0f);
    Tess_ComputeColor(&stage);
    EXPECT_FLOAT_EQ(tess.stageColor[0], 0.5f);
    EXPECT_FLOAT_EQ(tess.stageColor[3], 0.0f);
    At(0.25f);
    Tess_ComputeColor(&stage);
    EXPECT_FLOAT_EQ(tess.stageColor[0], 0.5f + 0.5f * tr.sinTable[256]);
    EXPECT_FLOAT_EQ(tess.stageColor[3], 0.25f);

    trRefEntity_t entity{};
    entity.e.materialColor[0] = 255;
    entity.e.materialColor[3] = 255;
    stage = shaderStage_t{};
    stage.rgbGen = CGEN_ONE_MINUS_ENTITY;
    stage.alphaGen = AGEN_CONST;
    stage.constantColor[3] = 128;
    // Without a current entity the result is black, not one minus black. Green tells the two
    // apart: 0 here, and 1 once the entity, whose green is 0, is set.
    Tess_ComputeColor(&stage);
    EXPECT_FLOAT_EQ(tess.stageColor[0], 0.0f);
    EXPECT_FLOAT_EQ(tess.stageColor[1], 0.0f);
    EXPECT_FLOAT_EQ(tess.stageColor[3], 128 / 255.0f);
    backEnd.currentEntity = &entity;
    Tess_ComputeColor(&stage);
    EXPECT_FLOAT_EQ(tess.stageColor[0], 0.0f);
    EXPECT_FLOAT_EQ(tess.stageColor[1], 1.0f);
    EXPECT_FLOAT_EQ(tess.stageColor[2], 1.0f);

    // An expression on the entity's colour.
    stage = shaderStage_t{};
    stage.rgbGen = CGEN_CUSTOM_RGB;
    // Operands come before their operator: the entity's red of 255 counts as 1, and 1 * 0.5 gives
    // 0.5.
    stage.rgbExp = {{{OP_PARM0, 0}, {OP_NUM, 0.5f}, {OP_MUL, 0}}, 3, true};
    RB_SetupExpressionContext();
    Tess_ComputeColor(&stage);
    EXPECT_FLOAT_EQ(tess.stageColor[0], 0.5f);
}

TEST_F(MaterialEffects, AnimatedImagesStepWithTime) {
    textureBundle_t bundle{};
    bundle.numImages = 3;
    bundle.imageAnimationSpeed = 2;
    // The frame is time * speed rounded down, wrapped at the image count: 0.49 * 2 = 0.98 stays on
    // image 0, and 1.5 * 2 = 3 returns to it.
    EXPECT_EQ(R_BundleAnimationFrame(bundle, 0.0f), 0);
    EXPECT_EQ(R_BundleAnimationFrame(bundle, 0.49f), 0);
    EXPECT_EQ(R_BundleAnimationFrame(bundle, 0.5f), 1);
    EXPECT_EQ(R_BundleAnimationFrame(bundle, 1.0f), 2);
    EXPECT_EQ(R_BundleAnimationFrame(bundle, 1.5f), 0);
    EXPECT_EQ(R_BundleAnimationFrame(bundle, -3.0f), 0);
    bundle.numImages = 1;
    EXPECT_EQ(R_BundleAnimationFrame(bundle, 1.0f), 0);
}

} // namespace
