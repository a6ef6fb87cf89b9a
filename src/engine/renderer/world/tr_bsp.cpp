// Loading a map (BSP) file into the renderer's world record.
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/shared/tr_globals.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_queries.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"
#include "engine/renderer/world/tr_curve.h"
#include "engine/renderer/world/tr_light.h"

namespace {

// The one world record, reused for every load. The loading functions below fill it directly
// through this static, R_LoadingWorld hands out its address, and LoadWorld starts by resetting it
// to an empty world_t. tr.world stays null until LoadWorld has run its loading steps, so code that
// looks at tr.world does not meet a half-filled record. The name is set right after the reset
// because the error messages of the later steps print it.
world_t s_worldData;
// The data of every patch whose material is not drawn.
surfaceType_t skipData = SF_SKIP;

// The renderer core registers these cvars; the loader reads them by name
// when a load starts, so a cvar not (yet) registered reads as its default.
bool BoolSetting(const char* name, bool defaultValue) {
    std::string text = Cvar::GetValue(name);
    bool value;
    // Text the parser accepts wins. What it rejects falls through: empty text gives the default,
    // and the rest goes through atoi, so any non-zero number counts as true and a word without
    // leading digits as false.
    if (Cvar::CvarTraits<bool>::Parse(text, value)) return value;
    if (text.empty()) return defaultValue;
    return atoi(text.c_str()) != 0;
}

// Unlike BoolSetting there is no second attempt at the text: whatever does not parse, empty text
// included, gives the default.
float FloatSetting(const char* name, float defaultValue) {
    std::string text = Cvar::GetValue(name);
    float value;
    return Cvar::CvarTraits<float>::Parse(text, value) ? value : defaultValue;
}

// Where a load stands, so a drop part-way can undo what outlives it.
struct LoadGuard {
    // The model count before the load, taken by BeginLoad. AbandonLoad cuts the model list back to
    // it, which drops the submodels that LoadSubmodels had registered.
    int firstModel = 0;
    bool heapGrids = false;
};
// BeginLoad resets this for each load, so a drop before LoadSurfaces finds heapGrids false and
// leaves the surfaces of the record alone.
LoadGuard s_guard;

// The lump directory that ReadHeader hands back by value. The lumps refer to the bytes of the map,
// so the string given to ReadHeader has to stay alive until the last lump is read.
struct MapLumps {
    bspLump_t lumps[HEADER_LUMPS];
};

// Rounding to nearest, ties to even; magnitudes past 2^23 are whole already.
float RoundToEven(float v) {
    // A float from 2^23 up has no fraction bits left, so the value is returned as it came. Below
    // that, nearbyint follows the current rounding mode, which by default sends ties to even: 2.5
    // gives 2 and 3.5 gives 4.
    if (std::fabs(v) >= 8388608.0f) return v;
    return std::nearbyint(v);
}

// Sorts a plane by its normal and sets its sign bits. The normal and dist must be filled in first.
void SetPlaneType(plane_t& p) {
    // The axial types are given for an exact +1 component. A normal of (-1, 0, 0) or one a
    // rounding error away from the axis becomes PLANE_NON_AXIAL.
    if (p.normal[0] == 1.0f)
        p.type = PLANE_X;
    else if (p.normal[1] == 1.0f)
        p.type = PLANE_Y;
    else if (p.normal[2] == 1.0f)
        p.type = PLANE_Z;
    else if (p.normal[0] == 0.0f && p.normal[1] == 0.0f && p.normal[2] == 0.0f)
        p.type = PLANE_ZERO;
    else
        p.type = PLANE_NON_AXIAL;
    PlaneSetSignBits(p);
}

MapLumps ReadHeader(const std::string& bytes) {
    const world_t& w = s_worldData;
    // The size is checked before anything is read, because the version and the lump directory lie
    // inside the header.
    if (bytes.size() < static_cast<size_t>(BSP_HEADER_SIZE))
        Sys::ThrowDropError("LoadMap: %s is too short for a map header (%d bytes)", w.name,
                            static_cast<int64_t>(bytes.size()));
    const uint8_t* base = reinterpret_cast<const uint8_t*>(bytes.data());
    int version = BspReadInt(base + 4);
    if (version != BSP_VERSION_ET && version != BSP_VERSION_Q3)
        Sys::ThrowDropError("RE_LoadWorldMap: %s has wrong version number (%i should be %i for ET or %i for Q3)",
                            w.name, version, BSP_VERSION_ET, BSP_VERSION_Q3);
    MapLumps map;
    int offset = 0, length = 0;
    // A negative result means every lump lies inside the file. Otherwise the result is the number
    // of the first lump reported as bad, and offset and length hold its values for the message.
    int bad = BspReadLumps(base, static_cast<int64_t>(bytes.size()), ~0u, map.lumps, offset, length);
    if (bad >= 0)
        Sys::ThrowDropError("LoadMap: lump %i of %s lies outside the file (%i + %i of %d bytes)", bad, w.name, offset,
                            length, static_cast<int64_t>(bytes.size()));
    return map;
}

// Fills w.shaders, which the surfaces name by index. It must run before LoadSurfaces, where both
// the material lookup and the SURF_NODRAW test read it.
void LoadShaders(const bspLump_t& l) {
    world_t& w = s_worldData;
    Log::Debug("...loading shaders");
    w.numShaders = R_LumpRecords(l, BSP_SHADER_SIZE);
    w.shaders = R_HunkArray<dshader_t>(w.numShaders);
    for (int i = 0; i < w.numShaders; i++) {
        const uint8_t* in = l.data + i * BSP_SHADER_SIZE;
        memcpy(w.shaders[i].shader, in, 64);
        // The name field is 64 raw bytes and may be full to the end. Forcing the last one to zero
        // keeps later string use inside the array, at the cost of the 64th character.
        w.shaders[i].shader[63] = '\0';
        w.shaders[i].surfaceFlags = BspReadInt(in + 64);
        w.shaders[i].contentFlags = BspReadInt(in + 68);
        Log::Debug("loading shader: '%s'", w.shaders[i].shader);
    }
}

void LoadPlanes(const bspLump_t& l) {
    world_t& w = s_worldData;
    Log::Debug("...loading planes");
    w.numPlanes = R_LumpRecords(l, BSP_PLANE_SIZE);
    // The doubling is done in 64 bits so a large count cannot overflow an int. Only the first
    // numPlanes entries are filled here, and later plane numbers are checked against numPlanes,
    // not the doubled size.
    w.planes = R_HunkArray<plane_t>(static_cast<int64_t>(w.numPlanes) * 2);
    for (int i = 0; i < w.numPlanes; i++) {
        plane_t& p = w.planes[i];
        BspReadVec3(l.data + i * BSP_PLANE_SIZE, p.normal);
        p.dist = BspReadFloat(l.data + i * BSP_PLANE_SIZE + 12);
        // The type and sign bits are worked out from the normal, so this follows the two reads
        // above.
        SetPlaneType(p);
    }
}

// --- surfaces ---

struct SurfaceRecord {
    // Several of these fields change meaning with surfaceType. For a flare, lightmapOrigin is the
    // position, lightmapVecs[0] the colour and lightmapVecs[2] the normal; for a patch,
    // lightmapVecs[0] and [1] are two opposite points that give the LoD sphere; for a face,
    // lightmapVecs[2] is the plane normal.
    int shaderNum, fogNum, surfaceType, firstVert, numVerts, firstIndex, numIndexes, lightmapNum;
    vec3_t lightmapOrigin;
    vec3_t lightmapVecs[3];
    int patchWidth, patchHeight;
};

// Decodes one record by fixed byte offsets and checks nothing: the numbers are as the map gives
// them until LoadSurfaces and its helpers have tested them. Bytes 32 to 47 are not read.
SurfaceRecord ReadSurfaceRecord(const uint8_t* in) {
    SurfaceRecord s;
    s.shaderNum = BspReadInt(in);
    s.fogNum = BspReadInt(in + 4);
    s.surfaceType = BspReadInt(in + 8);
    s.firstVert = BspReadInt(in + 12);
    s.numVerts = BspReadInt(in + 16);
    s.firstIndex = BspReadInt(in + 20);
    s.numIndexes = BspReadInt(in + 24);
    s.lightmapNum = BspReadInt(in + 28);
    BspReadVec3(in + 48, s.lightmapOrigin);
    for (int k = 0; k < 3; k++)
        BspReadVec3(in + 60 + 12 * k, s.lightmapVecs[k]);
    s.patchWidth = BspReadInt(in + 96);
    s.patchHeight = BspReadInt(in + 100);
    return s;
}

// Work arrays of one surface, kept for the next: a map's surfaces are many
// and small, and allocating them per surface showed in the load's profile.
struct SurfaceScratch {
    // The vectors keep their capacity and their old contents between surfaces, so each user has to
    // write its entries before reading them.
    std::vector<int> parent;
    std::vector<float> ranges; // min s, min t, max s, max t per vertex
    std::vector<float> shift;
    std::vector<int> lastTriangle;
};

// What the surface loaders need from the other lumps: raw vertex and index bytes with their record
// counts. The scratch arrays belong to LoadSurfaces and are shared by all its surfaces, one after
// another.
struct SurfaceLumps {
    bspLump_t verts;
    bspLump_t indexes;
    int numVerts;
    int numIndexes;
    int numFogRecords;
    SurfaceScratch* scratch;
};

// The material of each material number and lightmap met so far: thousands
// of surfaces share a few materials, and a lookup by name each time showed
// in the load's profile. The finder gives the same material for the same
// name, kind and lightmap throughout a load.
using MaterialCache = std::unordered_map<int64_t, const worldMaterial_t*>;

const worldMaterial_t* ShaderForShaderNum(int num, int lightmapNum, MaterialCache& cache) {
    const world_t& w = s_worldData;
    // This is also the check that makes s.shaderNum a valid index for SurfaceNotDrawn, so
    // LoadSurfaces calls this function first.
    if (num < 0 || num >= w.numShaders) Sys::ThrowDropError("ShaderForShaderNum: bad num %i", num);
    // The key holds the material number in the upper 32 bits and the lightmap in the lower. The
    // unsigned cast matters for lightmap -1: it becomes 0xFFFFFFFF, where a sign-extended -1 would
    // set the upper bits too and give every material the same key. A new entry starts as null,
    // which the next line takes as not looked up yet.
    const worldMaterial_t*& cached = cache[static_cast<int64_t>(num) << 32 | static_cast<uint32_t>(lightmapNum)];
    if (cached) return cached;
    const worldMaterial_t* shader = R_WorldFindMaterial(w.shaders[num].shader, SHADER_3D_STATIC, lightmapNum);
    // The default material is cached like any other, so a name that cannot be resolved is looked
    // up once per lightmap and not for every surface.
    cached = shader->defaultShader ? R_WorldDefaultMaterial() : shader;
    return cached;
}

// Chooses the lightmap number a surface is drawn with, where -1 means none. The order of the tests
// decides: settings that switch lightmaps off come first, then surfaces without a lightmap, then
// the atlas, then deluxe maps.
int SurfaceLightmapNum(const SurfaceRecord& s, const worldLoadSettings_t& settings) {
    if (!settings.precomputedLighting) return -1;
    // Vertex lighting turns lightmaps off unless deluxe mapping is both wanted by the settings and
    // present in the map.
    if (settings.vertexLighting && !(settings.deluxeMapping && tr.worldDeluxeMapping)) return -1;
    // A surface the map gives no lightmap is vertex-lit, also beside an atlas.
    if (s.lightmapNum < 0) return -1;
    // With an atlas all lightmaps share one image, so each lit surface gets number 0. Its own tile
    // is applied to the vertex coordinates instead, through AtlasTile and ReadDrawVertex.
    if (tr.fatLightmapSize > 0) return 0;
    // Halves the record's number when the map has deluxe maps: record number 6 becomes 3.
    if (tr.worldDeluxeMapping && s.lightmapNum > 1) return s.lightmapNum >> 1;
    return s.lightmapNum;
}

// Reads one draw vertex: colour shifted, lightmap coordinates into the atlas.
void ReadDrawVertex(const uint8_t* in, int lightmapNum, bool lit, worldVertex_t& v) {
    BspReadVec3(in, v.xyz);
    for (int k = 0; k < 2; k++) {
        v.st[k] = BspReadFloat(in + 12 + 4 * k);
        v.lightmap[k] = BspReadFloat(in + 20 + 4 * k);
    }
    BspReadVec3(in + 28, v.normal);
    R_ShiftLightingColor(in + 40, v.color);
    // Three things must hold for the move into the atlas: a lit surface, an atlas in use, and a
    // tile number. Otherwise the coordinates stay as read.
    if (lit && tr.fatLightmapSize > 0 && lightmapNum >= 0) {
        // The atlas is n tiles wide, filled row by row. With n = 4, tile 6 lies in column 2 of row
        // 1, so the coordinates (0.5, 0.5) become 0.125 + 0.5 = 0.625 and 0.125 + 0.25 = 0.375.
        int n = tr.fatLightmapStep;
        v.lightmap[0] = v.lightmap[0] / n + static_cast<float>(lightmapNum % n) / n;
        v.lightmap[1] = v.lightmap[1] / n + static_cast<float>(lightmapNum / n) / n;
    }
}

// Must pass before any vertex or index of the surface is read, since the readers compute addresses
// from these numbers without another look. vertsNeeded is 64 bits wide because for a patch it is a
// product of two sizes from the map.
void CheckSurfaceRanges(int i, const SurfaceRecord& s, const SurfaceLumps& lumps, int64_t vertsNeeded) {
    if (!BspRangeInside(s.firstVert, vertsNeeded, lumps.numVerts))
        Sys::ThrowDropError("LoadMap: surface %d has bad vertices (%d + %d of %d)", i, s.firstVert, vertsNeeded,
                            lumps.numVerts);
    // Patches and flares are built without the index lump, so their index range is left unchecked
    // and must not be used.
    if (s.surfaceType != MST_PATCH && s.surfaceType != MST_FLARE &&
        !BspRangeInside(s.firstIndex, s.numIndexes, lumps.numIndexes))
        Sys::ThrowDropError("LoadMap: surface %d has bad indexes (%d + %d of %d)", i, s.firstIndex, s.numIndexes,
                            lumps.numIndexes);
}

// A fog number the fog lump does not have means no fog (editors write 0
// into maps without fog volumes). Such maps often do it on every flare, so
// the map warns once, for its first such surface, and counts the others.
int CheckedFogNum(int i, int fogNum, int numFogRecords, int& badFogNums) {
    // Surfaces keep their fog index in 16 bits.
    if (fogNum >= -1 && fogNum < numFogRecords && fogNum < INT16_MAX) return fogNum;
    // The counter goes up for every bad number but the warning appears only when it was still 0.
    // LoadSurfaces reports the rest from the same counter.
    if (badFogNums++ == 0) Log::Warn("LoadMap: surface %d has bad fog number %d, drawn without fog", i, fogNum);
    return -1;
}

// Texture coordinates of each connected piece move next to the origin, so
// half floats keep their precision. Pieces are the connected components of
// the triangles; each moves by the rounded middle of its range.
void RecentreTextureCoordinates(worldVertex_t* verts, int numVerts, const worldTriangle_t* tris, int numTris,
                                SurfaceScratch& scratch) {
    // Union-find over the vertices: parent[v] leads towards the vertex that names v's piece, and a
    // root is its own parent. A vertex that no triangle uses stays a piece of its own.
    std::vector<int>& parent = scratch.parent;
    parent.resize(numVerts);
    std::iota(parent.begin(), parent.end(), 0);
    // Follows the parents to the root, pointing each visited vertex at its grandparent on the way.
    // That keeps the chains short and does not change which root is found.
    auto find = [&](int v) {
        while (parent[v] != v)
            v = parent[v] = parent[parent[v]];
        return v;
    };
    // Joins the three corners of each triangle. Triangles (0,1,2) and (2,3,4) share vertex 2, so
    // all five vertices end up under root 0. Triangles that merely touch in space but use
    // different vertex numbers stay separate pieces.
    for (int t = 0; t < numTris; t++) {
        for (int k = 1; k < 3; k++) {
            int a = find(tris[t].indexes[0]), b = find(tris[t].indexes[k]);
            // The smaller vertex number names the piece.
            if (a < b)
                parent[b] = a;
            else if (b < a)
                parent[a] = b;
        }
    }
    // resize leaves values of the previous surface in place, so the loop below sets each vertex's
    // range to its own coordinates before any range is widened.
    std::vector<float>& ranges = scratch.ranges;
    ranges.resize(static_cast<size_t>(numVerts) * 4);
    for (int v = 0; v < numVerts; v++) {
        for (int k = 0; k < 2; k++)
            ranges[v * 4 + k] = ranges[v * 4 + 2 + k] = verts[v].st[k];
    }
    // Widens the range of the root by every member of its piece. Only the entries of roots mean
    // anything afterwards.
    for (int v = 0; v < numVerts; v++) {
        int root = find(v);
        for (int k = 0; k < 2; k++) {
            ranges[root * 4 + k] = std::min(ranges[root * 4 + k], verts[v].st[k]);
            ranges[root * 4 + 2 + k] = std::max(ranges[root * 4 + 2 + k], verts[v].st[k]);
        }
    }
    std::vector<float>& shift = scratch.shift;
    shift.assign(static_cast<size_t>(numVerts) * 2, 0.0f);
    // The shift is a whole number, so a repeating texture looks the same after the move. A piece
    // running from 3 to 4 gives ((4 + 3) - 1) * 0.5 = 3 and ends up from 0 to 1. It is stored for
    // roots only; other vertices look it up through find.
    for (int v = 0; v < numVerts; v++) {
        if (find(v) != v) continue;
        for (int k = 0; k < 2; k++)
            shift[v * 2 + k] = RoundToEven(((ranges[v * 4 + 2 + k] + ranges[v * 4 + k]) - 1) * 0.5f);
    }
    // All vertices of a piece move by the same amount, so the differences inside each triangle,
    // and with them the tangents computed later, keep their meaning.
    for (int v = 0; v < numVerts; v++) {
        int root = find(v);
        for (int k = 0; k < 2; k++)
            verts[v].st[k] -= shift[root * 2 + k];
    }
}

void ReadTriangles(const SurfaceRecord& s, const SurfaceLumps& lumps, worldTriangle_t* tris, int numTris) {
    for (int t = 0; t < numTris; t++) {
        for (int k = 0; k < 3; k++) {
            // Indexes in the lump count from the surface's own first vertex, not from the start of
            // the vertex lump. The offset is formed in 64 bits before it is scaled to bytes.
            int index = BspReadInt(lumps.indexes.data + (static_cast<int64_t>(s.firstIndex) + t * 3 + k) * 4);
            // Holds the rule that every stored index is below numVerts. Recentring, tangents and
            // bounds all use the indexes to address arrays without testing them again.
            if (index < 0 || index >= s.numVerts) Sys::ThrowDropError("Bad index in face surface");
            tris[t].indexes[k] = index;
        }
    }
}

// Packs tangent frames, remembering the last one: the corners of a flat face
// mostly share one frame, bit for bit, and packing it is the dearest part of
// a face's load.
struct FramePacker {
    // The nine floats of the last frame packed: tangent, binormal, normal. They hold nothing until
    // valid is set, which is why Pack tests valid before comparing.
    float last[9];
    int16_t packed[4];
    bool valid = false;

