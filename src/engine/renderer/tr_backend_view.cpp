// The back end's 3D view: the viewport and projection of the view, the
// clear, and the view's sorted surfaces batched by material, entity,
// lightmap and fog through the stage iterator. Back-end thread.
#include <GL/glew.h>

#include <algorithm>

#include "engine/renderer/tr_backend.h"
#include "engine/renderer/tr_debug.h"
#include "engine/renderer/tr_fbo.h"
#include "engine/renderer/tr_light_setup.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/tr_postprocess.h"
#include "engine/renderer/tr_shade.h"
#include "engine/renderer/tr_shade_calc.h"
#include "engine/renderer/tr_shade_effects.h"
#include "engine/renderer/tr_shade_material.h"
#include "engine/renderer/tr_surface.h"

namespace {

void SetupView(const trRefdef_t& refdef) {
    // The scene's clear came before its first view (ClearBufferCommand).
    RB_BindSceneTarget(refdef);
    GL_ApplyViewParms();
    GL_State(GLSTATE_DEFAULT);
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

// Sprite quads that arrive without their orientation get it before they are drawn.
void EndBatch() {
    const shader_t* shader = tess.surfaceShader;
    if (shader && shader->autoSpriteMode && !(tess.attribBits & VATTR_ORIENTATION)) {
        Tess_AutospriteDeform(shader->autoSpriteMode, 0, tess.numVertexes, tess.numIndexes);
        if (tess.numVertexes >= 4) tess.attribBits = (tess.attribBits & ~VATTR_QTANGENT) | VATTR_ORIENTATION;
    }
    Tess_End();
}

} // namespace

void RB_RenderDrawSurfList(const drawSurf_t* surfs, int numSurfs, bool depthMaterials) {
    const shader_t* oldShader = nullptr;
    const trRefEntity_t* oldEntity = nullptr;
    int oldLightmap = -2, oldFog = -1;
    bool first = true;
    for (int i = 0; i < numSurfs; ++i) {
        const drawSurf_t& ds = surfs[i];
        const shader_t* shader = ds.shader;
        if (depthMaterials) shader = shader ? shader->depthShader : nullptr;
        // World materials the material system does not know have nothing to draw with.
        if (!shader || !ds.surface) continue;
        drawSurfKey_t key = R_DecomposeSort(ds.sort);
        if (first || shader != oldShader || ds.entity != oldEntity || key.lightmapNum != oldLightmap ||
            key.fogNum != oldFog) {
            if (!first) EndBatch();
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
    if (!first) EndBatch();
    // Later 2D and views start from the world orientation.
    backEnd.currentEntity = nullptr;
    backEnd.orientation = backEnd.viewParms.world;
}

void RB_RenderView(bool depthPass) {
    const viewParms_t& view = backEnd.viewParms;
    SetupView(backEnd.refdef);
    auto firstOfSort = [&](int sort) {
        int index = view.firstDrawSurf[sort];
        return index < 0 || index > view.numDrawSurfs ? view.numDrawSurfs : index;
    };
    if (depthPass) {
        // The opaque surfaces' depth materials fill the depth that the light
        // tiles and the later passes test against.
        int opaque = firstOfSort(SS_DEPTH);
        RB_RenderDrawSurfList(view.drawSurfs + opaque, std::max(opaque, firstOfSort(SS_OPAQUE + 1)) - opaque, true);
        RB_RenderPostDepthLightTile();
        return;
    }
    // Portal surfaces (sort 1) show their views through the stencil and are
    // not drawn. Lights add onto the opaque world, the global fog covers the
    // lit opaque world only, and what comes later blends over both.
    int first = firstOfSort(SS_DEPTH);
    int afterOpaque = std::max(first, firstOfSort(SS_OPAQUE + 1));
    RB_RenderDrawSurfList(view.drawSurfs + first, afterOpaque - first);
    const vec3_t still = {0, 0, 0};
    if (!VectorCompare(backEnd.refdef.blurVec, still)) RB_RenderMotionBlur();
    RB_RenderSSAO();
    RB_RenderLighting();
    RB_RenderGlobalFog();
    RB_RenderDrawSurfList(view.drawSurfs + afterOpaque, view.numDrawSurfs - afterOpaque);
    RB_RenderBloom();
    RB_RenderDebugUtils();
    RB_CopyPortalRender();
}
