// The material registry: lookups by name, kind and handle, implicit
// materials from images, the permanent copies, remapping, the "when" states,
// run-time material texts, the material cvars and the console commands.
#include "engine/renderer/materials/tr_shader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Parse.h"
#include "engine/renderer/materials/tr_shader_local.h"

// Turns a material name into a shared record and hands out pointers or integer handles to it. A
// lookup first searches the name hash; on a miss it clears the scratch records below, fills them
// from script text or from a plain image, and finishes them. GeneratePermanentShader copies the
// scratch to the hunk and enters the copy in the handle table, the sort-ordered list and the hash.
// The scratch is shared, so one material must be finished before the next is begun. R_InitShaders
// has to run before lookups, since failed lookups fall back on the default material it makes.
shader_t shader;
shaderStage_t stages[MAX_SHADER_STAGES];
// Backing store for the scratch stages: ClearParseRecords points bundle 0 of stage i at row i, and
// GeneratePermanentShader copies the used entries out.
texModifier_t texMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];
// Empty means no implicit map was asked for; "-" means one was, using the requested name itself as
// the image name.
char implicitMapName[MAX_QPATH];
uint32_t implicitStateBits = GLS_DEPTHMASK_TRUE;
int implicitCullType = 0;
// Tokens lie one after another, each ended by a zero byte; see RE_SetAltShaderTokens.
char whenTokens[1024];
trShaderState_t trShaders;

