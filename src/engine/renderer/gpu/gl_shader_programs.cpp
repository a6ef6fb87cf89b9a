// The program classes, their creation in the fixed order and the start of
// the GLSL system with the fallback from external to built-in sources.
#include "engine/renderer/gpu/gl_shader_programs.h"

#include <GL/glew.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/gl_binary_cache.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

// Defines the GLSL programs, each as a set of uniforms, compile macros, source libraries and
// sampler units, and starts or restarts the whole set. GLSL_InitShaders picks external or built-in
// sources and calls GLSL_CreateAllShaders, which creates the programs one by one through
// CreateProgram and then builds them unless r_lazyShaders is set. The shader manager owns the
// objects, and the global pointers here merely refer to them. A pointer is null before creation,
// after GLSL_ClearProgramPointers, and when a cvar or the context rules its program out, so users
// of the optional programs must check.
GLShader_generic* gl_program_generic;
GLShader_lightMapping* gl_program_lightMapping;
// The three forward lighting programs exist only while r_dynamicLight is not 0.
GLShader_forwardLighting_omniXYZ* gl_program_forwardLighting_omniXYZ;
GLShader_forwardLighting_projXYZ* gl_program_forwardLighting_projXYZ;
GLShader_forwardLighting_directionalSun* gl_program_forwardLighting_directionalSun;
// The tile programs need r_dynamicLight above 0, so a negative value leaves these three null.
GLShader_depthtile1* gl_program_depthtile1;
GLShader_depthtile2* gl_program_depthtile2;
GLShader_lighttile* gl_program_lighttile;
GLShader_shadowFill* gl_program_shadowFill;
// Null unless r_reflectionMapping is on.
GLShader_reflection* gl_program_reflection;
GLShader_skybox* gl_program_skybox;
GLShader_fogQuake3* gl_program_fogQuake3;
GLShader_fogGlobal* gl_program_fogGlobal;
GLShader_heatHaze* gl_program_heatHaze;
// Null unless r_bloom is on.
GLShader_screen* gl_program_screen;
GLShader_portal* gl_program_portal;
GLShader_contrast* gl_program_contrast;
GLShader_cameraEffects* gl_program_cameraEffects;
GLShader_blurX* gl_program_blurX;
GLShader_blurY* gl_program_blurY;
GLShader_debugShadowMap* gl_program_debugShadowMap;
// Null unless r_liquidMapping is on.
GLShader_liquid* gl_program_liquid;
GLShader_motionblur* gl_program_motionblur;
// Null unless r_ssao is on and the context offers both texture gather and GLSL 1.30.
GLShader_ssao* gl_program_ssao;
// Null unless r_FXAA is on.
GLShader_fxaa* gl_program_fxaa;

namespace {

using samplerUnit_t = std::pair<const char*, int>;

// Runs with the permutation's program bound.
void SetSamplers(GLShaderPermutation* permutation, std::initializer_list<samplerUnit_t> samplers) {
    // A sampler the compiler removed from this permutation has location -1, and GL ignores a write
    // to it. The lists can therefore name all samplers of a program, whichever macros are set.
    for (const samplerUnit_t& sampler : samplers)
        glUniform1i(glGetUniformLocation(permutation->program, sampler.first), sampler.second);
}

} // namespace

// Passing this lets each uniform and macro object attach itself to the program. C++ initialises
// bases and members in the order of the class declaration, not of this list. The attribute mask is
// what BuildPermutation copies into each record. Seven compile macros make 2^7 = 128 combinations.
GLShader_generic::GLShader_generic()
    : GLShader("generic", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT), u_TextureMatrix(this), u_ViewOrigin(this),
      u_ViewUp(this), u_AlphaThreshold(this), u_ModelMatrix(this), u_ProjectionMatrixTranspose(this),
      u_ModelViewProjectionMatrix(this), u_ColorModulate(this), u_Color(this), u_Bones(this),
      u_VertexInterpolation(this), u_DepthScale(this), GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_VERTEX_SPRITE(this),
      GLCompileMacro_USE_TCGEN_ENVIRONMENT(this), GLCompileMacro_USE_TCGEN_LIGHTMAP(this),
      GLCompileMacro_USE_DEPTH_FADE(this), GLCompileMacro_USE_ALPHA_TESTING(this) {}
