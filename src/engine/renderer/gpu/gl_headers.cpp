// GLSL header generation.
#include "engine/renderer/gpu/gl_headers.h"

#include <GL/glew.h>

#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/shared/tr_globals.h"

// Writes the text that opens GLSL stages: version and extension lines, plumbing macros and engine
// constants. GLSL_CurrentHeaderInputs copies the context's capabilities into a plain struct, and
// GLSL_GenerateHeaders turns that struct and the renderer cvars into strings, calling
// EngineConstants and, through it, AddShadowConstants. The Define helpers guard each macro with
// #ifndef, so an earlier definition wins, while the Const helpers write plain declarations. Cvars
// are read while the text is made, so a later change shows only in headers generated again.
std::string GLSL_DefineInt(const std::string& name, int value) {
    return Str::Format("#ifndef %s\n#define %s %d\n#endif\n", name, name, value);
}
// The %.8e format gives nine significant digits, enough to restore a 32-bit float exactly, and its
// point and exponent make GLSL read a float: 1.0f becomes 1.00000000e+00.
std::string GLSL_DefineFloat(const std::string& name, float value) {
    return Str::Format("#ifndef %s\n#define %s %.8e\n#endif\n", name, name, static_cast<double>(value));
}
std::string GLSL_DefineVec2(const std::string& name, float x, float y) {
    return Str::Format("#ifndef %s\n#define %s vec2(%.8e, %.8e)\n#endif\n", name, name, static_cast<double>(x),
                       static_cast<double>(y));
}
std::string GLSL_Define(const std::string& name) { return Str::Format("#ifndef %s\n#define %s\n#endif\n", name, name); }
// A const has no #ifndef guard, so the same name written twice into one shader is a redeclaration
// error.
std::string GLSL_ConstFloat(const std::string& name, float value) {
    return Str::Format("const float %s = %.8e;\n", name, static_cast<double>(value));
}
std::string GLSL_ConstInt(const std::string& name, int value) { return Str::Format("const int %s = %d;\n", name, value); }
std::string GLSL_ConstVec2(const std::string& name, float x, float y) {
    return Str::Format("const vec2 %s = vec2(%.8e, %.8e);\n", name, static_cast<double>(x), static_cast<double>(y));
}

