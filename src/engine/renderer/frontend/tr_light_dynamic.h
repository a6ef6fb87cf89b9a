// The front end's lights of a view: which lights are drawn through
// interactions, their interactions with world and entity surfaces, culling,
// scissors and counters, and the scene lights of the map's static lights.
// Main thread only.
#pragma once

#include <cstdint>

#include "common/Math.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_view.h"

struct bspNode_t;
struct shader_t;
struct trStaticLight_t;

// A scene light of the map's light s, with the set-up the map load keeps.
void R_RefLightFromStatic(const trStaticLight_t& s, trRefLight_t& light);

// ---- Interactions ---------------------------------------------------------

// 1 when a record was added; 0 when the material takes no interactions.
int R_AddLightInteraction(trRefLight_t* light, const int32_t* surface, const shader_t* shader, uint8_t cubeSideBits,
                          uint32_t bits);
void R_RecursiveInteractionNode(bspNode_t* node, trRefLight_t* light, int planeBits, uint32_t bits);
// Drop errors "R_AddEntityInteractions: Bad reType" and "... Bad modeltype".
void R_AddEntityInteractions(trRefLight_t* light);
// 0 inside, 1 crossing, 2 outside the light's world frustum.
int R_LightFrustumCullBounds(const trRefLight_t& light, const vec3_t mins, const vec3_t maxs);
int R_CullLightBounds(const trRefLight_t& light, const vec3_t mins, const vec3_t maxs);
uint8_t R_CalcLightCubeSideBits(const trRefLight_t& light, const vec3_t mins, const vec3_t maxs);
void R_SetupLightScissor(trRefLight_t* light);
void R_SetupLightOrientation(const trRefLight_t& light, const viewParms_t& view, viewOrientation_t* out);
// The view front end's light pass before the projection: the interaction
// lights' setup and their world bounds added to the view's visBounds.
void R_SetupViewLights();
// The view front end's light pass after the entity surfaces: selection,
// culling, scissor, shadow level, material and interactions of every light.
void R_AddLightInteractions();
// The view's interactions: the records added since first (step 16 of the
// view), cut to the pool.
void R_SetViewInteractions(int first);
// The pool of the current frame block; it refuses records past MAX_INTERACTIONS.
interaction_t* R_InteractionPool();

// Front-end light counters of the current frame.
struct lightCounters_t {
    int slights, dlights; // lights drawn through interactions
    int slightSurfaces, dlightSurfaces, culledSurfaces;
    int slightInteractions, dlightInteractions;
    int tiledLights; // lights left to the tiled lighting
    int boxIn, boxClip, boxOut, pvsOut;
    int pyramidTests, pyramidIn, pyramidClip, pyramidOut;
    // Interactions of static lights replayed from their precached batch
    // meshes and from their precached surface lists.
    int staticBatchInteractions, staticListInteractions;
};
extern lightCounters_t trLightCounters;