// The names are separated by spaces, and PrepareShader passes them on to be assembled with the
// main source into the vertex stage text. All permutations share that text, so the libraries are
// listed whichever macros are set.
void GLShader_generic::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation vertexSprite ";
}
// BuildPermutation calls this once after linking, with the program bound. The numbers are texture
// units, so drawing code has to bind its textures to the same ones.
void GLShader_generic::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}, {"u_DepthMap", 1}});
}

// Nine compile macros make 512 combinations, so one more macro here doubles a long build. Six of
// them can be ruled out by renderer cvars in CompilePermutation, which then marks the permutation
// as skipped instead of compiling it.
GLShader_lightMapping::GLShader_lightMapping()
    : GLShader("lightMapping", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT | VATTR_COLOR), u_TextureMatrix(this),
      u_SpecularExponent(this), u_ColorModulate(this), u_Color(this), u_AlphaThreshold(this), u_ViewOrigin(this),
      u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_Bones(this), u_VertexInterpolation(this),
      u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this), u_EnvironmentInterpolation(this),
      u_LightWrapAround(this), u_LightGridOrigin(this), u_LightGridScale(this), u_numLights(this), u_Lights(this),
      GLDeformStage(this), GLCompileMacro_USE_BSP_SURFACE(this), GLCompileMacro_USE_VERTEX_SKINNING(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_LIGHT_MAPPING(this),
      GLCompileMacro_USE_DELUXE_MAPPING(this), GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this),
      GLCompileMacro_USE_RELIEF_MAPPING(this), GLCompileMacro_USE_REFLECTIVE_SPECULAR(this),
      GLCompileMacro_USE_PHYSICAL_MAPPING(this) {}
void GLShader_lightMapping::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation vertexSprite ";
}
// Without a trailing space, the last name must stay last, or a name appended later would run into
// it.
void GLShader_lightMapping::BuildFragmentLibraryNames(std::string& text) { text += "computeLight reliefMapping"; }
// Units 0 to 9 are fixed. The height map sits on unit 2 here, while the other programs that sample
// one use unit 15.
void GLShader_lightMapping::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_DiffuseMap", 0},
                              {"u_NormalMap", 1},
                              {"u_HeightMap", 2},
                              {"u_MaterialMap", 3},
                              {"u_LightMap", 4},
                              {"u_DeluxeMap", 5},
                              {"u_GlowMap", 6},
                              {"u_EnvironmentMap0", 7},
                              {"u_EnvironmentMap1", 8},
                              {"u_LightTiles", 9}});
    // With uniform buffers the lights are a block, not a texture.
    if (!glConfig2.uniformBufferObjectAvailable)
        SetSamplers(permutation, {{"u_Lights", 10}});
}

// The second name picks the source, which the three forward lighting programs share, and the first
// names the program. This variant adds no extra macro, so the shared source sees neither
// LIGHT_PROJ nor LIGHT_DIRECTIONAL. Five compile macros make 32 combinations.
GLShader_forwardLighting_omniXYZ::GLShader_forwardLighting_omniXYZ()
    : GLShader("forwardLighting_omniXYZ", "forwardLighting", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT),
      u_TextureMatrix(this), u_SpecularExponent(this), u_AlphaThreshold(this), u_ColorModulate(this), u_Color(this),
      u_ViewOrigin(this), u_LightOrigin(this), u_LightColor(this), u_LightRadius(this), u_LightScale(this),
      u_LightWrapAround(this), u_LightAttenuationMatrix(this), u_ShadowTexelSize(this), u_ShadowBlur(this),
      u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_Bones(this), u_VertexInterpolation(this),
      u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this), GLDeformStage(this),
      GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this),
      GLCompileMacro_USE_SHADOWING(this) {}
void GLShader_forwardLighting_omniXYZ::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation ";
}
void GLShader_forwardLighting_omniXYZ::BuildFragmentLibraryNames(std::string& text) {
    text += "computeLight reliefMapping";
}
// Shadow map and clip map are single textures here, under names without a number, on units 5 and
// 7. The projected variant uses the same units with the names ending in 0.
void GLShader_forwardLighting_omniXYZ::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_DiffuseMap", 0},
                              {"u_NormalMap", 1},
                              {"u_MaterialMap", 2},
                              {"u_AttenuationMapXY", 3},
                              {"u_AttenuationMapZ", 4},
                              {"u_ShadowMap", 5},
                              {"u_RandomMap", 6},
                              {"u_ShadowClipMap", 7},
                              {"u_HeightMap", 15}});
}

