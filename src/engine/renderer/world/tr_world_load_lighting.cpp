// The map's stored lighting: the lightmap atlas and the light grid.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/world/tr_light.h"

namespace {

// IMG_NOPICMIP keeps lightmaps at full size whatever the texture quality setting, and clamping
// stops filtering at one edge from picking up texels of the opposite edge.
imageParams_t LightmapParams(int bits, int filterType) {
    imageParams_t params;
    params.bits = bits | IMG_NOPICMIP;
    params.filterType = filterType;
    params.wrapType = WRAP_CLAMP;
    return params;
}

// The order is a priority: R_ListLightmapFiles takes the first extension that lists any file, so a
// folder holding both .png and .tga files yields only the .png ones.
const std::vector<const char*>& EightBitExtensions() {
    static const std::vector<const char*> extensions = {".png", ".tga", ".webp", ".crn", ".jpg", ".jpeg"};
    return extensions;
}

// Packs the lump's square RGB lightmaps into one RGBA atlas, row by row. The atlas is the only
// list entry made here, however many lightmaps it holds.
void LoadStoredLightmaps(const bspLump_t& l) {
    tr.fatLightmapSize = 2048;
    tr.fatLightmapStep = 16;
    R_SyncRenderThread();
    // Integer division drops a trailing part of a lightmap, so the copy below never reads past the
    // lump.
    int n = l.length / LIGHTMAP_BYTES;
    if (n >= MAX_LIGHTMAPS) {
        Log::Warn("number of lightmaps > MAX_LIGHTMAPS");
        n = MAX_LIGHTMAPS;
    }
    // Eight by eight cells hold 64 lightmaps, so a map with no more than that needs only half the
    // edge length. This must be settled before the atlas is allocated.
    if (n <= 64) {
        tr.fatLightmapSize = 1024;
        tr.fatLightmapStep = 8;
    }
    int edge = tr.fatLightmapSize;
    // Cells without a lightmap stay mid-grey.
    std::vector<uint8_t> atlas(static_cast<size_t>(edge) * edge * 4, 0x80);
    for (int i = 0; i < n; i++) {
        // With a step of 8, lightmap 19 goes to column 3 of row 2.
        int col = i % tr.fatLightmapStep, row = i / tr.fatLightmapStep;
        const uint8_t* src = l.data + static_cast<int64_t>(i) * LIGHTMAP_BYTES;
        // Rows are copied one at a time because a lightmap's rows adjoin in the lump but lie a
        // whole atlas edge apart here. The source has three bytes per texel and the target four.
        for (int y = 0; y < LIGHTMAP_SIZE; y++)
            R_ShiftLightingRow(src + y * LIGHTMAP_SIZE * 3, LIGHTMAP_SIZE,
                               &atlas[(static_cast<size_t>(row * LIGHTMAP_SIZE + y) * edge + col * LIGHTMAP_SIZE) * 4]);
    }
    byte* pics[1] = {atlas.data()};
    tr.fatLightmap =
        R_CreateImage("_fatlightmap0", pics, edge, edge, 1, LightmapParams(IMG_LIGHTMAP, FILTER_DEFAULT));
    trLightmaps.lightmaps.push_back(tr.fatLightmap);
}

// With alternate set, even files are lightmaps and odd ones deluxe maps, so the sorted names must
// come in pairs. Files 4 and 5 then both get index 2, each in its own list, and one lightmap
// number finds both. Without alternate, every file is a deluxe map.
void LoadImageFiles(const char* folder, const std::vector<std::string>& files, bool alternate,
                    const imageParams_t& lightmap, const imageParams_t& deluxe) {
    for (size_t i = 0; i < files.size(); i++) {
        Log::Debug("...loading external lightmap '%s/%s'", folder, files[i]);
        std::string path = Str::Format("%s/%s", folder, files[i]);
        bool isDeluxe = alternate ? (i & 1) != 0 : true;
        imageParams_t params = isDeluxe ? deluxe : lightmap;
        image_t* image = R_FindImageFile(path.c_str(), params);
        (isDeluxe ? trLightmaps.deluxemaps : trLightmaps.lightmaps).push_back(image);
    }
}

// Lightmaps come from the .hdr files and deluxe maps from the 8-bit images of the same folder, so
// the two kinds are told apart by extension and not by alternating names.
void LoadHDRLightmaps(const char* folder) {
    R_SyncRenderThread();
    std::vector<std::string> files = R_ListLightmapFiles(folder, {".hdr"});
    if (files.empty()) Log::Warn("no lightmap files found");
    for (const std::string& file : files) {
        Log::Debug("...loading external lightmap as RGB8 LDR '%s/%s'", folder, file);
        std::string path = Str::Format("%s/%s", folder, file);
        void* buffer = nullptr;
        int length = FS_ReadFile(path.c_str(), &buffer);
        if (length < 0 || !buffer) Sys::ThrowDropError("RGBE image '%s' is not found", path);
        // The bytes are copied and the file buffer freed before decoding, because
        // R_DecodeHDRLightmap can leave by a drop error and would otherwise leak the buffer.
        std::string bytes(static_cast<const char*>(buffer), length);
        FS_FreeFileBuffer(buffer);
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
        R_DecodeHDRLightmap(path.c_str(), bytes, rgba, width, height);
        byte* pics[1] = {rgba.data()};
        trLightmaps.lightmaps.push_back(
            R_CreateImage(path.c_str(), pics, width, height, 1, LightmapParams(IMG_LIGHTMAP, FILTER_DEFAULT)));
    }
    if (!tr.worldDeluxeMapping) return;
    std::vector<std::string> deluxe = R_ListLightmapFiles(folder, EightBitExtensions());
    if (deluxe.empty()) {
        Log::Warn("no lightmap files found");
        return;
    }
    Log::Debug("...loading %i deluxemaps", static_cast<int>(deluxe.size()));
    imageParams_t params = LightmapParams(IMG_NORMALMAP, FILTER_DEFAULT);
    LoadImageFiles(folder, deluxe, false, params, params);
}

} // namespace

