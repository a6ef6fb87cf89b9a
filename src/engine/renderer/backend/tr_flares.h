// Flares: world flare surfaces that face the viewer are recorded, with
// their window position and intensity, in a fixed pool of records kept in
// an active and a free list. Nothing draws them yet. Back-end thread,
// except R_InitFlares at renderer start.
#pragma once

#include "common/Math.h"

constexpr int MAX_FLARES = 128;

struct flare_t {
    flare_t* next;         // in the active or the free list
    const void* surface;   // the surface that recorded it
    int frameSceneNum;     // scene of the frame ...
    int portalLevel;       // ... and view depth it was seen in
    int addedFrame;        // frame counter of the last sighting
    float windowX, windowY; // window pixels, origin at the bottom left
    float eyeZ;            // distance in front of the eye
    float intensity;       // cosine between the flare's normal and the view ray
    vec3_t color;
};

struct trFlares_t {
    flare_t flares[MAX_FLARES];
    flare_t* active;
    flare_t* free;
};
trFlares_t& R_Flares();

// Every record free, none active.
void R_InitFlares();
// Records a sighting of a flare at point with its normal and colour; a
// flare behind the eye, or seen from behind, is not recorded. Without a free
// record the sighting is counted but not kept. Returns whether it counted.
bool RB_AddFlare(const void* surface, const vec3_t point, const vec3_t color, const vec3_t normal);
// The surface function of flare surfaces: records, adds no vertexes.
void Tess_SurfaceFlare(const void* surface);
