// Facet sets of curved patches and triangle soups.
#include "engine/collision/Patch.h"

#include <cmath>
#include <cstring>

#include "engine/collision/CollisionModel.h"
#include "engine/collision/Winding.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace {

// Turns a grid of quadratic control points, or a list of triangles, into convex facets: a surface
// plane cut off by border planes. A patch is flattened in one direction, transposed and flattened
// in the other, then split into two triangles per grid square; a triangle soup goes straight to
// facets. Both routes share one plane table, in which facets name planes by index and -1 means no
// plane. That table must be reset before the first lookup of a build, and CopyResult copies the
// result out because the next build overwrites it.
constexpr float PLANE_TRI_EPSILON = 0.1f;
constexpr float WRAP_POINT_EPSILON = 0.1f;
constexpr float POINT_EPSILON = 0.1f;
constexpr float NORMAL_EPSILON = 0.0001f;
constexpr float DIST_EPSILON = 0.02f;
// Compared with the gap between chord and curve at the middle of a segment. That gap is half the
// distance from the control point to the chord's midpoint, so a control point 32 units off just
// reaches 16 and forces a split.
constexpr float SUBDIVIDE_DISTANCE = 16.0f;
constexpr float MAX_FACET_EXTENT = 131072.0f;
// Bounds start inside out at this value, so the first point added sets both corners as long as its
// coordinates lie within it.
constexpr float BOUNDS_START = 99999.0f;

// The link is an index into the same table, not a pointer, and -1 ends the chain.
struct HashedPlane {
    cFacetPlane_t p;
    int next;
};

// Work tables, reset for every facet set.
HashedPlane planes[MAX_PATCH_PLANES];
// First plane of each hash chain, or -1 for an empty chain. Entries of the plane table are
// reachable only through these heads, so resetting the heads is enough to forget old planes.
int planeHash[PLANE_HASHES];
int numPlanes;
cFacet_t facets[MAX_FACETS];
int numFacets;
cGrid_t grid;
cGrid_t transposeScratch;
// Planes of the two triangles of square (i, j), which share the diagonal from (i, j) to (i + 1, j
// + 1). Index 0 is the half with corner (i + 1, j), index 1 the half with corner (i, j + 1); -1
// marks a half without area.
int gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];

struct Triangle {
    int indexes[3];
    vec3_t points[3];
    int plane;
};
Triangle triangles[MAX_TRIANGLES];

// Bit i is set when component i of the normal is negative: (-0.6, 0, -0.8) gives 1 + 4 = 5. Zero
// counts as positive.
void SetPlaneSignbits(cFacetPlane_t& p) {
    p.signbits = 0;
    for (int i = 0; i < 3; i++) {
        if (p.plane[i] < 0) p.signbits |= 1 << i;
    }
}

// Appends without looking for a duplicate, so callers search first. The key must come from
// CM_PlaneHashKey of the same distance, or later searches miss the plane. The new plane becomes
// the head of its chain and is found before older ones.
int AddPlane(const float plane[4], int key) {
    if (numPlanes == MAX_PATCH_PLANES) Sys::ThrowDropError("CM_FindPlane: SHADER_MAX_TRIANGLES");
    HashedPlane& hp = planes[numPlanes];
    memcpy(hp.p.plane, plane, sizeof(hp.p.plane));
    SetPlaneSignbits(hp.p);
    hp.next = planeHash[key];
    planeHash[key] = numPlanes;
    return numPlanes++;
}

// Written as a negated test, so a distance that is not a number counts as on the plane.
bool PointOnPlane(const float plane[4], const vec3_t p) {
    float d = DotProduct(p, plane) - plane[3];
    return !(d > PLANE_TRI_EPSILON || d < -PLANE_TRI_EPSILON);
}

bool PointsAgree(const vec3_t a, const vec3_t b, float epsilon) {
    for (int k = 0; k < 3; k++) {
        if (std::fabs(a[k] - b[k]) > epsilon) return false;
    }
    return true;
}

// ---- Grid ----

void SetWrapWidth(cGrid_t& g) {
    // The grid wraps only if the first and last columns agree in every row, within 0.1 per axis.
    // PatchCollideFromGrid then treats squares on the two outer edges as neighbours.
    for (int j = 0; j < g.height; j++) {
        if (!PointsAgree(g.points[0][j], g.points[g.width - 1][j], WRAP_POINT_EPSILON)) {
            g.wrapWidth = false;
            return;
        }
    }
    g.wrapWidth = true;
}

bool ColumnNeedsSubdivision(const cGrid_t& g, int i) {
    for (int j = 0; j < g.height; j++) {
        const float* prev = g.points[i][j];
        const float* mid = g.points[i + 1][j];
        const float* next = g.points[i + 2][j];
        vec3_t lineMid, curveMid;
        // A quadratic curve at its halfway parameter weighs its three control points 1/4, 1/2,
        // 1/4. With ends (0, 0) and (100, 0) and control point (50, 40), the chord gives (50, 0)
        // and the curve (50, 20); the gap of 20 asks for a split.
        for (int k = 0; k < 3; k++) {
            lineMid[k] = (prev[k] + next[k]) * 0.5f;
            curveMid[k] = (prev[k] + 2.0f * mid[k] + next[k]) * 0.25f;
        }
        if (Distance(lineMid, curveMid) >= SUBDIVIDE_DISTANCE) return true;
    }
    return false;
}

