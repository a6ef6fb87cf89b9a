// The renderer's GLSL programs: one class per program, composed of its
// uniforms and compile macros (the order of the bases fixes uniform slots
// and macro bits), the global pointer of each, and the start, restart and
// fallback of the whole set. Main thread with the GL context current.
#pragma once

#include <string>

#include "engine/renderer/gpu/gl_shader.h"

// Gives the draw code one typed object per GLSL program, so the inherited uniform and macro
// classes settle at compile time what a program can be told. GLShader reaches the program-specific
// parts through virtual hooks: library names for the vertex and fragment stages, extra macro text,
// and the sampler uniforms of a permutation. Draw code gets at the objects through the global
// pointers, which GLSL_InitShaders has to fill first. GLSL_Restart_f destroys the objects, so no
// copy of a pointer may outlive it. Inserting or moving a base shifts the slots or bits of those
// after it.
class GLShader_generic : public GLShader,
                         public u_TextureMatrix,
                         public u_ViewOrigin,
                         public u_ViewUp,
                         public u_AlphaThreshold,
                         public u_ModelMatrix,
                         public u_ProjectionMatrixTranspose,
                         public u_ModelViewProjectionMatrix,
                         public u_ColorModulate,
                         public u_Color,
                         public u_Bones,
                         public u_VertexInterpolation,
                         public u_DepthScale,
                         public GLDeformStage,
                         public GLCompileMacro_USE_VERTEX_SKINNING,
                         public GLCompileMacro_USE_VERTEX_ANIMATION,
                         public GLCompileMacro_USE_VERTEX_SPRITE,
                         public GLCompileMacro_USE_TCGEN_ENVIRONMENT,
                         public GLCompileMacro_USE_TCGEN_LIGHTMAP,
                         public GLCompileMacro_USE_DEPTH_FADE,
                         public GLCompileMacro_USE_ALPHA_TESTING {
public:
    // Bases are constructed in the order of the list above, whatever order the constructor's
    // initializers are written in. GLShader therefore has to stay first, so that it exists before
    // the uniforms and macros take their places. Seven macros allow at most 2^7 = 128 on/off
    // combinations, not counting deform shaders; an eighth would double that to 256.
    GLShader_generic();
    // Hands the names back through text. It is given no permutation, so the list belongs to the
    // program as a whole and not to one macro combination. The classes here that override it are
    // exactly those with both USE_VERTEX_SKINNING and USE_VERTEX_ANIMATION; a class that gains
    // these macros should be checked for the override too.
    void BuildVertexLibraryNames(std::string& text) override;
    // Sampler values are state of a linked GL program, so they have to be set for each permutation
    // separately, and again after a relink. A sampler that is never set keeps GL's initial value 0
    // and reads texture unit 0, whatever is bound there.
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// USE_BSP_SURFACE comes first, so skinning is the second macro here but the first in
// GLShader_generic: macro bits worked out for one program don't carry over to another. Nine macros
// allow up to 2^9 = 512 combinations, more than in the other programs, so one more macro costs the
// most here.
class GLShader_lightMapping : public GLShader,
                              public u_TextureMatrix,
                              public u_SpecularExponent,
                              public u_ColorModulate,
                              public u_Color,
                              public u_AlphaThreshold,
                              public u_ViewOrigin,
                              public u_ModelMatrix,
                              public u_ModelViewProjectionMatrix,
                              public u_Bones,
                              public u_VertexInterpolation,
                              public u_ReliefDepthScale,
                              public u_ReliefOffsetBias,
                              public u_NormalScale,
                              public u_EnvironmentInterpolation,
                              public u_LightWrapAround,
                              public u_LightGridOrigin,
                              public u_LightGridScale,
                              public u_numLights,
                              public u_Lights,
                              public GLDeformStage,
                              public GLCompileMacro_USE_BSP_SURFACE,
                              public GLCompileMacro_USE_VERTEX_SKINNING,
                              public GLCompileMacro_USE_VERTEX_ANIMATION,
                              public GLCompileMacro_USE_LIGHT_MAPPING,
                              public GLCompileMacro_USE_DELUXE_MAPPING,
                              public GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
                              public GLCompileMacro_USE_RELIEF_MAPPING,
                              public GLCompileMacro_USE_REFLECTIVE_SPECULAR,
                              public GLCompileMacro_USE_PHYSICAL_MAPPING {
public:
    GLShader_lightMapping();
    void BuildVertexLibraryNames(std::string& text) override;
    void BuildFragmentLibraryNames(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Takes the light as an origin and a radius and, unlike the other two forward lighting programs,
// has neither u_ShadowMatrix nor a BuildExtraMacros override. The macro list is the same in all
// three, five macros in the same order, for up to 2^5 = 32 combinations each. Keep the lists alike
// when one changes, or equal macro choices stop having equal bits.
class GLShader_forwardLighting_omniXYZ : public GLShader,
                                         public u_TextureMatrix,
                                         public u_SpecularExponent,
                                         public u_AlphaThreshold,
                                         public u_ColorModulate,
                                         public u_Color,
                                         public u_ViewOrigin,
                                         public u_LightOrigin,
                                         public u_LightColor,
                                         public u_LightRadius,
                                         public u_LightScale,
                                         public u_LightWrapAround,
                                         public u_LightAttenuationMatrix,
                                         public u_ShadowTexelSize,
                                         public u_ShadowBlur,
                                         public u_ModelMatrix,
                                         public u_ModelViewProjectionMatrix,
                                         public u_Bones,
                                         public u_VertexInterpolation,
                                         public u_ReliefDepthScale,
                                         public u_ReliefOffsetBias,
                                         public u_NormalScale,
                                         public GLDeformStage,
                                         public GLCompileMacro_USE_VERTEX_SKINNING,
                                         public GLCompileMacro_USE_VERTEX_ANIMATION,
                                         public GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
                                         public GLCompileMacro_USE_RELIEF_MAPPING,
                                         public GLCompileMacro_USE_SHADOWING {
public:
    GLShader_forwardLighting_omniXYZ();
    void BuildVertexLibraryNames(std::string& text) override;
    void BuildFragmentLibraryNames(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// u_ShadowMatrix sits between u_ShadowBlur and u_ModelMatrix, which makes u_ModelMatrix the 16th
// uniform here and the 15th in the omni program. A slot must therefore never be reused between the
// two, though their lists look alike. What BuildExtraMacros adds is plain text and no
// GLCompileMacro base, so it takes no macro bit and adds no combination.
class GLShader_forwardLighting_projXYZ : public GLShader,
                                         public u_TextureMatrix,
                                         public u_SpecularExponent,
                                         public u_AlphaThreshold,
                                         public u_ColorModulate,
                                         public u_Color,
                                         public u_ViewOrigin,
                                         public u_LightOrigin,
                                         public u_LightColor,
                                         public u_LightRadius,
                                         public u_LightScale,
                                         public u_LightWrapAround,
                                         public u_LightAttenuationMatrix,
                                         public u_ShadowTexelSize,
                                         public u_ShadowBlur,
                                         public u_ShadowMatrix,
                                         public u_ModelMatrix,
                                         public u_ModelViewProjectionMatrix,
                                         public u_Bones,
                                         public u_VertexInterpolation,
                                         public u_ReliefDepthScale,
                                         public u_ReliefOffsetBias,
                                         public u_NormalScale,
                                         public GLDeformStage,
                                         public GLCompileMacro_USE_VERTEX_SKINNING,
                                         public GLCompileMacro_USE_VERTEX_ANIMATION,
                                         public GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
                                         public GLCompileMacro_USE_RELIEF_MAPPING,
                                         public GLCompileMacro_USE_SHADOWING {
public:
    GLShader_forwardLighting_projXYZ();
    void BuildVertexLibraryNames(std::string& text) override;
    void BuildFragmentLibraryNames(std::string& text) override;
    void BuildExtraMacros(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Takes u_LightDir in the seventh place, where the omni and proj programs have u_LightOrigin, so
// code shared by the three can't set the light's position on this one.
// u_ShadowParallelSplitDistances and u_ViewMatrix are further uniforms that the other two lack;
// with them u_ModelMatrix moves to the 17th place.
class GLShader_forwardLighting_directionalSun : public GLShader,
                                                public u_TextureMatrix,
                                                public u_SpecularExponent,
                                                public u_AlphaThreshold,
                                                public u_ColorModulate,
                                                public u_Color,
                                                public u_ViewOrigin,
                                                public u_LightDir,
                                                public u_LightColor,
                                                public u_LightRadius,
                                                public u_LightScale,
                                                public u_LightWrapAround,
                                                public u_LightAttenuationMatrix,
                                                public u_ShadowTexelSize,
                                                public u_ShadowBlur,
                                                public u_ShadowMatrix,
                                                public u_ShadowParallelSplitDistances,
                                                public u_ModelMatrix,
                                                public u_ViewMatrix,
                                                public u_ModelViewProjectionMatrix,
                                                public u_Bones,
                                                public u_VertexInterpolation,
                                                public u_ReliefDepthScale,
                                                public u_ReliefOffsetBias,
                                                public u_NormalScale,
                                                public GLDeformStage,
                                                public GLCompileMacro_USE_VERTEX_SKINNING,
                                                public GLCompileMacro_USE_VERTEX_ANIMATION,
                                                public GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
                                                public GLCompileMacro_USE_RELIEF_MAPPING,
                                                public GLCompileMacro_USE_SHADOWING {
public:
    GLShader_forwardLighting_directionalSun();
    void BuildVertexLibraryNames(std::string& text) override;
    void BuildFragmentLibraryNames(std::string& text) override;
    void BuildExtraMacros(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// u_zFar is also a base of GLShader_lighttile and GLShader_ssao. Each object holds its own base
// part and each GL program its own uniform values, so a changed value has to be set on all three.
class GLShader_depthtile1 : public GLShader, public u_zFar {
public:
    GLShader_depthtile1();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Has no uniform and no macro base, so there is no per-draw value to set through this class and a
// single macro combination to build. What it reads has to come in by way of the textures that
// SetSamplerUniforms assigns to units.
class GLShader_depthtile2 : public GLShader {
public:
    GLShader_depthtile2();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// u_numLights and u_Lights are bases of GLShader_lightMapping as well. A light count set on this
// object doesn't reach the other one, so both have to be given the same count when they are to
// work on the same lights.
class GLShader_lighttile : public GLShader,
                           public u_ModelMatrix,
                           public u_numLights,
                           public u_lightLayer,
                           public u_Lights,
                           public u_zFar {
public:
    GLShader_lighttile();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// One class covers both settings of LIGHT_DIRECTIONAL, where forward lighting has a class per kind
// of light. The choice is thus a macro bit, made anew for each use, and not a choice of pointer.
// Three macros allow up to 2^3 = 8 combinations.
class GLShader_shadowFill : public GLShader,
                            public u_TextureMatrix,
                            public u_ViewOrigin,
                            public u_AlphaThreshold,
                            public u_LightOrigin,
                            public u_LightRadius,
                            public u_ModelMatrix,
                            public u_ModelViewProjectionMatrix,
                            public u_Color,
                            public u_Bones,
                            public u_VertexInterpolation,
                            public GLDeformStage,
                            public GLCompileMacro_USE_VERTEX_SKINNING,
                            public GLCompileMacro_USE_VERTEX_ANIMATION,
                            public GLCompileMacro_LIGHT_DIRECTIONAL {
public:
    GLShader_shadowFill();
    // Needed although this program has no override for fragment libraries: skinning and vertex
    // animation concern the vertex stage, and shadow casters have to be placed by the same vertex
    // code as the surfaces that are lit, or shadows and models drift apart.
    void BuildVertexLibraryNames(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// The relief uniforms and the two heightmap and relief macros come as a set, as in lightMapping,
// the forward lighting programs and liquid. USE_HEIGHTMAP_IN_NORMALMAP is the third macro here,
// after skinning and animation, but the first in liquid. Four macros allow up to 2^4 = 16
// combinations.
class GLShader_reflection : public GLShader,
                            public u_TextureMatrix,
                            public u_ViewOrigin,
                            public u_ModelMatrix,
                            public u_ModelViewProjectionMatrix,
                            public u_Bones,
                            public u_ReliefDepthScale,
                            public u_ReliefOffsetBias,
                            public u_NormalScale,
                            public u_VertexInterpolation,
                            public GLDeformStage,
                            public GLCompileMacro_USE_VERTEX_SKINNING,
                            public GLCompileMacro_USE_VERTEX_ANIMATION,
                            public GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
                            public GLCompileMacro_USE_RELIEF_MAPPING {
public:
    GLShader_reflection();
    void BuildVertexLibraryNames(std::string& text) override;
    // Overridden by every class here that has USE_RELIEF_MAPPING; heatHaze and fxaa override it
    // too, without that macro.
    void BuildFragmentLibraryNames(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Has a deform stage but no compile macro, so the deform shader is the one thing declared here
// that can make one build of this program differ from another.
class GLShader_skybox : public GLShader,
                        public u_ViewOrigin,
                        public u_ModelMatrix,
                        public u_ModelViewProjectionMatrix,
                        public u_Bones,
                        public u_VertexInterpolation,
                        public GLDeformStage {
public:
    GLShader_skybox();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Shares the two fog vectors with GLShader_fogGlobal but adds u_FogEyeT, a model matrix and the
// deform stage, as it draws with the vertices of the model itself. Two macros allow up to 2^2 = 4
// combinations.
class GLShader_fogQuake3 : public GLShader,
                           public u_ModelMatrix,
                           public u_ModelViewProjectionMatrix,
                           public u_Color,
                           public u_Bones,
                           public u_VertexInterpolation,
                           public u_FogDistanceVector,
                           public u_FogDepthVector,
                           public u_FogEyeT,
                           public GLDeformStage,
                           public GLCompileMacro_USE_VERTEX_SKINNING,
                           public GLCompileMacro_USE_VERTEX_ANIMATION {
public:
    GLShader_fogQuake3();
    void BuildVertexLibraryNames(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Has u_UnprojectMatrix and no model matrix, deform stage or macro, so it isn't interchangeable
// with GLShader_fogQuake3. The slots differ too: u_Color is the fifth uniform here and the third
// there.
class GLShader_fogGlobal : public GLShader,
                           public u_ViewOrigin,
                           public u_ViewMatrix,
                           public u_ModelViewProjectionMatrix,
                           public u_UnprojectMatrix,
                           public u_Color,
                           public u_FogDistanceVector,
                           public u_FogDepthVector {
public:
    GLShader_fogGlobal();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Together with GLShader_generic this is the only class with USE_VERTEX_SPRITE, and the same two
// are the only ones with u_ViewUp and u_ProjectionMatrixTranspose. A change to how sprites are
// handled therefore has to be followed through in both. The sprite macro is third in either list.
class GLShader_heatHaze : public GLShader,
                          public u_TextureMatrix,
                          public u_ViewOrigin,
                          public u_ViewUp,
                          public u_DeformMagnitude,
                          public u_ModelMatrix,
                          public u_ModelViewProjectionMatrix,
                          public u_ModelViewMatrixTranspose,
                          public u_ProjectionMatrixTranspose,
                          public u_ColorModulate,
                          public u_Color,
                          public u_Bones,
                          public u_NormalScale,
                          public u_VertexInterpolation,
                          public GLDeformStage,
                          public GLCompileMacro_USE_VERTEX_SKINNING,
                          public GLCompileMacro_USE_VERTEX_ANIMATION,
                          public GLCompileMacro_USE_VERTEX_SPRITE {
public:
    GLShader_heatHaze();
    void BuildVertexLibraryNames(std::string& text) override;
    void BuildFragmentLibraryNames(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// The matrix is the single value to set, and there is no macro, so one combination is built.
// GLShader_contrast and GLShader_debugShadowMap have the same bases but remain separate types, so
// the compiler rejects a pointer to one where another is expected.
class GLShader_screen : public GLShader, public u_ModelViewProjectionMatrix {
public:
    GLShader_screen();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// The only program that takes u_ModelViewMatrix as it is; heatHaze takes the transposed one. The
// two are distinct bases, and passing a matrix in the wrong form would compile without complaint.
class GLShader_portal : public GLShader,
                        public u_ModelViewMatrix,
                        public u_ModelViewProjectionMatrix,
                        public u_PortalRange {
public:
    GLShader_portal();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

class GLShader_contrast : public GLShader, public u_ModelViewProjectionMatrix {
public:
    GLShader_contrast();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// u_ColorModulate comes before u_TextureMatrix here, the reverse of their order in
// GLShader_generic, so the order of setup code in one says nothing about slots in the other.
// u_InverseGamma belongs to this program alone.
class GLShader_cameraEffects : public GLShader,
                               public u_ColorModulate,
                               public u_TextureMatrix,
                               public u_ModelViewProjectionMatrix,
                               public u_DeformMagnitude,
                               public u_InverseGamma {
public:
    GLShader_cameraEffects();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Has the same bases in the same order as GLShader_blurY, but is a GL program of its own.
// u_TexScale and u_DeformMagnitude set here don't carry over, so a blur that uses both programs
// has to set them twice.
class GLShader_blurX : public GLShader,
                       public u_ModelViewProjectionMatrix,
                       public u_DeformMagnitude,
                       public u_TexScale {
public:
    GLShader_blurX();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

class GLShader_blurY : public GLShader,
                       public u_ModelViewProjectionMatrix,
                       public u_DeformMagnitude,
                       public u_TexScale {
public:
    GLShader_blurY();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

class GLShader_debugShadowMap : public GLShader, public u_ModelViewProjectionMatrix {
public:
    GLShader_debugShadowMap();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Has no deform stage, bones or vertex interpolation, and so no override for vertex libraries: of
// the programs with relief mapping it is the only one that can't draw skinned or animated models.
// u_LightGridOrigin and u_LightGridScale are shared with GLShader_lightMapping and have to be set
// on each. Two macros allow up to 4 combinations.
class GLShader_liquid : public GLShader,
                        public u_TextureMatrix,
                        public u_ViewOrigin,
                        public u_RefractionIndex,
                        public u_ModelMatrix,
                        public u_ModelViewProjectionMatrix,
                        public u_UnprojectMatrix,
                        public u_FresnelPower,
                        public u_FresnelScale,
                        public u_FresnelBias,
                        public u_ReliefDepthScale,
                        public u_ReliefOffsetBias,
                        public u_NormalScale,
                        public u_FogDensity,
                        public u_FogColor,
                        public u_SpecularExponent,
                        public u_LightGridOrigin,
                        public u_LightGridScale,
                        public GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
                        public GLCompileMacro_USE_RELIEF_MAPPING {
public:
    GLShader_liquid();
    void BuildFragmentLibraryNames(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Takes no matrix at all, just u_blurVec, so the vertices can't be transformed by a uniform
// declared here. The same holds for ssao and fxaa.
class GLShader_motionblur : public GLShader, public u_blurVec {
public:
    GLShader_motionblur();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

class GLShader_ssao : public GLShader, public u_zFar {
public:
    GLShader_ssao();
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// Has neither uniform nor macro base, yet isn't as plain as GLShader_depthtile2: its fragment
// stage needs library code, which BuildFragmentLibraryNames has to name before the program can be
// built.
class GLShader_fxaa : public GLShader {
public:
    GLShader_fxaa();
    void BuildFragmentLibraryNames(std::string& text) override;
    void SetSamplerUniforms(GLShaderPermutation* permutation) override;
};

// The one object of each program, or null when the configuration left it out.
extern GLShader_generic* gl_program_generic;
// Non-null tells that the object was created, not that its GL program is built: with
// "r_lazyShaders" the build comes later, and so may its cost. Test for null before use where the
// configuration can leave a program out.
extern GLShader_lightMapping* gl_program_lightMapping;
extern GLShader_forwardLighting_omniXYZ* gl_program_forwardLighting_omniXYZ;
extern GLShader_forwardLighting_projXYZ* gl_program_forwardLighting_projXYZ;
// The three forward lighting pointers have unrelated types apart from shared bases, so code that
// handles all kinds of light has to pick the pointer first and then set the uniforms on that
// object.
extern GLShader_forwardLighting_directionalSun* gl_program_forwardLighting_directionalSun;
extern GLShader_depthtile1* gl_program_depthtile1;
extern GLShader_depthtile2* gl_program_depthtile2;
extern GLShader_lighttile* gl_program_lighttile;
extern GLShader_shadowFill* gl_program_shadowFill;
extern GLShader_reflection* gl_program_reflection;
extern GLShader_skybox* gl_program_skybox;
extern GLShader_fogQuake3* gl_program_fogQuake3;
extern GLShader_fogGlobal* gl_program_fogGlobal;
extern GLShader_heatHaze* gl_program_heatHaze;
extern GLShader_screen* gl_program_screen;
extern GLShader_portal* gl_program_portal;
extern GLShader_contrast* gl_program_contrast;
extern GLShader_cameraEffects* gl_program_cameraEffects;
extern GLShader_blurX* gl_program_blurX;
extern GLShader_blurY* gl_program_blurY;
extern GLShader_debugShadowMap* gl_program_debugShadowMap;
extern GLShader_liquid* gl_program_liquid;
extern GLShader_motionblur* gl_program_motionblur;
extern GLShader_ssao* gl_program_ssao;
// These lines only declare the pointers; each needs one definition in a source file. A new program
// also has to be added to GLSL_ClearProgramPointers and GLSL_CreateAllShaders: left out of the
// first, its pointer could keep the address of a destroyed object, and left out of the second, it
// stays null.
extern GLShader_fxaa* gl_program_fxaa;

// Null in every pointer above.
void GLSL_ClearProgramPointers();
// Builds the headers and the default deform shader, creates every program
// the cvars ask for, in their fixed order, and builds them unless
// "r_lazyShaders" defers it. ShaderException on any failure.
void GLSL_CreateAllShaders();
// Creates the programs from the built-in sources, or from "shaderpath" with
// the built-in ones as fallback. A failure of the built-in ones is fatal.
void GLSL_InitShaders();
// "glsl_restart": every program destroyed and built again.
void GLSL_Restart_f();
