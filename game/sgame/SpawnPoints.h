// Where our test game puts a player that enters: the map's player starts
// (their origin and facing), or, on a map without any, a spot on solid
// ground above the middle of the world; never on another player: a start
// someone stands on is passed over, and with every start taken the player
// stands on a free spot beside one.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "MapCollision.h"

namespace TestGame {

struct SpawnPoint {
    float origin[3] = {0, 0, 0};
    float angles[3] = {0, 0, 0}; // pitch, yaw, roll in degrees
};

// The first COUNT (1 to 3) space-separated numbers of a key's text, one by
// one into out; false at the first that is missing or not finite.
bool ReadFloats(const std::string& text, float* out, int count);

// The classnames of player starts: the single-player and deathmatch starts
// and the team spawns.
bool IsPlayerStart(const std::string& classname);

// The spawn point of one entity's keys: true for a player start with a
// readable "origin"; its facing from "angles" (pitch yaw roll) or "angle"
// (the yaw). Values that are not finite numbers are not taken.
bool SpawnPointOfEntity(const std::map<std::string, std::string>& keys, SpawnPoint& out);

// A start for a map without player starts: the player's box standing on the
// first floor below the middle of the world's bounds, searched outwards from
// the middle when the middle is inside a brush or has no floor under it.
// False when the map has no bounds or no such spot.
bool FallbackSpawnPoint(const MapCollision& map, SpawnPoint& out);

// The spot for a player who enters or comes back, given the origins of the
// other players: the first start from starts[next] on, in turn, whose box
// meets no other player's; when every one does, the nearest free spot
// around a start, in that order (a few boxes away at most, reached from the
// start without passing through a wall, on a floor, out of lava and slime),
// facing as the start does. chosen is the start used. False, with the
// start at next, when there is no free spot at all (the player then stands
// on it: nobody is hurt).
bool ChooseSpawnPoint(const std::vector<SpawnPoint>& starts, size_t next,
                      const std::vector<std::array<float, 3>>& others, const MapCollision& map, SpawnPoint& out,
                      size_t& chosen);

} // namespace TestGame
