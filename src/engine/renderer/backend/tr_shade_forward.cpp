// Forward lighting: one light on one batch, every lit stage of the surface
// material paired with every attenuation stage of the light material and
// drawn additively (a negative light darkens) with the omni, projected or
// sun program.
#include <GL/glew.h>

#include <algorithm>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_exp_eval.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

void CheckErrorsUnlessThreaded() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

// True when geometry other than the batch's own buffers is bound. The vertexes are then already on
// the GPU, and Tess_StageIteratorLighting skips the upload of tess.
bool StaticPairBound() {
    return glstate.currentVBO && glstate.currentIBO && glstate.currentVBO != tess.vbo && glstate.currentIBO != tess.ibo;
}

bool LitStage(const shaderStage_t* stage) {
    return stage->type == ST_DIFFUSEMAP || stage->type == ST_COLLAPSE_lighting_PBR ||
           stage->type == ST_COLLAPSE_lighting_PHONG;
}

// Keeps a texture unit from going without an image when the stage does not name one. Each caller
// picks a neutral fallback, such as a flat normal map or black for specular.
image_t* BundleImageOr(const shaderStage_t* stage, int bundle, image_t* fallback) {
    image_t* image = stage->bundle[bundle].image[0];
    return image ? image : fallback;
}

// The shadow images of a level, or null when the shadow maps are not there.
image_t* ShadowImage(const char* format, int level) {
    // The level replaces the %d of the name: level 2 of "_shadowMapFBO%d" looks up
    // "_shadowMapFBO2".
    return R_FindRenderImage(Str::Format(format, level).c_str());
}

// The values index the rows of the shadow image table in DrawLitStage, so the two must keep the
// same order.
enum class LightProgram { Omni, Proj, Sun };