void RemoveColumn(cGrid_t& g, int column) {
    for (int j = 0; j < g.height; j++) {
        for (int k = column; k < g.width - 1; k++) VectorCopy(g.points[k + 1][j], g.points[k][j]);
    }
    g.width--;
}

// Walks the columns in threes: start, control, end. A flat segment loses its control column and
// the walk moves on to its end; a curved one becomes two segments, and i stays put so that the
// first half is tested again. On return every remaining column lies on the curve, and neighbours
// are joined by straight lines.
void SubdivideColumns(cGrid_t& g) {
    int i = 0;
    while (i + 2 < g.width) {
        if (!ColumnNeedsSubdivision(g, i)) {
            // The control column is flat enough: the curve passes through i and i + 2.
            RemoveColumn(g, i + 1);
            i++;
            continue;
        }
        // Each split halves a curve segment; huge or broken coordinates would
        // split for ever, so the grid's size is the bound.
        if (g.width + 2 > MAX_GRID_SIZE)
            Sys::ThrowDropError("CM_GeneratePatchFacets: subdivided grid is > MAX_GRID_SIZE");
        // Columns i to i + 2 become i to i + 4, with i + 2 on the curve. Control values 0, 40, 0
        // become 0, 20, 20, 20, 0. The old three are saved first because the writes below
        // overwrite them.
        for (int j = 0; j < g.height; j++) {
            vec3_t prev, mid, next;
            VectorCopy(g.points[i][j], prev);
            VectorCopy(g.points[i + 1][j], mid);
            VectorCopy(g.points[i + 2][j], next);
            // Runs from the last column down, since moving columns up by two in the other
            // direction would overwrite ones not yet moved.
            for (int k = g.width - 1; k > i + 1; k--) VectorCopy(g.points[k][j], g.points[k + 2][j]);
            for (int k = 0; k < 3; k++) {
                g.points[i + 1][j][k] = (prev[k] + mid[k]) * 0.5f;
                g.points[i + 3][j][k] = (mid[k] + next[k]) * 0.5f;
                g.points[i + 2][j][k] = (g.points[i + 1][j][k] + g.points[i + 3][j][k]) * 0.5f;
            }
        }
        g.width += 2;
    }
}

// After a removal i does not advance, so a whole run of equal columns collapses onto its first. If
// all columns agree the width drops to 1, and the grid then yields no squares and no facets.
void RemoveDegenerateColumns(cGrid_t& g) {
    int i = 0;
    while (i < g.width - 1) {
        bool same = true;
        for (int j = 0; j < g.height && same; j++) same = PointsAgree(g.points[i][j], g.points[i + 1][j], POINT_EPSILON);
        if (same) {
            RemoveColumn(g, i + 1);
        } else {
            i++;
        }
    }
}

// Lets the column routines work on rows as well. The wrap flags change places along with the
// sizes, so what the first pass learned about width is kept as wrapHeight.
void TransposeGrid(cGrid_t& g) {
    cGrid_t& t = transposeScratch;
    for (int i = 0; i < g.width; i++) {
        for (int j = 0; j < g.height; j++) VectorCopy(g.points[i][j], t.points[j][i]);
    }
    for (int i = 0; i < g.height; i++) {
        for (int j = 0; j < g.width; j++) VectorCopy(t.points[i][j], g.points[i][j]);
    }
    int w = g.width;
    g.width = g.height;
    g.height = w;
    bool wrap = g.wrapWidth;
    g.wrapWidth = g.wrapHeight;
    g.wrapHeight = wrap;
}

// ---- Facets ----

int GridPlane(int i, int j, int tri) {
    // A half without area borrows the plane of the other half of its square. Only when both are
    // missing does the caller get -1.
    int p = gridPlanes[i][j][tri];
    if (p != -1) return p;
    p = gridPlanes[i][j][!tri];
    if (p != -1) return p;
    Log::Warn("CM_GridPlane unresolvable");
    return -1;
}

