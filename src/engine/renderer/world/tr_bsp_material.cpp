// The world's material and buffer seams, with the built-in stand-ins.
#include "engine/renderer/world/tr_bsp_material.h"

#include <memory>
#include <string>
#include <utility>

#include "engine/core/LegacyString.h"

namespace {

struct Registry {
    std::vector<std::unique_ptr<worldMaterial_t>> materials;
    std::vector<std::pair<std::string, std::string>> remaps;
};

Registry& GetRegistry() {
    static Registry registry;
    // Slot 0 has to be filled before a lookup, since the finder skips index 0 and takes new
    // handles from the list's size: the first material it makes gets 1.
    if (registry.materials.empty()) {
        auto def = std::make_unique<worldMaterial_t>();
        Q_strncpyz(def->name, "<default>", sizeof(def->name));
        def->kind = SHADER_3D_DYNAMIC;
        def->lightmapIndex = -1;
        registry.materials.push_back(std::move(def));
    }
    return registry;
}

// Names compare without case, as material names do.
const worldMaterial_t* BuiltinFinder(const char* name, shaderType_t kind, int lightmapIndex) {
    Registry& r = GetRegistry();
    for (const auto& m : r.materials) {
        if (m->index != 0 && m->kind == kind && m->lightmapIndex == lightmapIndex && !Q_stricmp(m->name, name))
            return m.get();
    }
    // A heap block per record keeps pointers handed out earlier valid while the list grows.
    auto m = std::make_unique<worldMaterial_t>();
    Q_strncpyz(m->name, name, sizeof(m->name));
    m->kind = kind;
    m->lightmapIndex = lightmapIndex;
    m->index = static_cast<int>(r.materials.size());
    r.materials.push_back(std::move(m));
    return r.materials.back().get();
}

WorldMaterialFinder finder = &BuiltinFinder;
WorldBufferUploader uploader = nullptr;
WorldIndexUploader indexUploader = nullptr;

} // namespace

void R_SetWorldMaterialFinder(WorldMaterialFinder f) { finder = f ? f : &BuiltinFinder; }

const worldMaterial_t* R_WorldFindMaterial(const char* name, shaderType_t kind, int lightmapIndex) {
    return finder(name, kind, lightmapIndex);
}

static const worldMaterial_t* (*defaultSource)() = nullptr;

const worldMaterial_t* R_WorldDefaultMaterial() {
    return defaultSource ? defaultSource() : GetRegistry().materials[0].get();
}

void R_SetWorldDefaultMaterial(const worldMaterial_t* (*source)()) { defaultSource = source; }

// Frees the records, so pointers from the built-in finder dangle afterwards, and new handles start
// at 1 again.
void R_ClearWorldMaterials() {
    Registry& r = GetRegistry();
    r.materials.resize(1);
    r.remaps.clear();
}

// Only records the pair; BuiltinFinder does not consult it.
void R_WorldRemapShader(const char* oldName, const char* newName, const char*) {
    GetRegistry().remaps.emplace_back(oldName, newName);
}

std::vector<std::pair<std::string, std::string>> R_WorldRemaps() { return GetRegistry().remaps; }

int R_WorldRegisterLightShader(const char* name) { return R_WorldFindMaterial(name, SHADER_LIGHT, -1)->index; }

void R_SetWorldBufferUploader(WorldBufferUploader u) { uploader = u; }

void R_UploadWorldBuffers(const worldBufferData_t& data, VBO_t** vbo, IBO_t** ibo) {
    *vbo = nullptr;
    *ibo = nullptr;
    if (uploader) uploader(data, vbo, ibo);
}

void R_SetWorldIndexUploader(WorldIndexUploader u) { indexUploader = u; }

IBO_t* R_UploadWorldIndexes(const char* name, const std::vector<uint32_t>& indexes) {
    return indexUploader ? indexUploader(name, indexes) : nullptr;
}