// Uses the uniforms of the omni variant plus a shadow matrix, and has the same five macros.
GLShader_forwardLighting_projXYZ::GLShader_forwardLighting_projXYZ()
    : GLShader("forwardLighting_projXYZ", "forwardLighting", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT),
      u_TextureMatrix(this), u_SpecularExponent(this), u_AlphaThreshold(this), u_ColorModulate(this), u_Color(this),
      u_ViewOrigin(this), u_LightOrigin(this), u_LightColor(this), u_LightRadius(this), u_LightScale(this),
      u_LightWrapAround(this), u_LightAttenuationMatrix(this), u_ShadowTexelSize(this), u_ShadowBlur(this),
      u_ShadowMatrix(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_Bones(this),
      u_VertexInterpolation(this), u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this),
      GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this),
      GLCompileMacro_USE_SHADOWING(this) {}
void GLShader_forwardLighting_projXYZ::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation ";
}
void GLShader_forwardLighting_projXYZ::BuildFragmentLibraryNames(std::string& text) {
    text += "computeLight reliefMapping";
}
// An extra macro is defined in all permutations and takes no bit, so the table stays at 32
// records. The cache key does not cover it: the program name in the cache path is what keeps this
// variant's binaries apart from those of the others with the same source. The trailing space
// separates it from anything appended later.
void GLShader_forwardLighting_projXYZ::BuildExtraMacros(std::string& text) { text += "LIGHT_PROJ "; }
void GLShader_forwardLighting_projXYZ::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_DiffuseMap", 0},
                              {"u_NormalMap", 1},
                              {"u_MaterialMap", 2},
                              {"u_AttenuationMapXY", 3},
                              {"u_AttenuationMapZ", 4},
                              {"u_ShadowMap0", 5},
                              {"u_RandomMap", 6},
                              {"u_ShadowClipMap0", 7},
                              {"u_HeightMap", 15}});
}

// Takes a light direction in place of the light origin, and adds the view matrix and the split
// distances that go with several shadow maps.
GLShader_forwardLighting_directionalSun::GLShader_forwardLighting_directionalSun()
    : GLShader("forwardLighting_directionalSun", "forwardLighting", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT),
      u_TextureMatrix(this), u_SpecularExponent(this), u_AlphaThreshold(this), u_ColorModulate(this), u_Color(this),
      u_ViewOrigin(this), u_LightDir(this), u_LightColor(this), u_LightRadius(this), u_LightScale(this),
      u_LightWrapAround(this), u_LightAttenuationMatrix(this), u_ShadowTexelSize(this), u_ShadowBlur(this),
      u_ShadowMatrix(this), u_ShadowParallelSplitDistances(this), u_ModelMatrix(this), u_ViewMatrix(this),
      u_ModelViewProjectionMatrix(this), u_Bones(this), u_VertexInterpolation(this), u_ReliefDepthScale(this),
      u_ReliefOffsetBias(this), u_NormalScale(this), GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this),
      GLCompileMacro_USE_RELIEF_MAPPING(this), GLCompileMacro_USE_SHADOWING(this) {}
void GLShader_forwardLighting_directionalSun::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation ";
}
void GLShader_forwardLighting_directionalSun::BuildFragmentLibraryNames(std::string& text) {
    text += "computeLight reliefMapping";
}
// Selects the sun branch of the shared source in all permutations. In the shadowFill program a
// macro of the same name is a compile macro instead, so there it is a choice per permutation.
void GLShader_forwardLighting_directionalSun::BuildExtraMacros(std::string& text) { text += "LIGHT_DIRECTIONAL "; }
// Five shadow maps fill units 5 to 9 and five clip maps units 10 to 14, which leaves unit 15 for
// the height map. There are no attenuation maps, so units 3 and 4 stay free. Another split would
// need units that are not left within the sixteen used here.
void GLShader_forwardLighting_directionalSun::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_DiffuseMap", 0},
                              {"u_NormalMap", 1},
                              {"u_MaterialMap", 2},
                              {"u_ShadowMap0", 5},
                              {"u_ShadowMap1", 6},
                              {"u_ShadowMap2", 7},
                              {"u_ShadowMap3", 8},
                              {"u_ShadowMap4", 9},
                              {"u_ShadowClipMap0", 10},
                              {"u_ShadowClipMap1", 11},
                              {"u_ShadowClipMap2", 12},
                              {"u_ShadowClipMap3", 13},
                              {"u_ShadowClipMap4", 14},
                              {"u_HeightMap", 15}});
}