// Finds the plane that stands upright on a triangle along one edge. Edges 0 to 3 are top, right,
// bottom and left of the square; 4 and 5 are the diagonal as seen from triangle 0 and triangle 1.
// Which way the plane faces does not matter here, as SetBorderInward works that out afterwards.
int EdgePlaneNum(const cGrid_t& g, int i, int j, int k) {
    const float* a;
    const float* b;
    const float* from;
    int tri;
    switch (k) {
    case 0: tri = 0; a = g.points[i][j]; b = g.points[i + 1][j]; from = a; break;
    case 1: tri = 0; a = g.points[i + 1][j]; b = g.points[i + 1][j + 1]; from = a; break;
    case 2: tri = 1; a = g.points[i + 1][j + 1]; b = g.points[i][j + 1]; from = b; break;
    case 3: tri = 1; a = g.points[i][j + 1]; b = g.points[i][j]; from = b; break;
    case 4: tri = 0; a = g.points[i + 1][j + 1]; b = g.points[i][j]; from = a; break;
    default: tri = 1; a = g.points[i][j]; b = g.points[i + 1][j + 1]; from = a; break;
    }
    int p = GridPlane(i, j, tri);
    if (p == -1) return -1; // no plane to stand the edge plane on
    vec3_t up;
    // The third point lies 4 units off the surface along its normal, which makes the new plane
    // perpendicular to the surface.
    VectorMA(from, 4.0f, planes[p].p.plane, up);
    return CM_FindPlane(a, b, up);
}

// Decides for each border on which side the facet lies, by counting its corners in front and
// behind; corners within 0.1 count for neither. Inward 1 means the facet is in front of the stored
// plane. A border that ends as -1 here makes FacetIsValid refuse the facet.
void SetBorderInwardPoints(cFacet_t& facet, const float* const* points, int numPoints) {
    for (int k = 0; k < facet.numBorders; k++) {
        int front = 0, back = 0;
        for (int l = 0; l < numPoints; l++) {
            int side = CM_PointSideOfPlane(points[l], facet.borderPlanes[k]);
            if (side == SIDE_FRONT) front++;
            if (side == SIDE_BACK) back++;
        }
        if (front && !back) {
            facet.borderInward[k] = 1;
        } else if (back && !front) {
            facet.borderInward[k] = 0;
        } else if (!front && !back) {
            facet.borderPlanes[k] = -1; // all points on the border: no plane
        } else {
            facet.borderInward[k] = 0;
            CM_Logger().Debug("WARNING: CM_SetBorderInward: mixed plane sides");
        }
    }
}

// Picks the corners to test: 0 and 1 are the triangles in the numbering of gridPlanes, any other
// value is the whole square.
void SetBorderInward(cFacet_t& facet, const cGrid_t& g, int i, int j, int which) {
    const float* points[4];
    int n;
    switch (which) {
    case 0:
        points[0] = g.points[i][j];
        points[1] = g.points[i + 1][j];
        points[2] = g.points[i + 1][j + 1];
        n = 3;
        break;
    case 1:
        points[0] = g.points[i + 1][j + 1];
        points[1] = g.points[i][j + 1];
        points[2] = g.points[i][j];
        n = 3;
        break;
    default:
        points[0] = g.points[i][j];
        points[1] = g.points[i + 1][j];
        points[2] = g.points[i + 1][j + 1];
        points[3] = g.points[i][j + 1];
        n = 4;
        break;
    }
    SetBorderInwardPoints(facet, points, n);
}

// The border plane as it faces the facet.
void OrientedPlane(int planeNum, bool inward, float out[4]) {
    const float* p = planes[planeNum].p.plane;
    for (int k = 0; k < 4; k++) out[k] = inward ? p[k] : -p[k];
}

// Cuts a huge polygon on the surface plane down by each border and checks that something of
// sensible size remains. This must run before AddFacetBevels: that adds the surface plane itself
// as a border, and clipping a polygon by its own plane leaves nothing.
bool FacetIsValid(const cFacet_t& facet) {
    if (facet.surfacePlane == -1) return false;
    const float* surface = planes[facet.surfacePlane].p.plane;
    ScopedWinding w(BaseWindingForPlane(surface, surface[3]));
    // ClipWinding sets the pointer to null once nothing is left, so the loop has to test it before
    // each further cut.
    for (int j = 0; j < facet.numBorders && w.w; j++) {
        if (facet.borderPlanes[j] == -1) return false;
        float plane[4];
        OrientedPlane(facet.borderPlanes[j], facet.borderInward[j], plane);
        ClipWinding(&w.w, plane, plane[3], 0.1f);
    }
    if (!w.w) return false;
    vec3_t mins, maxs;
    GetWindingBounds(w.w, mins, maxs);
    for (int j = 0; j < 3; j++) {
        if (maxs[j] - mins[j] > MAX_FACET_EXTENT) return false;
        if (mins[j] >= MAX_FACET_EXTENT) return false;
        if (maxs[j] <= -MAX_FACET_EXTENT) return false;
    }
    return true;
}

// A plane facing the other way matches too. Needs a surface plane other than -1, which
// FacetIsValid has ensured by the time bevels are made.
bool MatchesSurfaceOrBorder(const cFacet_t& facet, const float equation[4]) {
    bool flipped;
    if (CM_PlanesMatch(planes[facet.surfacePlane].p.plane, equation, flipped)) return true;
    for (int j = 0; j < facet.numBorders; j++) {
        if (facet.borderPlanes[j] == -1) continue;
        if (CM_PlanesMatch(planes[facet.borderPlanes[j]].p.plane, equation, flipped)) return true;
    }
    return false;
}