// Must run after R_LoadEntities, which sets the HDR and deluxe flags read here. Lightmaps stored
// in the map win over files beside it.
void R_LoadLightmaps(const bspLump_t& l) {
    worldLoadSettings_t settings = R_WorldLoadSettings();
    // Zero stands for no atlas; only LoadStoredLightmaps sets a size. It therefore stays zero with
    // vertex lighting and with lightmaps from files.
    tr.fatLightmapSize = 0;
    if (settings.vertexLighting) return;
    if (l.length) {
        LoadStoredLightmaps(l);
        return;
    }
    // Files in the folder named after the map.
    char folder[MAX_QPATH];
    COM_StripExtension(R_LoadingWorld()->name, folder);
    if (tr.worldHDR_RGBE) {
        LoadHDRLightmaps(folder);
        return;
    }
    std::vector<std::string> files = R_ListLightmapFiles(folder, EightBitExtensions());
    if (files.empty()) {
        Log::Warn("no lightmap files found");
        return;
    }
    Log::Debug("...loading %i lightmaps", static_cast<int>(files.size()));
    R_SyncRenderThread();
    LoadImageFiles(folder, files, tr.worldDeluxeMapping, LightmapParams(IMG_LIGHTMAP, FILTER_LINEAR),
                   LightmapParams(IMG_NORMALMAP, FILTER_LINEAR));
}

