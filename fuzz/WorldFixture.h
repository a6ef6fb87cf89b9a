// What the world loader's fuzz targets share: a renderer restart between
// inputs (a fresh hunk, world and image registry), the settings the map's
// first byte picks, the load, and the queries on what was built. Broken maps
// must end in a drop, never a crash, a hang or a load that blocks the next
// one. The home's map folder holds one HDR lightmap file, for maps whose
// world asks for HDR light mapping with no lightmaps of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/TempDir.h"

namespace FuzzWorld {

inline int64_t SpacedClock() {
    static int64_t fakeNow = 0;
    // Drops far apart, so a run of refused inputs never becomes a fatal error.
    return fakeNow += 1000000000LL;
}

// A 2 x 2 HDR lightmap as the light compiler writes it.
inline std::string HdrLightmap() {
    std::string file = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
    for (int i = 0; i < 12; i++) {
        float value = i * 40.0f;
        file.append(reinterpret_cast<const char*>(&value), sizeof(value));
    }
    return file;
}

struct Setup {
    std::vector<unsigned char> hunk = std::vector<unsigned char>(128u << 20);
    TestSupport::TempDir home;
    Setup() {
        home.WriteFile("maps/fuzz/lm_0000.hdr", HdrLightmap());
        FS::SetHomePath(home.Path());
        Sys::SetDropClock(&SpacedClock);
        Hunk::UseBlock(hunk.data(), hunk.size());
        // Warnings about the input are expected by the thousand.
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        Cvar::SetCheatsAllowed(true);
    }
};

// The file identifier is not read, so its first byte picks the settings:
// its bits against those of the identifier's 'I', so that a map as written
// loads with the product's defaults and each flipped bit changes one.
inline void ApplySettings(uint8_t bits) {
    Cvar::SetValue("r_stitchCurves", bits & 1 ? "0" : "1");
    Cvar::SetValue("r_mergeLeafSurfaces", bits & 2 ? "0" : "1");
    Cvar::SetValue("r_vertexLighting", bits & 4 ? "1" : "0");
    Cvar::SetValue("r_subdivisions", bits & 8 ? "0" : "4");
    Cvar::SetValue("r_smp", bits & 16 ? "1" : "0");
}

inline void Query() {
    volatile unsigned sink = 0;
    const float spots[][3] = {{0, 0, 0}, {100, -50, 20}, {-300, 300, -300}, {1e6f, 0, 0}, {0.125f, -0.125f, 64}};
    for (const auto& a : spots) {
        for (const auto& b : spots) {
            sink = sink + R_InPVS(a, b) + R_InPVSOfPVS(a, b);
        }
        sink = sink + R_PointInLeaf(a)->cluster;
    }
    const vec3_t square[4] = {{-16, -16, 0}, {-16, 16, 0}, {16, 16, 0}, {16, -16, 0}};
    const vec3_t down = {0, 0, -300};
    vec3_t marks[32];
    markFragment_t fragments[4];
    sink = sink + R_MarkFragments(4, square, down, 32, marks, 4, fragments);
    char token[64];
    for (int i = 0; i < 64 && R_GetEntityToken(token, sizeof(token)); i++) sink = sink + token[0];
    for (int i = 0; i < R_NumModels() && i < 8; i++) sink = sink + R_GetModelByHandle(i)->type;
}

// One input: the restart (startWorld starts the world state), the settings,
// the load and the queries.
inline void LoadAndQuery(const uint8_t* data, size_t size, const std::function<void()>& startWorld) {
    Hunk_Clear();
    Image::ClearImages();
    startWorld();
    ApplySettings(size ? data[0] ^ 'I' : 0);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        RE_LoadWorldMapFromMemory("maps/fuzz.bsp", bytes);
        Query();
    } catch (const Sys::DropErr&) {
        // A failed load leaves nothing behind: the next one must be let in.
        if (tr.worldMapLoaded || tr.world) __builtin_trap();
    }
}

} // namespace FuzzWorld