// A bevel is added unless the facet has the plane already or no room left.
bool BevelWanted(const cFacet_t& facet, const float equation[4]) {
    if (MatchesSurfaceOrBorder(facet, equation)) return false;
    if (facet.numBorders >= MAX_FACET_BORDERS) {
        Log::Warn("too many bevels");
        return false;
    }
    return true;
}

// Adds further borders that touch the facet without cutting it: up to six axis-aligned planes
// around its bounds, then slanted planes through its edges, and last the surface plane. The
// facet's polygon is rebuilt from its borders first, because both kinds of bevel are measured from
// its corners.
void AddFacetBevels(cFacet_t& facet) {
    const float* surface = planes[facet.surfacePlane].p.plane;
    ScopedWinding w(BaseWindingForPlane(surface, surface[3]));
    for (int j = 0; j < facet.numBorders && w.w; j++) {
        if (facet.borderPlanes[j] == facet.surfacePlane || facet.borderPlanes[j] == -1) continue;
        float plane[4];
        OrientedPlane(facet.borderPlanes[j], facet.borderInward[j], plane);
        ClipWinding(&w.w, plane, plane[3], 0.1f);
    }
    if (!w.w) return;

    vec3_t mins, maxs;
    GetWindingBounds(w.w, mins, maxs);

    // Axial bevels.
    for (int axis = 0; axis < 3; axis++) {
        for (int dir = -1; dir <= 1; dir += 2) {
            float equation[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            equation[axis] = static_cast<float>(dir);
            // The plane faces away from the facet. With x from -10 to 30, dir 1 gives normal +x at
            // distance 30, and dir -1 gives normal -x at distance 10, which is the plane x = -10.
            equation[3] = dir == 1 ? maxs[axis] : -mins[axis];
            if (!BevelWanted(facet, equation)) continue;
            bool flipped;
            int n = facet.numBorders;
            facet.borderPlanes[n] = CM_FindPlaneByEquation(equation, flipped);
            facet.borderNoAdjust[n] = 0;
            // The equation faces outward, so an unflipped plane has the facet behind it and inward
            // is 0. If the table held the opposite plane, the facet is in front of it and inward
            // is 1.
            facet.borderInward[n] = flipped;
            facet.numBorders++;
        }
    }

    // Edge bevels.
    for (int j = 0; j < w.w->numpoints; j++) {
        int k = (j + 1) % w.w->numpoints;
        vec3_t dir;
        VectorSubtract(w.w->p[j], w.w->p[k], dir);
        // Edges shorter than half a unit give no dependable direction and get no bevel.
        if (VectorNormalize(dir) < 0.5f) continue;
        // Snaps a nearly axial direction to exactly 1 or -1, because the axial test below compares
        // for equality.
        for (int i = 0; i < 3; i++) {
            if (std::fabs(dir[i] - 1.0f) < NORMAL_EPSILON) {
                VectorClear(dir);
                dir[i] = 1.0f;
                break;
            }
            if (std::fabs(dir[i] + 1.0f) < NORMAL_EPSILON) {
                VectorClear(dir);
                dir[i] = -1.0f;
                break;
            }
        }
        bool axial = false;
        for (int i = 0; i < 3; i++) axial = axial || dir[i] == 1.0f || dir[i] == -1.0f;
        if (axial) continue; // the axial bevels cover it

        for (int axis = 0; axis < 3; axis++) {
            for (int d = -1; d <= 1; d += 2) {
                vec3_t vec2 = {0.0f, 0.0f, 0.0f};
                vec2[axis] = static_cast<float>(d);
                float equation[4];
                CrossProduct(dir, vec2, equation);
                // Both vectors have length 1, so the cross product's length is the sine of the
                // angle between them. Below 0.5, an edge within 30 degrees of the axis, the pair
                // is skipped.
                if (VectorNormalize(equation) < 0.5f) continue;
                equation[3] = DotProduct(w.w->p[j], equation);

                // The plane runs through the edge and parallel to the axis. It is usable only if
                // no corner lies more than 0.1 in front of it; otherwise it would cut into the
                // facet.
                bool outside = false;
                for (int l = 0; l < w.w->numpoints && !outside; l++) {
                    outside = DotProduct(w.w->p[l], equation) - equation[3] > POINT_EPSILON;
                }
                if (outside) continue;
                if (!BevelWanted(facet, equation)) continue;
                bool flipped;
                int n = facet.numBorders;
                facet.borderPlanes[n] = CM_FindPlaneByEquation(equation, flipped);
                for (int l = 0; l < n; l++) {
                    if (facet.borderPlanes[n] == facet.borderPlanes[l]) Log::Warn("bevel plane already used");
                }
                facet.borderNoAdjust[n] = 0;
                facet.borderInward[n] = flipped;

                // Tries the bevel on a copy, since ClipWinding frees or replaces its input and the
                // original is still needed for the remaining edges. The slot at n counts only
                // after numBorders grows, so a refused bevel is overwritten by the next one.
                ScopedWinding w2(CopyWinding(w.w));
                float plane[4];
                OrientedPlane(facet.borderPlanes[n], facet.borderInward[n], plane);
                ClipWinding(&w2.w, plane, plane[3], 0.1f);
                if (!w2.w) {
                    CM_Logger().Debug("WARNING: CM_AddFacetBevels... invalid bevel");
                    continue;
                }
                facet.numBorders++;
            }
        }
    }
    w.Reset();

    // One slot must be left for the surface plane, which closes the list as an inward border. A
    // facet whose borders and bevels already fill the array ends the build with a drop.
    if (facet.numBorders > MAX_FACET_BORDERS - 1) Sys::ThrowDropError("too many bevels");
    int n = facet.numBorders++;
    facet.borderPlanes[n] = facet.surfacePlane;
    facet.borderNoAdjust[n] = 0;
    facet.borderInward[n] = 1;
}

// Hands out the next slot cleared but does not count it; KeepIfValid does that. A rejected facet's
// slot is therefore reused by the next call.
cFacet_t& NewFacet() {
    if (numFacets == MAX_FACETS) Sys::ThrowDropError("MAX_FACETS");
    cFacet_t& facet = facets[numFacets];
    memset(&facet, 0, sizeof(facet));
    return facet;
}

// Planes looked up for a rejected facet stay in the table, so the plane count can include planes
// that no facet uses.
void KeepIfValid(cFacet_t& facet) {
    if (!FacetIsValid(facet)) return;
    AddFacetBevels(facet);
    numFacets++;
}

void PatchCollideFromGrid(const cGrid_t& g) {
    CM_ResetPlaneTable();

    // All surface planes are found before any facet is built, because a square takes its borders
    // from neighbours on every side, including ones that come later in the loop.
    for (int i = 0; i < g.width - 1; i++) {
        for (int j = 0; j < g.height - 1; j++) {
            gridPlanes[i][j][0] = CM_FindPlane(g.points[i][j], g.points[i + 1][j], g.points[i + 1][j + 1]);
            gridPlanes[i][j][1] = CM_FindPlane(g.points[i + 1][j + 1], g.points[i][j + 1], g.points[i][j]);
        }
    }

    enum { EN_TOP, EN_RIGHT, EN_BOTTOM, EN_LEFT };
    for (int i = 0; i < g.width - 1; i++) {
        for (int j = 0; j < g.height - 1; j++) {
            int t0 = gridPlanes[i][j][0];
            int t1 = gridPlanes[i][j][1];
            int borders[4];
            bool noAdjust[4];

            // The neighbour's triangle that touches the shared edge serves as the border. In a
            // wrapped grid of height 9 the squares run from row 0 to 7, so row 0 borders on row 9
            // - 2 = 7.
            if (j > 0) {
                borders[EN_TOP] = gridPlanes[i][j - 1][1];
            } else if (g.wrapHeight) {
                borders[EN_TOP] = gridPlanes[i][g.height - 2][1];
            } else {
                borders[EN_TOP] = -1;
            }
            // A neighbour in the same plane cannot bound the facet, so an upright edge plane
            // replaces it. The flag has to be taken before that replacement, while the two planes
            // can still be compared.
            noAdjust[EN_TOP] = borders[EN_TOP] == t0;
            if (borders[EN_TOP] == -1 || noAdjust[EN_TOP]) borders[EN_TOP] = EdgePlaneNum(g, i, j, 0);

            if (j < g.height - 2) {
                borders[EN_BOTTOM] = gridPlanes[i][j + 1][0];
            } else if (g.wrapHeight) {
                borders[EN_BOTTOM] = gridPlanes[i][0][0];
            } else {
                borders[EN_BOTTOM] = -1;
            }
            noAdjust[EN_BOTTOM] = borders[EN_BOTTOM] == t1;
            if (borders[EN_BOTTOM] == -1 || noAdjust[EN_BOTTOM]) borders[EN_BOTTOM] = EdgePlaneNum(g, i, j, 2);

            if (i > 0) {
                borders[EN_LEFT] = gridPlanes[i - 1][j][0];
            } else if (g.wrapWidth) {
                borders[EN_LEFT] = gridPlanes[g.width - 2][j][0];
            } else {
                borders[EN_LEFT] = -1;
            }
            noAdjust[EN_LEFT] = borders[EN_LEFT] == t1;
            if (borders[EN_LEFT] == -1 || noAdjust[EN_LEFT]) borders[EN_LEFT] = EdgePlaneNum(g, i, j, 3);

            if (i < g.width - 2) {
                borders[EN_RIGHT] = gridPlanes[i + 1][j][1];
            } else if (g.wrapWidth) {
                borders[EN_RIGHT] = gridPlanes[0][j][1];
            } else {
                borders[EN_RIGHT] = -1;
            }
            noAdjust[EN_RIGHT] = borders[EN_RIGHT] == t0;
            if (borders[EN_RIGHT] == -1 || noAdjust[EN_RIGHT]) borders[EN_RIGHT] = EdgePlaneNum(g, i, j, 1);

            // Both halves share one plane, so the square becomes a single facet with four borders
            // and the diagonal is left out.
            if (t0 == t1) {
                if (t0 == -1) continue; // degenerate square
                cFacet_t& facet = NewFacet();
                facet.surfacePlane = t0;
                facet.numBorders = 4;
                const int order[4] = {EN_TOP, EN_RIGHT, EN_BOTTOM, EN_LEFT};
                for (int k = 0; k < 4; k++) {
                    facet.borderPlanes[k] = borders[order[k]];
                    facet.borderNoAdjust[k] = noAdjust[order[k]];
                }
                SetBorderInward(facet, g, i, j, -1);
                KeepIfValid(facet);
                continue;
            }

            // Two triangles: each borders on two sides of the square and on
            // the other triangle, or where that is missing the opposite side.
            auto triangle = [&](int surface, int first, int second, int other, int fallback, int edge, int which) {
                cFacet_t& facet = NewFacet();
                facet.surfacePlane = surface;
                facet.numBorders = 3;
                facet.borderPlanes[0] = borders[first];
                facet.borderNoAdjust[0] = noAdjust[first];
                facet.borderPlanes[1] = borders[second];
                facet.borderNoAdjust[1] = noAdjust[second];
                // If this triangle's own surface is -1, the facet is still filled in, but
                // FacetIsValid refuses it and the slot is used again.
                facet.borderPlanes[2] = other;
                if (facet.borderPlanes[2] == -1) {
                    facet.borderPlanes[2] = borders[fallback];
                    if (facet.borderPlanes[2] == -1) facet.borderPlanes[2] = EdgePlaneNum(g, i, j, edge);
                }
                SetBorderInward(facet, g, i, j, which);
                KeepIfValid(facet);
            };
            triangle(t0, EN_TOP, EN_RIGHT, t1, EN_BOTTOM, 4, 0);
            triangle(t1, EN_BOTTOM, EN_LEFT, t0, EN_TOP, 5, 1);
        }
    }
}

// Widens the bounds by one unit on each side, so points from 0 to 64 give -1 to 65. An array is
// allocated only when its count is not zero.
cFacetSet_t* CopyResult(const vec3_t mins, const vec3_t maxs) {
    cFacetSet_t* sc = static_cast<cFacetSet_t*>(CM_AllocZeroed(sizeof(cFacetSet_t)));
    for (int k = 0; k < 3; k++) {
        sc->bounds[0][k] = mins[k] - 1.0f;
        sc->bounds[1][k] = maxs[k] + 1.0f;
    }
    sc->numPlanes = numPlanes;
    sc->numFacets = numFacets;
    if (numPlanes) {
        sc->planes = static_cast<cFacetPlane_t*>(CM_AllocZeroed(numPlanes * static_cast<int>(sizeof(cFacetPlane_t))));
        // Planes are copied one by one to leave out the hash link. Their order must stay as it is,
        // because the facets refer to them by index.
        for (int i = 0; i < numPlanes; i++) sc->planes[i] = planes[i].p;
    }
    if (numFacets) {
        sc->facets = static_cast<cFacet_t*>(CM_AllocZeroed(numFacets * static_cast<int>(sizeof(cFacet_t))));
        memcpy(sc->facets, facets, numFacets * sizeof(cFacet_t));
    }
    return sc;
}

} // namespace

