// Convex polygons of the collision model.
#include "engine/collision/Winding.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace {

// Creates, copies, clips and measures convex polygons that live in single heap blocks with their
// points stored inline. A polygon starts as a huge square on a plane and is then cut down by one
// plane after another. Clipping takes over the polygon it is given: the caller's pointer ends up
// at the same polygon, at a smaller replacement, or at null when nothing is left.
constexpr int SIDE_FRONT = 0;
constexpr int SIDE_BACK = 1;
constexpr int SIDE_ON = 2;
constexpr uint32_t FREED_MARK = 0xDEADDEAD;
constexpr float WINDING_SIZE = 65535.0f;

// Leaves room for at least one point, even for a count of zero or less.
size_t WindingBytes(int points) {
    return offsetof(winding_t, p) + sizeof(vec3_t) * static_cast<size_t>(points < 1 ? 1 : points);
}

} // namespace

winding_t* NewWinding(int points) {
    // The block is zeroed, so numpoints starts at 0 whatever the capacity; whoever fills in the
    // points must also set the count.
    void* block = calloc(1, WindingBytes(points));
    if (!block) Sys::ThrowDropError("NewWinding: out of memory for %i points", points);
    return static_cast<winding_t*>(block);
}

void FreeWinding(winding_t* w) {
    if (static_cast<uint32_t>(w->numpoints) == FREED_MARK) Sys::FatalError("FreeWinding: freed a freed winding");
    w->numpoints = static_cast<int>(FREED_MARK);
    free(w);
}

winding_t* CopyWinding(const winding_t* w) {
    winding_t* c = NewWinding(w->numpoints);
    memcpy(c, w, WindingBytes(w->numpoints));
    return c;
}

winding_t* BaseWindingForPlane(const vec3_t normal, float dist) {
    int axis = -1;
    float largest = -1.0f;
    for (int i = 0; i < 3; i++) {
        float v = std::fabs(normal[i]);
        if (v > largest) {
            axis = i;
            largest = v;
        }
    }
    // Reached when no component compares greater than -1, which happens if all three are not
    // numbers.
    if (axis == -1) Sys::ThrowDropError("BaseWindingForPlane: no axis found");

    vec3_t up = {0.0f, 0.0f, 0.0f};
    // Picks a helper axis that is not the normal's dominant one, so the projection below cannot
    // shrink to nothing for a unit normal.
    if (axis == 2) {
        up[0] = 1.0f;
    } else {
        up[2] = 1.0f;
    }
    float v = DotProduct(up, normal);
    VectorMA(up, -v, normal, up);
    VectorNormalize(up);

    vec3_t origin, right;
    VectorScale(normal, dist, origin);
    CrossProduct(up, normal, right);
    VectorScale(up, WINDING_SIZE, up);
    VectorScale(right, WINDING_SIZE, right);

    // For normal (0, 0, 1) and distance 8, up is +x and right is -y, so the first corner is
    // (65535, 65535, 8).
    winding_t* w = NewWinding(4);
    VectorSubtract(origin, right, w->p[0]);
    VectorAdd(w->p[0], up, w->p[0]);
    VectorAdd(origin, right, w->p[1]);
    VectorAdd(w->p[1], up, w->p[1]);
    VectorAdd(origin, right, w->p[2]);
    VectorSubtract(w->p[2], up, w->p[2]);
    VectorSubtract(origin, right, w->p[3]);
    VectorSubtract(w->p[3], up, w->p[3]);
    w->numpoints = 4;
    return w;
}

