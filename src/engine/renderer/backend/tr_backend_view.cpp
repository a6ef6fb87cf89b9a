// The back end's 3D view: the depth pass with the visibility tests, the
// main pass in its fixed order of passes, and the view's sorted surfaces
// batched by material, entity, lightmap and fog through the stage iterator.
// Back-end thread.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "common/String.h"
#include "engine/core/Errors.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_image_gl.h"

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_debug.h"
#include "engine/renderer/backend/tr_frametimes.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_postprocess.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_calc.h"
#include "engine/renderer/backend/tr_shade_effects.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

backEndState_t backEnd;

namespace {

float SignOf(float x) { return std::signbit(x) ? -1.0f : 1.0f; }

constexpr int RDF_HYPERSPACE = 0x4;

// Which entities' surfaces a pass draws.
constexpr int FILTER_WORLD = 1, FILTER_ENTITIES = 2, FILTER_DEPTHHACK = 4, FILTER_ALL = 7;

void CheckErrorsUnlessThreaded() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

bool Logging() { return r_logFile && r_logFile->integer != 0; }

bool IsWorld(const trRefEntity_t* entity) { return !entity || entity == &trWorldEntity; }

bool IsDepthHacked(const trRefEntity_t* entity) { return !IsWorld(entity) && (entity->e.renderFlags & RF_DEPTHHACK); }

bool PassesFilter(const trRefEntity_t* entity, int filter) {
    if (IsWorld(entity)) return filter & FILTER_WORLD;
    return filter & (IsDepthHacked(entity) ? FILTER_DEPTHHACK : FILTER_ENTITIES);
}

void SetupView(const trRefdef_t& refdef) {
    // The scene's clear came before its first view (ClearBufferCommand).
    RB_BindSceneTarget(refdef);
    GL_ApplyViewParms();
    GL_State(GLSTATE_DEPTHMASK_TRUE);
}

void SetEntity(trRefEntity_t* entity, bool& depthHacked) {
    const viewParms_t& view = backEnd.viewParms;
    backEnd.currentEntity = entity;
    if (IsWorld(entity)) {
        backEnd.orientation = view.world;
    } else {
        R_EntityOrientation(entity, &view, &backEnd.orientation);
    }
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
    // Weapons and the like keep to the near part of the depth range, so the
    // world never covers them.
    bool hacked = IsDepthHacked(entity);
    if (hacked != depthHacked) {
        glDepthRange(0, hacked ? 0.3 : 1);
        depthHacked = hacked;
    }
}

// Sprite quads that arrive without their orientation get it before they are drawn.
void EndBatch() {
    const shader_t* shader = tess.surfaceShader;
    if (shader && shader->autoSpriteMode && !(tess.attribBits & VATTR_ORIENTATION)) {
        Tess_AutospriteDeform(shader->autoSpriteMode, 0, tess.numVertexes, tess.numIndexes);
        if (tess.numVertexes >= 4) tess.attribBits = (tess.attribBits & ~VATTR_QTANGENT) | VATTR_ORIENTATION;
    }
    Tess_End();
}

int FirstOfSort(const viewParms_t& view, int sort) {
    if (sort >= MAX_SHADER_SORTS) return view.numDrawSurfs;
    int index = view.firstDrawSurf[sort];
    return index < 0 || index > view.numDrawSurfs ? view.numDrawSurfs : index;
}

// The surfaces whose material sorts from first to last (inclusive).
void RenderDrawSurfaces(int first, int last, int filter) {
    const viewParms_t& view = backEnd.viewParms;
    int begin = FirstOfSort(view, first);
    int end = std::max(begin, FirstOfSort(view, last + 1));
    RB_RenderDrawSurfList(view.drawSurfs + begin, end - begin, filter);
}

// The quad of one visibility test, facing the eye, drawn white with the
// generic program; colour writes are off in both states used.
void DrawVisTestQuad(const visTestRecord_t& test) {
    GLShader_generic* program = RB_BindPlainGeneric();
    if (!program) return;
    const viewParms_t& view = backEnd.viewParms;
    vec3_t toEye, centre;
    VectorSubtract(view.orientation.origin, test.position, toEye);
    VectorNormalize(toEye);
    VectorMA(test.position, test.depthAdjust, toEye, centre);
    vec4_t corners[4];
    const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c)
            corners[k][c] = centre[c] + (signs[k][0] * view.orientation.axis[1][c] +
                                         signs[k][1] * view.orientation.axis[2][c]) * test.area;
        corners[k][3] = 1;
    }
    program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
    const vec4_t white = {1, 1, 1, 1};
    program->SetUniform_Color(white);
    matrix_t identity;
    MatrixIdentity(identity);
    program->SetUniform_ModelMatrix(identity);
    program->SetUniform_TextureMatrix(identity);
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    GL_BindToTMU(0, R_Builtins().whiteImage);
    Tess_InstantQuad(corners);
}

