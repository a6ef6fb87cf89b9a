// Command registry, environments, execution, completion and the legacy
// callback commands.
#include "engine/core/Command.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "engine/core/Log.h"

namespace Cmd {

namespace {

// Keeps one process-wide table of commands, keyed by name without regard to case, and runs single
// commands against it. ExecuteCommand splits a text into arguments, makes them current, looks the
// name up and calls the command's Run; while that runs, Print reaches the environment given with
// the text. Registration, completion and the listing commands share the table, and the C-style
// functions at the end join it through one proxy object that reads the current arguments. The
// table, the current arguments and the current environment are plain statics without a lock, so
// calls must not overlap between threads.
struct IHash {
    size_t operator()(const std::string& s) const { return Str::HashIgnoringCase(s); }
};
// Must agree with IHash: names equal here have to hash alike, or a lookup of "BIND" would miss the
// entry stored as "bind".
struct IEqual {
    bool operator()(const std::string& a, const std::string& b) const { return Str::IsIEqual(a, b); }
};

using CommandMap = std::unordered_map<std::string, CommandRecord, IHash, IEqual>;

// Created on first use and never destroyed: commands register from global
// constructors in any order and stay until the process ends.
CommandMap& GetCommandMap() {
    static CommandMap* map = new CommandMap;
    return *map;
}

// Built on the first call, so that a command registered by another file's global constructor can
// already log a refused name.
Log::Logger& CommandLog() {
    static Log::Logger* logger = new Log::Logger("common.commands", "", Log::Level::WARNING);
    return *logger;
}
// Built during static initialisation, so its level cvar exists before start-up.
Log::Logger& commandLogRegistration = CommandLog();

// Never destroyed, because ExecuteNext queues a pointer to it along with the text.
DefaultEnvironment& GetDefaultEnv() {
    static DefaultEnvironment* env = new DefaultEnvironment;
    return *env;
}

Environment* currentEnv = nullptr; // null: the default environment

void DefaultUnknownCommand(const Args& args) { Log::Notice("Unknown command '%s'", args.Argv(0)); }
// Never null, as the setter puts the default back for a null handler; ExecuteCommand calls it
// unchecked.
UnknownCommandHandler unknownCommandHandler = &DefaultUnknownCommand;

// What GetCurrentArgs returns when no running command's list is current: the last finished
// command's list or the one given to SetCurrentArgs.
Args& StoredArgs() {
    static Args* args = new Args;
    return *args;
}
// One slot, not a stack: a second save overwrites the first.
Args& SavedArgs() {
    static Args* args = new Args;
    return *args;
}
// The current arguments: a running command's own list while it runs (copying
// every list cost a 10,000-line script a twentieth of its time), else the
// stored one.
const Args* currentArgs = nullptr;

// While a command runs its list is the current one; when it ends, the list
// goes to the store unless the command made another list current meanwhile.
class ArgsInForce {
public:
    // Holds a reference, so the list must be declared before this object and outlive it.
    explicit ArgsInForce(Args& args) : args_(args) { currentArgs = &args; }
    ~ArgsInForce() {
        // If command A runs B through ExecuteCommand, B's end stores B's list and clears the
        // pointer. A's end then finds a pointer that is not its own and leaves the newer list in
        // the store.
        if (currentArgs != &args_) return;
        // A swap avoids the copy; the old stored list is freed with the command's own Args.
        std::swap(StoredArgs(), args_);
        currentArgs = nullptr;
    }
    ArgsInForce(const ArgsInForce&) = delete;
    ArgsInForce& operator=(const ArgsInForce&) = delete;

private:
    Args& args_;
};

} // namespace

void DefaultEnvironment::Print(Str::StringRef text) { Log::DispatchNotice(text.str()); }

// Queues at the front, so the text runs before what already waits there. Of two calls in a row,
// the second text therefore runs first.
void DefaultEnvironment::ExecuteNext(Str::StringRef text, bool parseCvars) {
    InsertCommandText(text, parseCvars, this, false);
}

Environment* GetEnv() { return currentEnv ? currentEnv : &GetDefaultEnv(); }

void Print(Str::StringRef text) { GetEnv()->Print(text); }

CompletionResult CmdBase::Complete(int, const Args&, const std::string&) const { return {}; }

void CmdBase::PrintUsage(const Args& args, Str::StringRef syntax, Str::StringRef description) const {
    // The conditional yields a temporary string, which this reference keeps alive to the end of
    // the function; an empty list gives an empty name.
    const std::string& name = args.Argc() > 0 ? args.Argv(0) : std::string();
    if (description.empty()) {
        Print("%s: %s %s", "usage", name, syntax);
    } else {
        Print("%s: %s %s — %s", "usage", name, syntax, description);
    }
}

// The derived part of the object is not built yet at this point, so AddCommand may store the
// address but must not call the command's virtual functions.
StaticCmd::StaticCmd(std::string name, uint32_t flags, std::string description) : CmdBase(flags) {
    AddCommand(name, *this, std::move(description));
}

// The first registration of a name wins, also when the second differs only in case. The table
// keeps the address of cmd and no copy, so the object must live as long as its entry.
void AddCommand(const std::string& name, const CmdBase& cmd, std::string description) {
    if (!IsValidCmdName(name)) {
        CommandLog().Warn("Cmd::AddCommand: Invalid command name '%s'", name);
        return;
    }
    CommandMap& map = GetCommandMap();
    if (map.count(name)) {
        CommandLog().Warn("Cmd::AddCommand: %s already defined", name);
        return;
    }
    map.emplace(name, CommandRecord{std::move(description), &cmd});
}

// Counts the erasures: the only change that moves or frees a record (a rehash
// keeps the map's nodes where they are).
uint64_t removals = 0;

void RemoveCommand(const std::string& name) {
    if (GetCommandMap().erase(name)) ++removals;
}

// For callers that keep a record pointer: if the count was 7 when they found it and is 8 now, they
// must look the name up again.
uint64_t CommandRemovals() { return removals; }

// Points into the table, so writing through it changes the description; it holds until the command
// is removed.
std::string* FindDescription(const std::string& name) {
    auto it = GetCommandMap().find(name);
    return it == GetCommandMap().end() ? nullptr : &it->second.description;
}

bool CommandExists(const std::string& name) { return GetCommandMap().count(name) != 0; }

void ChangeDescription(const std::string& name, std::string description) {
    auto it = GetCommandMap().find(name);
    if (it != GetCommandMap().end()) it->second.description = std::move(description);
}

const CommandRecord* FindCommand(const std::string& name) {
    auto it = GetCommandMap().find(name);
    return it == GetCommandMap().end() ? nullptr : &it->second;
}

namespace {

// Scripts run the same command line after line ("seta", "bind"): the record
// last found is kept until a command is removed, which is the only change
// that moves a record (a lookup was a tenth of a line of a script).
struct LastFound {
    std::string name;
    const CommandRecord* record = nullptr;
    uint64_t removalsThen = 0;
};

const CommandRecord* FindCommandOfLine(const std::string& name) {
    static LastFound* last = new LastFound;
    // This comparison is exact, unlike the table's: "SETA" after "seta" takes the full lookup,
    // finds the same record and becomes the remembered name.
    if (last->record && last->removalsThen == removals && name == last->name) return last->record;
    const CommandRecord* record = FindCommand(name);
    // A miss is not remembered: adding the command later does not change the removal count, so a
    // kept null would hide it.
    if (!record) return nullptr;
    last->name = name;
    last->record = record;
    last->removalsThen = removals;
    return record;
}

} // namespace

void detail::VisitCommands(void* ctx, CommandMapVisitor visitor) {
    // A snapshot: the visitor may add commands (a new cvar adds one).
    std::vector<std::pair<std::string, CommandRecord>> records(GetCommandMap().begin(), GetCommandMap().end());
    for (const auto& record : records) visitor(ctx, record.first, record.second);
}

void SetUnknownCommandHandler(UnknownCommandHandler handler) {
    unknownCommandHandler = handler ? handler : &DefaultUnknownCommand;
}

void ExecuteCommand(Str::StringRef command, bool parseCvars, Environment* env) {
    CommandLog().Debug("Execing command '%s'", command);
    Args args(parseCvars ? Str::StringRef(SubstituteCvars(command)) : command);
    // Comes before the check for an empty list, so an empty command also replaces the stored
    // arguments, with none.
    ArgsInForce inForce(args);
    if (args.Argc() == 0) return;

    const CommandRecord* record = FindCommandOfLine(args.Argv(0));
    if (!record) {
        // env is not in force yet, so a Print in the handler goes to the environment that was
        // current before this call.
        unknownCommandHandler(args);
        return;
    }
    // A null env leaves the current one alone: a command run from inside another without one
    // prints where the outer command does.
    if (env) currentEnv = env;
    try {
        record->cmd->Run(args);
    } catch (...) {
        // Without this, a command that throws would leave later output going to an environment
        // that may be gone by then. The argument list needs no such step, as ArgsInForce unwinds
        // by itself.
        currentEnv = nullptr;
        throw;
    }
    currentEnv = nullptr;
}

CompletionResult CompleteArgument(const Args& args, int argNum) {
    CommandLog().Debug("Completing argument %i of '%s'", argNum, args.ConcatArgs(0));
    if (args.Argc() == 0) return {};
    if (argNum < 1) return CompleteCommandNames(args.Argv(0));
    const CommandRecord* record = FindCommand(args.Argv(0));
    if (!record) return {};
    // An argument not yet begun has no text: with one word typed and argNum 1, the prefix is empty
    // instead of a read past the list.
    std::string prefix = argNum < args.Argc() ? args.Argv(argNum) : std::string();
    return record->cmd->Complete(argNum, args, prefix);
}

// The names come in the table's hash order, not sorted.
CompletionResult CompleteCommandNames(Str::StringRef prefix) {
    CompletionResult result;
    for (const auto& entry : GetCommandMap())
        if (Str::IsIPrefix(prefix, entry.first)) result.emplace_back(entry.first, entry.second.description);
    return result;
}

// Appends without looking for duplicates; candidates must be a different list from result, which
// may reallocate as it grows.
void AddToCompletion(CompletionResult& result, Str::StringRef prefix, const CompletionResult& candidates) {
    for (const auto& candidate : candidates)
        if (Str::IsIPrefix(prefix, candidate.first)) result.push_back(candidate);
}

// Copies first, as args may be the running command's own list. Clearing the pointer makes the new
// list visible at once and tells ArgsInForce not to overwrite it when the command ends.
void SetCurrentArgs(const Args& args) {
    StoredArgs() = args;
    currentArgs = nullptr;
}
void SaveCurrentArgs() { SavedArgs() = GetCurrentArgs(); }
void RestoreCurrentArgs() { SetCurrentArgs(SavedArgs()); }
const Args& GetCurrentArgs() { return currentArgs ? *currentArgs : StoredArgs(); }

namespace {

// One class behind all the listing commands: a command is listed when its flags share at least one
// bit with the mask.
class ListCmdsCmd : public StaticCmd {
public:
    ListCmdsCmd(std::string name, uint32_t flags, uint32_t mask, std::string description)
        : StaticCmd(std::move(name), flags, std::move(description)), mask_(mask) {}

