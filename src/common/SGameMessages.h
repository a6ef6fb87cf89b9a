// Ids and value lists of the messages between the engine's server and the
// server-side game module "sgame": the ten engine-to-module messages, the
// netcode-table request and the module's service calls of major 0. Shared by
// the engine's host and the module side.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/IPCCommonCalls.h"
#include "common/NetStates.h"

namespace SGame {

// Engine to module; every one is synchronous.
using GameStaticInitMsg = IPC::StaticInitMsg;
// level time, random seed, cheats allowed, the program is a client
using GameInitMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 1), int32_t, int32_t, bool, bool>>;
using GameShutdownMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 2), bool>>;
// client number, first time, is bot (a 4-byte 0 or 1) -> refused, reason
using GameClientConnectMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(0, 3), int32_t, bool, uint32_t>, bool, std::string>;
using GameClientBeginMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 4), int32_t>>;
using GameClientUserinfoChangedMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 5), int32_t>>;
using GameClientDisconnectMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 6), int32_t>>;
using GameClientCommandMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 7), int32_t, std::string>>;
using GameClientThinkMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 8), int32_t>>;
using GameRunFrameMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 9), int32_t>>;

// One player-state field: bit width, byte offset, name.
using NetcodeField = std::tuple<int32_t, int32_t, std::string>;
// -> the fields and the player-state size in bytes
using GetNetcodeTableMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(2, 0)>, std::vector<NetcodeField>, int32_t>;

// Nine int32 values in the order of the POSIX broken-down time.
using TimeRecord = std::array<int32_t, 9>;

// Module to engine, major 0.
enum ServiceMinor : uint32_t {
    G_LOCATE_GAME_DATA_SHM = 0,
    G_LOCATE_GAME_DATA = 1,
    G_ADJUST_AREA_PORTAL_STATE = 2,
    G_DROP_CLIENT = 3,
    G_SEND_SERVER_COMMAND = 4,
    G_SET_CONFIGSTRING = 5,
    G_GET_CONFIGSTRING = 6,
    G_RESERVED_NO_OP = 7,
    G_SET_USERINFO = 8,
    G_GET_USERINFO = 9,
    G_GET_SERVERINFO = 10,
    G_GET_USERCMD = 11,
    G_GET_ENTITY_TOKEN = 12,
    G_GEN_RSA_CHALLENGE = 13,
    G_GEN_FINGERPRINT = 14,
    G_GET_PLAYER_PUBKEY = 15,
    G_GET_TIME_STRING = 16,
    BOT_ALLOCATE_CLIENT = 17,
    BOT_FREE_CLIENT = 18,
    BOT_GET_CONSOLE_MESSAGE = 19,
    G_DEBUG_DRAW = 20,
    G_SERVICE_MINORS
};

// shared memory, entity count, entity record size, player record size
using LocateGameDataWithShmMsg =
    IPC::Message<IPC::Id(0, G_LOCATE_GAME_DATA_SHM), IPC::SharedMemory, int32_t, int32_t, int32_t>;
using LocateGameDataMsg = IPC::Message<IPC::Id(0, G_LOCATE_GAME_DATA), int32_t, int32_t, int32_t>;
// entity number, open
using AdjustAreaPortalStateMsg = IPC::Message<IPC::Id(0, G_ADJUST_AREA_PORTAL_STATE), int32_t, bool>;
using DropClientMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, G_DROP_CLIENT), int32_t, std::string>>;
// client number (-1 everybody, -2 the server's own log), command
using SendServerCommandMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(0, G_SEND_SERVER_COMMAND), int32_t, std::string>>;
using SetConfigStringMsg = IPC::Message<IPC::Id(0, G_SET_CONFIGSTRING), int32_t, std::string>;
// index, buffer size -> text
using GetConfigStringMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(0, G_GET_CONFIGSTRING), int32_t, int32_t>, std::string>;
using ReservedNoOpMsg = IPC::Message<IPC::Id(0, G_RESERVED_NO_OP)>;
using SetUserinfoMsg = IPC::Message<IPC::Id(0, G_SET_USERINFO), int32_t, std::string>;
using GetUserinfoMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, G_GET_USERINFO), int32_t, int32_t>, std::string>;
using GetServerinfoMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, G_GET_SERVERINFO), int32_t>, std::string>;
using GetUsercmdMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, G_GET_USERCMD), int32_t>, usercmd_t>;
// -> more, token
using GameGetEntityTokenMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, G_GET_ENTITY_TOKEN)>, bool, std::string>;
// public key (hexadecimal modulus) -> status, clear challenge, encrypted challenge
using GenerateRsaChallengeMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(0, G_GEN_RSA_CHALLENGE), std::string>, int32_t, std::string, std::string>;
// length, data, output size -> digest text
using GenerateFingerprintMsg = IPC::SyncMessage<
    IPC::Message<IPC::Id(0, G_GEN_FINGERPRINT), int32_t, std::vector<uint8_t>, int32_t>, std::string>;
using GetPlayerPubkeyMsg =
    IPC::SyncMessage<IPC::Message<IPC::Id(0, G_GET_PLAYER_PUBKEY), int32_t, int32_t>, std::string>;
// buffer size, format, time -> text
using GetTimeStringMsg = IPC::SyncMessage<
    IPC::Message<IPC::Id(0, G_GET_TIME_STRING), int32_t, std::string, TimeRecord>, std::string>;
using BotAllocateClientMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, BOT_ALLOCATE_CLIENT)>, int32_t>;
using BotFreeClientMsg = IPC::Message<IPC::Id(0, BOT_FREE_CLIENT), int32_t>;
// client number, buffer size -> has command (a 4-byte 0 or 1), command
using BotGetServerCommandMsg = IPC::SyncMessage<
    IPC::Message<IPC::Id(0, BOT_GET_CONSOLE_MESSAGE), int32_t, int32_t>, uint32_t, std::string>;
using DebugDrawMsg = IPC::Message<IPC::Id(0, G_DEBUG_DRAW), std::vector<uint8_t>>;

// The game data region: MAX_GENTITIES entity records, then one player record
// per client slot. Byte offsets the engine reads or writes in them.
constexpr int ENTITY_NUMBER_OFFSET = 0;
constexpr int ENTITY_LINKED_OFFSET = static_cast<int>(sizeof(entityState_t));
constexpr int ENTITY_SVFLAGS_OFFSET = 256;
constexpr int ENTITY_SNAPSHOT_CALLBACK_OFFSET = 360;
constexpr int ENTITY_AREANUM_OFFSET = 440;
constexpr int ENTITY_AREANUM2_OFFSET = 444;
// The engine reads entity records up to this byte and player records up to
// PLAYER_MIN_SIZE - 1 (the client number at PS_CLIENTNUM_OFFSET).
constexpr int ENTITY_MIN_SIZE = 448;
constexpr int PLAYER_MIN_SIZE = PS_CLIENTNUM_OFFSET + 4;
constexpr int PLAYER_SCORE_OFFSET = 16;
// Entity flag: the entity's client gets no server info.
constexpr int SVF_NOSERVERINFO = 0x1000;

} // namespace SGame