    // Writes the packed frame to qtangent, converting only when the input differs from the
    // previous call. The normal is part of the comparison because it comes from the vertex and may
    // differ between corners that share a tangent and binormal.
    void Pack(const vec3_t tangent, const vec3_t binormal, const vec3_t normal, int16_t qtangent[4]) {
        float frame[9];
        memcpy(frame, tangent, sizeof(vec3_t));
        memcpy(frame + 3, binormal, sizeof(vec3_t));
        memcpy(frame + 6, normal, sizeof(vec3_t));
        // Bits, not values: equal bits give equal results, NaNs included.
        if (!valid || memcmp(frame, last, sizeof(frame))) {
            R_TangentFrameToQTangent(tangent, binormal, normal, packed);
            memcpy(last, frame, sizeof(frame));
            valid = true;
        }
        memcpy(qtangent, packed, sizeof(packed));
    }
};

// A vertex keeps the frame of the last triangle that names it, so only that
// triangle's frame is packed for it (a face's corners are named by two or
// more triangles, and packing is most of a face's load).
void TriangleTangents(worldVertex_t* verts, int numVerts, const worldTriangle_t* tris, int numTris,
                      SurfaceScratch& scratch) {
    FramePacker packer;
    // Holds, for each vertex, the number of the last triangle naming it, or -1. For triangles
    // (0,1,2) and (0,2,3) it ends as 1, 0, 1, 1: triangle 0 then packs vertex 1 alone, and
    // triangle 1 packs the other three.
    std::vector<int>& last = scratch.lastTriangle;
    last.assign(numVerts, -1);
    for (int t = 0; t < numTris; t++) {
        for (int k = 0; k < 3; k++)
            last[tris[t].indexes[k]] = t;
    }
    for (int t = 0; t < numTris; t++) {
        const int32_t* index = tris[t].indexes;
        // A triangle that is last for none of its corners would have its result thrown away, so
        // its tangents are not computed at all.
        if (last[index[0]] != t && last[index[1]] != t && last[index[2]] != t) continue;
        worldVertex_t* dv[3];
        for (int k = 0; k < 3; k++)
            dv[k] = &verts[index[k]];
        vec3_t tangent, binormal;
        // Uses the texture coordinates as they are now, so ReadMeshSurface must have recentred
        // them already.
        R_CalcTriangleTangents(tangent, binormal, dv[0]->xyz, dv[1]->xyz, dv[2]->xyz, dv[0]->st, dv[1]->st, dv[2]->st);
        for (int k = 0; k < 3; k++) {
            if (last[index[k]] == t) packer.Pack(tangent, binormal, dv[k]->normal, dv[k]->qtangent);
        }
    }
}

// Derives the culling sphere from the bounds, so it has to come after the last point has been
// added to them.
template <typename T> void SurfaceCullSphere(T* surf) {
    R_BoundsToSphere(surf->bounds[0], surf->bounds[1], surf->origin, surf->radius);
}

// Vertices, triangles and texture coordinates of a face or triangle soup.
template <typename T>
T* ReadMeshSurface(surfaceType_t kind, const SurfaceRecord& s, const SurfaceLumps& lumps, int lightmapNum, bool lit) {
    // A count that is not a multiple of three loses its remainder: 7 indexes give 2 triangles.
    int numTris = s.numIndexes / 3;
    auto* surf = R_HunkArray<T>(1);
    surf->surfaceType = kind;
    surf->numVerts = s.numVerts;
    surf->verts = R_HunkArray<worldVertex_t>(s.numVerts);
    surf->numTriangles = numTris;
    surf->triangles = R_HunkArray<worldTriangle_t>(numTris);
    for (int i = 0; i < s.numVerts; i++)
        ReadDrawVertex(lumps.verts.data + (static_cast<int64_t>(s.firstVert) + i) * BSP_DRAWVERT_SIZE, lightmapNum,
                       lit, surf->verts[i]);
    ReadTriangles(s, lumps, surf->triangles, numTris);
    RecentreTextureCoordinates(surf->verts, s.numVerts, surf->triangles, numTris, *lumps.scratch);
    // The box starts inside out so that the first point added sets both corners. Filling it is
    // left to the caller, since faces and triangle soups choose their points differently.
    VectorSet(surf->bounds[0], 99999, 99999, 99999);
    VectorSet(surf->bounds[1], -99999, -99999, -99999);
    return surf;
}

// The atlas tile a lit surface's lightmap coordinates go into: the record's
// own lightmap (the surface's number is 0 for every one of them).
int AtlasTile(const SurfaceRecord& s, const bspSurface_t& out) { return out.lightmapNum >= 0 ? s.lightmapNum : -1; }

// Builds an SF_FACE surface. out.lightmapNum must be set before the call, because AtlasTile uses
// it to tell a lit surface from one without a lightmap.
void LoadFaceSurface(const SurfaceRecord& s, const SurfaceLumps& lumps, bspSurface_t& out, bool lit) {
    auto* face = ReadMeshSurface<faceSurface_t>(SF_FACE, s, lumps, AtlasTile(s, out), lit);
    int numTris = face->numTriangles;
    // All vertices count towards a face's box, also those that no triangle names.
    // LoadTriangleSurface counts only the vertices its triangles use.
    for (int i = 0; i < s.numVerts; i++) AddPointToBounds(face->verts[i].xyz, face->bounds[0], face->bounds[1]);
    VectorCopy(s.lightmapVecs[2], face->plane.normal);
    // A face without vertices has no point to measure its plane from.
    face->plane.dist = s.numVerts ? DotProduct(face->verts[0].xyz, face->plane.normal) : 0.0f;
    SetPlaneType(face->plane);
    TriangleTangents(face->verts, face->numVerts, face->triangles, numTris, *lumps.scratch);
    SurfaceCullSphere(face);
    // Surfaces are passed around as a pointer to their kind field. Its value tells which structure
    // to cast back to, and the cast relies on that field being at the start of the structure.
    out.data = &face->surfaceType;
}

void LoadTriangleSurface(const SurfaceRecord& s, const SurfaceLumps& lumps, bspSurface_t& out) {
    // Triangle soups take no lightmap: tile -1 and lit false leave the lightmap coordinates as
    // they stand in the map.
    auto* tri = ReadMeshSurface<triangleSurface_t>(SF_TRIANGLES, s, lumps, -1, false);
    int numTris = tri->numTriangles;
    for (int t = 0; t < numTris; t++) {
        for (int k = 0; k < 3; k++)
            AddPointToBounds(tri->verts[tri->triangles[t].indexes[k]].xyz, tri->bounds[0], tri->bounds[1]);
    }
    TriangleTangents(tri->verts, tri->numVerts, tri->triangles, numTris, *lumps.scratch);
    SurfaceCullSphere(tri);
    out.data = &tri->surfaceType;
}

// Patches are 3 x 3 blocks sharing their borders: odd sizes only.
void CheckPatchSize(const SurfaceRecord& s) {
    int width = s.patchWidth, height = s.patchHeight;
    if (width < 3 || height < 3 || width > MAX_PATCH_SIZE || height > MAX_PATCH_SIZE || !(width & 1) || !(height & 1))
        Sys::ThrowDropError("ParseMesh: bad size");
}

void ParseMesh(const SurfaceRecord& s, const SurfaceLumps& lumps, bspSurface_t& out) {
    // One static buffer large enough for the largest patch CheckPatchSize allows, which keeps it
    // off the stack. Each call overwrites the points it uses, so the size must have been checked
    // beforehand and the contents do not outlast the call.
    static worldVertex_t points[MAX_PATCH_SIZE * MAX_PATCH_SIZE];
    int width = s.patchWidth, height = s.patchHeight;
    int numPoints = width * height;
    // Starts from the largest and smallest float, so the first control point replaces both ends of
    // the range.
    float minSt[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    float maxSt[2] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    for (int i = 0; i < numPoints; i++) {
        ReadDrawVertex(lumps.verts.data + (static_cast<int64_t>(s.firstVert) + i) * BSP_DRAWVERT_SIZE,
                       AtlasTile(s, out), true, points[i]);
        for (int k = 0; k < 2; k++) {
            minSt[k] = std::min(minSt[k], points[i].st[k]);
            maxSt[k] = std::max(maxSt[k], points[i].st[k]);
        }
    }
    // A patch is one connected piece, so a single shift serves all of its points. It is the
    // rounded middle of the range: coordinates from 4 to 8 move by 6 and then run from -2 to 2.
    float shift[2];
    for (int k = 0; k < 2; k++)
        shift[k] = RoundToEven((maxSt[k] + minSt[k]) * 0.5f);
    for (int i = 0; i < numPoints; i++) {
        for (int k = 0; k < 2; k++)
            points[i].st[k] -= shift[k];
    }
    // The points are moved before the split, so every grid vertex made from them already has the
    // recentred coordinates. Whether the grid lands on the heap or the hunk follows from the
    // R_SetGridsOnHeap call in LoadSurfaces.
    gridSurface_t* grid = R_SubdividePatchToGrid(width, height, points);
    // The LoD sphere comes from the record and not from this patch's own points: its centre is
    // midway between the two stored corners and its radius reaches to the first of them. The
    // culling sphere is separate and comes from the grid's bounds.
    for (int k = 0; k < 3; k++)
        grid->lodOrigin[k] = (s.lightmapVecs[0][k] + s.lightmapVecs[1][k]) * 0.5f;
    vec3_t d;
    VectorSubtract(s.lightmapVecs[0], grid->lodOrigin, d);
    grid->lodRadius = VectorLength(d);
    SurfaceCullSphere(grid);
    out.data = &grid->surfaceType;
}

void LoadFlare(const SurfaceRecord& s, bspSurface_t& out) {
    auto* flare = R_HunkArray<flareSurface_t>(1);
    flare->surfaceType = SF_FLARE;
    VectorCopy(s.lightmapOrigin, flare->origin);
    VectorCopy(s.lightmapVecs[0], flare->color);
    VectorCopy(s.lightmapVecs[2], flare->normal);
    out.data = &flare->surfaceType;
}

// Reads w.shaders with the record's number, so ShaderForShaderNum must have accepted that number
// first.
bool SurfaceNotDrawn(const SurfaceRecord& s) {
    return (s_worldData.shaders[s.shaderNum].surfaceFlags & SURF_NODRAW) != 0;
}

// Turns each record into a drawable surface in two stages. The first loop checks and builds every
// surface. The passes after it compare patches with each other, so they need all grids in place,
// and when stitching is on the finished grids then move from the heap to the hunk.
void LoadSurfaces(const bspLump_t& surfs, const bspLump_t& verts, const bspLump_t& indexes, const bspLump_t& fogs) {
    world_t& w = s_worldData;
    worldLoadSettings_t settings = R_WorldLoadSettings();
    Log::Debug("...loading surfaces");
    int count = R_LumpRecords(surfs, BSP_SURFACE_SIZE);
    SurfaceScratch scratch;
    MaterialCache materials;
    SurfaceLumps lumps = {verts, indexes, R_LumpRecords(verts, BSP_DRAWVERT_SIZE), R_LumpRecords(indexes, 4),
                          fogs.length / BSP_FOG_SIZE, &scratch};
    w.surfaces = R_HunkArray<bspSurface_t>(count);
    w.numSurfaces = count;
    // Set before the first grid is made, so that AbandonLoad also frees the heap grids of a load
    // that drops in the middle of the loop.
    s_guard.heapGrids = settings.stitchCurves;
    R_SetGridsOnHeap(settings.stitchCurves);

    // The surfaces that became grids, for the passes over grids alone.
    std::vector<int> grids;
    int numFaces = 0, numMeshes = 0, numTriSurfs = 0, numFlares = 0, numFoliages = 0, badFogNums = 0;
    for (int i = 0; i < count; i++) {
        SurfaceRecord s = ReadSurfaceRecord(surfs.data + static_cast<int64_t>(i) * BSP_SURFACE_SIZE);
        bspSurface_t& out = w.surfaces[i];
        s.fogNum = CheckedFogNum(i, s.fogNum, lumps.numFogRecords, badFogNums);
        // The stored index is one higher than the map's fog number, so 0 stands for no fog. This
        // matches LoadFogs, which puts record i at w.fogs[i + 1]. The largest number CheckedFogNum
        // lets through is 32766, which still fits after the addition.
        out.fogIndex = static_cast<int16_t>(s.fogNum + 1);
        // Faces and patches are the only kinds that may use a lightmap. The other kinds get -1
        // whatever their record says.
        bool lit = s.surfaceType == MST_PLANAR || s.surfaceType == MST_PATCH;
        int lightmapNum = lit ? SurfaceLightmapNum(s, settings) : -1;
        // The field has 16 bits, so the number is limited before the cast: 40000 becomes 32767 and
        // does not wrap to a negative value.
        out.lightmapNum = static_cast<int16_t>(std::max(-1, std::min(lightmapNum, 32767)));
        if (s.surfaceType < MST_PLANAR || s.surfaceType > MST_FOLIAGE) Sys::ThrowDropError("Bad surfaceType");
        // Comes before the SurfaceNotDrawn call below, because the lookup rejects a shader number
        // outside w.shaders. It takes the limited lightmap number, so the material and the surface
        // agree.
        out.shader = ShaderForShaderNum(s.shaderNum, out.lightmapNum, materials);
        // Faces and flares are built even when their material has SURF_NODRAW. Patches, triangle
        // soups and foliage with that flag get skipData instead.
        bool drawn = !SurfaceNotDrawn(s) || s.surfaceType == MST_PLANAR || s.surfaceType == MST_FLARE;
        // The size is tested before the vertex count is derived from it, so the product below is
        // made of two odd numbers from 3 to MAX_PATCH_SIZE.
        if (s.surfaceType == MST_PATCH && drawn) CheckPatchSize(s);
        int64_t vertsNeeded = !drawn                       ? 0
                              : s.surfaceType == MST_PATCH ? static_cast<int64_t>(s.patchWidth) * s.patchHeight
                              : s.surfaceType == MST_FLARE ? 0
                                                           : s.numVerts;
        // Surfaces that are not drawn never read their vertices or indexes, so bad ranges in them
        // do not stop the map from loading.
        if (drawn) CheckSurfaceRanges(i, s, lumps, vertsNeeded);
        // Sky surfaces keep their own material even when everything else is shown with the default
        // one.
        if (settings.singleShader && !out.shader->isSky) out.shader = R_WorldDefaultMaterial();
        switch (s.surfaceType) {
        case MST_PLANAR:
            LoadFaceSurface(s, lumps, out, true);
            numFaces++;
            break;
        case MST_PATCH:
            numMeshes++;
            if (SurfaceNotDrawn(s)) {
                out.data = &skipData;
                break;
            }
            ParseMesh(s, lumps, out);
            // Patches that are not drawn are left out of this list. Their data points at the
            // shared skipData, which must be neither copied as a grid nor freed.
            grids.push_back(i);
            break;
        case MST_TRIANGLE_SOUP:
        case MST_FOLIAGE:
            (s.surfaceType == MST_FOLIAGE ? numFoliages : numTriSurfs)++;
            if (SurfaceNotDrawn(s)) {
                out.data = &skipData;
                break;
            }
            LoadTriangleSurface(s, lumps, out);
            break;
        case MST_FLARE:
            LoadFlare(s, out);
            numFlares++;
            break;
        }
    }
    if (badFogNums > 1) Log::Debug("...%d more surfaces with bad fog numbers drawn without fog", badFogNums - 1);
    Log::Debug("...loaded %d faces, %i meshes, %i trisurfs, %i flares %i foliages", numFaces, numMeshes, numTriSurfs,
               numFlares, numFoliages);

    if (settings.stitchCurves) {
        Log::Debug("...stitching LoD cracks");
        int stitched = R_StitchAllPatches(w.surfaces, w.numSurfaces);
        Log::Debug("stitched %d LoD cracks", stitched);
    }
    // Runs after stitching and before the copy to the hunk, so the copies carry the final result
    // of both passes.
    R_FixAllSharedPatchLodErrors(w.surfaces, w.numSurfaces);
    if (settings.stitchCurves) {
        for (int i : grids) {
            bspSurface_t& surf = w.surfaces[i];
            // The cast holds because the list names only surfaces that ParseMesh has set.
            auto* grid = reinterpret_cast<gridSurface_t*>(surf.data);
            gridSurface_t* copy = R_CopyGridToHunk(grid);
            R_FreeGridSurface(grid);
            surf.data = &copy->surfaceType;
        }
        // From here on no surface refers to a heap grid, so a later drop has none to free.
        s_guard.heapGrids = false;
    }
}

// Resolves the surface numbers that the leaves refer to by range. It needs w.surfaces, and it must
// run before LoadNodesAndLeafs, which checks each leaf's range against numMarkSurfaces.
void LoadMarkSurfaces(const bspLump_t& l) {
    world_t& w = s_worldData;
    Log::Debug("...loading mark surfaces");
    w.numMarkSurfaces = R_LumpRecords(l, 4);
    w.markSurfaces = R_HunkArray<bspSurface_t*>(w.numMarkSurfaces);
    w.viewSurfaces = R_HunkArray<bspSurface_t*>(w.numMarkSurfaces);
    for (int i = 0; i < w.numMarkSurfaces; i++) {
        int j = BspReadInt(l.data + i * 4);
        if (j < 0 || j >= w.numSurfaces) Sys::ThrowDropError("LoadMap: invalid surface number %d", j);
        // viewSurfaces starts as an equal second array, so changing entries in it leaves
        // markSurfaces as the map has it.
        w.markSurfaces[i] = w.viewSurfaces[i] = &w.surfaces[j];
    }
}

void SetParents(bspNode_t* root) {
    // Iterative: the tree was checked to be one, but may be deep.
    std::vector<bspNode_t*> stack = {root};
    root->parent = nullptr;
    while (!stack.empty()) {
        bspNode_t* node = stack.back();
        stack.pop_back();
        // A contents value of -1 marks an inner node. Leaves have no children to follow.
        if (node->contents != -1) continue;
        for (bspNode_t* child : node->children) {
            child->parent = node;
            stack.push_back(child);
        }
    }
}

// Puts inner nodes and leaves into one array, inner nodes first, so leaf i is w.nodes[numNodes +
// i]. Planes and mark surfaces must be loaded by now, since nodes point into the first and leaves
// are checked against the second.
void LoadNodesAndLeafs(const bspLump_t& nodeLump, const bspLump_t& leafLump) {
    world_t& w = s_worldData;
    Log::Debug("...loading nodes and leaves");
    int numNodes = R_LumpRecords(nodeLump, BSP_NODE_SIZE);
    int numLeafs = R_LumpRecords(leafLump, BSP_LEAF_SIZE);
    // At least one leaf also guarantees that w.nodes[0] exists. In a map without inner nodes that
    // entry is the first leaf, and SetParents stops there at once.
    if (numLeafs < 1) Sys::ThrowDropError("LoadMap: %s has no leaves", w.name);
    w.numNodes = numNodes + numLeafs;
    w.numInnerNodes = numNodes;
    w.nodes = R_HunkArray<bspNode_t>(w.numNodes);
    w.numCachedNodes = 0;
    w.cachedNodes = R_HunkArray<bspNode_t*>(MAX_CACHED_NODES);

    // Every inner node but the root hangs below exactly one node of a lower
    // number: the nodes form a tree, which every walk down it relies on.
    std::vector<uint8_t> referenced(numNodes, 0);
    for (int i = 0; i < numNodes; i++) {
        const uint8_t* in = nodeLump.data + static_cast<int64_t>(i) * BSP_NODE_SIZE;
        bspNode_t& out = w.nodes[i];
        for (int k = 0; k < 3; k++) {
            out.mins[k] = static_cast<float>(BspReadInt(in + 12 + 4 * k));
            out.maxs[k] = static_cast<float>(BspReadInt(in + 24 + 4 * k));
        }
        out.contents = -1;
        int planeNum = BspReadInt(in);
        if (planeNum < 0 || planeNum >= w.numPlanes)
            Sys::ThrowDropError("LoadMap: node %d has bad plane %d", i, planeNum);
        out.plane = &w.planes[planeNum];
        for (int j = 0; j < 2; j++) {
            int c = BspReadInt(in + 4 + 4 * j);
            if (c >= 0) {
                // A child must have a higher number than its parent and may be taken only once.
                // Together these rule out cycles and shared inner nodes, without which SetParents
                // could run forever.
                if (c <= i || c >= numNodes || referenced[c])
                    Sys::ThrowDropError("LoadMap: node %d has bad child %d", i, c);
                referenced[c] = 1;
                out.children[j] = &w.nodes[c];
            } else {
                // Negative child numbers name leaves: -1 is leaf 0 and -5 is leaf 4.
                int64_t leaf = -(static_cast<int64_t>(c) + 1);
                if (leaf >= numLeafs) Sys::ThrowDropError("LoadMap: node %d has bad child %d", i, c);
                out.children[j] = &w.nodes[numNodes + leaf];
            }
        }
    }
    int64_t numClusters = 0;
    for (int i = 0; i < numLeafs; i++) {
        const uint8_t* in = leafLump.data + static_cast<int64_t>(i) * BSP_LEAF_SIZE;
        bspNode_t& out = w.nodes[numNodes + i];
        for (int k = 0; k < 3; k++) {
            out.mins[k] = static_cast<float>(BspReadInt(in + 8 + 4 * k));
            out.maxs[k] = static_cast<float>(BspReadInt(in + 20 + 4 * k));
        }
        // Any value other than -1 tells a leaf from an inner node. Leaves are given 0.
        out.contents = 0;
        out.cluster = BspReadInt(in);
        out.area = BspReadInt(in + 4);
        out.firstMarkSurface = BspReadInt(in + 32);
        out.numMarkSurfaces = BspReadInt(in + 36);
        // Every cluster holds a leaf; a larger number only inflates the visibility rows.
        if (out.cluster < -1 || out.cluster >= numLeafs)
            Sys::ThrowDropError("LoadMap: leaf %d has bad cluster %d", i, out.cluster);
        if (!BspRangeInside(out.firstMarkSurface, out.numMarkSurfaces, w.numMarkSurfaces))
            Sys::ThrowDropError("LoadMap: leaf %d has bad surfaces (%d + %d of %d)", i, out.firstMarkSurface,
                                out.numMarkSurfaces, w.numMarkSurfaces);
        // Counts up to the highest cluster number used: leaves in clusters 0, 4 and 2 give 5.
        // Leaves with cluster -1 do not raise it.
        if (out.cluster >= numClusters) numClusters = static_cast<int64_t>(out.cluster) + 1;
    }
    w.numClusters = static_cast<int>(numClusters);
    SetParents(w.nodes);

    bool smp = R_WorldLoadSettings().smp;
    for (int f = 0; f < SMP_FRAMES; f++) {
        // Frame 0 has a list in every case. The other frames get one only with r_smp on and are
        // null otherwise, so code filling the lists must keep to frame 0 without it.
        tr.frameNodes[f] = (f == 0 || smp) ? R_HunkArray<bspNode_t*>(w.numNodes) : nullptr;
        tr.numFrameNodes[f] = 0;
    }
}

// Optional hooks, null until set. LoadWorld runs the first after the world buffers are made, and
// the second just before it publishes the world; R_InitWorldState also runs the second.
WorldLoadStep s_interactionStep = nullptr;
WorldLoadStep s_decalReset = nullptr;

// The bounds query of the brush models the submodels are registered as.
void BrushBounds(const model_t& model, vec3_t mins, vec3_t maxs) {
    const auto* brush = static_cast<const bspModel_t*>(model.data[0]);
    if (!brush) {
        VectorClear(mins);
        VectorClear(maxs);
        return;
    }
    VectorCopy(brush->mins, mins);
    VectorCopy(brush->maxs, maxs);
}

// Gives each of the map's models an entry in the renderer's model list and lets that entry point
// at its record in w.models. Model 0 is the world itself and must exist.
void LoadSubmodels(const bspLump_t& l) {
    world_t& w = s_worldData;
    R_SetModelQueries(MODEL_BRUSH, {&BrushBounds, nullptr, nullptr, nullptr});
    Log::Debug("...loading submodels");
    int count = R_LumpRecords(l, BSP_MODEL_SIZE);
    if (count < 1) Sys::ThrowDropError("LoadMap: %s has no world model", w.name);
    w.models = R_HunkArray<bspModel_t>(count);
    w.numModels = count;
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + static_cast<int64_t>(i) * BSP_MODEL_SIZE;
        bspModel_t& out = w.models[i];
        // These entries are not part of s_worldData and so survive its reset. AbandonLoad removes
        // them by cutting the list back to the count taken in BeginLoad.
        model_t* model = R_AllocModel();
        if (!model) Sys::ThrowDropError("R_LoadSubmodels: R_AllocModel() failed");
        model->type = MODEL_BRUSH;
        model->data[0] = &out;
        // The number behind the star is the model's place in the lump, so the world is "*0" and
        // the first submodel "*1".
        Com_sprintf(model->name, sizeof(model->name), "*%d", i);
        BspReadVec3(in, out.mins);
        BspReadVec3(in + 12, out.maxs);
        int firstSurface = BspReadInt(in + 24);
        out.numSurfaces = BspReadInt(in + 28);
        if (!BspRangeInside(firstSurface, out.numSurfaces, w.numSurfaces))
            Sys::ThrowDropError("LoadMap: model %d has bad surfaces (%d + %d of %d)", i, firstSurface, out.numSurfaces,
                                w.numSurfaces);
        out.firstSurface = w.surfaces + firstSurface;
        out.numDecals = i == 0 ? MAX_WORLD_DECALS : MAX_ENTITY_DECALS;
    }
}

// The distance of the plane that a brush side lies on. The caller has to keep side inside the
// lump; the plane number found there is checked here.
float BrushSideDist(const bspLump_t& sides, int side) {
    const world_t& w = s_worldData;
    int planeNum = BspReadInt(sides.data + static_cast<int64_t>(side) * BSP_BRUSHSIDE_SIZE);
    if (planeNum < 0 || planeNum >= w.numPlanes)
        Sys::ThrowDropError("LoadMap: brush side %d has bad plane %d", side, planeNum);
    return w.planes[planeNum].dist;
}

void LoadFogs(const bspLump_t& l, const bspLump_t& brushesLump, const bspLump_t& sidesLump) {
    world_t& w = s_worldData;
    Log::Debug("...loading fogs");
    int count = R_LumpRecords(l, BSP_FOG_SIZE);
    // One slot more than the map has records: w.fogs[0] is left unfilled for "no fog", which is
    // why surfaces store their fog number plus one. The slot exists even in a map without fog.
    w.numFogs = count + 1;
    w.fogs = R_HunkArray<worldFog_t>(w.numFogs);
    w.globalFog = -1;
    if (!count) {
        Log::Debug("no fog volumes loaded");
        return;
    }
    int numBrushes = R_LumpRecords(brushesLump, BSP_BRUSH_SIZE);
    int numSides = R_LumpRecords(sidesLump, BSP_BRUSHSIDE_SIZE);
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + static_cast<int64_t>(i) * BSP_FOG_SIZE;
        worldFog_t& out = w.fogs[i + 1];
        char shaderName[64];
        memcpy(shaderName, in, 64);
        shaderName[63] = '\0';
        out.originalBrushNumber = BspReadInt(in + 64);
        int visibleSide = BspReadInt(in + 68);
        // Stays -1 for a fog that covers the whole world, which later keeps it from getting a
        // visible surface.
        int firstSide = -1;
        // Brush number -1 means the whole world, so the fog gets a fixed box of 131072 units in
        // each direction. Any other negative number is refused below.
        if (out.originalBrushNumber == -1) {
            VectorSet(out.bounds[0], -131072, -131072, -131072);
            VectorSet(out.bounds[1], 131072, 131072, 131072);
        } else {
            if (out.originalBrushNumber < 0 || out.originalBrushNumber >= numBrushes)
                Sys::ThrowDropError("fog brushNumber out of range");
            firstSide = BspReadInt(brushesLump.data + static_cast<int64_t>(out.originalBrushNumber) * BSP_BRUSH_SIZE);
            // The bounds need six sides in a row, so the last allowed start is numSides - 6. With
            // fewer than six sides in the lump the limit is negative and every start is refused.
            if (firstSide < 0 || firstSide > numSides - 6) Sys::ThrowDropError("fog brush sideNumber out of range");
            // The first six sides are taken as pairs, one pair per axis, low side first. The low
            // side's plane faces down the axis, so its distance is the negated minimum: distances
            // 64 and 128 give the range -64 to 128.
            for (int k = 0; k < 3; k++) {
                out.bounds[0][k] = -BrushSideDist(sidesLump, firstSide + 2 * k);
                out.bounds[1][k] = BrushSideDist(sidesLump, firstSide + 2 * k + 1);
            }
        }
        const worldMaterial_t* shader = R_WorldFindMaterial(shaderName, SHADER_3D_DYNAMIC, -1);
        out.fogParms = shader->fogParms;
        for (int k = 0; k < 3; k++)
            out.color[k] = shader->fogParms.color[k] * tr.identityLight;
        out.alpha = 1;
        // The scale is 1 / (8 * depth), with the depth held to at least 1 so a depth of zero does
        // not divide by zero. A depth of 512 gives 1/4096.
        out.fogCoordScale = 0.125f / std::max(1.0f, shader->fogParms.depthForOpaque);
        if (out.originalBrushNumber == -1) {
            // With several whole-world fogs the last one in the lump stays the global fog.
            // globalFogParms takes the plain colour, while out.color above is scaled by
            // identityLight.
            w.globalFog = i + 1;
            VectorCopy(shader->fogParms.color, w.globalFogParms);
            w.globalFogParms[3] = shader->fogParms.depthForOpaque;
        }
        // A whole-world fog has no brush to count its side from.
        int64_t side = static_cast<int64_t>(firstSide) + visibleSide;
        // visibleSide counts from the brush's first side and may be negative for a fog without a
        // visible face. The sum is formed in 64 bits, so a huge number from the map fails the
        // comparison and does not wrap.
        out.hasSurface = firstSide >= 0 && visibleSide >= 0 && side < numSides;
        if (out.hasSurface) {
            int planeNum = BspReadInt(sidesLump.data + side * BSP_BRUSHSIDE_SIZE);
            if (planeNum < 0 || planeNum >= w.numPlanes)
                Sys::ThrowDropError("LoadMap: brush side %d has bad plane %d", static_cast<int>(side), planeNum);
            const plane_t& p = w.planes[planeNum];
            // The plane is stored turned round: a side facing up with normal (0, 0, 1) at distance
            // 64 becomes (0, 0, -1, -64).
            for (int k = 0; k < 3; k++)
                out.surface[k] = -p.normal[k];
            out.surface[3] = -p.dist;
        }
    }
    Log::Debug("%i fog volumes loaded", w.numFogs);
}

