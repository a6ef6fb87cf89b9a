// Queries on the loaded world: the leaf of a point, visibility between
// points, and the entity text token by token.
#include "common/BspFormat.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Parse.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/tr_local.h"

bspNode_t* R_PointInLeaf(const vec3_t p) {
    if (!tr.world) Sys::ThrowDropError("R_PointInLeaf: bad model");
    bspNode_t* node = tr.world->nodes;
    while (node->contents == -1) {
        const plane_t* plane = node->plane;
        float d = p[0] * plane->normal[0] + p[1] * plane->normal[1] + (p[2] * plane->normal[2] - plane->dist);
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
    return (row[c >> 3] & (1 << (c & 7))) != 0;
}

} // namespace

bool R_InPVS(const vec3_t p1, const vec3_t p2) {
    if (!tr.world) Sys::ThrowDropError("R_PointInLeaf: bad model");
    return InRow(tr.world->vis, p1, p2);
}

bool R_InPVSOfPVS(const vec3_t p1, const vec3_t p2) {
    if (!tr.world) Sys::ThrowDropError("R_PointInLeaf: bad model");
    return InRow(tr.world->pvsOfPvs, p1, p2);
}

void RE_SetWorldVisData(const uint8_t* vis) { tr.externalVisData = vis; }

int R_GetEntityToken(char* buffer, int size) {
    world_t* w = tr.world;
    if (size > 0) buffer[0] = '\0';
    if (!w || !w->entityString) return 0;
    const char* cursor = w->entityCursor;
    const char* token = COM_ParseExt(&cursor, 1);
    if (size > 0) Q_strncpyz(buffer, token, size);
    if (!token[0]) {
        w->entityCursor = w->entityString;
        return 0;
    }
    w->entityCursor = const_cast<char*>(cursor);
    return 1;
}
