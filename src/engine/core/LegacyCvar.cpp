// Legacy cvar interface, archive text and cvar info strings.
#include "engine/core/LegacyCvar.h"

#include "engine/core/InfoString.h"
#include "engine/core/LegacyString.h"

// Registers through the Cvar system, then looks the name up again to return its legacy block. The
// accessors below find that block by name on each call, and the setters all go through
// Cvar_SetString.
legacyCvar_t* Cvar_RegisterLegacy(const char* name, const char* defaultValue, int flags) {
    if (!Cvar::Register(nullptr, name, "--", flags, defaultValue)) return nullptr;
    return Cvar::FindLegacyCvar(name);
}

void Cvar_SetString(const char* name, const char* value) {
    if (!value) {
        Cvar_ResetByName(name);
        return;
    }
    Cvar::InternalSetValue(name, value, true, false);
}

void Cvar_ResetByName(const char* name) {
    legacyCvar_t* legacy = Cvar::FindLegacyCvar(name);
    // An unknown cvar, or one without a reset text, is left alone. The text passed on below is
    // therefore never null, so Cvar_SetString cannot call back into this function.
    if (!legacy || !legacy->resetString) return;
    // Copied first, so the set does not read from a block it may be changing.
    std::string reset = legacy->resetString;
    Cvar_SetString(name, reset.c_str());
}

void Cvar_SetFloat(const char* name, float value) {
    int truncated = static_cast<int>(value);
    // Whole numbers are stored without a fraction: 3.0 becomes "3", while 2.5 becomes "2.500000".
    const char* text = static_cast<float>(truncated) == value ? va("%i", truncated) : va("%f", value);
    Cvar_SetString(name, text);
}

legacyCvar_t* Cvar_FindLegacy(const char* name) { return Cvar::FindLegacyCvar(name); }

const char* Cvar_StringValue(const char* name) {
    legacyCvar_t* legacy = Cvar::FindLegacyCvar(name);
    return legacy && legacy->string ? legacy->string : "";
}

int Cvar_IntegerValue(const char* name) {
    legacyCvar_t* legacy = Cvar::FindLegacyCvar(name);
    return legacy ? legacy->integer : 0;
}

float Cvar_FloatValue(const char* name) {
    legacyCvar_t* legacy = Cvar::FindLegacyCvar(name);
    return legacy ? legacy->value : 0.0f;
}

const char* Cvar_InfoString(int flagMask, bool big) {
    // Sized for the big limit; with big false, Info_SetValueForKey stops at 1024. Empty values add
    // nothing, and refused pairs are left out with a notice.
    static char info[BIG_INFO_STRING];
    info[0] = '\0';
    Cvar::ForEachCvar([&](const std::string& name, const Cvar::CvarRecord& record) {
        if (record.flags & flagMask) Info_SetValueForKey(info, name.c_str(), record.value.c_str(), big);
    });
    return info;
}

namespace Cvar {

namespace {
// Both bits are masked but only the archive bit may remain, so an archived cvar that is also
// temporary is not saved.
bool Archived(const CvarRecord& record) { return (record.flags & (CVAR_USER_ARCHIVE | CVAR_TEMP)) == CVAR_USER_ARCHIVE; }
} // namespace

std::string WriteVariables() {
    std::string out;
    ForEachCvar([&](const std::string& name, const CvarRecord& record) {
        if (!Archived(record)) return;
        // A latched value is preferred, so a change still waiting to take effect is what gets
        // saved.
        const std::string value = record.legacy.latchedString ? record.legacy.latchedString : record.value;
        out += Str::Format("seta %s %s\n", name, Cmd::Escape(value));
    });
    return out;
}

bool ArchiveHoldsSecrets() {
    bool secret = false;
    ForEachCvar([&](const std::string& name, const CvarRecord& record) {
        // Uses the same Archived filter as WriteVariables, so the answer matches what that text
        // contains.
        if (Archived(record) && IsSecret(name)) secret = true;
    });
    return secret;
}

} // namespace Cvar