// The bytes of a row from its first non-zero byte to its last, as
// [first, end); empty rows give first == end.
struct RowSpan {
    int first, end;
};

// Whether the 64 bytes at p are all zero: eight words OR-ed at once, which
// the compiler turns into vector loads.
bool ZeroBlock(const uint8_t* p) {
    uint64_t acc = 0;
    for (int k = 0; k < 8; k++) {
        uint64_t word;
        // Copied through memcpy because the row may start at any address, not just at a multiple
        // of eight.
        memcpy(&word, p + 8 * k, 8);
        acc |= word;
    }
    return !acc;
}

RowSpan NonZeroSpan(const uint8_t* row, int bytes) {
    int first = 0;
    // Skips zeros in blocks of 64, then byte by byte. For a 128-byte row with bytes 70 and 75 set,
    // the block step stops at 64 and the byte step at 70. From the back, no whole block fits above
    // 70, so single steps bring end down to 76 and the result is {70, 76}.
    while (first + 64 <= bytes && ZeroBlock(row + first))
        first += 64;
    while (first < bytes && !row[first])
        first++;
    if (first == bytes) return {bytes, bytes};
    int end = bytes;
    while (end - 64 >= first && ZeroBlock(row + end - 64))
        end -= 64;
    // Needs no lower limit: the byte at first is known to be non-zero, so the loop stops there at
    // the latest.
    while (!row[end - 1])
        end--;
    return {first, end};
}

