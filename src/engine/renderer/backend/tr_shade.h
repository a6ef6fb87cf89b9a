// The tessellator's batches and the generic stage iterator: Tess_Begin opens
// a batch for a material, the surface functions and 2D commands fill it, and
// Tess_End hands it to the stage iterator, which draws it once per stage.
// Everything runs on the thread that holds the GL context.
#pragma once

#include <cstdint>

#include "engine/renderer/gpu/tr_vbo.h"

class GLShader_generic;
struct shader_t;
struct shaderStage_t;
struct stageBundle_t;
using textureBundle_t = stageBundle_t;

using stageIterator_t = void (*)();

void Tess_Begin(stageIterator_t stageIterator, stageIterator_t stageIterator2, const shader_t* surfaceShader,
                const shader_t* lightShader, bool skipTangentSpaces, bool skipStaticBuffers, int lightmapNum,
                int fogNum, bool bspSurface = false);
void Tess_End();
void Tess_DrawElements();
// Tess_End, then Tess_Begin with every parameter of the closed batch.
void Tess_FlushAndRestart();

// The material's face culling (mirrored for entities flagged so) and its
// polygon offset, as every stage iterator sets them first.
void Tess_SetCullAndPolygonOffset(const shader_t* shader);

void Tess_StageIteratorGeneric();
// The opening every stage iterator shares: trace, upload of the batch
// unless a static buffer pair is bound, culling and polygon offset.
void Tess_IteratorPrologue(const char* name);
void Tess_StageIteratorDebug();
// The sky's iterator (tr_sky.cpp): the batch's triangles choose the parts of
// the sky box and clouds it draws; the clouds go through the second iterator.
void Tess_StageIteratorSky();

// tess.stageColor of a stage.
void Tess_ComputeColor(const shaderStage_t* stage);
// Binds the bundle's current animation frame on the active unit.
void BindBundleImage(const textureBundle_t& bundle);
// The frame of an animated bundle at a time (tests).
int R_BundleAnimationFrame(const textureBundle_t& bundle, float time);

void Render_generic(int stage);
// The triangle overlay of "r_showTris" and "r_showBatches".
void Tess_DrawTris();
void Render_depthFill(int stage);
// The generic program with every optional part off, bound; null before the
// programs exist.
GLShader_generic* RB_BindPlainGeneric();

// What a lit stage is lit with: the image of texture unit 4 (a lightmap,
// the light grid's colours or "_white") and of unit 5 (a deluxe map, the
// light grid's directions or "_black"), whether the program reads them as
// a lightmap and a deluxe map or as the light grid, and whether the surface
// counts as lightmapped.
struct image_t;
struct lightMappingInputs_t {
    image_t* lightmap;
    image_t* deluxemap;
    bool lightMapping, deluxeMapping;
    bool lightmapped;
};
lightMappingInputs_t R_LightMappingInputs(const shader_t* shader, const shaderStage_t* stage, bool bspSurface,
                                          int lightmapNum);
void Render_lightMapping(int stage);
// Reflection stages, with the cube map of the nearest cube probe.
void Render_reflection_CB(int stage);

// The time of the batch's materials: the scene's time less the current
// entity's material time.
float RB_MaterialTime();
// Whether the batch is skinned by the program from its bones.
bool RB_SkinningActive();

// The material alpha of the batch's entity (backEnd.currentEntity) that the
// entity alpha tests compare with: 255 for the world and without an entity.
int RB_EntityAlpha();
