// Our test game's doors and platforms in a room the map writer builds (the
// inside [-256, 256]^3): a door that opens for a player near it, stops the
// player while closed and closes again once left; a platform that rises
// with the player standing on it and goes back down; players pushed, never
// crushed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LoadedMap.h"
#include "Movers.h"
#include "PlayerMove.h"
#include "tools/bsp/BspWriter.h"

namespace {

using TestGame::MapCollision;
using TestGame::Mover;
using TestGame::PlayerState;

constexpr float FLOOR = TestGame::ROOM_FLOOR, STAND_Z = TestGame::ROOM_STAND_Z;
constexpr int FRAME_MSEC = 25;

using Keys = std::map<std::string, std::string>;

// The room with brush models of solid boxes, numbered from 1.
MapCollision RoomWithModels(const std::vector<std::pair<Bsp::Vec3, Bsp::Vec3>>& boxes) {
    Bsp::MapBuilder b = Bsp::BoxRoomMap();
    for (const auto& box : boxes) {
        int brush = b.AddBoxBrush(box.first, box.second, 0);
        b.AddModel(box.first, box.second, static_cast<int>(b.file.surfaces.size()), 0, brush, 1);
    }
    return TestGame::LoadedMap(std::move(b));
}
MapCollision RoomWithModel(const Bsp::Vec3& mins, const Bsp::Vec3& maxs) { return RoomWithModels({{mins, maxs}}); }

PlayerState PlayerAt(float x, float y, float z) { return TestGame::PlayerAt(x, y, z, 0); }

// Frames of the level with one player moving by its commands between them,
// as the server runs them.
struct Level {
    MapCollision map;
    TestGame::Movers movers;
    PlayerState player;
    int time = 0;

    void Run(int msec, int forward, float yaw = 0) {
        for (int end = time + msec; time < end;) {
            time += FRAME_MSEC;
            TestGame::PlayerMove(player, TestGame::Command(time, forward, 0, 0, yaw), map, TestGame::DEFAULT_GRAVITY);
            movers.Run(time, {&player}, map);
        }
    }
    const Mover& Only() const { return movers.All().at(0); }
};

// A door across the room at x in [-4, 4] that slides up: it opens as the
// player walking at it comes within reach, high enough before the player
// gets there, and the player walks through; once the player is away the
// door comes down again (turning back for a player who comes near while it
// does), and its model blocks where it stands.
TEST(Movers, ADoorOpensForAPlayerNearItAndClosesOnceLeft) {
    Level level{RoomWithModel({-4, -256, FLOOR}, {4, 256, 0}), {}, PlayerAt(-230, 0, STAND_Z)};
    Mover door;
    ASSERT_TRUE(Mover::FromEntity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"speed", "400"}},
                                  1, level.map, door));
    EXPECT_TRUE(door.Solid());
    // Up by its height less the lip.
    EXPECT_EQ(door.End()[2], 256 - 8);
    level.movers.Add(door, level.map);
    EXPECT_FALSE(level.Only().Open());

    // Standing still out of reach, nothing happens.
    level.Run(500, 0);
    EXPECT_EQ(level.Only().GetState(), Mover::State::AT_START);
    // Walking at it: the door is in the way until it has risen.
    float closedAt = level.player.origin[0];
    for (int i = 0; i < 80 && level.player.origin[0] < 100; i++) {
        level.Run(FRAME_MSEC, 127);
        if (level.Only().GetState() == Mover::State::AT_START) closedAt = level.player.origin[0];
        // The door's bottom is off the floor before the player is under it.
        if (level.player.origin[0] > -19) EXPECT_GT(level.Only().Origin()[2], 32);
    }
    EXPECT_LT(closedAt, -19) << "never as far as the closed door";
    EXPECT_GT(closedAt, -4 - 120 - 15 - 10) << "opened as soon as the player came in reach";
    EXPECT_GE(level.player.origin[0], 100) << "through the open door";
    EXPECT_TRUE(level.Only().Open());
    for (int i = 0; i < 40 && level.Only().GetState() != Mover::State::AT_END; i++) level.Run(FRAME_MSEC, 0);
    ASSERT_EQ(level.Only().GetState(), Mover::State::AT_END);
    // Out of reach: two seconds open, then down.
    level.player.origin[0] = 230;
    level.Run(1900, 0);
    EXPECT_EQ(level.Only().GetState(), Mover::State::AT_END);
    level.Run(200, 0);
    EXPECT_EQ(level.Only().GetState(), Mover::State::RETURNING);
    // A player coming near while it closes turns it back up.
    const float away = level.player.origin[0];
    level.player.origin[0] = 60;
    level.Run(FRAME_MSEC, 0);
    EXPECT_EQ(level.Only().GetState(), Mover::State::LEAVING);
    level.player.origin[0] = away;
    level.Run(4000, 0);
    EXPECT_EQ(level.Only().GetState(), Mover::State::AT_START);
    EXPECT_FALSE(level.Only().Open());
    const float before[3] = {-10, 0, 0}, after[3] = {10, 0, 0}, box[3] = {-1, -1, -1}, boxMax[3] = {1, 1, 1};
    TestGame::TraceResult through = level.map.Trace(before, after, box, boxMax, TestGame::MASK_PLAYERSOLID);
    EXPECT_LT(through.fraction, 1);
    EXPECT_EQ(through.model, 1);
}

