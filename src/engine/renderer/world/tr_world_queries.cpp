// Queries on the loaded world: the leaf of a point, visibility between
// points, the entity text token by token, the light grid at a point, and
// which triangles and bounds a static light reaches.
#include <algorithm>
#include <cmath>

#include "common/BspFormat.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Parse.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

// Walks the BSP tree down to the leaf holding a point, and answers visibility by testing one bit
// in that leaf's cluster row. The leaf and visibility calls need a loaded tr.world and drop with
// an error without one, while the token reader and the light grid sampler return 0. The token
// reader keeps its place in the world itself, so successive calls share one cursor. Light marking
// works on the caller's triangles and uses the frustum cull to reject those outside the light.
bspNode_t* R_PointInLeaf(const vec3_t p) {
    if (!tr.world) Sys::ThrowDropError("R_PointInLeaf: bad model");
    bspNode_t* node = tr.world->nodes;
    // Contents of -1 marks an inner node; any other value ends the walk at a leaf.
    while (node->contents == -1) {
        const plane_t* plane = node->plane;
        float d = p[0] * plane->normal[0] + p[1] * plane->normal[1] + (p[2] * plane->normal[2] - plane->dist);
        // A point exactly on the plane (d == 0) goes to child 1.
        node = node->children[d > 0 ? 0 : 1];
    }
    return node;
}

namespace {

// The row of a cluster, and how many clusters it can name.
const uint8_t* ClusterRow(const uint8_t* rows, int cluster, int& numBits) {
    const world_t* w = tr.world;
    if (!w->vis || cluster < 0 || cluster >= w->numClusters) {
        numBits = w->noVisRowBytes * 8;
        return w->noVisRow;
    }
    numBits = w->clusterBytes * 8;
    // The product is widened to 64 bits so that a large table cannot overflow int.
    return rows + static_cast<int64_t>(cluster) * w->clusterBytes;
}

bool InRow(const uint8_t* rowsOf, const vec3_t p1, const vec3_t p2) {
    const bspNode_t* leaf1 = R_PointInLeaf(p1);
    int numBits;
    const uint8_t* row = ClusterRow(rowsOf, leaf1->cluster, numBits);
    const bspNode_t* leaf2 = R_PointInLeaf(p2);
    // Outside the map (cluster -1), or past what the row holds: not visible.
    int c = leaf2->cluster;
    if (c < 0 || c >= numBits) return false;
    // One bit per cluster, lowest bit first: cluster 13 is byte 1, bit 5 (mask 32).
    return (row[c >> 3] & (1 << (c & 7))) != 0;
}

} // namespace

bool R_InPVS(const vec3_t p1, const vec3_t p2) {
    // Checked here as well as in R_PointInLeaf, because tr.world is dereferenced for the argument
    // before that call is reached.
    if (!tr.world) Sys::ThrowDropError("R_PointInLeaf: bad model");
    return InRow(tr.world->vis, p1, p2);
}

bool R_InPVSOfPVS(const vec3_t p1, const vec3_t p2) {
    if (!tr.world) Sys::ThrowDropError("R_PointInLeaf: bad model");
    return InRow(tr.world->pvsOfPvs, p1, p2);
}

// Only the pointer is kept, so the data must outlive its use through tr.
void RE_SetWorldVisData(const uint8_t* vis) { tr.externalVisData = vis; }

int R_GetEntityToken(char* buffer, int size) {
    world_t* w = tr.world;
    if (size > 0) buffer[0] = '\0';
    if (!w || !w->entityString) return 0;
    const char* cursor = w->entityCursor;
    const char* token = COM_ParseExt(&cursor, 1);
    if (size > 0) Q_strncpyz(buffer, token, size);
    // An empty token ends the pass: the cursor returns to the start, and the next call begins the
    // text again.
    if (!token[0]) {
        w->entityCursor = w->entityString;
        return 0;
    }
    w->entityCursor = const_cast<char*>(cursor);
    return 1;
}

// Returns 2 when the box is wholly behind some plane, 1 when it crosses at least one, 0 when it is
// inside them all. A crossing does not end the loop, since a later plane may still reject the box.
int R_LightFrustumCullBounds(const trStaticLight_t& l, const vec3_t mins, const vec3_t maxs) {
    bool crossing = false;
    for (const plane_t& p : l.frustum) {
        int side = BoxPlaneSide(mins, maxs, p);
        if (side == 2) return 2;
        if (side == 3) crossing = true;
    }
    return crossing ? 1 : 0;
}