// No compile macros, so there is a single permutation (1 << 0 = 1). It still gets the deform
// shader of index 0 attached, like any program built at that index.
GLShader_depthtile1::GLShader_depthtile1() : GLShader("depthtile1", VATTR_POSITION), u_zFar(this) {}
void GLShader_depthtile1::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_DepthMap", 0}});
}

// Declares no uniform objects at all, so its uniform tables stay empty. The depth map sampler is
// set by name and needs none.
GLShader_depthtile2::GLShader_depthtile2() : GLShader("depthtile2", VATTR_POSITION) {}
void GLShader_depthtile2::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_DepthMap", 0}});
}

// Shares u_numLights and u_Lights with the lightMapping program.
GLShader_lighttile::GLShader_lighttile()
    : GLShader("lighttile", VATTR_POSITION | VATTR_TEXCOORD), u_ModelMatrix(this), u_numLights(this),
      u_lightLayer(this), u_Lights(this), u_zFar(this) {}
// The light texture takes unit 1 here but unit 10 in lightMapping, because units are chosen per
// program.
void GLShader_lighttile::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_DepthMap", 0}});
    // With uniform buffers the lights are a block, not a texture.
    if (!glConfig2.uniformBufferObjectAvailable)
        SetSamplers(permutation, {{"u_Lights", 1}});
}

// Three compile macros make 8 combinations. LIGHT_DIRECTIONAL is one of them, so both kinds of
// light are served by one program object with different permutations.
GLShader_shadowFill::GLShader_shadowFill()
    : GLShader("shadowFill", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT), u_TextureMatrix(this),
      u_ViewOrigin(this), u_AlphaThreshold(this), u_LightOrigin(this), u_LightRadius(this), u_ModelMatrix(this),
      u_ModelViewProjectionMatrix(this), u_Color(this), u_Bones(this), u_VertexInterpolation(this), GLDeformStage(this),
      GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_LIGHT_DIRECTIONAL(this) {}
void GLShader_shadowFill::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation ";
}
void GLShader_shadowFill::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}});
}

// The source is named reflection_CB, while the program and its cache files go by reflection. Four
// compile macros make 16 combinations.
GLShader_reflection::GLShader_reflection()
    : GLShader("reflection", "reflection_CB", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT), u_TextureMatrix(this),
      u_ViewOrigin(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_Bones(this),
      u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this), u_VertexInterpolation(this),
      GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this) {}
void GLShader_reflection::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation ";
}
void GLShader_reflection::BuildFragmentLibraryNames(std::string& text) { text += "reliefMapping"; }
// The height map stays on unit 15, as in the forward lighting programs, although units 2 to 14 are
// free.
void GLShader_reflection::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 15}});
}

// Without compile macros there is one permutation per deform index. GLDeformStage is present
// because materials can deform this surface too.
GLShader_skybox::GLShader_skybox()
    : GLShader("skybox", VATTR_POSITION), u_ViewOrigin(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this),
      u_Bones(this), u_VertexInterpolation(this), GLDeformStage(this) {}
void GLShader_skybox::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}});
}

// Two compile macros make 4 combinations. The attribute mask has no texture coordinates, so the
// source has to derive them, and the fog vectors are passed as uniforms.
GLShader_fogQuake3::GLShader_fogQuake3()
    : GLShader("fogQuake3", VATTR_POSITION | VATTR_QTANGENT), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this),
      u_Color(this), u_Bones(this), u_VertexInterpolation(this), u_FogDistanceVector(this), u_FogDepthVector(this),
      u_FogEyeT(this), GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this) {}
void GLShader_fogQuake3::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation ";
}
void GLShader_fogQuake3::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}});
}

// Has neither compile macros nor a deform stage. The depth map on unit 1 and the unprojection
// matrix let the shader work from the depth buffer instead of from surface geometry.
GLShader_fogGlobal::GLShader_fogGlobal()
    : GLShader("fogGlobal", VATTR_POSITION), u_ViewOrigin(this), u_ViewMatrix(this), u_ModelViewProjectionMatrix(this),
      u_UnprojectMatrix(this), u_Color(this), u_FogDistanceVector(this), u_FogDepthVector(this) {}
void GLShader_fogGlobal::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}, {"u_DepthMap", 1}});
}

