// The start of the GLSL system with the renderer: which programs the cvars
// create, the start-up build with its binary cache, the fallback from broken
// external texts and "glsl_restart".
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/glsl_sources.h"
#include "engine/renderer/gpu/tr_state.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string> CreatedNames() {
    std::vector<std::string> names;
    for (const auto& shader : gl_shaderManager._shaders) names.push_back(shader->GetName());
    return names;
}

// Programs created but not built, the configuration changed in between.
class ProgramCreation : public StartedRenderer {
protected:
    void TearDown() override {
        for (const char* name : {"r_reflectionMapping", "r_bloom", "r_liquidMapping", "r_ssao", "r_FXAA"})
            Cvar_SetString(name, nullptr);
        StartedRenderer::TearDown();
    }
    void Restart(std::vector<std::pair<const char*, const char*>> cvars) {
        for (const auto& cvar : cvars) Cvar_SetString(cvar.first, cvar.second);
        R_Register();
        GLSL_Restart_f();
    }
};

TEST_F(ProgramCreation, TheCvarsChooseTheProgramsInTheirFixedOrder) {
    const std::vector<std::string> defaults = {
        "generic", "lightMapping", "forwardLighting_omniXYZ", "forwardLighting_projXYZ",
        "forwardLighting_directionalSun", "depthtile1", "depthtile2", "lighttile", "shadowFill", "skybox", "fogQuake3",
        "fogGlobal", "heatHaze", "portal", "contrast", "cameraEffects", "blurX", "blurY", "debugShadowMap",
        "motionblur"};
    // The per-light programs stay for negative lights, which the tiles leave out.
    EXPECT_EQ(CreatedNames(), defaults);
    EXPECT_EQ(gl_program_reflection, nullptr);
    EXPECT_EQ(gl_program_ssao, nullptr);
    EXPECT_EQ(gl_program_fxaa, nullptr);
    ASSERT_NE(gl_program_generic, nullptr);
    EXPECT_EQ(gl_shaderManager._shaderBuildQueue.size(), 20u) << "built although deferred";

    Restart({{"r_dynamicLight", "-1"}});
    std::vector<std::string> names = CreatedNames();
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(names[2], "forwardLighting_omniXYZ");
    EXPECT_EQ(names[4], "forwardLighting_directionalSun");
    EXPECT_EQ(names[5], "shadowFill");
    EXPECT_EQ(gl_program_depthtile1, nullptr);
    EXPECT_EQ(gl_program_lighttile, nullptr);

    Restart({{"r_dynamicLight", "0"}});
    EXPECT_EQ(CreatedNames().size(), 14u);
    EXPECT_EQ(gl_program_forwardLighting_projXYZ, nullptr);
    EXPECT_EQ(gl_program_depthtile2, nullptr);

    LogCapture log;
    Restart({{"r_dynamicLight", "-1"},
             {"r_reflectionMapping", "1"},
             {"r_bloom", "1"},
             {"r_liquidMapping", "1"},
             {"r_ssao", "1"},
             {"r_FXAA", "1"},
             {"r_arb_texture_gather", "0"}});
    // The context's extension decides, not the cvar that switches its use off.
    bool gather = GLEW_ARB_texture_gather;
    EXPECT_EQ(CreatedNames().size(), gather ? 22u : 21u);
    EXPECT_EQ(gl_program_ssao != nullptr, gather);
    EXPECT_EQ(log.Has("SSAO not used because GL_ARB_texture_gather is not available."), !gather);
    EXPECT_EQ(CreatedNames().back(), "fxaa");
    Cvar_SetString("r_arb_texture_gather", nullptr);
}