// Everything the three renderers share, on the program of the light.
// lightUniforms(shadowing) sets the program's own light uniforms once it is bound.
template <typename Program, typename LightUniforms>
void DrawLitStage(Program& program, LightProgram kind, const shaderStage_t* s, const shaderStage_t* a,
                  trRefLight_t* light, const char* comment, LightUniforms lightUniforms) {
    GL_LogComment(comment);
    const refLight_t& l = light->l;
    // Shadows need cg_shadows above 1, a light that permits them and a shadowLOD of zero or more.
    // The last also guards the array index used for the map size further down.
    bool shadowing = R_CvarInt(cg_shadows, 1) > 1 && !l.noShadows && light->shadowLOD >= 0;
    image_t* shadowMap = nullptr;
    image_t* shadowClipMap = nullptr;
    if (shadowing) {
        const char* maps[3][2] = {{"_shadowCubeFBO%d", "_shadowClipCubeFBO%d"},
                                  {"_shadowMapFBO%d", "_shadowClipMapFBO%d"},
                                  {"_sunShadowMapFBO%d", "_sunShadowClipMapFBO%d"}};
        // The sun's maps are numbered by split and not by level of detail. Split 0 is looked up
        // here and the others near the end.
        int level = kind == LightProgram::Sun ? 0 : light->shadowLOD;
        shadowMap = ShadowImage(maps[static_cast<int>(kind)][0], level);
        shadowClipMap = ShadowImage(maps[static_cast<int>(kind)][1], level);
        // Without its shadow maps a light is drawn unshadowed.
        shadowing = shadowMap && shadowClipMap;
    }

    program.SetMacro_USE_VERTEX_SKINNING(RB_SkinningActive());
    // Vertex-animated buffers hold their positions scaled down: they are
    // decoded also when the entity shows a single frame.
    program.SetMacro_USE_VERTEX_ANIMATION(tess.vboVertexAnimation || glstate.attribInterpolation > 0);
    program.SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(s->isHeightMapInNormalMap);
    program.SetMacro_USE_RELIEF_MAPPING(s->enableReliefMapping);
    // The value has to be final by now: it picks the program variant, and the uniforms and images
    // below follow the same flag.
    program.SetMacro_USE_SHADOWING(shadowing);
    program.BindProgram(s->deformIndex);

    // Only the two vertex modes are passed on. Any other mode becomes a constant, for which the
    // program gets the stage colour below.
    int colorGen = s->rgbGen == CGEN_VERTEX || s->rgbGen == CGEN_ONE_MINUS_VERTEX ? s->rgbGen : CGEN_CONST;
    int alphaGen = s->alphaGen == AGEN_VERTEX || s->alphaGen == AGEN_ONE_MINUS_VERTEX ? s->alphaGen : AGEN_CONST;
    program.SetUniform_ColorModulate(colorGen, alphaGen);
    program.SetUniform_Color(tess.stageColor);
    program.SetUniform_AlphaTest(s->stateBits, RB_EntityAlpha());
    if (s->enableReliefMapping) {
        // Takes the material's scale directly, without the stage expression and
        // "r_reliefDepthScale" that Tess_ComputeRelief brings in.
        program.SetUniform_ReliefDepthScale(tess.surfaceShader->reliefDepthScale);
        program.SetUniform_ReliefOffsetBias(tess.surfaceShader->reliefOffsetBias);
        GL_BindToTMU(15, BundleImageOr(s, 2, R_Builtins().blackImage));
    }

    program.SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
    // Uniforms go to the program in use, so the callback must run after BindProgram.
    lightUniforms(shadowing);
    // Tess_StageIteratorLighting computed this colour from the attenuation stage, so it is the
    // light's colour and not that of the surface stage.
    const vec3_t lightColor = {tess.stageColor[0], tess.stageColor[1], tess.stageColor[2]};
    program.SetUniform_LightColor(lightColor);
    program.SetUniform_LightRadius(light->sphereRadius);
    program.SetUniform_LightScale(l.scale);
    program.SetUniform_LightWrapAround(RB_EvalExpression(&s->wrapAroundLightingExp, 0.0f));
    // This is the product for the current attenuation stage, which the iterator rebuilds before
    // each draw.
    program.SetUniform_LightAttenuationMatrix(light->attenuationMatrix2);
    if (shadowing) {
        const int* sizes = kind == LightProgram::Sun ? sunShadowMapSizes : shadowMapSizes;
        int size = sizes[kind == LightProgram::Sun ? 0 : light->shadowLOD];
        // One texel in texture coordinates: a map of 1024 gives 1/1024. The test avoids a division
        // by zero when no size is set.
        program.SetUniform_ShadowTexelSize(size > 0 ? 1.0f / size : 1.0f);
        program.SetUniform_ShadowBlur(R_CvarFloat(r_shadowBlur, 2));
    }

    program.SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program.SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    if (RB_SkinningActive()) program.SetUniform_Bones(tess.numBones, reinterpret_cast<const vec4_t*>(tess.bones));
    if (tess.vboVertexAnimation) program.SetUniform_VertexInterpolation(glstate.attribInterpolation);
    program.SetUniform_Time(RB_MaterialTime());

    const BuiltinImages& builtins = R_Builtins();
    GL_SelectTexture(0);
    BindBundleImage(s->bundle[0]);
    program.SetUniform_TextureMatrix(tess.texMatrices[0]);
    GL_BindToTMU(1, BundleImageOr(s, 1, builtins.flatImage));
    vec3_t normalScale = {1, 1, 1};
    // The stage's scale counts only if it was given explicitly; otherwise the normals are used as
    // they are.
    if (s->enableNormalMapping && s->hasNormalScale) VectorCopy(s->normalScale, normalScale);
    program.SetUniform_NormalScale(normalScale);
    GL_BindToTMU(2, BundleImageOr(s, 3, builtins.blackImage));
    if (s->enableSpecularMapping) {
        float minimum = RB_EvalExpression(&s->specularExponentMinExp, R_CvarFloat(r_specularExponentMin, 0));
        float maximum = RB_EvalExpression(&s->specularExponentMaxExp, R_CvarFloat(r_specularExponentMax, 16));
        const vec2_t exponent = {maximum - minimum, minimum};
        program.SetUniform_SpecularExponent(exponent);
    }
    // The sun has no attenuation images. For the other lights unit 3 takes the current attenuation
    // stage and unit 4 the falloff from stage 0 of the light material, with white, which changes
    // nothing when multiplied, if that stage is absent.
    if (kind != LightProgram::Sun) {
        GL_SelectTexture(3);
        BindBundleImage(a->bundle[0]);
        const shaderStage_t* falloff = tess.lightShader->stages[0];
        GL_SelectTexture(4);
        if (falloff)
            BindBundleImage(falloff->bundle[0]);
        else
            GL_Bind(builtins.whiteImage);
        GL_BindToTMU(6, builtins.randomNormalsImage);
    }
    if (shadowing) {
        GL_BindToTMU(5, shadowMap);
        // The sun's clip maps start at unit 10 because its further shadow maps take the units
        // after 5. With two further splits the maps use units 5 to 7 and the clip maps 10 to 12.
        GL_BindToTMU(kind == LightProgram::Sun ? 10 : 7, shadowClipMap);
    }
    if (shadowing && kind == LightProgram::Sun) {
        // Every split the fragment may fall into has its maps bound.
        int numSplits = std::clamp(R_CvarInt(r_parallelShadowSplits, 2), 0, MAX_SHADOWMAPS - 1);
        for (int split = 1; split <= numSplits; ++split) {
            image_t* map = ShadowImage("_sunShadowMapFBO%d", split);
            image_t* clip = ShadowImage("_sunShadowClipMapFBO%d", split);
            if (map) GL_BindToTMU(5 + split, map);
            if (clip) GL_BindToTMU(10 + split, clip);
        }
    }
    program.SetRequiredVertexPointers();
    Tess_DrawElements();
    CheckErrorsUnlessThreaded();
}

} // namespace

