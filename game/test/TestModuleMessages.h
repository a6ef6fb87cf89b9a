// Messages of the test module "test", beside the common start-up messages.
// Engine to module unless said otherwise.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/IPCCommonCalls.h"

namespace TestModule {

constexpr uint32_t MAJOR_TEST = 0x7E;

// Returns its values unchanged.
using EchoMsg = IPC::SyncMessage<
    IPC::Message<IPC::Id(MAJOR_TEST, 1), std::string, std::vector<int32_t>, std::map<std::string, int32_t>,
                 Util::optional<std::string>, bool, uint64_t>,
    std::string, std::vector<int32_t>, std::map<std::string, int32_t>, Util::optional<std::string>, bool, uint64_t>;
// An empty reply.
using EmptyMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 2)>>;
// Depth n: the module answers "m0" for 0, else calls NestCall(n - 1) and
// answers "m<n>(<its answer>)".
using NestMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 3), int32_t>, std::string>;
// Module to engine, the other half of the nesting.
using NestCallMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 3), int32_t>, std::string>;
// Fills the shared memory with the byte and answers its mapped size.
using FillSharedMemoryMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 4), IPC::SharedMemory, uint8_t>, uint64_t>;
// Answers a new shared-memory object of realSize bytes filled with 0xAB,
// claiming claimedSize in the handle.
using MakeSharedMemoryMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 5), uint32_t, uint64_t>, IPC::SharedMemory>;
// The module dies of SIGSEGV.
using CrashMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 6)>>;
// The module ends at once with this exit status.
using ExitNowMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 7), int32_t>>;
// The module never answers.
using HangMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 8)>>;
// The time of the static-init message and the number of messages served.
using StatusMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 9)>, int32_t, int32_t>;
// Sends the module-to-engine note first, then an empty reply.
using SendNoteMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 10), std::string>>;
using NoteMsg = IPC::Message<IPC::Id(MAJOR_TEST, 10), std::string>;
// After this, the module waits this many milliseconds after the exit message.
using SlowExitMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 11), int32_t>>;
// Answers a byte block of this size (bytes i & 0xFF).
using BlobMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 12), uint32_t>, std::vector<uint8_t>>;
// Answers the sum of the bytes (64 KiB messages in the benchmark).
using SumMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 13), std::vector<uint8_t>>, uint64_t>;

// The module adds the command (0x30000), registers the cvar with the default
// (0x40000), reads it back (0x40001) and answers the value it read.
using RegisterMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 14), std::string, std::string, std::string>,
                                     std::string>;
// The last command line the engine ran on the module and the last cvar value
// it accepted.
using LastSeenMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 15)>, std::string, std::string>;
// The module sets a cvar through the engine (0x40002).
using SetCvarThroughEngineMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 16), std::string, std::string>>;

// The module sends the call id with the payload as its values; when sync is
// set it waits for the reply and answers the reply's data after the id
// (handles in it are closed), else it answers nothing.
using ForwardMsg = IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 17), uint32_t, std::vector<uint8_t>, bool>,
                                    std::vector<uint8_t>>;
// The module asks for shared memory of this size (0x20000), fills all of it
// with 0x5C and answers the size the handle claimed and the size it mapped.
using RequestSharedMemoryMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(MAJOR_TEST, 18), uint32_t>, uint64_t, uint64_t>;

// The module's answers to the common engine-to-module messages: running a
// command prints "ran: <line>" (0x30002) first; completion offers "alpha" and
// "beta" that start with the prefix; a cvar value "bad" is refused with
// "refused", any other accepted.

} // namespace TestModule
