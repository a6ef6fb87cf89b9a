// The back end's 2D state and the debug view of every image. Back-end
// thread (the render thread with "r_smp").
#pragma once

struct shader_t;
struct drawSurf_t;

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
