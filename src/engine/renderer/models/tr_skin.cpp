// The skin registry: .skin files read into surface and model entries.
#include "engine/renderer/models/tr_skin.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Reads .skin text into records that pair surface names with materials, and hands the records out
// by integer handle. RE_RegisterSkin answers from the loaded skins or reads the file, and
// R_ParseSkinText splits the text into surface and model entries. R_FindSkinSurfaceShader then
// turns a handle and a surface into a material. They share s_skins, whose vectors own the records
// while the pointer table and the skins only refer to them, so table and vectors are cleared
// together. R_InitSkins comes first, because it fills slot 0, the fallback for bad handles.
struct SkinRegistry {
    skin_t* skins[MAX_SKINS] = {};
    int numSkins = 0;
    // Records live until the registry is made again.
    std::vector<std::unique_ptr<skin_t>> storage;
    std::vector<std::unique_ptr<skinSurface_t>> surfaces;
    std::vector<std::unique_ptr<skinModel_t>> models;
};
SkinRegistry s_skins;

// The list owns the record. Growing the vector moves only the unique_ptrs, so the returned pointer
// stays valid until the list is cleared. T has to be a plain struct, as its bytes are zeroed.
template <typename T> T* Keep(std::vector<std::unique_ptr<T>>& list) {
    list.push_back(std::make_unique<T>());
    T* record = list.back().get();
    std::memset(record, 0, sizeof(T));
    return record;
}

skin_t* AllocSkin(int index) {
    skin_t* skin = Keep(s_skins.storage);
    s_skins.skins[index] = skin;
    return skin;
}

// The cast makes bytes from 0x80 up negative, so 0xE9 reads as -23 and counts as blank even where
// plain char is unsigned. NUL is blank too, so the loops test for the end of the text first.
bool Blank(char c) { return static_cast<signed char>(c) <= 32; }

// Blanks, control characters, high bytes and comments before a token.
const char* SkipWhitespace(const char* p) {
    for (;;) {
        while (*p && Blank(*p))
            p++;
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                p++;
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            const char* end = strstr(p + 2, "*/");
            p = end ? end + 2 : p + strlen(p);
            continue;
        }
        return p;
    }
}

shader_t* DefaultMaterial() { return trShaders.defaultShader; }

const char* MaterialName(const shader_t* shader) { return shader ? shader->name : "<default>"; }

void AddSurface(skin_t& skin, const char* surfaceName, const char* material) {
    if (skin.numSurfaces >= MAX_SKIN_SURFACES) {
        Log::Warn("RE_RegisterSkin: skin %s has more than %d surfaces, '%s' is ignored", skin.name,
                  MAX_SKIN_SURFACES, surfaceName);
        return;
    }
    skinSurface_t* surface = Keep(s_skins.surfaces);
    Q_strncpyz(surface->name, surfaceName, sizeof(surface->name));
    // The material is looked up once, here. A surface added before the materials start keeps null,
    // which R_FindSkinSurfaceShader answers with the default material.
    surface->shader = trShaders.initialized ? R_FindShader(material, SHADER_3D_DYNAMIC, 0) : nullptr;
    skin.surfaces[skin.numSurfaces++] = surface;
}

void AddModel(skin_t& skin, const char* type, const char* model) {
    if (skin.numModels >= MAX_SKIN_MODELS) {
        Log::Warn("RE_RegisterSkin: skin %s has more than %d models, '%s' is ignored", skin.name, MAX_SKIN_MODELS,
                  type);
        return;
    }
    skinModel_t* entry = Keep(s_skins.models);
    Q_strncpyz(entry->type, type, sizeof(entry->type));
    entry->hash = R_SkinModelHash(entry->type);
    Q_strncpyz(entry->model, model, sizeof(entry->model));
    skin.models[skin.numModels++] = entry;
}

} // namespace

void R_ParseSkinText(skin_t& skin, const char* text) {
    const char* cursor = text;
    while (cursor && *cursor) {
        // Copied into a string at once, because the next R_ParseSkinToken call overwrites the same
        // static buffer.
        std::string first = R_ParseSkinToken(&cursor);
        // An empty first token ends the whole parse, be it the end of the text, a stray comma or
        // an overlong unquoted token. Entries read so far stay.
        if (first.empty()) return;
        char lower[MAX_SKIN_NAME];
        Q_strncpyz(lower, first.c_str(), sizeof(lower));
        Q_strlwr(lower);
        if (cursor && *cursor == ',') cursor++;
        if (!strncmp(lower, "tag_", 4)) continue;
        if (!strncmp(lower, "md3_", 4)) {
            std::string model = R_ParseSkinToken(&cursor);
            // The type keeps its case, as first is passed and not lower: md3_Hat,models/hat.md3
            // gives type md3_Hat, while Head,models/head gives surface head.
            AddModel(skin, first.c_str(), model.c_str());
            continue;
        }
        std::string material = R_ParseSkinToken(&cursor);
        AddSurface(skin, lower, material.c_str());
    }
}

void R_InitSkins() {
    s_skins.numSkins = 0;
    std::memset(s_skins.skins, 0, sizeof(s_skins.skins));
    s_skins.storage.clear();
    s_skins.surfaces.clear();
    s_skins.models.clear();
    skin_t* skin = AllocSkin(0);
    Q_strncpyz(skin->name, "<default skin>", sizeof(skin->name));
    skinSurface_t* surface = Keep(s_skins.surfaces);
    surface->shader = DefaultMaterial();
    skin->surfaces[0] = surface;
    skin->numSurfaces = 1;
    s_skins.numSkins = 1;
}

