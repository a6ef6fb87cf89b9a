// The world's static vertex and index buffers: every face, grid and triangle
// surface packed in material order, and the merged draw surfaces of a leaf.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// The fields that faces, grids and triangle soups share.
struct SurfaceGeometry {
    vec3_t* bounds;
    int numVerts;
    worldVertex_t* verts;
    int numTriangles;
    worldTriangle_t* triangles;
    int* firstVert;
    int* firstTriangle;
    VBO_t** vbo;
    IBO_t** ibo;
};

template <typename T> SurfaceGeometry GeometryOf(T* s) {
    return {s->bounds,     s->numVerts,       s->verts, s->numTriangles, s->triangles,
            &s->firstVert, &s->firstTriangle, &s->vbo,  &s->ibo};
}

bool Geometry(const bspSurface_t* surf, SurfaceGeometry& out) {
    if (!surf->data) return false;
    switch (*surf->data) {
    case SF_FACE: out = GeometryOf(reinterpret_cast<faceSurface_t*>(surf->data)); return true;
    case SF_GRID: out = GeometryOf(reinterpret_cast<gridSurface_t*>(surf->data)); return true;
    case SF_TRIANGLES: out = GeometryOf(reinterpret_cast<triangleSurface_t*>(surf->data)); return true;
    default: return false;
    }
}

// The geometry of every surface, read once in the order the records lie on
// the hunk: the passes below visit surfaces by leaf and by material, and
// following each surface's pointer there again cost more than the packing
// itself (measured on a map of 24,640 surfaces).
struct GeometryTable {
    struct Box {
        vec3_t mins, maxs;
    };
    std::vector<SurfaceGeometry> geometry;
    std::vector<Box> bounds;
    std::vector<uint8_t> isStatic;
    // Filled as the surfaces are packed, and written to their records at the
    // end, in the order the records lie.
    std::vector<int> firstVert, firstTriangle;

    explicit GeometryTable(const world_t& w)
        : geometry(w.numSurfaces), bounds(w.numSurfaces), isStatic(w.numSurfaces), firstVert(w.numSurfaces),
          firstTriangle(w.numSurfaces) {
        for (int i = 0; i < w.numSurfaces; i++) {
            const bspSurface_t* surf = &w.surfaces[i];
            isStatic[i] = Geometry(surf, geometry[i]) && !surf->shader->isSky && !surf->shader->isPortal;
            if (!isStatic[i]) continue;
            VectorCopy(geometry[i].bounds[0], bounds[i].mins);
            VectorCopy(geometry[i].bounds[1], bounds[i].maxs);
        }
    }
};

// Within each leaf the first surface of a material, fog and lightmap leads
// a group that every later one of the same three joins. A leaf's surfaces
// are sorted by those three and their place in the leaf, so a leaf of many
// surfaces costs no more than a sort of them.
void MakeMergeGroups(world_t& w, const GeometryTable& table) {
    struct Entry {
        const worldMaterial_t* shader;
        int fogIndex, lightmapNum, place;
        bspSurface_t* surf;
        bool operator<(const Entry& o) const {
            if (shader != o.shader) return shader < o.shader;
            if (fogIndex != o.fogIndex) return fogIndex < o.fogIndex;
            if (lightmapNum != o.lightmapNum) return lightmapNum < o.lightmapNum;
            return place < o.place;
        }
        bool SameGroup(const Entry& o) const {
            return shader == o.shader && fogIndex == o.fogIndex && lightmapNum == o.lightmapNum;
        }
    };
    // Taken by a surface of this leaf, for the time its group is not known.
    constexpr int32_t PENDING = INT32_MAX;
    std::vector<Entry> entries;
    for (int leafNum = 0; leafNum < w.numNodes - w.numInnerNodes; leafNum++) {
        const bspNode_t& leaf = w.nodes[w.numInnerNodes + leafNum];
        bspSurface_t** list = w.markSurfaces + leaf.firstMarkSurface;
        entries.clear();
        for (int j = 0; j < leaf.numMarkSurfaces; j++) {
            bspSurface_t* surf = list[j];
            // A surface listed twice in a leaf joins at its first place.
            if (surf->visitCount != -1 || !table.isStatic[surf - w.surfaces]) continue;
            surf->visitCount = PENDING;
            entries.push_back({surf->shader, surf->fogIndex, surf->lightmapNum, j, surf});
        }
        std::sort(entries.begin(), entries.end());
        for (size_t first = 0; first < entries.size();) {
            size_t end = first + 1;
            while (end < entries.size() && entries[end].SameGroup(entries[first]))
                end++;
            bspSurface_t* leader = entries[first].surf;
            for (size_t k = first; k < end; k++) {
                entries[k].surf->visitCount = static_cast<int32_t>(leader - w.surfaces);
                entries[k].surf->lightStamp = entries[k].place;
                entries[k].surf->scratch = leafNum;
            }
            // A group of one is no group: its surface stays free for a later leaf.
            if (end - first == 1) {
                leader->visitCount = -1;
                leader->lightStamp = -1;
            }
            first = end;
        }
    }
}

