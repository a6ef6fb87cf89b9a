// Stages that draw what is behind them or around them: the sky-box cube
// map, the current image (screen, portal), its distortion (heat haze) and
// liquids that refract, reflect and fog it.
#include "engine/renderer/backend/tr_shade_effects.h"

#include <GL/glew.h>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Ends a stage: the uniforms, images and vertex pointers of the bound program must be in place by
// now. Errors are queried here only while no render thread is active.
void Finish() {
    Tess_DrawElements();
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}


// Which main frame buffer the view draws into, or -1 for the window.
int CurrentMainFBO() {
    // A null current frame buffer stands for the window and must not match a main frame buffer
    // that is itself null, hence the first test.
    for (int i = 0; i < 2; ++i)
        if (glstate.currentFBO && glstate.currentFBO == trFbos.mainFBO[i]) return i;
    return -1;
}

// A view drawn into the window has no image of itself: the viewport's
// colour and depth are copied into main frame buffer 0 ("_currentRender[0]",
// "_currentDepth") for the stages that read them.
void CopyWindowToMainImages() {
    FBO_t* target = trFbos.mainFBO[0];
    // Without main frame buffer 0 there is nowhere to copy to, and the images keep what they held.
    if (!target) return;
    const viewParms_t& v = backEnd.viewParms;
    const int x0 = v.viewportX, y0 = v.viewportY, x1 = v.viewportX + v.viewportWidth, y1 = v.viewportY + v.viewportHeight;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->frameBuffer);
    // Source and destination rectangles are the same, so nearest filtering copies pixel for pixel
    // and the viewport keeps its place in the image.
    glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // OpenGL accepts depth and stencil blits with nearest filtering only.
    glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    // Binding GL_FRAMEBUFFER resets the read and draw targets together. The raw binds above bypass
    // glstate, which still records the window as current, so the window has to be bound again
    // here.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A copy of what the view has drawn so far, never the image the batch draws
// into: sampling that one while drawing into it gives undefined pixels. In a
// main frame buffer the viewport's colour goes to the other one, which holds
// nothing between the passes that swap them.
image_t* SceneCopyImage() {
    const int current = CurrentMainFBO();
    // Outside the main frame buffers this falls back to image 0, which RB_CurrentRenderImage
    // refreshes first when the window is bound.
    if (current < 0) return RB_CurrentRenderImage();
    const int other = 1 - current;
    FBO_t* from = trFbos.mainFBO[current];
    FBO_t* to = trFbos.mainFBO[other];
    const viewParms_t& v = backEnd.viewParms;
    const int x0 = v.viewportX, y0 = v.viewportY, x1 = v.viewportX + v.viewportWidth, y1 = v.viewportY + v.viewportHeight;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from->frameBuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to->frameBuffer);
    glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Drawing goes on in the buffer that glstate.currentFBO still names; without this bind the
    // batch would land in the copy.
    glBindFramebuffer(GL_FRAMEBUFFER, from->frameBuffer);
    return R_Builtins().currentRenderImage[other];
}

// The screen and portal programs take the stage colour as a constant
// vertex colour, whatever the batch's vertexes hold.
void PositionsWithStageColor() {
    GL_VertexAttribPointers(VATTR_POSITION);
    // A constant attribute takes effect only while the array of that attribute is disabled, which
    // is why the pointers are set up for the position alone.
    glVertexAttrib4fv(ATTR_INDEX_COLOR, tess.stageColor);
}

} // namespace

// In a main frame buffer this is the very image being drawn into, so a caller that samples it has
// to draw somewhere else, as the first pass of Render_heatHaze does. SceneCopyImage gives a
// separate copy instead.
image_t* RB_CurrentRenderImage() {
    const int current = CurrentMainFBO();
    if (current >= 0) return R_Builtins().currentRenderImage[current];
    // Another frame buffer's view has no copy to make of the window.
    if (!glstate.currentFBO) CopyWindowToMainImages();
    return R_Builtins().currentRenderImage[0];
}

image_t* RB_CurrentDepthImage() {
    // While the window is bound, each call blits colour, depth and stencil again, so the result is
    // up to date but not free.
    if (!glstate.currentFBO) CopyWindowToMainImages();
    return R_Builtins().currentDepthImage;
}

void Tess_ComputeRelief(const shaderStage_t& stage, float& depthScale, float& offsetBias) {
    depthScale = RB_EvalExpression(&stage.depthScaleExp, r_reliefDepthScale->value);
    const shader_t* shader = tess.surfaceShader;
    // A material scale of 0 counts as not set and leaves the expression's value as it is. Without
    // a material the offset bias is 0.
    if (shader && shader->reliefDepthScale != 0) depthScale *= shader->reliefDepthScale;
    offsetBias = shader ? shader->reliefOffsetBias : 0.0f;
}

