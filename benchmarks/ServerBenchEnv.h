// The set-up the server benchmarks share: a temporary home, the build's
// packages and modules, the server's cvars and the module type.
#pragma once

#include <cstdlib>
#include <string>

#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/server/Server.h"
#include "engine/vm/VMEnvironment.h"

namespace ServerBench {

// networkCvars registers and sets the "net_*" cvars before the server's.
template <typename NetworkCvars> void Prepare(int moduleType, NetworkCvars networkCvars) {
    static std::string home = [] {
        char dir[] = "/tmp/orvane-bench-server-XXXXXX";
        return std::string(mkdtemp(dir) ? dir : "/tmp");
    }();
    FS::SetHomePath(home);
    FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg"});
    FS::RefreshPaks();
    VM::SetLibPath(ORVANE_BINARY_DIR);
    Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
    Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
    networkCvars();
    SV_RegisterCvars();
    Cvar::SetValue("vm.sgame.type", std::to_string(moduleType));
}

} // namespace ServerBench