// How far ahead the packing asks for the records of the surfaces it comes
// to (measured: the packing of 24,640 faces took a sixth less time).
constexpr size_t PREFETCH_AHEAD = 8;

// The static surfaces by material, lightmap, fog, leaf and place in the leaf.
// Equal keys keep surface order, so every run builds the same buffers. The
// keys are sorted apart from the surfaces, in one array.
std::vector<bspSurface_t*> SortedSurfaces(const world_t& w, const GeometryTable& table, int numStatic) {
    struct Key {
        const worldMaterial_t* shader;
        int32_t lightmapNum, fogIndex, leaf, place, index;
        bool operator<(const Key& o) const {
            if (shader != o.shader) return shader < o.shader;
            if (lightmapNum != o.lightmapNum) return lightmapNum < o.lightmapNum;
            if (fogIndex != o.fogIndex) return fogIndex < o.fogIndex;
            if (leaf != o.leaf) return leaf < o.leaf;
            if (place != o.place) return place < o.place;
            return index < o.index;
        }
    };
    std::vector<Key> keys;
    keys.reserve(numStatic);
    for (int i = 0; i < w.numSurfaces; i++) {
        if (!table.isStatic[i]) continue;
        const bspSurface_t& s = w.surfaces[i];
        keys.push_back({s.shader, s.lightmapNum, s.fogIndex, s.scratch, s.lightStamp, i});
    }
    std::sort(keys.begin(), keys.end());
    std::vector<bspSurface_t*> sorted;
    sorted.reserve(keys.size());
    for (const Key& key : keys)
        sorted.push_back(&w.surfaces[key.index]);
    return sorted;
}

worldGpuVertex_t PackVertex(const worldVertex_t& v) {
    worldGpuVertex_t out;
    for (int k = 0; k < 3; k++)
        out.xyz[k] = v.xyz[k];
    for (int k = 0; k < 4; k++) {
        out.color[k] = v.color[k];
        out.qtangent[k] = v.qtangent[k];
    }
    out.texCoords[0] = FloatToHalf(v.st[0]);
    out.texCoords[1] = FloatToHalf(v.st[1]);
    out.texCoords[2] = FloatToHalf(v.lightmap[0]);
    out.texCoords[3] = FloatToHalf(v.lightmap[1]);
    return out;
}

void MergeLeafSurfaces(world_t& w, const std::vector<bspSurface_t*>& sorted, const GeometryTable& table) {
    std::vector<std::pair<size_t, size_t>> runs;
    int numUnmerged = 0;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i + 1;
        if (sorted[i]->visitCount < 0) {
            numUnmerged++;
            i = j;
            continue;
        }
        while (j < sorted.size() && sorted[j]->visitCount == sorted[i]->visitCount)
            j++;
        runs.emplace_back(i, j);
        i = j;
    }
    w.mergedSurfaces = R_HunkArray<bspSurface_t>(static_cast<int64_t>(runs.size()));
    w.numMergedSurfaces = 0;
    // Group number (its leader's surface index) to its merged surface.
    std::vector<bspSurface_t*> mergedOf(w.numSurfaces, nullptr);
    for (const auto& run : runs) {
        auto* mesh = R_HunkArray<vboMeshSurface_t>(1);
        mesh->surfaceType = SF_VBO_MESH;
        VectorSet(mesh->bounds[0], 99999, 99999, 99999);
        VectorSet(mesh->bounds[1], -99999, -99999, -99999);
        const bspSurface_t* first = sorted[run.first];
        mesh->firstIndex = table.firstTriangle[first - w.surfaces] * 3;
        for (size_t k = run.first; k < run.second; k++) {
            const size_t index = sorted[k] - w.surfaces;
            const SurfaceGeometry& g = table.geometry[index];
            BoundsUnion(mesh->bounds[0], mesh->bounds[1], table.bounds[index].mins, table.bounds[index].maxs);
            mesh->numIndexes += g.numTriangles * 3;
            mesh->numVerts += g.numVerts;
        }
        if (!mesh->numIndexes || !mesh->numVerts) continue;
        R_BoundsToSphere(mesh->bounds[0], mesh->bounds[1], mesh->origin, mesh->radius);
        mesh->shader = first->shader;
        mesh->lightmapNum = first->lightmapNum;
        mesh->fogIndex = first->fogIndex;
        mesh->vbo = w.vbo;
        mesh->ibo = w.ibo;
        bspSurface_t& merged = w.mergedSurfaces[w.numMergedSurfaces++];
        merged.visitCount = -1;
        merged.shader = first->shader;
        merged.lightmapNum = first->lightmapNum;
        merged.fogIndex = first->fogIndex;
        merged.data = &mesh->surfaceType;
        mergedOf[first->visitCount] = &merged;
    }
    for (int i = 0; i < w.numMarkSurfaces; i++) {
        int group = w.viewSurfaces[i]->visitCount;
        if (group >= 0 && mergedOf[group]) w.viewSurfaces[i] = mergedOf[group];
    }
    for (bspSurface_t* surf : sorted)
        if (surf->visitCount >= 0) surf->mergedInto = mergedOf[surf->visitCount];
    Log::Debug("Processed %d surfaces into %d merged, %d unmerged", static_cast<int>(sorted.size()),
               w.numMergedSurfaces, numUnmerged);
}

} // namespace

