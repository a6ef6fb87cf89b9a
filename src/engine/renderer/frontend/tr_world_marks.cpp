// Mark fragments: a polygon swept along a projection, cut out of the world
// surfaces it passes through, for the game module's marks on walls.
#include <algorithm>
#include <vector>

#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// Finds where a flat polygon lands on the world and returns the pieces as fragments in the
// caller's buffers. R_MarkFragments turns the polygon into a search box and a set of inward-facing
// planes, then BoxSurfaces walks the node tree with the box and lists candidate surfaces. Each
// triangle of a candidate goes through AddMarkFragments, which clips it against every plane in
// turn and appends what survives. The Query carries planes, limits and fill counts through these
// steps. Surfaces are marked as listed through the view counter that the world walk also uses, so
// the counter must advance before each search.
constexpr int MAX_MARK_POINTS = 64;
constexpr int MAX_MARK_SURFACES = 64;
constexpr int MAX_VERTS_ON_POLY = 64;
// Material flags that keep marks off a surface: noimpact, nomarks; fog.
constexpr int SURF_NOMARKS_OR_IMPACT = 0x30;
constexpr int CONTENTS_FOG = 0x40;

// One plane per polygon edge plus two caps across the projection, hence the two extra slots. A
// point is kept where its dot product with the normal exceeds the distance.
struct Query {
    int numPlanes = 0;
    vec3_t normals[MAX_MARK_POINTS + 2];
    float dists[MAX_MARK_POINTS + 2];
    int maxPoints, maxFragments;
    vec3_t* pointBuffer;
    markFragment_t* fragments;
    int returnedPoints = 0, returnedFragments = 0;
};

bool MarksRefused(const worldMaterial_t* m) {
    return (m->surfaceFlags & SURF_NOMARKS_OR_IMPACT) || (m->contentFlags & CONTENTS_FOG);
}

// Descends in a loop and recurses only when the box straddles a node plane (side 3): child 0 by
// recursion, child 1 by the loop. Side 1 continues in child 0 alone, side 2 in child 1 alone.
void BoxSurfaces(bspNode_t* node, const vec3_t mins, const vec3_t maxs, std::vector<bspSurface_t*>& list,
                 const vec3_t dir) {
    const world_t& w = *tr.world;
    while (node->contents == -1) {
        int side = BoxPlaneSide(mins, maxs, *node->plane);
        if (side == 3) BoxSurfaces(node->children[0], mins, maxs, list, dir);
        node = node->children[side == 1 ? 0 : 1];
    }
    for (int i = 0; i < node->numMarkSurfaces && list.size() < MAX_MARK_SURFACES; i++) {
        bspSurface_t* surf = w.markSurfaces[node->firstMarkSurface + i];
        bool accept = false;
        if (!MarksRefused(surf->shader)) {
            switch (*surf->data) {
            case SF_FACE: {
                const auto* face = reinterpret_cast<const faceSurface_t*>(surf->data);
                int s = BoxPlaneSide(mins, maxs, face->plane);
                // The box must straddle the face's plane, and the face must look against the
                // projection: for unit vectors, -0.5 allows up to 60 degrees away from head-on.
                accept = s == 3 && DotProduct(face->plane.normal, dir) <= -0.5f;
                break;
            }
            case SF_GRID:
            case SF_TRIANGLES: accept = true; break;
            default: break;
            }
        }
        if (!accept) {
            surf->visitCount = trf.viewCount;
            continue;
        }
        // A surface can be marked by several leaves; the stamp lets it into the list once.
        if (surf->visitCount == trf.viewCount) continue;
        surf->visitCount = trf.viewCount;
        list.push_back(surf);
    }
}

