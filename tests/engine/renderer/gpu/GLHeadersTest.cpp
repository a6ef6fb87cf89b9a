// The GLSL header texts for contexts and settings whose lines are known.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/LegacyCvar.h"
#include "engine/renderer/RendererTestImports.h"
#include "engine/renderer/gpu/gl_headers.h"
#include "engine/renderer/tr_local.h"

namespace {

// The cvars these tests change. TearDown and the shadow cases clear exactly this list, so a test
// that sets another cvar must add it here or its value reaches later tests.
const char* const settableCvars[] = {
    "cg_shadows",      "r_softShadows",  "r_parallelShadowSplits", "r_rimLighting", "r_rimExponent",
    "r_ext_gpu_shader4", "r_arb_gpu_shader5", "r_shadowMapDepthScale", "r_evsmPostProcess", "r_dynamicLight",
    "r_lightBleedReduction",
};

// The headers are generated from an inputs struct and the registered cvars, so this fixture
// registers the renderer's cvars without starting a renderer.
class GLSLHeaders : public testing::Test {
protected:
    void SetUp() override {
        // GetRefAPI is given the engine's imports before R_Register is called. The ASSERT ends
        // SetUp if no interface comes back, so registration is not tried then.
        refImports_t imports = RendererTest::EngineImports();
        ASSERT_NE(GetRefAPI(REF_API_VERSION, &imports), nullptr);
        R_Register();
    }
    void TearDown() override {
        for (const char* name : settableCvars) Cvar_SetString(name, nullptr);
    }
    static void Set(const std::vector<std::pair<const char*, const char*>>& cvars) {
        for (const auto& cvar : cvars) Cvar_SetString(cvar.first, cvar.second);
        // Latched cvars take their new values at the next start: take them now.
        R_Register();
    }
};

// A baseline that tests copy and then change field by field. The braces zero the rest, so
// coreProfile and driverHasGpuShader5 start out false. The "available" and "driverHas" fields are
// separate inputs, and the tests vary them separately.
glslHeaderInputs_t Compat120() {
    glslHeaderInputs_t in{};
    in.glslVersion = 120;
    in.textureGatherAvailable = true;
    in.gpuShader4Available = true;
    in.textureFloatAvailable = true;
    in.vertexSkinningAvailable = true;
    in.maxVertexSkinningBones = 41;
    in.driverClass = 0;
    in.driverHasGpuShader4 = true;
    in.driverHasUniformBufferObject = false;
    in.driverHasTextureGather = true;
    return in;
}

TEST_F(GLSLHeaders, OldCompatibilityContextsGetShimsAndRequirements) {
    // The texts are compared whole, so a changed order or line break fails as well. In GLSL 1.20
    // both features come from extensions, hence a "require" line before each marker.
    glslHeaders_t h = GLSL_GenerateHeaders(Compat120());
    EXPECT_EQ(h.versionDeclaration, "#version 120 \n"
                                    "#extension GL_ARB_texture_gather : require\n#define HAVE_ARB_texture_gather 1\n"
                                    "#extension GL_EXT_gpu_shader4 : require\n#define HAVE_EXT_gpu_shader4 1\n");
    EXPECT_EQ(h.compatHeader, "float smoothstep(float edge0, float edge1, float x) { float t = clamp((x - edge0) / "
                              "(edge1 - edge0), 0.0, 1.0); return t * t * (3.0 - 2.0 * t); }\n");
    EXPECT_EQ(h.vertexHeader, "#define IN attribute\n#define OUT(mode) varying\n");
    EXPECT_EQ(h.fragmentHeader, "#define IN(mode) varying\n#define DECLARE_OUTPUT(type) varying out type outputColor;\n");
    // Floats are printed with eight decimals from single precision, so 0.7 appears as
    // 6.99999988e-01. Each define sits in an #ifndef guard, which lets a definition placed earlier
    // in the shader win.
    EXPECT_EQ(h.engineConstants,
              "#ifndef r_dynamicLight\n#define r_dynamicLight 2\n#endif\n"
              "#ifndef r_precomputedLighting\n#define r_precomputedLighting 1\n#endif\n"
              "#ifndef r_vertexSkinning\n#define r_vertexSkinning 1\n#endif\n"
              "const int MAX_GLSL_BONES = 41;\n"
              "#ifndef r_wrapAroundLighting\n#define r_wrapAroundLighting 6.99999988e-01\n#endif\n"
              "#ifndef r_halfLambertLighting\n#define r_halfLambertLighting 1\n#endif\n"
              "#ifndef r_normalMapping\n#define r_normalMapping 1\n#endif\n"
              "#ifndef r_specularMapping\n#define r_specularMapping 1\n#endif\n"
              "#ifndef r_physicalMapping\n#define r_physicalMapping 1\n#endif\n"
              "#ifndef r_glowMapping\n#define r_glowMapping 1\n#endif\n");

    glslHeaderInputs_t plain = Compat120();
    // Without gpu_shader4 the fragment output falls back to gl_FragColor, and DECLARE_OUTPUT
    // expands to nothing.
    plain.gpuShader4Available = false;
    plain.vertexSkinningAvailable = false;
    h = GLSL_GenerateHeaders(plain);
    EXPECT_EQ(h.fragmentHeader,
              "#define IN(mode) varying\n#define outputColor gl_FragColor\n#define DECLARE_OUTPUT(type) /* empty*/\n");
    // Without skinning the r_vertexSkinning define goes away, but MAX_GLSL_BONES is still
    // declared, as 4 instead of the baseline's 41.
    EXPECT_EQ(h.engineConstants.find("r_vertexSkinning"), std::string::npos);
    EXPECT_NE(h.engineConstants.find("const int MAX_GLSL_BONES = 4;\n"), std::string::npos);
}

TEST_F(GLSLHeaders, CoreContextsGetMarkersWhereTheVersionHasTheFeature) {
    glslHeaderInputs_t in = Compat120();
    // At version 330 gpu_shader4 and uniform buffers get a bare marker, the latter even though
    // driverHasUniformBufferObject is false. gpu_shader5 still needs its "require" line. Texture
    // gather gives no line at all, because driverHasTextureGather is now false although
    // textureGatherAvailable stays true.
    in.glslVersion = 330;
    in.coreProfile = true;
    in.driverHasTextureGather = false;
    in.driverHasGpuShader5 = true;
    glslHeaders_t h = GLSL_GenerateHeaders(in);
    EXPECT_EQ(h.versionDeclaration, "#version 330 core\n"
                                    "#define HAVE_EXT_gpu_shader4 1\n"
                                    "#extension GL_ARB_gpu_shader5 : require\n#define HAVE_ARB_gpu_shader5 1\n"
                                    "#define HAVE_ARB_uniform_buffer_object 1\n");
    EXPECT_EQ(h.compatHeader, "");
    EXPECT_EQ(h.vertexHeader, "#define IN in\n#define OUT(mode) mode out\n#define textureCube texture\n"
                              "#define texture2D texture\n#define texture2DProj textureProj\n#define texture3D texture\n");
    EXPECT_EQ(h.fragmentHeader, "#define IN(mode) mode in\n#define DECLARE_OUTPUT(type) out type outputColor;\n"
                                "#define textureCube texture\n#define texture2D texture\n"
                                "#define texture2DProj textureProj\n#define texture3D texture\n");
    in.coreProfile = false;
    // The first 28 characters are the version line, its line break and the "#" that opens the next
    // directive.
    EXPECT_EQ(GLSL_GenerateHeaders(in).versionDeclaration.substr(0, 28), "#version 330 compatibility\n#");

    // Switching the two cvars off removes their markers although the inputs still report the
    // features. The uniform buffer marker depends on neither cvar and stays.
    Set({{"r_ext_gpu_shader4", "0"}, {"r_arb_gpu_shader5", "0"}});
    EXPECT_EQ(GLSL_GenerateHeaders(in).versionDeclaration,
              "#version 330 compatibility\n#define HAVE_ARB_uniform_buffer_object 1\n");
}

TEST_F(GLSLHeaders, ShadowSettingsGiveTheirBlock) {
    // The strings in present must occur in the engine constants and those in absent must not.
    // Matching is by substring, so an absent "VSM" rules out "EVSM" and "VSM_EPSILON" too. Longer
    // present strings also fix the order of neighbouring lines.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> cvars;
        int driverClass;
        bool textureFloat;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"shadows off", {{"cg_shadows", "1"}}, 0, true, {}, {"VSM_EPSILON", "ESM", "r_parallelShadowSplits"}},
        {"esm",
         {{"cg_shadows", "2"}},
         0,
         true,
         {"#ifndef ESM\n#define ESM 1\n#endif\nconst float VSM_EPSILON = 9.99999975e-05;\n"
          "const float r_overDarkeningFactor = 3.00000000e+01;\n"
          "const float r_shadowMapDepthScale = 1.40999997e+00;\n"
          "#ifndef r_parallelShadowSplits_2\n#define r_parallelShadowSplits_2\n#endif\n"
          "#ifndef r_dynamicLight\n"},
         {"r_lightBleedReduction", "PCSS", "r_PCFSamples"}},
        {"vsm on an OpenGL 3 driver", {{"cg_shadows", "5"}}, 2, true,
         {"#define VSM 1\n#endif\nconst float VSM_EPSILON = 9.99999997e-07;\n"}, {"VSM_CLAMP"}},
        {"vsm without float textures", {{"cg_shadows", "4"}}, 2, false, {}, {"VSM", "VSM_EPSILON"}},
        {"evsm",
         {{"cg_shadows", "6"}, {"r_evsmPostProcess", "1"}},
         0,
         true,
         {"#define EVSM 1\n#endif\nconst vec2 r_EVSMExponents = vec2(4.20000000e+01, 4.20000000e+01);\n"
          "#ifndef r_EVSMPostProcess\n#define r_EVSMPostProcess 1\n#endif\nconst float VSM_EPSILON"},
         {}},
        {"pcf", {{"cg_shadows", "2"}, {"r_softShadows", "3"}}, 0, true,
         {"#ifndef r_PCFSamples\n#define r_PCFSamples 4.00000000e+00\n#endif\n"}, {"PCSS"}},
        {"light bleed reduction", {{"cg_shadows", "4"}, {"r_lightBleedReduction", "0.25"}}, 0, true,
         {"#ifndef r_lightBleedReduction\n#define r_lightBleedReduction 2.50000000e-01\n#endif\n"}, {}},
        {"pcss and no splits",
         {{"cg_shadows", "2"}, {"r_softShadows", "6"}, {"r_parallelShadowSplits", "0"}},
         0,
         true,
         {"#define PCSS 1\n"},
         {"r_parallelShadowSplits", "r_PCFSamples"}},
        {"rim lighting", {{"r_rimLighting", "1"}, {"r_rimExponent", "3"}}, 0, true,
         {"#define r_rimLighting 1\n#endif\nconst float r_RimExponent = 3.00000000e+00;\n"}, {}},
        {"rim exponent alone", {{"r_rimExponent", "5"}}, 0, true, {}, {"r_RimExponent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from cleared cvars, so "r_softShadows" from one case cannot add lines
        // to the next. Set then registers again, which takes in the cleared values along with the
        // new ones, even when the case sets few cvars.
        for (const char* name : settableCvars) Cvar_SetString(name, nullptr);
        Set(c.cvars);
        glslHeaderInputs_t in = Compat120();
        in.driverClass = c.driverClass;
        in.textureFloatAvailable = c.textureFloat;
        std::string text = GLSL_GenerateHeaders(in).engineConstants;
        // The whole generated text goes into the failure message, since a missing line is often
        // one with a different number or format.
        for (const std::string& line : c.present) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        for (const std::string& line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(GLSLHeaders, BuildersUseTheirExactFormats) {
    // 1.41f has no exact binary form, so nine significant digits show the nearest float,
    // 1.40999997. The define builders add an #ifndef guard; GLSL_ConstInt writes a plain
    // declaration, so the same name twice in one shader would be an error.
    EXPECT_EQ(GLSL_DefineFloat("a", 1.41f), "#ifndef a\n#define a 1.40999997e+00\n#endif\n");
    EXPECT_EQ(GLSL_DefineVec2("b", 1.0e-4f, 2.0f), "#ifndef b\n#define b vec2(9.99999975e-05, 2.00000000e+00)\n#endif\n");
    EXPECT_EQ(GLSL_DefineInt("c", -3), "#ifndef c\n#define c -3\n#endif\n");
    EXPECT_EQ(GLSL_Define("d"), "#ifndef d\n#define d\n#endif\n");
    EXPECT_EQ(GLSL_ConstInt("e", 7), "const int e = 7;\n");
}

} // namespace
