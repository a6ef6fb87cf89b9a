// Where our test game starts a player: the map's player starts with their
// facing, and on a map without any a spot on the floor near the middle;
// never where another player stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LoadedMap.h"
#include "MapCollision.h"
#include "PlayerState.h"
#include "SpawnPoints.h"
#include "tools/bsp/BspWriter.h"

namespace {

using TestGame::MapCollision;
using TestGame::SpawnPoint;

MapCollision Load(Bsp::MapBuilder map) { return TestGame::LoadedMap(std::move(map)); }

TEST(SpawnPoints, PlayerStartsWithTheirFacing) {
    struct Case {
        std::map<std::string, std::string> keys;
        bool taken;
        float origin[3], angles[3];
    };
    const Case cases[] = {
        {{{"classname", "info_player_deathmatch"}, {"origin", "160 -96 -232"}, {"angle", "90"}},
         true, {160, -96, -232}, {0, 90, 0}},
        {{{"classname", "info_player_start"}, {"origin", "1 2 3"}}, true, {1, 2, 3}, {0, 0, 0}},
        {{{"classname", "team_human_spawn"}, {"origin", "-160 96 -232"}, {"angle", "0"}}, true, {-160, 96, -232},
         {0, 0, 0}},
        {{{"classname", "team_alien_spawn"}, {"origin", "160 0 -232"}, {"angle", "180"}}, true, {160, 0, -232},
         {0, 180, 0}},
        {{{"classname", "team_CTF_bluespawn"}, {"origin", "0 0 0"}, {"angles", "10 45 0"}, {"angle", "90"}}, true,
         {0, 0, 0}, {10, 45, 0}},
        // Not a player start, whatever its name holds.
        {{{"classname", "light"}, {"origin", "0 0 0"}}, false, {}, {}},
        {{{"classname", "info_spawn_marker"}, {"origin", "0 0 0"}}, false, {}, {}},
        {{{"classname", "func_door"}, {"origin", "0 0 0"}, {"angle", "90"}}, false, {}, {}},
        // A start without a readable origin is no start.
        {{{"classname", "info_player_deathmatch"}}, false, {}, {}},
        {{{"classname", "info_player_deathmatch"}, {"origin", "1 2"}}, false, {}, {}},
        {{{"classname", "info_player_deathmatch"}, {"origin", "nan 0 0"}}, false, {}, {}},
        {{{"classname", "info_player_deathmatch"}, {"origin", "0 0 inf"}}, false, {}, {}},
        // A facing that is not a number leaves the start facing along +x.
        {{{"classname", "info_player_deathmatch"}, {"origin", "5 6 7"}, {"angle", "nan"}}, true, {5, 6, 7},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.count("classname") ? c.keys.at("classname") : "");
        SCOPED_TRACE(c.keys.count("origin") ? c.keys.at("origin") : "no origin");
        SpawnPoint spot;
        ASSERT_EQ(TestGame::SpawnPointOfEntity(c.keys, spot), c.taken);
        if (!c.taken) continue;
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(spot.origin[k], c.origin[k]) << k;
            EXPECT_EQ(spot.angles[k], c.angles[k]) << k;
        }
    }
}

// The box at spot stands: free where it is, on a floor right below.
void ExpectStanding(const MapCollision& map, const SpawnPoint& spot) {
    const float* at = spot.origin;
    TestGame::TraceResult here = map.Trace(at, at, TestGame::PLAYER_MINS, TestGame::PLAYER_MAXS,
                                           TestGame::MASK_PLAYERSOLID);
    EXPECT_FALSE(here.startSolid);
    const float below[3] = {at[0], at[1], at[2] - 1};
    TestGame::TraceResult down = map.Trace(at, below, TestGame::PLAYER_MINS, TestGame::PLAYER_MAXS,
                                           TestGame::MASK_PLAYERSOLID);
    EXPECT_LT(down.fraction, 1);
    EXPECT_GE(down.normal[2], 0.7f);
}

