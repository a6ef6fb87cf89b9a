#include "Hazards.h"

#include <algorithm>

#include "PlayerMove.h"

namespace TestGame {

namespace {

// Below the world's floor by this much, a falling player is out of it.
constexpr float FALL_DEPTH = 1024;

} // namespace

Hazard TakeHazards(Health& health, const PlayerState& ps, const MapCollision& map, int levelTime) {
    float mins[3], maxs[3];
    if (map.WorldBounds(mins, maxs) && ps.origin[2] < mins[2] - FALL_DEPTH) return Hazard::FALL;
    int32_t liquid = 0;
    const int level = LiquidLevel(ps, map, liquid);
    const Hazard hazard = liquid & CONTENTS_LAVA ? Hazard::LAVA : liquid & CONTENTS_SLIME ? Hazard::SLIME : Hazard::NONE;
    if (health.nextTick == 0 || levelTime - health.nextTick > HAZARD_TICK_MSEC) {
        // The first frame, or one after a pause: the steps start here.
        health.nextTick = levelTime;
    }
    while (levelTime >= health.nextTick) {
        health.nextTick += HAZARD_TICK_MSEC;
        const int perSecond = hazard == Hazard::LAVA ? LAVA_DAMAGE : SLIME_DAMAGE;
        if (hazard == Hazard::NONE)
            health.points = std::min(MAX_HEALTH, health.points + HEALING * HAZARD_TICK_MSEC / 1000);
        else
            health.points -= perSecond * level * HAZARD_TICK_MSEC / 1000;
        if (health.points <= 0) return hazard;
    }
    return Hazard::NONE;
}

} // namespace TestGame