// The part of the polygon in front of the plane.
int ChopPolyBehindPlane(int numIn, const vec3_t* in, vec3_t* out, const vec3_t normal, float dist) {
    // Cutting a convex polygon with a plane adds at most one point, so this limit keeps the result
    // within a buffer of MAX_VERTS_ON_POLY points.
    if (numIn >= MAX_VERTS_ON_POLY - 2) return 0;
    enum { FRONT, BACK, ON };
    float dists[MAX_VERTS_ON_POLY + 4];
    int sides[MAX_VERTS_ON_POLY + 4];
    int front = 0, back = 0;
    for (int i = 0; i < numIn; i++) {
        dists[i] = DotProduct(in[i], normal) - dist;
        // Points within half a unit of the plane count as on it, so tiny overlaps do not create
        // sliver cuts.
        sides[i] = dists[i] > 0.5f ? FRONT : dists[i] < -0.5f ? BACK : ON;
        if (sides[i] == FRONT) front++;
        if (sides[i] == BACK) back++;
    }
    if (!front) return 0;
    if (!back) {
        for (int i = 0; i < numIn; i++)
            VectorCopy(in[i], out[i]);
        return numIn;
    }
    // Repeats the first entry at the end so that the last edge can look at i + 1 without wrapping.
    dists[numIn] = dists[0];
    sides[numIn] = sides[0];
    int numOut = 0;
    for (int i = 0; i < numIn; i++) {
        const float* p1 = in[i];
        if (sides[i] == ON) {
            VectorCopy(p1, out[numOut++]);
            continue;
        }
        if (sides[i] == FRONT) VectorCopy(p1, out[numOut++]);
        // Only an edge going from front to back or back to front needs a new point; a neighbour on
        // the plane is copied on its own turn.
        if (sides[i + 1] == ON || sides[i + 1] == sides[i]) continue;
        const float* p2 = in[(i + 1) % numIn];
        float d = dists[i] - dists[i + 1];
        // With distances 3 and -1, d is 4 and f is 0.75, so the cut lies three quarters of the way
        // to p2. The same formula serves the other direction: -1 and 3 give 0.25.
        float f = d == 0 ? 0 : dists[i] / d;
        for (int k = 0; k < 3; k++)
            out[numOut][k] = p1[k] + f * (p2[k] - p1[k]);
        numOut++;
    }
    return numOut;
}

// Clips back and forth between two buffers, with current naming the one that holds the latest
// result. The caller must make sure a fragment slot is free, since only the points are checked
// here.
void AddMarkFragments(Query& q, const float* a, const float* b, const float* c) {
    vec3_t buffers[2][MAX_VERTS_ON_POLY];
    VectorCopy(a, buffers[0][0]);
    VectorCopy(b, buffers[0][1]);
    VectorCopy(c, buffers[0][2]);
    int count = 3, current = 0;
    for (int i = 0; i < q.numPlanes; i++) {
        count = ChopPolyBehindPlane(count, buffers[current], buffers[current ^ 1], q.normals[i], q.dists[i]);
        current ^= 1;
        if (!count) return;
    }
    // A piece that does not fit is dropped whole, and a smaller later one may still fit: with 8 of
    // 10 points used, a triangle is skipped.
    if (q.returnedPoints + count > q.maxPoints) return;
    markFragment_t& f = q.fragments[q.returnedFragments++];
    f.firstPoint = q.returnedPoints;
    f.numPoints = count;
    for (int i = 0; i < count; i++)
        VectorCopy(buffers[current][i], q.pointBuffer[q.returnedPoints + i]);
    q.returnedPoints += count;
}

// The normal comes from the winding: corners running clockwise, as seen looking along dir, give a
// normal against dir and a negative product.
bool TriangleFacing(const float* t0, const float* t1, const float* t2, const vec3_t dir, float threshold) {
    vec3_t a, b, normal;
    VectorSubtract(t0, t1, a);
    VectorSubtract(t2, t1, b);
    CrossProduct(a, b, normal);
    VectorNormalizeFast(normal);
    return DotProduct(normal, dir) < threshold;
}

// True once the answer is full.
bool AddTriangles(Query& q, const worldVertex_t* verts, const worldTriangle_t* tris, int numTris) {
    for (int t = 0; t < numTris; t++) {
        AddMarkFragments(q, verts[tris[t].indexes[0]].xyz, verts[tris[t].indexes[1]].xyz,
                         verts[tris[t].indexes[2]].xyz);
        // Checked after each triangle, so the next one always finds a free fragment slot.
        if (q.returnedFragments == q.maxFragments) return true;
    }
    return false;
}

} // namespace