namespace {

// One grid point in unpacked form. Colours run from 0 to 1 per channel, and the direction is a
// unit vector when read from the lump but may be shorter after averaging.
struct GridPoint {
    vec3_t ambient;
    vec3_t directed;
    vec3_t direction;
};

uint8_t RoundByte(float v) {
    float r = std::nearbyint(v);
    // Written so that NaN gives 0 as well. The upper clamp comes before the cast, which would be
    // undefined above 255.
    if (!(r > 0)) return 0;
    return static_cast<uint8_t>(std::min(255.0f, r));
}

// Packs a point into two texels: the summed light with the ambient share in alpha, and the
// direction. The sum reaches 2 per channel, hence the factor 127.5. Grey ambient 0.5 with grey
// directed 1.0 gives 1.5 * 127.5 = 191 in colour and 255 / 3 = 85 in alpha.
void EncodePoint(const GridPoint& p, uint8_t* colour, uint8_t* direction) {
    for (int k = 0; k < 3; k++)
        colour[k] = RoundByte((p.ambient[k] + p.directed[k]) * 127.5f);
    float a = VectorLength(p.ambient), d = VectorLength(p.directed);
    // A black point has no share to compute, and the test avoids dividing zero by zero.
    colour[3] = a + d > 0 ? RoundByte(255.0f * a / (a + d)) : 0;
    // Components from -1 to 1 become 1 to 255, with 128 for zero. FillEmptyPoints undoes this with
    // the same two numbers.
    for (int k = 0; k < 3; k++)
        direction[k] = static_cast<uint8_t>(128 + static_cast<int>(std::nearbyint(127.0f * p.direction[k])));
    direction[3] = 0;
}

// Alpha is left out, as it holds only the ambient share. A point whose light rounds to zero counts
// as empty too.
bool EmptyTexel(const uint8_t* colour) { return !colour[0] && !colour[1] && !colour[2]; }

// A single point whose cell spans 100000 units centred on the world origin. It replaces all the
// grid fields, including the size, origin and inverse size that R_LoadLightGrid may have written
// before it gave up.
void SetDefaultGrid(world_t& w) {
    VectorClear(w.lightGridOrigin);
    VectorSet(w.lightGridSize, 100000, 100000, 100000);
    VectorSet(w.lightGridInverseSize, 0.00001f, 0.00001f, 0.00001f);
    VectorSet(w.lightGridGLOrigin, -50000, -50000, -50000);
    VectorSet(w.lightGridGLScale, 0.00001f, 0.00001f, 0.00001f);
    for (int& b : w.lightGridBounds)
        b = 1;
    w.numLightGridPoints = 1;
    // One block holds both textures' data, colours first and directions after, as in a loaded
    // grid.
    w.lightGridData1 = static_cast<uint8_t*>(R_HunkBytes(8));
    w.lightGridData2 = w.lightGridData1 + 4;
    const uint8_t colour[4] = {64, 64, 64, 128}, direction[4] = {0, 0, 127, 0};
    memcpy(w.lightGridData1, colour, 4);
    memcpy(w.lightGridData2, direction, 4);
    w.defaultLightGrid = true;
}

// Empty points take the weighted mean of their lit neighbours, in scan order.
void FillEmptyPoints(world_t& w) {
    const int* b = w.lightGridBounds;
    // The weights multiply over the axes: a face neighbour gets 0.0625, an edge neighbour 0.03125
    // and a corner 0.015625.
    const float weights[3] = {0.25f, 0.5f, 0.25f};
    for (int z = 0; z < b[2]; z++) {
        for (int y = 0; y < b[1]; y++) {
            for (int x = 0; x < b[0]; x++) {
                int64_t index = (static_cast<int64_t>(z) * b[1] + y) * b[0] + x;
                if (!EmptyTexel(w.lightGridData1 + index * 4)) continue;
                GridPoint sum = {};
                float total = 0;
                for (int dz = -1; dz <= 1; dz++) {
                    for (int dy = -1; dy <= 1; dy++) {
                        for (int dx = -1; dx <= 1; dx++) {
                            int px = x + dx, py = y + dy, pz = z + dz;
                            if (px < 0 || py < 0 || pz < 0 || px >= b[0] || py >= b[1] || pz >= b[2]) continue;
                            int64_t other = (static_cast<int64_t>(pz) * b[1] + py) * b[0] + px;
                            const uint8_t* c = w.lightGridData1 + other * 4;
                            const uint8_t* d = w.lightGridData2 + other * 4;
                            // This also leaves out the centre, which is empty itself.
                            if (EmptyTexel(c)) continue;
                            float weight = weights[dx + 1] * weights[dy + 1] * weights[dz + 1];
                            // Reverses EncodePoint: colour 191 with alpha 85 gives a light of
                            // about 1.5, of which a third is ambient. The share is one number for
                            // all channels, so both parts take the same tint.
                            float ambientShare = c[3] / 255.0f;
                            for (int k = 0; k < 3; k++) {
                                float light = c[k] / 127.5f;
                                sum.ambient[k] += weight * light * ambientShare;
                                sum.directed[k] += weight * light * (1 - ambientShare);
                                sum.direction[k] += weight * (d[k] - 128) / 127.0f;
                            }
                            total += weight;
                        }
                    }
                }
                // With no lit neighbour the point stays black, and the division below is avoided.
                if (total <= 0) continue;
                // Dividing by the weights actually used keeps points at the grid's border or
                // beside other empty ones from coming out too dark.
                for (int k = 0; k < 3; k++) {
                    sum.ambient[k] /= total;
                    sum.directed[k] /= total;
                    sum.direction[k] /= total;
                }
                EncodePoint(sum, w.lightGridData1 + index * 4, w.lightGridData2 + index * 4);
            }
        }
    }
}

} // namespace