void ClipWinding(winding_t** inout, const vec3_t normal, float dist, float epsilon) {
    winding_t* in = *inout;
    // Inputs come from BaseWindingForPlane or earlier clips, so they never
    // hold more than the hard limit.
    float dists[MAX_POINTS_ON_WINDING_WORKAROUND + 1];
    // One extra entry repeats the first point, so the loop can look at i + 1 without wrapping.
    int sides[MAX_POINTS_ON_WINDING_WORKAROUND + 1];
    int counts[3] = {0, 0, 0};
    int n = in->numpoints;
    if (n > MAX_POINTS_ON_WINDING_WORKAROUND || n < 0)
        Sys::ThrowDropError("ClipWinding: MAX_POINTS_ON_WINDING, can't workaround more, %d > %d, maybe that's an issue on map side?",
                            n, MAX_POINTS_ON_WINDING_WORKAROUND);

    for (int i = 0; i < n; i++) {
        float d = DotProduct(in->p[i], normal) - dist;
        dists[i] = d;
        if (d > epsilon) {
            sides[i] = SIDE_FRONT;
        } else if (d < -epsilon) {
            sides[i] = SIDE_BACK;
        } else {
            sides[i] = SIDE_ON;
        }
        counts[sides[i]]++;
    }
    sides[n] = sides[0];
    dists[n] = dists[0];

    // Points within epsilon do not count as in front, so a polygon lying in the clip plane is
    // removed completely.
    if (!counts[SIDE_FRONT]) {
        FreeWinding(in);
        *inout = nullptr;
        return;
    }
    if (!counts[SIDE_BACK]) return;

    int maxpts = n + 4;
    winding_t* out = NewWinding(maxpts);
    auto append = [&](const vec3_t point) {
        if (out->numpoints >= maxpts) {
            FreeWinding(out);
            FreeWinding(in);
            *inout = nullptr;
            Sys::ThrowDropError("ClipWinding: points exceeded estimate");
        }
        VectorCopy(point, out->p[out->numpoints++]);
    };

    // Keeps points in front of or on the plane, and adds a crossing point wherever an edge runs
    // from one side to the other. An edge that ends on the plane needs none, as that end point is
    // kept itself.
    for (int i = 0; i < n; i++) {
        const float* p1 = in->p[i];
        if (sides[i] == SIDE_ON) {
            append(p1);
            continue;
        }
        if (sides[i] == SIDE_FRONT) append(p1);
        if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) continue;

        const float* p2 = in->p[(i + 1) % n];
        // The two ends lie on opposite sides, so the divisor is not zero. Distances 6 and -2 give
        // 6 / 8 = 0.75, which puts the crossing between x = 10 and x = 20 at 17.5.
        float dot = dists[i] / (dists[i] - dists[i + 1]);
        vec3_t mid;
        for (int j = 0; j < 3; j++) {
            // Axial planes give the exact coordinate, so shared edges stay shared.
            if (normal[j] == 1.0f) {
                mid[j] = dist;
            } else if (normal[j] == -1.0f) {
                mid[j] = -dist;
            } else {
                mid[j] = p1[j] + dot * (p2[j] - p1[j]);
            }
        }
        append(mid);
    }

    if (out->numpoints > MAX_POINTS_ON_WINDING_WORKAROUND) {
        // The count is saved because the message needs it after the polygon is freed.
        int count = out->numpoints;
        FreeWinding(out);
        FreeWinding(in);
        *inout = nullptr;
        Sys::ThrowDropError("ClipWinding: MAX_POINTS_ON_WINDING, can't workaround more, %d > %d, maybe that's an issue on map side?",
                            count, MAX_POINTS_ON_WINDING_WORKAROUND);
    }
    if (out->numpoints > MAX_POINTS_ON_WINDING) {
        Log::Debug("ClipWinding: MAX_POINTS_ON_WINDING, %d > %d, please fix Orvane#169, applying workaround just for you",
                   out->numpoints, MAX_POINTS_ON_WINDING);
    }
    FreeWinding(in);
    *inout = out;
}

// A polygon without points leaves the box inside out, with mins above maxs.
void GetWindingBounds(const winding_t* w, vec3_t mins, vec3_t maxs) {
    VectorSet(mins, WINDING_SIZE, WINDING_SIZE, WINDING_SIZE);
    VectorSet(maxs, -WINDING_SIZE, -WINDING_SIZE, -WINDING_SIZE);
    for (int i = 0; i < w->numpoints; i++) AddPointToBounds(w->p[i], mins, maxs);
}