// The callback ignores the shadowing flag, since the light's origin is needed either way and no
// shadow matrix is set for this kind.
void Render_forwardLighting_DBS_omni(const shaderStage_t* s, const shaderStage_t* a, trRefLight_t* light) {
    GLShader_forwardLighting_omniXYZ* program = gl_program_forwardLighting_omniXYZ;
    if (!program) return;
    DrawLitStage(*program, LightProgram::Omni, s, a, light, "--- Render_forwardLighting_DBS_omni ---\n",
                 [&](bool) { program->SetUniform_LightOrigin(light->origin); });
}

void Render_forwardLighting_DBS_proj(const shaderStage_t* s, const shaderStage_t* a, trRefLight_t* light) {
    GLShader_forwardLighting_projXYZ* program = gl_program_forwardLighting_projXYZ;
    if (!program) return;
    DrawLitStage(*program, LightProgram::Proj, s, a, light, "--- Render_forwardLighting_DBS_proj ---\n",
                 [&](bool shadowing) {
                     program->SetUniform_LightOrigin(light->origin);
                     // The matrices matter just to the shadowed variant, so they are not uploaded
                     // for an unshadowed light.
                     if (shadowing) program->SetUniform_ShadowMatrix(5, light->shadowMatrices);
                 });
}

void Render_forwardLighting_DBS_directional(const shaderStage_t* s, const shaderStage_t* a, trRefLight_t* light) {
    GLShader_forwardLighting_directionalSun* program = gl_program_forwardLighting_directionalSun;
    if (!program) return;
    DrawLitStage(*program, LightProgram::Sun, s, a, light, "--- Render_forwardLighting_DBS_directional ---\n",
                 [&](bool shadowing) {
                     // The direction comes from the world's sun in tr, not from the light. The
                     // attenuation stage is still passed along, but DrawLitStage binds none of its
                     // images for the sun.
                     program->SetUniform_LightDir(tr.sunDirection);
                     program->SetUniform_ViewMatrix(backEnd.viewParms.world.viewMatrix);
                     if (!shadowing) return;
                     program->SetUniform_ShadowMatrix(5, light->shadowMatricesBiased);
                     shadowSplits_t splits;
                     // The split distances are derived from the current view, so they are worked
                     // out again for each shadowed draw.
                     R_SetupShadowSplits(backEnd.viewParms, splits);
                     program->SetUniform_ShadowParallelSplitDistances(splits.distances);
                 });
}

