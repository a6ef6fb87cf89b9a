// Ids and value lists of the messages every game module exchanges with the
// engine: the start-up messages and the common services (misc, commands,
// cvars, log). Shared by the engine's services and the module side.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/IPCChannel.h"

namespace IPC {

// Module-to-engine families (the major of a call's id).
enum ModuleCallMajor : uint32_t {
    MODULE_SPECIFIC = 0,
    MAJOR_QVM_COMMON = 1,  // handle-based file calls and other shared calls
    MAJOR_MISC = 2,
    MAJOR_COMMAND = 3,
    MAJOR_CVAR = 4,
    MAJOR_LOG = 5,
    MAJOR_FILESYSTEM = 6,
    MAJOR_COMMAND_BUFFER = 7, // the cgame's command buffer
};

// The module's first message after start: its ABI version, without an id.
constexpr int32_t ABI_VERSION = 3;
// Engine to module, first message after the handshake: the time.
using StaticInitMsg = SyncMessage<Message<Id(0, 0), int32_t>>;

// Miscellaneous (module to engine).
using CreateSharedMemoryMsg = SyncMessage<Message<Id(MAJOR_MISC, 0), uint32_t>, SharedMemory>;
using CrashDumpMsg = SyncMessage<Message<Id(MAJOR_MISC, 1), std::vector<uint8_t>>>;

// Commands (module to engine).
using AddCommandMsg = Message<Id(MAJOR_COMMAND, 0), std::string, std::string>; // name, description
using RemoveCommandMsg = Message<Id(MAJOR_COMMAND, 1), std::string>;
using EnvPrintMsg = Message<Id(MAJOR_COMMAND, 2), std::string>;
using EnvExecuteAfterMsg = Message<Id(MAJOR_COMMAND, 3), std::string, bool>; // command, parse cvars

// Cvars (module to engine).
// name, description, flags, default value
using RegisterCvarMsg = SyncMessage<Message<Id(MAJOR_CVAR, 0), std::string, std::string, int32_t, std::string>>;
using GetCvarMsg = SyncMessage<Message<Id(MAJOR_CVAR, 1), std::string>, std::string>;
using SetCvarMsg = SyncMessage<Message<Id(MAJOR_CVAR, 2), std::string, std::string>>;
using AddCvarFlagsMsg = SyncMessage<Message<Id(MAJOR_CVAR, 3), std::string, int32_t>, bool>;

// Log (module to engine): text, target mask (bit 0 graphical console,
// bit 1 terminal, bit 2 log file).
using DispatchLogEventMsg = Message<Id(MAJOR_LOG, 0), std::string, int32_t>;

// Engine to module, sent by the engine's command and cvar proxies.
using ExecuteCommandMsg = SyncMessage<Message<Id(MAJOR_COMMAND, 0), std::string>>;
using CompleteCommandMsg = SyncMessage<Message<Id(MAJOR_COMMAND, 1), int32_t, std::string, std::string>,
                                       std::vector<std::pair<std::string, std::string>>>;
using CvarOnValueChangedMsg = SyncMessage<Message<Id(MAJOR_CVAR, 0), std::string, std::string>, bool, std::string>;

} // namespace IPC
