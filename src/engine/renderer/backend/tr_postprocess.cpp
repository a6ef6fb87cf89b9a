// The scene's frame commands around its views (the clear before, the
// post-processing after) and the full-screen passes: motion blur, ambient
// occlusion, bloom, anti-aliasing and the camera pass that grades the main
// frame buffer into the window.
#include "engine/renderer/backend/tr_postprocess.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_frametimes.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Clears a view's target before it is drawn and turns the drawn scene into the window's picture
// afterwards. Scenes with a world are drawn into one of two main frame buffers, and
// backEnd.currentMainFBO says which one holds the scene; a pass that must read the whole scene
// swaps them, while ambient occlusion and bloom blend into the current one. The queued commands
// first load their own refdef and view into backEnd, because the passes take their input from
// there. The camera pass comes last and writes to the window, from which pixels can be read back.
constexpr int RDF_NOBLOOM = 0x100;

bool HasWorld(const trRefdef_t& refdef) { return !(refdef.sceneFlags & RDF_NOWORLDMODEL); }

bool InPortal() { return backEnd.viewParms.isPortal > 0; }

void CheckErrors() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

// Full-screen passes: no depth test, no culling.
void FullScreenState(uint32_t stateBits = GLSTATE_DEPTHTEST_DISABLE) {
    GL_State(stateBits);
    GL_Cull(CT_TWO_SIDED);
}

// A quad in clip space, for programs that take the position as it is.
void ClipSpaceQuad() {
    const vec4_t quad[4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
    Tess_InstantQuad(quad);
}

// An orthographic projection of width x height pixels from (x, y) and an
// identity model-view.
void OrthoProjection(float x, float y, float width, float height) {
    // One unit is one pixel: with x = 100 and width = 400, pixel 100 maps to -1 and pixel 500 to 1
    // in clip space.
    matrix_t ortho, identity;
    MatrixOrthogonalProjection(ortho, x, x + width, y, y + height, -99999, 99999);
    MatrixIdentity(identity);
    GL_LoadProjectionMatrix(ortho);
    GL_LoadModelViewMatrix(identity);
}

void ViewportQuad() { Tess_InstantQuad(backEnd.viewParms.viewportVerts); }

FBO_t* MainFBO(int index) { return trFbos.mainFBO[index & 1]; }

image_t* CurrentRender(int index) { return R_Builtins().currentRenderImage[index & 1]; }

// The image the current main frame buffer holds goes to unit 0 and the
// other main frame buffer becomes the target.
void SwapMainFBO() {
    // The old image must be bound before the index flips; afterwards CurrentRender would name the
    // image of the new target, which must not be read while it is drawn to.
    GL_BindToTMU(0, CurrentRender(backEnd.currentMainFBO));
    backEnd.currentMainFBO = 1 - backEnd.currentMainFBO;
    R_BindFBO(MainFBO(backEnd.currentMainFBO));
}

// The scissor is set as well because it limits glClear. The caller has to put the view's viewport
// and scissor back.
void BindTargetSized(FBO_t* fbo) {
    R_BindFBO(fbo);
    GL_Viewport(0, 0, fbo->width, fbo->height);
    GL_Scissor(0, 0, fbo->width, fbo->height);
}

void ClearToBlack() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The cube-probe builder's read-back: the camera pass has put the view into
// the window at its viewport.
void ReadBackPixels(const RenderPostProcessCommand& command) {
    if (!command.pixelTarget || command.pixelTargetWidth <= 0 || command.pixelTargetHeight <= 0) return;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(command.viewParms.viewportX, command.viewParms.viewportY, command.pixelTargetWidth,
                 command.pixelTargetHeight, GL_RGBA, GL_UNSIGNED_BYTE, command.pixelTarget);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    size_t pixels = static_cast<size_t>(command.pixelTargetWidth) * command.pixelTargetHeight;
    // Alpha is forced to opaque: for a 2 x 1 target, bytes 3 and 7 become 255. The buffer must
    // hold width * height * 4 bytes.
    for (size_t i = 0; i < pixels; ++i) command.pixelTarget[i * 4 + 3] = 255;
}

} // namespace

// Both main frame buffers are required because the swapping passes read one while they write the
// other.
bool RB_SceneDrawsOffscreen(const trRefdef_t& refdef) { return HasWorld(refdef) && MainFBO(0) && MainFBO(1); }

