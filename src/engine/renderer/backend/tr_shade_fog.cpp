// Fog: the pass that ends every batch inside a fog volume, and the
// whole-screen pass of the world's global fog over the opaque world.
#include <GL/glew.h>

#include <cmath>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_effects.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// Callers test this before they format a message, so the string is not built while logging is off.
bool Logging() { return r_logFile && r_logFile->integer != 0; }

bool ViewHasWorld() { return !(backEnd.refdef.sceneFlags & RDF_NOWORLDMODEL) && tr.world; }

// Index 0 means no fog, so with numFogs at 3 the valid indexes are 1 and 2. Others give null,
// which callers take as nothing to draw.
const worldFog_t* BatchFog() {
    if (!tr.world || tess.fogNum <= 0 || tess.fogNum >= tr.world->numFogs) return nullptr;
    return &tr.world->fogs[tess.fogNum];
}

} // namespace

fogVectors_t R_FogVectors(const worldFog_t& fog) {
    const viewOrientation_t& o = backEnd.orientation;
    const viewOrientation_t& eye = backEnd.viewParms.orientation;
    const float s = fog.fogCoordScale;
    fogVectors_t out;
    vec3_t delta;
    VectorSubtract(o.origin, eye.origin, delta);
    // The distance of the orientation's origin in front of the eye, along the view direction.
    const float d = DotProduct(delta, eye.axis[0]);
    // Elements 2, 6 and 10 form the row of the column-major matrix that yields eye-space z. That
    // axis points backwards, so the negation makes the distance grow ahead of the eye.
    out.distance[0] = -o.modelViewMatrix[2] * s;
    out.distance[1] = -o.modelViewMatrix[6] * s;
    out.distance[2] = -o.modelViewMatrix[10] * s;
    out.distance[3] = static_cast<float>(static_cast<double>(d * s) + 1.0 / 512);
    if (!fog.hasSurface) {
        // Fog without a surface has no boundary plane: zero factors and a constant of 1 give t = 1
        // at any vertex, and the eye gets the same value.
        out.depth[0] = out.depth[1] = out.depth[2] = 0;
        out.depth[3] = 1;
        out.eyeT = 1;
        return out;
    }
    const float* n = fog.surface;
    // Turns the world-space plane into the space of the orientation. For the plane z = 64 and an
    // unrotated origin at z = 100 the vector is {0, 0, 1, 36}. An eye at world z = 40 is at -60
    // locally, so eyeT is -24: the eye is 24 units below the surface.
    out.depth[0] = DotProduct(o.axis[0], n);
    out.depth[1] = DotProduct(o.axis[1], n);
    out.depth[2] = DotProduct(o.axis[2], n);
    out.depth[3] = DotProduct(o.origin, n) - fog.surface[3];
    out.eyeT = DotProduct(out.depth, o.viewOrigin) + out.depth[3];
    return out;
}

bool Tess_BatchTakesFogPass() {
    const shader_t* shader = tess.surfaceShader;
    const worldFog_t* fog = BatchFog();
    if (r_noFog->integer || !fog || !shader || !shader->fogPass || shader->noFog) return false;
    if (!r_wolfFog->integer || !ViewHasWorld()) return false;
    // In a fog whose originalBrushNumber is negative, opaque batches are left out and just those
    // sorted after SS_OPAQUE take the pass.
    return fog->originalBrushNumber >= 0 || shader->sort > SS_OPAQUE;
}

