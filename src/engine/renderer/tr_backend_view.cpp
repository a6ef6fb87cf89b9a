// The back end's 3D view: the viewport and projection of the view, the
// clear, and the view's sorted surfaces batched by material, entity,
// lightmap and fog through the stage iterator. Back-end thread.
#include <GL/glew.h>

#include "engine/renderer/tr_backend.h"
#include "engine/renderer/tr_debug.h"
#include "engine/renderer/tr_fbo.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/tr_shade.h"
#include "engine/renderer/tr_shade_material.h"
#include "engine/renderer/tr_surface.h"

namespace {

void SetupView(const trRefdef_t& refdef) {
    R_BindNullFBO();
    GL_ApplyViewParms();
    // Depth writes must be on for the clear to reach the depth buffer.
    GL_State(GLSTATE_DEFAULT);
    GLbitfield clearBits = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    // A world view owns its whole viewport; a scene without a world (a
    // model in the HUD) draws over what the 2D pass already put there.
    if (!(refdef.sceneFlags & RDF_NOWORLDMODEL)) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        clearBits |= GL_COLOR_BUFFER_BIT;
    }
    glClear(clearBits);
}

void SetEntity(trRefEntity_t* entity) {
    const viewParms_t& view = backEnd.viewParms;
    backEnd.currentEntity = entity;
    if (!entity || entity == &trf.worldEntity) {
        backEnd.orientation = view.world;
    } else {
        R_EntityOrientation(entity, &view, &backEnd.orientation);
    }
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
}

} // namespace

void RB_RenderDrawSurfList(const drawSurf_t* surfs, int numSurfs) {
    const shader_t* oldShader = nullptr;
    const trRefEntity_t* oldEntity = nullptr;
    int oldLightmap = -2, oldFog = -1;
    bool first = true;
    for (int i = 0; i < numSurfs; ++i) {
        const drawSurf_t& ds = surfs[i];
        const shader_t* shader = ds.shader;
        // World materials the material system does not know have nothing to draw with.
        if (!shader || !ds.surface) continue;
        drawSurfKey_t key = R_DecomposeSort(ds.sort);
        if (first || shader != oldShader || ds.entity != oldEntity || key.lightmapNum != oldLightmap ||
            key.fogNum != oldFog) {
            if (!first) Tess_End();
            if (first || ds.entity != oldEntity) SetEntity(ds.entity);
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
    if (!first) Tess_End();
    // Later 2D and views start from the world orientation.
    backEnd.currentEntity = nullptr;
    backEnd.orientation = backEnd.viewParms.world;
}

void RB_RenderView(bool depthPass) {
    // The depth pre-pass view shares the main view's surfaces; the main view
    // alone clears and draws them.
    if (depthPass) return;
    const viewParms_t& view = backEnd.viewParms;
    SetupView(backEnd.refdef);
    RB_RenderDrawSurfList(view.drawSurfs, view.numDrawSurfs);
    RB_RenderDebugUtils();
}
