// The client's copy of the game the server describes: the game-state texts,
// the entity baselines, the ring of parsed snapshots, the ring of server
// commands and the records of the packets sent. The server-message parser
// fills it; the client game module's host reads it through the accessors at
// the end. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/NetStates.h"
#include "engine/collision/Limits.h"

// Room of one reliable command or server command.
constexpr int MAX_RELIABLE_COMMAND_CHARS = 1024;
// Snapshot flag: the server has not put the client into the world yet.
constexpr int SNAPFLAG_NOT_ACTIVE = 0x2;

struct clSnapshot_t {
    bool valid = false;
    int snapFlags = 0;
    int serverTime = 0;
    // The server message sequence it arrived in.
    int messageNum = 0;
    // -1 for a full snapshot.
    int deltaNum = 0;
    int ping = 0;
    uint8_t areamask[MAX_MAP_AREA_BYTES] = {};
    playerState_t ps{};
    // The server command sequence when it arrived.
    int serverCommandNum = 0;
    // Ascending entity numbers.
    std::vector<entityState_t> entities;
};

// One sent packet: the newest user command in it, the server time of the
// last command written and the real time it left.
struct outPacket_t {
    int cmdNumber = 0;
    int serverTime = 0;
    int64_t realtime = 0;
};

struct clientGameState_t {
    std::array<std::string, MAX_CONFIGSTRINGS> configstrings;
    clSnapshot_t snap;
    bool newSnapshots = false;
    outPacket_t outPackets[PACKET_BACKUP] = {};
    int serverId = 0;
    clSnapshot_t snapshots[PACKET_BACKUP];
    entityState_t baselines[MAX_GENTITIES] = {};
    int clientNum = 0;
    int checksumFeed = 0;
};
extern clientGameState_t clGame;

// Empties the game state: texts, baselines, snapshots and packet records.
void CL_ClearGameState();
// Clears the per-connection state: the client's record, the game state and
// the buttons.
void CL_ClearClientState();

// Read interface for the client game module's host.

// Game-state text of an index; "" outside 0..1023.
const std::string& CL_GameStateText(int index);
const std::array<std::string, MAX_CONFIGSTRINGS>& CL_GameStateTexts();
// The server's slot number for this client, from the game state.
int CL_ClientNum();
// Message number and server time of the current snapshot.
void CL_GetCurrentSnapshotNumber(int& snapshotNumber, int& serverTime);
// The snapshot of a number and the server commands up to it that the game
// module is to see, in order (engine commands are run on the way). False
// for a snapshot that has left the ring or is not valid. Drops on a number
// above the current snapshot's and on commands lost from the ring.
bool CL_GetSnapshot(int snapshotNumber, clSnapshot_t& out, std::vector<std::string>& commands);
// Hands the engine the server commands up to the current snapshot's, for a
// client without a module; what the module would see is dropped.
void CL_RunServerCommands();
// Text of server command n from the 256-entry ring ("" when it left it or
// has not arrived).
std::string CL_ServerCommandText(int number);
// Number of the newest server command received.
int CL_ServerCommandSequence();