// Each row of "wide" (a copy of the rows) gets OR-ed into it the rows of
// vis of every cluster that its row of vis sees. Rows are mostly empty and
// what they see lies close together, so only the non-zero span of each row
// is read or OR-ed; bytes outside it are zero and would change nothing
// (measured: a large map's load spent a third of its time OR-ing whole rows
// of zeros).
void WidenVisibility(const uint8_t* vis, const std::vector<RowSpan>& spans, uint8_t* wide, int numClusters,
                     int clusterBytes) {
    // Bits past the last cluster are padding and name no row.
    const int clusterEnd = (numClusters + 7) >> 3;
    // Source rows are read from vis and results go to wide, so a row that was already widened does
    // not feed into the next. Each result therefore holds what is visible in exactly one further
    // step, whatever the row order.
    for (int r = 0; r < numClusters; r++) {
        const uint8_t* src = vis + static_cast<int64_t>(r) * clusterBytes;
        uint8_t* dest = wide + static_cast<int64_t>(r) * clusterBytes;
        int end = std::min(spans[r].end, clusterEnd);
        for (int b = spans[r].first; b < end; b++) {
            // Visits the set bits from the lowest up, clearing each as it goes. Bit 3 of byte 2 is
            // cluster 2 * 8 + 3 = 19. Since the numbers rise, the first one past the end allows
            // leaving the byte.
            for (unsigned bits = src[b]; bits; bits &= bits - 1) {
                int c = b * 8 + __builtin_ctz(bits);
                if (c >= numClusters) break;
                const RowSpan& span = spans[c];
                const uint8_t* other = vis + static_cast<int64_t>(c) * clusterBytes;
                for (int k = span.first; k < span.end; k++)
                    dest[k] |= other[k];
            }
        }
    }
}