// Writes facingFlag for each triangle, lit or not, so no flag from an earlier light survives, and
// returns the number lit.
int R_MarkLightTriangles(const worldVertex_t* verts, int numTriangles, worldTriangle_t* triangles, int cullType,
                         const trStaticLight_t& l) {
    int marked = 0;
    for (int t = 0; t < numTriangles; t++) {
        worldTriangle_t& tri = triangles[t];
        const float* a = verts[tri.indexes[0]].xyz;
        const float* b = verts[tri.indexes[1]].xyz;
        const float* c = verts[tri.indexes[2]].xyz;
        vec3_t ab, ac, normal;
        VectorSubtract(b, a, ab);
        VectorSubtract(c, a, ac);
        // The order ac, ab fixes the front side: a (0,0,0), b (0,1,0), c (1,0,0) gives normal
        // (0,0,1), so a point light at z 64 lights it.
        CrossProduct(ac, ab, normal);
        bool lit;
        // A triangle without area has no usable normal, so it counts as facing the light and only
        // the frustum can reject it.
        if (VectorNormalize(normal) == 0) {
            lit = true;
        } else if (cullType == CT_TWO_SIDED) {
            lit = true;
        } else if (cullType == CT_BACK_SIDED) {
            lit = false;
        } else if (l.rlType == RL_DIRECTIONAL) {
            lit = DotProduct(tr.sunDirection, normal) > 0;
        } else {
            lit = DotProduct(l.transformedOrigin, normal) - DotProduct(a, normal) > 0;
        }
        if (lit && !(r_nocull && r_nocull->integer)) {
            vec3_t mins = {99999, 99999, 99999}, maxs = {-99999, -99999, -99999};
            for (const float* p : {a, b, c})
                AddPointToBounds(p, mins, maxs);
            if (R_LightFrustumCullBounds(l, mins, maxs) == 2) lit = false;
        }
        tri.facingFlag = lit ? 1 : 0;
        if (lit) marked++;
    }
    return marked;
}

int R_SampleLightForPoint(vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction) {
    const world_t* w = tr.world;
    if (!w || !w->lightGridData1 || !w->lightGridData2) return 0;
    int first[3];
    float weights[3][2];
    for (int a = 0; a < 3; a++) {
        float v = (point[a] - w->lightGridOrigin[a]) * w->lightGridInverseSize[a];
        float c = std::floor(v), frac = v - c;
        int n = w->lightGridBounds[a];
        // Written as a negation so that NaN also lands here and never reaches the cast to int.
        if (!(c >= 0)) {
            first[a] = 0;
            weights[a][0] = 1;
            weights[a][1] = 0;
        } else if (c >= n - 1) {
            // Past the last cell the whole weight goes to the upper corner, n - 1. With n == 1 the
            // lower corner is -1, which the inside test below skips.
            first[a] = n - 2;
            weights[a][0] = 0;
            weights[a][1] = 1;
        } else {
            first[a] = static_cast<int>(c);
            // A grid position of 2.25 gives cell 2 with weight 0.75 and cell 3 with 0.25.
            weights[a][0] = 1 - frac;
            weights[a][1] = frac;
        }
    }
    vec3_t amb = {0, 0, 0}, dir = {0, 0, 0}, dirLight = {0, 0, 0};
    float total = 0;
    for (int i = 0; i < 8; i++) {
        int cell[3];
        float weight = 1;
        bool inside = true;
        for (int a = 0; a < 3; a++) {
            // Bits 0, 1 and 2 of i choose the upper corner on x, y and z: i = 5 is upper x, lower
            // y, upper z.
            int step = (i >> a) & 1;
            cell[a] = first[a] + step;
            inside = inside && cell[a] >= 0 && cell[a] < w->lightGridBounds[a];
            weight *= weights[a][step];
        }
        if (!inside) continue;
        int64_t index = (static_cast<int64_t>(cell[2]) * w->lightGridBounds[1] + cell[1]) * w->lightGridBounds[0] + cell[0];
        const uint8_t* c = w->lightGridData1 + index * 4;
        const uint8_t* d = w->lightGridData2 + index * 4;
        // Black cells carry no light sample; skipping them keeps them from darkening the result,
        // and total records the weight that remains.
        if (!c[0] && !c[1] && !c[2]) continue;
        // The fourth byte splits the colour: 255 gives ratio 2, all ambient; 0 gives ratio 0, all
        // directed.
        float ratio = c[3] * 2.0f / 255.0f;
        for (int k = 0; k < 3; k++) {
            // Byte 128 is zero and 255 is 1; byte 0 would give about -1.008, hence the clamp.
            dir[k] += weight * std::max((d[k] - 128) / 127.0f, -1.0f);
            amb[k] += weight * ratio * c[k] / 255.0f;
            dirLight[k] += weight * (2 - ratio) * c[k] / 255.0f;
        }
        total += weight;
    }
    // Rescales when corners were skipped; sums from 0.99 up are taken as complete, allowing for
    // rounding.
    if (total > 0 && total < 0.99f) {
        for (int k = 0; k < 3; k++) {
            amb[k] /= total;
            dirLight[k] /= total;
            dir[k] /= total;
        }
    }
    // The grid's direction texels hold all three components of the direction.
    if (VectorNormalize(dir) == 0) VectorSet(dir, 0, 0, 1);
    float force = R_WorldLoadSettings().forceAmbient;
    // The floor applies only when all three channels are below it, so a strongly coloured ambient
    // keeps its hue.
    if (amb[0] < force && amb[1] < force && amb[2] < force) VectorSet(amb, force, force, force);
    VectorCopy(amb, ambient);
    VectorCopy(dirLight, directed);
    VectorCopy(dir, direction);
    return 1;
}
