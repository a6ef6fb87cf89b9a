// The model registry.
#include "engine/renderer/models/tr_model.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Slots below numModels point to live records and the rest are null. These are plain pointers; the
// storage vector inside R_AllocModel owns the models.
struct Registry {
    model_t* models[MAX_MODELS] = {};
    int numModels = 0;
};
Registry s_registry;
// A null entry means the built-in loader for that format is used.
modelLoaders_t s_loaders = {};

bool StartsWithNoCase(const std::string& buffer, const char* magic) {
    size_t n = strlen(magic);
    return buffer.size() >= n && !Q_stricmpn(buffer.c_str(), magic, static_cast<int>(n));
}

// MD5 and IQM names are read whole and handed to their loader by magic.
bool LoadSkinned(model_t* model, const char* name) {
    void* raw = nullptr;
    int length = FS_ReadFile(name, &raw);
    // Returning false is not final: RE_RegisterModel goes on to try the MD3 loader under the same
    // name.
    if (length < 0 || !raw) return false;
    std::string buffer(static_cast<const char*>(raw), length);
    FS_FreeFileBuffer(raw);
    if (StartsWithNoCase(buffer, "MD5Version")) return (s_loaders.loadMD5 ? s_loaders.loadMD5 : &R_LoadMD5)(model, buffer, name);
    if (StartsWithNoCase(buffer, "INTERQUAKEMODEL"))
        return (s_loaders.loadIQM ? s_loaders.loadIQM : &R_LoadIQM)(model, buffer, name);
    return false;
}

} // namespace

void R_InitModels() {
    // This clears the pointers and the count. The old records stay allocated until R_AllocModel
    // reuses their slots.
    s_registry = Registry();
    // The first allocation after the reset lands on index 0, the handle that failures return.
    model_t* bad = R_AllocModel();
    bad->type = MODEL_BAD;
}

model_t* R_AllocModel() {
    if (s_registry.numModels >= MAX_MODELS) return nullptr;
    // Models live on the heap until the registry is emptied, so that a world
    // load that failed can hand its inline models back.
    static std::vector<std::unique_ptr<model_t>> storage;
    int index = s_registry.numModels;
    // Growing the vector moves the owning pointers and not the models, so model_t addresses
    // already given out remain valid.
    if (static_cast<int>(storage.size()) <= index) storage.resize(index + 1);
    // Reusing a slot destroys the model that was there, so pointers kept from before a truncation
    // die at this point.
    storage[index] = std::make_unique<model_t>();
    model_t* model = storage[index].get();
    memset(model, 0, sizeof(*model));
    model->index = index;
    s_registry.models[index] = model;
    s_registry.numModels++;
    return model;
}

int R_NumModels() { return s_registry.numModels; }

void R_TruncateModels(int first) {
    // The bad model at 0 is kept whatever the caller passes. With 10 models, a first of 7 clears
    // slots 7 to 9 and leaves a count of 7, while 12 changes nothing.
    if (first < 1) first = 1;
    for (int i = first; i < s_registry.numModels; i++)
        s_registry.models[i] = nullptr;
    if (first < s_registry.numModels) s_registry.numModels = first;
}

model_t* R_GetModelByHandle(int handle) {
    // The fallback needs R_InitModels to have run, as that is what fills slot 0.
    if (handle < 0 || handle >= s_registry.numModels) {
        Log::Warn("R_GetModelByHandle: index=%d out of range", handle);
        return s_registry.models[0];
    }
    return s_registry.models[handle];
}

int RE_RegisterModel(const char* name) {
    if (!name || !name[0]) {
        Log::Notice("RE_RegisterModel: NULL name");
        return 0;
    }
    if (strlen(name) >= MAX_MODEL_NAME) {
        Log::Notice("Model name exceeds MAX_QPATH\n");
        return 0;
    }
    // Names compare with case; a name that failed once keeps failing.
    for (int i = 1; i < s_registry.numModels; i++) {
        const model_t* m = s_registry.models[i];
        if (!strcmp(m->name, name)) return m->type == MODEL_BAD ? 0 : m->index;
    }
    // The record is taken before any file is read, so a failed load leaves the name behind as a
    // bad model.
    model_t* model = R_AllocModel();
    if (!model) {
        Log::Warn("RE_RegisterModel: R_AllocModel() failed for '%s'", name);
        return 0;
    }
    Q_strncpyz(model->name, name, sizeof(model->name));
    model->numLods = 0;
    R_SyncRenderThread();
    // The extension is looked for anywhere in the name, and the file's magic then picks the
    // loader. A refusal falls through to the MD3 loader.
    if ((strstr(name, ".iqm") || strstr(name, ".md5mesh")) && LoadSkinned(model, name)) return model->index;
    bool (*loadMD3)(model_t*, const char*) = s_loaders.loadMD3 ? s_loaders.loadMD3 : &R_LoadMD3Levels;
    if (loadMD3(model, name)) return model->index;
    // A loader can fail after it has already set the type, as R_LoadIQM does, so the type must be
    // put back here.
    model->type = MODEL_BAD;
    return 0;
}

void R_SetModelLoaders(const modelLoaders_t& loaders) { s_loaders = loaders; }

uint16_t FloatToHalf(float f) {
    // 2^-112 moves the float exponent bias onto the half's.
    const uint32_t scaleBits = 0x07800000;
    float scale;
    memcpy(&scale, &scaleBits, sizeof(scale));
    // 1.0 becomes 2^-112 with bits 0x07800000, and shifting right by 13 gives 0x3C00, the half
    // 1.0. For -2.0 the result is 0xC000, its sign brought down by the second shift. The 13 low
    // mantissa bits are dropped without rounding, and magnitudes below 65536 stay finite.
    float product = f * scale;
    uint32_t b;
    memcpy(&b, &product, sizeof(b));
    return static_cast<uint16_t>(((b >> 13) & 0x7FFF) | ((b >> 16) & 0x8000));
}

bool R_SkeletalModelBounds(const model_t* model, vec3_t mins, vec3_t maxs) {
    // False leaves mins and maxs untouched, so callers must test the result before using them.
    if (!model->data[0]) return false;
    if (model->type == MODEL_MD5) {
        const auto* md5 = static_cast<const md5Model_t*>(model->data[0]);
        VectorCopy(md5->bounds[0], mins);
        VectorCopy(md5->bounds[1], maxs);
        return true;
    }
    if (model->type == MODEL_IQM) {
        const auto* iqm = static_cast<const iqmModel_t*>(model->data[0]);
        VectorCopy(iqm->bounds[0], mins);
        VectorCopy(iqm->bounds[1], maxs);
        return true;
    }
    return false;
}