TEST_F(ProgramCreation, RestartTwiceLeavesNoObjectOfTheFirstGeneration) {
    // Some of each kind: plain, with macros, deformed.
    deformStage_t wave{};
    wave.deformation = 1;
    wave.waveFunc = 1;
    wave.amplitude = 1.0f;
    int deform = gl_shaderManager.GetDeformShaderIndex(&wave, 1);
    ASSERT_EQ(deform, 1);
    gl_program_generic->SetMacro_USE_ALPHA_TESTING(true);
    static_cast<GLShader*>(gl_program_generic)->BindProgram(0);
    static_cast<GLShader*>(gl_program_generic)->BindProgram(deform);
    static_cast<GLShader*>(gl_program_fogGlobal)->BindProgram(0);
    GL_BindNullProgram();

    std::set<GLuint> first;
    for (const auto& shader : gl_shaderManager._shaders)
        for (const GLShaderPermutation& p : shader->_permutations)
            for (GLuint name : {p.program, p.vertexShader, p.fragmentShader})
                if (name) first.insert(name);
    for (GLuint name : gl_shaderManager._deformShaders) first.insert(name);
    ASSERT_GE(first.size(), 8u);

    GLSL_Restart_f();
    GLSL_Restart_f();
    EXPECT_EQ(gl_shaderManager._deformShaders.size(), 1u);
    EXPECT_EQ(gl_shaderManager.GetDeformShaderIndex(nullptr, 0), 0);
    EXPECT_EQ(gl_shaderManager._shaders.size(), 20u);

    std::set<GLuint> current(gl_shaderManager._deformShaders.begin(), gl_shaderManager._deformShaders.end());
    for (const auto& shader : gl_shaderManager._shaders)
        for (const GLShaderPermutation& p : shader->_permutations)
            for (GLuint name : {p.program, p.vertexShader, p.fragmentShader})
                if (name) current.insert(name);
    // The GL hands names out again: a live old name must belong to the new set.
    for (GLuint name : first) {
        bool alive = glIsProgram(name) || glIsShader(name);
        EXPECT_TRUE(!alive || current.count(name)) << name;
    }
    // A material's index from before the restart draws undeformed.
    GLShader* generic = gl_program_generic;
    generic->BindProgram(deform);
    EXPECT_EQ(generic->_currentPermutation, &generic->_permutations[0]);
    GL_BindNullProgram();
}

// SSAO's program needs GLSL 1.30. Mesa's software driver makes a real GL 2.1
// context with GLSL 1.20 when told to: there "r_ssao" gets the warning and
// no program, while the same start on the usual context builds it.
class SsaoContext : public StartedRenderer, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        if (!GetParam()) return {{"r_ssao", "1"}};
        return {{"r_ssao", "1"}, {"r_glProfile", "compat"}};
    }
    void SetUp() override {
        if (GetParam()) {
            setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
            setenv("MESA_GLSL_VERSION_OVERRIDE", "120", 1);
        }
        StartedRenderer::SetUp();
    }
    void TearDown() override {
        StartedRenderer::TearDown();
        unsetenv("MESA_GL_VERSION_OVERRIDE");
        unsetenv("MESA_GLSL_VERSION_OVERRIDE");
    }
    bool OldGlsl() const { return GetParam(); }
};

TEST_P(SsaoContext, SsaoIsRefusedBelowGlsl130) {
    // The start's log is gone by now; a restart of the programs says it again.
    LogCapture log;
    R_Register();
    GLSL_Restart_f();
    ASSERT_TRUE(GLEW_ARB_texture_gather) << "SSAO is refused for its gathers first";
    const char* refusal = "SSAO not used because GLSL 1.30 is not available.";
    if (OldGlsl()) {
        ASSERT_EQ(120, glConfig2.shadingLanguageVersion);
        EXPECT_EQ(nullptr, gl_program_ssao);
        EXPECT_TRUE(log.Has(refusal));
    } else {
        ASSERT_GE(glConfig2.shadingLanguageVersion, 130);
        EXPECT_NE(nullptr, gl_program_ssao);
        EXPECT_FALSE(log.Has(refusal));
    }
    // Frames go on either way.
    re->BeginFrame();
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
}

INSTANTIATE_TEST_SUITE_P(Glsl120, SsaoContext, testing::Bool());

TEST_F(ProgramCreation, ADeformedPermutationBuiltFirstSharesItsBaseStages) {
    deformStage_t wave{};
    wave.deformation = 1;
    wave.waveFunc = 1;
    wave.amplitude = 1.0f;
    int deform = gl_shaderManager.GetDeformShaderIndex(&wave, 1);
    GLShader* fog = gl_program_fogGlobal;
    fog->BindProgram(deform);
    GL_BindNullProgram();
    const GLShaderPermutation& base = fog->_permutations[0];
    ASSERT_EQ(0u, base.program);
    GLuint vertex = base.vertexShader, fragment = base.fragmentShader;
    ASSERT_NE(0u, vertex);
    fog->BindProgram(0);
    GL_BindNullProgram();
    // The base links the stages the deformed build compiled: none is lost.
    EXPECT_NE(0u, fog->_permutations[0].program);
    EXPECT_EQ(vertex, fog->_permutations[0].vertexShader);
    EXPECT_EQ(fragment, fog->_permutations[0].fragmentShader);
}