// Must follow LoadNodesAndLeafs, whose cluster count sizes the all-visible row. If the lump is
// empty that row is all that gets made, and the count from the leaves stands; otherwise the lump's
// own count replaces it.
void LoadVisibility(const bspLump_t& l) {
    world_t& w = s_worldData;
    Log::Debug("...loading visibility");
    // Rounds up to a multiple of 64 and takes that as bytes: 100 clusters give 128 bytes, which is
    // more than the one bit per cluster that a row needs.
    int rowBytes = ((w.numClusters + 63) & ~63);
    w.noVisRowBytes = rowBytes;
    w.noVisRow = static_cast<uint8_t*>(R_HunkBytes(rowBytes));
    memset(w.noVisRow, 0xFF, rowBytes);
    if (!l.length) return;
    if (l.length < 8) Sys::ThrowDropError("LoadMap: %s has a visibility lump of %d bytes", w.name, l.length);
    int numClusters = BspReadInt(l.data);
    int clusterBytes = BspReadInt(l.data + 4);
    // Multiplied in 64 bits, so two large header values cannot wrap to a small product and pass
    // the test below. The 8 taken off the lump length is the header itself.
    int64_t rowsSize = static_cast<int64_t>(numClusters) * clusterBytes;
    // Each row needs a bit per cluster, and the rows must lie in the lump.
    if (numClusters < 0 || clusterBytes < 0 || rowsSize > l.length - 8 ||
        static_cast<int64_t>(clusterBytes) * 8 < numClusters)
        Sys::ThrowDropError("LoadMap: %s has a bad visibility header (%d clusters of %d bytes in %d)", w.name,
                            numClusters, clusterBytes, l.length);
    w.numClusters = numClusters;
    w.clusterBytes = clusterBytes;
    const uint8_t* rows = l.data + 8;
    // One pass over the lump's rows makes both copies: the rows are read
    // from memory once.
    std::vector<RowSpan> spans(numClusters);
    // With externally supplied visibility data no copy of the lump is made, and w.vis points at
    // that data instead. The blocks are requested without filling because the loop below writes
    // every byte of them.
    uint8_t* copy = tr.externalVisData ? nullptr : static_cast<uint8_t*>(R_HunkBytesToFill(rowsSize));
    w.pvsOfPvs = static_cast<uint8_t*>(R_HunkBytesToFill(rowsSize));
    w.vis = copy ? copy : tr.externalVisData;
    for (int c = 0; c < numClusters; c++) {
        int64_t offset = static_cast<int64_t>(c) * clusterBytes;
        if (copy) memcpy(copy + offset, rows + offset, clusterBytes);
        memcpy(w.pvsOfPvs + offset, rows + offset, clusterBytes);
        spans[c] = NonZeroSpan(w.vis + offset, clusterBytes);
    }
    // Runs after the loop because any row may refer to any other: all spans and all copies must be
    // complete first.
    WidenVisibility(w.vis, spans, w.pvsOfPvs, numClusters, clusterBytes);
}

