// What the fuzz targets that run commands share: the registry cut down to
// the commands an input may reach, and lower bounds on the command buffer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/core/Command.h"

namespace FuzzCommands {

// Removes every registered command whose lower-cased name is not in kept
// (names in lower case); an unknown command then does nothing.
inline void KeepOnly(const std::set<std::string>& kept) {
    std::vector<std::string> removed;
    for (const Cmd::CompletionItem& item : Cmd::CompleteCommandNames(""))
        if (!kept.count(Str::ToLower(item.first))) removed.push_back(item.first);
    for (const std::string& name : removed) Cmd::RemoveCommand(name);
    Cmd::SetUnknownCommandHandler([](const Cmd::Args&) {});
}

// A budget of commands for each run of the buffer, and of milliseconds for
// a start-up run, so that text which queues itself for ever keeps an input
// cheap; what is left waits.
inline void LimitBuffer(uint64_t commandsPerRun, uint64_t startupMilliseconds = 0) {
    Cmd::BufferLimits limits;
    limits.commandsPerExecution = commandsPerRun;
    limits.bytesPerExecution = 1 << 20;
    limits.heldBytes = 8 << 20;
    limits.startupRunMilliseconds = startupMilliseconds;
    Cmd::SetBufferLimits(limits);
}

// Takes the place of "alias" and remembers the names of the aliases the
// inputs make, so that each input's go by name afterwards: "clearAliases"
// walks the whole registry, every cvar the inputs ever made among it, and
// that grew to a sixth of each input's time. Call after KeepOnly.
class AliasNames : public Cmd::CmdBase {
public:
    AliasNames() : CmdBase(Cmd::CMD_BASE) {
        const Cmd::CommandRecord* record = Cmd::FindCommand("alias");
        if (!record) std::abort();
        alias_ = record->cmd;
        std::string description = record->description;
        Cmd::RemoveCommand("alias");
        Cmd::AddCommand("alias", *this, description);
    }
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() >= 3) made_.insert(args.Argv(1));
        alias_->Run(args);
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, const std::string& prefix) const override {
        return alias_->Complete(argNum, args, prefix);
    }
    // Removes the aliases made since the last call, through "unalias".
    void RemoveMade(Cmd::Environment* env = nullptr) {
        for (const std::string& name : made_) Cmd::ExecuteCommand("unalias " + Cmd::Escape(name), false, env);
        made_.clear();
    }

private:
    const Cmd::CmdBase* alias_;
    mutable std::set<std::string> made_;
};

} // namespace FuzzCommands