// The entity-relative alpha tests compare with the alpha of the entity being
// drawn; the world and a batch without an entity compare with 255.
TEST_F(ProgramCreation, EntityRelativeAlphaTestsTakeTheDrawnEntitysAlpha) {
    GLShader_generic* program = gl_program_generic;
    ASSERT_NE(program, nullptr);
    program->SetMacro_USE_ALPHA_TESTING(true);
    program->BindProgram(0);
    const GLShaderPermutation* p = program->_currentPermutation;
    ASSERT_NE(p, nullptr);
    GLint location = p->uniformLocations[program->u_AlphaThreshold::GetSlot()];
    ASSERT_GE(location, 0);
    trRefEntity_t entity{};
    entity.e.materialColor[3] = 51;
    const struct {
        const trRefEntity_t* entity;
        uint32_t bits;
        float threshold;
    } cases[] = {{&entity, GLSTATE_ATEST_LT_ENT, 0.2f - 2}, {&entity, GLSTATE_ATEST_GT_ENT, 0.8f},
                 {&trWorldEntity, GLSTATE_ATEST_LT_ENT, -1}, {nullptr, GLSTATE_ATEST_GT_ENT, 0}};
    for (const auto& c : cases) {
        backEnd.currentEntity = const_cast<trRefEntity_t*>(c.entity);
        program->SetUniform_AlphaTest(c.bits, RB_EntityAlpha());
        GLfloat value = -99;
        glGetUniformfv(p->program, location, &value);
        EXPECT_NEAR(value, c.threshold, 1e-5f) << c.bits << (c.entity == &entity ? " entity" : " world");
    }
    backEnd.currentEntity = nullptr;
    program->SetMacro_USE_ALPHA_TESTING(false);
    GL_BindNullProgram();
}

// The whole default set built at start, in a home of its own.
class StartupBuild : public StartedRenderer {
protected:
    void SetUp() override {
        home = std::make_unique<TemporaryHome>();
        StartedRenderer::SetUp();
    }
    void TearDown() override {
        StartedRenderer::TearDown();
        home.reset();
    }
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return {{"r_lazyShaders", "0"}}; }
    // Built, skipped and refused permutations account for every combination;
    // with noneSkipped every valid one is built. The number built.
    static size_t ExpectEveryCombinationSettled(bool noneSkipped = false) {
        size_t built = 0;
        for (const auto& shader : gl_shaderManager._shaders) {
            SCOPED_TRACE(shader->GetName());
            size_t combinations = size_t{1} << shader->GetCompileMacros().size();
            EXPECT_EQ(shader->_permutations.size(), combinations);
            if (shader->_permutations.size() != combinations) continue;
            std::string macros;
            for (uint32_t m = 0; m < combinations; ++m) {
                const GLShaderPermutation& p = shader->_permutations[m];
                bool valid = shader->GetCompileMacrosString(m, macros);
                EXPECT_EQ(valid, p.program != 0) << m;
                if (valid) EXPECT_TRUE(p.ready || (p.skipped && !noneSkipped)) << m << ": " << macros;
                built += p.ready;
            }
        }
        return built;
    }
    // Permutations linked without compiling: loaded from the cache.
    static int LoadedPermutations() {
        int loaded = 0;
        for (const auto& shader : gl_shaderManager._shaders)
            for (const GLShaderPermutation& p : shader->_permutations) loaded += p.ready && !p.vertexShader;
        return loaded;
    }
    std::unique_ptr<TemporaryHome> home;
};