    void Run(const Args& args) const override {
        // Collected first because the column width is known only after the last match. The
        // pointers lead into the table, so nothing may remove a command before the printing is
        // done.
        std::vector<std::pair<const std::string*, const CommandRecord*>> listed;
        size_t width = 0;
        for (const auto& entry : GetCommandMap()) {
            if (!(entry.second.cmd->GetFlags() & mask_)) continue;
            if (args.Argc() > 1 && !Str::IsIPrefix(args.Argv(1), entry.first)) continue;
            listed.emplace_back(&entry.first, &entry.second);
            width = std::max(width, entry.first.size());
        }
        for (const auto& item : listed)
            Print("  %s%s %s", *item.first, std::string(width - item.first->size(), ' '), item.second->description);
        Print("%zu commands", listed.size());
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        if (argNum == 1) return CompleteCommandNames(prefix);
        return {};
    }

private:
    uint32_t mask_;
};

// The mask has every bit except the two named, so an entry flagged only as a cvar or alias is left
// out, while one with a further flag still shows.
ListCmdsCmd listCmdsRegistration("listCmds", CMD_BASE, ~uint32_t(CMD_CVAR | CMD_ALIAS), "lists all the commands");
ListCmdsCmd listBaseCmdsRegistration("listBaseCmds", CMD_BASE, CMD_BASE, "lists all the base commands");
ListCmdsCmd listSystemCmdsRegistration("listSystemCmds", CMD_BASE | CMD_SYSTEM, CMD_SYSTEM,
                                       "lists all the system commands");
ListCmdsCmd listRendererCmdsRegistration("listRendererCmds", CMD_BASE | CMD_RENDERER, CMD_RENDERER,
                                         "lists all the renderer commands");
ListCmdsCmd listAudioCmdsRegistration("listAudioCmds", CMD_BASE | CMD_AUDIO, CMD_AUDIO,
                                      "lists all the audio commands");
ListCmdsCmd listCGameCmdsRegistration("listCGameCmds", CMD_BASE | CMD_CGAME_VM, CMD_CGAME_VM,
                                      "lists all the client-side game commands");
ListCmdsCmd listSGameCmdsRegistration("listSGameCmds", CMD_BASE | CMD_SGAME_VM, CMD_SGAME_VM,
                                      "lists all the server-side game commands");
ListCmdsCmd listKeyBindingCmdsRegistration("listKeyBindingCmds", CMD_BASE | CMD_KEY_BINDING, CMD_KEY_BINDING,
                                           "lists all the key binding commands");
ListCmdsCmd listOldStyleCmdsRegistration("listOldStyleCmds", CMD_BASE, CMD_OLD_STYLE,
                                         "lists all the commands registered through the C interface");

// Legacy callback commands: one proxy object runs the stored function.
std::unordered_map<std::string, xcommand_t, IHash, IEqual>& LegacyMap() {
    static auto* map = new std::unordered_map<std::string, xcommand_t, IHash, IEqual>;
    return *map;
}

// Finds the function by the name the command was called with, so one object serves every callback
// command. The function takes no parameters and reads its arguments through Cmd_ArgCount and
// Cmd_ArgValue.
class ProxyCmd : public CmdBase {
public:
    ProxyCmd() : CmdBase(CMD_OLD_STYLE) {}
    void Run(const Args& args) const override {
        auto it = LegacyMap().find(args.Argv(0));
        // A null function is a command that does nothing. The iterator is not used after the call,
        // so the function may remove its own command.
        if (it != LegacyMap().end() && it->second) it->second();
    }
};

const ProxyCmd& GetProxyCmd() {
    static ProxyCmd* proxy = new ProxyCmd;
    return *proxy;
}

} // namespace

} // namespace Cmd

