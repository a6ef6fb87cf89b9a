// The light tiles of a view: the depth range of every 16 x 16-pixel tile
// from the depth pre-pass, then for each tile and light layer the dynamic
// lights whose spheres reach that range, for the lit programs to walk.
// Back-end thread.
#include <GL/glew.h>

#include <cmath>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_postprocess.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

void ClipSpaceQuad() {
    const vec4_t quad[4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
    Tess_InstantQuad(quad);
}

void TargetOfSize(FBO_t* fbo, int width, int height) {
    R_BindFBO(fbo);
    GL_Viewport(0, 0, width, height);
    GL_Scissor(0, 0, width, height);
}

} // namespace

void RB_RenderPostDepthLightTile() {
    GL_LogComment("--- RB_RenderPostDepthLightTile ---\n");
    const trRefdef_t& refdef = backEnd.refdef;
    if (!r_dynamicLight || r_dynamicLight->integer <= 0 || (refdef.sceneFlags & RDF_NOWORLDMODEL)) return;
    // The lit programs stop at the first tile entry at or past the uploaded
    // light count, so with no light the tiles are never read: three passes
    // saved on most frames (measured: a fifth of a plaza frame under llvmpipe).
    if (RB_UploadedLightCount() <= 0) return;
    const BuiltinImages& images = R_Builtins();
    if (!gl_program_depthtile1 || !gl_program_depthtile2 || !gl_program_lighttile || !trFbos.depthtile1FBO ||
        !trFbos.depthtile2FBO || !trFbos.lighttileFBO || !trBuffers.lighttileVBO || !images.currentDepthImage ||
        !images.depthtile1RenderImage || !images.depthtile2RenderImage || !images.lighttileRenderImage)
        return;
    const viewParms_t& view = backEnd.viewParms;
    const int w = glConfig.windowWidth, h = glConfig.windowHeight;
    const float tanX = std::tan(DegToRad(view.fovX * 0.5f)), tanY = std::tan(DegToRad(view.fovY * 0.5f));
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);

    TargetOfSize(trFbos.depthtile1FBO, (w + 3) / 4, (h + 3) / 4);
    gl_program_depthtile1->BindProgram(0);
    const vec3_t pixelZFar = {2 * tanX / w, 2 * tanY / h, view.zFar};
    gl_program_depthtile1->SetUniform_zFar(pixelZFar);
    GL_BindToTMU(0, images.currentDepthImage);
    ClipSpaceQuad();

    TargetOfSize(trFbos.depthtile2FBO, (w + 15) / 16, (h + 15) / 16);
    gl_program_depthtile2->BindProgram(0);
    GL_BindToTMU(0, images.depthtile1RenderImage);
    ClipSpaceQuad();

    R_BindFBO(trFbos.lighttileFBO);
    gl_program_lighttile->BindProgram(0);
    gl_program_lighttile->SetUniform_ModelMatrix(view.world.viewMatrix);
    gl_program_lighttile->SetUniform_numLights(RB_UploadedLightCount());
    const vec3_t frustumZFar = {tanX * view.zFar, tanY * view.zFar, view.zFar};
    gl_program_lighttile->SetUniform_zFar(frustumZFar);
    if (glConfig2.uniformBufferObjectAvailable)
        gl_program_lighttile->SetUniformBlock_Lights(trBuffers.lightsBuffer);
    else if (images.dlightImage)
        GL_BindToTMU(1, images.dlightImage);
    GL_BindToTMU(0, images.depthtile2RenderImage);
    R_BindVBO(trBuffers.lighttileVBO);
    tess.vboVertexSprite = false;
    GL_VertexAttribPointers(VATTR_POSITION | VATTR_TEXCOORD);
    const image_t* tiles = images.lighttileRenderImage;
    if (!glConfig2.glCoreProfile) glEnable(GL_POINT_SPRITE);
    glEnable(GL_PROGRAM_POINT_SIZE);
    for (int layer = 0; layer < 4; ++layer) {
        R_AttachFBOTexture3D(tiles->texnum, layer);
        gl_program_lighttile->SetUniform_lightLayer(layer);
        GL_Viewport(0, 0, tiles->width, tiles->height);
        GL_Scissor(0, 0, tiles->width, tiles->height);
        glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(trBuffers.lighttileVBO->numVertexes));
    }
    glDisable(GL_PROGRAM_POINT_SIZE);
    if (!glConfig2.glCoreProfile) glDisable(GL_POINT_SPRITE);

    RB_BindSceneTarget(refdef);
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_Scissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}
