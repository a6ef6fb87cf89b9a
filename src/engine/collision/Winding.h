// Convex polygons ("windings") for brush edges, facet validation and facet
// debug drawing. Main thread only.
#pragma once

#include "common/Math.h"
#include "engine/collision/Limits.h"

struct winding_t {
    int numpoints;
    vec3_t p[1]; // room for the count given to NewWinding
};

// Room for n points, zeroed, with a point count of 0. Out of memory is a drop.
winding_t* NewWinding(int points);
// Fatal error when the winding was freed already.
void FreeWinding(winding_t* w);
winding_t* CopyWinding(const winding_t* w);
// A square of half-size 65535 on the plane. A normal without a largest
// component (not-a-number) is the drop "BaseWindingForPlane: no axis found".
winding_t* BaseWindingForPlane(const vec3_t normal, float dist);
// Keeps the part of *inout in front of the plane; *inout becomes null when
// nothing is left and is freed when replaced. Drops on windings that grow
// past their estimate or past MAX_POINTS_ON_WINDING_WORKAROUND; *inout is
// then freed and null.
void ClipWinding(winding_t** inout, const vec3_t normal, float dist, float epsilon);
void GetWindingBounds(const winding_t* w, vec3_t mins, vec3_t maxs);

// Owns a winding until the end of a scope, drops included.
struct ScopedWinding {
    winding_t* w = nullptr;
    ScopedWinding() = default;
    explicit ScopedWinding(winding_t* winding) : w(winding) {}
    ScopedWinding(const ScopedWinding&) = delete;
    ScopedWinding& operator=(const ScopedWinding&) = delete;
    ~ScopedWinding() { Reset(); }
    void Reset(winding_t* winding = nullptr) {
        if (w) FreeWinding(w);
        w = winding;
    }
};