void RB_BindSceneTarget(const trRefdef_t& refdef) {
    if (RB_SceneDrawsOffscreen(refdef)) {
        R_BindFBO(MainFBO(backEnd.currentMainFBO));
    } else {
        R_BindNullFBO();
    }
}

// Four zero weights become (1, 0, 0, 0); any other set, such as (0, 0.5, 0, 0), passes through
// unchanged.
void RB_GradingWeights(const viewParms_t& view, float out[4]) {
    std::memcpy(out, view.gradingWeights, sizeof(float) * 4);
    // A scene that grades with nothing would come out black.
    if (out[0] == 0 && out[1] == 0 && out[2] == 0 && out[3] == 0) out[0] = 1;
}

void RB_RenderMotionBlur() {
    GL_LogComment("--- RB_RenderMotionBlur ---\n");
    if (!HasWorld(backEnd.refdef) || InPortal() || !gl_program_motionblur || !RB_SceneDrawsOffscreen(backEnd.refdef))
        return;
    FullScreenState();
    // From here the scene is read through unit 0 and the blurred result goes to the other main
    // frame buffer, which later passes then treat as the scene.
    SwapMainFBO();
    gl_program_motionblur->BindProgram(0);
    gl_program_motionblur->SetUniform_blurVec(backEnd.refdef.blurVec);
    GL_BindToTMU(1, R_Builtins().currentDepthImage);
    ClipSpaceQuad();
    CheckErrors();
}

