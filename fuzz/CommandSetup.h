// What the fuzz targets that run commands share: the registry cut down to
// the commands an input may reach, and lower bounds on the command buffer.
#pragma once

#include <cstdint>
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

// A budget of commands for each run of the buffer, so that text which
// queues itself for ever keeps an input cheap; what is left waits.
inline void LimitBuffer(uint64_t commandsPerRun) {
    Cmd::BufferLimits limits;
    limits.commandsPerExecution = commandsPerRun;
    limits.bytesPerExecution = 1 << 20;
    limits.heldBytes = 8 << 20;
    Cmd::SetBufferLimits(limits);
}

} // namespace FuzzCommands
