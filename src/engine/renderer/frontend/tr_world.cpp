// World traversal: the leaves visible from the view's cluster (five cached
// clusters, the scene's area mask), a front-to-back walk of the node tree
// culled against the frustum plane by plane, and the surfaces of each leaf.
#include <algorithm>

#include "engine/core/Log.h"
#include "engine/renderer/frontend/tr_decals.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

constexpr int VIS_SLOTS = 5;


bool AreaClosed(int area) {
    if (area < 0 || area >= MAX_MAP_AREA_BYTES * 8) return false;
    return trf.refdef.areaMask[area >> 3] & (1 << (area & 7));
}

void AddLeafSurfaces(bspNode_t* leaf, int planeBits, int decalBits = 0);

void MarkSlot(int s, int cluster, int area) {
    world_t& w = *tr.world;
    tr.visCounts[s]++;
    // The warm-up view marks every leaf: its slot must not be found again
    // under a real cluster.
    tr.visClusters[s] = trf.cullNothing ? -1 : cluster;
    if (r_showcluster) {
        r_showcluster->modified = false;
        if (r_showcluster->integer) Log::Notice("update cluster:%i  area:%i  index:%i", cluster, area, s);
    }
    int count = tr.visCounts[s];
    if (R_CvarInt(r_novis, 0) || cluster == -1 || trf.cullNothing) {
        for (int i = 0; i < w.numNodes; i++) {
            if (w.nodes[i].contents != 1) w.nodes[i].visitCounts[s] = count;
        }
        return;
    }
    bool haveRows = w.vis != nullptr;
    const uint8_t* row = (haveRows && cluster >= 0 && cluster < w.numClusters)
                             ? w.vis + static_cast<int64_t>(cluster) * w.clusterBytes
                             : w.noVisRow;
    bool keepLeafs = trf.refdef.sceneFlags & RDF_NOCULL;
    for (int i = 0; i < w.numNodes; i++) {
        bspNode_t* leaf = &w.nodes[i];
        if (haveRows && leaf->cluster >= 0 && leaf->cluster < w.numClusters) {
            if (!row || !(row[leaf->cluster >> 3] & (1 << (leaf->cluster & 7)))) continue;
        }
        if (AreaClosed(leaf->area)) continue;
        if (keepLeafs) {
            if (w.cachedNodes && w.numCachedNodes < MAX_CACHED_NODES) w.cachedNodes[w.numCachedNodes++] = leaf;
            AddLeafSurfaces(leaf, 31);
            continue;
        }
        for (bspNode_t* n = leaf; n && n->visitCounts[s] != count; n = n->parent) n->visitCounts[s] = count;
    }
}

// How many marks ahead the surface records of a leaf are fetched: the walk
// of an open map's every leaf misses the cache on nearly every record, and
// these loads overlap when asked for early (on halls_40k about a tenth
// fewer cycles in the world walk).
constexpr int64_t MARKS_AHEAD = 4;

void AddLeafSurfaces(bspNode_t* leaf, int planeBits, int decalBits) {
    const world_t& w = *tr.world;
    trf.pc.leafs++;
    viewParms_t& vp = trf.viewParms;
    AddPointToBounds(leaf->mins, vp.visBounds[0], vp.visBounds[1]);
    AddPointToBounds(leaf->maxs, vp.visBounds[0], vp.visBounds[1]);
    const int64_t first = leaf->firstMarkSurface;
    if (first < 0) return;
    const int64_t end = std::min<int64_t>(first + leaf->numMarkSurfaces, w.numMarkSurfaces);
    // A leaf draws its merged surfaces in place of their members, and
    // decals land on the members.
    bspSurface_t* const* drawnList = w.viewSurfaces;
    bspSurface_t* const* targetList = w.markSurfaces;
    const int viewCount = trf.viewCount;
    for (int64_t mark = first; mark < end; mark++) {
        if (mark + MARKS_AHEAD < end) {
            __builtin_prefetch(drawnList[mark + MARKS_AHEAD]);
            __builtin_prefetch(targetList[mark + MARKS_AHEAD]);
        }
        bspSurface_t* drawn = drawnList[mark];
        bspSurface_t* target = targetList[mark];
        if (!drawn || !target) continue;
        // Most marks of a leaf were added by a neighbour leaf already; a
        // member of a merged surface added for an earlier member still takes
        // its decals, once per view like every other target.
        const bool fresh = target->visitCount != viewCount;
        const bool added = drawn->visitCount != viewCount && R_AddBspSurface(drawn, drawn->fogIndex, planeBits);
        if (added || fresh) R_ProjectDecalsOntoSurface(decalBits, target);
        target->visitCount = viewCount;
    }
}

