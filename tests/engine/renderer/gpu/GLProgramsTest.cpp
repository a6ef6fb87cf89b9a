// The renderer's program classes on the real GL: their composition, the
// permutations each builds from the built-in texts, and the sampler units
// and uniform uploads of built permutations.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/gl_binary_cache.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/glsl_sources.h"
#include "support/TempDir.h"

namespace {

// One row per program class. The factory lets each test make a fresh object, so no slots, macros
// or permutations carry over. The three size_t fields are expected counts. The name and source
// fields differ where classes share a text: the three forwardLighting classes use one.
struct catalogueEntry_t {
    std::function<std::unique_ptr<GLShader>()> make;
    const char* name;
    const char* source;
    uint32_t attributes;
    size_t macros;
    size_t uniforms;
    size_t blocks;
    bool deformed;
};

// Gives every class a factory of the same signature, returning the base pointer, so that one table
// can hold them all.
template <typename T> std::unique_ptr<GLShader> Make() { return std::make_unique<T>(); }

// Vertex attribute masks, shortened for the table below and combined with OR.
constexpr uint32_t P = VATTR_POSITION, T = VATTR_TEXCOORD, Q = VATTR_QTANGENT, C = VATTR_COLOR;
// Rows pair by index with the layouts table further down, so a class added, removed or moved here
// needs the same change there.
const catalogueEntry_t catalogue[] = {
    {Make<GLShader_generic>, "generic", "generic", P | T | Q, 7, 13, 0, true},
    {Make<GLShader_lightMapping>, "lightMapping", "lightMapping", P | T | Q | C, 9, 19, 1, true},
    {Make<GLShader_forwardLighting_omniXYZ>, "forwardLighting_omniXYZ", "forwardLighting", P | T | Q, 5, 22, 0, true},
    {Make<GLShader_forwardLighting_projXYZ>, "forwardLighting_projXYZ", "forwardLighting", P | T | Q, 5, 23, 0, true},
    {Make<GLShader_forwardLighting_directionalSun>, "forwardLighting_directionalSun", "forwardLighting", P | T | Q, 5,
     25, 0, true},
    {Make<GLShader_depthtile1>, "depthtile1", "depthtile1", P, 0, 1, 0, false},
    {Make<GLShader_depthtile2>, "depthtile2", "depthtile2", P, 0, 0, 0, false},
    {Make<GLShader_lighttile>, "lighttile", "lighttile", P | T, 0, 4, 1, false},
    {Make<GLShader_shadowFill>, "shadowFill", "shadowFill", P | T | Q, 3, 11, 0, true},
    {Make<GLShader_reflection>, "reflection", "reflection_CB", P | T | Q, 4, 10, 0, true},
    {Make<GLShader_skybox>, "skybox", "skybox", P, 0, 6, 0, true},
    {Make<GLShader_fogQuake3>, "fogQuake3", "fogQuake3", P | Q, 2, 9, 0, true},
    {Make<GLShader_fogGlobal>, "fogGlobal", "fogGlobal", P, 0, 7, 0, false},
    {Make<GLShader_heatHaze>, "heatHaze", "heatHaze", P | T | Q, 3, 14, 0, true},
    {Make<GLShader_screen>, "screen", "screen", P, 0, 1, 0, false},
    {Make<GLShader_portal>, "portal", "portal", P, 0, 3, 0, false},
    {Make<GLShader_contrast>, "contrast", "contrast", P, 0, 1, 0, false},
    {Make<GLShader_cameraEffects>, "cameraEffects", "cameraEffects", P | T, 0, 5, 0, false},
    {Make<GLShader_blurX>, "blurX", "blurX", P, 0, 3, 0, false},
    {Make<GLShader_blurY>, "blurY", "blurY", P, 0, 3, 0, false},
    {Make<GLShader_debugShadowMap>, "debugShadowMap", "debugShadowMap", P, 0, 1, 0, false},
    {Make<GLShader_liquid>, "liquid", "liquid", P | T | Q, 2, 17, 0, false},
    {Make<GLShader_motionblur>, "motionblur", "motionblur", P, 0, 1, 0, false},
    {Make<GLShader_ssao>, "ssao", "ssao", P, 0, 1, 0, false},
    {Make<GLShader_fxaa>, "fxaa", "fxaa", P, 0, 0, 0, false},
};

// Constructs each class without a started renderer: name, attributes, macros and uniforms are all
// known from the constructor alone.
TEST(ProgramCatalogue, EachClassHasItsNameAttributesUniformsAndMacros) {
    for (const catalogueEntry_t& entry : catalogue) {
        SCOPED_TRACE(entry.name);
        std::unique_ptr<GLShader> program = entry.make();
        EXPECT_EQ(program->GetName(), entry.name);
        EXPECT_EQ(program->GetMainShaderName(), entry.source);
        EXPECT_EQ(program->_vertexAttribsRequired, entry.attributes);
        EXPECT_EQ(program->GetCompileMacros().size(), entry.macros);
        EXPECT_EQ(program->GetUniforms().size(), entry.uniforms);
        EXPECT_EQ(program->GetUniformBlocks().size(), entry.blocks);
        // Deformable programs end their uniforms with the deform stage's time.
        bool lastIsTime = !program->GetUniforms().empty() &&
                          std::string(program->GetUniforms().back()->GetName()) == "u_Time";
        // A program with no uniforms counts as not deformed; the emptiness test ahead of back()
        // covers depthtile2 and fxaa.
        EXPECT_EQ(lastIsTime, entry.deformed);
        // Macro k owns bit k, so a set of macros is a number that also indexes the permutations.
        // The ninth macro of lightMapping, for instance, has the value 0x100.
        for (size_t k = 0; k < entry.macros; ++k) EXPECT_EQ(program->GetCompileMacros()[k]->GetBit(), 1u << k);
        // Construction compiles nothing; the permutation table gets its size later, in
        // PrepareShader.
        EXPECT_TRUE(program->_permutations.empty());
    }
}

// Each class's uniforms in registration order (their slots), its macros in
// bit order and the texture unit of each sampler name. The light block is
// not a uniform slot; without uniform buffers it is one more sampler.
struct programLayout_t {
    // The three lists are blank-separated, and the samplers are written as "name:unit". They have
    // the form that Joined and SamplerRecorder::Assignments produce, so a plain string comparison
    // checks names, order and units together.
    const char* name;
    const char* uniforms;
    const char* macros;
    const char* samplers;
};
// Must stay in the order of the catalogue. Units need not be consecutive: u_HeightMap is at 15 in
// several programs, whatever the units before it. Where u_Lights appears it has to be the last
// sampler, as the test cuts it off the end of the string.
const programLayout_t layouts[] = {
    {"generic",
     "u_TextureMatrix u_ViewOrigin u_ViewUp u_AlphaThreshold u_ModelMatrix u_ProjectionMatrixTranspose "
     "u_ModelViewProjectionMatrix u_ColorModulate u_Color u_Bones u_VertexInterpolation u_DepthScale u_Time",
     "USE_VERTEX_SKINNING USE_VERTEX_ANIMATION USE_VERTEX_SPRITE USE_TCGEN_ENVIRONMENT USE_TCGEN_LIGHTMAP "
     "USE_DEPTH_FADE USE_ALPHA_TESTING",
     "u_ColorMap:0 u_DepthMap:1"},
    {"lightMapping",
     "u_TextureMatrix u_SpecularExponent u_ColorModulate u_Color u_AlphaThreshold u_ViewOrigin u_ModelMatrix "
     "u_ModelViewProjectionMatrix u_Bones u_VertexInterpolation u_ReliefDepthScale u_ReliefOffsetBias u_NormalScale "
     "u_EnvironmentInterpolation u_LightWrapAround u_LightGridOrigin u_LightGridScale u_numLights u_Time",
     "USE_BSP_SURFACE USE_VERTEX_SKINNING USE_VERTEX_ANIMATION USE_LIGHT_MAPPING USE_DELUXE_MAPPING "
     "USE_HEIGHTMAP_IN_NORMALMAP USE_RELIEF_MAPPING USE_REFLECTIVE_SPECULAR USE_PHYSICAL_MAPPING",
     "u_DiffuseMap:0 u_NormalMap:1 u_HeightMap:2 u_MaterialMap:3 u_LightMap:4 u_DeluxeMap:5 u_GlowMap:6 "
     "u_EnvironmentMap0:7 u_EnvironmentMap1:8 u_LightTiles:9 u_Lights:10"},
    {"forwardLighting_omniXYZ",
     "u_TextureMatrix u_SpecularExponent u_AlphaThreshold u_ColorModulate u_Color u_ViewOrigin u_LightOrigin "
     "u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix u_ShadowTexelSize "
     "u_ShadowBlur u_ModelMatrix u_ModelViewProjectionMatrix u_Bones u_VertexInterpolation u_ReliefDepthScale "
     "u_ReliefOffsetBias u_NormalScale u_Time",
     "USE_VERTEX_SKINNING USE_VERTEX_ANIMATION USE_HEIGHTMAP_IN_NORMALMAP USE_RELIEF_MAPPING USE_SHADOWING",
     "u_DiffuseMap:0 u_NormalMap:1 u_MaterialMap:2 u_AttenuationMapXY:3 u_AttenuationMapZ:4 u_ShadowMap:5 "
     "u_RandomMap:6 u_ShadowClipMap:7 u_HeightMap:15"},
    {"forwardLighting_projXYZ",
     "u_TextureMatrix u_SpecularExponent u_AlphaThreshold u_ColorModulate u_Color u_ViewOrigin u_LightOrigin "
     "u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix u_ShadowTexelSize "
     "u_ShadowBlur u_ShadowMatrix u_ModelMatrix u_ModelViewProjectionMatrix u_Bones u_VertexInterpolation "
     "u_ReliefDepthScale u_ReliefOffsetBias u_NormalScale u_Time",
     "USE_VERTEX_SKINNING USE_VERTEX_ANIMATION USE_HEIGHTMAP_IN_NORMALMAP USE_RELIEF_MAPPING USE_SHADOWING",
     "u_DiffuseMap:0 u_NormalMap:1 u_MaterialMap:2 u_AttenuationMapXY:3 u_AttenuationMapZ:4 u_ShadowMap0:5 "
     "u_RandomMap:6 u_ShadowClipMap0:7 u_HeightMap:15"},
    {"forwardLighting_directionalSun",
     "u_TextureMatrix u_SpecularExponent u_AlphaThreshold u_ColorModulate u_Color u_ViewOrigin u_LightDir "
     "u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix u_ShadowTexelSize "
     "u_ShadowBlur u_ShadowMatrix u_ShadowParallelSplitDistances u_ModelMatrix u_ViewMatrix "
     "u_ModelViewProjectionMatrix u_Bones u_VertexInterpolation u_ReliefDepthScale u_ReliefOffsetBias "
     "u_NormalScale u_Time",
     "USE_VERTEX_SKINNING USE_VERTEX_ANIMATION USE_HEIGHTMAP_IN_NORMALMAP USE_RELIEF_MAPPING USE_SHADOWING",
     "u_DiffuseMap:0 u_NormalMap:1 u_MaterialMap:2 u_ShadowMap0:5 u_ShadowMap1:6 u_ShadowMap2:7 u_ShadowMap3:8 "
     "u_ShadowMap4:9 u_ShadowClipMap0:10 u_ShadowClipMap1:11 u_ShadowClipMap2:12 u_ShadowClipMap3:13 "
     "u_ShadowClipMap4:14 u_HeightMap:15"},
    {"depthtile1", "u_zFar", "", "u_DepthMap:0"},
    {"depthtile2", "", "", "u_DepthMap:0"},
    {"lighttile", "u_ModelMatrix u_numLights u_lightLayer u_zFar", "", "u_DepthMap:0 u_Lights:1"},
    {"shadowFill",
     "u_TextureMatrix u_ViewOrigin u_AlphaThreshold u_LightOrigin u_LightRadius u_ModelMatrix "
     "u_ModelViewProjectionMatrix u_Color u_Bones u_VertexInterpolation u_Time",
     "USE_VERTEX_SKINNING USE_VERTEX_ANIMATION LIGHT_DIRECTIONAL", "u_ColorMap:0"},
    {"reflection",
     "u_TextureMatrix u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_Bones u_ReliefDepthScale "
     "u_ReliefOffsetBias u_NormalScale u_VertexInterpolation u_Time",
     "USE_VERTEX_SKINNING USE_VERTEX_ANIMATION USE_HEIGHTMAP_IN_NORMALMAP USE_RELIEF_MAPPING",
     "u_ColorMap:0 u_NormalMap:1 u_HeightMap:15"},
    {"skybox", "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_Bones u_VertexInterpolation u_Time", "",
     "u_ColorMap:0"},
    {"fogQuake3",
     "u_ModelMatrix u_ModelViewProjectionMatrix u_Color u_Bones u_VertexInterpolation u_FogDistanceVector "
     "u_FogDepthVector u_FogEyeT u_Time",
     "USE_VERTEX_SKINNING USE_VERTEX_ANIMATION", "u_ColorMap:0"},
    {"fogGlobal",
     "u_ViewOrigin u_ViewMatrix u_ModelViewProjectionMatrix u_UnprojectMatrix u_Color u_FogDistanceVector "
     "u_FogDepthVector",
     "", "u_ColorMap:0 u_DepthMap:1"},
    {"heatHaze",
     "u_TextureMatrix u_ViewOrigin u_ViewUp u_DeformMagnitude u_ModelMatrix u_ModelViewProjectionMatrix "
     "u_ModelViewMatrixTranspose u_ProjectionMatrixTranspose u_ColorModulate u_Color u_Bones u_NormalScale "
     "u_VertexInterpolation u_Time",
     "USE_VERTEX_SKINNING USE_VERTEX_ANIMATION USE_VERTEX_SPRITE", "u_NormalMap:0 u_CurrentMap:1 u_HeightMap:15"},
    {"screen", "u_ModelViewProjectionMatrix", "", "u_CurrentMap:0"},
    {"portal", "u_ModelViewMatrix u_ModelViewProjectionMatrix u_PortalRange", "", "u_CurrentMap:0"},
    {"contrast", "u_ModelViewProjectionMatrix", "", "u_ColorMap:0"},
    {"cameraEffects", "u_ColorModulate u_TextureMatrix u_ModelViewProjectionMatrix u_DeformMagnitude u_InverseGamma",
     "", "u_CurrentMap:0 u_ColorMap:3"},
    {"blurX", "u_ModelViewProjectionMatrix u_DeformMagnitude u_TexScale", "", "u_ColorMap:0"},
    {"blurY", "u_ModelViewProjectionMatrix u_DeformMagnitude u_TexScale", "", "u_ColorMap:0"},
    // Its fragment text reads the map it shows as "u_ShadowMap".
    {"debugShadowMap", "u_ModelViewProjectionMatrix", "", "u_ShadowMap:0"},
    {"liquid",
     "u_TextureMatrix u_ViewOrigin u_RefractionIndex u_ModelMatrix u_ModelViewProjectionMatrix u_UnprojectMatrix "
     "u_FresnelPower u_FresnelScale u_FresnelBias u_ReliefDepthScale u_ReliefOffsetBias u_NormalScale u_FogDensity "
     "u_FogColor u_SpecularExponent u_LightGridOrigin u_LightGridScale",
     "USE_HEIGHTMAP_IN_NORMALMAP USE_RELIEF_MAPPING",
     "u_CurrentMap:0 u_PortalMap:1 u_DepthMap:2 u_NormalMap:3 u_LightGrid1:6 u_LightGrid2:7 u_HeightMap:15"},
    {"motionblur", "u_blurVec", "", "u_ColorMap:0 u_DepthMap:1"},
    {"ssao", "u_zFar", "", "u_DepthMap:0"},
    {"fxaa", "", "", "u_ColorMap:0"},
};

// The sampler assignments of one permutation, through stand-ins for the two
// GL calls: each looked-up name gets a location of its own.
class SamplerRecorder {
public:
    // GLEW calls these GL functions through global pointers, so swapping the pointers diverts the
    // calls without a GL context. Set active before the swap, since the replacements reach the
    // recorder through it.
    SamplerRecorder() {
        active = this;
        savedLocation = __glewGetUniformLocation;
        savedUniform1i = __glewUniform1i;
        __glewGetUniformLocation = Location;
        __glewUniform1i = Uniform1i;
    }
    // Restores the saved pointers first and clears active last, so no replacement can run with a
    // null recorder. Recorders must not overlap, because there is one active pointer for all of
    // them.
    ~SamplerRecorder() {
        __glewGetUniformLocation = savedLocation;
        __glewUniform1i = savedUniform1i;
        active = nullptr;
    }
    // A copy would restore the pointers and clear active when it dies, while the first recorder is
    // still in use.
    SamplerRecorder(const SamplerRecorder&) = delete;
    SamplerRecorder& operator=(const SamplerRecorder&) = delete;
    // "name:unit" per assignment, blank-separated, in call order.
    std::string Assignments() const {
        // A location is an index into names, so it leads back to the name that was looked up. An
        // assignment to a location that was never handed out makes at() throw instead of going
        // unnoticed.
        std::string text;
        for (const auto& set : sets) text += (text.empty() ? "" : " ") + names.at(set.first) + ":" + std::to_string(set.second);
        return text;
    }

private:
    // Returns the index of the name just stored: the first lookup gives 0, the second 1. It never
    // returns -1, so every sampler looks present, even one that a real linker would have removed.
    static GLint GLAPIENTRY Location(GLuint, const GLchar* name) {
        active->names.emplace_back(name);
        return static_cast<GLint>(active->names.size() - 1);
    }
    static void GLAPIENTRY Uniform1i(GLint location, GLint value) { active->sets.emplace_back(location, value); }
    // The replacements have a fixed GL signature with no room for an object pointer, so they find
    // the recorder here.
    static SamplerRecorder* active;
    PFNGLGETUNIFORMLOCATIONPROC savedLocation;
    PFNGLUNIFORM1IPROC savedUniform1i;
    // Indexed by the location handed out; sets holds the location and unit pairs in call order.
    std::vector<std::string> names;
    std::vector<std::pair<GLint, GLint>> sets;
};
SamplerRecorder* SamplerRecorder::active = nullptr;

// Matches the blank-separated lists of the layouts table; an empty list gives an empty string, as
// for programs without macros.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

TEST(ProgramCatalogue, UniformsMacrosAndSamplersKeepTheirOrder) {
    // The two tables are read with one index, so unequal lengths end the test here. The name check
    // inside the loop then catches rows in a different order.
    ASSERT_EQ(std::size(layouts), std::size(catalogue));
    for (size_t i = 0; i < std::size(catalogue); ++i) {
        const programLayout_t& layout = layouts[i];
        SCOPED_TRACE(layout.name);
        std::unique_ptr<GLShader> program = catalogue[i].make();
        ASSERT_EQ(program->GetName(), layout.name);
        std::vector<std::string> uniforms, macros;
        for (const GLUniform* uniform : program->GetUniforms()) uniforms.emplace_back(uniform->GetName());
        for (const GLCompileMacro* macro : program->GetCompileMacros()) macros.emplace_back(macro->GetName());
        EXPECT_EQ(Joined(uniforms), layout.uniforms);
        EXPECT_EQ(Joined(macros), layout.macros);

        std::string samplers = layout.samplers;
        // The light block's sampler is last, and set only without uniform buffers.
        const std::string lights = samplers.substr(samplers.rfind(' ') + 1);
        // With uniform buffers the lights are a block and get no unit: "u_DepthMap:0 u_Lights:1"
        // is cut to "u_DepthMap:0". In a string without a blank, rfind gives npos, and adding 1
        // wraps to 0, so the whole string is taken as the last entry.
        if (glConfig2.uniformBufferObjectAvailable && lights.rfind("u_Lights:", 0) == 0)
            samplers.erase(samplers.rfind(' '));
        // Location ignores its program argument, so the number needs no linked program behind it.
        GLShaderPermutation record{};
        record.program = 7;
        // Made anew for each class, so names and locations start from zero, and destroyed at the
        // end of the pass, which puts the real pointers back.
        SamplerRecorder recorder;
        program->SetSamplerUniforms(&record);
        EXPECT_EQ(recorder.Assignments(), samplers);
    }
}

TEST(ProgramCatalogue, LightMappingKeepsItsBlockOutOfTheUniformSlots) {
    GLShader_lightMapping lightMapping;
    GLShader& shader = lightMapping;
    // Slots are assigned by this call, so it has to come before the slots are read.
    shader.NumberUniforms();
    // Blocks are numbered apart from uniforms: u_Lights has slot 0 although u_TextureMatrix is the
    // first uniform. That keeps u_numLights at 17 and the deform stage's time at 18, the last of
    // the 19 uniforms.
    EXPECT_EQ(lightMapping.u_Lights::GetSlot(), 0u);
    EXPECT_STREQ(lightMapping.u_Lights::GetName(), "u_Lights");
    EXPECT_EQ(lightMapping.u_numLights::GetSlot(), 17u);
    EXPECT_EQ(lightMapping.GLDeformStage::GetSlot(), 18u);
    EXPECT_EQ(static_cast<GLCompileMacro_USE_PHYSICAL_MAPPING&>(lightMapping).GetBit(), 0x100u);
    // The smallest case: a program without uniforms needs no storage for their values.
    GLShader_fxaa fxaa;
    static_cast<GLShader&>(fxaa).NumberUniforms();
    EXPECT_EQ(static_cast<GLShader&>(fxaa).GetUniformStorageSize(), 0u);
}

TEST(ProgramCatalogue, ThresholdsFollowTheAlphaTestOfTheStateBits) {
    // The same GT_0 bits give 1.0 or 0.5 depending on dpBlend. The two ENT rows also pass an
    // entity alpha, 255 and 0. Bits of 0 give 1.5, and so do the two raw bit patterns in the last
    // rows.
    const struct {
        uint32_t bits;
        int entityAlpha;
        bool dpBlend;
        float threshold;
    } cases[] = {
        {GLSTATE_ATEST_GT_0, 255, false, 1.0f},   {GLSTATE_ATEST_GT_0, 255, true, 0.5f},
        {GLSTATE_ATEST_LT_128, 255, false, -1.5f}, {GLSTATE_ATEST_GE_128, 255, false, 0.5f},
        {GLSTATE_ATEST_LT_ENT, 255, false, -1.0f}, {GLSTATE_ATEST_GT_ENT, 0, false, 1.0f},
        {0, 255, false, 1.5f},                     {0x01800000, 255, false, 1.5f},
        {0x01C00000 | 0x20000, 255, false, 1.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_FLOAT_EQ(u_AlphaThreshold::Threshold(c.bits, c.entityAlpha, c.dpBlend), c.threshold);
    }
}

// The manager ready for programs made by hand: headers, driver hash and the
// default deform shader, with the binary cache in a home of its own.
class ProgramBuild : public StartedRenderer {
protected:
    void SetUp() override {
        StartedRenderer::SetUp();
        // A fatal failure in the base SetUp returns only from there; without this check the code
        // below would run on a renderer that never started.
        if (HasFatalFailure()) return;
        // Drops what start-up put into the manager, so the steps below set it up from empty.
        gl_shaderManager.FreeAll();
        // The temporary home exists before the first build, so binaries written by these tests
        // land there.
        home = std::make_unique<TemporaryHome>();
        ShaderKind = SHADERKIND_BUILTIN;
        gl_shaderManager.GenerateHeaders();
        gl_shaderManager._driverVersionHash = GLSL_DriverHash(glConfig.rendererString, glConfig.versionString);
        gl_shaderManager._shaderBinaryCacheInvalidated = false;
        // The tests pass 0 as the deform index to BindProgram and BuildPermutation, so the default
        // deform shader must have exactly that index.
        ASSERT_EQ(gl_shaderManager.GetDeformShaderIndex(nullptr, 0), 0);
    }
    void TearDown() override {
        // Reverse of SetUp: the manager's objects go while the renderer is still running, then the
        // temporary home, then the renderer itself.
        gl_shaderManager.FreeAll();
        home.reset();
        StartedRenderer::TearDown();
    }
    // Builds every combination; counts what became of them.
    struct outcome_t {
        // A permutation that was built but is neither ready nor skipped is counted nowhere, so it
        // shows up as a shortfall in ready.
        int ready = 0, skipped = 0, invalid = 0;
    };
    outcome_t BuildEvery(GLShader* shader) {
        outcome_t outcome;
        // One combination for each subset of the macros: 7 macros give 128, 9 give 512.
        uint32_t combinations = 1u << shader->GetCompileMacros().size();
        for (uint32_t macros = 0; macros < combinations; ++macros) {
            bool built = gl_shaderManager.BuildPermutation(shader, macros, 0);
            // With deform index 0 the macro mask alone is the index into the permutations.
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
    // Returns the unit stored in the linked program, or -1 when the name is not an active uniform
    // there. The location is tested first because glGetUniformiv does not accept -1.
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
    // Two to the power of the seven macros, for the one deform shader there is.
    ASSERT_EQ(shader._permutations.size(), 128u);
    EXPECT_NE(shader._checkSum, 0u);
    EXPECT_EQ(shader.GetName(), "generic");
    EXPECT_EQ(shader._vertexAttribsRequired, VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT);
    // Stored values packed in registration order, matrices first.
    EXPECT_EQ(generic.u_TextureMatrix::GetStorageOffset(), 0u);
    // A matrix takes 16 floats, 64 bytes, so u_ViewOrigin starts at 64. The two three-float
    // vectors add 12 bytes each, giving 76 and 88, and the single float of u_AlphaThreshold brings
    // the next matrix to 92. Nothing is padded, so adding or moving a uniform shifts every offset
    // after it.
    EXPECT_EQ(generic.u_ViewOrigin::GetStorageOffset(), 64u);
    EXPECT_EQ(generic.u_ViewUp::GetStorageOffset(), 76u);
    EXPECT_EQ(generic.u_AlphaThreshold::GetStorageOffset(), 88u);
    EXPECT_EQ(generic.u_ModelMatrix::GetStorageOffset(), 92u);
    EXPECT_EQ(generic.GLDeformStage::GetSlot(), 12u);
    EXPECT_STREQ(generic.GLDeformStage::GetName(), "u_Time");

    // Skinning, animation and sprites exclude each other; so do the two
    // texture-coordinate generators, and sprites with depth fade.
    const int pairs[][2] = {{0, 1}, {0, 2}, {1, 2}, {3, 4}, {2, 5}};
    // Works out the count from the rules instead of fixing it. With skinning, the first three
    // macros and depth fade allow 7 choices, the texture-coordinate pair 3 and alpha testing 2, so
    // 42 of the 128 are valid. Without skinning the 7 becomes 5, which leaves 30.
    int expectedValid = 0;
    for (uint32_t m = 0; m < 128; ++m) {
        bool valid = glConfig2.vboVertexSkinningAvailable || !(m & 1);
        for (const auto& pair : pairs)
            if ((m >> pair[0] & 1) && (m >> pair[1] & 1)) valid = false;
        expectedValid += valid;
    }
    outcome_t outcome = BuildEvery(&shader);
    EXPECT_EQ(outcome.ready, expectedValid);
    // No generic macro is switched off by a setting, so each combination is either built or
    // invalid.
    EXPECT_EQ(outcome.skipped, 0);
    EXPECT_EQ(outcome.invalid, 128 - expectedValid);

    // 0x20 is bit 5, USE_DEPTH_FADE on its own. This permutation reads the depth map, so both
    // samplers can be checked for their units.
    const GLShaderPermutation& fade = shader._permutations[0x20];
    ASSERT_TRUE(fade.ready);
    EXPECT_EQ(SamplerUnit(fade, "u_ColorMap"), 0);
    EXPECT_EQ(SamplerUnit(fade, "u_DepthMap"), 1);
    // A location of -1 would mean that the linked program does not use the uniform.
    EXPECT_NE(fade.uniformLocations[generic.u_DepthScale::GetSlot()], -1);
}

TEST_F(ProgramBuild, GenericBindsThePermutationOfItsActiveMacros) {
    GLShader_generic generic;
    GLShader& shader = generic;
    gl_shaderManager.PrepareShader(&shader);
    generic.SetMacro_USE_VERTEX_SPRITE(true);
    generic.SetMacro_USE_ALPHA_TESTING(true);
    shader.BindProgram(0);
    // USE_VERTEX_SPRITE is bit 2 and USE_ALPHA_TESTING bit 6, so 0x04 + 0x40 selects entry 0x44.
    ASSERT_EQ(shader._currentPermutation, &shader._permutations[0x44]);
    EXPECT_EQ(glstate.currentProgram, shader._currentPermutation);

    // Vertex colours are read exactly when a generator asks for them.
    generic.SetUniform_ColorModulate(5, 0);
    EXPECT_EQ(shader._vertexAttribsOptional, VATTR_COLOR);
    generic.SetUniform_ColorModulate(1, 1);
    EXPECT_EQ(shader._vertexAttribsOptional, 0u);

    // The sprite macro is still set, so adding skinning makes one of the forbidden pairs. Binding
    // must then throw instead of keeping or choosing another permutation.
    generic.SetMacro_USE_VERTEX_SKINNING(true);
    EXPECT_THROW(shader.BindProgram(0), ShaderException);
}

TEST_F(ProgramBuild, ColorModulateFollowsTheGeneratorsAndSwitchesVertexColours) {
    GLShader_generic generic;
    GLShader& shader = generic;
    gl_shaderManager.PrepareShader(&shader);
    shader.BindProgram(0);
    const GLShaderPermutation& record = *shader._currentPermutation;
    GLint location = record.uniformLocations[generic.u_ColorModulate::GetSlot()];
    // The uploaded value is read back from GL below, which needs a real location.
    ASSERT_NE(location, -1);
    // The first generator sets the three colour components and the second the alpha. In these rows
    // the colour attribute is wanted as soon as one component is not zero: the last row has only
    // alpha at 1 and still asks for it, while all zeros do not.
    const struct {
        int colorGen, alphaGen;
        float value[4];
        uint32_t optional;
    } cases[] = {
        {6, 4, {-1, -1, -1, -1}, VATTR_COLOR},
        {1, 1, {0, 0, 0, 0}, 0},
        {5, 0, {1, 1, 1, 0}, VATTR_COLOR},
        {0, 3, {0, 0, 0, 1}, VATTR_COLOR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colorGen * 10 + c.alphaGen);
        generic.SetUniform_ColorModulate(c.colorGen, c.alphaGen);
        // Nines match no expected value, so a read that writes nothing fails.
        float uploaded[4] = {9, 9, 9, 9};
        glGetUniformfv(record.program, location, uploaded);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(uploaded[i], c.value[i]);
        EXPECT_EQ(shader._vertexAttribsOptional, c.optional);
    }
}

TEST_F(ProgramBuild, LightsAreABlockWithUniformBuffersAndATextureWithout) {
    // The flag belongs to the global configuration, so it is saved here and put back after both
    // passes.
    bool saved = glConfig2.uniformBufferObjectAvailable;
    for (bool buffers : {true, false}) {
        SCOPED_TRACE(buffers);
        glConfig2.uniformBufferObjectAvailable = buffers;
        // Created and prepared after the flag is set, inside the loop, so each pass gets a program
        // made for its own setting.
        GLShader_lighttile lighttile;
        GLShader& shader = lighttile;
        gl_shaderManager.PrepareShader(&shader);
        shader.BindProgram(0);
        const GLShaderPermutation& record = *shader._currentPermutation;
        EXPECT_EQ(SamplerUnit(record, "u_DepthMap"), 0);
        if (buffers) {
            ASSERT_EQ(record.uniformBlockIndexes.size(), 1u);
            EXPECT_NE(record.uniformBlockIndexes[0], GL_INVALID_INDEX);
            // A block is not a plain uniform, so its name has no location.
            EXPECT_EQ(glGetUniformLocation(record.program, "u_Lights"), -1);
            GLuint buffer = 0;
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_UNIFORM_BUFFER, buffer);
            glBufferData(GL_UNIFORM_BUFFER, 3 * 16 * 1024, nullptr, GL_STATIC_DRAW);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
            // Reads the indexed binding point whose number is the block's index, because that is
            // where the setter is expected to attach the buffer. The generic GL_UNIFORM_BUFFER
            // binding cleared just above is a separate one.
            auto bound = [&] {
                GLint name = -1;
                glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, record.uniformBlockIndexes[0], &name);
                return name;
            };
            lighttile.SetUniformBlock_Lights(buffer);
            EXPECT_EQ(bound(), static_cast<GLint>(buffer));
            // Clears the binding point, so the next check can tell whether the second call bound
            // the buffer again.
            glBindBufferBase(GL_UNIFORM_BUFFER, record.uniformBlockIndexes[0], 0);
            // A program without the block: nothing to bind.
            GLuint index = record.uniformBlockIndexes[0];
            shader._currentPermutation->uniformBlockIndexes[0] = GL_INVALID_INDEX;
            lighttile.SetUniformBlock_Lights(buffer);
            // The index goes back before bound() runs, since bound() reads it through record,
            // which refers to this same permutation. Otherwise the query would ask for binding
            // point GL_INVALID_INDEX.
            shader._currentPermutation->uniformBlockIndexes[0] = index;
            EXPECT_EQ(bound(), 0);
            glDeleteBuffers(1, &buffer);
        } else {
            EXPECT_TRUE(record.uniformBlockIndexes.empty());
            // Without buffers the lights come from a texture, on the unit after the depth map, as
            // in the layouts table.
            EXPECT_EQ(SamplerUnit(record, "u_Lights"), 1);
        }
        // glstate.currentProgram points to a permutation owned by lighttile, which is destroyed at
        // the end of this pass, so it has to be unbound first.
        GL_BindNullProgram();
    }
    glConfig2.uniformBufferObjectAvailable = saved;
}

TEST_F(ProgramBuild, LightMappingSkipsReliefWhileItIsSwitchedOff) {
    GLShader_lightMapping lightMapping;
    GLShader& shader = lightMapping;
    gl_shaderManager.PrepareShader(&shader);
    ASSERT_EQ(shader._permutations.size(), 512u);
    // Skinning excludes animation, reflective specular physical mapping;
    // relief mapping ("r_reliefMapping" 0 by default) is left out unbuilt.
    int valid = 0, skipped = 0;
    for (uint32_t m = 0; m < 512; ++m) {
        // Bits 0x2 and 0x4 are skinning and animation, 0x80 and 0x100 reflective specular and
        // physical mapping. Three choices from each pair times 32 for the other five macros give
        // 288 valid combinations, or 192 without skinning.
        bool ok = !((m & 0x6) == 0x6) && !((m & 0x180) == 0x180) && (glConfig2.vboVertexSkinningAvailable || !(m & 2));
        valid += ok;
        // The && yields 0 or 1, so this counts combinations instead of adding 0x40. Half of the
        // valid ones have the relief bit: 144 of 288.
        skipped += ok && (m & 0x40);
    }
    outcome_t outcome = BuildEvery(&shader);
    // BuildPermutation reports a skipped combination as a success, so it is told apart by the
    // record's flag and not by the return value.
    EXPECT_EQ(outcome.skipped, skipped);
    EXPECT_EQ(outcome.ready, valid - skipped);
    EXPECT_EQ(outcome.invalid, 512 - valid);
    // A skipped permutation is valid but has no program, so binding it has to fail loudly.
    EXPECT_THROW(
        {
            lightMapping.SetMacro_USE_RELIEF_MAPPING(true);
            shader.BindProgram(0);
        },
        ShaderException);
}

TEST_F(ProgramBuild, WithoutAHomePathNoBinaryIsWritten) {
    if (!glConfig2.getProgramBinaryAvailable) GTEST_SKIP() << "the driver has no program binaries";
    GLShader_fogGlobal fogGlobal;
    GLShader& shader = fogGlobal;
    gl_shaderManager.PrepareShader(&shader);
    // The home path is changed only around the bind, which is the call that builds the
    // permutation, and is restored before the checks and TearDown.
    std::string saved = FS::GetHomePath();
    FS::SetHomePath("");
    shader.BindProgram(0);
    FS::SetHomePath(saved);
    // The program has to work even though its binary could not be stored.
    EXPECT_TRUE(shader._currentPermutation->ready);
    // Not in the working directory either.
    EXPECT_TRUE(TestSupport::ReadWholeFile("glsl/fogGlobal/fogGlobal_0.bin").empty());
    EXPECT_TRUE(TestSupport::ReadWholeFile(home->dir.Join("glsl/fogGlobal/fogGlobal_0.bin")).empty());
    GL_BindNullProgram();
}

// Setter traces through the GL debug stream, which the log shows.
class TracedUniforms : public ProgramBuild {
protected:
    // These have to be in place before the renderer starts, because a debug context is requested
    // when the context is created.
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_glDebugProfile", "1"}, {"r_glDebugMode", "7"}, {"r_logFile", "1"}};
    }
    void TearDown() override {
        // The renderer goes down first, then the debug cvars are cleared, so later tests start
        // without them.
        ProgramBuild::TearDown();
        Cvar_SetString("r_glDebugProfile", nullptr);
        Cvar_SetString("r_glDebugMode", nullptr);
    }
    // Searches on from one character past each hit, so overlapping matches would be counted too.
    static int Occurrences(const std::string& text, const std::string& needle) {
        int count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    }
};

TEST_F(TracedUniforms, EverySetTracesEvenWhenNothingIsUploaded) {
    if (!GLEW_ARB_debug_output) GTEST_SKIP() << "no debug output";
    GLShader_generic generic;
    GLShader& shader = generic;
    gl_shaderManager.PrepareShader(&shader);
    // Set before the bind, as BindProgram picks the permutation from the macros that are active at
    // that moment.
    generic.SetMacro_USE_TCGEN_ENVIRONMENT(true);
    shader.BindProgram(0);
    LogCapture log;
    const vec3_t origin = {1.0f, 2.0f, 3.0f};
    // The same value is set twice. The second call has nothing new to upload, yet the log must
    // hold two identical lines.
    generic.SetUniform_ViewOrigin(origin);
    generic.SetUniform_ViewOrigin(origin);
    // One bone is passed as two four-float vectors, which is why the trace reports numV: 2 for a
    // count of 1.
    const vec4_t bones[2] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
    generic.SetUniform_Bones(1, bones);
    matrix_t identity;
    MatrixIdentity(identity);
    generic.SetUniform_ModelMatrix(identity);
    std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, "GLSL_SetUniform3f( u_ViewOrigin, shader: generic, value: [ 1.000000, 2.000000, "
                                "3.000000 ] ) ---"),
              2)
        << text;
    EXPECT_TRUE(log.Has("GLSL_SetUniform4fv( u_Bones, shader: generic, numV: 2 ) ---"));
    EXPECT_TRUE(log.Has("GLSL_SetUniformMatrix4f( u_ModelMatrix, shader: generic, transpose: 0, [ 1.000000, "
                        "0.000000, 0.000000, 0.000000, 0.000000, 1.000000,"));
    // The trace alone does not prove an upload, so the value is read back from GL. The array
    // starts at zero, so 3.0 can only come from the program.
    float uploaded[3] = {};
    glGetUniformfv(shader._currentPermutation->program,
                   shader._currentPermutation->uniformLocations[generic.u_ViewOrigin::GetSlot()], uploaded);
    EXPECT_EQ(uploaded[2], 3.0f);
}

// Every program of the catalogue compiles and links from its built-in texts.
TEST_F(ProgramBuild, EveryBuiltinTextCompilesAndLinks) {
    for (const catalogueEntry_t& entry : catalogue) {
        SCOPED_TRACE(entry.name);
        std::unique_ptr<GLShader> program = entry.make();
        gl_shaderManager.PrepareShader(program.get());
        // Holds for the single deform shader made in SetUp; the count comes from the macros and
        // not from what has been built.
        EXPECT_EQ(program->_permutations.size(), size_t{1} << entry.macros);
        // Binds macro set 0, so one permutation per class is compiled here. The ASSERT stops the
        // test on a failure, before _currentPermutation is dereferenced.
        ASSERT_NO_THROW(program->BindProgram(0));
        EXPECT_TRUE(program->_currentPermutation->ready);
        // Each permutation keeps its own copy of the uniform values, sized by the shader's total
        // storage.
        EXPECT_EQ(program->_currentPermutation->uniformValues.size(), program->GetUniformStorageSize());
        // Unbound before program goes out of scope, so glstate does not keep a pointer into a
        // destroyed object.
        GL_BindNullProgram();
    }
}

} // namespace
