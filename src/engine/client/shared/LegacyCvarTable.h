// Tables of legacy cvars the client registers at its initialisation.
// Main thread only.
#pragma once

#include <cstddef>

#include "engine/core/LegacyCvar.h"

namespace Client {

struct LegacyCvarDef {
    const char* name;
    const char* value;
    int flags;
};

template <size_t N> void RegisterLegacyCvars(const LegacyCvarDef (&defs)[N]) {
    for (const LegacyCvarDef& def : defs) Cvar_RegisterLegacy(def.name, def.value, def.flags);
}

} // namespace Client
