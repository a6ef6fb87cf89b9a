// The player state our two test games share: its layout and the field table
// both modules hand the engine for delta coding, which must be the same on
// the server and the client.
#pragma once

#include <cstddef>
#include <cmath>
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
// deltaAngles, in 16-bit angle units, is what the game adds to a command's
// angles: a spawn point turns the player by it, and the pitch clamp keeps
// the view from going over the top with it.
struct PlayerState {
    float origin[3];
    int32_t ping;
    int32_t score;
    int32_t pmType;
    int32_t pmFlags;
    int32_t pmTime;
    float velocity[3];
    float viewangles[3];
    int32_t deltaAngles[3];
    int32_t pad[3];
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

// The view's pitch stops this far from straight up or down, in 16-bit angle
// units (about 88 degrees).
constexpr int32_t PITCH_LIMIT = 16000;

// The view angles of a command for this player: the command's angles plus
// the player's delta, the pitch held inside the limit by moving the delta.
// The sgame runs it for every command; the cgame runs it over the commands
// the newest snapshot does not hold yet, so its view stops where the game's does.
inline void UpdateViewAngles(PlayerState& ps, const int32_t cmdAngles[3]) {
    for (int k = 0; k < 3; k++) {
        int32_t angle = static_cast<int16_t>((cmdAngles[k] + ps.deltaAngles[k]) & 0xFFFF);
        if (k == 0 && (angle > PITCH_LIMIT || angle < -PITCH_LIMIT)) {
            angle = angle > 0 ? PITCH_LIMIT : -PITCH_LIMIT;
            ps.deltaAngles[0] = (angle - cmdAngles[0]) & 0xFFFF;
        }
        ps.viewangles[k] = CommandAngle(angle);
    }
}

// Turns the player to these angles in degrees for commands with these angles.
inline void SetViewAngles(PlayerState& ps, const float degrees[3], const int32_t cmdAngles[3]) {
    for (int k = 0; k < 3; k++) {
        int32_t wanted = static_cast<int32_t>(std::lround(degrees[k] * 65536.0 / 360.0));
        ps.deltaAngles[k] = (wanted - cmdAngles[k]) & 0xFFFF;
    }
    UpdateViewAngles(ps, cmdAngles);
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
            {16, 56, "deltaAngles[0]"}, {16, 60, "deltaAngles[1]"}, {16, 64, "deltaAngles[2]"},
            {8, 80, "viewheight"},    {8, 84, "clientNum"},      {8, 16, "pmFlags"},
            {32, 112, "commandTime"}};
}

} // namespace TestGame