void WalkWorldNode(bspNode_t* node, int planeBits, int decalBits) {
    const int slot = tr.visIndex;
    const int count = tr.visCounts[slot];
    const bool noCull = R_CullsNothing();
    const vec3_t& eye = trf.viewParms.orientation.origin;
    while (node) {
        if (node->visitCounts[slot] != count) return;
        if (node->contents != -1 && node->numMarkSurfaces == 0) return;
        if (!noCull) {
            for (int i = 0; i < 5; i++) {
                if (!(planeBits & (1 << i))) continue;
                int side = BoxPlaneSide(node->mins, node->maxs, trf.viewParms.frustum[i]);
                if (side == 2) return;
                if (side == 1) planeBits &= ~(1 << i);
            }
        }
        if (tr.frameNodes[0]) tr.frameNodes[0][tr.numFrameNodes[0]++] = node;
        decalBits = R_DecalBitsForNode(node, decalBits);
        if (node->contents != -1) {
            AddLeafSurfaces(node, planeBits, decalBits);
            return;
        }
        const plane_t& p = *node->plane;
        float d = DotProduct(p.normal, eye) - p.dist;
        int near = d > 0 ? 0 : 1;
        WalkWorldNode(node->children[near], planeBits, decalBits);
        node = node->children[near ^ 1];
    }
}

} // namespace

void R_MarkVisibleLeaves() {
    if (R_CvarInt(r_lockpvs, 0)) return;
    const bspNode_t* leaf = R_PointInLeaf(trf.viewParms.pvsOrigin);
    int cluster = leaf->cluster;
    if (trf.refdef.areaMaskModified) {
        tr.visIndex = 0;
        for (int& c : tr.visClusters) c = -1;
        MarkSlot(0, cluster, leaf->area);
        return;
    }
    bool showChanged = r_showcluster && r_showcluster->modified;
    for (int s = 0; s < VIS_SLOTS; s++) {
        if (tr.visClusters[s] != cluster || showChanged) continue;
        if (s != tr.visIndex && r_showcluster && r_showcluster->integer)
            Log::Notice("found cluster:%i  area:%i  index:%i", cluster, leaf->area, s);
        tr.visIndex = s;
        return;
    }
    tr.visIndex = (tr.visIndex + 1) % VIS_SLOTS;
    MarkSlot(tr.visIndex, cluster, leaf->area);
}

void R_AddWorldSurfaces() {
    world_t& w = *tr.world;
    if ((trf.refdef.sceneFlags & RDF_NOCULL) && w.numCachedNodes > 0) {
        for (int i = 0; i < w.numCachedNodes; i++) AddLeafSurfaces(w.cachedNodes[i], 31);
        return;
    }
    R_MarkVisibleLeaves();
    tr.numFrameNodes[0] = 0;
    WalkWorldNode(w.nodes, 31, R_SceneDecalBits());
    R_AddWorldDecals();
}

bool R_AddBspSurface(bspSurface_t* surf, int fogNum, int planeBits) {
    if (surf->visitCount == trf.viewCount) return false;
    surf->visitCount = trf.viewCount;
    const int32_t* data = reinterpret_cast<const int32_t*>(surf->data);
    if (!R_CullsNothing()) {
        switch (*data) {
        case SF_GRID:
            if (R_CvarInt(r_nocurves, 0)) return true;
            break;
        case SF_FACE:
            if (R_CvarInt(r_facePlaneCull, 1)) {
                const faceSurface_t* face = reinterpret_cast<const faceSurface_t*>(data);
                float d = DotProduct(face->plane.normal, trf.orientation.viewOrigin) - face->plane.dist;
                const shader_t* shader = R_WorldMaterialShader(surf->shader ? surf->shader : R_WorldDefaultMaterial());
                int cullType = shader ? shader->cullType : 0;
                if ((cullType == 0 && d < -8) || (cullType == 2 && d > 8)) {
                    trf.pc.planeOut++;
                    return true;
                }
                trf.pc.planeIn++;
            }
            break;
        case SF_TRIANGLES:
        case SF_VBO_MESH:
            break;
        default:
            return true;
        }
        if (planeBits) {
            // Faces, grids, soups and meshes all lead with their bounds.
            const vec3_t* bounds = reinterpret_cast<const vec3_t*>(data + 1);
            int cull = trf.currentEntity == &trWorldEntity ? R_CullWorldBounds(bounds) : R_CullLocalBounds(bounds);
            if (cull == CULL_OUT) {
                trf.pc.boxOut++;
                return true;
            }
            if (cull == CULL_CLIP) {
                trf.pc.boxClip++;
            } else {
                trf.pc.boxIn++;
            }
        }
    }
    const worldMaterial_t* material = surf->shader ? surf->shader : R_WorldDefaultMaterial();
    R_AddDrawSurf(data, R_WorldMaterialShader(material), material, surf->lightmapNum, fogNum, true);
    return true;
}
