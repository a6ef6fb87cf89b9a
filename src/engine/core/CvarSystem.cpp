// Cvar registry: registration, the one set operation, latches, cheats and the
// legacy mirror blocks.
#include "engine/core/CvarSystem.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"

int cvar_modifiedFlags = 0;

namespace Cvar {

namespace {

struct IHash {
    size_t operator()(const std::string& s) const { return Str::HashIgnoringCase(s); }
};
struct IEqual {
    bool operator()(const std::string& a, const std::string& b) const { return Str::IsIEqual(a, b); }
};

using CvarMap = std::unordered_map<std::string, std::unique_ptr<CvarRecord>, IHash, IEqual>;

// Never destroyed: typed cvars register from global constructors and legacy
// code keeps pointers into the records for the life of the process.
CvarMap& GetCvarMap() {
    static CvarMap* map = new CvarMap;
    return *map;
}

bool cheatsAllowed = true;
bool latchedValuesApplied = false;

// Runs a cvar's name as a command: shows or sets the value.
class CvarCommand : public Cmd::CmdBase {
public:
    CvarCommand() : CmdBase(Cmd::CMD_CVAR) {}

    void Run(const Cmd::Args& args) const override {
        const std::string& name = args.Argv(0);
        const CvarRecord* record = FindCvar(name);
        if (!record) return;
        if (args.Argc() < 2) {
            Print("\"%s\" - %s^* - default: \"%s^*\"", name, record->description, record->resetValue);
            return;
        }
        SetValue(name, args.Argv(1));
        AddFlags(name, CVAR_USER_ARCHIVE);
    }
};

const CvarCommand& GetCvarCommand() {
    static CvarCommand* command = new CvarCommand;
    return *command;
}

char* CopyString(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) Sys::FatalError("Out of memory");
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void ReplaceString(char*& slot, const std::string& text) {
    // A set mostly writes a text no longer than the last one: the block is
    // reused (a free and a malloc were a tenth of a "set").
    if (slot && malloc_usable_size(slot) > text.size()) {
        std::memcpy(slot, text.c_str(), text.size() + 1);
        return;
    }
    std::free(slot);
    slot = CopyString(text);
}

// A text that strtod and strtol both read as 0 without reading it: nothing
// they skip or take as the start of a number, in any locale.
bool PlainlyNotANumber(char c) {
    return (c >= 'a' && c <= 'z' && c != 'i' && c != 'n') || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'N') ||
           c == '\0' || c == '"' || c == '_' || c == '/' || c == ':' || c == ';';
}

// Up to nine decimal digits with an optional sign: both conversions give the
// integer itself, and the double of it narrows to the float of it.
bool ReadSmallInteger(const char* text, int& out) {
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        if (digits == 9) return false;
        value = value * 10 + (*p - '0');
    }
    // "-0" is the float -0.0: left to strtod.
    if (digits == 0 || *p || (negative && value == 0)) return false;
    out = negative ? -value : value;
    return true;
}

void RecomputeNumbers(legacyCvar_t& legacy) {
    // The fast paths cover most sets; strtod alone costs more than the rest
    // of a mirror update.
    int integer;
    if (PlainlyNotANumber(legacy.string[0])) {
        legacy.value = 0.0f;
        legacy.integer = 0;
    } else if (ReadSmallInteger(legacy.string, integer)) {
        legacy.value = static_cast<float>(integer);
        legacy.integer = integer;
    } else {
        legacy.value = static_cast<float>(std::strtod(legacy.string, nullptr));
        legacy.integer = static_cast<int>(std::strtol(legacy.string, nullptr, 10));
    }
}

void MirrorChanged(legacyCvar_t& legacy) {
    legacy.modificationCount++;
    legacy.modified = true;
    RecomputeNumbers(legacy);
    cvar_modifiedFlags |= legacy.flags;
}

void MirrorUnchanged(legacyCvar_t& legacy, bool clearModified) {
    legacy.modificationCount++;
    if (clearModified) legacy.modified = false;
    RecomputeNumbers(legacy);
}

void SetCommandDescription(const std::string& name, CvarRecord& record, const std::string& text) {
    if (!record.commandDescription || record.commandRemovals != Cmd::CommandRemovals()) {
        record.commandDescription = Cmd::FindDescription(name);
        record.commandRemovals = Cmd::CommandRemovals();
    }
    if (record.commandDescription) *record.commandDescription = text;
}