// Three compile macros make 8 combinations. USE_VERTEX_SPRITE is one of them, which is why the
// vertexSprite library is in the vertex list below.
GLShader_heatHaze::GLShader_heatHaze()
    : GLShader("heatHaze", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT), u_TextureMatrix(this), u_ViewOrigin(this),
      u_ViewUp(this), u_DeformMagnitude(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this),
      u_ModelViewMatrixTranspose(this), u_ProjectionMatrixTranspose(this), u_ColorModulate(this), u_Color(this),
      u_Bones(this), u_NormalScale(this), u_VertexInterpolation(this), GLDeformStage(this),
      GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_USE_VERTEX_SPRITE(this) {}
void GLShader_heatHaze::BuildVertexLibraryNames(std::string& text) {
    text += "vertexSimple vertexSkinning vertexAnimation vertexSprite ";
}
void GLShader_heatHaze::BuildFragmentLibraryNames(std::string& text) { text += "reliefMapping"; }
// The current image is on unit 1 here because the normal map has unit 0. In the screen, portal,
// cameraEffects and liquid programs u_CurrentMap is on unit 0.
void GLShader_heatHaze::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_NormalMap", 0}, {"u_CurrentMap", 1}, {"u_HeightMap", 15}});
}

GLShader_screen::GLShader_screen() : GLShader("screen", VATTR_POSITION), u_ModelViewProjectionMatrix(this) {}
void GLShader_screen::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_CurrentMap", 0}});
}

GLShader_portal::GLShader_portal()
    : GLShader("portal", VATTR_POSITION), u_ModelViewMatrix(this), u_ModelViewProjectionMatrix(this),
      u_PortalRange(this) {}
void GLShader_portal::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_CurrentMap", 0}});
}

GLShader_contrast::GLShader_contrast() : GLShader("contrast", VATTR_POSITION), u_ModelViewProjectionMatrix(this) {}
void GLShader_contrast::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}});
}

// One of the few screen programs with texture coordinates and a texture matrix.
GLShader_cameraEffects::GLShader_cameraEffects()
    : GLShader("cameraEffects", VATTR_POSITION | VATTR_TEXCOORD), u_ColorModulate(this), u_TextureMatrix(this),
      u_ModelViewProjectionMatrix(this), u_DeformMagnitude(this), u_InverseGamma(this) {}
// The colour map is on unit 3, and units 1 and 2 are left unused. Code that binds it must not
// assume the next free unit.
void GLShader_cameraEffects::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_CurrentMap", 0}, {"u_ColorMap", 3}});
}

// Has the same uniforms as blurY. The two are separate programs with separate sources, so the
// direction is not a uniform or a macro.
GLShader_blurX::GLShader_blurX()
    : GLShader("blurX", VATTR_POSITION), u_ModelViewProjectionMatrix(this), u_DeformMagnitude(this), u_TexScale(this) {}
void GLShader_blurX::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}});
}

GLShader_blurY::GLShader_blurY()
    : GLShader("blurY", VATTR_POSITION), u_ModelViewProjectionMatrix(this), u_DeformMagnitude(this), u_TexScale(this) {}
void GLShader_blurY::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}});
}

GLShader_debugShadowMap::GLShader_debugShadowMap()
    : GLShader("debugShadowMap", VATTR_POSITION), u_ModelViewProjectionMatrix(this) {}
void GLShader_debugShadowMap::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ShadowMap", 0}});
}

// Two compile macros make 4 combinations. It has no deform stage and no skinning or animation
// macros, so there is no vertex library list either.
GLShader_liquid::GLShader_liquid()
    : GLShader("liquid", VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT), u_TextureMatrix(this), u_ViewOrigin(this),
      u_RefractionIndex(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_UnprojectMatrix(this),
      u_FresnelPower(this), u_FresnelScale(this), u_FresnelBias(this), u_ReliefDepthScale(this),
      u_ReliefOffsetBias(this), u_NormalScale(this), u_FogDensity(this), u_FogColor(this), u_SpecularExponent(this),
      u_LightGridOrigin(this), u_LightGridScale(this), GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this),
      GLCompileMacro_USE_RELIEF_MAPPING(this) {}
