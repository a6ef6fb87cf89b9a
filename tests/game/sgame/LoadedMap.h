// The collision map of a map the test builds, loaded as our sgame loads a
// map file (a load that fails is a test failure), and a player and its
// commands in the map writer's rooms, whose floor is at z -256.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "MapCollision.h"
#include "PlayerState.h"
#include "common/NetStates.h"
#include "tools/bsp/BspWriter.h"

namespace TestGame {

inline MapCollision LoadedMap(Bsp::MapBuilder map) {
    std::string bytes = map.Bytes();
    MapCollision out;
    std::string error;
    EXPECT_TRUE(out.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error)) << error;
    return out;
}

constexpr float ROOM_FLOOR = -256;
// The origin of a player standing on the floor.
constexpr float ROOM_STAND_Z = ROOM_FLOOR - PLAYER_MINS[2];

inline PlayerState PlayerAt(float x, float y, float z, int32_t commandTime = 1000) {
    PlayerState ps{};
    ps.origin[0] = x;
    ps.origin[1] = y;
    ps.origin[2] = z;
    ps.commandTime = commandTime;
    return ps;
}

inline int32_t Angle16(float degrees) { return static_cast<int32_t>(std::lround(degrees * 65536.0 / 360.0)) & 0xFFFF; }

inline usercmd_t Command(int time, int forward, int right, int up, float yaw = 0, float pitch = 0) {
    usercmd_t cmd{};
    cmd.serverTime = time;
    cmd.angles[0] = Angle16(pitch);
    cmd.angles[1] = Angle16(yaw);
    cmd.forwardmove = static_cast<int8_t>(forward);
    cmd.rightmove = static_cast<int8_t>(right);
    cmd.upmove = static_cast<int8_t>(up);
    return cmd;
}

} // namespace TestGame
