// The world's static vertex and index buffers: every face, grid and triangle
// surface packed in material order, and the merged draw surfaces of a leaf.
#include <algorithm>
#include <chrono>
#include <map>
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

bool IsStaticSurface(const bspSurface_t* surf) {
    SurfaceGeometry g;
    return Geometry(surf, g) && !surf->shader->isSky && !surf->shader->isPortal;
}

// Within each leaf the first surface of a material, fog and lightmap leads
// a group that every later one of the same three joins. Leaders are found
// through a table per leaf, so a leaf of many surfaces costs no more than
// a pass over them.
void MakeMergeGroups(world_t& w) {
    struct Key {
        const worldMaterial_t* shader;
        int fogIndex, lightmapNum;
        bool operator<(const Key& o) const {
            if (shader != o.shader) return shader < o.shader;
            if (fogIndex != o.fogIndex) return fogIndex < o.fogIndex;
            return lightmapNum < o.lightmapNum;
        }
    };
    struct Group {
        bspSurface_t* leader;
        bool joined;
    };
    std::map<Key, Group> groups;
    for (int leafNum = 0; leafNum < w.numNodes - w.numInnerNodes; leafNum++) {
        const bspNode_t& leaf = w.nodes[w.numInnerNodes + leafNum];
        bspSurface_t** list = w.markSurfaces + leaf.firstMarkSurface;
        groups.clear();
        for (int j = 0; j < leaf.numMarkSurfaces; j++) {
            bspSurface_t* surf = list[j];
            if (surf->visitCount != -1 || !IsStaticSurface(surf)) continue;
            auto found = groups.emplace(Key{surf->shader, surf->fogIndex, surf->lightmapNum}, Group{surf, false});
            Group& group = found.first->second;
            surf->visitCount = static_cast<int32_t>(group.leader - w.surfaces);
            surf->lightStamp = j;
            surf->scratch = leafNum;
            if (!found.second) group.joined = true;
        }
        for (auto& entry : groups) {
            if (entry.second.joined) continue;
            entry.second.leader->visitCount = -1;
            entry.second.leader->lightStamp = -1;
        }
    }
}

bool SurfaceOrder(const bspSurface_t* a, const bspSurface_t* b) {
    if (a->shader != b->shader) return a->shader < b->shader;
    if (a->lightmapNum != b->lightmapNum) return a->lightmapNum < b->lightmapNum;
    if (a->fogIndex != b->fogIndex) return a->fogIndex < b->fogIndex;
    if (a->scratch != b->scratch) return a->scratch < b->scratch;
    if (a->lightStamp != b->lightStamp) return a->lightStamp < b->lightStamp;
    // Equal keys keep surface order, so every run builds the same buffers.
    return a < b;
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

void MergeLeafSurfaces(world_t& w, const std::vector<bspSurface_t*>& sorted) {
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
        SurfaceGeometry g;
        Geometry(first, g);
        mesh->firstIndex = *g.firstTriangle * 3;
        for (size_t k = run.first; k < run.second; k++) {
            Geometry(sorted[k], g);
            BoundsUnion(mesh->bounds[0], mesh->bounds[1], g.bounds[0], g.bounds[1]);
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
    int64_t numVerts = 0, numTriangles = 0;
    int numStatic = 0;
    for (int i = 0; i < w.numSurfaces; i++) {
        SurfaceGeometry g;
        if (!IsStaticSurface(&w.surfaces[i]) || !Geometry(&w.surfaces[i], g)) continue;
        numVerts += g.numVerts;
        numTriangles += g.numTriangles;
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
    MakeMergeGroups(w);

    std::vector<bspSurface_t*> sorted;
    sorted.reserve(numStatic);
    for (int i = 0; i < w.numSurfaces; i++) {
        if (IsStaticSurface(&w.surfaces[i])) sorted.push_back(&w.surfaces[i]);
    }
    std::sort(sorted.begin(), sorted.end(), SurfaceOrder);

    Log::Debug("...calculating world VBO ( %i verts %i tris )", static_cast<int>(numVerts),
               static_cast<int>(numTriangles));
    w.verts = R_HunkArray<worldVertex_t>(numVerts);
    w.triangles = R_HunkArray<worldTriangle_t>(numTriangles);
    std::vector<worldGpuVertex_t> gpuVerts;
    std::vector<int32_t> gpuIndexes;
    gpuVerts.reserve(numVerts);
    gpuIndexes.reserve(numTriangles * 3);
    std::vector<worldSpriteRange_t> sprites;
    for (bspSurface_t* surf : sorted) {
        SurfaceGeometry g;
        Geometry(surf, g);
        *g.firstVert = w.numVerts;
        *g.firstTriangle = w.numTriangles;
        for (int t = 0; t < g.numTriangles; t++) {
            worldTriangle_t& out = w.triangles[w.numTriangles + t];
            out = g.triangles[t];
            for (int32_t& index : out.indexes) {
                index += *g.firstVert;
                gpuIndexes.push_back(index);
            }
        }
        for (int v = 0; v < g.numVerts; v++) {
            w.verts[w.numVerts + v] = g.verts[v];
            gpuVerts.push_back(PackVertex(g.verts[v]));
        }
        if (surf->shader->autoSpriteMode)
            sprites.push_back({surf->shader, *g.firstVert, g.numVerts, g.numTriangles * 3});
        w.numVerts += g.numVerts;
        w.numTriangles += g.numTriangles;
    }
    worldBufferData_t data = {"staticWorld_VBO 0", "staticWorld_IBO 0", &gpuVerts, &gpuIndexes, &sprites};
    R_UploadWorldBuffers(data, &w.vbo, &w.ibo);

    if (R_WorldLoadSettings().mergeLeafSurfaces) MergeLeafSurfaces(w, sorted);

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Log::Debug("world VBO calculation time = %5.2f seconds", seconds);
    for (bspSurface_t* surf : sorted) {
        SurfaceGeometry g;
        Geometry(surf, g);
        *g.vbo = w.vbo;
        *g.ibo = w.ibo;
        surf->visitCount = -1;
        surf->lightStamp = -1;
        surf->scratch = 0;
    }
}