namespace {

// Bucket heads, chained through shader_t::next with the newest material first. One name can occur
// more than once in a chain, with different kinds.
shader_t* shaderHashTable[FILE_HASH_SIZE];

// One run-time material text. The record and its text are separate allocations, both released by
// FreeDynamicShader.
struct dynamicShader_t {
    char* shadertext;
    dynamicShader_t* next;
};
dynamicShader_t* dynamicShaders = nullptr;
void FreeDynamicShaders();

// ---- Services ---------------------------------------------------------------

class NoServices : public MaterialServices {
public:
    image_t* FindImageFile(const char*, const imageParams_t&) override { return nullptr; }
    image_t* FindCubeImage(const char*, const imageParams_t&) override { return nullptr; }
    image_t* BuiltinImage(const char*) override { return nullptr; }
    bool ImageFileExists(const char*) override { return false; }
    int ImageBits(const image_t*) override { return 0; }
    int DeformShaderIndex(const shaderDeform_t*, int) override { return 0; }
    void SyncRenderThread() override {}
};

NoServices noServices;
MaterialServices* services = nullptr;

// ---- Cvars ------------------------------------------------------------------

struct ShaderCvar {
    const char* name;
    const char* defaultValue;
    // A negative value keeps R_RegisterShaderCvars from registering the cvar; its default is then
    // just the fallback for ShaderCvarText.
    int flags;
};

// The renderer's cvars that materials read, as the renderer registers them.
const ShaderCvar shaderCvars[] = {
    {"r_vertexLighting", "0", CVAR_ARCHIVE | CVAR_LATCH},
    {"r_normalMapping", "1", CVAR_ARCHIVE | CVAR_LATCH},
    {"r_highQualityNormalMapping", "0", CVAR_LATCH},
    {"r_deluxeMapping", "1", CVAR_ARCHIVE | CVAR_LATCH},
    {"r_physicalMapping", "1", CVAR_ARCHIVE | CVAR_LATCH},
    {"r_specularMapping", "1", CVAR_ARCHIVE | CVAR_LATCH},
    {"r_reliefMapping", "0", CVAR_ARCHIVE | CVAR_LATCH},
    {"r_glowMapping", "1", CVAR_LATCH},
    {"r_reflectionMapping", "0", CVAR_ARCHIVE | CVAR_LATCH},
    {"r_printShaders", "0", 0},
    {"r_smp", "0", CVAR_LATCH},
    {"cg_shadows", "1", CVAR_LATCH},
    // Owned by the renderer's static registration; read here by name.
    {"r_dpMaterial", "off", -1},
    {"r_dpBlend", "off", -1},
};

// Takes the live value if the cvar exists, else the table's default, else "0". So
// "r_normalMapping" reads as "1" even before it is registered.
const char* ShaderCvarText(const char* name) {
    if (const legacyCvar_t* cvar = Cvar_FindLegacy(name)) {
        if (cvar->string) return cvar->string;
    }
    for (const ShaderCvar& c : shaderCvars) {
        if (!std::strcmp(c.name, name)) return c.defaultValue;
    }
    return "0";
}

// ---- Hash -------------------------------------------------------------------

shader_t* FindInHash(const char* name, bool (*accept)(const shader_t*, int), int type) {
    for (shader_t* sh = shaderHashTable[R_ShaderNameHash(name, FILE_HASH_SIZE)]; sh; sh = sh->next) {
        if (!Q_stricmp(sh->name, name) && accept(sh, type)) return sh;
    }
    return nullptr;
}

// A defaulted material matches whatever kind is asked for, so a name that failed once is found
// again instead of being searched for and warned about at each lookup.
bool KindOrDefault(const shader_t* sh, int type) { return sh->type == type || sh->defaultShader; }
bool AnyKind(const shader_t*, int) { return true; }

shader_t* DefaultOrNull() { return trShaders.defaultShader; }

// The callers do this after a hash miss and before touching the scratch records, so a lookup that
// hits does not wait for the render thread.
void SyncIfThreaded() {
    if (ShaderCvarOn("r_smp")) Services().SyncRenderThread();
}

// The implicit material of an image: no definition, an empty one or an
// implicit map.
shader_t* MakeImplicitShader(const char* requestedName, int flags) {
    const char* imageName = requestedName;
    if (implicitMapName[0] && std::strcmp(implicitMapName, "-")) imageName = implicitMapName;

    imageParams_t params;
    params.bits = (flags & RSF_IMPLICIT_EXTRA) ? IMG_IMPLICIT_EXTRA : 0;
    ShaderDebug("loading '%s' image as shader", imageName);
    if (!(flags & RSF_NOMIP)) {
        shader.noPicMip = true;
        LoadExtraMaps(&stages[0], imageName);
    } else {
        params.bits |= IMG_NOPICMIP;
        params.filterType = FILTER_LINEAR;
        params.wrapType = WRAP_CLAMP;
    }
    // The requested name still has its extension here; the stripped form is what the record is
    // stored under.
    image_t* image = Services().FindImageFile(imageName, params);
    if (!image) {
        ShaderWarn("Couldn't find image file '%s'", requestedName);
        // The record is finished under its own name rather than replaced by "<default>", so the
        // failure itself can be found by later lookups.
        shader.defaultShader = true;
        return R_FinishShader();
    }
    // Replaces just the front-sided setting; another cull type already in the record is kept.
    if (implicitCullType && shader.cullType == CT_FRONT_SIDED) shader.cullType = implicitCullType;

    shaderStage_t& s0 = stages[0];
    s0.active = true;
    s0.bundle[0].image[0] = image;
    switch (shader.type) {
    case SHADER_2D:
        s0.type = ST_COLORMAP;
        s0.rgbGen = CGEN_VERTEX;
        s0.alphaGen = AGEN_VERTEX;
        s0.stateBits = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
        break;
    case SHADER_3D_DYNAMIC:
        s0.type = ST_DIFFUSEMAP;
        s0.rgbGen = CGEN_IDENTITY_LIGHTING;
        s0.stateBits = implicitStateBits;
        break;
    case SHADER_3D_STATIC:
        s0.type = ST_DIFFUSEMAP;
        s0.rgbGen = CGEN_IDENTITY;
        s0.stateBits = implicitStateBits;
        break;
    // Light materials need two stages: stage 0 is the falloff along Z, taken from a built-in
    // image, and stage 1 is the requested image as the XY attenuation. The image set in stage 0
    // above is therefore overwritten.
    default: {
        s0.type = ST_ATTENUATIONMAP_Z;
        s0.rgbGen = CGEN_IDENTITY;
        s0.stateBits = GLS_DEPTHMASK_TRUE;
        s0.bundle[0].image[0] = BuiltinImage("_noFalloff");
        shaderStage_t& s1 = stages[1];
        s1.active = true;
        s1.type = ST_ATTENUATIONMAP_XY;
        s1.rgbGen = CGEN_IDENTITY;
        s1.stateBits = GLS_DEPTHMASK_TRUE;
        s1.bundle[0].image[0] = image;
        break;
    }
    }
    return R_FinishShader();
}

// ---- Console commands -------------------------------------------------------

const Log::Logger& CommandLog() {
    static Log::Logger logger = Log::DefaultLogger().WithoutSuppression();
    return logger;
}

// Indexed by the integer value of shaderSort_t, so the order must follow that enum from SS_BAD (0)
// to SS_POST_PROCESS (22). A new sort value needs an entry at the same place.
const char* const sortNames[] = {
    "SS_BAD", "SS_PORTAL", "SS_DEPTH", "SS_ENVIRONMENT_FOG", "SS_OPAQUE", "SS_ENVIRONMENT_NOFOG", "SS_DECAL",
    "SS_SEE_THROUGH", "SS_BANNER", "SS_FOG", "SS_UNDERWATER", "SS_WATER", "SS_FAR", "SS_MEDIUM", "SS_CLOSE",
    "SS_BLEND0", "SS_BLEND1", "SS_BLEND2", "SS_BLEND3", "SS_BLEND6", "SS_ALMOST_NEAREST", "SS_NEAREST",
    "SS_POST_PROCESS",
};

// Longer text is not cut: "SS_ENVIRONMENT_NOFOG" has exactly 20 characters and fills its column
// with no blank after it.
std::string Padded(const char* text, size_t width) {
    std::string s = text;
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string ShaderListLine(const shader_t* sh) {
    static const char* const kinds[] = {"2D", "3D_D", "3D_S", "ATTN"};
    std::string line;
    if (sh->type >= 0 && sh->type < 4) line += Padded(kinds[sh->type], 5);

    const char* collapse = "";
    // Stops at the first null stage, because numStages can be larger than the number of stages
    // that were copied. The first active stage with one of the three named collapse types decides
    // the column.
    for (int i = 0; i < sh->numStages && sh->stages[i]; i++) {
        const shaderStage_t* s = sh->stages[i];
        if (!s->active) continue;
        if (s->collapseType == COLLAPSE_lighting_PBR) collapse = "lighting_PBR";
        if (s->collapseType == COLLAPSE_lighting_PHONG) collapse = "lighting_PHONG";
        if (s->collapseType == COLLAPSE_reflection_CB) collapse = "reflection_CB";
        if (collapse[0]) break;
    }
    line += Padded(collapse, 15);

    float sort = sh->sort;
    // Sort is a float and may lie between the named values: 4 prints SS_OPAQUE, while 4.5 leaves
    // the column blank. The range is tested first, so the cast and the table index stay in bounds.
    bool named = sort >= 0 && sort <= SS_POST_PROCESS && sort == static_cast<float>(static_cast<int>(sort));
    line += Padded(named ? sortNames[static_cast<int>(sort)] : "", 20);
    line += sh->interactLight ? "IA " : "   ";
    return line;
}


} // namespace

// ---- Shared helpers -----------------------------------------------------------

void R_SetMaterialServices(MaterialServices* s) { services = s; }
MaterialServices* R_GetMaterialServices() { return services; }
// Gives a usable object even when no services are installed, so callers need no null check on it.
MaterialServices& Services() { return services ? *services : noServices; }
image_t* BuiltinImage(const char* name) { return Services().BuiltinImage(name); }

// Registering again at every start is what applies latched values.
void R_RegisterShaderCvars() {
    for (const ShaderCvar& c : shaderCvars) {
        if (c.flags >= 0) Cvar_RegisterLegacy(c.name, c.defaultValue, c.flags);
    }
}

// Text that the boolean parser does not accept is read as a number, where anything but zero is on.
// Text that is no number at all gives 0 and so counts as off.
bool ShaderCvarOn(const char* name) {
    const char* text = ShaderCvarText(name);
    bool value = false;
    if (Cvar::CvarTraits<bool>::Parse(text, value)) return value;
    return std::atof(text) != 0;
}

int ShaderCvarInt(const char* name) { return std::atoi(ShaderCvarText(name)); }

void* ShaderHunkAlloc(size_t size) {
    // Hunk_Alloc takes an int, so a larger size has to be refused before the cast could change its
    // value.
    if (size > static_cast<size_t>(INT_MAX)) Sys::ThrowDropError("Hunk_Alloc failed on %i", INT_MAX);
    return Hunk_Alloc(static_cast<int>(size), 0);
}

char* CopyStringToHunk(const char* text) {
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(ShaderHunkAlloc(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Resets the scratch state for a new material. The name must not point into shader.name, which is
// wiped before the name is copied. Bundle 0 is the one given texture modifier storage; the other
// bundles keep a null pointer. Old entries in texMods are left in place, as numTexMods starts
// again at 0.
void ClearParseRecords(const char* name, int type) {
    shader = shader_t{};
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        stages[i] = shaderStage_t{};
        stages[i].bundle[0].texMods = texMods[i];
    }
    Q_strncpyz(shader.name, name, sizeof(shader.name));
    shader.type = type;
    implicitMapName[0] = '\0';
    implicitStateBits = GLS_DEPTHMASK_TRUE;
    implicitCullType = type == SHADER_2D ? CT_TWO_SIDED : CT_FRONT_SIDED;
}

// Copies the scratch records to the hunk and registers the copy. When the table is full nothing is
// copied, and the caller gets the default material in place of its own.
shader_t* GeneratePermanentShader() {
    if (trShaders.numShaders >= MAX_SHADERS) {
        ShaderWarn("GeneratePermanentShader - MAX_SHADERS hit");
        return trShaders.defaultShader;
    }
    auto* newShader = new (ShaderHunkAlloc(sizeof(shader_t))) shader_t(shader);
    // The first match wins: a sort up to SS_OPAQUE (4) gives 1 whatever the content flags are. A
    // sort of 6 gives 2 with contentFlags 0x41 and 0 with contentFlags 0x01.
    if (newShader->sort <= SS_OPAQUE) {
        newShader->fogPass = 1;
    } else if (newShader->contentFlags & 0x40) {
        newShader->fogPass = 2;
    } else {
        newShader->fogPass = 0;
    }
    // The index is the handle given to callers and must stay as it is; sortedIndex changes as
    // later materials are inserted before this one.
    newShader->index = newShader->sortedIndex = trShaders.numShaders;
    trShaders.shaders[trShaders.numShaders] = newShader;
    trShaders.sortedShaders[trShaders.numShaders] = newShader;
    trShaders.numShaders++;

    for (int i = 0; i < MAX_SHADER_STAGES; i++) newShader->stages[i] = nullptr;
    // Copying ends at the first inactive stage, so active stages must be contiguous from 0. The
    // pointers after it remain null although numStages is not lowered, and readers have to check
    // for that.
    for (int i = 0; i < newShader->numStages && stages[i].active; i++) {
        auto* stage = new (ShaderHunkAlloc(sizeof(shaderStage_t))) shaderStage_t(stages[i]);
        for (stageBundle_t& bundle : stage->bundle) {
            // Without this the permanent stage would keep pointing into the scratch texMods, which
            // the next material overwrites.
            if (!bundle.numTexMods || !bundle.texMods) {
                bundle.texMods = nullptr;
                bundle.numTexMods = 0;
                continue;
            }
            auto* mods = static_cast<texModifier_t*>(ShaderHunkAlloc(sizeof(texModifier_t) * bundle.numTexMods));
            for (int m = 0; m < bundle.numTexMods; m++) new (&mods[m]) texModifier_t(bundle.texMods[m]);
            bundle.texMods = mods;
        }
        newShader->stages[i] = stage;
    }

    // One insertion step, with the new material starting in the last place. For sorts 3, 4, 6 and
    // a new 4, the 6 moves from place 2 to 3, the loop stops at the old 4, and the new one lands
    // in place 2. Equal sorts thus keep their order of creation.
    int i = newShader->sortedIndex - 1;
    for (; i >= 0 && trShaders.sortedShaders[i]->sort > newShader->sort; i--) {
        // Both the list entry and the moved material's own sortedIndex must change, or the two
        // would no longer agree.
        trShaders.sortedShaders[i + 1] = trShaders.sortedShaders[i];
        trShaders.sortedShaders[i + 1]->sortedIndex++;
    }
    trShaders.sortedShaders[i + 1] = newShader;
    newShader->sortedIndex = i + 1;

    int hash = R_ShaderNameHash(newShader->name, FILE_HASH_SIZE);
    // Inserting at the head makes FindInHash meet the newest material of a name first.
    newShader->next = shaderHashTable[hash];
    shaderHashTable[hash] = newShader;
    return newShader;
}

// ---- Start and end ------------------------------------------------------------

void R_InitShaders() {
    R_RegisterShaderCvars();
    // Starts from an empty registry. It also drops run-time material texts and "when" tokens, so
    // those have to be supplied again after each start.
    R_ShutdownShaders();
    ShaderDebug("----- CreateInternalShaders -----");

    // Made before the other materials: the first permanent copy after the reset gets index 0,
    // which is also what RE_RegisterShader returns for a failure.
    ClearParseRecords("<default>", SHADER_3D_DYNAMIC);
    stages[0].type = ST_DIFFUSEMAP;
    stages[0].bundle[0].image[0] = BuiltinImage("_default");
    stages[0].active = true;
    stages[0].stateBits = GLS_DEPTHMASK_TRUE;
    trShaders.defaultShader = R_FinishShader();

    // Must come before the lookups below, which search the script text this loads.
    ScanAndLoadShaderFiles();
    trShaders.initialized = true;

    ShaderDebug("----- CreateExternalShaders -----");
    // The returned pointers are not needed; the calls are made so that these materials are
    // registered from the start.
    R_FindShader("flareShader", SHADER_3D_DYNAMIC, 0);
    R_FindShader("sun", SHADER_3D_DYNAMIC, 0);
    R_FindShader("lights/defaultPointLight", SHADER_LIGHT, 0);
    R_FindShader("lights/defaultProjectedLight", SHADER_LIGHT, 0);
    R_FindShader("lights/defaultDynamicLight", SHADER_LIGHT, 0);
}

// Forgets pointers without freeing the materials, since their memory belongs to the hunk. The
// run-time texts are freed one by one, and this must happen while the list head is still valid.
// Handles and pointers given out earlier must not be used afterwards.
void R_ShutdownShaders() {
    FreeDynamicShaders();
    std::memset(shaderHashTable, 0, sizeof(shaderHashTable));
    std::memset(&trShaders, 0, sizeof(trShaders));
    std::memset(whenTokens, 0, sizeof(whenTokens));
    R_ClearShaderText();
}

// ---- Lookups ------------------------------------------------------------------

shader_t* R_FindShader(const char* name, int type, int flags) {
    if (!name || !name[0]) return DefaultOrNull();

    char strippedName[MAX_QPATH];
    COM_StripExtension(name, strippedName);
    // The extension is stripped before the search, so "a/b.tga" and "a/b" share one material of a
    // given kind.
    if (shader_t* found = FindInHash(strippedName, KindOrDefault, type)) return found;

    SyncIfThreaded();
    ClearParseRecords(strippedName, type);
    shader.registerFlags = flags;
    // Set before the definition is parsed, so the parser starts with the sprite mode already in
    // place.
    if (flags & RSF_SPRITE) shader.autoSpriteMode = 1;

    const char* text = FindShaderInShaderText(strippedName);
    // Looks ahead with a copy, so that text still stands at the start of the definition for the
    // parser. A name followed by no token is treated as having no definition.
    const char* peek = text;
    if (text && COM_ParseExt(&peek, 1)[0]) {
        if (ShaderCvarOn("r_printShaders")) Log::Notice("loading explicit shader '%s'", strippedName);
        if (!ParseShaderDefinition(&text)) {
            shader.defaultShader = true;
            return R_FinishShader();
        }
        // A definition that named an implicit map goes on to MakeImplicitShader, which builds the
        // stages from that image and keeps what was parsed into the scratch records.
        if (!implicitMapName[0]) return R_FinishShader();
    }
    return MakeImplicitShader(name, flags);
}

// Returns 0 for an overlong name and for a defaulted material, so callers can test the handle for
// failure. The name must not be null, because its length is taken first.
int RE_RegisterShader(const char* name, int flags) {
    if (std::strlen(name) >= static_cast<size_t>(MAX_QPATH)) {
        Log::Notice("Shader name exceeds MAX_QPATH\n");
        return 0;
    }
    shader_t* sh = R_FindShader(name, (flags & RSF_LIGHT_ATTENUATION) ? SHADER_LIGHT : SHADER_2D, flags);
    return (!sh || sh->defaultShader) ? 0 : sh->index;
}

int R_CreateShaderForImage(const char* name, image_t* image) {
    auto twoD = [](const shader_t* sh, int) { return sh->type == SHADER_2D || sh->defaultShader; };
    // An existing 2D or defaulted material of this name is returned as it is, and the image passed
    // in is then not used. Unlike R_FindShader, this compares the name with its extension left on.
    if (shader_t* found = FindInHash(name, twoD, SHADER_2D)) return found->index;

    SyncIfThreaded();
    ClearParseRecords(name, SHADER_2D);
    shader.cullType = CT_TWO_SIDED;
    stages[0].bundle[0].image[0] = image;
    stages[0].active = true;
    stages[0].rgbGen = CGEN_VERTEX;
    stages[0].alphaGen = AGEN_VERTEX;
    stages[0].stateBits = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    return R_FinishShader()->index;
}

shader_t* R_GetShaderByHandle(int handle) {
    // With 5 materials the valid handles are 0 to 4; -1 and 5 give a warning and the default
    // material.
    if (handle < 0 || handle >= trShaders.numShaders) {
        ShaderWarn("R_GetShaderByHandle: out of range hShader '%d'", handle);
        return DefaultOrNull();
    }
    return trShaders.shaders[handle];
}

shader_t* RE_GetShaderByHandle(int handle) { return R_GetShaderByHandle(handle); }

// Searches without loading anything and accepts a material of any kind. If several kinds share the
// name, the one created last is returned.
shader_t* R_FindLoadedShaderByName(const char* name) {
    char strippedName[MAX_QPATH];
    COM_StripExtension(name, strippedName);
    if (shader_t* found = FindInHash(strippedName, AnyKind, 0)) return found;
    return DefaultOrNull();
}

namespace {

shader_t* FindRemapShader(const char* name, const char* message) {
    // A name that failed to load counts as not found, like the default itself.
    auto isDefault = [](const shader_t* sh) { return !sh || sh == trShaders.defaultShader || sh->defaultShader; };
    shader_t* sh = nullptr;
    if (name && name[0]) {
        sh = R_FindLoadedShaderByName(name);
        // Not loaded yet, so try to load it as a 2D material. A failure gives handle 0, and the
        // test below rejects what that leads to if it is the default or defaulted.
        if (isDefault(sh)) sh = R_GetShaderByHandle(RE_RegisterShader(name, 0));
    }
    if (isDefault(sh)) {
        // The message must hold exactly one %s, for the name.
        ShaderWarn(message, name ? name : "");
        return nullptr;
    }
    return sh;
}

} // namespace

void R_RemapShader(const char* oldShader, const char* newShader, const char*) {
    shader_t* from = FindRemapShader(oldShader, "R_RemapShader: shader %s not found");
    if (!from) return;
    // Both names are resolved before anything is changed, so a failure leaves existing remaps
    // untouched.
    shader_t* to = FindRemapShader(newShader, "R_RemapShader: new shader %s not found");
    if (!to) return;
    if (from->autoSpriteMode != to->autoSpriteMode) {
        ShaderWarn("R_RemapShader: shaders %s and %s have different autoSprite modes", from->name, to->name);
        return;
    }
    char strippedName[MAX_QPATH];
    COM_StripExtension(oldShader, strippedName);
    // Walks the whole bucket because the same name may be registered for several kinds, and each
    // of them is remapped. Other names that share the bucket are skipped.
    for (shader_t* sh = shaderHashTable[R_ShaderNameHash(strippedName, FILE_HASH_SIZE)]; sh; sh = sh->next) {
        if (Q_stricmp(sh->name, strippedName)) continue;
        // Remapping a material to itself removes its remap, which is how an earlier one is undone.
        sh->remappedShader = sh == to ? nullptr : to;
    }
}

void RE_SetAltShaderTokens(const char* list) {
    std::memset(whenTokens, 0, sizeof(whenTokens));
    if (!list) return;
    // The size is one less than the buffer, so at least one more zero byte follows the last
    // token's terminator. The list "a,b" becomes "a", zero, "b", zero, zero, and the second zero
    // marks its end.
    Q_strncpyz(whenTokens, list, sizeof(whenTokens) - 1);
    for (char& c : whenTokens) {
        if (c == ',') c = '\0';
    }
}

namespace {

const char* Printable(const char* text) { return text ? text : "NULL"; }

// The name of a run-time material: the first token of its text.
std::string DynamicShaderName(const dynamicShader_t* record) {
    // Parsing moves a local pointer; shadertext itself must keep the start of its allocation for
    // FreeDynamicShader.
    const char* p = record->shadertext;
    return COM_ParseExtSimple(&p, 1);
}

void FreeDynamicShader(dynamicShader_t* record) {
    // The text goes first, since its pointer is held in the record.
    Hunk::Free(record->shadertext);
    Hunk::Free(record);
}

void FreeDynamicShaders() {
    while (dynamicShaders) {
        // The link is read before the record that holds it is freed.
        dynamicShader_t* next = dynamicShaders->next;
        FreeDynamicShader(dynamicShaders);
        dynamicShaders = next;
    }
}

} // namespace

// The two arguments choose the action: both null clears the list, a name with null text removes
// that entry, and a name with text adds one. Text without a name is refused. Entries are known by
// the first token of their text, so the text should begin with the name passed here, or a later
// removal by that name will not find it.
bool RE_LoadDynamicShader(const char* shadername, const char* shadertext) {
    const char* func = "RE_LoadDynamicShader";
    ShaderWarn("RE_LoadDynamicShader( name = '%s', text = '%s' )", Printable(shadername), Printable(shadertext));
    if (!shadername && shadertext) {
        ShaderWarn("%s called with NULL shadername and non-NULL shadertext:\n%s", func, shadertext);
        return false;
    }
    if (!shadername) {
        FreeDynamicShaders();
        return true;
    }
    if (std::strlen(shadername) >= static_cast<size_t>(MAX_QPATH)) {
        ShaderWarn("%s shadername %s exceeds MAX_QPATH", func, shadername);
        return false;
    }
    // Walks by the address of each link, so removing the first record works the same as removing
    // one further on.
    for (dynamicShader_t** link = &dynamicShaders; *link; link = &(*link)->next) {
        if (Q_stricmp(DynamicShaderName(*link).c_str(), shadername)) continue;
        // An existing entry is not replaced. To change a text, remove it with a null text first,
        // then add the new one. Even an empty string counts as an attempt to add.
        if (shadertext) {
            ShaderWarn("%s shader %s already exists!", func, shadername);
            return false;
        }
        dynamicShader_t* gone = *link;
        *link = gone->next;
        // Frees the text only; a material already built from it stays in the registry.
        FreeDynamicShader(gone);
        return true;
    }
    if (!shadertext || !shadertext[0]) {
        ShaderWarn("%s new shader %s has NULL shadertext!", func, shadername);
        return false;
    }
    auto* record = static_cast<dynamicShader_t*>(Hunk::AllocZeroed(static_cast<int>(sizeof(dynamicShader_t))));
    if (!record) Sys::FatalError("Couldn't allocate struct for dynamic shader %s", shadername);
    size_t length = std::strlen(shadertext);
    record->shadertext = static_cast<char*>(Hunk::AllocZeroed(static_cast<int>(length + 1)));
    if (!record->shadertext) Sys::FatalError("Couldn't allocate buffer for dynamic shader %s", shadername);
    std::memcpy(record->shadertext, shadertext, length + 1);
    // Appends at the end, so the list keeps the order in which texts were added. The zeroed record
    // already has a null next.
    dynamicShader_t** tail = &dynamicShaders;
    while (*tail) tail = &(*tail)->next;
    *tail = record;
    return true;
}

int R_NumDynamicShaders() {
    int count = 0;
    for (const dynamicShader_t* d = dynamicShaders; d; d = d->next) count++;
    return count;
}

// ---- Commands -----------------------------------------------------------------

void R_ShaderList_f(const Cmd::Args& args) {
    const Log::Logger& log = CommandLog();
    log.Notice("-----------------------");
    const char* filter = args.Argc() > 1 ? args.Argv(1).c_str() : nullptr;
    // The presence of a second word selects sort order; what it says does not matter.
    shader_t* const* list = args.Argc() > 2 ? trShaders.sortedShaders : trShaders.shaders;
    int count = 0;
    for (int i = 0; i < trShaders.numShaders; i++) {
        const shader_t* sh = list[i];
        if (filter && !Com_Filter(filter, sh->name, 0)) continue;
        if (sh->defaultShader) {
            log.Notice("%s: %s (DEFAULTED)", ShaderListLine(sh), sh->name);
        } else {
            log.Notice("%s: %s", ShaderListLine(sh), sh->name);
        }
        // Counts the lines printed, so with a filter the total is the number of matches.
        count++;
    }
    log.Notice("%i total shaders", count);
    log.Notice("------------------");
}

void R_ShaderExp_f(const Cmd::Args& args) {
    const Log::Logger& log = CommandLog();
    // Gives the scratch record a name for messages while the expression is parsed. This overwrites
    // the shared scratch, so the command must not run while a material is being built.
    Q_strncpyz(shader.name, "dummy", sizeof(shader.name));
    log.Notice("-----------------------");
    std::string text = args.ConcatArgs(1);
    const char* p = text.c_str();
    shaderExpression_t exp{};
    ParseMaterialExpression(&p, &exp);
    // A copy, so that setting the name here leaves the back end's own context unchanged.
    expressionContext_t context = RB_ExpressionContext();
    context.shaderName = shader.name;
    log.Notice("%i total ops", exp.numOps);
    // An expression that did not become active evaluates to the default passed here, 0.
    log.Notice("%f result", RB_EvalExpression(&exp, 0.0f, context));
    log.Notice("------------------");
}

void R_ShaderList_f() { R_ShaderList_f(Cmd::GetCurrentArgs()); }
void R_ShaderExp_f() { R_ShaderExp_f(Cmd::GetCurrentArgs()); }
