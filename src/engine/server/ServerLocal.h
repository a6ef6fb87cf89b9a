// The server's own records: the level record sv, the persistent record svs,
// the client slots and the limits, shared by the server's files and its
// tests. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/NetStates.h"
#include "common/String.h"
#include "engine/network/msg.h"
#include "engine/core/Command.h"
#include "engine/collision/Limits.h"
#include "engine/network/netchan.h"

constexpr int MAX_CLIENTS = 64;
constexpr int MAX_NAME_LENGTH = 128;
constexpr int MAX_PUBKEY_CHARS = 512;
// Room per client in the snapshot-entity ring, and per snapshot list.
constexpr int MAX_SNAPSHOT_ENTITIES = 2048;
// Configstrings from this length on travel in pieces of one less.
constexpr int BIG_CONFIGSTRING_LENGTH = 960;
constexpr int MAX_SERVER_COMMAND_LENGTH = 1022;
// Level time each settle frame of a map start advances.
constexpr int SETTLE_FRAME_MSEC = 100;
constexpr int SETTLE_FRAMES = 6;

// The oldest delta base used (of the PACKET_BACKUP frames kept per client).
constexpr int MAX_DELTA_BACK = 28;
constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int MAX_DOWNLOAD_NAME = 256;

enum serverState_t { SS_DEAD = 0, SS_LOADING = 1, SS_GAME = 2 };
enum clientState_t { CS_FREE = 0, CS_ZOMBIE = 1, CS_CONNECTED = 2, CS_PRIMED = 3, CS_ACTIVE = 4 };

// One snapshot as sent to a client: its entities live in the shared ring.
struct clientSnapshot_t {
    int areabytes;
    uint8_t areabits[MAX_MAP_AREA_BYTES];
    playerState_t ps;
    int numEntities;
    int firstEntity;
    int messageSent;
    int messageAcked;
    int messageSize;
};

// Server client-to-server opcodes and server-to-client opcodes.
enum clc_ops_e { clc_bad = 0, clc_nop = 1, clc_move = 2, clc_moveNoDelta = 3, clc_clientCommand = 4, clc_EOF = 5 };
enum svc_ops_e {
    svc_bad = 0,
    svc_nop = 1,
    svc_gamestate = 2,
    svc_configstring = 3,
    svc_baseline = 4,
    svc_serverCommand = 5,
    svc_download = 6,
    svc_snapshot = 7,
    svc_EOF = 8,
};

// One client slot. Plain data: a slot is cleared by zeroing it.
struct client_t {
    clientState_t state;
    char userinfo[MAX_STRING_CHARS];
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int reliableSequence;
    int reliableAcknowledge;
    int reliableSent;
    int messageAcknowledge;
    int gamestateMessageNum;
    int lastClientCommand;
    char lastClientCommandString[MAX_STRING_CHARS];
    int nextReliableTime;
    char downloadName[MAX_DOWNLOAD_NAME];
    int snapshotMsec;
    bool rateDelayed;
    int timeoutCount;
    clientSnapshot_t frames[PACKET_BACKUP];
    // The slot's shared entity record in the game data region, or null.
    uint8_t* gentity;
    char name[MAX_NAME_LENGTH];
    usercmd_t lastUsercmd;
    int lastPacketTime;
    int lastConnectTime;
    int rate;
    int deltaMessage;
    int nextSnapshotTime;
    int ping;
    netchan_t netchan;
    char pubkey[MAX_PUBKEY_CHARS + 1];
};

// The server's record of one entity number.
struct svEntity_t {
    entityState_t baseline;
    uint64_t baselineContent; // its content number (SV_EntityContentNumber), 0 for none
    int snapshotCounter;
};

// What "sv_showAverageBPS" reports: the bytes sent per frame over windows of
// BANDWIDTH_WINDOW frames in which a client was served.
constexpr int BANDWIDTH_WINDOW = 20;
struct bandwidthStats_t {
    std::array<int, BANDWIDTH_WINDOW> window{};
    std::array<int, BANDWIDTH_WINDOW> uncompressedWindow{};
    int steps = 0;
    int frameTotal = 0;
    int highest = 0;
    int uncompressedFrameTotal = 0;
    int uncompressedHighest = 0;
    float ratioSum = 0;
    int ratioCount = 0;
};

