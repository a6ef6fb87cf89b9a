// The legacy cvar functions: names and values as C texts, the mirror blocks,
// the archive text and the info string of a flag. Main thread only.
#pragma once

#include <string>

#include "engine/core/CvarSystem.h"

// Null when the name breaks the name rule.
legacyCvar_t* Cvar_RegisterLegacy(const char* name, const char* defaultValue, int flags);
// A null value resets the cvar.
void Cvar_SetString(const char* name, const char* value);
void Cvar_ResetByName(const char* name);
void Cvar_SetFloat(const char* name, float value);
legacyCvar_t* Cvar_FindLegacy(const char* name);
const char* Cvar_StringValue(const char* name);
int Cvar_IntegerValue(const char* name);
float Cvar_FloatValue(const char* name);
// Valid until the next call.
const char* Cvar_InfoString(int flagMask, bool big);

namespace Cvar {
// One "seta" line per archived cvar; reads back through the tokeniser to the
// same values. May hold secret cvars: write it to an owner-only file.
std::string WriteVariables();
// True when the archive text holds a secret cvar.
bool ArchiveHoldsSecrets();
} // namespace Cvar