TEST_F(StartupBuild, BuildsEveryProgramAndReusesTheCacheUntilTheDriverChanges) {
    EXPECT_TRUE(gl_shaderManager._shaderBuildQueue.empty());
    EXPECT_EQ(gl_shaderManager._shaders.size(), 20u);
    ExpectEveryCombinationSettled();
    if (!glConfig2.getProgramBinaryAvailable) GTEST_SKIP() << "the driver has no program binaries";
    EXPECT_EQ(LoadedPermutations(), 0);
    EXPECT_FALSE(TestSupport::ReadWholeFile(home->dir.Join("glsl/generic/generic_0.bin")).empty());
    EXPECT_FALSE(TestSupport::ReadWholeFile(home->dir.Join("glsl/lightMapping/lightMapping_153.bin")).empty());
    // Refused and skipped combinations leave no file (3: skinning with animation, 64: relief mapping).
    EXPECT_TRUE(TestSupport::ReadWholeFile(home->dir.Join("glsl/generic/generic_3.bin")).empty());
    EXPECT_TRUE(TestSupport::ReadWholeFile(home->dir.Join("glsl/lightMapping/lightMapping_64.bin")).empty());

    {
        LogCapture log;
        GLSL_Restart_f();
        EXPECT_TRUE(log.Has("glsl shaders took ")) << log.Text();
        EXPECT_FALSE(log.Has("Invalidating shader binary cache"));
    }
    ExpectEveryCombinationSettled();
    int ready = 0;
    for (const auto& shader : gl_shaderManager._shaders)
        for (const GLShaderPermutation& p : shader->_permutations) ready += p.ready;
    EXPECT_EQ(LoadedPermutations(), ready);

    // Another driver version: the first stale file stops all cache reads.
    char saved[sizeof(glConfig.versionString)];
    std::memcpy(saved, glConfig.versionString, sizeof(saved));
    std::strncat(glConfig.versionString, " updated", sizeof(glConfig.versionString) - std::strlen(saved) - 1);
    {
        LogCapture log;
        GLSL_Restart_f();
        EXPECT_TRUE(log.Has("Invalidating shader binary cache")) << log.Text();
    }
    std::memcpy(glConfig.versionString, saved, sizeof(saved));
    EXPECT_EQ(LoadedPermutations(), 0);
    EXPECT_TRUE(gl_shaderManager._shaderBinaryCacheInvalidated);
}

// Every permutation of every program compiles and links for each shadow
// technique and each way of drawing dynamic lights, built at start as the
// product's default "r_lazyShaders" 0 does; the mapping cvars that would skip
// relief and deluxe permutations are on so that none is left out.
struct BuildSettings {
    int shadows;
    int dynamicLight;
    int softShadows;
};

class EveryPermutation : public StartupBuild, public testing::WithParamInterface<BuildSettings> {
protected:
    void TearDown() override {
        StartupBuild::TearDown();
        for (const char* name : {"r_reliefMapping", "r_deluxeMapping", "r_softShadows"}) Cvar_SetString(name, nullptr);
    }
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_lazyShaders", "0"},
                {"cg_shadows", std::to_string(GetParam().shadows)},
                {"r_dynamicLight", std::to_string(GetParam().dynamicLight)},
                {"r_softShadows", std::to_string(GetParam().softShadows)},
                {"r_reliefMapping", "1"},
                {"r_deluxeMapping", "1"}};
    }
};

TEST_P(EveryPermutation, CompilesAndLinks) {
    ASSERT_TRUE(gl_shaderManager._shaderBuildQueue.empty());
    EXPECT_EQ(gl_program_forwardLighting_omniXYZ != nullptr, GetParam().dynamicLight != 0);
    EXPECT_EQ(gl_program_lighttile != nullptr, GetParam().dynamicLight > 0);
    size_t built = ExpectEveryCombinationSettled(true);
    // More than one permutation per program: the macro combinations were built too.
    EXPECT_GT(built, 2 * gl_shaderManager._shaders.size());
}

// Every shadow technique under the default tiled lighting, where the
// per-light programs that read the shadow maps are built beside the tiles;
// every other way of drawing dynamic lights with the default shadows; and
// filtered shadows, whose sample count the header defines.
std::vector<BuildSettings> AllBuildSettings() {
    std::vector<BuildSettings> settings;
    for (int shadows = 0; shadows <= 6; ++shadows) settings.push_back({shadows, 2, 0});
    for (int dynamicLight : {-1, 0, 1}) settings.push_back({1, dynamicLight, 0});
    settings.push_back({4, -1, 3});
    return settings;
}

INSTANTIATE_TEST_SUITE_P(ShadowsAndLights, EveryPermutation, testing::ValuesIn(AllBuildSettings()),
                         [](const testing::TestParamInfo<BuildSettings>& info) {
                             const BuildSettings& s = info.param;
                             return Str::Format("shadows%d_dlight%s%d_soft%d", s.shadows,
                                                s.dynamicLight < 0 ? "Minus" : "", std::abs(s.dynamicLight),
                                                s.softShadows);
                         });

class DeferredBuild : public StartedRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return {{"r_lazyShaders", "1"}}; }
};