// The server load: the average frame time of LOAD_SAMPLE_FRAMES frames is one
// sample; the load is the mean of the last LOAD_SAMPLES samples against the
// frame length.
constexpr int LOAD_SAMPLES = 6;
constexpr int LOAD_SAMPLE_FRAMES = 600;

struct server_t {
    serverState_t state = SS_DEAD;
    bool restarting = false;
    int serverId = 0;
    int restartedServerId = 0;
    int checksumFeed = 0;
    int timeResidual = 0;
    std::array<std::string, MAX_CONFIGSTRINGS> configstrings;
    std::array<bool, MAX_CONFIGSTRINGS> configstringModified{};
    std::array<svEntity_t, MAX_GENTITIES> svEntities{};
    int snapshotCounter = 0;

    // The game data region as the module described it; null while no module runs.
    uint8_t* gentities = nullptr;
    int gentitySize = 0;
    int numEntities = 0;
    uint8_t* gameClients = nullptr;
    int gameClientSize = 0;

    int time = 0;
    bandwidthStats_t bandwidth;
};

struct serverStatic_t {
    bool initialized = false;
    int time = 0;
    int snapFlagServerBit = 0;
    std::vector<client_t> clients;
    int numSnapshotEntities = 0;
    int nextSnapshotEntities = 0;
    std::vector<entityState_t> snapshotEntities;
    // Beside each ring state, the number of its content (0: none known):
    // equal numbers mean equal states, so a snapshot's deltas need not read
    // the old states (ServerSnapshot.cpp).
    std::vector<uint64_t> snapshotEntityIds;
    int nextHeartbeatTime = 0;
    // Milliseconds inside and outside server frames over the last 100 frames.
    int statsInside = 0;
    int statsOutside = 0;
    int serverLoad = -1;
    std::array<int, LOAD_SAMPLES> loadSamples{};
    int loadSampleCount = 0;
    int64_t frameTimeTotal = 0;
    int frameTimeCount = 0;
};

extern server_t sv;
extern serverStatic_t svs;

// The int value of "sv_maxclients" (the slot count while a server runs).
int SV_MaxClients();
// True for a slot number of the running server.
bool SV_ValidClientNum(int num);

// Drops: "SV_SetConfigstring: bad index %i",
// "SV_SetUserinfo: bad index %i".
void SV_SetConfigstring(int index, const char* text);
void SV_SetUserinfo(int index, const char* text);
void SV_UpdateConfigstrings();
// End of a server frame: the "sv_showAverageBPS" report once `served` clients
// got messages, and the load sample of a frame that took frameMsec.
void SV_UpdateBandwidthStats(int served);
void SV_UpdateServerLoad(int64_t frameMsec);
void SV_ClearServer();
void SV_BoundMaxClients(int minimum);
void SV_AddServerCommand(client_t& client, const char* text);
// Formats and queues for one client, or for all when client is null; longer
// than MAX_SERVER_COMMAND_LENGTH characters reaches nobody.
void SV_SendServerCommandText(client_t* client, const std::string& text);
template <typename... Args>
void SV_SendServerCommand(client_t* client, Str::StringRef format, const Args&... args) {
    SV_SendServerCommandText(client, Str::Format(format, args...));
}
void SV_PrintTranslatedText(Str::StringRef text, bool broadcast, bool plural);
void SV_SpawnServer(const std::string& pakName, const std::string& mapName);
// The shutdown's last words: "print" with the message and "disconnect",
// twice, to every remote client; every client's final snapshot is due.
void SV_FinalMessage(const std::string& message);
// One run-frame message of a start or restart; both times advance by
// SETTLE_FRAME_MSEC.
void SV_SettleFrame();

// Slots.
bool SV_IsActiveBot(const client_t& client);
void SV_DropClientSlot(client_t& client, Str::StringRef reason);
void SV_DropLiveClient(client_t& client, Str::StringRef reason);
// Chooses a free slot for a new client: start 0 with the private password,
// else sv_privateClients. A loopback client on a server full of bots takes
// the last slot. -1 with the refusal text (sv_fullmsg) when none is free;
// a full server refuses its local client like any other.
int SV_ChooseClientSlot(bool loopback, Str::StringRef password, std::string& refusal);
// A client entering the world with its last user command.
void SV_ClientEnterWorld(client_t& client, const usercmd_t* cmd);