namespace {

bool On(const legacyCvar_t* cvar) { return cvar && cvar->integer != 0; }
// Tests the float, so a fractional setting such as 0.5 counts as on whatever its integer form
// says. As in On, a null pointer counts as off.
bool OnValue(const legacyCvar_t* cvar) { return cvar && cvar->value != 0.0f; }

// Runs for cg_shadows above 1 with float textures available. Modes 2 to 6 each pick one shadow map
// family; a higher mode gets only the common constants further down.
void AddShadowConstants(std::string& text, const glslHeaderInputs_t& in) {
    int shadows = cg_shadows->integer;
    if (shadows == 2 || shadows == 3) text += GLSL_DefineInt("ESM", 1);
    if (shadows == 4 || shadows == 5) {
        text += GLSL_DefineInt("VSM", 1);
        if (in.hardwareClass == 1) text += GLSL_DefineInt("VSM_CLAMP", 1);
    }
    if (shadows == 6) {
        text += GLSL_DefineInt("EVSM", 1);
        text += GLSL_ConstVec2("r_EVSMExponents", 42.0f, 42.0f);
        if (On(r_evsmPostProcess)) text += GLSL_DefineInt("r_EVSMPostProcess", 1);
    }
    // && binds tighter than ?:, so the smaller epsilon needs both conditions: driver class 2 with
    // mode 5 gives 1.0e-6, but with mode 4 it gives 1.0e-4.
    text += GLSL_ConstFloat("VSM_EPSILON", in.driverClass == 2 && shadows == 5 ? 1.0e-6f : 1.0e-4f);
    // Switches the sources test with defined() are macros: a constant is
    // invisible to the preprocessor, so its branch would never be compiled.
    if (OnValue(r_lightBleedReduction)) text += GLSL_DefineFloat("r_lightBleedReduction", r_lightBleedReduction->value);
    if (OnValue(r_overDarkeningFactor)) text += GLSL_ConstFloat("r_overDarkeningFactor", r_overDarkeningFactor->value);
    if (OnValue(r_shadowMapDepthScale)) text += GLSL_ConstFloat("r_shadowMapDepthScale", r_shadowMapDepthScale->value);
    if (On(r_debugShadowMaps)) text += GLSL_DefineInt("r_debugShadowMaps", r_debugShadowMaps->integer);
    // Values 1 to 5 become one sample more, as a float: 3 writes r_PCFSamples as 4.0. Value 6
    // selects PCSS instead, and other values write neither macro.
    int soft = r_softShadows->integer;
    if (soft == 6)
        text += GLSL_DefineInt("PCSS", 1);
    else if (soft >= 1 && soft <= 5)
        text += GLSL_DefineFloat("r_PCFSamples", soft + 1.0f);
    // The split count becomes part of the macro's name, so 3 defines r_parallelShadowSplits_3 and
    // sources can test for it with defined().
    if (On(r_parallelShadowSplits))
        text += GLSL_Define(Str::Format("r_parallelShadowSplits_%d", r_parallelShadowSplits->integer));
    if (On(r_showParallelShadowSplits)) text += GLSL_DefineInt("r_showParallelShadowSplits", 1);
}

std::string EngineConstants(const glslHeaderInputs_t& in) {
    std::string text;
    // cg_shadows is read without a null test, unlike the cvars that go through On, so it must be
    // registered before headers are generated.
    if (cg_shadows->integer > 1 && in.textureFloatAvailable) AddShadowConstants(text, in);
    if (On(r_dynamicLight)) text += GLSL_DefineInt("r_dynamicLight", r_dynamicLight->integer);
    const struct {
        legacyCvar_t* cvar;
        const char* name;
    } flags[] = {{r_precomputedLighting, "r_precomputedLighting"}, {r_showLightMaps, "r_showLightMaps"},
                 {r_showDeluxeMaps, "r_showDeluxeMaps"},           {r_showNormalMaps, "r_showNormalMaps"},
                 {r_showMaterialMaps, "r_showMaterialMaps"}};
    // These switches are written as 1 whatever their value: r_showLightMaps at 2 still gives 1.
    // r_dynamicLight above keeps its number.
    for (const auto& flag : flags)
        if (On(flag.cvar)) text += GLSL_DefineInt(flag.name, 1);
    if (in.vertexSkinningAvailable) text += GLSL_DefineInt("r_vertexSkinning", 1);
    // Written in both cases, with 4 as the fallback, so the name is declared even without vertex
    // skinning. Being a const, it cannot be used in #if.
    text += GLSL_ConstInt("MAX_GLSL_BONES", in.vertexSkinningAvailable ? in.maxVertexSkinningBones : 4);
    if (OnValue(r_wrapAroundLighting)) text += GLSL_DefineFloat("r_wrapAroundLighting", r_wrapAroundLighting->value);
    if (On(r_halfLambertLighting)) text += GLSL_DefineInt("r_halfLambertLighting", 1);
    if (On(r_rimLighting)) {
        text += GLSL_DefineInt("r_rimLighting", 1);
        text += GLSL_ConstFloat("r_RimExponent", r_rimExponent->value);
    }
    const struct {
        legacyCvar_t* cvar;
        const char* name;
    } mappings[] = {{r_showLightTiles, "r_showLightTiles"},   {r_normalMapping, "r_normalMapping"},
                    {r_liquidMapping, "r_liquidMapping"},     {r_specularMapping, "r_specularMapping"},
                    {r_physicalMapping, "r_physicalMapping"}, {r_glowMapping, "r_glowMapping"}};
    for (const auto& mapping : mappings)
        if (On(mapping.cvar)) text += GLSL_DefineInt(mapping.name, 1);
    return text;
}

const char* const modernStageMacros = "#define textureCube texture\n#define texture2D texture\n"
                                      "#define texture2DProj textureProj\n#define texture3D texture\n";

} // namespace

