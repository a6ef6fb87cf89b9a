// The hand-shake that exchanges the renderer's two tables.
#include <cstring>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_debug.h"
#include "engine/renderer/frontend/tr_cmds_2d.h"
#include "engine/renderer/frontend/tr_decals.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader_registry_services.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model_queries.h"
#include "engine/renderer/models/tr_skin.h"
#include "engine/renderer/tr_local.h"

namespace {

// One table serves the whole program: GetRefAPI hands out its address, so a later call rewrites
// what earlier callers still hold.
refExports_t exports;

} // namespace

// Takes over the caller's buffer by move, so the bytes are not copied; the list held before is
// dropped and the caller gets back an empty vector.
void RE_SetBotDebugDrawCommands(std::vector<char>&& commands) {
    R_BotDebugDrawCommands() = std::move(commands);
    // A moved-from vector is only valid, not necessarily empty.
    commands = {};
}

refExports_t* GetRefAPI(int apiVersion, const refImports_t* imports) {
    Log::Notice("Calling GetRefAPI…");
    // The imports are stored before the version check, so a refused call has already replaced ri;
    // a null pointer leaves the earlier imports in place.
    if (imports) ri = *imports;
    Log::Debug("GetRefAPI()");
    // Zeroing comes before both the version check and the assignments: a mismatch leaves the table
    // empty, and a slot that nobody fills stays null.
    std::memset(&exports, 0, sizeof(exports));
    if (apiVersion != REF_API_VERSION) {
        Log::Notice("Mismatched REF_API_VERSION: expected %i, got %i", REF_API_VERSION, apiVersion);
        Log::Notice("Couldn't initialize refresh module\n");
        return nullptr;
    }
    exports.Shutdown = &RE_Shutdown;
    exports.BeginRegistration = &RE_BeginRegistration;
    exports.EndRegistration = &RE_EndRegistration;
    exports.SetBotDebugDrawCommands = &RE_SetBotDebugDrawCommands;
    exports.ClearScene = &RE_ClearScene;
    exports.AddRefEntityToScene = &RE_AddRefEntityToScene;
    exports.AddPolyToScene = &RE_AddPolyToSceneSingle;
    exports.AddPolysToScene = &RE_AddPolysToScene;
    exports.AddLightToSceneWithFlags = &RE_AddLightToSceneWithFlags;
    exports.AddLightToScene = &RE_AddLightToScene;
    exports.RenderScene = &RE_RenderScene;
    exports.AddRefLightToScene = &RE_AddRefLightToScene;
    exports.RegisterVisTest = &RE_RegisterVisTest;
    exports.AddVisTestToScene = &RE_AddVisTestToScene;
    exports.CheckVisibility = &RE_CheckVisibility;
    exports.UnregisterVisTest = &RE_UnregisterVisTest;
    exports.RegisterSkin = &RE_RegisterSkin;
    exports.BoneIndex = &RE_BoneIndex;
    exports.ProjectDecal = &RE_ProjectDecal;
    exports.ClearDecals = &RE_ClearDecals;
    // The remaining slots are filled by the subsystems that own them; these calls write into the
    // same table and so must follow the memset.
    R_SetMaterialExports(exports);
    R_SetFrameExports(exports);
    R_SetWorldExports(exports);
    R_SetAnimationExports(exports);
    return &exports;
}
