// MD3 models: the level-of-detail files of a name, each read into frames,
// tags and surfaces, and one static vertex and index buffer per surface.
#include <cmath>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"

namespace {

// Read once per level, at the end of R_LoadMD3. Changing it affects later loads only, and models
// already loaded keep the buffers they have or lack.
bool s_modelBuffers = false;

constexpr int MD3_HEADER_SIZE = 108;
constexpr int MD3_FRAME_SIZE = 56;
constexpr int MD3_TAG_SIZE = 112;
constexpr int MD3_SURFACE_SIZE = 108;
constexpr int MD3_SHADER_SIZE = 68;

// Builds the value byte by byte, so it works at unaligned offsets and on a host of either byte
// order. The casts to unsigned keep a top byte of 128 or more from being shifted into the sign
// bit.
int32_t ReadInt(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
// The cast to int16_t brings the sign back: bytes FF FF combine to 65535 and come out as -1.
int16_t ReadShort(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
float ReadFloat(const uint8_t* p) {
    uint32_t bits = static_cast<uint32_t>(ReadInt(p));
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}
void ReadVec3(const uint8_t* p, vec3_t v) {
    for (int k = 0; k < 3; k++)
        v[k] = ReadFloat(p + 4 * k);
}

// The size is worked out in 64 bits but narrowed to int for the call, so callers test counts from
// the file against its length first.
template <typename T> T* HunkArray(int64_t count) {
    return static_cast<T*>(Hunk_Alloc(static_cast<int>(count * static_cast<int64_t>(sizeof(T))), 0));
}

// Whether count records of size bytes from offset lie inside the buffer.
bool Inside(int64_t length, int64_t offset, int64_t count, int64_t size) {
    // The offset is compared with length first, so the room left after it cannot be negative. With
    // length 100, one record of 56 bytes fits at offset 44 but not at 45, and zero records are
    // accepted even at offset 100.
    return offset >= 0 && count >= 0 && offset <= length && count * size <= length - offset;
}

// Copies the full field whatever its content, so the caller must know that MAX_MODEL_NAME bytes
// are readable. The last byte is overwritten because a name filling the field has no terminator.
void CopyName(char* out, const uint8_t* in) {
    memcpy(out, in, MAX_MODEL_NAME);
    out[MAX_MODEL_NAME - 1] = '\0';
}

// Surfaces of the level-of-detail files share one name: head_1 is head.
void SurfaceName(char* out, const uint8_t* in) {
    CopyName(out, in);
    Q_strlwr(out);
    size_t len = strlen(out);
    // Only the underscore is tested, so any single character after it goes too. The length test
    // keeps a bare "_1" from becoming an empty name.
    if (len > 2 && out[len - 2] == '_') out[len - 2] = '\0';
}

// Checks one surface record and unpacks it into surf. On false, surf may be half filled and next
// is untouched. Counts over the MD3 limits throw a drop error instead of returning.
bool ReadSurface(const char* file, const uint8_t* base, int64_t length, int64_t start, int numFrames,
                 mdvSurface_t& surf, mdvLod_t* lod, int64_t& next) {
    // The caller's range test assumes surface headers lying back to back, but the real position
    // comes from the previous surface's end offset, so each header is tested again before it is
    // read.
    if (!Inside(length, start, 1, MD3_SURFACE_SIZE)) {
        Log::Warn("R_LoadMD3: %s has a surface outside the file", file);
        return false;
    }
    const uint8_t* in = base + start;
    int numVerts = ReadInt(in + 80), numTriangles = ReadInt(in + 84);
    if (numVerts > MD3_MAX_VERTS)
        Sys::ThrowDropError("R_LoadMD3: %s has more than %i verts on a surface (%i)", file, MD3_MAX_VERTS, numVerts);
    if (static_cast<int64_t>(numTriangles) * 3 > MD3_MAX_TRIANGLES * 3)
        Sys::ThrowDropError("R_LoadMD3: %s has more than %i triangles on a surface (%i)", file, MD3_MAX_TRIANGLES,
                            numTriangles);
    int numShaders = ReadInt(in + 76);
    // Offsets in the record count from the start of the surface, not of the file, so start is
    // added here. ofsEnd stays relative because it is the step to the next surface.
    int64_t ofsTriangles = start + ReadInt(in + 88), ofsShaders = start + ReadInt(in + 92);
    int64_t ofsSt = start + ReadInt(in + 96), ofsXyz = start + ReadInt(in + 100), ofsEnd = ReadInt(in + 104);
    // Everything read below is covered here, so the loops need no range tests of their own. Only
    // the first shader record is used, so only that one has to fit. An ofsEnd of zero or less
    // would send the walk over the surfaces back to this one or an earlier one.
    if (numVerts < 0 || numTriangles < 0 || !Inside(length, ofsTriangles, numTriangles, 12) ||
        !Inside(length, ofsSt, numVerts, 8) || !Inside(length, ofsXyz, static_cast<int64_t>(numFrames) * numVerts, 8) ||
        (numShaders > 0 && !Inside(length, ofsShaders, 1, MD3_SHADER_SIZE)) || ofsEnd <= 0) {
        Log::Warn("R_LoadMD3: %s has a surface whose data lies outside the file", file);
        return false;
    }
    surf.surfaceType = 7;
    surf.lod = lod;
    SurfaceName(surf.name, in + 4);
    // Without an initialized shader system the surface is still loaded, but its shader is not
    // assigned here. A surface with no shader record looks up the empty name.
    if (trShaders.initialized) {
        char shaderName[MAX_MODEL_NAME] = "";
        if (numShaders > 0) CopyName(shaderName, base + ofsShaders);
        surf.shader = R_FindShader(shaderName, SHADER_3D_DYNAMIC, 0);
    }
    surf.numTriangles = numTriangles;
    surf.triangles = HunkArray<int32_t>(static_cast<int64_t>(numTriangles) * 3);
    for (int i = 0; i < numTriangles * 3; i++) {
        int index = ReadInt(base + ofsTriangles + 4 * i);
        // MakeVBOSurface uses these indexes on the vertex arrays without checking them. With 4
        // vertices, 0 to 3 pass and 4 rejects the model file.
        if (index < 0 || index >= numVerts) {
            Log::Warn("R_LoadMD3: %s has a triangle index %d outside its %d vertices", file, index, numVerts);
            return false;
        }
        surf.triangles[i] = index;
    }
    surf.numVerts = numVerts;
    // Positions and normals are stored frame after frame: vertex v of frame f is entry f *
    // numVerts + v, so with 100 vertices, vertex 5 of frame 2 is entry 205. Texture coordinates
    // exist once and serve all frames.
    int64_t entries = static_cast<int64_t>(numFrames) * numVerts;
    surf.positions = HunkArray<vec3_t>(entries);
    surf.normals = HunkArray<vec3_t>(entries);
    // 2 pi / 255 in the steps of the packed normal.
    const double step = 0.024639942381096416;
    for (int64_t e = 0; e < entries; e++) {
        const uint8_t* v = base + ofsXyz + 8 * e;
        // Coordinates are fixed point in steps of 1/64: a stored 96 becomes 1.5, and the range is
        // -512 to just under 512.
        for (int k = 0; k < 3; k++)
            surf.positions[e][k] = static_cast<float>(static_cast<double>(ReadShort(v + 2 * k)) * 0.015625);
        // The normal is two angles of one byte each: v[6] is the angle from the z axis and v[7]
        // the turn around it. With v[6] at 0 the sine is 0 and the normal is (0, 0, 1) whatever
        // v[7] holds.
        int packed = v[6] | v[7] << 8;
        double lat = (packed >> 8) * step, lng = (packed & 0xFF) * step;
        surf.normals[e][0] = static_cast<float>(std::cos(lat) * std::sin(lng));
        surf.normals[e][1] = static_cast<float>(std::sin(lat) * std::sin(lng));
        surf.normals[e][2] = static_cast<float>(std::cos(lng));
    }
    surf.texCoords = HunkArray<float>(static_cast<int64_t>(numVerts) * 2);
    for (int i = 0; i < numVerts * 2; i++)
        surf.texCoords[i] = ReadFloat(base + ofsSt + 4 * i);
    next = start + ofsEnd;
    return true;
}

// Buffer names are only for "vbolist": a long surface name is shortened so
// the name stays within the buffer list's limit instead of dropping the game.
std::string BufferName(const char* format, const char* surfaceName) {
    // Names of 64 characters or more are refused by the buffer list.
    const size_t limit = 63;
    std::string name = surfaceName;
    std::string out = Str::Format(format, name.c_str());
    if (out.size() <= limit) return out;
    // Cuts the surface name by exactly the excess. The VBO format adds 20 characters, so a name of
    // 50 gives 70, which is 7 too many, and is cut to 43. The min keeps the subtraction from
    // wrapping below zero.
    name.resize(name.size() - std::min(name.size(), out.size() - limit));
    return Str::Format(format, name.c_str());
}

// Turns a loaded surface into GPU buffers holding all frames. The file has no tangents, so they
// are computed for each frame from positions and texture coordinates, then packed with the normal
// into four shorts per vertex.
vboMdvMesh_t* MakeVBOSurface(mdvLod_t* lod, mdvSurface_t* surf) {
    int n = surf->numVerts, frames = lod->numFrames;
    std::vector<float> positions(static_cast<size_t>(frames) * n * 3);
    std::vector<int16_t> qtangents(static_cast<size_t>(frames) * n * 4);
    std::vector<uint16_t> texcoords(static_cast<size_t>(n) * 2);
    for (size_t i = 0; i < positions.size() / 3; i++)
        VectorCopy(surf->positions[i], &positions[i * 3]);
    for (int i = 0; i < n * 2; i++)
        texcoords[i] = FloatToHalf(surf->texCoords[i]);
    std::vector<float> tangents(static_cast<size_t>(n) * 3), binormals(static_cast<size_t>(n) * 3);
    // Tangents change as the vertices move, so the sums are cleared and rebuilt for each frame.
    // Without the clearing, earlier frames would leak into later ones.
    for (int f = 0; f < frames; f++) {
        const vec3_t* pos = surf->positions + static_cast<size_t>(f) * n;
        std::fill(tangents.begin(), tangents.end(), 0.0f);
        std::fill(binormals.begin(), binormals.end(), 0.0f);
        for (int t = 0; t < surf->numTriangles; t++) {
            const int32_t* tri = surf->triangles + 3 * t;
            vec3_t tangent, binormal;
            R_CalcTriangleTangents(tangent, binormal, pos[tri[0]], pos[tri[1]], pos[tri[2]], surf->texCoords + 2 * tri[0],
                                   surf->texCoords + 2 * tri[1], surf->texCoords + 2 * tri[2]);
            // Each corner collects the tangents of all triangles that use it. Normalizing the sums
            // afterwards gives a smooth average across shared vertices.
            for (int k = 0; k < 3; k++) {
                VectorAdd(&tangents[tri[k] * 3], tangent, &tangents[tri[k] * 3]);
                VectorAdd(&binormals[tri[k] * 3], binormal, &binormals[tri[k] * 3]);
            }
        }
        for (int v = 0; v < n; v++) {
            VectorNormalize(&tangents[v * 3]);
            VectorNormalize(&binormals[v * 3]);
            R_TangentFrameToQTangent(&tangents[v * 3], &binormals[v * 3], surf->normals[static_cast<size_t>(f) * n + v],
                                     &qtangents[(static_cast<size_t>(f) * n + v) * 4]);
        }
    }
    // The mesh keeps pointers to lod and surf rather than copies, so both must live as long as it
    // does.
    auto* mesh = HunkArray<vboMdvMesh_t>(1);
    mesh->surfaceType = 14;
    mesh->lod = lod;
    mesh->surface = surf;
    mesh->numIndexes = surf->numTriangles * 3;
    mesh->numVerts = n;
    vboArrays_t arrays = {};
    arrays.positions = positions.data();
    arrays.qtangents = qtangents.data();
    arrays.texcoords = texcoords.data();
    arrays.numFrames = frames;
    arrays.numVertexes = n;
    // The arrays point into local vectors that are gone once this function returns, so the buffer
    // must have taken its data by the end of this call.
    mesh->vbo = R_CreateVBO(BufferName("staticMD3Mesh_VBO '%s'", surf->name).c_str(), VBOLAYOUT_FRAMES, arrays);
    // ReadSurface has rejected negative indexes, so the conversion to unsigned changes no value.
    // R_CreateIBO2 is given the number of triangles, not of indexes: 10 for a list of 30.
    std::vector<uint32_t> indexes(surf->triangles, surf->triangles + mesh->numIndexes);
    mesh->ibo =
        R_CreateIBO2(BufferName("staticMD3Mesh_IBO %s", surf->name).c_str(), surf->numTriangles, indexes.data());
    return mesh;
}

} // namespace

void R_SetModelBuffersEnabled(bool enabled) { s_modelBuffers = enabled; }
bool R_ModelBuffersEnabled() { return s_modelBuffers; }

// Reads one level into data[lodNum]. It tests the version but not the file id, which
// R_LoadMD3Levels checks beforehand. The entry is set before the contents are checked, so after
// false it may point to an unfinished level that the caller must not use.
bool R_LoadMD3(model_t* model, int lodNum, const std::string& buffer, const char* name) {
    const auto* base = reinterpret_cast<const uint8_t*>(buffer.data());
    int64_t length = static_cast<int64_t>(buffer.size());
    if (length < MD3_HEADER_SIZE) {
        Log::Warn("R_LoadMD3: %s is too short for a header", name);
        return false;
    }
    int version = ReadInt(base + 4);
    if (version != MD3_VERSION) {
        Log::Warn("R_LoadMD3: %s has wrong version (%i should be %i)", name, version, MD3_VERSION);
        return false;
    }
    model->type = MODEL_MD3;
    // The file's own size claim, summed over the levels: a lying one must
    // not overflow the count.
    model->dataSize = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(int64_t{model->dataSize} + ReadInt(base + 104), INT32_MIN), INT32_MAX));
    auto* lod = HunkArray<mdvLod_t>(1);
    model->data[lodNum] = lod;
    int numFrames = ReadInt(base + 76), numTags = ReadInt(base + 80), numSurfaces = ReadInt(base + 84);
    // One frame is the least that works: tag names are read from the first frame, and R_FindMDVTag
    // clamps to a frame that must exist.
    if (numFrames < 1) {
        Log::Warn("R_LoadMD3: %s has no frames", name);
        return false;
    }
    int64_t ofsFrames = ReadInt(base + 92), ofsTags = ReadInt(base + 96), ofsSurfaces = ReadInt(base + 100);
    // The surface test is a lower bound, one header per surface. It limits the allocation below,
    // while ReadSurface checks the data of each surface.
    if (numTags < 0 || numSurfaces < 0 || !Inside(length, ofsFrames, numFrames, MD3_FRAME_SIZE) ||
        !Inside(length, ofsTags, static_cast<int64_t>(numFrames) * numTags, MD3_TAG_SIZE) ||
        !Inside(length, ofsSurfaces, numSurfaces, MD3_SURFACE_SIZE)) {
        Log::Warn("R_LoadMD3: %s has counts or offsets outside the file", name);
        return false;
    }
    lod->numFrames = numFrames;
    lod->frames = HunkArray<mdvFrame_t>(numFrames);
    for (int f = 0; f < numFrames; f++) {
        const uint8_t* in = base + ofsFrames + static_cast<int64_t>(f) * MD3_FRAME_SIZE;
        ReadVec3(in, lod->frames[f].bounds[0]);
        ReadVec3(in + 12, lod->frames[f].bounds[1]);
        ReadVec3(in + 24, lod->frames[f].localOrigin);
        lod->frames[f].radius = ReadFloat(in + 36);
    }
    lod->numTags = numTags;
    // The file repeats the tags for each frame, so the records are stored frame by frame. Names
    // are taken from the first frame alone and looked up by tag index for all others.
    int64_t numTagRecords = static_cast<int64_t>(numFrames) * numTags;
    lod->tags = HunkArray<mdvTag_t>(numTagRecords);
    for (int64_t t = 0; t < numTagRecords; t++) {
        const uint8_t* in = base + ofsTags + t * MD3_TAG_SIZE;
        ReadVec3(in + 64, lod->tags[t].origin);
        for (int k = 0; k < 3; k++)
            ReadVec3(in + 76 + 12 * k, lod->tags[t].axis[k]);
    }
    lod->tagNames = HunkArray<mdvTagName_t>(numTags);
    for (int t = 0; t < numTags; t++)
        CopyName(lod->tagNames[t].name, base + ofsTags + static_cast<int64_t>(t) * MD3_TAG_SIZE);
    lod->numSurfaces = numSurfaces;
    lod->surfaces = HunkArray<mdvSurface_t>(numSurfaces);
    int64_t at = ofsSurfaces;
    for (int i = 0; i < numSurfaces; i++) {
        // The variable at is both start and next. That works because start is passed by value, so
        // the old position stays valid until ReadSurface writes the new one on success.
        if (!ReadSurface(name, base, length, at, numFrames, lod->surfaces[i], lod, at)) return false;
    }
    // With buffers off the level is complete here, with its arrays in main memory only.
    if (!s_modelBuffers) return true;
    lod->numVBOSurfaces = numSurfaces;
    lod->vboSurfaces = HunkArray<vboMdvMesh_t*>(numSurfaces);
    for (int i = 0; i < numSurfaces; i++)
        lod->vboSurfaces[i] = MakeVBOSurface(lod, &lod->surfaces[i]);
    return true;
}

