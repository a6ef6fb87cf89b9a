// The renderer started for the frame benchmarks: a window of the given size
// on the tests' Xvfb display, the build's packages of the given names
// loaded, warnings only in the log, programs built when first used.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "support/Xvfb.h"

namespace Bench {

inline bool StartWindowedRenderer(int width, int height, std::initializer_list<const char*> paks) {
    if (TestSupport::StartXvfb().empty()) return false;
    Cvar_SetString("logs.logLevel.default", "warning");
    Cvar_SetString("logs.logLevel.glconfig", "warning");
    static std::vector<char> hunk(128 << 20);
    Hunk::UseBlock(hunk.data(), hunk.size());
    Hunk_Clear();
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
    Cvar_SetString("r_lazyShaders", "2");
    return CL_InitRenderer();
}

} // namespace Bench