// Each test's pair of sample counts, with and without the depth test: their
// ratio is the share of the quad in view. A pair whose results are not in
// yet keeps the earlier result and is not drawn again this frame.
void RunVisibilityTests() {
    const trRefdef_t& refdef = backEnd.refdef;
    if (!tr.visTestQueriesMade || !gl_program_generic || refdef.numVisTests <= 0 || !refdef.visTests) return;
    GL_Cull(CT_TWO_SIDED);
    for (int i = 0; i < refdef.numVisTests; ++i) {
        visTestRecord_t& test = refdef.visTests[i];
        if (test.handle < 1 || test.handle > MAX_VISTEST_QUERIES) continue;
        uint32_t* queries = tr.visTestQueries[test.handle - 1];
        bool& running = tr.visTestQueriesRunning[test.handle - 1];
        if (running && !test.changed) {
            GLuint ready[2] = {0, 0};
            glGetQueryObjectuiv(queries[0], GL_QUERY_RESULT_AVAILABLE, &ready[0]);
            glGetQueryObjectuiv(queries[1], GL_QUERY_RESULT_AVAILABLE, &ready[1]);
            if (!ready[0] || !ready[1]) continue;
            GLuint depthTested = 0, all = 0;
            glGetQueryObjectuiv(queries[0], GL_QUERY_RESULT, &depthTested);
            glGetQueryObjectuiv(queries[1], GL_QUERY_RESULT, &all);
            test.result = all ? static_cast<float>(depthTested) / static_cast<float>(all) : 0.0f;
            running = false;
        }
        GL_State(GLSTATE_COLORMASK_BITS | GLSTATE_DEPTHTEST_DISABLE);
        glBeginQuery(GL_SAMPLES_PASSED, queries[1]);
        DrawVisTestQuad(test);
        glEndQuery(GL_SAMPLES_PASSED);
        GL_State(GLSTATE_COLORMASK_BITS);
        glBeginQuery(GL_SAMPLES_PASSED, queries[0]);
        DrawVisTestQuad(test);
        glEndQuery(GL_SAMPLES_PASSED);
        running = true;
    }
    CheckErrorsUnlessThreaded();
}

void RenderDepthPass() {
    RB_TimePass(FP_DEPTH);
    RenderDrawSurfaces(SS_DEPTH, SS_DEPTH, FILTER_ALL);
    RB_TimePass(FP_VIS_TESTS);
    RunVisibilityTests();
    // The light tiles read the depth just drawn.
    RB_TimePass(FP_LIGHT_TILES);
    RB_RenderPostDepthLightTile();
    RB_TimePass(FP_OTHER);
}

void RenderMainPass() {
    const vec3_t still = {0, 0, 0};
    bool speeds = r_speeds && r_speeds->integer == 8;
    int start = speeds ? (glFinish(), ri.Milliseconds()) : 0;
    RB_TimePass(FP_OPAQUE);
    if (!VectorCompare(backEnd.refdef.blurVec, still)) {
        // Depth-hacked entities stay sharp over the blurred view.
        RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, FILTER_WORLD | FILTER_ENTITIES);
        RB_TimePass(FP_MOTION_BLUR);
        RB_RenderMotionBlur();
        RB_TimePass(FP_OPAQUE);
        RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, FILTER_DEPTHHACK);
    } else {
        RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, FILTER_ALL);
    }
    CheckErrorsUnlessThreaded();
    RB_TimePass(FP_SSAO);
    RB_RenderSSAO();
    if (speeds) {
        glFinish();
        drawCounters.c_forwardAmbientTime += Sys::MillisecondsBetween(start, ri.Milliseconds());
    }
    RB_TimePass(FP_LIGHTING);
    RB_RenderLighting();
    RB_TimePass(FP_GLOBAL_FOG);
    RB_RenderGlobalFog();
    // Lights add onto the opaque world, the global fog covers the lit opaque
    // world only, and what comes later blends over both.
    RB_TimePass(FP_TRANSLUCENT);
    RenderDrawSurfaces(SS_ENVIRONMENT_NOFOG, MAX_SHADER_SORTS - 1, FILTER_ALL);
    RB_TimePass(FP_BLOOM);
    RB_RenderBloom();
    RB_TimePass(FP_DEBUG);
    RB_RenderDebugUtils();
    RB_CopyPortalRender();
    RB_TimePass(FP_OTHER);
    CheckErrorsUnlessThreaded();
}

} // namespace