// Tries each level from coarsest to finest: for head.md3 that is head_2.md3, head_1.md3, then
// head.md3 itself. Missing files are skipped, and the gaps are filled at the end. On false, the
// type is MODEL_BAD and the entries in data must not be relied on.
bool R_LoadMD3Levels(model_t* model, const char* name) {
    int loaded = 0;
    // A failed MD5 or IQM load may have left its record in entry 0.
    for (void*& entry : model->data)
        entry = nullptr;
    // Coarse levels come first so that a finer one that fails has something to fall back on.
    for (int lod = MAX_MODEL_LODS - 1; lod >= 0; lod--) {
        char file[1024];
        Q_strncpyz(file, name, sizeof(file));
        if (lod > 0) {
            if (char* dot = strrchr(file, '.')) *dot = '\0';
            size_t len = strlen(file);
            Com_sprintf(file + len, static_cast<int>(sizeof(file) - len), "_%d.md3", lod);
        }
        size_t len = strlen(file);
        // The name may arrive with another extension of the same length, such as head.mdr, and
        // becomes head.md3. Levels above 0 already end in 3.
        if (len) file[len - 1] = '3';
        if (!FS_FileExists(file)) continue;
        void* raw = nullptr;
        int length = FS_ReadFile(file, &raw);
        if (length < 0 || !raw) continue;
        // Copying first lets the file buffer be released at once, so none of the later exits has
        // to free it.
        std::string buffer(static_cast<const char*>(raw), length);
        FS_FreeFileBuffer(raw);
        // A wrong file id rejects the whole model, even when coarser levels have loaded. The size
        // test keeps memcmp from reading past a tiny file.
        if (buffer.size() < 4 || memcmp(buffer.data(), "IDP3", 4)) {
            Log::Warn("RE_RegisterModel: unknown fileid for %s", name);
            model->type = MODEL_BAD;
            return false;
        }
        if (R_LoadMD3(model, lod, buffer, file)) {
            loaded++;
            model->numLods++;
            continue;
        }
        // A damaged level is tolerated only above level 0 and with a coarser one loaded. If level
        // 1 fails after level 2 loaded, entries 1 and 0 are cleared, level 0 is not tried, and
        // both end up sharing level 2.
        if (lod > 0 && loaded > 0) {
            // The failed level and all finer ones take the finest loaded
            // level, also across a missing file between them.
            for (int l = lod; l >= 0; l--)
                model->data[l] = nullptr;
            model->numLods += lod;
            model->type = MODEL_MD3;
            break;
        }
        model->type = MODEL_BAD;
        return false;
    }
    if (!loaded) {
        model->type = MODEL_BAD;
        return false;
    }
    // Every level up to the coarsest loaded one holds data: a gap takes the
    // nearest finer level, levels below the finest the nearest coarser one.
    int coarsest = MAX_MODEL_LODS - 1;
    // Stops before running below 0, since at least one level loaded and still has its entry.
    // Entries above the coarsest stay null.
    while (!model->data[coarsest])
        coarsest--;
    // Going upward lets one level fill a longer gap: with levels 0 and 3 loaded, 1 takes 0 and 2
    // takes it from 1. The pointers are shared, so several entries can name the same level and a
    // change through one shows in all.
    for (int l = 1; l < coarsest; l++) {
        if (!model->data[l]) model->data[l] = model->data[l - 1];
    }
    // Going downward covers a missing finest level: with only level 2 loaded, 1 takes 2 and then 0
    // takes it from 1.
    for (int l = coarsest - 1; l >= 0; l--) {
        if (!model->data[l]) model->data[l] = model->data[l + 1];
    }
    return true;
}

// Returns the tag's index, or -1 with out set to null. Passing the last result plus one as start
// finds the next tag of the same name.
int R_FindMDVTag(const mdvLod_t* lod, int frame, const char* name, int start, const mdvTag_t** out) {
    *out = nullptr;
    if (!lod) return -1;
    int last = lod->numFrames - 1;
    // A frame outside the range is clamped to the last or first one, not refused, so a stale frame
    // number still gives a tag.
    if (frame > last) frame = last;
    if (frame < 0) frame = 0;
    // A start equal to numTags passes, but the loop then finds nothing and the result is the same
    // -1.
    if (lod->numTags < start) return -1;
    for (int i = 0; i < lod->numTags; i++) {
        // The comparison is case sensitive. The record is found by frame first, then tag: with 3
        // tags, tag 1 of frame 2 is record 2 * 3 + 1 = 7.
        if (i >= start && !strcmp(lod->tagNames[i].name, name)) {
            *out = &lod->tags[static_cast<int64_t>(frame) * lod->numTags + i];
            return i;
        }
    }
    return -1;
}
