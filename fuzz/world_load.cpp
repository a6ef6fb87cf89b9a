// Fuzzes the renderer's world loader: bytes -> map file -> load, then the
// queries on what was built. Broken maps must end in a drop, never a crash,
// a hang or a load that blocks the next one.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/renderer/tr_bsp.h"
#include "engine/renderer/tr_model.h"

namespace {

int64_t fakeNow = 0;
// Drops far apart, so a run of refused inputs never becomes a fatal error.
int64_t SpacedClock() { return fakeNow += 1000000000LL; }

struct Setup {
    std::vector<unsigned char> hunk = std::vector<unsigned char>(128u << 20);
    Setup() {
        Sys::SetDropClock(&SpacedClock);
        Hunk::UseBlock(hunk.data(), hunk.size());
        // Warnings about the input are expected by the thousand.
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
    }
};

void Query() {
    volatile int sink = 0;
    const float spots[][3] = {{0, 0, 0}, {100, -50, 20}, {-300, 300, -300}, {1e6f, 0, 0}, {0.125f, -0.125f, 64}};
    for (const auto& a : spots) {
        for (const auto& b : spots) {
            sink = sink + R_InPVS(a, b) + R_InPVSOfPVS(a, b);
        }
        sink = sink + R_PointInLeaf(a)->cluster;
    }
    char token[64];
    for (int i = 0; i < 64 && R_GetEntityToken(token, sizeof(token)); i++) sink = sink + token[0];
    for (int i = 0; i < R_NumModels() && i < 8; i++) sink = sink + R_GetModelByHandle(i)->type;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    // A renderer restart between inputs: a fresh hunk, world and registry.
    Hunk_Clear();
    R_InitWorldState();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        RE_LoadWorldMapFromMemory("maps/fuzz.bsp", bytes);
        Query();
    } catch (const Sys::DropErr&) {
        // A failed load leaves nothing behind: the next one must be let in.
        if (trw.worldMapLoaded || trw.world) __builtin_trap();
    }
    return 0;
}