// Undoes what resetting s_worldData would not: heap grids and registered models. Clearing
// worldMapLoaded lets BeginLoad accept the next map.
void AbandonLoad() {
    world_t& w = s_worldData;
    if (s_guard.heapGrids && w.surfaces) R_FreeHeapGrids(w.surfaces, w.numSurfaces);
    s_guard.heapGrids = false;
    R_TruncateModels(s_guard.firstModel);
    tr.world = nullptr;
    tr.worldMapLoaded = false;
}

// Runs the loading steps in the order their checks need. Surfaces look into the shaders, mark
// surfaces into the surfaces, nodes into planes and leaves into mark surfaces, and visibility
// starts from the cluster count of the leaves. Moving a step ahead of one it depends on would test
// against a count of zero or use a null array.
void LoadWorld(const char* name, const std::string& bytes) {
    world_t& w = s_worldData;
    tr.worldDeluxeMapping = false;
    tr.worldHDR_RGBE = false;
    w = world_t();
    tr.world = nullptr;
    Q_strncpyz(w.name, name, sizeof(w.name));
    // baseName is the file name without folders and extension: "maps/test.bsp" gives "test".
    const char* slash = strrchr(name, '/');
    char base[MAX_QPATH];
    Q_strncpyz(base, slash ? slash + 1 : name, sizeof(base));
    COM_StripExtension(base, w.baseName);

    // The permanent bytes taken: the hunk may fill from either end, so the
    // distance between two pointers says nothing.
    auto permanentBytes = [] {
        Hunk::Stats stats = Hunk::GetStats();
        return stats.low.permanent + stats.high.permanent;
    };
    size_t startBytes = permanentBytes();
    MapLumps map = ReadHeader(bytes);
    const bspLump_t* lumps = map.lumps;
    R_LoadEntities(lumps[LUMP_ENTITIES]);
    // Lightmap images shift by the map's overbright bits too.
    Image::Lighting().mapOverBrightBits = tr.mapOverBrightBits;
    tr.overbrightBits = Image::Lighting().overbrightBits;
    LoadShaders(lumps[LUMP_SHADERS]);
    R_LoadLightmaps(lumps[LUMP_LIGHTMAPS]);
    LoadPlanes(lumps[LUMP_PLANES]);
    LoadSurfaces(lumps[LUMP_SURFACES], lumps[LUMP_DRAWVERTS], lumps[LUMP_DRAWINDEXES], lumps[LUMP_FOGS]);
    LoadMarkSurfaces(lumps[LUMP_LEAFSURFACES]);
    LoadNodesAndLeafs(lumps[LUMP_NODES], lumps[LUMP_LEAFS]);
    LoadSubmodels(lumps[LUMP_MODELS]);
    LoadFogs(lumps[LUMP_FOGS], lumps[LUMP_BRUSHES], lumps[LUMP_BRUSHSIDES]);
    LoadVisibility(lumps[LUMP_VISIBILITY]);
    R_LoadLightGrid(lumps[LUMP_LIGHTGRID]);
    R_CreateWorldBuffers();
    for (int i = 0; i < w.numSurfaces; i++)
        w.surfaces[i].visitCount = -1;
    for (int i = 0; i < w.numNodes; i++)
        w.nodes[i].visitCounts[0] = -1;
    if (s_interactionStep) s_interactionStep();

    // The figure is the growth of permanent memory since the load began, held to the largest
    // 32-bit value because the field is narrower than size_t.
    w.dataSize = static_cast<int32_t>(std::min<size_t>(permanentBytes() - startBytes, INT32_MAX));
    if (s_decalReset) s_decalReset();
    // The record becomes visible to the rest of the renderer here, once every lump has been
    // accepted and the world buffers exist.
    tr.world = &w;
    if (trShaders.sunShaderName && trShaders.sunShaderName[0])
        tr.sunShader = R_WorldFindMaterial(trShaders.sunShaderName, SHADER_3D_STATIC, -1);
}