// Returns the number of fragments written. Each names its first point and point count within
// pointBuffer.
int R_MarkFragments(int numPoints, const vec3_t* points, const vec3_t projection, int maxPoints, vec3_t* pointBuffer,
                    int maxFragments, markFragment_t* fragmentBuffer) {
    // Fewer than three points sweep no polygon.
    if (!tr.world || numPoints < 3 || maxPoints <= 0 || maxFragments <= 0) return 0;
    trf.viewCount++;
    vec3_t dir;
    VectorNormalizeCopy(projection, dir);
    int n = std::min(numPoints, MAX_MARK_POINTS);
    vec3_t mins = {99999, 99999, 99999}, maxs = {-99999, -99999, -99999};
    for (int i = 0; i < n; i++) {
        vec3_t p;
        AddPointToBounds(points[i], mins, maxs);
        VectorAdd(points[i], projection, p);
        AddPointToBounds(p, mins, maxs);
        // The box also reaches 20 units back from each point, to catch surfaces slightly in front
        // of the polygon.
        VectorMA(points[i], -20, dir, p);
        AddPointToBounds(p, mins, maxs);
    }
    Query q;
    q.maxPoints = maxPoints;
    q.maxFragments = maxFragments;
    q.pointBuffer = pointBuffer;
    q.fragments = fragmentBuffer;
    vec3_t back;
    VectorCopy(projection, back);
    VectorNegate(back);
    for (int i = 0; i < n; i++) {
        vec3_t edge;
        VectorSubtract(points[(i + 1) % n], points[i], edge);
        // The normal points inward only if the points run clockwise as seen looking along the
        // projection; the reverse order would turn every edge plane outward.
        CrossProduct(edge, back, q.normals[i]);
        VectorNormalizeFast(q.normals[i]);
        q.dists[i] = DotProduct(q.normals[i], points[i]);
    }
    VectorCopy(dir, q.normals[n]);
    // The caps measure depth along dir from the first point, whatever the projection's length: 32
    // units before it to 20 beyond. If that point lies at depth 100, the distances 68 and -120
    // keep depths 68 to 120.
    q.dists[n] = DotProduct(dir, points[0]) - 32;
    VectorCopy(dir, q.normals[n + 1]);
    VectorNegate(q.normals[n + 1]);
    q.dists[n + 1] = -DotProduct(dir, points[0]) - 20;
    q.numPlanes = n + 2;

    std::vector<bspSurface_t*> list;
    BoxSurfaces(tr.world->nodes, mins, maxs, list, dir);
    bool marksOnTrisurfs = r_noMarksOnTrisurfs && !r_noMarksOnTrisurfs->integer;
    for (bspSurface_t* surf : list) {
        switch (*surf->data) {
        case SF_GRID: {
            const auto* grid = reinterpret_cast<const gridSurface_t*>(surf->data);
            for (int r = 0; grid->height >= 2 && r < grid->height - 1; r++) {
                for (int c = 0; c < grid->width - 1; c++) {
                    // Vertices are stored row by row: in a grid 5 wide, row 2 column 3 is vertex
                    // 13 and its neighbour in the next row is 18. Each cell is split along the v10
                    // to v01 diagonal into two triangles, tested separately because a curved cell
                    // may face two ways.
                    const worldVertex_t* v = grid->verts + r * grid->width + c;
                    const float *v00 = v[0].xyz, *v10 = v[grid->width].xyz, *v01 = v[1].xyz,
                                *v11 = v[grid->width + 1].xyz;
                    if (TriangleFacing(v00, v10, v01, dir, -0.1f)) AddMarkFragments(q, v00, v10, v01);
                    if (q.returnedFragments == maxFragments) return maxFragments;
                    if (TriangleFacing(v01, v10, v11, dir, -0.05f)) AddMarkFragments(q, v01, v10, v11);
                    if (q.returnedFragments == maxFragments) return maxFragments;
                }
            }
            break;
        }
        case SF_FACE: {
            const auto* face = reinterpret_cast<const faceSurface_t*>(surf->data);
            if (DotProduct(face->plane.normal, dir) > -0.5f) break;
            if (AddTriangles(q, face->verts, face->triangles, face->numTriangles)) return maxFragments;
            break;
        }
        case SF_TRIANGLES: {
            const auto* soup = reinterpret_cast<const triangleSurface_t*>(surf->data);
            if (!marksOnTrisurfs) break;
            if (AddTriangles(q, soup->verts, soup->triangles, soup->numTriangles)) return maxFragments;
            break;
        }
        default: break;
        }
    }
    return q.returnedFragments;
}
