// What the map does to a player besides stopping it: lava and slime hurt
// one standing in them, harder the deeper it stands, until its health runs
// out and the game puts it back at a start; out of them its health comes
// back. Falling out of the world also ends at a start.
#pragma once

#include <cstdint>

#include "MapCollision.h"
#include "PlayerState.h"

namespace TestGame {

constexpr int MAX_HEALTH = 100;
// Health lost a second per level of depth (1 to 3), and won back a second
// out of them.
constexpr int LAVA_DAMAGE = 30, SLIME_DAMAGE = 10, HEALING = 10;
// Damage and healing come in steps this far apart.
constexpr int HAZARD_TICK_MSEC = 200;

struct Health {
    int points = MAX_HEALTH;
    int nextTick = 0; // level time of the next step; 0: not started
};

enum class Hazard { NONE, LAVA, SLIME, FALL };

// One frame of the player at levelTime: its health after the liquids it
// stands in (lava before slime where both are). The hazard that ended its
// health, or NONE while it lasts.
Hazard TakeHazards(Health& health, const PlayerState& ps, const MapCollision& map, int levelTime);

} // namespace TestGame
