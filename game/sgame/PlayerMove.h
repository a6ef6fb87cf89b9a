// How our test game moves a player by one user command: walking and
// strafing along the view's yaw, climbing steps, jumping, crouching,
// gravity, and sliding along whatever the map's brushes put in the way.
#pragma once

#include "MapCollision.h"
#include "PlayerState.h"
#include "common/NetStates.h"

namespace TestGame {

constexpr float WALK_SPEED = 320;  // units per second at full forward move
constexpr float JUMP_VELOCITY = 270;
constexpr float DEFAULT_GRAVITY = 800;
// The highest step a walking player climbs without a jump.
constexpr float STEP_HEIGHT = 18;
constexpr int32_t PMF_JUMP_HELD = 2;
constexpr int32_t PMF_DUCKED = 4;
// The crouching box's top and eyes.
constexpr float CROUCH_MAXS_Z = 16;
constexpr int32_t CROUCH_VIEWHEIGHT = 12;

// Runs the command on the player: the view angles become the command's
// (turned by the player's delta, the pitch clamped), the
// player moves for the time from its last command to this one (at most 200
// ms) and the command's time becomes the player's.
void PlayerMove(PlayerState& ps, const usercmd_t& cmd, const MapCollision& map, float gravity);

// A command's time as the game takes it at the level's time: at most 200 ms
// ahead of the level and 1000 ms behind it. The time is the client's word;
// taken as it comes, one command from another clock (the last map's) would
// hold the player still until the level caught up with it.
int32_t CommandTimeAtLevel(int32_t commandTime, int levelTime);

// The box of a player in this state.
void PlayerBox(const PlayerState& ps, float mins[3], float maxs[3]);

// What the player stands on: 0 the world, N brush model N, -1 nothing.
int GroundModel(const PlayerState& ps, const MapCollision& map);

// How deep the player is in lava, slime or water: 0 out of them, 1 to the
// feet, 2 to the waist, 3 over the eyes; liquid is the contents there.
int LiquidLevel(const PlayerState& ps, const MapCollision& map, int32_t& liquid);

} // namespace TestGame
