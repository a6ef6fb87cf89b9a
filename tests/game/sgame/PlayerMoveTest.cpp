// Our test game's movement through a map's brushes: box traces, walls that
// stop and let slide, gravity, jumping and crouching, on maps the map writer
// builds (two rooms behind a wall with a doorway at |y| < 64, |z| < 64).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <string>
#include <utility>

#include "LoadedMap.h"
#include "MapCollision.h"
#include "common/BspFormat.h"
#include "PlayerMove.h"
#include "tools/bsp/BspWriter.h"

namespace {

using TestGame::MapCollision;
using TestGame::PlayerState;
using TestGame::TraceResult;

using TestGame::Command;
using TestGame::PlayerAt;

constexpr float FLOOR = TestGame::ROOM_FLOOR, STAND_Z = TestGame::ROOM_STAND_Z;
constexpr float WALL_WEST = -8; // the dividing wall's side facing -x

MapCollision Load(Bsp::MapBuilder map) { return TestGame::LoadedMap(std::move(map)); }

// Runs commands of 25 ms from the player's command time for the given time.
template <typename Each>
void Drive(PlayerState& ps, const MapCollision& map, int ms, int forward, int right, int up, float yaw, Each each) {
    for (int t = ps.commandTime + 25, end = ps.commandTime + ms; t <= end; t += 25) {
        TestGame::PlayerMove(ps, Command(t, forward, right, up, yaw), map, TestGame::DEFAULT_GRAVITY);
        each(ps);
    }
}
void Drive(PlayerState& ps, const MapCollision& map, int ms, int forward, int right, int up, float yaw = 0) {
    Drive(ps, map, ms, forward, right, up, yaw, [](const PlayerState&) {});
}

const float MINS[3] = {-15, -15, -24}, MAXS[3] = {15, 15, 32};

TEST(MapCollision, BoxTracesStopAtTheFirstSolidBrush) {
    MapCollision map = Load(Bsp::TwoAreaMap(true));
    struct Case {
        const char* what;
        float start[3], end[3];
        float fraction; // -1: just check the end point
        float endAt[3];
        float normal[3];
    };
    const Case cases[] = {
        {"falling onto the floor", {-160, 0, 0}, {-160, 0, -400}, -1, {-160, 0, STAND_Z}, {0, 0, 1}},
        {"walking into the dividing wall", {-160, 100, -200}, {100, 100, -200}, -1, {WALL_WEST - 15, 100, -200},
         {-1, 0, 0}},
        {"through the doorway: the portal is not solid", {-100, 0, 0}, {100, 0, 0}, 1, {100, 0, 0}, {0, 0, 0}},
        {"up into the ceiling", {100, 0, 0}, {100, 0, 400}, -1, {100, 0, 256 - 32}, {0, 0, -1}},
        {"a move that touches nothing", {-200, -200, -100}, {-150, -150, -50}, 1, {-150, -150, -50}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceResult tr = map.Trace(c.start, c.end, MINS, MAXS, TestGame::MASK_PLAYERSOLID);
        EXPECT_FALSE(tr.startSolid);
        if (c.fraction >= 0) EXPECT_FLOAT_EQ(tr.fraction, c.fraction);
        else EXPECT_LT(tr.fraction, 1);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(tr.end[k], c.endAt[k], 0.1f) << k;
            EXPECT_FLOAT_EQ(tr.normal[k], c.normal[k]) << k;
        }
    }
    // A box inside a wall never gets out; brushes outside the mask let it go.
    const float inWall[3] = {0, 200, -100}, away[3] = {0, 200, 100};
    TraceResult stuck = map.Trace(inWall, away, MINS, MAXS, TestGame::MASK_PLAYERSOLID);
    EXPECT_TRUE(stuck.startSolid);
    EXPECT_TRUE(stuck.allSolid);
    EXPECT_EQ(stuck.fraction, 0);
    EXPECT_EQ(map.Trace(inWall, away, MINS, MAXS, 0x20).fraction, 1);
}

TEST(MapCollision, RefusesFilesThatAreNotSoundMaps) {
    std::string good = Bsp::TwoAreaMap().Bytes();
    auto withLump = [](int lump, std::string bytes) {
        Bsp::MapBuilder map = Bsp::TwoAreaMap();
        map.file.rawLumps[lump] = std::move(bytes);
        return map.Bytes();
    };
    auto withHeader = [](int lump, int32_t offset, int32_t length) {
        Bsp::MapBuilder map = Bsp::TwoAreaMap();
        map.file.headerOverrides[lump] = {offset, length};
        return map.Bytes();
    };
    Bsp::MapBuilder badVersion = Bsp::TwoAreaMap();
    size_t planes = Bsp::TwoAreaMap().file.planes.size();
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"a header cut short", good.substr(0, 40)},
        {"another kind of file", "PK\x03\x04" + good.substr(4)},
        {"an unknown version", badVersion.Bytes(45)},
        {"a brush lump outside the file", withHeader(LUMP_BRUSHES, 8, 1 << 30)},
        {"a brush lump of a wrong size", withLump(LUMP_BRUSHES, std::string(13, '\0'))},
        {"brushes past the sides", withLump(LUMP_BRUSHSIDES, std::string(3 * 8, '\0'))},
        {"sides naming planes that do not exist", withLump(LUMP_PLANES, std::string(16, '\0'))},
        {"planes that are not numbers", withLump(LUMP_PLANES, std::string(16 * planes, '\xff'))},
        {"the world's brushes past the brush records",
         withLump(LUMP_MODELS, std::string(32, '\0') + std::string("\x01\0\0\0\xff\0\0\0", 8))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapCollision map = Load(Bsp::TwoAreaMap());
        ASSERT_GT(map.BrushCount(), 0u);
        std::string error;
        EXPECT_FALSE(map.Load(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(map.BrushCount(), 0u);
    }
}

// The areas a box touches, as our game links its entities for the
// engine's snapshots: the two rooms are areas 0 and 1.
TEST(MapCollision, TheTreeTellsTheAreasABoxTouches) {
    MapCollision map = Load(Bsp::TwoAreaMap());
    ASSERT_TRUE(map.HasTree());
    auto areas = [&](const float mins[3], const float maxs[3]) {
        std::vector<int> out;
        for (int leaf : map.BoxLeaves(mins, maxs)) {
            int area = map.LeafArea(leaf);
            if (std::find(out.begin(), out.end(), area) == out.end()) out.push_back(area);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Case {
        const char* what;
        float mins[3], maxs[3];
        std::vector<int> areas;
    };
    const Case cases[] = {
        {"a player in the west room", {-143, -15, -24}, {-113, 15, 32}, {0}},
        {"a player in the east room", {113, -15, -24}, {143, 15, 32}, {1}},
        {"a player in the doorway", {-15, -15, -24}, {15, 15, 32}, {0, 1}},
        {"a point in the east room", {100, 50, 0}, {100, 50, 0}, {1}},
        {"beyond the outer walls", {400, 0, 0}, {410, 10, 10}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(areas(c.mins, c.maxs), c.areas);
        float centre[3];
        for (int k = 0; k < 3; k++) centre[k] = (c.mins[k] + c.maxs[k]) / 2;
        if (c.areas.size() == 1) EXPECT_EQ(map.LeafArea(map.PointLeaf(centre)), c.areas[0]);
    }
    float mins[3], maxs[3];
    EXPECT_TRUE(map.ModelBounds(0, mins, maxs));
    EXPECT_FALSE(map.ModelBounds(1, mins, maxs));
}

// A tree whose records do not hold together is not walked; the brushes stay.
TEST(MapCollision, ABrokenTreeLeavesTheBrushes) {
    auto node = [](int32_t plane, int32_t front, int32_t back) {
        std::string out;
        for (int32_t v : {plane, front, back, 0, 0, 0, 0, 0, 0})
            for (int i = 0; i < 4; i++) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
        return out;
    };
    struct Case {
        const char* what;
        int lump;
        std::string bytes;
    };
    const Case cases[] = {
        {"a node that is its own child", LUMP_NODES, node(0, 0, -1)},
        {"a child node before its parent", LUMP_NODES, node(0, -1, -2) + node(0, 0, -1)},
        {"a leaf that does not exist", LUMP_NODES, node(0, -1000, -1)},
        {"a plane that does not exist", LUMP_NODES, node(1 << 20, -1, -2)},
        {"no leaves", LUMP_LEAFS, ""},
        {"a leaf lump of a wrong size", LUMP_LEAFS, std::string(47, '\0')},
    };
    const float point[3] = {-128, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bsp::MapBuilder bsp = Bsp::TwoAreaMap();
        bsp.file.rawLumps[c.lump] = c.bytes;
        MapCollision map = Load(bsp);
        EXPECT_GT(map.BrushCount(), 0u);
        EXPECT_FALSE(map.HasTree());
        EXPECT_TRUE(map.BoxLeaves(point, point).empty());
        EXPECT_EQ(map.PointLeaf(point), -1);
    }
}

TEST(PlayerMove, HoldingForwardWalksUntilTheWallStops) {
    MapCollision map = Load(Bsp::TwoAreaMap(true));
    PlayerState ps = PlayerAt(-160, -96, STAND_Z);
    float lastX = ps.origin[0];
    bool moved = false;
    Drive(ps, map, 1000, 127, 0, 0, 0, [&](const PlayerState& p) {
        EXPECT_GE(p.origin[0], lastX - 0.01f); // at the wall it keeps a hair away
        moved = moved || p.origin[0] > lastX;
        lastX = p.origin[0];
    });
    EXPECT_TRUE(moved);
    // Stopped by the wall, on the floor, facing it.
    EXPECT_NEAR(ps.origin[0], WALL_WEST - 15, 0.1f);
    EXPECT_FLOAT_EQ(ps.origin[1], -96);
    EXPECT_NEAR(ps.origin[2], STAND_Z, 0.1f);
    EXPECT_TRUE(ps.pmFlags & TestGame::PMF_ON_GROUND);
    EXPECT_EQ(ps.viewheight, TestGame::PLAYER_VIEWHEIGHT);
}

TEST(PlayerMove, WalksAtTheSpeedTheCommandAsksAlongTheViewYaw) {
    MapCollision map = Load(Bsp::TwoAreaMap(true));
    struct Case {
        int forward, right;
        float yaw;
        float dx, dy; // in 0.25 s
    };
    const float full = TestGame::WALK_SPEED * 0.25f;
    const float diagonal = full / std::sqrt(2.0f);
    const Case cases[] = {
        {127, 0, 0, full, 0},          {127, 0, 90, 0, full},     {-127, 0, 0, -full, 0},
        {0, 127, 0, 0, -full},         {0, -127, 90, -full, 0},   {127, 127, 0, diagonal, -diagonal},
        {64, 0, 180, -full * 64 / 127, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.forward << " " << c.right << " yaw " << c.yaw);
        PlayerState ps = PlayerAt(-130, 0, STAND_Z);
        Drive(ps, map, 250, c.forward, c.right, 0, c.yaw);
        EXPECT_NEAR(ps.origin[0] + 130, c.dx, 0.5f);
        EXPECT_NEAR(ps.origin[1], c.dy, 0.5f);
        EXPECT_NEAR(ps.viewangles[1], c.yaw > 180 ? c.yaw - 360 : c.yaw, 0.01f);
    }
}

TEST(PlayerMove, SlidesAlongAWallMetAtAnAngle) {
    MapCollision map = Load(Bsp::TwoAreaMap(true));
    PlayerState ps = PlayerAt(-40, -160, STAND_Z);
    // Toward +x and +y at 45 degrees: the wall takes the x part away.
    Drive(ps, map, 500, 127, 0, 0, 45);
    EXPECT_NEAR(ps.origin[0], WALL_WEST - 15, 0.1f);
    EXPECT_GT(ps.origin[1], -160 + 20);
    EXPECT_NEAR(ps.origin[2], STAND_Z, 0.1f);
}

TEST(PlayerMove, FallsWithGravityAndJumpsAsHighAsTheJumpSpeedGives) {
    MapCollision map = Load(Bsp::TwoAreaMap(true));
    // Dropped: after 0.5 s it has fallen g t^2 / 2, whatever the command rate.
    PlayerState falling = PlayerAt(-160, 0, 0);
    Drive(falling, map, 500, 0, 0, 0);
    EXPECT_NEAR(falling.origin[2], -0.5f * TestGame::DEFAULT_GRAVITY * 0.25f, 0.5f);
    EXPECT_FALSE(falling.pmFlags & TestGame::PMF_ON_GROUND);
    Drive(falling, map, 1000, 0, 0, 0);
    EXPECT_NEAR(falling.origin[2], STAND_Z, 0.1f);
    EXPECT_TRUE(falling.pmFlags & TestGame::PMF_ON_GROUND);
    EXPECT_EQ(falling.velocity[2], 0);

    // Holding jump: one jump of v^2 / 2g, then back on the floor; no second
    // jump until the key is let go.
    PlayerState ps = PlayerAt(-160, 0, STAND_Z);
    float top = ps.origin[2];
    int landings = 0;
    bool wasOnGround = true;
    Drive(ps, map, 1500, 0, 0, 127, 0, [&](const PlayerState& p) {
        top = std::max(top, p.origin[2]);
        bool on = p.pmFlags & TestGame::PMF_ON_GROUND;
        if (on && !wasOnGround) landings++;
        wasOnGround = on;
    });
    float height = TestGame::JUMP_VELOCITY * TestGame::JUMP_VELOCITY / (2 * TestGame::DEFAULT_GRAVITY);
    EXPECT_NEAR(top - STAND_Z, height, 1.5f);
    EXPECT_EQ(landings, 1);
    Drive(ps, map, 100, 0, 0, 0);
    Drive(ps, map, 100, 0, 0, 127);
    EXPECT_GT(ps.origin[2], STAND_Z + 10);
}

TEST(PlayerMove, CrouchesLowAndSlowAndStandsOnlyWhereThereIsRoom) {
    // A slab whose underside is 48 units above the floor: room for the
    // crouching box (40 high) but not for the standing one (56).
    MapCollision map = Load(Bsp::BoxRoomMapWith(
        [](Bsp::MapBuilder& b) { b.AddBoxBrush({0, -256, FLOOR + 48}, {256, 256, FLOOR + 64}, 0); }));
    PlayerState ps = PlayerAt(-60, 0, STAND_Z);
    Drive(ps, map, 100, 0, 0, -127);
    EXPECT_TRUE(ps.pmFlags & TestGame::PMF_DUCKED);
    EXPECT_EQ(ps.viewheight, TestGame::CROUCH_VIEWHEIGHT);
    float before = ps.origin[0];
    Drive(ps, map, 500, 127, 0, -127);
    EXPECT_NEAR(ps.origin[0] - before, TestGame::WALK_SPEED * 0.5f * 0.5f, 0.5f);
    EXPECT_GT(ps.origin[0], 15); // under the slab
    // Letting go under the slab keeps the player down; out in the open it stands.
    Drive(ps, map, 100, 0, 0, 0);
    EXPECT_TRUE(ps.pmFlags & TestGame::PMF_DUCKED);
    Drive(ps, map, 500, -127, 0, -127);
    Drive(ps, map, 100, 0, 0, 0);
    EXPECT_FALSE(ps.pmFlags & TestGame::PMF_DUCKED);
    EXPECT_EQ(ps.viewheight, TestGame::PLAYER_VIEWHEIGHT);
}

// A ramp rising along +x from the floor at x = 0; our movement stands on a
// floor whose normal points up at least 0.7 (slopes up to about 45.6
// degrees) and slides down anything steeper.
TEST(PlayerMove, StandsAndClimbsOnAGentleRampAndSlidesDownASteepOne) {
    const struct {
        float degrees;
        bool walkable;
    } ramps[] = {{40, true}, {50, false}};
    for (const auto& r : ramps) {
        SCOPED_TRACE(testing::Message() << r.degrees << " degrees");
        const float slope = std::tan(r.degrees * 3.14159265f / 180);
        const float normal[3] = {-std::sin(r.degrees * 3.14159265f / 180), 0, std::cos(r.degrees * 3.14159265f / 180)};
        MapCollision map = Load(Bsp::BoxRoomMapWith([&](Bsp::MapBuilder& b) {
            b.AddBoxBrush({0, -128, FLOOR}, {256, 128, FLOOR + 250}, 0,
                          {{{normal[0], normal[1], normal[2]}, normal[2] * FLOOR}});
        }));
        // Dropped just above the ramp, halfway up it.
        constexpr float X = 100;
        PlayerState ps = PlayerAt(X, 0, FLOOR + (X + 15) * slope - TestGame::PLAYER_MINS[2] + 2);
        Drive(ps, map, 300, 0, 0, 0);
        const float settled[3] = {ps.origin[0], ps.origin[1], ps.origin[2]};
        ASSERT_GT(settled[2], FLOOR + 20 * slope) << "the player stays on the ramp a while";
        EXPECT_EQ((ps.pmFlags & TestGame::PMF_ON_GROUND) != 0, r.walkable);
        Drive(ps, map, 1000, 0, 0, 0);
        if (r.walkable) {
            EXPECT_TRUE(ps.pmFlags & TestGame::PMF_ON_GROUND);
            EXPECT_NEAR(ps.origin[0], settled[0], 0.5f);
            EXPECT_NEAR(ps.origin[2], settled[2], 0.5f);
        } else {
            EXPECT_LT(ps.origin[0], settled[0] - 20) << "sliding down the ramp";
            EXPECT_LT(ps.origin[2], settled[2] - 20 * slope);
        }
        // Walking up the ramp for a fifth of a second.
        PlayerState walker = PlayerAt(settled[0], settled[1], settled[2]);
        walker.pmFlags = ps.pmFlags;
        Drive(walker, map, 200, 127, 0, 0);
        if (r.walkable) {
            EXPECT_GT(walker.origin[0], settled[0] + 20);
            EXPECT_NEAR(walker.origin[2] - settled[2], (walker.origin[0] - settled[0]) * slope, 4);
        } else {
            EXPECT_LT(walker.origin[2], settled[2]) << "no climbing a slope too steep to stand on";
        }
    }
}

// A ledge across the room from x = 0 on, of the given height over the
// floor: walking at it, a player goes up ledges up to a step high as if
// they were not there and stops at higher ones; under a ceiling too low for
// the box on top, it stops as at a wall.
TEST(PlayerMove, ClimbsStepsUpToAStepHigh) {
    const struct {
        float height;
        float ceiling; // above the ledge's top; 0 for none
        bool climbs;
    } cases[] = {{8, 0, true},   {16, 0, true},  {TestGame::STEP_HEIGHT, 0, true}, {18.5f, 0, false},
                 {24, 0, false}, {16, 50, false}, {16, 60, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "a ledge " << c.height << " high, ceiling " << c.ceiling);
        MapCollision map = Load(Bsp::BoxRoomMapWith([&](Bsp::MapBuilder& b) {
            b.AddBoxBrush({0, -256, FLOOR}, {256, 256, FLOOR + c.height}, 0);
            if (c.ceiling > 0) b.AddBoxBrush({-64, -256, FLOOR + c.height + c.ceiling}, {256, 256, 256}, 0);
        }));
        PlayerState ps = PlayerAt(-150, 40, STAND_Z);
        Drive(ps, map, 1000, 127, 0, 0);
        if (c.climbs) {
            EXPECT_NEAR(ps.origin[0], -150 + TestGame::WALK_SPEED, 1) << "no slower for the step";
            EXPECT_NEAR(ps.origin[2], STAND_Z + c.height, 0.1f);
            EXPECT_TRUE(ps.pmFlags & TestGame::PMF_ON_GROUND);
        } else {
            EXPECT_NEAR(ps.origin[0], -15, 0.1f);
            EXPECT_NEAR(ps.origin[2], STAND_Z, 0.1f);
        }
        EXPECT_FLOAT_EQ(ps.origin[1], 40);
    }
    // Down the other side it walks off and falls to the floor.
    MapCollision map = Load(Bsp::BoxRoomMapWith([](Bsp::MapBuilder& b) { b.AddBoxBrush({0, -256, FLOOR}, {64, 256, FLOOR + 16}, 0); }));
    PlayerState ps = PlayerAt(-100, 0, STAND_Z);
    Drive(ps, map, 1000, 127, 0, 0);
    EXPECT_GT(ps.origin[0], 150);
    EXPECT_NEAR(ps.origin[2], STAND_Z, 0.1f);
}

TEST(PlayerMove, TakesTheCommandAnglesAndAtMostAFifthOfASecond) {
    struct Case {
        int32_t angle;
        float degrees;
    };
    for (const Case& c : {Case{0, 0}, Case{16384, 90}, Case{32768, 180}, Case{49152, -90}, Case{65536 + 16384, 90},
                          Case{-16384, -90}}) {
        SCOPED_TRACE(c.angle);
        EXPECT_NEAR(TestGame::CommandAngle(c.angle), c.degrees, 0.001f);
    }
    MapCollision map = Load(Bsp::TwoAreaMap(true));
    // A command 2 s after the last moves only 200 ms; one from the past not at all.
    PlayerState ps = PlayerAt(-200, 0, STAND_Z);
    TestGame::PlayerMove(ps, Command(3000, 127, 0, 0, 0, -30), map, TestGame::DEFAULT_GRAVITY);
    EXPECT_NEAR(ps.origin[0], -200 + TestGame::WALK_SPEED * 0.2f, 0.5f);
    EXPECT_NEAR(ps.viewangles[0], -30, 0.01f);
    EXPECT_EQ(ps.commandTime, 3000);
    float x = ps.origin[0];
    TestGame::PlayerMove(ps, Command(2000, 127, 0, 0, 90), map, TestGame::DEFAULT_GRAVITY);
    EXPECT_EQ(ps.origin[0], x);
    EXPECT_EQ(ps.commandTime, 3000);
    EXPECT_NEAR(ps.viewangles[1], 90, 0.01f);
}

// A command whose time the level never had (the client's clock of the last
// map, far ahead) is taken at most 200 ms ahead of the level: the player
// walks on with the level's own commands after it, not half a minute later.
// One from far behind moves the player at most a fifth of a second.
TEST(PlayerMove, ACommandFromAnotherClockIsTakenNearTheLevelsTime) {
    MapCollision map = Load(Bsp::TwoAreaMap(true));
    const int level = 1000;
    PlayerState ps = PlayerAt(-200, 0, STAND_Z);
    ps.commandTime = level;
    usercmd_t stray = Command(31000, 127, 0, 0);
    stray.serverTime = TestGame::CommandTimeAtLevel(stray.serverTime, level);
    TestGame::PlayerMove(ps, stray, map, TestGame::DEFAULT_GRAVITY);
    EXPECT_EQ(ps.commandTime, level + 200);
    float x = ps.origin[0];
    for (int t = level + 25; t <= level + 500; t += 25) {
        usercmd_t cmd = Command(t, 127, 0, 0);
        cmd.serverTime = TestGame::CommandTimeAtLevel(cmd.serverTime, t);
        TestGame::PlayerMove(ps, cmd, map, TestGame::DEFAULT_GRAVITY);
    }
    EXPECT_NEAR(ps.origin[0], x + TestGame::WALK_SPEED * 0.3f, 0.5f) << "the level's own commands after the stray one";

    EXPECT_EQ(TestGame::CommandTimeAtLevel(-5000, 30000), 29000);
    EXPECT_EQ(TestGame::CommandTimeAtLevel(29500, 30000), 29500);
    EXPECT_EQ(TestGame::CommandTimeAtLevel(INT32_MAX, INT32_MAX - 10), INT32_MAX);
}

} // namespace
