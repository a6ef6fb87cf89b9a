// Mirror-like reflection stages: the batch drawn with the cube map of the
// cube probe nearest to its entity (or to the eye for the world).
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_effects.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// The result points into the live entity or view, not to a copy, so use it before either changes.
// A null current entity counts as the world.
const float* ProbePoint() {
    const trRefEntity_t* entity = backEnd.currentEntity;
    if (entity && entity != &trWorldEntity) return entity->e.origin;
    return backEnd.viewParms.orientation.origin;
}

} // namespace

// Draws nothing when the reflection program does not exist. The macros come before BindProgram and
// the uniforms after it, since the macros decide which permutation receives them.
void Render_reflection_CB(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_reflection* program = gl_program_reflection;
    if (!program) return;
    GL_LogComment("--- Render_reflection_CB ---\n");
    GL_State(stage->stateBits);

    bool skinning = RB_SkinningActive();
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(stage->isHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(stage->enableReliefMapping);
    program->SetMacro_USE_VERTEX_SKINNING(skinning);
    // The same condition guards the interpolation uniform below; change both together, or an
    // animated permutation would run with a stale factor.
    program->SetMacro_USE_VERTEX_ANIMATION(glstate.attribInterpolation > 0);
    program->BindProgram(stage->deformIndex);

    // The eye comes from the view itself, in world space, to match positions moved there by the
    // model matrix.
    program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    if (skinning) program->SetUniform_Bones(tess.numBones, reinterpret_cast<const vec4_t*>(tess.bones));
    if (glstate.attribInterpolation > 0) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);

    // Neither the probe lookup nor the fallback bind names a unit, so unit 0 must be active first.
    GL_SelectTexture(0);
    R_BindNearestCubeMap(ProbePoint());
    // Without "r_reflectionMapping" nothing was bound: the stage is not drawn then.
    if (!R_CurrentCubeImage()) GL_Bind(R_Builtins().autoCubeImage);

    // A stage without its own normal map reflects with the flat one.
    image_t* normalMap = stage->bundle[1].image[0] ? stage->bundle[1].image[0] : R_Builtins().flatImage;
    GL_BindToTMU(1, normalMap);
    if (stage->enableNormalMapping) {
        vec3_t normalScale;
        Tess_ComputeNormalScale(stageIndex, normalScale);
        program->SetUniform_NormalScale(normalScale);
    }
    // Index 1 is the normal map's matrix; the cube map is looked up by direction and needs none.
    program->SetUniform_TextureMatrix(tess.texMatrices[1]);
    if (stage->enableReliefMapping) Tess_SetupRelief(*program, *stage);

    program->SetRequiredVertexPointers();
    Tess_DrawElements();
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}