void UpdateLegacyDescription(const std::string& name, CvarRecord& record) {
    if (record.proxy) return;
    if ((record.flags & CVAR_LATCH) && record.legacy.latchedString) {
        record.description = Str::Format("\"%s^*\" - latched value \"%s^*\"", record.legacy.string,
                                         record.legacy.latchedString);
    } else {
        // Written in place: three appends were a twentieth of a "set".
        const std::string& value = record.value;
        std::string& text = record.description;
        text.resize(value.size() + 4);
        text[0] = '"';
        std::memcpy(&text[1], value.data(), value.size());
        std::memcpy(&text[1 + value.size()], "^*\"", 3);
    }
    SetCommandDescription(name, record, record.description);
}

// Q_stricmp (text, value) == 0, with the lengths compared first; the value's
// text ends at its first zero byte, as Q_stricmp would read it.
bool SameLettersIgnoringCase(const char* text, const std::string& value) {
    size_t n = std::strlen(text);
    return n <= value.size() && value.c_str()[n] == '\0' &&
           Str::IsIEqual(Str::StringRef(text, n), Str::StringRef(value.data(), n));
}

// After every registration and record creation.
void InitLegacyCvar(const std::string& name, CvarRecord& record) {
    legacyCvar_t& legacy = record.legacy;
    if (!legacy.name) {
        legacy.name = CopyString(name);
        legacy.modificationCount = -1;
    }
    ReplaceString(legacy.resetString, record.resetValue);
    legacy.flags = record.flags;
    if ((record.flags & CVAR_LATCH) && legacy.latchedString) {
        std::free(legacy.string);
        legacy.string = legacy.latchedString;
        legacy.latchedString = nullptr;
        MirrorChanged(legacy);
    } else if (legacy.string && Q_stricmp(legacy.string, record.value.c_str()) == 0) {
        MirrorUnchanged(legacy, false);
    } else {
        ReplaceString(legacy.string, record.value);
        MirrorChanged(legacy);
    }
    UpdateLegacyDescription(name, record);
}

// After every change of the record's value.
void UpdateLegacyCvar(const std::string& name, CvarRecord& record) {
    legacyCvar_t& legacy = record.legacy;
    if (!legacy.string) {
        legacy.string = CopyString(record.value);
        MirrorChanged(legacy);
    } else if (SameLettersIgnoringCase(legacy.string, record.value)) {
        if (record.flags & CVAR_LATCH) {
            std::free(legacy.latchedString);
            legacy.latchedString = nullptr;
        }
        MirrorUnchanged(legacy, true);
    } else if (record.flags & CVAR_LATCH) {
        Log::Notice("The change to %s will take effect after restart.", name);
        ReplaceString(legacy.latchedString, record.value);
        MirrorChanged(legacy);
    } else {
        ReplaceString(legacy.string, record.value);
        MirrorChanged(legacy);
    }
    UpdateLegacyDescription(name, record);
}

// Stored key and record of a name, or {nullptr, nullptr}.
std::pair<const std::string*, CvarRecord*> Lookup(const std::string& name) {
    auto it = GetCvarMap().find(name);
    if (it == GetCvarMap().end()) return {nullptr, nullptr};
    return {&it->first, it->second.get()};
}

void CreateRecord(const std::string& name, std::unique_ptr<CvarRecord> record, const std::string& commandDescription) {
    CvarRecord& stored = *record;
    auto it = GetCvarMap().emplace(name, std::move(record)).first;
    Cmd::AddCommand(it->first, GetCvarCommand(), commandDescription);
    InitLegacyCvar(it->first, stored);
}

std::unordered_set<std::string, IHash, IEqual>& SecretNames() {
    // Passwords: remote console (server and client side), private slots, the
    // user's server password and the SOCKS relay.
    static auto* names = new std::unordered_set<std::string, IHash, IEqual>{
        "rcon.server.password", "rcon.client.password", "sv_privatePassword", "password", "net_socksPassword"};
    return *names;
}

} // namespace

bool CvarProxy::Register(std::string description) {
    return Cvar::Register(this, name, std::move(description), flags, defaultValue);
}

void CvarProxy::SetValue(std::string text) { Cvar::SetValue(name, std::move(text)); }

bool IsValidCvarName(Str::StringRef name) {
    // An empty name would be what "$$" expands to.
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
            return false;
    return true;
}