// Game data region accessors; each refuses with a drop when no module runs
// or the number is out of range.
uint8_t* SV_GentityNum(int num);
uint8_t* SV_GameClientNum(int num);
svEntity_t* SV_SvEntityForGentity(const uint8_t* gent);
// The entity-number list of a snapshot: an int32 count, then the numbers.
struct snapshotEntityNumbers_t {
    int32_t numSnapshotEntities;
    int32_t snapshotEntities[MAX_SNAPSHOT_ENTITIES];
};
// The number of a state's content, equal for equal states of one entity and
// never the same for two others; 0 for an entity number out of range.
uint64_t SV_EntityContentNumber(const entityState_t& state);
void SV_AppendSnapshotEntity(svEntity_t* svEnt, const uint8_t* gent, snapshotEntityNumbers_t* list);
void SV_BotFreeClient(int clientNum);
void SV_LocateGameData(uint8_t* base, int64_t regionLength, int numEntities, int entitySize, int playerSize);
void SV_ClearGameData();

// The game module host's entry points used by the rest of the server.
void SV_ShutdownGameVM();
void SV_ResetEntityTokens();

// The shared entity's state at the start of its record.
inline entityState_t* SV_EntityState(uint8_t* gent) { return reinterpret_cast<entityState_t*>(gent); }
int32_t SV_ReadInt(const uint8_t* record, int offset);
void SV_WriteInt(uint8_t* record, int offset, int32_t value);

// The network front.

// Slot number of a slot of svs.clients.
inline int SV_SlotNumber(const client_t& cl) { return static_cast<int>(&cl - svs.clients.data()); }
// The queue of messages waiting behind the slot's unsent fragments.
NetchanQueue& SV_ClientQueue(const client_t& cl);
void SVC_DirectConnect(const netadr_t& from, const Cmd::Args& args);
void SV_ApplyUserinfo(client_t& cl);
bool SV_QueryRateLimited(const netadr_t& from);
bool SV_ConsumeChallenge(const netadr_t& from, Str::StringRef text);
void SV_ExpireChallenges();
// Challenge records waiting; empties at shutdown.
size_t SV_ChallengeCount();
void SV_ClearChallenges();
// Clears the query-limiter records (server shutdown).
void SV_ClearQueryRecords();
// Effective challenge limits: the cvars, capped.
constexpr size_t MAX_CHALLENGE_BYTES = 64;
constexpr size_t MAX_CHALLENGE_RECORDS = 65536;
// The steady clock of the challenges; null restores the real one.
using SteadyClock = std::chrono::steady_clock::time_point (*)();
void SV_SetChallengeClock(SteadyClock clock);
// Constant-time comparison of a presented password with the stored one.
bool SV_PasswordMatches(Str::StringRef presented, Str::StringRef stored);
// The level of "server.private".
int SV_PrivateLevel();
// The "server.net" logger of the network front, the remote console and the masters.
namespace Log { class Logger; }
const Log::Logger& SV_NetLogger();

void SV_SendClientGameState(client_t& cl);
void SV_SendClientSnapshot(client_t& cl);
// Each remote slot's pending commands alone: the final words of a server
// whose module never located its records, so no snapshot can be built.
void SV_SendFinalCommands();
// The rest of every message still going out in fragments, and those queued
// behind it, at once: the server is going away.
void SV_SendAllFragments();
// Returns the number of clients served.
int SV_SendClientMessages();
void SV_SendMessageToClient(msg_t* msg, client_t& cl);
void SV_UpdateServerCommandsToClient(client_t& cl, msg_t* msg);
int SV_RateMsec(const client_t& cl, int messageSize);
void SV_CalcPings();
void SV_CheckTimeouts();
// Reads the message of a client after its channel header.
void SV_ExecuteClientMessage(client_t& cl, msg_t* msg);
bool SV_ExecuteClientCommand(client_t& cl, msg_t* msg, bool outdated);
void SV_UserMove(client_t& cl, msg_t* msg, bool delta);

// Where the local client's part of a map start lives (the client layer sets
// it; null without a client).
using MapLoadingHook = void (*)();
