// Console commands on cvars: set and its variants, reset, listCvars; and the
// cheat switch.
#include "engine/core/Cvar.h"

#include <algorithm>

#include "engine/core/LegacyString.h"

namespace Cvar {

namespace {

class SetCmd : public Cmd::StaticCmd {
public:
    SetCmd(std::string name, int flags, std::string description)
        : StaticCmd(std::move(name), Cmd::CMD_BASE, std::move(description)), flags_(flags) {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "<variable> <value>", "");
            return;
        }
        const std::string& name = args.Argv(1);
        SetValue(name, args.ConcatArgs(2));
        // Plain "set" adds no flag: no second lookup.
        if (flags_) AddFlags(name, flags_);
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        if (argNum == 1) return CompleteName(prefix);
        return {};
    }

private:
    int flags_;
};

class ResetCmd : public Cmd::StaticCmd {
public:
    ResetCmd() : StaticCmd("reset", Cmd::CMD_BASE, "resets the named variables") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "<variable>…", "");
            return;
        }
        for (int i = 1; i < args.Argc(); ++i) {
            const std::string& name = args.Argv(i);
            const CvarRecord* record = FindCvar(name);
            if (!record) {
                Print("Cvar '%s' doesn't exist", name);
                continue;
            }
            SetValue(name, record->resetValue);
            ClearFlags(name, CVAR_USER_ARCHIVE);
        }
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        if (argNum >= 1) return CompleteName(prefix);
        return {};
    }
};

class ListCvars : public Cmd::StaticCmd {
public:
    ListCvars() : StaticCmd("listCvars", Cmd::CMD_BASE, "lists variables") {}

    void Run(const Cmd::Args& args) const override {
        bool raw = false;
        std::string filter;
        if (args.Argc() > 1) {
            std::string first = Str::ToLower(args.Argv(1));
            size_t agree = 0;
            const char* option = "-raw";
            while (agree < first.size() && option[agree] && first[agree] == option[agree]) ++agree;
            if (Str::IsPrefix("-", first) && agree >= 2) {
                raw = true;
                if (args.Argc() > 2) filter = args.Argv(2);
            } else {
                filter = args.Argv(1);
            }
        }

        std::vector<std::pair<std::string, const CvarRecord*>> kept;
        size_t width = 0;
        ForEachCvar([&](const std::string& name, const CvarRecord& record) {
            if (!Com_Filter(filter.c_str(), name.c_str(), 0)) return;
            kept.emplace_back(name, &record);
            width = std::max(width, name.size());
        });
        for (const auto& item : kept) {
            int f = item.second->flags;
            std::string letters;
            letters += f & CVAR_SERVERINFO ? 'S' : '_';
            letters += f & CVAR_SYSTEMINFO ? 's' : '_';
            letters += f & CVAR_USERINFO ? 'U' : '_';
            letters += f & CVAR_ROM ? 'R' : '_';
            letters += f & CVAR_INIT ? 'I' : '_';
            letters += f & CVAR_TEMP ? 'T' : f & CVAR_USER_ARCHIVE ? 'A' : '_';
            letters += f & (CVAR_LATCH | CVAR_RESTART_LATCH) ? 'L' : '_';
            letters += f & CVAR_CHEAT ? 'C' : '_';
            letters += f & CVAR_USER_CREATED ? '?' : '_';
            std::string description = item.second->description;
            if (raw) {
                std::string doubled;
                for (char c : description) {
                    doubled += c;
                    if (c == '^') doubled += '^';
                }
                description = doubled;
            }
            Print("  %-*s %s %s", static_cast<int>(width), item.first, letters, description);
        }
        Print("%zu cvars", kept.size());
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, const std::string& prefix) const override {
        if (argNum == 1) {
            Cmd::CompletionResult result = CompleteName(prefix);
            Cmd::AddToCompletion(result, prefix, {{"-raw", "display colour controls"}});
            return result;
        }
        if (argNum == 2 && args.Argc() > 1 && Str::IsPrefix("-", args.Argv(1))) return CompleteName(prefix);
        return {};
    }
};

SetCmd setRegistration("set", 0, "sets the value of a cvar");
SetCmd setuRegistration("setu", CVAR_USERINFO, "sets the value of a cvar");
SetCmd setsRegistration("sets", CVAR_SERVERINFO, "sets the value of a cvar");
SetCmd setaRegistration("seta", CVAR_USER_ARCHIVE, "sets the value of a cvar and marks the cvar as archived");
ResetCmd resetRegistration;
ListCvars listCvarsRegistration;

Callback<Cvar<bool>> sv_cheats("sv_cheats", "can cheats be used in the current game", CVAR_SYSTEMINFO | CVAR_ROM,
                               true, &SetCheatsAllowed);

} // namespace

} // namespace Cvar