int Cmd_ArgCount() { return Cmd::GetCurrentArgs().Argc(); }

// Each index has its own static slot, so the results for arguments 0 and 1 can be used together,
// but a later call with the same index overwrites the text. An index out of range gives an empty
// string.
const char* Cmd_ArgValue(int i) {
    constexpr int SLOTS = 100;
    constexpr size_t SLOT_SIZE = 1024;
    static char slots[SLOTS][SLOT_SIZE];
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    // Indexes past the slots have nowhere to be copied to.
    if (i < 0 || i >= args.Argc() || i >= SLOTS) return "";
    const std::string& arg = args.Argv(i);
    // Leaves room for the terminator: an argument of 2000 bytes is cut to 1023.
    size_t len = std::min(arg.size(), SLOT_SIZE - 1);
    std::memcpy(slots[i], arg.data(), len);
    slots[i][len] = '\0';
    return slots[i];
}

void Cmd_PrintUsage(const char* syntax) {
    Log::Notice("%s: %s %s\n", "usage", Cmd_ArgValue(0), syntax);
}

// Registering a name again only swaps its function; calling AddCommand a second time would log a
// warning.
void Cmd_AddCallbackCommand(const std::string& name, xcommand_t function) {
    Cmd::LegacyMap()[name] = function;
    if (!Cmd::CommandExists(name)) Cmd::AddCommand(name, Cmd::GetProxyCmd(), "--");
}

void Cmd_RemoveCallbackCommand(const std::string& name) {
    Cmd::LegacyMap().erase(name);
    Cmd::RemoveCommand(name);
}
