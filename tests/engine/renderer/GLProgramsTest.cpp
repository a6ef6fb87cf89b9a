// The renderer's program classes on the real GL: their composition, the
// permutations each builds from the built-in texts, and the sampler units
// and uniform uploads of built permutations.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GLCallCounter.h"
#include "StartedRenderer.h"
#include "engine/renderer/gl_binary_cache.h"
#include "engine/renderer/gl_shader_manager.h"
#include "engine/renderer/gl_shader_programs.h"
#include "engine/renderer/gl_shader_source.h"

namespace {

// The manager ready for programs made by hand: headers, driver hash and the
// default deform shader, with the binary cache in a home of its own.
class ProgramBuild : public StartedRenderer {
protected:
    void SetUp() override {
        StartedRenderer::SetUp();
        if (HasFatalFailure()) return;
        gl_shaderManager.FreeAll();
        home = std::make_unique<TemporaryHome>();
        ShaderKind = SHADERKIND_BUILTIN;
        gl_shaderManager.GenerateHeaders();
        gl_shaderManager._driverVersionHash = GLSL_DriverHash(glConfig.rendererString, glConfig.versionString);
        gl_shaderManager._shaderBinaryCacheInvalidated = false;
        ASSERT_EQ(gl_shaderManager.GetDeformShaderIndex(nullptr, 0), 0);
    }
    void TearDown() override {
        gl_shaderManager.FreeAll();
        home.reset();
        StartedRenderer::TearDown();
    }
    // Builds every combination; counts what became of them.
    struct outcome_t {
        int ready = 0, skipped = 0, invalid = 0;
    };
    outcome_t BuildEvery(GLShader* shader) {
        outcome_t outcome;
        uint32_t combinations = 1u << shader->GetCompileMacros().size();
        for (uint32_t macros = 0; macros < combinations; ++macros) {
            bool built = gl_shaderManager.BuildPermutation(shader, macros, 0);
            const GLShaderPermutation& record = shader->_permutations[macros];
            if (!built)
                ++outcome.invalid;
            else if (record.skipped)
                ++outcome.skipped;
            else if (record.ready)
                ++outcome.ready;
        }
        return outcome;
    }
    static GLint SamplerUnit(const GLShaderPermutation& record, const char* name) {
        GLint location = glGetUniformLocation(record.program, name);
        GLint unit = -1;
        if (location >= 0) glGetUniformiv(record.program, location, &unit);
        return unit;
    }
    std::unique_ptr<TemporaryHome> home;
};

TEST_F(ProgramBuild, GenericBuildsEveryCombinationItsMacrosAllow) {
    GLShader_generic generic;
    GLShader& shader = generic;
    gl_shaderManager.PrepareShader(&shader);
    ASSERT_EQ(shader._permutations.size(), 128u);
    EXPECT_NE(shader._checkSum, 0u);
    EXPECT_EQ(shader.GetName(), "generic");
    EXPECT_EQ(shader._vertexAttribsRequired, VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT);
    // Stored values packed in registration order, matrices first.
    EXPECT_EQ(generic.u_TextureMatrix::GetStorageOffset(), 0u);
    EXPECT_EQ(generic.u_ViewOrigin::GetStorageOffset(), 64u);
    EXPECT_EQ(generic.u_ViewUp::GetStorageOffset(), 76u);
    EXPECT_EQ(generic.u_AlphaThreshold::GetStorageOffset(), 88u);
    EXPECT_EQ(generic.u_ModelMatrix::GetStorageOffset(), 92u);
    EXPECT_EQ(generic.GLDeformStage::GetSlot(), 12u);
    EXPECT_STREQ(generic.GLDeformStage::GetName(), "u_Time");

    // Skinning, animation and sprites exclude each other; so do the two
    // texture-coordinate generators, and sprites with depth fade.
    const int pairs[][2] = {{0, 1}, {0, 2}, {1, 2}, {3, 4}, {2, 5}};
    int expectedValid = 0;
    for (uint32_t m = 0; m < 128; ++m) {
        bool valid = glConfig2.vboVertexSkinningAvailable || !(m & 1);
        for (const auto& pair : pairs)
            if ((m >> pair[0] & 1) && (m >> pair[1] & 1)) valid = false;
        expectedValid += valid;
    }
    outcome_t outcome = BuildEvery(&shader);
    EXPECT_EQ(outcome.ready, expectedValid);
    EXPECT_EQ(outcome.skipped, 0);
    EXPECT_EQ(outcome.invalid, 128 - expectedValid);

    const GLShaderPermutation& fade = shader._permutations[0x20];
    ASSERT_TRUE(fade.ready);
    EXPECT_EQ(SamplerUnit(fade, "u_ColorMap"), 0);
    EXPECT_EQ(SamplerUnit(fade, "u_DepthMap"), 1);
    EXPECT_NE(fade.uniformLocations[generic.u_DepthScale::GetSlot()], -1);
}

TEST_F(ProgramBuild, GenericBindsThePermutationOfItsActiveMacros) {
    GLShader_generic generic;
    GLShader& shader = generic;
    gl_shaderManager.PrepareShader(&shader);
    generic.SetMacro_USE_VERTEX_SPRITE(true);
    generic.SetMacro_USE_ALPHA_TESTING(true);
    shader.BindProgram(0);
    ASSERT_EQ(shader._currentPermutation, &shader._permutations[0x44]);
    EXPECT_EQ(glstate.currentProgram, shader._currentPermutation);

    // Vertex colours are read exactly when a generator asks for them.
    generic.SetUniform_ColorModulate(5, 0);
    EXPECT_EQ(shader._vertexAttribsOptional, VATTR_COLOR);
    generic.SetUniform_ColorModulate(1, 1);
    EXPECT_EQ(shader._vertexAttribsOptional, 0u);

    generic.SetMacro_USE_VERTEX_SKINNING(true);
    EXPECT_THROW(shader.BindProgram(0), ShaderException);
}

} // namespace