void R_CreateWorldBuffers() {
    world_t& w = *R_LoadingWorld();
    auto start = std::chrono::steady_clock::now();
    GeometryTable table(w);
    int64_t numVerts = 0, numTriangles = 0;
    int numStatic = 0;
    for (int i = 0; i < w.numSurfaces; i++) {
        if (!table.isStatic[i]) continue;
        numVerts += table.geometry[i].numVerts;
        numTriangles += table.geometry[i].numTriangles;
        numStatic++;
    }
    if (!numVerts || !numTriangles || !numStatic) return;
    // Buffer indexes are 32-bit, as are the counts of the world record.
    if (numVerts > INT32_MAX / 2 || numTriangles > INT32_MAX / 6)
        Sys::ThrowDropError("LoadMap: %s has too much geometry (%d vertices, %d triangles)", w.name, numVerts,
                            numTriangles);

    for (int i = 0; i < w.numSurfaces; i++) {
        w.surfaces[i].visitCount = -1;
        w.surfaces[i].lightStamp = -1;
        w.surfaces[i].scratch = 0;
    }
    MakeMergeGroups(w, table);

    std::vector<bspSurface_t*> sorted = SortedSurfaces(w, table, numStatic);

    Log::Debug("...calculating world VBO ( %i verts %i tris )", static_cast<int>(numVerts),
               static_cast<int>(numTriangles));
    // Each static surface's records are copied in whole below.
    w.verts = R_HunkArrayToFill<worldVertex_t>(numVerts);
    w.triangles = R_HunkArrayToFill<worldTriangle_t>(numTriangles);
    std::vector<worldGpuVertex_t> gpuVerts(numVerts);
    std::vector<int32_t> gpuIndexes(numTriangles * 3);
    std::vector<worldSpriteRange_t> sprites;
    for (size_t i = 0; i < sorted.size(); i++) {
        bspSurface_t* surf = sorted[i];
        // Sorted surfaces lie all over the hunk: ask for the ones ahead early.
        if (i + PREFETCH_AHEAD < sorted.size()) {
            const SurfaceGeometry& ahead = table.geometry[sorted[i + PREFETCH_AHEAD] - w.surfaces];
            __builtin_prefetch(ahead.verts);
            __builtin_prefetch(ahead.triangles);
        }
        const SurfaceGeometry& g = table.geometry[surf - w.surfaces];
        int firstVert = w.numVerts;
        table.firstVert[surf - w.surfaces] = firstVert;
        table.firstTriangle[surf - w.surfaces] = w.numTriangles;
        worldTriangle_t* triangles = w.triangles + w.numTriangles;
        int32_t* indexes = gpuIndexes.data() + static_cast<int64_t>(w.numTriangles) * 3;
        for (int t = 0; t < g.numTriangles; t++) {
            triangles[t] = g.triangles[t];
            for (int k = 0; k < 3; k++)
                indexes[t * 3 + k] = triangles[t].indexes[k] += firstVert;
        }
        worldVertex_t* verts = w.verts + firstVert;
        worldGpuVertex_t* packed = gpuVerts.data() + firstVert;
        for (int v = 0; v < g.numVerts; v++) {
            verts[v] = g.verts[v];
            packed[v] = PackVertex(g.verts[v]);
        }
        if (surf->shader->autoSpriteMode)
            sprites.push_back({surf->shader, firstVert, g.numVerts, g.numTriangles * 3});
        w.numVerts += g.numVerts;
        w.numTriangles += g.numTriangles;
    }
    worldBufferData_t data = {"staticWorld_VBO 0", "staticWorld_IBO 0", &gpuVerts, &gpuIndexes, &sprites};
    R_UploadWorldBuffers(data, &w.vbo, &w.ibo);

    if (R_WorldLoadSettings().mergeLeafSurfaces) MergeLeafSurfaces(w, sorted, table);

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Log::Debug("world VBO calculation time = %5.2f seconds", seconds);
    for (int i = 0; i < w.numSurfaces; i++) {
        if (!table.isStatic[i]) continue;
        const SurfaceGeometry& g = table.geometry[i];
        *g.firstVert = table.firstVert[i];
        *g.firstTriangle = table.firstTriangle[i];
        *g.vbo = w.vbo;
        *g.ibo = w.ibo;
        w.surfaces[i].visitCount = -1;
        w.surfaces[i].lightStamp = -1;
        w.surfaces[i].scratch = 0;
    }
}
