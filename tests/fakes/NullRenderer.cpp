// The recording null renderer.
#include "fakes/NullRenderer.h"

#include <cstring>
#include <deque>
#include <map>

#include "engine/core/Color.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"

namespace NullRenderer {

namespace {

// Record sends a line through this logger for each renderer call, at Debug, which is a lower
// severity than the WARNING level given here.
Log::Logger nullLogger("renderer.null", "", Log::Level::WARNING);

// Indexed by the slot number each lambda in MakeExports passes to Record, so the order here and
// those numbers must agree. Slot 0 is RE_Shutdown and slot 60 is RE_SetBotDebugDrawCommands.
// Inserting a name in the middle shifts the label of each later call unless its number moves too.
const char* const slotNames[REF_EXPORT_SLOTS] = {
    "RE_Shutdown", "RE_BeginRegistration", "RE_RegisterModel", "RE_RegisterSkin", "RE_RegisterShader",
    "RE_RegisterFont", "RE_UnregisterFont", "RE_GlyphUTF8", "RE_Glyph", "RE_LoadWorldMap", "RE_SetWorldVisData",
    "RE_EndRegistration", "RE_ClearScene", "RE_AddRefEntityToScene", "R_SampleLightForPoint",
    "RE_AddPolyToSceneSingle", "RE_AddPolysToScene", "RE_AddLightToSceneWithFlags", "RE_AddLightToScene",
    "RE_RenderScene", "RE_SetColor", "RE_SetClipRegion", "RE_StretchPic", "RE_RotatedPic", "RE_StretchPicGradient",
    "RE_Add2dPolys", "RE_BeginFrame", "RE_EndFrame", "R_MarkFragments", "RE_ProjectDecal", "RE_ClearDecals",
    "RE_LerpTag", "R_ModelBounds", "R_RemapShader", "R_GetEntityToken", "R_InPVS", "R_InPVSOfPVS",
    "RE_LoadDynamicShader", "RE_Finish", "RE_TakeVideoFrame", "RE_AddRefLightToScene", "RE_RegisterAnimation",
    "RE_CheckSkeleton", "RE_BuildSkeleton", "RE_BlendSkeleton", "RE_BoneIndex", "RE_AnimFrameRate",
    "RE_AnimNumFrames", "RE_RegisterVisTest", "RE_AddVisTestToScene", "RE_CheckVisibility", "RE_UnregisterVisTest",
    "RE_SetColorGrading", "RE_ScissorEnable", "RE_ScissorSet", "RE_SetAltShaderTokens", "RE_GetTextureSize",
    "RE_Add2dPolysIndexed", "RE_GenerateTexture", "RE_GetShaderByHandle", "RE_SetBotDebugDrawCommands",
};

// GetRefAPI copies the caller's table here by value, so the struct it was handed need not outlive
// that call.
refImports_t imports;
// Oldest call first. A deque lets Record drop the front entry cheaply once the limit is passed.
std::deque<Call> calls;
// Counts calls since the start or the last ClearCalls, including those already dropped from the
// list, so it can exceed the number of calls still held.
size_t callCount = 0;
bool registered = false;
// Holds the last buffer given to SetBotDebugDrawCommands until another replaces it or Shutdown
// empties it.
std::vector<char> botDebugCommands;
// The last visibility test handle given out, not the number of live tests: UnregisterVisTest does
// not lower it, so a handle is not reused before Shutdown resets this to 0.
int visTests = 0;

// One registry per kind of handle: lower-cased name → handle.
enum Kind { MODELS, SKINS, SHADERS, ANIMATIONS, KINDS };
// KINDS is the array size, so a new kind must go before it in the enum. Each kind numbers its
// handles separately: model 1 and shader 1 can both exist and mean different things.
std::map<std::string, qhandle_t> handles[KINDS];

// Appends first and trims afterwards, so the newest call is always kept and the list never stays
// above MAX_RECORDED_CALLS. The slot must be a valid index into slotNames, as it is not checked
// here.
void Record(int slot, std::string args = {}) {
    ++callCount;
    nullLogger.Debug("%s(%s)", slotNames[slot], args);
    // The arguments are moved into the list, so the log line above has to use them first.
    calls.push_back({slot, slotNames[slot], std::move(args)});
    if (calls.size() > MAX_RECORDED_CALLS) calls.pop_front();
}

// Building a std::string from a null pointer is undefined behaviour, so names that may be null go
// through here before they are formatted.
std::string Text(const char* text) { return text ? text : "(null)"; }

// Returns the existing handle for a known name, ignoring case, or the next free number. With an
// empty registry, "Gfx/A" gets 1, "gfx/a" gets 1 again and "gfx/b" gets 2. A null or empty name
// gives 0 and is not stored, so 0 never stands for a registered name.
qhandle_t Handle(Kind kind, const char* name) {
    if (!name || !*name) return 0;
    std::string key = Str::ToLower(name);
    auto& registry = handles[kind];
    auto found = registry.find(key);
    if (found != registry.end()) return found->second;
    // Size plus one is unused because entries are never removed singly; Shutdown clears whole
    // registries, after which numbering restarts at 1.
    qhandle_t handle = static_cast<qhandle_t>(registry.size()) + 1;
    registry.emplace(std::move(key), handle);
    return handle;
}

std::string ColorText(const Color::Color* color) {
    if (!color) return "(null)";
    return Str::Format("%f %f %f %f", color->red, color->green, color->blue, color->alpha);
}

// Either pointer may be null and is then skipped. The structures are zeroed before the few set
// fields are written, so the remaining fields read as zero rather than as leftovers from the
// caller.
void FillConfig(refGLConfig_t* config, refGLConfig2_t* config2) {
    if (config) {
        std::memset(config, 0, sizeof(*config));
        Q_strncpyz(config->vendorString, "Orvane", sizeof(config->vendorString));
        Q_strncpyz(config->rendererString, "null renderer", sizeof(config->rendererString));
        config->windowWidth = WINDOW_WIDTH;
        config->windowHeight = WINDOW_HEIGHT;
    }
    if (config2) std::memset(config2, 0, sizeof(*config2));
}

// Builds the function table. Each lambda records its call first, then returns a fixed result or
// updates the state above. They capture nothing and work on the namespace variables, so they stay
// usable after this function returns. Arguments left unnamed are neither read nor recorded.
refExports_t MakeExports() {
    refExports_t re;
    // Forgets the handles, the visibility tests and the bot commands, but leaves the recorded
    // calls and their count, so a test can still inspect them after shutdown, this call included.
    re.Shutdown = [](bool destroyWindow) {
        Record(0, Str::Format("%d", destroyWindow ? 1 : 0));
        registered = false;
        for (auto& registry : handles) registry.clear();
        visTests = 0;
        botDebugCommands = {};
    };
    re.BeginRegistration = [](refGLConfig_t* config, refGLConfig2_t* config2) {
        Record(1);
        FillConfig(config, config2);
        registered = true;
        return true;
    };
    // The record keeps the name as the caller spelled it, while Handle lower-cases it for lookup.
    // Repeated registrations are each recorded even though they yield the same handle.
    re.RegisterModel = [](const char* name) {
        Record(2, Text(name));
        return Handle(MODELS, name);
    };
    re.RegisterSkin = [](const char* name) {
        Record(3, Text(name));
        return Handle(SKINS, name);
    };
    re.RegisterShader = [](const char* name, int flags) {
        Record(4, Str::Format("%s %d", Text(name), flags));
        return Handle(SHADERS, name);
    };
    // The return type is spelled out because a lone nullptr would otherwise make the lambda return
    // std::nullptr_t.
    re.RegisterFont = [](const char* font, const char* fallback, int size) -> fontInfo_t* {
        Record(5, Str::Format("%s %s %d", Text(font), Text(fallback), size));
        return nullptr;
    };
    re.UnregisterFont = [](fontInfo_t*) { Record(6); };
    re.GlyphUTF8 = [](fontInfo_t*, const char* text, glyphInfo_t*) { Record(7, Text(text)); };
    re.Glyph = [](fontInfo_t*, int codePoint, glyphInfo_t*) { Record(8, Str::Format("%d", codePoint)); };
    re.LoadWorld = [](const char* name) { Record(9, Text(name)); };
    re.SetWorldVisData = [](const uint8_t*) { Record(10); };
    re.EndRegistration = [] { Record(11); };
    re.ClearScene = [] { Record(12); };
    re.AddRefEntityToScene = [](const refEntity_t*) { Record(13); };
    re.LightForPoint = [](vec3_t, vec3_t, vec3_t, vec3_t) {
        Record(14);
        return 0;
    };
    re.AddPolyToScene = [](qhandle_t material, int numVerts, const refPolyVert_t*) {
        Record(15, Str::Format("%d %d", material, numVerts));
    };
    re.AddPolysToScene = [](qhandle_t material, int numVerts, const refPolyVert_t*, int numPolys) {
        Record(16, Str::Format("%d %d %d", material, numVerts, numPolys));
    };
    re.AddLightToSceneWithFlags = [](const vec3_t, float radius, float intensity, float r, float g, float b, int,
                                     int flags) {
        Record(17, Str::Format("%f %f %f %f %f %d", radius, intensity, r, g, b, flags));
    };
    re.AddLightToScene = [](const vec3_t, float radius, float r, float g, float b) {
        Record(18, Str::Format("%f %f %f %f", radius, r, g, b));
    };
    re.RenderScene = [](const refSceneDef_t*) { Record(19); };
    re.SetColor = [](const Color::Color* color) { Record(20, ColorText(color)); };
    re.SetClipRegion = [](const float* region) {
        Record(21, region ? Str::Format("%f %f %f %f", region[0], region[1], region[2], region[3]) : "(null)");
    };
    re.DrawStretchPic = [](float x, float y, float w, float h, float, float, float, float, qhandle_t material) {
        Record(22, Str::Format("%f %f %f %f %d", x, y, w, h, material));
    };
    re.DrawRotatedPic = [](float x, float y, float w, float h, float, float, float, float, qhandle_t material,
                           float angle) { Record(23, Str::Format("%f %f %f %f %d %f", x, y, w, h, material, angle)); };
    re.DrawStretchPicGradient = [](float x, float y, float w, float h, float, float, float, float,
                                   qhandle_t material, const Color::Color*, int type) {
        Record(24, Str::Format("%f %f %f %f %d %d", x, y, w, h, material, type));
    };
    re.Add2dPolys = [](refPolyVert_t*, int numVerts, qhandle_t material) {
        Record(25, Str::Format("%d %d", numVerts, material));
    };
    re.BeginFrame = [] { Record(26); };
    // Both timing outputs are optional, and those supplied are set to 0 so that the caller does
    // not read an uninitialised value.
    re.EndFrame = [](int* frontEnd, int* backEnd) {
        Record(27);
        if (frontEnd) *frontEnd = 0;
        if (backEnd) *backEnd = 0;
    };
    // Returns 0 and leaves the point and fragment buffers unwritten, so the caller has nothing to
    // read from them.
    re.MarkFragments = [](int numPoints, const vec3_t*, const vec3_t, int maxPoints, vec3_t*, int maxFragments,
                          markFragment_t*) {
        Record(28, Str::Format("%d %d %d", numPoints, maxPoints, maxFragments));
        return 0;
    };
    re.ProjectDecal = [](qhandle_t material, int numPoints, vec3_t*, vec4_t, const Color::Color*, int life,
                         int fade) { Record(29, Str::Format("%d %d %d %d", material, numPoints, life, fade)); };
    re.ClearDecals = [] { Record(30); };
    re.LerpTag = [](orientation_t*, const refEntity_t*, const char* tag, int start) {
        Record(31, Str::Format("%s %d", Text(tag), start));
        return -1;
    };
    // Gives every model, known or not, a box of zero size at the origin. Each output is tested
    // separately, so one may be null.
    re.ModelBounds = [](qhandle_t model, vec3_t mins, vec3_t maxs) {
        Record(32, Str::Format("%d", model));
        for (int i = 0; i < 3; ++i) {
            if (mins) mins[i] = 0;
            if (maxs) maxs[i] = 0;
        }
    };
    re.RemapShader = [](const char* from, const char* to, const char* offset) {
        Record(33, Str::Format("%s %s %s", Text(from), Text(to), Text(offset)));
    };
    re.GetEntityToken = [](char* buffer, int size) {
        Record(34, Str::Format("%d", size));
        // The size test prevents a write into a zero-length buffer; otherwise the caller gets an
        // empty string along with the false result.
        if (buffer && size > 0) buffer[0] = '\0';
        return false;
    };
    re.inPVS = [](const vec3_t, const vec3_t) {
        Record(35);
        return false;
    };
    re.inPVVS = [](const vec3_t, const vec3_t) {
        Record(36);
        return false;
    };
    re.LoadDynamicShader = [](const char* name, const char*) {
        Record(37, Text(name));
        return false;
    };
    re.Finish = [] { Record(38); };
    re.TakeVideoFrame = [](int w, int h, uint8_t*, uint8_t*, bool motionJpeg) {
        Record(39, Str::Format("%d %d %d", w, h, motionJpeg ? 1 : 0));
    };
    re.AddRefLightToScene = [](const refLight_t*) { Record(40); };
    re.RegisterAnimation = [](const char* name) {
        Record(41, Text(name));
        return Handle(ANIMATIONS, name);
    };
    re.CheckSkeleton = [](refSkeleton_t*, qhandle_t model, qhandle_t animation) {
        Record(42, Str::Format("%d %d", model, animation));
        return false;
    };
    re.BuildSkeleton = [](refSkeleton_t*, qhandle_t animation, int start, int end, float frac, bool clearOrigin) {
        Record(43, Str::Format("%d %d %d %f %d", animation, start, end, frac, clearOrigin ? 1 : 0));
        return false;
    };
    re.BlendSkeleton = [](refSkeleton_t*, const refSkeleton_t*, float frac) {
        Record(44, Str::Format("%f", frac));
        return false;
    };
    re.BoneIndex = [](qhandle_t model, const char* bone) {
        Record(45, Str::Format("%d %s", model, Text(bone)));
        return -1;
    };
    re.AnimFrameRate = [](qhandle_t animation) {
        Record(46, Str::Format("%d", animation));
        return 0;
    };
    re.AnimNumFrames = [](qhandle_t animation) {
        Record(47, Str::Format("%d", animation));
        return 0;
    };
    re.RegisterVisTest = [] {
        Record(48);
        // Increments before returning, so the first test gets 1 and 0 is never handed out.
        return ++visTests;
    };
    re.AddVisTestToScene = [](qhandle_t test, const vec3_t, float depthAdjust, float area) {
        Record(49, Str::Format("%d %f %f", test, depthAdjust, area));
    };
    re.CheckVisibility = [](qhandle_t test) {
        Record(50, Str::Format("%d", test));
        return 0.0f;
    };
    re.UnregisterVisTest = [](qhandle_t test) { Record(51, Str::Format("%d", test)); };
    re.SetColorGrading = [](int slot, qhandle_t material) { Record(52, Str::Format("%d %d", slot, material)); };
    re.ScissorEnable = [](bool enable) { Record(53, Str::Format("%d", enable ? 1 : 0)); };
    re.ScissorSet = [](int x, int y, int w, int h) { Record(54, Str::Format("%d %d %d %d", x, y, w, h)); };
    re.SetAltShaderTokens = [](const char* tokens) { Record(55, Text(tokens)); };
    re.GetTextureSize = [](qhandle_t material, int* width, int* height) {
        Record(56, Str::Format("%d", material));
        if (width) *width = 0;
        if (height) *height = 0;
    };
    re.Add2dPolysIndexed = [](refPolyVert_t*, int numVerts, int*, int numIndexes, int x, int y, qhandle_t material) {
        Record(57, Str::Format("%d %d %d %d %d", numVerts, numIndexes, x, y, material));
    };
    re.GenerateTexture = [](const uint8_t*, int width, int height) {
        Record(58, Str::Format("%d %d", width, height));
        // Names the texture after the current number of shaders: with two registered, it becomes
        // "*generated2" and gets handle 3. Each new name enlarges the registry, so the following
        // call builds a different one. It shares the SHADERS numbering and can be used wherever a
        // material handle is recorded.
        return Handle(SHADERS, Str::Format("*generated%d", static_cast<int>(handles[SHADERS].size())).c_str());
    };
    re.GetShaderByHandle = [](qhandle_t material) -> shader_t* {
        Record(59, Str::Format("%d", material));
        return nullptr;
    };
    re.SetBotDebugDrawCommands = [](std::vector<char>&& commands) {
        // The size is recorded before the buffer is moved away, since a moved-from vector has no
        // guaranteed contents.
        Record(60, Str::Format("%d", static_cast<int>(commands.size())));
        botDebugCommands = std::move(commands);
        // Leaves the caller's vector definitely empty instead of in the unspecified state that a
        // move permits.
        commands = {};
    };
    return re;
}

// Defined after the state its lambdas use, so within this file those variables are initialised
// first.
refExports_t exports = MakeExports();

} // namespace

// The imports are stored even when the version does not match, and a null pointer leaves the
// earlier ones in place. A matching version yields the address of the one shared table, so
// repeated calls return the same pointer.
refExports_t* GetRefAPI(int apiVersion, const refImports_t* given) {
    if (given) imports = *given;
    if (apiVersion != REF_API_VERSION) {
        Log::Notice("Mismatched REF_API_VERSION: expected %i, got %i", REF_API_VERSION, apiVersion);
        return nullptr;
    }
    return &exports;
}

// Reaches the same table without a version check and without changing the stored imports.
const refExports_t& Exports() { return exports; }

// Returns a copy, oldest first, which later calls or ClearCalls do not alter. CallCount minus its
// size is the number of calls dropped.
std::vector<Call> Calls() { return {calls.begin(), calls.end()}; }

size_t CallCount() { return callCount; }

// Resets only the recording: handles, visibility tests and the registered flag carry on as they
// were.
void ClearCalls() {
    calls.clear();
    callCount = 0;
}

// A slot outside the table gives an empty string rather than an out-of-bounds read.
const char* SlotName(int slot) { return slot >= 0 && slot < REF_EXPORT_SLOTS ? slotNames[slot] : ""; }

// True from BeginRegistration until Shutdown; EndRegistration does not change it.
bool Registered() { return registered; }

} // namespace NullRenderer