// Steps before the file is read: refuse a second load, set the defaults.
void BeginLoad(const char* name) {
    // Thrown before Guarded is entered, so AbandonLoad does not run and the map that is already
    // loaded stays as it is.
    if (tr.worldMapLoaded) Sys::ThrowDropError("ERROR: attempted to redundantly load world map");
    Log::Debug("----- RE_LoadWorldMap( %s ) -----", name);
    VectorSet(tr.sunDirection, 0.45f, 0.3f, 0.9f);
    VectorNormalize(tr.sunDirection);
    float ambient = R_WorldLoadSettings().forceAmbient;
    VectorSet(tr.worldEntityAmbientLight, ambient, ambient, ambient);
    // Set before the load and not after it. If the load drops, AbandonLoad clears it again.
    tr.worldMapLoaded = true;
    s_guard = LoadGuard();
    s_guard.firstModel = R_NumModels();
}

template <typename F> void Guarded(F load) {
    try {
        load();
    } catch (...) {
        // A broken map must not keep the next one from loading.
        AbandonLoad();
        // Rethrown so that the caller still learns of the drop; the clean-up does not replace the
        // error.
        throw;
    }
}

} // namespace

// For loading steps that live elsewhere: the record can be reached this way while tr.world is
// still null.
world_t* R_LoadingWorld() { return &s_worldData; }