void GLShader_liquid::BuildFragmentLibraryNames(std::string& text) { text += "computeLight reliefMapping"; }
// The light grid textures use units 6 and 7 and the height map unit 15, with units 4 and 5 left
// free.
void GLShader_liquid::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_CurrentMap", 0},
                              {"u_PortalMap", 1},
                              {"u_DepthMap", 2},
                              {"u_NormalMap", 3},
                              {"u_LightGrid1", 6},
                              {"u_LightGrid2", 7},
                              {"u_HeightMap", 15}});
}

GLShader_motionblur::GLShader_motionblur() : GLShader("motionblur", VATTR_POSITION), u_blurVec(this) {}
void GLShader_motionblur::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}, {"u_DepthMap", 1}});
}

GLShader_ssao::GLShader_ssao() : GLShader("ssao", VATTR_POSITION), u_zFar(this) {}
void GLShader_ssao::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_DepthMap", 0}});
}

GLShader_fxaa::GLShader_fxaa() : GLShader("fxaa", VATTR_POSITION) {}
// The library holds the filter itself, so this program depends on it as well as on its main
// source.
void GLShader_fxaa::BuildFragmentLibraryNames(std::string& text) { text += "fxaa3_11"; }
void GLShader_fxaa::SetSamplerUniforms(GLShaderPermutation* permutation) {
    SetSamplers(permutation, {{"u_ColorMap", 0}});
}

// Called by FreeAll before the owning objects are destroyed, so that no pointer outlives its
// program. This matters most for optional programs: if r_bloom is switched off before a restart,
// gl_program_screen is not assigned again. A program added to the list at the top needs a line
// here as well.
void GLSL_ClearProgramPointers() {
    gl_program_generic = nullptr;
    gl_program_lightMapping = nullptr;
    gl_program_forwardLighting_omniXYZ = nullptr;
    gl_program_forwardLighting_projXYZ = nullptr;
    gl_program_forwardLighting_directionalSun = nullptr;
    gl_program_depthtile1 = nullptr;
    gl_program_depthtile2 = nullptr;
    gl_program_lighttile = nullptr;
    gl_program_shadowFill = nullptr;
    gl_program_reflection = nullptr;
    gl_program_skybox = nullptr;
    gl_program_fogQuake3 = nullptr;
    gl_program_fogGlobal = nullptr;
    gl_program_heatHaze = nullptr;
    gl_program_screen = nullptr;
    gl_program_portal = nullptr;
    gl_program_contrast = nullptr;
    gl_program_cameraEffects = nullptr;
    gl_program_blurX = nullptr;
    gl_program_blurY = nullptr;
    gl_program_debugShadowMap = nullptr;
    gl_program_liquid = nullptr;
    gl_program_motionblur = nullptr;
    gl_program_ssao = nullptr;
    gl_program_fxaa = nullptr;
}

namespace {

// Prepared before it is published, so a failing source leaves no pointer to
// a destroyed object.
template <typename T> void CreateProgram(T*& pointer) {
    // Deform index 0 must belong to the empty step list, since undeformed permutations attach it
    // without asking. The first program created after a start or a reset therefore compiles it
    // before anything else can claim the index. Null is fine for the steps, as a count of 0 means
    // they are not read.
    if (gl_shaderManager._deformShaders.empty()) gl_shaderManager.GetDeformShaderIndex(nullptr, 0);
    auto program = std::make_unique<T>();
    gl_shaderManager.PrepareShader(program.get());
    // Taken before the move below empties the unique_ptr. The move hands over ownership but leaves
    // the object where it is, so this address and the queued one stay valid.
    pointer = program.get();
    gl_shaderManager._shaders.push_back(std::move(program));
    gl_shaderManager._shaderBuildQueue.push_back(pointer);
}

// A null cvar reads as 0, so optional programs are left out and r_lazyShaders counts as off.
int CvarInteger(const legacyCvar_t* cvar) { return cvar ? cvar->integer : 0; }

// There is no further source to fall back to, so an exception here ends the program with the
// message.
void CreateBuiltinShaders() {
    try {
        GLSL_CreateAllShaders();
    } catch (const ShaderException& error) {
        Sys::FatalError("Built-in shaders failed: %s", error.what());
    }
}

} // namespace

