// Lava and slime in our test game: how deep a player stands in a liquid,
// how fast each one takes its health, health coming back out of them, and
// a fall out of the world, in a room the map writer builds with a pool of
// liquid over its floor.
#include <gtest/gtest.h>

#include <cmath>

#include "Hazards.h"
#include "LoadedMap.h"
#include "PlayerMove.h"
#include "tools/bsp/BspWriter.h"

namespace {

using TestGame::Hazard;
using TestGame::MapCollision;
using TestGame::PlayerState;

constexpr float FLOOR = TestGame::ROOM_FLOOR, STAND_Z = TestGame::ROOM_STAND_Z;

// The room with a pool of the given contents over the floor of its east
// half, depth units deep.
MapCollision RoomWithPool(int32_t contents, float depth) {
    return TestGame::LoadedMap(Bsp::BoxRoomMapWith([&](Bsp::MapBuilder& b) {
        int shader = b.AddShader("textures/pool", 0, contents);
        b.AddBoxBrush({0, -256, FLOOR}, {256, 256, FLOOR + depth}, shader);
    }));
}

PlayerState Standing(float x) {
    PlayerState ps{};
    ps.origin[0] = x;
    ps.origin[2] = STAND_Z;
    ps.viewheight = TestGame::PLAYER_VIEWHEIGHT;
    return ps;
}

// Frames of 25 ms from time 1000 until the hazard ends the player's health
// or the time is up; the time it took, or -1.
int MsecToRunOut(TestGame::Health& health, const PlayerState& ps, const MapCollision& map, int limit, Hazard& how) {
    for (int t = 0; t <= limit; t += 25) {
        how = TestGame::TakeHazards(health, ps, map, 1000 + t);
        if (how != Hazard::NONE) return t;
    }
    return -1;
}

// A standing player's feet, waist and eyes are 1, 25 and 50 units over the
// floor: the pool's depth tells how many are in it. Lava takes 30 health a
// second for each, slime 10; water nothing; out of the pool, none is lost.
TEST(Hazards, LavaAndSlimeTakeHealthByTheirDepth) {
    const struct {
        const char* what;
        int32_t contents;
        float depth;
        int level;
        Hazard hazard;
        int perSecond; // 0: never runs out
    } cases[] = {
        {"lava to the feet", TestGame::CONTENTS_LAVA, 10, 1, Hazard::LAVA, TestGame::LAVA_DAMAGE},
        {"lava to the waist", TestGame::CONTENTS_LAVA, 30, 2, Hazard::LAVA, 2 * TestGame::LAVA_DAMAGE},
        {"lava over the eyes", TestGame::CONTENTS_LAVA, 60, 3, Hazard::LAVA, 3 * TestGame::LAVA_DAMAGE},
        {"slime to the waist", TestGame::CONTENTS_SLIME, 30, 2, Hazard::SLIME, 2 * TestGame::SLIME_DAMAGE},
        {"slime over the eyes", TestGame::CONTENTS_SLIME, 60, 3, Hazard::SLIME, 3 * TestGame::SLIME_DAMAGE},
        {"water over the eyes", TestGame::CONTENTS_WATER, 60, 3, Hazard::NONE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MapCollision map = RoomWithPool(c.contents, c.depth);
        int32_t liquid = 0;
        EXPECT_EQ(TestGame::LiquidLevel(Standing(100), map, liquid), c.level);
        EXPECT_EQ(liquid, c.contents);
        EXPECT_EQ(TestGame::LiquidLevel(Standing(-100), map, liquid), 0);
        TestGame::Health health;
        Hazard how = Hazard::NONE;
        const int msec = MsecToRunOut(health, Standing(100), map, 20000, how);
        if (c.perSecond == 0) {
            EXPECT_EQ(msec, -1);
            EXPECT_EQ(health.points, TestGame::MAX_HEALTH);
            continue;
        }
        EXPECT_EQ(how, c.hazard);
        // The first step comes at once, the others every 200 ms.
        const int steps = static_cast<int>(std::ceil(TestGame::MAX_HEALTH * 1000.0 / c.perSecond / TestGame::HAZARD_TICK_MSEC));
        EXPECT_EQ(msec, (steps - 1) * TestGame::HAZARD_TICK_MSEC);
        TestGame::Health dry;
        EXPECT_EQ(MsecToRunOut(dry, Standing(-100), map, 20000, how), -1);
        EXPECT_EQ(dry.points, TestGame::MAX_HEALTH);
    }
}

// Out of the lava, a burnt player's health comes back, 10 a second, up to
// the full 100; a frame after a long pause counts as one step, not many.
TEST(Hazards, HealthComesBackOutOfTheLiquid) {
    MapCollision map = RoomWithPool(TestGame::CONTENTS_LAVA, 60);
    TestGame::Health health;
    for (int t = 0; t < 1000; t += 25) ASSERT_EQ(TestGame::TakeHazards(health, Standing(100), map, t), Hazard::NONE);
    const int burnt = health.points;
    ASSERT_LT(burnt, 50);
    ASSERT_GT(burnt, 0);
    for (int t = 1000; t < 3000; t += 25) TestGame::TakeHazards(health, Standing(-100), map, t);
    EXPECT_NEAR(health.points, burnt + 2 * TestGame::HEALING, 2);
    for (int t = 3000; t < 20000; t += 25) TestGame::TakeHazards(health, Standing(-100), map, t);
    EXPECT_EQ(health.points, TestGame::MAX_HEALTH);
    // Ten minutes later, in the lava: one step of damage, not a burnt player.
    EXPECT_EQ(TestGame::TakeHazards(health, Standing(100), map, 600000), Hazard::NONE);
    EXPECT_EQ(health.points, TestGame::MAX_HEALTH - 3 * TestGame::LAVA_DAMAGE * TestGame::HAZARD_TICK_MSEC / 1000);
}

TEST(Hazards, FallingOutOfTheWorldEndsAtAStart) {
    MapCollision map = RoomWithPool(TestGame::CONTENTS_WATER, 10);
    TestGame::Health health;
    PlayerState ps = Standing(-100);
    ps.origin[2] = -272 - 1000;
    EXPECT_EQ(TestGame::TakeHazards(health, ps, map, 0), Hazard::NONE) << "just under the world";
    ps.origin[2] = -272 - 1100;
    EXPECT_EQ(TestGame::TakeHazards(health, ps, map, 25), Hazard::FALL);
}

} // namespace
