// The player state our two test games share: its layout and the field table
// both modules hand the engine for delta coding, which must be the same on
// the server and the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/NetStates.h"

namespace TestGame {

// 30 words, laid out where the engine reads them: the origin (word 0), ping
// (word 3), score (word 4), view height (word 20), client number (word 21)
// and command time (word 28). The view angles are degrees, the velocity
// units per second; pmFlags holds PMF_ON_GROUND while the player stands.
struct PlayerState {
    float origin[3];
    int32_t ping;
    int32_t score;
    int32_t pmType;
    int32_t pmFlags;
    int32_t pmTime;
    float velocity[3];
    float viewangles[3];
    int32_t pad[6];
    int32_t viewheight;
    int32_t clientNum;
    int32_t pad2[6];
    int32_t commandTime;
    int32_t spare;
};
static_assert(sizeof(PlayerState) == 120, "player state size");

constexpr int32_t PMF_ON_GROUND = 1;

// The degrees of a 16-bit command angle, -180..180: the sgame turns the player
// by them, the cgame its view.
inline float CommandAngle(int32_t angle) {
    float degrees = static_cast<float>(angle & 0xFFFF) * (360.0f / 65536.0f);
    return degrees > 180 ? degrees - 360 : degrees;
}

// The standing player's box around its origin, and its eyes above the origin.
constexpr float PLAYER_MINS[3] = {-15, -15, -24};
constexpr float PLAYER_MAXS[3] = {15, 15, 32};
constexpr int32_t PLAYER_VIEWHEIGHT = 26;
static_assert(offsetof(PlayerState, clientNum) == PS_CLIENTNUM_OFFSET, "clientNum");
static_assert(offsetof(PlayerState, commandTime) == PS_COMMANDTIME_OFFSET, "commandTime");

// Bit width, byte offset, name.
inline std::vector<std::tuple<int32_t, int32_t, std::string>> PlayerStateFields() {
    return {{32, 20, "pmType"},       {16, 28, "pmTime"},        {0, 0, "origin[0]"},   {0, 4, "origin[1]"},
            {0, 8, "origin[2]"},      {0, 32, "velocity[0]"},    {0, 36, "velocity[1]"}, {0, 40, "velocity[2]"},
            {0, 44, "viewangles[0]"},  {0, 48, "viewangles[1]"},  {0, 52, "viewangles[2]"},
            {8, 80, "viewheight"},    {8, 84, "clientNum"},      {8, 16, "pmFlags"},
            {32, 112, "commandTime"}};
}

} // namespace TestGame