void GL_Cull(int cullType) {
    bool mirrored = backEnd.shadowView ? backEnd.shadowViewMirrored : backEnd.viewParms.isMirror;
    GLenum frontFace = mirrored ? GL_CW : GL_CCW;
    if (glstate.frontFace != frontFace) {
        glstate.frontFace = frontFace;
        glFrontFace(frontFace);
    }
    if (glstate.faceCulling == cullType) return;

    if (cullType == CT_TWO_SIDED) {
        glDisable(GL_CULL_FACE);
    } else {
        if (glstate.faceCulling == CT_TWO_SIDED) glEnable(GL_CULL_FACE);
        GLenum face = cullType == CT_BACK_SIDED ? GL_BACK : GL_FRONT;
        if (glstate.cullFace != face) {
            glstate.cullFace = face;
            glCullFace(face);
        }
    }
    glstate.faceCulling = cullType;
}

void GL_ApplyViewParms() {
    const viewParms_t& view = backEnd.viewParms;
    matrix_t p;
    MatrixCopy(view.projectionMatrix, p);
    if (view.isPortal > 0) {
        // Oblique near-plane clipping on the portal's plane.
        float a = view.portalPlane[0], b = view.portalPlane[1], c = view.portalPlane[2], d = view.portalPlane[3];
        float dot = a * SignOf(a) / p[0] + b * SignOf(b) / p[5] + d * (1.0f + p[10]) / p[14] - c;
        float s = 2.0f / dot;
        p[2] = a * s;
        p[6] = b * s;
        p[10] = c * s + 1.0f;
        p[14] = d * s;
    }
    GL_LoadProjectionMatrix(p);
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_Scissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
}

void RB_RenderDrawSurfList(const drawSurf_t* surfs, int numSurfs, int filter) {
    const shader_t* oldShader = nullptr;
    const trRefEntity_t* oldEntity = nullptr;
    int oldLightmap = -2, oldFog = -1;
    bool first = true, depthHacked = false;
    backEnd.currentLight = nullptr;
    for (int i = 0; i < numSurfs; ++i) {
        const drawSurf_t& ds = surfs[i];
        const shader_t* shader = ds.shader;
        // World materials the material system does not know have nothing to draw with.
        if (!shader || !ds.surface || !PassesFilter(ds.entity, filter)) continue;
        drawSurfKey_t key = R_DecomposeSort(ds.sort);
        if (first || shader != oldShader || ds.entity != oldEntity || key.lightmapNum != oldLightmap ||
            key.fogNum != oldFog) {
            if (!first) EndBatch();
            if (first || ds.entity != oldEntity) SetEntity(ds.entity, depthHacked);
            Tess_Begin(&Tess_StageIteratorGeneric, nullptr, shader, nullptr, false, false, key.lightmapNum, key.fogNum,
                       ds.bspSurface);
            oldShader = shader;
            oldEntity = ds.entity;
            oldLightmap = key.lightmapNum;
            oldFog = key.fogNum;
            first = false;
        }
        Tess_Surface(ds.surface);
    }
    if (!first) EndBatch();
    // Later 2D and views start from the world orientation.
    backEnd.currentEntity = nullptr;
    backEnd.orientation = backEnd.viewParms.world;
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
    if (depthHacked) glDepthRange(0, 1);
}

void RB_RenderView(bool depthPass) {
    const viewParms_t& view = backEnd.viewParms;
    if (Logging())
        GL_LogComment(Str::Format("--- RB_RenderView( %i surfaces, %i interactions ) ---\n", view.numDrawSurfs,
                                  view.numInteractions)
                          .c_str());
    CheckErrorsUnlessThreaded();
    drawCounters.c_surfaces += view.numDrawSurfs;
    SetupView(backEnd.refdef);
    if (backEnd.refdef.sceneFlags & RDF_HYPERSPACE) {
        float c = static_cast<float>(backEnd.refdef.time & 255) / 255.0f;
        glClearColor(c, c, c, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        backEnd.isHyperspace = true;
        return;
    }
    backEnd.isHyperspace = false;
    if (depthPass) {
        RenderDepthPass();
        return;
    }
    drawCounters.c_views++;
    RenderMainPass();
}
