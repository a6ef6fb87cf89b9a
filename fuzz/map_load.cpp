// Fuzzes the collision map loader: bytes -> map file -> load, then every query
// on what was built. Broken maps must end in a drop, never a crash or a hang.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/collision/CollisionModel.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace {

int64_t fakeNow = 0;
// Drops far apart, so a run of refused inputs never becomes a fatal error.
int64_t SpacedClock() { return fakeNow += 1000000000LL; }

struct Setup {
    Setup() {
        Sys::SetDropClock(&SpacedClock);
        // Warnings about the input are expected by the thousand.
        CM_Logger().SetLevel(static_cast<Log::Level>(4));
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
    }
};

void Query() {
    volatile unsigned sink = 0;
    const float spots[][3] = {{0, 0, 0}, {100, -50, 20}, {-300, 300, -300}, {1e6f, 0, 0}, {0.125f, -0.125f, 64}};
    for (const auto& spot : spots) {
        vec3_t p = {spot[0], spot[1], spot[2]};
        sink = sink + CM_PointContents(p, 0);
        int leaf = CM_PointLeafnum(p);
        if (cm.numLeafs) {
            int cluster = CM_LeafCluster(leaf);
            int area = CM_LeafArea(leaf);
            const uint8_t* row = CM_ClusterPVS(cluster);
            for (int i = 0; i < cm.clusterBytes; i++) sink = sink + row[i];
            uint8_t bits[MAX_MAP_AREA_BYTES] = {};
            sink = sink + CM_WriteAreaBits(bits, area);
        }
        for (int handle = 1; handle < cm.numSubModels && handle < 8; handle++) sink = sink + CM_PointContents(p, handle);
        sink = sink + CM_PointContents(p, BOX_MODEL_HANDLE);
    }
    if (cm.numAreas > 1) {
        CM_AdjustAreaPortalState(0, cm.numAreas - 1, true);
        sink = sink + CM_AreaPairConnected(0, cm.numAreas - 1);
        CM_AdjustAreaPortalState(cm.numAreas - 1, 0, false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The last byte picks whether triangle soups are collided in any case.
    CM_GetSettings().forceTriangles = size && (data[size - 1] & 1);
    try {
        CM_LoadMapFromMemory("fuzz", bytes);
        Query();
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