// Also drops the facets, whose plane indexes would otherwise point into the new table.
void CM_ResetPlaneTable() {
    numPlanes = 0;
    numFacets = 0;
    for (int& head : planeHash) head = -1;
}

int CM_NumPlanes() { return numPlanes; }

const cFacetPlane_t& CM_PlaneAt(int planeNum) { return planes[planeNum].p; }

int CM_PlaneHashKey(float dist) {
    // Not-a-number and distances beyond int range would make the cast undefined.
    double a = std::fabs(static_cast<double>(dist));
    // The comparison is negated so that not-a-number lands in chain 0 as well.
    if (!(a < 2147483648.0)) return 0;
    // The absolute value puts a plane and its opposite under the same key, which
    // CM_FindPlaneByEquation relies on. The mask covers all chains only if PLANE_HASHES is a power
    // of two.
    return static_cast<int>(a) & (PLANE_HASHES - 1);
}

// Returns -1 for points without area. The normal is (p3 - p1) x (p2 - p1), so the order of the
// points decides the facing: (0, 0, 0), (64, 0, 0), (0, 64, 0) gives (0, 0, -1). An existing plane
// is reused when all three points lie within 0.1 of it.
int CM_FindPlane(const vec3_t p1, const vec3_t p2, const vec3_t p3) {
    float plane[4];
    vec3_t d1, d2;
    VectorSubtract(p3, p1, d1);
    VectorSubtract(p2, p1, d2);
    CrossProduct(d1, d2, plane);
    if (VectorNormalize(plane) == 0.0f) return -1;
    plane[3] = DotProduct(p1, plane);

    int key = CM_PlaneHashKey(plane[3]);
    // Nearly equal distances can truncate to different keys, as 12.99 and 13.01 give 12 and 13, so
    // both neighbouring chains are searched. The mask turns -1 into the last chain.
    for (int h = key - 1; h <= key + 1; h++) {
        for (int i = planeHash[h & (PLANE_HASHES - 1)]; i != -1; i = planes[i].next) {
            const float* p = planes[i].p.plane;
            // A plane facing the other way is not reused here, because the caller gets no sign
            // that it is flipped.
            if (DotProduct(plane, p) < 0) continue;
            if (PointOnPlane(p, p1) && PointOnPlane(p, p2) && PointOnPlane(p, p3)) return i;
        }
    }
    return AddPlane(plane, key);
}