void Tess_ComputeNormalScale(int stageIndex, float out[3]) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    // With a scale of {2, 2, 1}, an intensity of 0.5 and "r_normalScale" at 1 the result is {1, 1,
    // 1}. The intensity leaves the third axis alone, so it changes how far normals tilt.
    const float e = RB_EvalExpression(&stage->normalIntensityExp, 1.0f);
    out[0] = stage->normalScale[0] * e;
    out[1] = stage->normalScale[1] * e;
    out[2] = stage->normalScale[2] * r_normalScale->value;
}

void Render_skybox(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_skybox* program = gl_program_skybox;
    if (!program) return;
    GL_LogComment("--- Render_skybox ---\n");
    GL_State(stage->stateBits);
    program->BindProgram(stage->deformIndex);
    // The eye is given in world space, to go with the model matrix below that takes the batch's
    // vertexes there.
    program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    GL_BindToTMU(0, stage->bundle[0].image[0]);
    program->SetRequiredVertexPointers();
    Finish();
}

void Render_screen(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_screen* program = gl_program_screen;
    if (!program) {
        // The screen program is built only with "r_bloom".
        static bool warned = false;
        if (!warned) Log::Warn("Render_screen: the screen program is not built without r_bloom; screen stages are not drawn");
        // The flag is static, so the warning appears once per run and not for each batch of each
        // frame.
        warned = true;
        return;
    }
    GL_LogComment("--- Render_screen ---\n");
    GL_State(stage->stateBits);
    program->BindProgram(stage->deformIndex);
    // Takes the place of SetRequiredVertexPointers, which the other stages here call: the colour
    // must come from the constant and not from an array.
    PositionsWithStageColor();
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    GL_SelectTexture(0);
    BindBundleImage(stage->bundle[0]);
    Finish();
}

void Render_portal(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_portal* program = gl_program_portal;
    if (!program) return;
    GL_LogComment("--- Render_portal ---\n");
    GL_State(stage->stateBits);
    program->BindProgram(stage->deformIndex);
    PositionsWithStageColor();
    // The range comes from the material and not from the stage, so tess.surfaceShader must be set
    // when a portal stage is drawn.
    program->SetUniform_PortalRange(tess.surfaceShader->portalRange);
    program->SetUniform_ModelViewMatrix(glstate.modelViewMatrix[glstate.stackIndex]);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    GL_SelectTexture(0);
    BindBundleImage(stage->bundle[0]);
    Finish();
}

void Render_heatHaze(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    const shader_t* shader = tess.surfaceShader;
    GLShader_heatHaze* program = gl_program_heatHaze;
    if (!program) return;
    GL_LogComment("--- Render_heatHaze ---\n");
    // The mask withholds bits 17, 22, 23 and 24 of the stage's state; the rest pass through
    // unchanged.
    GL_State(stage->stateBits & 0xFE3DFFFFu);

    const bool sprite = shader->autoSpriteMode != 0;
    // Written on each call, true or false, so that a sprite batch does not leave the flag set for
    // the next heat haze batch.
    tess.vboVertexSprite = sprite;
    program->SetMacro_USE_VERTEX_SKINNING(RB_SkinningActive());
    program->SetMacro_USE_VERTEX_ANIMATION(glstate.attribInterpolation > 0);
    program->SetMacro_USE_VERTEX_SPRITE(sprite);
    program->BindProgram(stage->deformIndex);
    if (sprite) {
        // For sprites the eye is given relative to the current orientation, the space the batch's
        // vertexes are in, and not in world space as Render_skybox passes it.
        program->SetUniform_ViewOrigin(backEnd.orientation.viewOrigin);
        program->SetUniform_ViewUp(backEnd.orientation.axis[2]);
    }
    // A stage without this expression distorts at full strength, 1.
    program->SetUniform_DeformMagnitude(RB_EvalExpression(&stage->deformMagnitudeExp, 1.0f));
    program->SetUniform_ModelViewMatrixTranspose(glstate.modelViewMatrix[glstate.stackIndex]);
    program->SetUniform_ProjectionMatrixTranspose(glstate.projectionMatrix[glstate.stackIndex]);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    if (RB_SkinningActive()) program->SetUniform_Bones(tess.numBones, reinterpret_cast<const vec4_t*>(tess.bones));
    if (tess.vboVertexAnimation) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);
    if (shader->numDeforms > 0) program->SetUniform_Time(RB_MaterialTime());

    GL_BindToTMU(0, stage->bundle[1].image[0]);
    if (stage->enableNormalMapping) {
        program->SetUniform_TextureMatrix(tess.texMatrices[1]);
        float scale[3];
        Tess_ComputeNormalScale(stageIndex, scale);
        program->SetUniform_NormalScale(scale);
    }

    const int current = CurrentMainFBO();
    if (current < 0) {
        // Straight into the window: one pass over a copy of it leaves the
        // same pixels the two passes leave in the current buffer.
        GL_BindToTMU(1, RB_CurrentRenderImage());
        program->SetRequiredVertexPointers();
        Finish();
        return;
    }
    // The first pass draws the distorted batch into the other buffer while sampling the current
    // one, so no image is read and written at once. The second pass swaps the roles.
    const int other = 1 - current;
    R_BindFBO(trFbos.mainFBO[other]);
    GL_BindToTMU(1, R_Builtins().currentRenderImage[current]);
    program->SetRequiredVertexPointers();
    Tess_DrawElements();

    // The distorted pixels back into the current buffer, undistorted.
    R_BindFBO(trFbos.mainFBO[current]);
    GL_BindToTMU(1, R_Builtins().currentRenderImage[other]);
    // With no distortion the second pass copies the pixels under the batch straight back. The zero
    // stays in the program, but the next call sets the magnitude anew before it draws.
    program->SetUniform_DeformMagnitude(0);
    Finish();
}