// The driverHas fields come from GLEW's flags, which stay false until GLEW is initialised, so a
// context must be set up first.
glslHeaderInputs_t GLSL_CurrentHeaderInputs() {
    glslHeaderInputs_t in{};
    in.glslVersion = glConfig2.shadingLanguageVersion;
    in.coreProfile = glConfig2.glCoreProfile;
    in.textureGatherAvailable = glConfig2.textureGatherAvailable;
    in.gpuShader4Available = glConfig2.gpuShader4Available;
    in.textureFloatAvailable = glConfig2.textureFloatAvailable;
    in.vertexSkinningAvailable = glConfig2.vboVertexSkinningAvailable;
    in.maxVertexSkinningBones = glConfig2.maxVertexSkinningBones;
    in.driverClass = glConfig.driverClass;
    in.hardwareClass = glConfig.hardwareClass;
    in.driverHasTextureGather = GLEW_ARB_texture_gather;
    in.driverHasGpuShader4 = GLEW_EXT_gpu_shader4;
    in.driverHasGpuShader5 = GLEW_ARB_gpu_shader5;
    in.driverHasUniformBufferObject = GLEW_ARB_uniform_buffer_object;
    return in;
}

glslHeaders_t GLSL_GenerateHeaders(const glslHeaderInputs_t& in) {
    glslHeaders_t h;
    // GLSL accepts a profile word from version 150 on. Version 120 gives "#version 120 " with
    // nothing after the blank, and 330 in a core context gives "#version 330 core".
    const char* profile = in.glslVersion < 150 ? "" : in.coreProfile ? "core" : "compatibility";
    h.versionDeclaration = Str::Format("#version %d %s\n", in.glslVersion, profile);
    const int v = in.glslVersion;
    // Extension lines join the version text because GLSL wants #extension directives before any
    // other code. Each call passes what the engine wants apart from what the driver lists.
    GLSL_AppendExtension(h.versionDeclaration, in.textureGatherAvailable, 400, in.driverHasTextureGather,
                         "ARB_texture_gather", v);
    GLSL_AppendExtension(h.versionDeclaration, On(r_ext_gpu_shader4), 130, in.driverHasGpuShader4, "EXT_gpu_shader4",
                         v);
    GLSL_AppendExtension(h.versionDeclaration, On(r_arb_gpu_shader5), 400, in.driverHasGpuShader5, "ARB_gpu_shader5",
                         v);
    GLSL_AppendExtension(h.versionDeclaration, On(r_arb_uniform_buffer_object), 140, in.driverHasUniformBufferObject,
                         "ARB_uniform_buffer_object", v);

    // A scalar smoothstep for GLSL 120 and older; newer versions leave compatHeader empty. With
    // edges 0 and 1, x = 0.5 gives 0.25 * 2.0 = 0.5. The edges must differ, since their difference
    // is the divisor.
    if (in.glslVersion <= 120)
        h.compatHeader = "float smoothstep(float edge0, float edge1, float x) { float t = clamp((x - edge0) / "
                         "(edge1 - edge0), 0.0, 1.0); return t * t * (3.0 - 2.0 * t); }\n";

    if (in.glslVersion > 120) {
        // OUT and IN keep the interpolation mode here, so OUT(flat) becomes "flat out". The older
        // branch drops the mode and writes varying.
        h.vertexHeader = std::string("#define IN in\n#define OUT(mode) mode out\n") + modernStageMacros;
        h.fragmentHeader =
            std::string("#define IN(mode) mode in\n#define DECLARE_OUTPUT(type) out type outputColor;\n") +
            modernStageMacros;
    } else {
        h.vertexHeader = "#define IN attribute\n#define OUT(mode) varying\n";
        // Without gpuShader4, outputColor is an alias of gl_FragColor, so DECLARE_OUTPUT must
        // expand to nothing. With it, DECLARE_OUTPUT(vec4) declares a real output, and the
        // semicolon is already in the macro.
        h.fragmentHeader = in.gpuShader4Available
                               ? "#define IN(mode) varying\n#define DECLARE_OUTPUT(type) varying out type outputColor;\n"
                               : "#define IN(mode) varying\n#define outputColor gl_FragColor\n"
                                 "#define DECLARE_OUTPUT(type) /* empty*/\n";
    }
    h.engineConstants = EngineConstants(in);
    return h;
}
