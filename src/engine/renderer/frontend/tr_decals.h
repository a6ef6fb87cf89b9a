// Projected decals: a request becomes a projector for one frame; each view
// clips the projectors it keeps against the visible world surfaces and
// stores the pieces in the world's decal slots, which every view then
// draws until they fade out. Front end on the main thread; the back end
// reads only the frame's decal surfaces.
#pragma once

#include <cstdint>

#include "common/Math.h"
#include "engine/core/Color.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/frontend/tr_scene.h"

struct shader_t;
struct bspSurface_t;
struct bspNode_t;

constexpr int MAX_DECAL_PROJECTORS = 32;
// World decal slots (the world model's); decal draw surfaces of a frame.
constexpr int MAX_WORLD_DECAL_SLOTS = 1024;
constexpr int MAX_DECALS = 1024;

struct decalProjector_t {
    const shader_t* shader; // null: culled or none
    uint8_t color[4];
    int32_t fadeStartTime, fadeEndTime;
    vec3_t mins, maxs;
    vec3_t center;
    float radius, radius2;
    bool omnidirectional;
    int32_t numPlanes;
    vec4_t planes[6]; // normal, distance; inside where normal . p - distance <= 0
    vec4_t texMat[3][2];
};

struct decal_t {
    bspSurface_t* parent;
    const shader_t* shader; // null: a free slot
    float fadeStartTime, fadeEndTime;
    int16_t fogIndex;
    int32_t numVerts;
    refPolyVert_t verts[MAX_DECAL_VERTS];
};

// Surface kind 6, drawn as a triangle fan.

struct decalCounters_t {
    int projectors, testSurfs, clipSurfs, decalSurfs, created;
};

// Export slot 29. Refuses point counts other than 1, 3 and 4 with a warning.
void RE_ProjectDecal(qhandle_t material, int numPoints, vec3_t* points, vec4_t projection, const Color::Color* color,
                     int lifeTime, int fadeTime);
// Export slot 30: every decal slot becomes free.
void RE_ClearDecals();

// The view's projectors: culled against the view, their bits. Called once
// per view before the world walk.
void R_CullDecalProjectors();
// The projector bits that may touch a node's box.
int R_DecalBitsForNode(const bspNode_t* node, int decalBits);
// Projects the projectors of the bits onto a surface of a visited leaf.
void R_ProjectDecalsOntoSurface(int decalBits, bspSurface_t* surface);
void R_ProjectDecalOntoSurface(decalProjector_t& projector, bspSurface_t* surface);
// The stored decals of the surfaces the view visited, as draw surfaces.
void R_AddWorldDecals();

// The frame ended: no projectors, no decal surfaces.
void R_ResetDecalFrame();
// A world load or unload: the slots belong to the world that made them.
void R_ResetWorldDecals();

// Inspection (tests, debug drawing and the speed report).
int R_NumDecalProjectors();
decalProjector_t* R_DecalProjector(int index); // the ring slot of index mod 32
int R_SceneDecalProjectors();
int R_SceneDecalBits();
const decal_t* R_WorldDecals(); // MAX_WORLD_DECAL_SLOTS of them
int R_NumFrameDecals();
const srfDecal_t* R_FrameDecals();
decalCounters_t& R_DecalCounters();