void GLSL_CreateAllShaders() {
    R_SyncRenderThread();
    if (!glConfig.renderThreadActive) GL_CheckErrors();
    // The hash goes into the cache key, so it has to be set before the first permutation is built.
    gl_shaderManager._driverVersionHash = GLSL_DriverHash(glConfig.rendererString, glConfig.versionString);
    gl_shaderManager._shaderBinaryCacheInvalidated = false;
    // Must precede the first CreateProgram, which compiles the deform shader with these headers
    // and takes the engine constants into the checksum.
    gl_shaderManager.GenerateHeaders();

    // Read once, and its sign matters: 0 creates no dynamic light programs, -1 the three forward
    // lighting programs, and 1 those and the three tile programs.
    int dynamicLight = CvarInteger(r_dynamicLight);
    CreateProgram(gl_program_generic);
    CreateProgram(gl_program_lightMapping);
    // Negative lights never enter the tiles: they darken through their
    // interactions under the tiled lighting too.
    if (dynamicLight != 0) {
        CreateProgram(gl_program_forwardLighting_omniXYZ);
        CreateProgram(gl_program_forwardLighting_projXYZ);
        CreateProgram(gl_program_forwardLighting_directionalSun);
    }
    // The light tiles are computed by these three programs, so they are created together or not at
    // all.
    if (dynamicLight > 0) {
        CreateProgram(gl_program_depthtile1);
        CreateProgram(gl_program_depthtile2);
        CreateProgram(gl_program_lighttile);
    }
    CreateProgram(gl_program_shadowFill);
    if (CvarInteger(r_reflectionMapping)) CreateProgram(gl_program_reflection);
    CreateProgram(gl_program_skybox);
    CreateProgram(gl_program_fogQuake3);
    CreateProgram(gl_program_fogGlobal);
    CreateProgram(gl_program_heatHaze);
    if (CvarInteger(r_bloom)) CreateProgram(gl_program_screen);
    CreateProgram(gl_program_portal);
    CreateProgram(gl_program_contrast);
    CreateProgram(gl_program_cameraEffects);
    CreateProgram(gl_program_blurX);
    CreateProgram(gl_program_blurY);
    CreateProgram(gl_program_debugShadowMap);
    if (CvarInteger(r_liquidMapping)) CreateProgram(gl_program_liquid);
    CreateProgram(gl_program_motionblur);
    // What the context offers, whatever "r_arb_texture_gather" says.
    if (!GLEW_ARB_texture_gather)
        Log::Warn("SSAO not used because GL_ARB_texture_gather is not available.");
    else if (CvarInteger(r_ssao) && glConfig2.shadingLanguageVersion < 130)
        // Its flat varyings and integer operations need GLSL 1.30.
        Log::Warn("SSAO not used because GLSL 1.30 is not available.");
    else if (CvarInteger(r_ssao))
        CreateProgram(gl_program_ssao);
    if (CvarInteger(r_FXAA)) CreateProgram(gl_program_fxaa);

    // With r_lazyShaders set, the programs stay queued and their permutations are built later.
    // Compile errors then no longer surface inside GLSL_InitShaders, whose fallback sees just
    // missing sources and a failing deform shader.
    if (CvarInteger(r_lazyShaders) == 0) gl_shaderManager.BuildAll();
}

// Without an external path the built-in sources are the only attempt. With one, the external set
// is tried as a whole and any ShaderException replaces it entirely, so the two kinds are never
// mixed.
void GLSL_InitShaders() {
    if (GLSL_GetShaderPath().empty()) {
        // Set before the programs are created, because the sources are loaded during creation.
        ShaderKind = SHADERKIND_BUILTIN;
        CreateBuiltinShaders();
        return;
    }
    ShaderKind = SHADERKIND_EXTERNAL;
    Log::Warn("Loading external shaders.");
    try {
        // Also runs the full build unless r_lazyShaders is set, so compile and link errors reach
        // the handler below as well as missing sources.
        GLSL_CreateAllShaders();
        Log::Warn("External shaders in use.");
        return;
    } catch (const ShaderException& error) {
        Log::Warn("External shaders failed: %s", error.what());
        Log::Warn("Attempting to use built in shaders instead.");
    }
    ShaderKind = SHADERKIND_BUILTIN;
    // The failed generation goes with its GL objects before the second is built.
    gl_shaderManager.FreeAll();
    CreateBuiltinShaders();
    Log::Warn("Now using built-in shaders because external shaders failed.");
}

// Cvars are read anew while the programs are created, so this is how a change to r_bloom or
// r_dynamicLight takes effect. Pointers fetched before the call are dangling afterwards, and
// deform indexes handed out earlier no longer hold.
void GLSL_Restart_f() {
    R_SyncRenderThread();
    gl_shaderManager.FreeAll();
    GLSL_InitShaders();
}