// flipped is written only on a match. An opposite plane has its normal and its distance both
// negated, so the sums are then near zero instead of the differences.
bool CM_PlanesMatch(const float plane[4], const float equation[4], bool& flipped) {
    if (std::fabs(plane[0] - equation[0]) < NORMAL_EPSILON && std::fabs(plane[1] - equation[1]) < NORMAL_EPSILON &&
        std::fabs(plane[2] - equation[2]) < NORMAL_EPSILON && std::fabs(plane[3] - equation[3]) < DIST_EPSILON) {
        flipped = false;
        return true;
    }
    if (std::fabs(plane[0] + equation[0]) < NORMAL_EPSILON && std::fabs(plane[1] + equation[1]) < NORMAL_EPSILON &&
        std::fabs(plane[2] + equation[2]) < NORMAL_EPSILON && std::fabs(plane[3] + equation[3]) < DIST_EPSILON) {
        flipped = true;
        return true;
    }
    return false;
}

// Unlike CM_FindPlane this accepts the opposite plane and reports it through flipped; callers must
// take that into account when they set a border's side. A plane that is newly added is stored as
// given, so flipped is false.
int CM_FindPlaneByEquation(const float equation[4], bool& flipped) {
    int key = CM_PlaneHashKey(equation[3]);
    for (int h = key - 1; h <= key + 1; h++) {
        for (int i = planeHash[h & (PLANE_HASHES - 1)]; i != -1; i = planes[i].next) {
            if (CM_PlanesMatch(planes[i].p.plane, equation, flipped)) return i;
        }
    }
    flipped = false;
    return AddPlane(equation, key);
}