void Render_liquid(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_liquid* program = gl_program_liquid;
    if (!program) return;
    GL_LogComment("--- Render_liquid ---\n");
    // The low 18 bits of the stage's state are masked out, so a material cannot influence a liquid
    // through them.
    GL_State(stage->stateBits & 0xFFFC0000u);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(stage->isHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(stage->enableReliefMapping);
    program->BindProgram(stage->deformIndex);
    program->SetRequiredVertexPointers();

    program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
    // The second argument of each of these calls is the value used when the stage has no such
    // expression.
    program->SetUniform_RefractionIndex(RB_EvalExpression(&stage->refractionIndexExp, 1.0f));
    program->SetUniform_FresnelPower(RB_EvalExpression(&stage->fresnelPowerExp, 2.0f));
    program->SetUniform_FresnelScale(RB_EvalExpression(&stage->fresnelScaleExp, 1.0f));
    program->SetUniform_FresnelBias(RB_EvalExpression(&stage->fresnelBiasExp, 0.05f));
    program->SetUniform_FogDensity(RB_EvalExpression(&stage->fogDensityExp, 0.001f));
    program->SetUniform_FogColor(tess.stageColor);
    matrix_t unproject;
    RB_ViewUnprojectionMatrix(unproject);
    program->SetUniform_UnprojectMatrix(unproject);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    if (stage->enableSpecularMapping) {
        const float min = RB_EvalExpression(&stage->specularExponentMinExp, r_specularExponentMin->value);
        const float max = RB_EvalExpression(&stage->specularExponentMaxExp, r_specularExponentMax->value);
        // Passed as range and minimum: a minimum of 16 and a maximum of 64 give {48, 16}.
        const vec2_t exponent = {max - min, min};
        program->SetUniform_SpecularExponent(exponent);
    }

    // The copy has to be made before the draw in Finish, so that the refracted image shows what
    // lies behind the liquid without the liquid itself.
    GL_BindToTMU(0, SceneCopyImage());
    GL_BindToTMU(1, R_Builtins().portalRenderImage);
    // The copy above brought the depth along.
    GL_BindToTMU(2, R_Builtins().currentDepthImage);
    if (stage->enableReliefMapping) Tess_SetupRelief(*program, *stage);
    GL_BindToTMU(3, stage->bundle[1].image[0]);
    if (stage->enableNormalMapping) {
        float scale[3];
        Tess_ComputeNormalScale(stageIndex, scale);
        program->SetUniform_NormalScale(scale);
    }
    // Slot 1 holds the matrix of bundle 1, the image bound to unit 3 above. It is set whether or
    // not normal mapping is on.
    program->SetUniform_TextureMatrix(tess.texMatrices[1]);
    Finish();
}

// The scale and translation are applied to a point before the inverse, turning window pixels and
// depth into the range -1 to 1. In a window 1920 wide, x = 960 becomes 960 * 2 / 1920 - 1 = 0, and
// a depth of 0.5 becomes 0 too. The result is homogeneous and still has to be divided by its w.
void RB_ViewUnprojectionMatrix(float out[16]) {
    const viewParms_t& v = backEnd.viewParms;
    MatrixMultiply(v.projectionMatrix, v.world.viewMatrix, out);
    MatrixInverse(out);
    MatrixMultiplyTranslation(out, -1, -1, -1);
    MatrixMultiplyScale(out, 2.0f / glConfig.windowWidth, 2.0f / glConfig.windowHeight, 2);
}
