// Fuzzes the MD3 reader: bytes -> one level-of-detail file -> frames, tags
// and surfaces, then the tag and bounds queries on what was read. Broken
// files must end in a warning or a drop, never a crash or a read outside the
// buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/frontend/tr_scene.h"

namespace {

int64_t fakeNow = 0;
// Drops far apart, so a run of refused inputs never becomes a fatal error.
int64_t SpacedClock() { return fakeNow += 1000000000LL; }

struct Setup {
    std::vector<unsigned char> hunk = std::vector<unsigned char>(256u << 20);
    Setup() {
        Sys::SetDropClock(&SpacedClock);
        Hunk::UseBlock(hunk.data(), hunk.size());
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
    }
};

void Query(int handle) {
    volatile float sink = 0;
    vec3_t mins, maxs;
    R_ModelBounds(handle, mins, maxs);
    sink = sink + mins[0] + maxs[2];
    static refEntity_t entity;
    entity.modelHandle = handle;
    orientation_t tag;
    for (int frame : {-1, 0, 1, 1000}) {
        entity.frame = frame;
        entity.previousFrame = frame + 1;
        entity.backLerp = 0.25f;
        for (const char* name : {"tag_weapon", "tag_head", ""}) sink = sink + RE_LerpTag(&tag, &entity, name, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    Hunk_Clear();
    R_InitModels();
    model_t* model = R_AllocModel();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        if (R_LoadMD3(model, 0, bytes, "models/fuzz.md3")) Query(model->index);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