bool AtTheMiddle(float x, float y) { return x == 0 && y == 0; }

TEST(SpawnPoints, WithoutStartsThePlayerStandsNearTheMiddle) {
    // Rooms around [-256, 256]^3 with content added.
    const struct {
        const char* what;
        std::function<void(Bsp::MapBuilder&)> content;
        float floor; // the top of what the player stands on
        bool (*placed)(float x, float y);
    } cases[] = {
        {"empty room: right below the middle", [](Bsp::MapBuilder&) {}, -256, &AtTheMiddle},
        {"pillar through the middle: beside it",
         [](Bsp::MapBuilder& b) { b.AddBoxBrush({-40, -40, -256}, {40, 40, 256}, 0); }, -256,
         [](float x, float y) {
             return (std::fabs(x) >= 55 || std::fabs(y) >= 55) && std::fabs(x) < 128 && std::fabs(y) < 128;
         }},
        {"slab filling the lower half: on top of it",
         [](Bsp::MapBuilder& b) { b.AddBoxBrush({-256, -256, -256}, {256, 256, 8}, 0); }, 8, &AtTheMiddle},
        // A ramp of 60 degrees across the room under the middle, |x| < 100:
        // too steep to stand on, so the spot is on the floor beyond it.
        {"steep ramp under the middle: off it",
         [](Bsp::MapBuilder& b) {
             b.AddBoxBrush({-100, -256, -256}, {100, 256, 200}, 0, {{{0.8660254f, 0, 0.5f}, 0}});
         },
         -256, [](float x, float) { return std::fabs(x) >= 100 - TestGame::PLAYER_MINS[0]; }},
        // Free floor only along the axes, around a pillar: every ring's
        // corners are inside the blocks, the first free spot is on an edge.
        {"free floor in a cross: on a ring's edge",
         [](Bsp::MapBuilder& b) {
             b.AddBoxBrush({-40, -40, -256}, {40, 40, 256}, 0);
             for (float sx : {-1.0f, 1.0f})
                 for (float sy : {-1.0f, 1.0f})
                     b.AddBoxBrush({std::min(48 * sx, 256 * sx), std::min(48 * sy, 256 * sy), -256},
                                   {std::max(48 * sx, 256 * sx), std::max(48 * sy, 256 * sy), 256}, 0);
         },
         -256, [](float x, float y) { return std::fabs(x) != std::fabs(y) && std::fabs(x) < 128 && std::fabs(y) < 128; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MapCollision map = Load(Bsp::BoxRoomMapWith(c.content));
        SpawnPoint spot;
        ASSERT_TRUE(TestGame::FallbackSpawnPoint(map, spot));
        EXPECT_NEAR(spot.origin[2], c.floor - TestGame::PLAYER_MINS[2], 0.1);
        EXPECT_TRUE(c.placed(spot.origin[0], spot.origin[1])) << spot.origin[0] << " " << spot.origin[1];
        ExpectStanding(map, spot);
    }
}

TEST(SpawnPoints, NoFallbackWithoutAWorld) {
    MapCollision none;
    SpawnPoint spot;
    EXPECT_FALSE(TestGame::FallbackSpawnPoint(none, spot));
    // A room with nothing under it to stand on: no floor, no start.
    Bsp::MapBuilder open;
    open.AddShader("textures/solid", 0, Bsp::BSP_CONTENTS_SOLID);
    open.AddBoxBrush({-256, -256, 200}, {256, 256, 256}, 0);
    open.file.entities = Bsp::WorldspawnEntity();
    Bsp::MapBuilder::TreeOptions options;
    open.BuildTree({-256, -256, -256}, {256, 256, 256}, options);
    open.AddWorldModel({-256, -256, -256}, {256, 256, 256});
    MapCollision ceilingOnly = Load(open);
    EXPECT_FALSE(TestGame::FallbackSpawnPoint(ceilingOnly, spot));
}

SpawnPoint StartAt(float x, float y, float yaw) {
    SpawnPoint spot;
    spot.origin[0] = x;
    spot.origin[1] = y;
    spot.origin[2] = -256 - TestGame::PLAYER_MINS[2];
    spot.angles[1] = yaw;
    return spot;
}

bool BoxesMeet(const float a[3], const std::array<float, 3>& b) {
    for (int k = 0; k < 3; k++)
        if (std::fabs(a[k] - b[k]) >= TestGame::PLAYER_MAXS[k] - TestGame::PLAYER_MINS[k]) return false;
    return true;
}

// Players entering one after another: each takes the next start nobody
// stands on; once every start has a player, the next ones stand beside a
// start, clear of everyone, on the floor, never through the wall beside the
// first start, facing as the start does.
TEST(SpawnPoints, APlayerNeverStartsOnAnother) {
    MapCollision map = Load(Bsp::BoxRoomMapWith([](Bsp::MapBuilder& b) { b.AddBoxBrush({-8, -256, -256}, {8, 256, 256}, 0); }));
    const std::vector<SpawnPoint> starts = {StartAt(-40, 0, 90), StartAt(-200, 200, 0)};
    std::vector<std::array<float, 3>> players;
    size_t next = 0;
    for (int n = 0; n < 12; n++) {
        SCOPED_TRACE(testing::Message() << "player " << n);
        SpawnPoint spot;
        size_t chosen = 99;
        ASSERT_TRUE(TestGame::ChooseSpawnPoint(starts, next, players, map, spot, chosen));
        ASSERT_LT(chosen, starts.size());
        if (n < 2) {
            EXPECT_EQ(chosen, static_cast<size_t>(n));
            EXPECT_EQ(std::vector<float>(spot.origin, spot.origin + 3),
                      std::vector<float>(starts[chosen].origin, starts[chosen].origin + 3));
        } else {
            for (const auto& other : players) EXPECT_FALSE(BoxesMeet(spot.origin, other)) << other[0] << " " << other[1];
            EXPECT_LT(spot.origin[0], -8 + TestGame::PLAYER_MINS[0]) << "west of the wall";
            ExpectStanding(map, spot);
        }
        EXPECT_EQ(spot.angles[1], starts[chosen].angles[1]);
        next = chosen + 1;
        players.push_back({spot.origin[0], spot.origin[1], spot.origin[2]});
    }
    // A start whose player has left is taken again, before a spot beside one.
    std::vector<std::array<float, 3>> one = {players[0]};
    SpawnPoint spot;
    size_t chosen = 99;
    ASSERT_TRUE(TestGame::ChooseSpawnPoint(starts, 0, one, map, spot, chosen));
    EXPECT_EQ(chosen, 1u);
}

// A closet with room for one: a second player finds no free spot and gets
// the start (both then stand there; nobody is hurt).
TEST(SpawnPoints, NoRoomBesideAStartGivesTheStartItself) {
    MapCollision map = Load(Bsp::BoxRoomMapWith([](Bsp::MapBuilder& b) {
        b.AddBoxBrush({-256, -256, -256}, {-20, 256, 256}, 0);
        b.AddBoxBrush({20, -256, -256}, {256, 256, 256}, 0);
        b.AddBoxBrush({-20, -256, -256}, {20, -20, 256}, 0);
        b.AddBoxBrush({-20, 20, -256}, {20, 256, 256}, 0);
    }));
    const std::vector<SpawnPoint> starts = {StartAt(0, 0, 0)};
    const std::vector<std::array<float, 3>> there = {{starts[0].origin[0], starts[0].origin[1], starts[0].origin[2]}};
    SpawnPoint spot;
    size_t chosen = 99;
    EXPECT_FALSE(TestGame::ChooseSpawnPoint(starts, 0, there, map, spot, chosen));
    EXPECT_EQ(chosen, 0u);
    EXPECT_EQ(spot.origin[0], 0);
    EXPECT_EQ(spot.origin[1], 0);
    EXPECT_FALSE(TestGame::ChooseSpawnPoint({}, 0, there, map, spot, chosen));
}

} // namespace
