// The shadow-fill stage iterator: the stages of a caster's material that
// cast shadows, each drawn once with the shadow-fill program into the
// light's current shadow view. Back-end thread.
#include <GL/glew.h>

#include <cstdlib>

#include "engine/core/Color.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_exp_eval.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Lit stages cast shadows, and plain colour maps of opaque materials. A
// diffuse map written inside a stage's braces (alone or with its normal,
// height or glow map) finishes as a PBR-collapsed stage: the usual lit wall,
// so that kind casts too. A stage collapsed with a physical map casts none.
bool StageCastsShadow(const shaderStage_t* stage, const shader_t* shader) {
    switch (stage->type) {
    case ST_DIFFUSEMAP:
    case ST_LIGHTMAP:
    case ST_COLLAPSE_lighting_PHONG: return true;
    case ST_COLLAPSE_lighting_PBR: return stage->collapseType != COLLAPSE_lighting_PBR;
    case ST_COLORMAP: return shader->sort <= SS_OPAQUE;
    default: return false;
    }
}

} // namespace

void Tess_StageIteratorShadowFill() {
    Tess_IteratorPrologue("Tess_StageIteratorShadowFill");
    const shader_t* shader = tess.surfaceShader;
    for (int i = 0; i < MAX_SHADER_STAGES && i < tess.numSurfaceStages; ++i) {
        const shaderStage_t* stage = tess.surfaceStages[i];
        if (!stage) break;
        if (RB_EvalExpression(&stage->ifExp, 1.0f) == 0.0f) continue;
        Tess_ComputeTexMatrices(stage);
        if (StageCastsShadow(stage, shader)) Render_shadowFill(i);
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
}

void Render_shadowFill(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_shadowFill* program = gl_program_shadowFill;
    const trRefLight_t* light = rb_currentShadowLight;
    if (!program || !light) return;
    GL_LogComment("--- Render_shadowFill ---\n");
    // Every caster writes its depth and distance, whatever its stage's own
    // depth and colour writes: an opaque material leaves depth writes to its
    // depth pre-pass, and without them the last caster drawn, not the
    // nearest, would end in the map.
    constexpr uint32_t kept = ~(GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS | GLSTATE_DEPTHFUNC_BITS |
                                GLSTATE_DEPTHTEST_DISABLE | GLSTATE_COLORMASK_BITS);
    GL_State((stage->stateBits & kept) | GLSTATE_DEPTHMASK_TRUE);
    bool directional = light->l.rlType == RL_DIRECTIONAL;
    program->SetMacro_USE_VERTEX_SKINNING(RB_SkinningActive());
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vboVertexAnimation || glstate.attribInterpolation > 0);
    program->SetMacro_LIGHT_DIRECTIONAL(directional);
    program->BindProgram(stage->deformIndex);
    program->SetRequiredVertexPointers();

    if (r_debugShadowMaps && r_debugShadowMaps->integer) {
        const Color::Color& c = Color::ColorTable[std::abs(drawCounters.c_batches % 8)];
        const vec4_t color = {c.red, c.green, c.blue, 1};
        program->SetUniform_Color(color);
    }
    program->SetUniform_AlphaTest(stage->stateBits, RB_EntityAlpha());
    if (!directional) {
        program->SetUniform_LightOrigin(light->origin);
        program->SetUniform_LightRadius(light->sphereRadius);
    }
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    if (RB_SkinningActive()) program->SetUniform_Bones(tess.numBones, reinterpret_cast<const vec4_t*>(tess.bones));
    if (tess.vboVertexAnimation) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);
    program->SetUniform_Time(RB_MaterialTime());

    if (stage->stateBits & GLSTATE_ATEST_BITS) {
        GL_BindToTMU(0, stage->bundle[0].image[0]);
        program->SetUniform_TextureMatrix(tess.texMatrices[0]);
    } else {
        GL_BindToTMU(0, R_Builtins().whiteImage);
    }
    Tess_DrawElements();
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}