void R_SetWorldInteractionStep(WorldLoadStep step) { s_interactionStep = step; }
void R_SetWorldDecalReset(WorldLoadStep step) { s_decalReset = step; }

// Puts the renderer's world state back to its starting values and empties the record. The decal
// reset runs after tr.world has been cleared, so the hook sees no world, and hooks that were set
// stay set.
void R_InitWorldState() {
    tr.world = nullptr;
    if (s_decalReset) s_decalReset();
    tr.worldMapLoaded = false;
    tr.worldDeluxeMapping = false;
    tr.worldHDR_RGBE = false;
    tr.identityLight = 1.0f;
    tr.mapOverBrightBits = 2;
    VectorClear(tr.sunDirection);
    VectorClear(tr.worldEntityAmbientLight);
    tr.externalVisData = nullptr;
    tr.fatLightmapSize = 0;
    tr.fatLightmapStep = 0;
    tr.fatLightmap = nullptr;
    tr.lightGrid1Image = nullptr;
    tr.lightGrid2Image = nullptr;
    tr.sunShader = nullptr;
    for (int f = 0; f < SMP_FRAMES; f++) {
        tr.frameNodes[f] = nullptr;
        tr.numFrameNodes[f] = 0;
    }
    R_ClearLightmapLists();
    s_worldData = world_t();
    R_InitModels();
}

namespace {

// The allocators take an int, so a size is tested in 64 bits before it is narrowed. A negative
// size, or one within 64 bytes of the int limit, drops the load instead of asking for a wrong
// amount.
void CheckHunkBlock(int64_t size) {
    if (size < 0 || size > std::numeric_limits<int>::max() - 64)
        Sys::ThrowDropError("LoadMap: %s needs a block of %d bytes", s_worldData.name, size);
}

} // namespace

void* R_HunkBytes(int64_t size) {
    CheckHunkBlock(size);
    return Hunk_Alloc(static_cast<int>(size), 0);
}

// Same check as R_HunkBytes but uses Hunk_AllocToFill. The caller must write every byte before
// reading any, as LoadVisibility does with its rows.
void* R_HunkBytesToFill(int64_t size) {
    CheckHunkBlock(size);
    return Hunk_AllocToFill(static_cast<int>(size));
}

// Gives the number of records in a lump and refuses one that ends in a partial record. The loaders
// rely on that when they step through the lump by record size without testing for its end.
int R_LumpRecords(const bspLump_t& l, int recordSize) {
    if (l.length % recordSize) Sys::ThrowDropError("LoadMap: funny lump size in %s", s_worldData.name);
    return l.length / recordSize;
}

// The sphere passes through the corners of the box. For mins (0, 0, 0) and maxs (2, 4, 4) the
// centre is (1, 2, 2) and the radius is the length of (1, 2, 2), which is 3.
void R_BoundsToSphere(const vec3_t mins, const vec3_t maxs, vec3_t origin, float& radius) {
    for (int k = 0; k < 3; k++)
        origin[k] = (mins[k] + maxs[k]) * 0.5f;
    vec3_t d;
    VectorSubtract(maxs, origin, d);
    radius = VectorLength(d);
}

// Reads the cvars afresh on each call and keeps nothing. LoadSurfaces therefore takes one copy at
// its start, so that all its surfaces follow the same settings.
worldLoadSettings_t R_WorldLoadSettings() {
    worldLoadSettings_t s;
    s.precomputedLighting = BoolSetting("r_precomputedLighting", true);
    s.vertexLighting = BoolSetting("r_vertexLighting", false);
    s.deluxeMapping = BoolSetting("r_deluxeMapping", true);
    s.singleShader = BoolSetting("r_singleShader", false);
    s.mergeLeafSurfaces = BoolSetting("r_mergeLeafSurfaces", true);
    s.stitchCurves = BoolSetting("r_stitchCurves", true);
    s.smp = BoolSetting("r_smp", false);
    s.subdivisions = FloatSetting("r_subdivisions", 4.0f);
    s.forceAmbient = FloatSetting("r_forceAmbient", 0.125f);
    s.ambientScale = FloatSetting("r_ambientScale", 1.0f);
    s.lightScale = FloatSetting("r_lightScale", 2.0f);
    return s;
}

void RE_LoadWorldMap(const char* name) {
    BeginLoad(name);
    Guarded([&] {
        void* buffer = nullptr;
        int length = FS_ReadFile(name, &buffer);
        if (length < 0 || !buffer) Sys::ThrowDropError("RE_LoadWorldMap: %s not found", name);
        // The file is copied into a string and its buffer freed before parsing starts, so a drop
        // inside LoadWorld has no file buffer to release. The string outlives the call, as the
        // lumps point into it.
        std::string bytes(static_cast<const char*>(buffer), length);
        FS_FreeFileBuffer(buffer);
        LoadWorld(name, bytes);
    });
}

// The same load for a map that is already in memory. bytes must hold the whole file, header
// included, and stay unchanged until the call returns.
void RE_LoadWorldMapFromMemory(const char* name, const std::string& bytes) {
    BeginLoad(name);
    Guarded([&] { LoadWorld(name, bytes); });
}