void R_ShutdownSkins() {
    s_skins.numSkins = 0;
    std::memset(s_skins.skins, 0, sizeof(s_skins.skins));
    s_skins.storage.clear();
    s_skins.surfaces.clear();
    s_skins.models.clear();
}

int R_NumSkins() { return s_skins.numSkins; }

// Sums each character times 119 plus its index, then folds higher bits down. For "ab" that is 97 *
// 119 + 98 * 120 = 23303; shifted by 10 it is 22, by 20 it is 0, so the result is 23303 ^ 22 =
// 23313. Case matters.
int32_t R_SkinModelHash(const char* type) {
    int32_t h = 0;
    for (int i = 0; i < MAX_SKIN_NAME && type[i]; i++)
        h += static_cast<int32_t>(static_cast<signed char>(type[i])) * (119 + i);
    return h ^ (h >> 10) ^ (h >> 20);
}

const char* R_ParseSkinToken(const char** cursor) {
    static char token[MAX_SKIN_TOKEN];
    token[0] = '\0';
    if (!*cursor) {
        *cursor = nullptr;
        return token;
    }
    const char* p = SkipWhitespace(*cursor);
    *cursor = p;
    if (!*p) return token;
    int len = 0;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            // Characters past 1023 are dropped but still read, so a long quoted token is cut and
            // the cursor still ends behind its closing quote.
            if (len < MAX_SKIN_TOKEN - 1) token[len++] = *p;
            p++;
        }
        token[len] = '\0';
        *cursor = *p ? p + 1 : p;
        return token;
    }
    while (*p && !Blank(*p) && *p != ',') {
        if (len < MAX_SKIN_TOKEN - 1) token[len] = *p;
        // Counts on past the buffer, so that the check below can tell an overlong token and empty
        // it.
        len++;
        p++;
    }
    // A token that does not fit the buffer is no token.
    token[len < MAX_SKIN_TOKEN ? len : 0] = '\0';
    *cursor = p;
    return token;
}

int RE_RegisterSkin(const char* name) {
    if (!name || !name[0]) {
        Log::Notice("Empty name passed to RE_RegisterSkin\n");
        return 0;
    }
    if (strlen(name) >= MAX_SKIN_NAME) {
        Log::Notice("Skin name exceeds MAX_QPATH\n");
        return 0;
    }
    for (int i = 1; i < s_skins.numSkins; i++) {
        const skin_t* skin = s_skins.skins[i];
        // A skin already read without any surface answers 0 here, and its file is not read again.
        if (!Q_stricmp(skin->name, name)) return skin->numSurfaces > 0 ? i : 0;
    }
    if (s_skins.numSkins >= MAX_SKINS) {
        Log::Warn("RE_RegisterSkin( '%s' ) MAX_SKINS hit", name);
        return 0;
    }
    R_SyncRenderThread();
    void* raw = nullptr;
    int length = FS_ReadFile(name, &raw);
    // A failed read takes no slot, so a later call with the same name tries the file again.
    if (length < 0 || !raw) return 0;
    std::string text(static_cast<const char*>(raw), static_cast<size_t>(length));
    FS_FreeFileBuffer(raw);
    if (s_skins.numSkins < 1) s_skins.numSkins = 1;
    int index = s_skins.numSkins++;
    skin_t* skin = AllocSkin(index);
    Q_strncpyz(skin->name, name, sizeof(skin->name));
    // The file's text ends at its first NUL, like any text file.
    R_ParseSkinText(*skin, text.c_str());
    return skin->numSurfaces > 0 ? index : 0;
}

skin_t* R_GetSkinByHandle(int handle) {
    if (handle < 0 || handle >= s_skins.numSkins) {
        Log::Warn("R_GetSkinByHandle: hSkin=%d out of range", handle);
        return s_skins.skins[0];
    }
    return s_skins.skins[handle];
}

const shader_t* R_FindSkinSurfaceShader(int skinHandle, const mdvSurface_t* surface) {
    if (skinHandle <= 0 || skinHandle >= s_skins.numSkins) return surface->shader;
    const skin_t* skin = s_skins.skins[skinHandle];
    for (int i = 0; i < skin->numSurfaces; i++) {
        const skinSurface_t* entry = skin->surfaces[i];
        // The comparison is exact and entries are stored lower-cased, so a surface name with
        // capitals finds no entry.
        if (strcmp(entry->name, surface->name)) continue;
        shader_t* shader = entry->shader;
        // The first entry with the name decides. Leaving the loop here skips later duplicates and
        // ends in the warning and the default material.
        if (!shader || shader == DefaultMaterial()) break;
        if (shader->defaultShader) Log::Warn("shader %s in skin %s not found", shader->name, skin->name);
        return shader;
    }
    Log::Warn("no shader for surface %s in skin %s", surface->name, skin->name);
    return DefaultMaterial();
}

void R_SkinList_f() {
    Cmd::Print("------------------");
    for (int i = 0; i < s_skins.numSkins; i++) {
        const skin_t* skin = s_skins.skins[i];
        Cmd::Print("%3i:%s", i, skin->name);
        for (int s = 0; s < skin->numSurfaces; s++)
            Cmd::Print("       %s = %s", skin->surfaces[s]->name, MaterialName(skin->surfaces[s]->shader));
    }
    Cmd::Print("------------------");
}
