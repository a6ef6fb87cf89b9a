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

// Handle-based file calls and other shared calls (module to engine). Handles
// index the engine's legacy file-handle table; 0 means no file.
using VMErrorMsg = Message<Id(MAJOR_QVM_COMMON, 0), std::string>; // ends the game
using SendConsoleCommandMsg = Message<Id(MAJOR_QVM_COMMON, 1), std::string>;
// path, want handle, mode -> result, handle
using FSFOpenFileMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 2), std::string, bool, uint32_t>, int32_t, int32_t>;
// handle, length -> the bytes read, result
using FSReadMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 3), int32_t, int32_t>, std::vector<uint8_t>, int32_t>;
using FSWriteMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 4), int32_t, std::vector<uint8_t>>, int32_t>;
// handle, offset, origin (0 current, 1 end, 2 set) -> result
using FSSeekMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 5), int32_t, int32_t, int32_t>, int32_t>;
using FSTellMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 6), int32_t>, int32_t>;
using FSFileLengthMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 7), int32_t>, int32_t>;
using FSRenameMsg = Message<Id(MAJOR_QVM_COMMON, 8), std::string, std::string>; // from, to
using FSFCloseFileMsg = Message<Id(MAJOR_QVM_COMMON, 9), int32_t>;
// directory, extension, buffer size -> count, the names each ended by a 0
// byte in a block of exactly the buffer size
using FSGetFileListMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 10), std::string, std::string, int32_t>, int32_t,
                                     std::vector<uint8_t>>;
using FSGetFileListRecursiveMsg = SyncMessage<
    Message<Id(MAJOR_QVM_COMMON, 11), std::string, std::string, int32_t>, int32_t, std::vector<uint8_t>>;
using FSFindPakMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 12), std::string>, bool>;
// name, path prefix -> loaded
using FSLoadPakMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 13), std::string, std::string>, bool>;
using FSLoadMapMetadataMsg = SyncMessage<Message<Id(MAJOR_QVM_COMMON, 14)>>;

// File-system calls (module to engine); home paths lie below "game/".
// The package state; its reply is written by hand (it passes the packages'
// descriptors): home path, library path, available packages, loaded packages,
// loaded files.
constexpr uint32_t FS_INITIALIZE_ID = Id(MAJOR_FILESYSTEM, 0);
using FSHomePathFileExistsMsg = SyncMessage<Message<Id(MAJOR_FILESYSTEM, 1), std::string>, bool>;
using FSHomePathTimestampMsg = SyncMessage<Message<Id(MAJOR_FILESYSTEM, 2), std::string>, Util::optional<int64_t>>;
// destination, source -> moved
using FSHomePathMoveFileMsg = SyncMessage<Message<Id(MAJOR_FILESYSTEM, 3), std::string, std::string>, bool>;
using FSHomePathDeleteFileMsg = SyncMessage<Message<Id(MAJOR_FILESYSTEM, 4), std::string>, bool>;
using FSHomePathListFilesMsg =
    SyncMessage<Message<Id(MAJOR_FILESYSTEM, 5), std::string>, Util::optional<std::vector<std::string>>>;
using FSHomePathListFilesRecursiveMsg =
    SyncMessage<Message<Id(MAJOR_FILESYSTEM, 6), std::string>, Util::optional<std::vector<std::string>>>;
// loaded-package index, path -> seconds
using FSPakPathTimestampMsg =
    SyncMessage<Message<Id(MAJOR_FILESYSTEM, 7), uint32_t, std::string>, Util::optional<int64_t>>;
// available-package index, expected checksum, path prefix
using FSPakPathLoadPakMsg =
    SyncMessage<Message<Id(MAJOR_FILESYSTEM, 8), uint32_t, Util::optional<uint32_t>, std::string>>;

// Engine to module, sent by the engine's command and cvar proxies.
using ExecuteCommandMsg = SyncMessage<Message<Id(MAJOR_COMMAND, 0), std::string>>;
using CompleteCommandMsg = SyncMessage<Message<Id(MAJOR_COMMAND, 1), int32_t, std::string, std::string>,
                                       std::vector<std::pair<std::string, std::string>>>;
using CvarOnValueChangedMsg = SyncMessage<Message<Id(MAJOR_CVAR, 0), std::string, std::string>, bool, std::string>;

} // namespace IPC