void Render_fog() {
    // Counted ahead of the checks, so calls that return without drawing are included.
    drawCounters.c_fogBatches++;
    const worldFog_t* fog = BatchFog();
    GLShader_fogQuake3* program = gl_program_fogQuake3;
    if (!fog || !program) return;
    if (Logging())
        GL_LogComment(Str::Format("--- Render_fog( fogNum = %i, originalBrushNumber = %i ) ---\n", tess.fogNum,
                                  fog->originalBrushNumber)
                          .c_str());
    const fogVectors_t vectors = R_FogVectors(*fog);
    uint32_t state = GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    // With fogPass at 1 the fog touches just the pixels where the batch's own depth is in the
    // buffer. This relies on the pass reaching the same positions as the stages before it.
    if (tess.surfaceShader->fogPass == 1) state |= GLSTATE_DEPTHFUNC_EQUAL;
    GL_State(state);
    program->SetMacro_USE_VERTEX_SKINNING(RB_SkinningActive());
    program->SetMacro_USE_VERTEX_ANIMATION(glstate.attribInterpolation > 0);
    program->BindProgram(0);
    program->SetUniform_FogDistanceVector(vectors.distance);
    program->SetUniform_FogDepthVector(vectors.depth);
    program->SetUniform_FogEyeT(vectors.eyeT);
    // The fourth component is the fog's separate alpha, which the blend state above uses to weigh
    // fog against scene.
    const vec4_t color = {fog->color[0], fog->color[1], fog->color[2], fog->alpha};
    program->SetUniform_Color(color);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    if (RB_SkinningActive()) program->SetUniform_Bones(tess.numBones, reinterpret_cast<const vec4_t*>(tess.bones));
    if (tess.vboVertexAnimation) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);
    program->SetUniform_Time(RB_MaterialTime());
    GL_BindToTMU(0, R_Builtins().fogImage);
    program->SetRequiredVertexPointers();
    Tess_DrawElements();
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

void RB_RenderGlobalFog() {
    GL_LogComment("--- RB_RenderGlobalFog ---\n");
    GLShader_fogGlobal* program = gl_program_fogGlobal;
    if (!program || !ViewHasWorld() || r_noFog->integer) return;
    const world_t& world = *tr.world;
    // A globalFog outside the world's fogs, such as a negative one, means there is no global fog
    // to draw.
    if (world.globalFog < 0 || world.globalFog >= world.numFogs) return;
    const worldFog_t& fog = world.fogs[world.globalFog];
    const viewParms_t& view = backEnd.viewParms;

    GL_Cull(CT_TWO_SIDED);
    program->BindProgram(0);
    // The orientation is replaced by the view's world and not put back, so code that draws an
    // entity afterwards must set its own again.
    backEnd.orientation = view.world;
    program->SetUniform_ViewOrigin(view.orientation.origin);
    const float s = fog.fogCoordScale;
    const float* m = view.world.modelViewMatrix;
    vec3_t delta;
    VectorSubtract(view.world.origin, view.orientation.origin, delta);
    // The same distance vector as in R_FogVectors, for world points and without the added 1/512.
    const vec4_t distance = {-m[2] * s, -m[6] * s, -m[10] * s, DotProduct(delta, view.orientation.axis[0]) * s};
    program->SetUniform_FogDistanceVector(distance);
    const vec4_t color = {fog.color[0], fog.color[1], fog.color[2], fog.alpha};
    program->SetUniform_Color(color);
    program->SetUniform_ViewMatrix(view.world.viewMatrix);
    matrix_t unproject;
    RB_ViewUnprojectionMatrix(unproject);
    program->SetUniform_UnprojectMatrix(unproject);
    if (Logging())
        GL_LogComment(Str::Format("--- RB_RenderGlobalFog( fogNum = %i, originalBrushNumber = %i ) ---\n",
                                  world.globalFog, fog.originalBrushNumber)
                          .c_str());
    // The depth copy must come before the state changes below, which it does not touch.
    image_t* depth = RB_CurrentDepthImage();
    // The quad is not part of the scene, so its own depth must not be tested. The scene's depth
    // reaches the program as an image instead.
    GL_State(GLSTATE_DEPTHTEST_DISABLE | GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA);
    GL_BindToTMU(0, R_Builtins().fogImage);
    GL_BindToTMU(1, depth);

    const float x0 = static_cast<float>(view.viewportX), y0 = static_cast<float>(view.viewportY);
    const float x1 = x0 + view.viewportWidth, y1 = y0 + view.viewportHeight;
    matrix_t ortho;
    // Maps window pixels to the viewport, so that the quad below, given in pixels, covers it
    // exactly.
    MatrixOrthogonalProjection(ortho, x0, x1, y0, y1, -99999, 99999);
    program->SetUniform_ModelViewProjectionMatrix(ortho);
    const vec4_t quad[4] = {{x0, y0, 0, 1}, {x1, y0, 0, 1}, {x1, y1, 0, 1}, {x0, y1, 0, 1}};
    Tess_InstantQuad(quad);
    GL_CheckErrors();
}