void RB_RenderSSAO() {
    GL_LogComment("--- RB_RenderSSAO ---\n");
    if (!r_ssao->integer || !glConfig2.textureGatherAvailable || !gl_program_ssao) return;
    if (!HasWorld(backEnd.refdef) || InPortal()) return;
    const viewParms_t& view = backEnd.viewParms;
    // The blend multiplies what is already in the target by the shader's output, so occlusion
    // darkens the scene in place and no swap is needed.
    FullScreenState(GLSTATE_DEPTHTEST_DISABLE | GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ZERO);
    // A negative r_ssao starts from white, so the product shows the occlusion alone.
    if (r_ssao->integer < 0) {
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    gl_program_ssao->BindProgram(0);
    // The first two values are the width and height one pixel covers at distance 1: a 90 degree
    // fovX on a window 1000 pixels wide gives 2 * 1 / 1000 = 0.002. The third is the view's zFar.
    const vec3_t zFar = {2 * std::tan(DegToRad(view.fovX * 0.5f)) / glConfig.windowWidth,
                         2 * std::tan(DegToRad(view.fovY * 0.5f)) / glConfig.windowHeight, view.zFar};
    gl_program_ssao->SetUniform_zFar(zFar);
    GL_BindToTMU(0, R_Builtins().currentDepthImage);
    ClipSpaceQuad();
    CheckErrors();
}

void RB_RenderBloom() {
    GL_LogComment("--- RB_RenderBloom ---\n");
    const trRefdef_t& refdef = backEnd.refdef;
    if ((refdef.sceneFlags & (RDF_NOWORLDMODEL | RDF_NOBLOOM)) || !r_bloom->integer || InPortal()) return;
    FBO_t* contrast = trFbos.contrastRenderFBO;
    FBO_t* bloom[2] = {trFbos.bloomRenderFBO[0], trFbos.bloomRenderFBO[1]};
    image_t* contrastImage = R_FindRenderImage("_contrastRenderFBO");
    image_t* bloomImages[2] = {R_FindRenderImage("_bloomRenderFBO0"), R_FindRenderImage("_bloomRenderFBO1")};
    if (!contrast || !bloom[0] || !bloom[1] || !contrastImage || !bloomImages[0] || !bloomImages[1] ||
        !gl_program_contrast || !gl_program_blurX || !gl_program_blurY || !gl_program_screen ||
        !RB_SceneDrawsOffscreen(refdef))
        return;
    const viewParms_t& view = backEnd.viewParms;
    // Pushed only after the last early return, so the pop at the end has its match.
    GL_PushMatrix();
    FullScreenState();

    gl_program_contrast->BindProgram(0);
    OrthoProjection(0, 0, static_cast<float>(contrast->width), static_cast<float>(contrast->height));
    gl_program_contrast->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    GL_BindToTMU(0, CurrentRender(backEnd.currentMainFBO));
    BindTargetSized(contrast);
    ClearToBlack();
    ViewportQuad();
    GL_BindToTMU(0, contrastImage);

    int passes = r_bloomPasses->integer;
    // The target index lives outside both loops, so the alternation carries on from X to Y and no
    // buffer is read while it is written. With 1 pass X fills buffer 0 and Y fills buffer 1, whose
    // image stays on unit 0 for the final draw; with 0 passes the contrast image stays there and
    // is added without a blur.
    int target = 0;
    for (int direction = 0; direction < 2; ++direction) {
        for (int i = 0; i < passes; ++i, target ^= 1) {
            FBO_t* fbo = bloom[target];
            BindTargetSized(fbo);
            ClearToBlack();
            const vec2_t texScale = {1.0f / fbo->width, 1.0f / fbo->height};
            if (direction == 0) {
                gl_program_blurX->BindProgram(0);
                gl_program_blurX->SetUniform_DeformMagnitude(r_bloomBlur->value);
                gl_program_blurX->SetUniform_TexScale(texScale);
                gl_program_blurX->SetUniform_ModelViewProjectionMatrix(
                    glstate.modelViewProjectionMatrix[glstate.stackIndex]);
            } else {
                gl_program_blurY->BindProgram(0);
                gl_program_blurY->SetUniform_DeformMagnitude(r_bloomBlur->value);
                gl_program_blurY->SetUniform_TexScale(texScale);
                gl_program_blurY->SetUniform_ModelViewProjectionMatrix(
                    glstate.modelViewProjectionMatrix[glstate.stackIndex]);
            }
            ViewportQuad();
            GL_BindToTMU(0, bloomImages[target]);
        }
    }

    // The contrast and blur passes changed the target, viewport and scissor, so all three go back
    // to the view's before the glow is drawn.
    R_BindFBO(MainFBO(backEnd.currentMainFBO));
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_Scissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
    OrthoProjection(static_cast<float>(view.viewportX), static_cast<float>(view.viewportY),
                    static_cast<float>(view.viewportWidth), static_cast<float>(view.viewportHeight));
    gl_program_screen->BindProgram(0);
    // Source and destination both count in full, so the image on unit 0 is added to the scene
    // already in the main frame buffer.
    GL_State(GLSTATE_DEPTHTEST_DISABLE | GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE);
    gl_program_screen->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    ViewportQuad();
    GL_PopMatrix();
    CheckErrors();
}

// Copies from the lower-left corner of the frame buffer bound for reading. The portal is counted
// whether or not a copy was made.
void RB_CopyPortalRender() {
    if (!InPortal()) return;
    if (r_liquidMapping->integer) {
        image_t* portal = R_Builtins().portalRenderImage;
        if (portal) {
            GL_SelectTexture(0);
            GL_Bind(portal);
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, portal->width, portal->height);
        }
    }
    drawCounters.c_portals++;
}

void RB_FXAA() {
    GL_LogComment("--- RB_FXAA ---\n");
    if (InPortal() || !HasWorld(backEnd.refdef) || !r_FXAA->integer || !gl_program_fxaa ||
        !RB_SceneDrawsOffscreen(backEnd.refdef))
        return;
    FullScreenState();
    // Taken before the swap, which changes the index that CurrentRender is given.
    image_t* source = CurrentRender(backEnd.currentMainFBO);
    SwapMainFBO();
    // The filter blends across an edge by sampling between texels; the view
    // images stay nearest for every other reader.
    auto filter = [source](GLint how) {
        GL_BindToTMU(0, source);
        // glTexParameteri acts on the texture of the active unit, so unit 0 must be selected, not
        // just bound.
        GL_SelectTexture(0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, how);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, how);
    };
    filter(GL_LINEAR);
    gl_program_fxaa->BindProgram(0);
    ClipSpaceQuad();
    filter(GL_NEAREST);
    CheckErrors();
}

