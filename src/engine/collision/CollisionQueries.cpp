// Point, leaf, cluster and area questions on the loaded collision map.
#include "engine/collision/CollisionModel.h"

#include "engine/core/Errors.h"

// Answers point, leaf, cluster and area questions from the loaded map in cm. A point walks the
// node tree to a leaf, and the leaf's cluster, area and brush list feed the other queries. Area
// connectivity is kept in two stages: portal changes alter the counts in cm.areaPortals, then a
// reflood gives connected areas the same floodnum. Connection tests and area bits read only
// floodnum, so a count changed without a reflood goes unnoticed.
int c_pointcontents;

namespace {

// Spreads floodnum depth-first through open portals. Meeting an area already numbered differently
// in this pass means a portal is open in one direction only, which is a drop error.
void FloodArea_r(int areaNum, int floodnum) {
    cArea_t& area = cm.areas[areaNum];
    if (area.floodvalid == cm.floodvalid) {
        if (area.floodnum == floodnum) return;
        Sys::ThrowDropError("FloodArea_r: reflooded");
    }
    // Marked before the recursion, so that loops of areas end at the check above.
    area.floodnum = floodnum;
    area.floodvalid = cm.floodvalid;
    const int* portals = cm.areaPortals + static_cast<int64_t>(areaNum) * cm.numAreas;
    for (int i = 0; i < cm.numAreas; i++) {
        if (portals[i] > 0) FloodArea_r(i, floodnum);
    }
}

const cLeaf_t& ClipHandleToLeaf(int handle) {
    if (handle < 0) Sys::ThrowDropError("CM_ClipHandleToModel: bad handle %i", handle);
    if (handle < cm.numSubModels) return cm.cmodels[handle].leaf;
    if (handle == BOX_MODEL_HANDLE || handle == CAPSULE_MODEL_HANDLE) return box_model.leaf;
    Sys::ThrowDropError("CM_ClipHandleToModel: bad handle %i (max %d)", handle, cm.numSubModels);
}

// Cheap rejection before the plane tests; the 0.125 margin keeps borderline points for those tests
// to decide.
bool OutsideWidenedBounds(const cBrush_t& b, const vec3_t p) {
    for (int k = 0; k < 3; k++) {
        if (p[k] - 0.125f > b.bounds[1][k] || p[k] + 0.125f < b.bounds[0][k]) return true;
    }
    return false;
}

} // namespace

// Needs at least one node, so callers check cm.numNodes first.
int CM_PointLeafIndex(const vec3_t p) {
    c_pointcontents++;
    int num = 0;
    // The loader refused node graphs with cycles, so this reaches a leaf.
    while (num >= 0) {
        const cNode_t& node = cm.nodes[num];
        const plane_t& plane = *node.plane;
        // For types 0 to 2 the type doubles as the axis index, which saves the dot product.
        float d = plane.type < 3 ? p[plane.type] - plane.dist : DotProduct(plane.normal, p) - plane.dist;
        num = node.children[d < 0 ? 1 : 0];
    }
    // Undoes the child encoding: -1 gives leaf 0, -6 gives leaf 5.
    return -1 - num;
}

int CM_PointLeafnum(const vec3_t p) {
    if (!cm.numNodes) return 0;
    return CM_PointLeafIndex(p);
}

int CM_LeafCluster(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs) Sys::ThrowDropError("CM_LeafArea: bad number");
    return cm.leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs) Sys::ThrowDropError("CM_LeafArea: bad number");
    return cm.leafs[leafnum].area;
}

const uint8_t* CM_ClusterPVS(int cluster) {
    if (cluster < 0 || cluster >= cm.numClusters || !cm.vised) return cm.visibility;
    return cm.visibility + static_cast<int64_t>(cluster) * cm.clusterBytes;
}

bool CM_AreaPairConnected(int area1, int area2) {
    if (CM_GetSettings().noAreas) return true;
    if (area1 < 0 || area2 < 0) return false;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas) Sys::ThrowDropError("area >= cm.numAreas");
    return cm.areas[area1].floodnum == cm.areas[area2].floodnum;
}

int CM_WriteAreaBits(uint8_t* buffer, int area) {
    // Rounds up to whole bytes: 9 areas take 2.
    int bytes = (cm.numAreas + 7) >> 3;
    if (area == -1 || CM_GetSettings().noAreas) {
        for (int i = 0; i < bytes; i++) buffer[i] = 0xFF;
        return bytes;
    }
    // Areas below -1 were refused at load; one beyond the table names no area.
    if (area < 0 || area >= cm.numAreas) return bytes;
    int floodnum = cm.areas[area].floodnum;
    for (int i = 0; i < cm.numAreas; i++) {
        // Bits are only ORed in, so the caller must clear the buffer beforehand. Area 10 sets bit
        // 2 of byte 1.
        if (cm.areas[i].floodnum == floodnum) buffer[i >> 3] |= 1 << (i & 7);
    }
    return bytes;
}

void CM_AdjustAreaPortalState(int area1, int area2, bool open) {
    // The areas come from the game module: negative ones are refused as well.
    if (area1 < 0 || area2 < 0 || area1 >= cm.numAreas || area2 >= cm.numAreas)
        Sys::ThrowDropError("CM_AdjustAreaPortalState: bad area number");
    // Both directions are counted so the flood works from either side. With 4 areas, the pair 1
    // and 2 uses entries 6 and 9.
    int& forward = cm.areaPortals[static_cast<int64_t>(area1) * cm.numAreas + area2];
    int& backward = cm.areaPortals[static_cast<int64_t>(area2) * cm.numAreas + area1];
    if (open) {
        forward++;
        backward++;
    } else if (backward) {
        forward--;
        backward--;
        if (backward < 0) Sys::ThrowDropError("CM_AdjustAreaPortalState: negative reference count");
    }
    CM_RefloodAreas();
}

void CM_RefloodAreas() {
    // A new pass number makes every area's old mark stale without clearing the table.
    cm.floodvalid++;
    int floodnum = 0;
    for (int i = 0; i < cm.numAreas; i++) {
        if (cm.areas[i].floodvalid == cm.floodvalid) continue;
        floodnum++;
        FloodArea_r(i, floodnum);
    }
}

int CM_PointContents(const vec3_t p, int handle) {
    if (!cm.numNodes) return 0;
    const cLeaf_t* leaf;
    if (handle == 0) {
        leaf = &cm.leafs[CM_PointLeafIndex(p)];
    } else {
        leaf = &ClipHandleToLeaf(handle);
    }
    // A leaf with no area counts as solid, whatever its brushes.
    if (leaf->area == -1) return CONTENTS_SOLID;

    int contents = 0;
    for (int k = 0; k < leaf->numLeafBrushes; k++) {
        const cBrush_t& b = cm.brushes[leaf->leafBrushes[k]];
        if (OutsideWidenedBounds(b, p)) continue;
        if (b.numsides < 0) continue;
        int i = 0;
        for (; i < b.numsides; i++) {
            const plane_t& plane = *b.sides[i].plane;
            // One plane with the point in front puts it outside the brush; a point exactly on a
            // plane still counts as inside.
            if (DotProduct(p, plane.normal) > plane.dist) break;
        }
        if (i == b.numsides) contents |= b.contents;
    }
    return contents;
}
