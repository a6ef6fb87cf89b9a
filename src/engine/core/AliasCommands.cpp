// User aliases: alias, unalias, clearAliases, listAliases and the one command
// object that runs every alias.
#include "engine/core/Command.h"

#include <map>

#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyString.h"

namespace Cmd {

namespace {

// Lets users name command texts and run them like commands. The alias command stores a record
// under the lower-cased name and registers that name with one command object shared by all
// aliases. When the name is run, that object finds the record by argument 0, appends the caller's
// arguments to the body and hands the text to the environment. Records and run tracking sit in one
// state object. Map and registry have to change together: a registered name without a record only
// prints that it doesn't exist.
struct AliasRecord {
    std::string name;
    std::string body;
    int32_t stamp;
};

struct AliasState {
    // Keyed by the lower-cased name; the record keeps the spelling it was created with.
    std::map<std::string, AliasRecord> aliases;
    bool inAliasRun = false;
    // Moves only when an outermost run starts, so nested runs share one value and a record already
    // stamped with it is refused.
    int32_t runCounter = 0;
};

// Function-local, so the state exists at first use whatever the order in which static objects are
// constructed.
AliasState& State() {
    static AliasState state;
    return state;
}

AliasRecord* FindAlias(const std::string& name) {
    auto& aliases = State().aliases;
    auto it = aliases.find(Str::ToLower(name));
    return it == aliases.end() ? nullptr : &it->second;
}

CompletionResult CompleteAliasNames(const std::string& prefix) {
    CompletionResult result;
    for (const auto& entry : State().aliases)
        if (Str::IsIPrefix(prefix, entry.second.name)) result.push_back({entry.second.name, ""});
    return result;
}

class AliasProxy : public CmdBase {
public:
    AliasProxy() : CmdBase(CMD_ALIAS) {}

    void Run(const Args& args) const override {
        // Escaped so that each argument stays one argument behind the body and its dollar signs
        // aren't substituted: with the body say hi, greet "a b" runs say hi "a b".
        std::string extra = args.EscapedArgs(1);
        AliasRecord* alias = FindAlias(args.Argv(0));
        if (!alias) {
            Print("alias %s doesn't exist", args.Argv(0));
            return;
        }
        AliasState& state = State();
        bool outer = !state.inAliasRun;
        if (outer) {
            state.inAliasRun = true;
            ++state.runCounter;
        }
        // With an environment that runs text at once, a calling b calling a stops here: the outer
        // run moves the counter from 5 to 6, both records get stamp 6, and the second a finds it
        // on its own record. Text queued for later runs after this method has returned, so each
        // alias in it starts an outermost run.
        if (alias->stamp == state.runCounter) {
            Print("recursive alias call at alias %s", args.Argv(0));
        } else {
            alias->stamp = state.runCounter;
            // A separate copy: the text may delete or redefine this alias while it runs, so the
            // record isn't touched after this.
            std::string text = alias->body + " " + extra;
            // An environment may run the text right away and throw a drop.
            try {
                GetEnv()->ExecuteNext(text, true);
            } catch (...) {
                // Left set, the flag would make every later run count as nested; the counter would
                // stand still and an alias run twice would be taken for recursion.
                if (outer) state.inAliasRun = false;
                throw;
            }
        }
        if (outer) state.inAliasRun = false;
    }
};

const AliasProxy& Proxy() {
    static AliasProxy proxy;
    return proxy;
}

class AliasCmd : public StaticCmd {
public:
    AliasCmd() : StaticCmd("alias", CMD_BASE, "creates or view an alias") {}

    void Run(const Args& args) const override {
        if (args.Argc() <= 1) {
            PrintUsage(args, "<name>", "show an alias");
            PrintUsage(args, "<name> <exec>", "create an alias");
            return;
        }
        const std::string& name = args.Argv(1);
        AliasRecord* alias = FindAlias(name);
        if (args.Argc() == 2) {
            if (alias) {
                Print("%s ⇒ %s", name, alias->body);
            } else {
                Print("Alias %s does not exist", name);
            }
            return;
        }
        std::string body = args.ConcatArgs(2);
        // Comes before the CommandExists test, because an existing alias is a registered command
        // too and could then never be redefined.
        if (alias) {
            alias->body = std::move(body);
            return;
        }
        if (CommandExists(name)) {
            Print("Can't override a builtin function with an alias");
            return;
        }
        if (!IsValidCmdName(name)) {
            Print("Invalid alias name '%s'", name);
            return;
        }
        AliasState& state = State();
        state.aliases[Str::ToLower(name)] = {name, std::move(body), state.runCounter};
        AddCommand(name, Proxy(), "a user-defined alias command");
        cvar_modifiedFlags |= CVAR_ARCHIVE | CVAR_USER_ARCHIVE;
    }

    CompletionResult Complete(int argNum, const Args& args, const std::string& prefix) const override {
        if (argNum == 1) return CompleteAliasNames(prefix);
        if (argNum >= 2) {
            // Drops the first two arguments and completes the rest as a command of its own:
            // argument 3 of alias x set na is argument 1 of set na. The min keeps the start inside
            // a shorter list.
            std::vector<std::string> rest(args.ArgVector().begin() + std::min(2, args.Argc()), args.ArgVector().end());
            return CompleteArgument(Args(std::move(rest)), argNum - 2);
        }
        return {};
    }
};

class UnaliasCmd : public StaticCmd {
public:
    UnaliasCmd() : StaticCmd("unalias", CMD_BASE, "deletes an alias") {}

    void Run(const Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "<name>", "delete an alias");
            return;
        }
        auto& aliases = State().aliases;
        auto it = aliases.find(Str::ToLower(args.Argv(1)));
        if (it == aliases.end()) return;
        aliases.erase(it);
        RemoveCommand(args.Argv(1));
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        if (argNum == 1) return CompleteAliasNames(prefix);
        return {};
    }
};

class ClearAliasesCmd : public StaticCmd {
public:
    ClearAliasesCmd() : StaticCmd("clearAliases", CMD_BASE, "deletes all the aliases") {}

    void Run(const Args&) const override {
        std::vector<std::string> names;
        ForEachCommand([&](const std::string& name, const CommandRecord& record) {
            if (record.cmd->GetFlags() & CMD_ALIAS) names.push_back(name);
        });
        for (const std::string& name : names) RemoveCommand(name);
        State().aliases.clear();
    }
};

class ListAliasesCmd : public StaticCmd {
public:
    ListAliasesCmd() : StaticCmd("listAliases", CMD_BASE, "lists aliases") {}

    void Run(const Args& args) const override {
        std::string filter = args.Argc() > 1 ? args.Argv(1) : "";
        std::vector<const AliasRecord*> matches;
        size_t width = 0;
        // The longest match has to be known before anything is printed: beside greet, hi gets
        // three blanks of padding.
        for (const auto& entry : State().aliases) {
            if (!Q_stristr(entry.second.name.c_str(), filter.c_str())) continue;
            matches.push_back(&entry.second);
            width = std::max(width, entry.second.name.size());
        }
        for (const AliasRecord* alias : matches)
            Print("  %s%s ⇒ %s", alias->name, std::string(width - alias->name.size(), ' '), alias->body);
        Print("%zu aliases", matches.size());
    }
};

AliasCmd aliasRegistration;
UnaliasCmd unaliasRegistration;
ClearAliasesCmd clearAliasesRegistration;
ListAliasesCmd listAliasesRegistration;

} // namespace

} // namespace Cmd
