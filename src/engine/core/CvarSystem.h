// The cvar registry: named text values with defaults, flags, typed owners and
// the mirror blocks that legacy code reads. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/String.h"
#include "engine/core/Command.h"

enum : int {
    CVAR_ARCHIVE = 0x1,
    CVAR_USERINFO = 0x2,
    CVAR_SERVERINFO = 0x4,
    CVAR_SYSTEMINFO = 0x8,
    CVAR_INIT = 0x10,
    CVAR_LATCH = 0x20,
    CVAR_ROM = 0x40,
    CVAR_USER_CREATED = 0x80,
    CVAR_TEMP = 0x100,
    CVAR_CHEAT = 0x200,
    CVAR_USER_ARCHIVE = 0x4000,
    CVAR_RESTART_LATCH = 0x8000,
};

// The plain block legacy code holds pointers to; it never moves.
struct legacyCvar_t {
    char* name;
    char* string;
    char* resetString;
    char* latchedString;
    int flags;
    bool modified;
    int modificationCount;
    float value;
    int integer;
};

// Flag bits of changed cvars; each consumer tests and clears its own bits.
extern int cvar_modifiedFlags;

namespace Cvar {

struct ApplyResult {
    bool success;
    std::string description;
};

// The typed owner of a cvar: parses and adopts every text the registry stores.
class CvarProxy {
public:
    CvarProxy(std::string name, int flags, std::string defaultValue)
        : name(std::move(name)), flags(flags), defaultValue(std::move(defaultValue)) {}
    virtual ~CvarProxy() = default;
    virtual ApplyResult OnValueChanged(Str::StringRef text) = 0;

    bool Register(std::string description);
    void SetValue(std::string text);
    const std::string& Name() const { return name; }

protected:
    std::string name;
    int flags;
    std::string defaultValue;
};

struct CvarRecord {
    std::string value;
    std::string resetValue;
    std::string latchedValue;
    bool hasLatchedValue = false;
    int flags = 0;
    std::string description;
    CvarProxy* proxy = nullptr;
    legacyCvar_t legacy{};
    // The cvar command's description as last found, and the command
    // removal count then: a set need not look the command up again.
    std::string* commandDescription = nullptr;
    uint64_t commandRemovals = 0;
};

// One or more letters, digits, '_' and '.'.
bool IsValidCvarName(Str::StringRef name);
bool Register(CvarProxy* proxy, const std::string& name, std::string description, int flags,
              const std::string& defaultValue);
// The current value; the empty text when the cvar does not exist.
std::string GetValue(const std::string& name);
// The set operation with read-only enforced; creates a user cvar for an
// unknown valid name.
void SetValue(const std::string& name, std::string value);
void SetValueForce(const std::string& name, std::string value);
void InternalSetValue(const std::string& name, std::string value, bool rom, bool warnRom);
bool AddFlags(const std::string& name, int flags);
bool ClearFlags(const std::string& name, int flags);
void ApplyLatchedValues();
bool LatchedValuesApplied();
void SetCheatsAllowed(bool allowed);
bool CheatsAllowed();
// Leaves the cvar user-created when proxy is still its owner; any other
// owner (a later registration) is kept.
void DetachVMProxy(const std::string& name, const CvarProxy* proxy);
void ChangeCvarDescription(const std::string& name, CvarRecord& record, const std::string& typedDescription);
legacyCvar_t* FindLegacyCvar(const std::string& name);
// The record of a name in any ASCII case, or null; with the stored spelling.
const CvarRecord* FindCvar(const std::string& name, std::string* storedName = nullptr);
// Empties the registry (clean shutdown).
void Shutdown();

// Registered names starting with prefix (any case), with their descriptions.
Cmd::CompletionResult CompleteName(Str::StringRef prefix);

// Cvars holding passwords. Their values stay out of the start-up log line and
// away from game modules, and files that may hold them are owner-only. The
// console user may still set and read them.
bool IsSecret(Str::StringRef name);
void MarkSecret(Str::StringRef name);

namespace detail {
using CvarVisitor = void (*)(void* ctx, const std::string& name, const CvarRecord& record);
void VisitCvars(void* ctx, CvarVisitor visitor);
} // namespace detail

// Visits every record in registry order.
template <typename F> void ForEachCvar(F&& f) {
    detail::VisitCvars(&f, [](void* ctx, const std::string& name, const CvarRecord& record) {
        (*static_cast<F*>(ctx))(name, record);
    });
}

} // namespace Cvar
