// The back end's state, its 2D drawing and the debug view of every image.
// Back-end thread (the render thread with "r_smp").
#pragma once

#include <cstdint>

#include "engine/renderer/backend/tr_view.h"

struct shader_t;
struct drawSurf_t;
struct image_t;

// What the back end draws now: the view and scene of the current command,
// the orientation and entity of the batch, and the 2D state.
struct trRefLight_t;
struct backEndState_t {
    viewParms_t viewParms;
    // The scene being drawn; in 2D only its times are set.
    trRefdef_t refdef;
    viewOrientation_t orientation;
    trRefEntity_t* currentEntity;
    // The light of lighting batches, else null.
    trRefLight_t* currentLight;
    int smpFrame;
    // 2D drawing: set up by RB_SetGL2D, cleared by a swap or a view.
    bool projection2D;
    uint8_t color2D[4];
    trRefEntity_t entity2D;
    int32_t scissor[4];
    image_t* colorGradeImages[4];
    // Which of the two main frame buffers world views draw into.
    int currentMainFBO;
    // The last view was a hyperspace view (drawn as a grey clear only).
    bool isHyperspace;
    // While a light's shadow view is drawn its winding, not the view's
    // mirror, turns face culling (GL_Cull).
    bool shadowView;
    bool shadowViewMirrored;
};
extern backEndState_t backEnd;

// Face culling of a material's cull type, with the winding of the view in
// backEnd.viewParms (mirrors turn it), or of the shadow view being drawn.
void GL_Cull(int cullType);
// The projection (with the oblique near plane of portal views), viewport and
// scissor of the view in backEnd.viewParms.
void GL_ApplyViewParms();

// Ready for 2D: default framebuffer, window viewport, pixel projection with
// the origin at the top left, alpha blending, scene time from the clock.
void RB_SetGL2D();
// Opens (or keeps) the 2D batch of a material with room for the counts.
// checkIndexes: whether a batch without mapped indexes (else vertexes) reopens.
void RB_Begin2DBatch(const shader_t* shader, int numVerts, int numIndexes, int mapCheck);
// The per-frame flag ClearBufferCommand uses for "r_finish".
void RB_SetFinished(bool finished);
bool RB_Finished();
void RB_ShowImages();

// The view in backEnd.viewParms / backEnd.refdef: the depth pass (depth
// materials and visibility tests) or the main pass (opaque surfaces, lights,
// fog, everything after opaque, screen effects).
void RB_RenderView(bool depthPass);
// Batches surfaces by material, entity, lightmap and fog through the stage
// iterator. filter: 1 the world's surfaces, 2 other entities', 4 those of
// depth-hacked entities.
void RB_RenderDrawSurfList(const drawSurf_t* surfs, int numSurfs, int filter = 7);
// The tiles of dynamic lights from the depth of the view drawn so far.
void RB_RenderPostDepthLightTile();