bool Register(CvarProxy* proxy, const std::string& name, std::string description, int flags,
              const std::string& defaultValue) {
    auto found = Lookup(name);
    if (CvarRecord* record = found.second) {
        const std::string& key = *found.first;
        if (proxy && record->proxy) {
            Log::Warn("Cvar %s cannot be registered twice", name);
            return false;
        }
        record->proxy = proxy;
        record->flags = (record->flags & ~CVAR_USER_CREATED) | flags;
        if ((flags & CVAR_ROM) || (!cheatsAllowed && (flags & CVAR_CHEAT))) record->value = defaultValue;
        record->resetValue = defaultValue;
        record->description.clear();
        if (proxy) {
            ApplyResult result = proxy->OnValueChanged(record->value);
            if (result.success) {
                ChangeCvarDescription(key, *record, result.description);
            } else {
                ApplyResult fallback = proxy->OnValueChanged(defaultValue);
                if (fallback.success) {
                    // The typed owner now holds the default: so does the
                    // record, or listing and the archive would show a value
                    // that is not in force.
                    Log::Warn("Value '%s' is not valid for cvar %s: %s", record->value, name, result.description);
                    record->value = defaultValue;
                    ChangeCvarDescription(key, *record, fallback.description);
                } else {
                    Log::Notice("Default value '%s' is not correct for cvar '%s': %s\n", defaultValue, name,
                                fallback.description);
                }
            }
        }
        InitLegacyCvar(key, *record);
        return true;
    }

    if (!IsValidCvarName(name)) {
        Log::Notice("Invalid cvar name '%s'", name);
        return false;
    }
    auto record = std::make_unique<CvarRecord>();
    record->value = record->resetValue = defaultValue;
    record->flags = flags;
    record->description = description;
    record->proxy = proxy;
    CreateRecord(name, std::move(record), Str::Format("cvar - \"%s\" - %s", defaultValue, description));
    return true;
}

std::string GetValue(const std::string& name) {
    const CvarRecord* record = Lookup(name).second;
    return record ? record->value : std::string();
}

void SetValue(const std::string& name, std::string value) { InternalSetValue(name, std::move(value), false, true); }

void SetValueForce(const std::string& name, std::string value) { InternalSetValue(name, std::move(value), true, true); }

void InternalSetValue(const std::string& name, std::string value, bool rom, bool warnRom) {
    auto found = Lookup(name);
    CvarRecord* record = found.second;
    if (!record) {
        if (!IsValidCvarName(name)) {
            Log::Notice("Invalid cvar name '%s'", name);
            return;
        }
        auto created = std::make_unique<CvarRecord>();
        created->value = created->resetValue = value;
        created->flags = CVAR_USER_CREATED;
        created->description = "user created";
        CreateRecord(name, std::move(created), "cvar - user created");
        return;
    }
    const std::string& key = *found.first;

    if (!(record->flags & CVAR_USER_CREATED)) {
        if (record->flags & (CVAR_ROM | CVAR_INIT)) {
            if (!rom) {
                Log::Notice("%s is read only.\n", name);
                return;
            }
        } else if (rom && warnRom) {
            Log::Notice("SetValueForce called on non-ROM cvar '%s'\n", name);
        }
        if (!cheatsAllowed && (record->flags & CVAR_CHEAT)) {
            Log::Notice("%s is cheat-protected.\n", name);
            return;
        }
    }
    if (record->flags & CVAR_ARCHIVE) record->flags |= CVAR_USER_ARCHIVE;

    if (!record->proxy) {
        record->value = std::move(value);
        UpdateLegacyCvar(key, *record);
        return;
    }
    ApplyResult result = record->proxy->OnValueChanged(value);
    if (!result.success) {
        if (Log::DefaultLogger().WillLog(Log::Level::NOTICE))
            Log::Notice("Value '%s' is not valid for cvar %s: %s", value, name, result.description);
        return;
    }
    if ((record->flags & CVAR_RESTART_LATCH) && value != record->value) {
        ChangeCvarDescription(key, *record, Str::Format("%s - latched value \"%s^*\"", result.description, value));
        record->proxy->OnValueChanged(record->value);
        if (latchedValuesApplied) Log::Notice("The change to %s will take effect after restart.", name);
        record->latchedValue = std::move(value);
        record->hasLatchedValue = true;
        return;
    }
    record->hasLatchedValue = false;
    record->latchedValue.clear();
    record->value = std::move(value);
    ChangeCvarDescription(key, *record, result.description);
    UpdateLegacyCvar(key, *record);
}

