// The networked state records shared by the engine and the game modules:
// entity states, the player-state block and user commands. Plain data only.
#pragma once

#include <cstdint>

// Entity numbers travel in 10 bits; the top number means "no entity".
constexpr int GENTITYNUM_BITS = 10;
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS;
constexpr int ENTITYNUM_NONE = MAX_GENTITIES - 1;

// Game-state texts; the first two are the server info and the system info.
constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int CS_SERVERINFO = 0;
constexpr int CS_SYSTEMINFO = 1;
// Reliable commands in flight each way, a ring on either side.
constexpr int MAX_RELIABLE_COMMANDS = 256;
// Snapshots and packet records kept by either side, indexed by number mod 32.
constexpr int PACKET_BACKUP = 32;
constexpr int PACKET_MASK = PACKET_BACKUP - 1;

struct trajectory_t {
    int32_t trType;
    int32_t trTime;
    int32_t trDuration;
    float trBase[3];
    float trDelta[3];
};

// 62 32-bit fields; the layout is shared with the game modules byte for byte.
struct entityState_t {
    int32_t number;
    int32_t eType;
    int32_t eFlags;
    trajectory_t pos;
    trajectory_t apos;
    int32_t time;
    int32_t time2;
    float origin[3];
    float origin2[3];
    float angles[3];
    float angles2[3];
    int32_t otherEntityNum;
    int32_t otherEntityNum2;
    int32_t groundEntityNum;
    int32_t constantLight;
    int32_t loopSound;
    int32_t modelindex;
    int32_t modelindex2;
    int32_t clientNum;
    int32_t frame;
    int32_t solid;
    int32_t event;
    int32_t eventParm;
    int32_t eventSequence;
    int32_t events[4];
    int32_t eventParms[4];
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
    int32_t misc;
    int32_t generic1;
    int32_t weaponAnim;
};
static_assert(sizeof(entityState_t) == 62 * 4, "entityState_t is 62 32-bit fields");

// The game module defines the player state's fields and its size (a multiple
// of 4 between 116 and 600 bytes). The engine keeps every player state in a
// block of the largest size and reads only the few fields named below.
constexpr int MIN_PLAYERSTATE_SIZE = 116;
constexpr int MAX_PLAYERSTATE_SIZE = 600;
constexpr int PS_CLIENTNUM_OFFSET = 84;
constexpr int PS_COMMANDTIME_OFFSET = 112;

struct playerState_t {
    int32_t words[MAX_PLAYERSTATE_SIZE / 4];
};
static_assert(sizeof(playerState_t) == MAX_PLAYERSTATE_SIZE, "playerState_t is the largest player record");

// One user command, 24 bytes.
struct usercmd_t {
    int32_t serverTime;
    int32_t angles[3];
    int8_t forwardmove;
    int8_t rightmove;
    int8_t upmove;
    uint8_t doubleTap;
    uint8_t cgameValueA;
    uint8_t cgameValueB;
    uint16_t buttons;
};
static_assert(sizeof(usercmd_t) == 24, "usercmd_t is 24 bytes");

constexpr int CMD_BACKUP = 64;
constexpr int CMD_MASK = CMD_BACKUP - 1;