// What a door's keys make of it: where it goes, and whether it is solid.
TEST(Movers, ADoorsKeysSetItsWay) {
    MapCollision map = RoomWithModel({-4, -64, FLOOR}, {4, 64, FLOOR + 128});
    const struct {
        const char* what;
        Keys keys;
        float end[3];
    } cases[] = {
        {"along +x by default, its depth less the lip", {}, {0, 0, 0}},
        {"angle 90: along +y", {{"angle", "90"}}, {0, 128 - 8, 0}},
        {"angle 180 with a lip of 0", {{"angle", "180"}, {"lip", "0"}}, {-8, 0, 0}},
        {"down", {{"angle", "-2"}, {"lip", "16"}}, {0, 0, -112}},
        {"from an origin", {{"angle", "-1"}, {"origin", "10 20 30"}}, {10, 20, 30 + 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Keys keys = c.keys;
        keys["classname"] = "func_door";
        Mover door;
        ASSERT_TRUE(Mover::FromEntity(keys, 1, map, door));
        // The default: 8 deep along x, less a lip of 8.
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(door.End()[k], c.end[k]) << k;
    }
    Mover m;
    EXPECT_FALSE(Mover::FromEntity({{"classname", "func_static"}}, 1, map, m));
    EXPECT_FALSE(Mover::FromEntity({{"classname", "func_door"}}, 2, map, m)) << "a model the map does not have";
    EXPECT_FALSE(Mover::FromEntity({{"classname", "func_door"}}, 0, map, m)) << "the world";
    // A door starting open comes back to where it was built.
    ASSERT_TRUE(Mover::FromEntity({{"classname", "func_door"}, {"spawnflags", "1"}, {"angle", "-1"}}, 1, map, m));
    EXPECT_EQ(m.Start()[2], 120);
    EXPECT_EQ(m.End()[2], 0);
    EXPECT_TRUE(m.Open());
    // A door of air (an area portal only) is open for good.
    Bsp::MapBuilder portal = Bsp::TwoAreaMap();
    portal.AddModel({-8, -64, -64}, {8, 64, 64}, static_cast<int>(portal.file.surfaces.size()), 0,
                    static_cast<int>(portal.file.brushes.size()) - 1, 1);
    MapCollision portalMap = TestGame::LoadedMap(std::move(portal));
    ASSERT_TRUE(Mover::FromEntity({{"classname", "func_door"}}, 1, portalMap, m));
    EXPECT_FALSE(m.Solid());
    EXPECT_TRUE(m.Open());
}

// Two doors of one team far apart, and a third of none: a player near the
// first opens both of the team, and the third stays shut.
TEST(Movers, DoorsOfATeamMoveTogether) {
    Level level{RoomWithModels({{{-200, -100, FLOOR}, {-196, 100, 0}},
                                {{196, -100, FLOOR}, {200, 100, 0}},
                                {{-100, 200, FLOOR}, {100, 204, 0}}}),
                {},
                PlayerAt(-150, 0, STAND_Z)};
    const Keys keys[] = {{{"classname", "func_door"}, {"angle", "-1"}, {"team", "gate"}},
                         {{"classname", "func_door"}, {"angle", "-1"}, {"team", "gate"}},
                         {{"classname", "func_door"}, {"angle", "-1"}}};
    for (int m = 1; m <= 3; m++) {
        Mover door;
        ASSERT_TRUE(Mover::FromEntity(keys[m - 1], m, level.map, door));
        level.movers.Add(door, level.map);
    }
    level.Run(FRAME_MSEC, 0);
    EXPECT_EQ(level.movers.All()[0].GetState(), Mover::State::LEAVING);
    EXPECT_EQ(level.movers.All()[1].GetState(), Mover::State::LEAVING);
    EXPECT_EQ(level.movers.All()[2].GetState(), Mover::State::AT_START);
}

// A platform 80 high built against the floor, lowered by its height of 64:
// its top is a step over the floor. The player walks onto it, is carried up
// with it and walks off the top; a second later it goes back down.
TEST(Movers, APlatformCarriesThePlayerStandingOnItUpAndGoesBackDown) {
    Level level{RoomWithModel({-64, -64, FLOOR}, {64, 64, FLOOR + 80}), {}, PlayerAt(-200, 0, STAND_Z)};
    Mover plat;
    ASSERT_TRUE(Mover::FromEntity({{"classname", "func_plat"}, {"model", "*1"}, {"height", "64"}}, 1, level.map, plat));
    EXPECT_EQ(plat.Start()[2], -64);
    EXPECT_EQ(plat.End()[2], 0);
    level.movers.Add(plat, level.map);
    // Onto it and stand in the middle.
    for (int i = 0; i < 40 && level.player.origin[0] < 0; i++) level.Run(FRAME_MSEC, 127);
    ASSERT_GE(level.player.origin[0], 0);
    EXPECT_GT(level.player.origin[2], STAND_Z + 16 - 0.5f) << "stepped on and rising";
    EXPECT_NE(level.Only().GetState(), Mover::State::AT_START);
    level.Run(1000, 0);
    EXPECT_EQ(level.Only().GetState(), Mover::State::AT_END);
    EXPECT_EQ(level.Only().Origin()[2], 0);
    EXPECT_NEAR(level.player.origin[2], STAND_Z + 80, 0.5f) << "carried up";
    EXPECT_TRUE(level.player.pmFlags & TestGame::PMF_ON_GROUND);
    // Standing on it keeps it up.
    level.Run(2000, 0);
    EXPECT_EQ(level.Only().GetState(), Mover::State::AT_END);
    // Off the top: down onto the floor beyond, and the platform goes down.
    level.Run(1000, 127);
    EXPECT_GT(level.player.origin[0], 100);
    EXPECT_NEAR(level.player.origin[2], STAND_Z, 0.5f);
    level.Run(1000, 0);
    EXPECT_EQ(level.Only().GetState(), Mover::State::AT_START);
    EXPECT_EQ(level.Only().Origin()[2], -64);
}

// A door across the room sliding along +x (a negative lip takes it further
// than its depth) at a player in front of it: with room to spare it pushes
// the player along to its end; where its end is beyond what the room's wall
// leaves, it pushes the player up to the wall and turns back. Never is the
// player inside it or pushed into the wall.
TEST(Movers, AMoverPushesPlayersAndNeverCrushesThem) {
    const struct {
        const char* lip;
        bool reachesTheEnd;
    } cases[] = {{"-200", true}, {"-300", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lip " << c.lip);
        Level level{RoomWithModel({-4, -128, FLOOR}, {4, 128, FLOOR + 128}), {}, PlayerAt(60, 0, STAND_Z)};
        Mover door;
        ASSERT_TRUE(Mover::FromEntity({{"classname", "func_door"}, {"lip", c.lip}, {"speed", "200"}}, 1, level.map,
                                      door));
        level.movers.Add(door, level.map);
        bool reachedTheEnd = false, turned = false;
        for (int i = 0; i < 120; i++) {
            level.Run(FRAME_MSEC, 0);
            float mins[3], maxs[3];
            TestGame::PlayerBox(level.player, mins, maxs);
            ASSERT_FALSE(
                level.map.Trace(level.player.origin, level.player.origin, mins, maxs, TestGame::MASK_PLAYERSOLID)
                    .startSolid)
                << "frame " << i;
            reachedTheEnd = reachedTheEnd || level.Only().GetState() == Mover::State::AT_END;
            turned = turned || level.Only().GetState() == Mover::State::RETURNING;
        }
        EXPECT_EQ(reachedTheEnd, c.reachesTheEnd);
        if (!c.reachesTheEnd) EXPECT_TRUE(turned);
        EXPECT_GT(level.player.origin[0], 200) << "pushed along";
        EXPECT_LE(level.player.origin[0], 256 - 15);
        EXPECT_FLOAT_EQ(level.player.origin[1], 0);
    }
}

} // namespace