void RB_CameraPostFX() {
    GL_LogComment("--- RB_CameraPostFX ---\n");
    if (!HasWorld(backEnd.refdef) || InPortal() || !gl_program_cameraEffects ||
        !RB_SceneDrawsOffscreen(backEnd.refdef))
        return;
    const viewParms_t& view = backEnd.viewParms;
    GL_PushMatrix();
    OrthoProjection(static_cast<float>(view.viewportX), static_cast<float>(view.viewportY),
                    static_cast<float>(view.viewportWidth), static_cast<float>(view.viewportHeight));
    FullScreenState();
    GLShader_cameraEffects* program = gl_program_cameraEffects;
    program->BindProgram(0);
    vec4_t weights;
    RB_GradingWeights(view, weights);
    program->SetUniform_ColorModulate(weights);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    matrix_t identity;
    MatrixIdentity(identity);
    program->SetUniform_TextureMatrix(identity);
    // A gamma of zero or less counts as 1, which avoids a division by zero; a gamma of 2 gives
    // 0.5.
    float gamma = r_gamma->value > 0 ? r_gamma->value : 1;
    program->SetUniform_InverseGamma(1.0f / gamma);
    // The result goes to the window, so nothing is swapped and currentMainFBO still names the
    // image that is read here.
    R_BindNullFBO();
    GL_BindToTMU(0, CurrentRender(backEnd.currentMainFBO));
    GL_BindToTMU(3, R_Builtins().colorGradeImage);
    ViewportQuad();
    GL_PopMatrix();
}

void R_AddClearBufferCmd(const viewParms_t& view, const trRefdef_t& refdef) {
    auto* command = R_GetRenderCommand<ClearBufferCommand>();
    if (!command) return;
    command->refdef = refdef;
    command->viewParms = view;
}

void R_AddPostProcessCmd(const viewParms_t& view, const trRefdef_t& refdef) {
    auto* command = R_GetRenderCommand<RenderPostProcessCommand>();
    if (!command) return;
    command->refdef = refdef;
    command->viewParms = view;
    // The read-back target is asked for when the command is queued and carried along in it, so
    // execution does not ask again.
    cubeReadBack_t target = R_CubeReadBackTarget();
    command->pixelTarget = target.buffer;
    command->pixelTargetWidth = target.width;
    command->pixelTargetHeight = target.height;
}

const RenderCommand* ClearBufferCommand::ExecuteSelf() const {
    GL_LogComment("--- ClearBufferCommand::ExecuteSelf ---\n");
    // Surfaces still batched were collected under the previous state, so they are drawn before
    // refdef and viewParms are replaced.
    if (tess.numIndexes) Tess_End();
    backEnd.refdef = refdef;
    backEnd.viewParms = viewParms;
    CheckErrors();
    // With r_finish at 1, glFinish runs only while the finished flag is unset and then sets it;
    // with 0 the flag is set without waiting.
    if (r_finish->integer == 1 && !RB_Finished()) {
        glFinish();
        RB_SetFinished(true);
    } else if (r_finish->integer == 0) {
        RB_SetFinished(true);
    }
    RB_BindSceneTarget(refdef);
    backEnd.projection2D = false;
    GL_ApplyViewParms();
    // Depth writes must be on for the clear to reach the depth buffer.
    GL_State(GLSTATE_DEFAULT);
    // glClear obeys the stencil write mask, so all eight bits are opened first; otherwise old
    // levels could survive into the portal tests.
    glStencilMask(0xFF);
    if (glstate.clearStencil != 0) {
        glClearStencil(0);
        glstate.clearStencil = 0;
    }
    GLbitfield clearBits = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    // A scene without a world draws over what the 2D pass already put in
    // the window.
    if (r_clear->integer && HasWorld(refdef)) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        clearBits |= GL_COLOR_BUFFER_BIT;
    }
    glClear(clearBits);
    return Next();
}

const RenderCommand* RenderPostProcessCommand::ExecuteSelf() const {
    GL_LogComment("--- RenderPostProcessCommand::ExecuteSelf ---\n");
    if (tess.numIndexes) Tess_End();
    backEnd.refdef = refdef;
    backEnd.viewParms = viewParms;
    RB_TimePass(FP_POST_PROCESS);
    // The order matters: anti-aliasing may swap the main frame buffers, the camera pass then reads
    // whichever is current and writes the window, and the read-back takes its pixels from there.
    RB_FXAA();
    RB_CameraPostFX();
    RB_TimePass(FP_OTHER);
    ReadBackPixels(*this);
    // Later views and 2D start from the view's own projection again.
    GL_ApplyViewParms();
    GL_LoadModelViewMatrix(backEnd.viewParms.world.modelViewMatrix);
    CheckErrors();
    return Next();
}