// A missing plane counts as touching every point, which keeps SetBorderInwardPoints from giving it
// a side.
int CM_PointSideOfPlane(const vec3_t point, int planeNum) {
    if (planeNum == -1) return SIDE_ON;
    const float* p = planes[planeNum].p.plane;
    float d = DotProduct(point, p) - p[3];
    if (d > PLANE_TRI_EPSILON) return SIDE_FRONT;
    if (d < -PLANE_TRI_EPSILON) return SIDE_BACK;
    return SIDE_ON;
}

// The soup's counterpart of EdgePlaneNum: the plane through a and b, perpendicular to the surface.
// It is also -1 when a and b coincide.
int CM_EdgePlane(int planeNum, const vec3_t a, const vec3_t b) {
    if (planeNum == -1) return -1;
    vec3_t up;
    VectorMA(a, 4.0f, planes[planeNum].p.plane, up);
    return CM_FindPlane(a, b, up);
}

cFacetSet_t* CM_GeneratePatchFacets(int width, int height, const vec3_t* points) {
    if (width <= 2 || height <= 2 || !points)
        Sys::ThrowDropError("CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                            static_cast<const void*>(points));
    // Neighbouring curve segments share their end column, so n segments need 2n + 1 columns: 3, 5,
    // 7 and so on. SubdivideColumns depends on this when it steps in threes.
    if (!(width & 1) || !(height & 1))
        Sys::ThrowDropError("CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE)
        Sys::ThrowDropError("CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");

    cGrid_t& g = grid;
    g.width = width;
    g.height = height;
    g.wrapWidth = false;
    g.wrapHeight = false;
    for (int i = 0; i < width; i++) {
        // The input runs row by row while the grid is column first: with width 5, column 2 of row
        // 1 is point 7.
        for (int j = 0; j < height; j++) VectorCopy(points[j * width + i], g.points[i][j]);
    }

    // Equal columns may go only after subdivision, since removing one earlier would shift the
    // start, control, end pattern. The second round does the same for the other direction; the
    // grid stays transposed from then on.
    SetWrapWidth(g);
    SubdivideColumns(g);
    RemoveDegenerateColumns(g);
    TransposeGrid(g);
    SetWrapWidth(g);
    SubdivideColumns(g);
    RemoveDegenerateColumns(g);

    vec3_t mins = {BOUNDS_START, BOUNDS_START, BOUNDS_START};
    vec3_t maxs = {-BOUNDS_START, -BOUNDS_START, -BOUNDS_START};
    for (int i = 0; i < g.width; i++) {
        for (int j = 0; j < g.height; j++) AddPointToBounds(g.points[i][j], mins, maxs);
    }

    PatchCollideFromGrid(g);
    return CopyResult(mins, maxs);
}

cFacetSet_t* CM_GenerateTriangleSoupCollide(int numVertexes, const vec3_t* vertexes, int numIndexes,
                                            const int* indexes) {
    // One or two indexes beyond the last full triple are ignored.
    int numTriangles = numIndexes / 3;
    if (numTriangles > MAX_TRIANGLES) Sys::ThrowDropError("CM_FindPlane: SHADER_MAX_TRIANGLES");
    for (int i = 0; i < numTriangles; i++) {
        Triangle& t = triangles[i];
        for (int k = 0; k < 3; k++) {
            int index = indexes[i * 3 + k];
            if (index < 0 || index >= numVertexes) Sys::ThrowDropError("CMod_LoadSurfaces: Bad index in trisoup surface");
            t.indexes[k] = index;
            VectorCopy(vertexes[index], t.points[k]);
        }
    }

    vec3_t mins = {BOUNDS_START, BOUNDS_START, BOUNDS_START};
    vec3_t maxs = {-BOUNDS_START, -BOUNDS_START, -BOUNDS_START};
    for (int i = 0; i < numTriangles; i++) {
        for (int k = 0; k < 3; k++) AddPointToBounds(triangles[i].points[k], mins, maxs);
    }

    CM_ResetPlaneTable();
    // Surface planes go into the table before any edge plane does. A triangle without area keeps
    // -1.
    for (int i = 0; i < numTriangles; i++) {
        Triangle& t = triangles[i];
        t.plane = CM_FindPlane(t.points[0], t.points[1], t.points[2]);
    }

    for (int i = 0; i < numTriangles; i++) {
        Triangle& t = triangles[i];
        // The slot is not counted until KeepIfValid accepts the facet, so skipping a flat triangle
        // leaves no gap.
        cFacet_t& facet = NewFacet();
        facet.surfacePlane = t.plane;
        if (t.plane == -1) continue; // no borders, fails validation
        facet.numBorders = 3;
        facet.borderPlanes[0] = CM_EdgePlane(t.plane, t.points[0], t.points[1]);
        facet.borderPlanes[1] = CM_EdgePlane(t.plane, t.points[1], t.points[2]);
        facet.borderPlanes[2] = CM_EdgePlane(t.plane, t.points[2], t.points[0]);
        const float* corners[3] = {t.points[0], t.points[1], t.points[2]};
        SetBorderInwardPoints(facet, corners, 3);
        KeepIfValid(facet);
    }

    CM_Logger().Debug("CM_GenerateTriangleSoupCollide: %i planes %i facets", numPlanes, numFacets);
    return CopyResult(mins, maxs);
}

void CM_DrawDebugSurface(cmDebugDraw_t drawPoly) {
    const cFacetSet_t* sc = cm.debugFacetSet;
    if (!sc) return;
    for (int i = 0; i < sc->numFacets; i++) {
        const cFacet_t& facet = sc->facets[i];
        // Gives each border a turn and then the surface plane. A plane's polygon is cut by the
        // facet's other planes, and what remains is passed to drawPoly.
        for (int k = 0; k < facet.numBorders + 1; k++) {
            int planeNum;
            bool inward;
            if (k < facet.numBorders) {
                planeNum = facet.borderPlanes[k];
                inward = facet.borderInward[k];
            } else {
                planeNum = facet.surfacePlane;
                inward = false;
            }
            if (planeNum < 0 || planeNum >= sc->numPlanes) continue;
            float plane[4];
            // The drawn plane is turned away from the facet, while the clip planes below are
            // turned towards it, because ClipWinding keeps what is in front.
            for (int c = 0; c < 4; c++) plane[c] = inward ? -sc->planes[planeNum].plane[c] : sc->planes[planeNum].plane[c];
            ScopedWinding w(BaseWindingForPlane(plane, plane[3]));
            for (int m = 0; m < facet.numBorders + 1 && w.w; m++) {
                int other;
                bool otherInward;
                if (m < facet.numBorders) {
                    other = facet.borderPlanes[m];
                    otherInward = facet.borderInward[m];
                } else {
                    other = facet.surfacePlane;
                    otherInward = false;
                }
                if (other == planeNum || other < 0 || other >= sc->numPlanes) continue;
                float clip[4];
                for (int c = 0; c < 4; c++)
                    clip[c] = otherInward ? sc->planes[other].plane[c] : -sc->planes[other].plane[c];
                ClipWinding(&w.w, clip, clip[3], 0.1f);
            }
            // The selected facet is recognised by its address, so cm.debugFacet must point into
            // this set's own array to be drawn in colour 4.
            if (w.w) drawPoly(&facet == cm.debugFacet ? 4 : 1, w.w->numpoints, w.w->p[0]);
        }
    }
}
