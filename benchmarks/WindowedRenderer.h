// The renderer started for the frame benchmarks: a window of the given size
// on the tests' Xvfb display, the build's packages of the given names
// loaded, warnings only in the log, programs built when first used; or, for
// a benchmark of what the product holds, its programs and its hunk as the
// client makes them.
#pragma once

#include <GL/glew.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "support/Xvfb.h"

namespace Bench {

enum class Start { FOR_FRAMES, AS_THE_CLIENT };

// onDisplay: the display DISPLAY names is used (a child of a benchmark that
// started the Xvfb server), not a server of this process's own.
inline bool StartWindowedRenderer(int width, int height, std::initializer_list<const char*> paks,
                                  Start start = Start::FOR_FRAMES, bool onDisplay = false) {
    if (!onDisplay && TestSupport::StartXvfb().empty()) return false;
    Cvar_SetString("logs.logLevel.default", "warning");
    Cvar_SetString("logs.logLevel.glconfig", "warning");
    if (start == Start::AS_THE_CLIENT) {
        // "com_hunkMegs" as the client has it by default, untouched until used.
        Hunk::InitMemory(512);
    } else {
        static std::vector<char> hunk(128 << 20);
        Hunk::UseBlock(hunk.data(), hunk.size());
        Hunk_Clear();
    }
    FS::SetPakSearchPaths({std::string(ORVANE_BINARY_DIR) + "/pkg"});
    FS::RefreshPaks();
    for (const char* name : paks) {
        const FS::PakInfo* pak = FS::FindPakLatest(name);
        if (!pak) return false;
        FS::LoadPak(*pak);
    }
    Cvar_RegisterLegacy("r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_RegisterLegacy("r_fullscreen", "1", CVAR_ARCHIVE);
    Cvar_SetString("r_mode", "-1");
    Cvar_SetString("r_customwidth", std::to_string(width).c_str());
    Cvar_SetString("r_customheight", std::to_string(height).c_str());
    Cvar_SetString("r_fullscreen", "0");
    // Only the programs the frame uses are built, while warming up.
    if (start == Start::FOR_FRAMES) Cvar_SetString("r_lazyShaders", "2");
    return CL_InitRenderer();
}

// One frame of the scene, waited for: begun, drawn, ended, the render thread
// and the GL finished.
inline void DrawFrame(refSceneDef_t& view) {
    RE_BeginFrame();
    RE_ClearScene();
    RE_RenderScene(&view);
    RE_EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    glFinish();
}

} // namespace Bench
