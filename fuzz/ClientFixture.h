// What the client's fuzz targets share: the client's cvars as its start
// registers them, drops spaced out, logs quiet; and the splitting of an
// input into the files or parts it carries.
#pragma once

#include <string>
#include <vector>

#include "engine/core/Cvar.h"
#include "engine/core/LegacyCvar.h"
#include "support/Drops.h"

namespace FuzzClient {

inline void RegisterCvars() {
    TestSupport::SpaceOutDrops();
    Cvar::SetValue("logs.level.default", "error");
    Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
    Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
    // A running local server keeps the package set out of it.
    Cvar::SetValueForce("sv_running", "1");
    Cvar_RegisterLegacy("cl_shownet", "0", 0);
    Cvar_RegisterLegacy("cl_autorecord", "0", 0);
    Cvar_RegisterLegacy("cl_allowDownload", "0", 0);
}

} // namespace FuzzClient

namespace FuzzInput {

// The text cut at each "@@", at most count parts (the last keeps the rest);
// fewer parts are padded with empty ones up to pad.
inline std::vector<std::string> Split(const std::string& all, size_t count, size_t pad = 0) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < count) {
        size_t end = parts.size() + 1 == count ? std::string::npos : all.find("@@", start);
        parts.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    if (parts.size() < pad) parts.resize(pad);
    return parts;
}

} // namespace FuzzInput