TEST_F(DeferredBuild, TheEndOfRegistrationBuildsTheQueue) {
    EXPECT_EQ(gl_shaderManager._shaderBuildQueue.size(), 20u);
    GLShader* generic = gl_program_generic;
    EXPECT_EQ(generic->_permutations[0].program, 0u);
    LogCapture log;
    re->EndRegistration();
    EXPECT_TRUE(gl_shaderManager._shaderBuildQueue.empty());
    EXPECT_TRUE(log.Has("glsl shaders took ")) << log.Text();
    EXPECT_TRUE(generic->_permutations[0].ready);
    // Nothing left: the notice again, with the same total.
    LogCapture again;
    gl_shaderManager.BuildAll();
    EXPECT_TRUE(again.Has(Str::Format("glsl shaders took %d msec to build", gl_shaderManager._totalBuildTime)));
}

// External texts: a copy of the built-in ones, with one file changed.
class ExternalSources : public StartedRenderer {
protected:
    void TearDown() override {
        StartedRenderer::TearDown();
        Cvar_SetString("shaderpath", nullptr);
        GLSL_GetShaderPath();
    }
    void WriteSources(const std::string& changed, const char* text) {
        for (const auto& file : GLSL_BuiltinSources()) {
            if (file.first == changed && !text) {
                TestSupport::RemoveTree(dir.Join(file.first));
                continue;
            }
            dir.WriteFile(file.first, file.first == changed ? std::string(text) : file.second);
        }
        Cvar_SetString("shaderpath", dir.Path().c_str());
        ASSERT_EQ(GLSL_GetShaderPath(), dir.Path());
    }
    TestSupport::TempDir dir;
};

TEST_F(ExternalSources, ValidFilesAreUsed) {
    WriteSources("", nullptr);
    LogCapture log;
    GLSL_Restart_f();
    EXPECT_EQ(ShaderKind, SHADERKIND_EXTERNAL);
    EXPECT_TRUE(log.Has("Loading external shaders.")) << log.Text();
    EXPECT_TRUE(log.Has("External shaders in use."));
    EXPECT_FALSE(log.Has("External shaders failed"));
    EXPECT_FALSE(log.Has("differs from built-in"));
}

TEST_F(ExternalSources, BrokenOrMissingFilesFallBackToTheBuiltinTexts) {
    const struct {
        const char* file;
        const char* text; // null: the file is missing
        const char* failure;
    } cases[] = {
        {"glsl/deformVertexes_vp.glsl", "void DeformVertex() { this is not GLSL }\n",
         "External shaders failed: Couldn't compile vertex shader: deformVertexes"},
        {"glsl/fogGlobal_vp.glsl", nullptr, "External shaders failed: Cannot load shader from file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteSources(c.file, c.text);
        LogCapture log;
        GLSL_Restart_f();
        EXPECT_TRUE(log.Has("Loading external shaders.")) << log.Text();
        EXPECT_TRUE(log.Has(c.failure));
        EXPECT_TRUE(log.Has("Attempting to use built in shaders instead."));
        EXPECT_TRUE(log.Has("Now using built-in shaders because external shaders failed."));
        EXPECT_FALSE(log.Has("External shaders in use."));
        EXPECT_EQ(ShaderKind, SHADERKIND_BUILTIN);
        // One generation only: the failed one went with its objects.
        EXPECT_EQ(gl_shaderManager._shaders.size(), 20u);
        EXPECT_EQ(gl_shaderManager._deformShaders.size(), 1u);
        ASSERT_NE(gl_program_generic, nullptr);
        GLint compiled = 0;
        glGetShaderiv(gl_shaderManager._deformShaders[0], GL_COMPILE_STATUS, &compiled);
        EXPECT_TRUE(compiled);
        EXPECT_NO_THROW(static_cast<GLShader*>(gl_program_fogGlobal)->BindProgram(0));
        GL_BindNullProgram();
    }
}

TEST_F(ExternalSources, AProgramWhoseSourceIsMissingIsNeverPublished) {
    WriteSources("glsl/fogGlobal_fp.glsl", nullptr);
    gl_shaderManager.FreeAll();
    ShaderKind = SHADERKIND_EXTERNAL;
    EXPECT_THROW(GLSL_CreateAllShaders(), ShaderException);
    // The programs before it are kept; no pointer names a destroyed object.
    EXPECT_EQ(gl_program_fogGlobal, nullptr);
    ASSERT_NE(gl_program_fogQuake3, nullptr);
    EXPECT_EQ(CreatedNames().size(), 11u);
    EXPECT_EQ(gl_shaderManager._shaderBuildQueue.size(), 11u);
    ShaderKind = SHADERKIND_BUILTIN;
}

} // namespace
