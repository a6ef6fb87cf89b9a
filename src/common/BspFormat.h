// The map (BSP) file format shared by the collision model and the renderer:
// versions, the lump directory, record sizes and little-endian field readers.
#pragma once

#include <cstdint>
#include <cstring>

constexpr int BSP_VERSION_Q3 = 46;
constexpr int BSP_VERSION_ET = 47;
constexpr int HEADER_LUMPS = 17;
constexpr int BSP_HEADER_SIZE = 8 + HEADER_LUMPS * 8;
enum {
    LUMP_ENTITIES = 0,
    LUMP_SHADERS = 1,
    LUMP_PLANES = 2,
    LUMP_NODES = 3,
    LUMP_LEAFS = 4,
    LUMP_LEAFSURFACES = 5,
    LUMP_LEAFBRUSHES = 6,
    LUMP_MODELS = 7,
    LUMP_BRUSHES = 8,
    LUMP_BRUSHSIDES = 9,
    LUMP_DRAWVERTS = 10,
    LUMP_DRAWINDEXES = 11,
    LUMP_FOGS = 12,
    LUMP_SURFACES = 13,
    LUMP_LIGHTMAPS = 14,
    LUMP_LIGHTGRID = 15,
    LUMP_VISIBILITY = 16,
};
enum { MST_BAD = 0, MST_PLANAR = 1, MST_PATCH = 2, MST_TRIANGLE_SOUP = 3, MST_FLARE = 4, MST_FOLIAGE = 5 };

// Record sizes on file.
constexpr int BSP_SHADER_SIZE = 72;
constexpr int BSP_PLANE_SIZE = 16;
constexpr int BSP_NODE_SIZE = 36;
constexpr int BSP_LEAF_SIZE = 48;
constexpr int BSP_MODEL_SIZE = 40;
constexpr int BSP_BRUSH_SIZE = 12;
constexpr int BSP_BRUSHSIDE_SIZE = 8;
constexpr int BSP_DRAWVERT_SIZE = 44;
constexpr int BSP_FOG_SIZE = 72;
constexpr int BSP_SURFACE_SIZE = 104;

struct dshader_t {
    char shader[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};

inline int32_t BspReadInt(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                 static_cast<uint32_t>(p[3]) << 24;
    int32_t out;
    memcpy(&out, &v, sizeof(out));
    return out;
}

inline float BspReadFloat(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(BspReadInt(p));
    float out;
    memcpy(&out, &v, sizeof(out));
    return out;
}

inline void BspReadVec3(const uint8_t* p, float out[3]) {
    for (int k = 0; k < 3; k++) out[k] = BspReadFloat(p + 4 * k);
}

// One lump of a map file held in memory.
struct bspLump_t {
    const uint8_t* data;
    int length;
};

// A range [first, first + count) inside an array of size records, in 64 bits
// so that no sum of file values can wrap.
inline bool BspRangeInside(int64_t first, int64_t count, int64_t size) {
    return first >= 0 && count >= 0 && first + count <= size;
}

// Reads the lump directory of a file of size bytes (at least BSP_HEADER_SIZE).
// Lumps outside checkMask (bit k for lump k) are left empty unread. Returns
// the first checked lump that lies outside the file, or -1; its offset and
// length are given back for the message.
inline int BspReadLumps(const uint8_t* base, int64_t size, uint32_t checkMask, bspLump_t lumps[HEADER_LUMPS],
                        int& badOffset, int& badLength) {
    for (int i = 0; i < HEADER_LUMPS; i++) {
        int offset = BspReadInt(base + 8 + i * 8);
        int length = BspReadInt(base + 12 + i * 8);
        bool read = (checkMask >> i) & 1;
        if (read && !BspRangeInside(offset, length, size)) {
            badOffset = offset;
            badLength = length;
            return i;
        }
        lumps[i].data = read ? base + offset : nullptr;
        lumps[i].length = read ? length : 0;
    }
    return -1;
}