bool AddFlags(const std::string& name, int flags) {
    CvarRecord* record = Lookup(name).second;
    if (!record) return false;
    if ((record->flags & CVAR_TEMP) && (flags & (CVAR_ARCHIVE | CVAR_USER_ARCHIVE))) {
        Log::Notice("Cvar '%s' is temporary and will not be archived\n", name);
        flags &= ~(CVAR_ARCHIVE | CVAR_USER_ARCHIVE);
    }
    record->flags |= flags;
    cvar_modifiedFlags |= flags;
    return true;
}

bool ClearFlags(const std::string& name, int flags) {
    CvarRecord* record = Lookup(name).second;
    if (!record) return false;
    record->flags &= ~flags;
    cvar_modifiedFlags |= flags;
    return true;
}

void ApplyLatchedValues() {
    for (auto& entry : GetCvarMap()) {
        CvarRecord& record = *entry.second;
        if (!record.hasLatchedValue) continue;
        record.value = std::move(record.latchedValue);
        record.latchedValue.clear();
        record.hasLatchedValue = false;
        UpdateLegacyCvar(entry.first, record);
        if (!record.proxy) continue;
        ApplyResult result = record.proxy->OnValueChanged(record.value);
        if (result.success) {
            ChangeCvarDescription(entry.first, record, result.description);
        } else {
            Log::Warn("BUG: failed setting cvar %s to latched value", entry.first);
        }
    }
    latchedValuesApplied = true;
}

bool LatchedValuesApplied() { return latchedValuesApplied; }

void SetCheatsAllowed(bool allowed) {
    cheatsAllowed = allowed;
    if (allowed) return;
    for (auto& entry : GetCvarMap()) {
        CvarRecord& record = *entry.second;
        if (!(record.flags & CVAR_CHEAT) || record.value == record.resetValue) continue;
        record.value = record.resetValue;
        UpdateLegacyCvar(entry.first, record);
        if (!record.proxy) continue;
        ApplyResult result = record.proxy->OnValueChanged(record.resetValue);
        if (result.success) {
            ChangeCvarDescription(entry.first, record, result.description);
        } else {
            Log::Notice("Default value '%s' is not correct for cvar '%s': %s\n", record.resetValue, entry.first,
                        result.description);
        }
    }
}

bool CheatsAllowed() { return cheatsAllowed; }

void DetachVMProxy(const std::string& name, const CvarProxy* proxy) {
    CvarRecord* record = Lookup(name).second;
    if (!record || record->proxy != proxy) return;
    record->flags |= CVAR_USER_CREATED;
    record->proxy = nullptr;
}

void ChangeCvarDescription(const std::string& name, CvarRecord& record, const std::string& typedDescription) {
    record.description = Str::Format("\"%s\" - %s", record.value, typedDescription);
    SetCommandDescription(name, record, "cvar - " + record.description);
}

legacyCvar_t* FindLegacyCvar(const std::string& name) {
    CvarRecord* record = Lookup(name).second;
    return record ? &record->legacy : nullptr;
}

const CvarRecord* FindCvar(const std::string& name, std::string* storedName) {
    auto found = Lookup(name);
    if (found.second && storedName) *storedName = *found.first;
    return found.second;
}

void Shutdown() {
    for (auto& entry : GetCvarMap()) {
        legacyCvar_t& legacy = entry.second->legacy;
        for (char** text : {&legacy.name, &legacy.string, &legacy.resetString, &legacy.latchedString}) {
            std::free(*text);
            *text = nullptr;
        }
        Cmd::RemoveCommand(entry.first);
    }
    GetCvarMap().clear();
}

Cmd::CompletionResult CompleteName(Str::StringRef prefix) {
    Cmd::CompletionResult result;
    for (const auto& entry : GetCvarMap())
        if (Str::IsIPrefix(prefix, entry.first)) result.emplace_back(entry.first, entry.second->description);
    return result;
}

bool IsSecret(Str::StringRef name) { return SecretNames().count(name.str()) != 0; }

void MarkSecret(Str::StringRef name) { SecretNames().insert(name.str()); }

void detail::VisitCvars(void* ctx, CvarVisitor visitor) {
    // A snapshot: a visitor may create cvars (a first log message creates
    // its logger's level cvar), which could rehash the map under the walk.
    std::vector<std::pair<const std::string*, const CvarRecord*>> records;
    records.reserve(GetCvarMap().size());
    for (const auto& entry : GetCvarMap()) records.emplace_back(&entry.first, entry.second.get());
    for (const auto& record : records) visitor(ctx, *record.first, *record.second);
}

} // namespace Cvar