void Tess_StageIteratorLighting() {
    const shader_t* shader = tess.surfaceShader;
    const shader_t* lightShader = tess.lightShader;
    trRefLight_t* light = backEnd.currentLight;
    if (!shader || !lightShader || !light) return;
    if (r_logFile && r_logFile->integer)
        GL_LogComment(Str::Format("--- Tess_StageIteratorLighting( %s, %s, %i vertices, %i triangles ) ---\n",
                                  shader->name, lightShader->name, tess.numVertexes, tess.numIndexes / 3)
                          .c_str());
    CheckErrorsUnlessThreaded();
    if (!StaticPairBound()) Tess_UpdateVBOs();

    // Opaque surfaces take the light only where they are what the view shows:
    // the depth pass left their own depth there. Every vertex program keeps
    // gl_Position invariant, so both passes reach the same depth exactly.
    uint32_t blend = GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE_MINUS_SRC_COLOR;
    // A negative light keeps the blend above, which scales what is there by one minus the light:
    // 0.8 under a light of 0.25 becomes 0.6. Other lights are added, so 0.8 becomes 1.05 before
    // any clamping.
    if (!light->l.negativeLight) {
        blend = GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
        if (shader->sort <= SS_OPAQUE) blend |= GLS_DEPTHFUNC_EQUAL;
    }
    GL_State(blend);

    Tess_SetCullAndPolygonOffset(shader);

    for (int i = 0; i < MAX_SHADER_STAGES && i < tess.numSurfaceStages; ++i) {
        const shaderStage_t* s = tess.surfaceStages[i];
        if (!s) break;
        // A stage without a condition evaluates to 1 and is drawn. A result of 0 skips this stage
        // but not those after it.
        if (RB_EvalExpression(&s->ifExp, 1.0f) == 0.0f) continue;
        // Done once for each surface stage, as the matrices do not depend on the attenuation
        // stages looped over below.
        Tess_ComputeTexMatrices(s);
        // Starts at 1 because stage 0 of the light material is the falloff that DrawLitStage binds
        // to unit 4.
        for (int j = 1; j < MAX_SHADER_STAGES && j < lightShader->numStages; ++j) {
            const shaderStage_t* a = lightShader->stages[j];
            if (!a) break;
            if (a->type != ST_ATTENUATIONMAP_XY || RB_EvalExpression(&a->ifExp, 1.0f) == 0.0f) continue;
            Tess_ComputeColor(a);
            GL_LogComment("--- R_ComputeFinalAttenuation ---\n");
            matrix_t t;
            RB_BuildTextureMatrix(a->bundle[0], t);
            // The light's own matrix stays untouched and the product goes to a second one, so the
            // texture transforms of successive attenuation stages do not pile up.
            MatrixMultiply(t, light->attenuationMatrix, light->attenuationMatrix2);
            if (!LitStage(s)) continue;
            // A light of another type draws nothing.
            switch (light->l.rlType) {
            case RL_OMNI: Render_forwardLighting_DBS_omni(s, a, light); break;
            case RL_PROJ: Render_forwardLighting_DBS_proj(s, a, light); break;
            case RL_DIRECTIONAL: Render_forwardLighting_DBS_directional(s, a, light); break;
            default: break;
            }
        }
    }
    // Polygon offset is GL state that outlives the batch; left enabled, it would shift the depth
    // of whatever is drawn next.
    if (shader->polygonOffset) glDisable(GL_POLYGON_OFFSET_FILL);
}