// Needs the spacing from R_LoadEntities and the bounds of model 0. The point count follows from
// those two and must match the lump's length, or the default grid is used.
void R_LoadLightGrid(const bspLump_t& l) {
    world_t& w = *R_LoadingWorld();
    Log::Debug("...loading light grid");
    const bspModel_t& world = w.models[0];
    int64_t bounds[3];
    for (int i = 0; i < 3; i++) {
        float s = w.lightGridSize[i];
        // The entity text sets the spacing: it must give a grid at all.
        if (!std::isfinite(s) || !(s > 0))
            Sys::ThrowDropError("R_LoadLightGrid: %s has a bad light grid size (%f %f %f)", w.name, w.lightGridSize[0],
                                w.lightGridSize[1], w.lightGridSize[2]);
        w.lightGridInverseSize[i] = 1.0f / s;
        // Points lie at whole multiples of the spacing inside the world's bounds. With spacing 64
        // and bounds -100 to 200, the first is at -64 and the last at 192, so the count is 256 /
        // 64 + 1 = 5.
        w.lightGridOrigin[i] = s * std::ceil(world.mins[i] / s);
        double count = (s * std::floor(world.maxs[i] / s) - w.lightGridOrigin[i]) / s + 1;
        // A count that is not finite or out of range becomes 0, which makes the product 0 and
        // leads to the default grid. Testing first matters, as casting such a double is undefined.
        bounds[i] =
            std::isfinite(count) && count >= 1 && count <= MAX_LIGHTGRID_POINTS ? static_cast<int64_t>(count) : 0;
    }
    int64_t points = bounds[0] * bounds[1] * bounds[2];
    // Caps the value for the log, since a large finite spacing could exceed what int64_t holds.
    auto truncated = [](float v) { return static_cast<int64_t>(std::min(v, 1e18f)); };
    Log::Debug("grid size (%d %d %d)", truncated(w.lightGridSize[0]), truncated(w.lightGridSize[1]),
               truncated(w.lightGridSize[2]));
    Log::Debug("grid bounds (%d %d %d)", bounds[0], bounds[1], bounds[2]);
    // A point takes 8 bytes in the lump: three ambient, three directed and two angles.
    if (points < 1 || points > MAX_LIGHTGRID_POINTS || points * 8 != l.length) {
        Log::Warn("light grid mismatch, default light grid used\n");
        SetDefaultGrid(w);
        R_CreateLightGridImages(w, true);
        return;
    }
    // The grid becomes two 3D textures: a side the driver cannot hold would
    // leave them empty and every model unlit.
    const int limit = glConfig2.max3DTextureSize;
    // A limit of zero or less skips the test.
    if (limit > 0 && std::max({bounds[0], bounds[1], bounds[2]}) > limit) {
        Log::Warn("light grid of %d x %d x %d points exceeds the 3D texture size %d, default light grid used",
                  bounds[0], bounds[1], bounds[2], limit);
        SetDefaultGrid(w);
        R_CreateLightGridImages(w, true);
        return;
    }
    for (int i = 0; i < 3; i++) {
        w.lightGridBounds[i] = static_cast<int32_t>(bounds[i]);
        // Starting half a cell before the first point puts each point on a texel centre. With
        // spacing 64 and 10 points, the first lies 32 units in, and 32 / 640 = 0.05 is the middle
        // of the first tenth.
        w.lightGridGLOrigin[i] = w.lightGridOrigin[i] - 0.5f * w.lightGridSize[i];
        w.lightGridGLScale[i] = 1.0f / (w.lightGridSize[i] * bounds[i]);
    }
    w.numLightGridPoints = static_cast<int>(points);
    w.lightGridData1 = static_cast<uint8_t*>(R_HunkBytes(points * 8));
    w.lightGridData2 = w.lightGridData1 + points * 4;
    // A byte of 255 is a full turn.
    const float angle = 2.0f * static_cast<float>(M_PI) / 255.0f;
    for (int64_t i = 0; i < points; i++) {
        const uint8_t* in = l.data + i * 8;
        GridPoint p;
        uint8_t ambient[4] = {in[0], in[1], in[2], 255}, directed[4] = {in[3], in[4], in[5], 255};
        // The shift is applied to each colour before the two are summed, in place on a copy
        // because the lump is const.
        R_ShiftLightingColor(ambient, ambient);
        R_ShiftLightingColor(directed, directed);
        for (int k = 0; k < 3; k++) {
            p.ambient[k] = ambient[k] / 255.0f;
            p.directed[k] = directed[k] / 255.0f;
        }
        float lat = in[6] * angle, lng = in[7] * angle;
        // The first angle is measured from the z axis and the second turns around it, so a first
        // angle of 0 gives (0, 0, 1) whatever the second is.
        VectorSet(p.direction, std::cos(lng) * std::sin(lat), std::sin(lng) * std::sin(lat), std::cos(lat));
        EncodePoint(p, w.lightGridData1 + i * 4, w.lightGridData2 + i * 4);
    }
    // Runs only once all points are encoded, as it reads neighbours on every side, and before the
    // images are made from the data.
    FillEmptyPoints(w);
    R_CreateLightGridImages(w, false);
    Log::Debug("%i light grid points created", w.numLightGridPoints);
}
