// Collision facets of curved patches and triangle soups: convex facets made of
// a surface plane, border planes and bevels. Main thread only: the builders
// share static work tables.
#pragma once

#include <cstdint>

#include "common/Math.h"
#include "engine/collision/Limits.h"

enum { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

struct cFacetPlane_t {
    float plane[4]; // normal, then distance
    int signbits;
};

struct cFacet_t {
    int surfacePlane;
    int numBorders;
    int borderPlanes[MAX_FACET_BORDERS];
    uint8_t borderInward[MAX_FACET_BORDERS];
    uint8_t borderNoAdjust[MAX_FACET_BORDERS];
};

struct cFacetSet_t {
    vec3_t bounds[2];
    int numPlanes;
    cFacetPlane_t* planes;
    int numFacets;
    cFacet_t* facets;
};

// Control grid, indexed [column][row].
struct cGrid_t {
    int width;
    int height;
    bool wrapWidth;
    bool wrapHeight;
    vec3_t points[MAX_GRID_SIZE][MAX_GRID_SIZE];
};

// Both builders return blocks of CM_AllocZeroed and refuse bad input with a
// drop: sizes, the plane and facet limits, too many bevels.
// points: width x height control points, row by row.
cFacetSet_t* CM_GeneratePatchFacets(int width, int height, const vec3_t* points);
// Called with at least 3 vertexes and 3 indexes, each index a valid vertex.
cFacetSet_t* CM_GenerateTriangleSoupCollide(int numVertexes, const vec3_t* vertexes, int numIndexes,
                                            const int* indexes);

// The plane table of the facet set being built; exposed for tests.
void CM_ResetPlaneTable();
int CM_NumPlanes();
const cFacetPlane_t& CM_PlaneAt(int planeNum);
int CM_FindPlane(const vec3_t p1, const vec3_t p2, const vec3_t p3);
bool CM_PlanesMatch(const float plane[4], const float equation[4], bool& flipped);
int CM_FindPlaneByEquation(const float equation[4], bool& flipped);
int CM_PointSideOfPlane(const vec3_t point, int planeNum);
int CM_EdgePlane(int planeNum, const vec3_t a, const vec3_t b);
// Chain of the plane hash for a distance; distances beyond int range share chain 0.
int CM_PlaneHashKey(float dist);

// Callback of CM_DrawDebugSurface: (colour, point count, points as 3 floats each).
using cmDebugDraw_t = void (*)(int color, int numPoints, float* points);
// Draws the facets of the debug selection (cm.debugFacetSet, cm.debugFacet).
void CM_DrawDebugSurface(cmDebugDraw_t drawPoly);
