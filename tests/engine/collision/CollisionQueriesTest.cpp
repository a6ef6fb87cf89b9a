// Point contents, leaf search, clusters and area connectivity on generated maps.
#include "engine/collision/CollisionModel.h"

#include <cstring>

#include <gtest/gtest.h>

#include "engine/collision/CollisionTestHelpers.h"
#include "support/BspWriter.h"

namespace {

using CollisionTest::CollisionFixture;
using CollisionTest::Point;
using TestSupport::MapBuilder;

// Builds small maps in memory, loads them through LoadDrop and asks the collision model about
// points, leaves, clusters, visibility and areas. A load fills the global record cm, which the
// queries read, so a test loads or clears the map before its first query. LoadDrop and DropOf turn
// a drop into its message, or an empty string on success, so refusals are compared as text. The
// area tests open and close portals between queries to change what connects.
class CollisionQueries : public CollisionFixture {
protected:
    // The box room with spare leaves (outside the tree) of areas 0 .. numAreas - 1.
    void LoadWithAreas(int numAreas) {
        MapBuilder map = TestSupport::BoxRoomMap();
        for (int a = 0; a < numAreas; a++) {
            // Copying a leaf the map already has keeps its other fields valid. The nodes are
            // untouched, so no point search reaches the copies; they only raise the area count.
            TestSupport::BspLeaf leaf = map.file.leafs.back();
            leaf.area = a;
            map.file.leafs.push_back(leaf);
        }
        ASSERT_EQ("", LoadDrop(map.Bytes()));
        ASSERT_EQ(numAreas, cm.numAreas);
    }
    static int Contents(float x, float y, float z, int handle = 0) {
        vec3_t p;
        Point(p, x, y, z);
        return CM_PointContents(p, handle);
    }
    static int LeafAt(float x, float y, float z) {
        vec3_t p;
        Point(p, x, y, z);
        return CM_PointLeafIndex(p);
    }
    static std::vector<uint8_t> AreaBits(int area) {
        std::vector<uint8_t> bits(MAX_MAP_AREA_BYTES, 0);
        // The length is known only from the return value, so the buffer has room for the largest
        // map. It starts at zero because the call sets bits and clears none.
        int n = CM_WriteAreaBits(bits.data(), area);
        bits.resize(n);
        return bits;
    }
};

// One node on the plane x = 0: leaf 0 in front, leaf 1 behind.
std::string TwoLeafMap() {
    MapBuilder map;
    map.AddShader("textures/solid", 0, TestSupport::BSP_CONTENTS_SOLID);
    int plane = map.AddPlanePair({1, 0, 0}, 0);
    // A negative child is a leaf, numbered -1 - child: -1 is leaf 0 in front, -2 is leaf 1 behind.
    map.file.nodes.push_back({plane, {-1, -2}, {0, 0, 0}, {0, 0, 0}});
    map.file.leafs.push_back({0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0});
    map.file.leafs.push_back({1, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0});
    map.file.entities = TestSupport::WorldspawnEntity();
    map.AddWorldModel({-64, -64, -64}, {64, 64, 64});
    return map.Bytes();
}

// The leaf search has no epsilon: distance 0 counts as front, and 0.001 to either side already
// decides.
TEST_F(CollisionQueries, PointsOnANodePlaneGoToTheFront) {
    ASSERT_EQ("", LoadDrop(TwoLeafMap()));
    EXPECT_EQ(0, LeafAt(0, 5, 5));
    EXPECT_EQ(0, LeafAt(0.001f, 0, 0));
    EXPECT_EQ(1, LeafAt(-0.001f, 0, 0));
    int before = c_pointcontents;
    LeafAt(1, 1, 1);
    EXPECT_EQ(before + 1, c_pointcontents);
    vec3_t p;
    Point(p, -5, 0, 0);
    EXPECT_EQ(1, CM_PointLeafnum(p));
}

TEST_F(CollisionQueries, LeafClusterAndArea) {
    ASSERT_EQ("", LoadDrop(TwoLeafMap()));
    EXPECT_EQ(1, CM_LeafCluster(1));
    EXPECT_EQ(0, CM_LeafArea(1));
    // Leaves 0 and 1 exist, so -1 and 2 are the nearest numbers out of range.
    for (int bad : {-1, 2}) {
        EXPECT_EQ("CM_LeafArea: bad number", DropOf([&] { CM_LeafArea(bad); }));
        EXPECT_EQ("CM_LeafArea: bad number", DropOf([&] { CM_LeafCluster(bad); }));
    }
}

TEST_F(CollisionQueries, EmptyRecordAnswersAsWithoutNodes) {
    CM_ClearMap();
    vec3_t p = {0, 0, 0};
    EXPECT_EQ(0, CM_PointContents(p, 0));
    // A map of ten models would drop handle 700 as bad; the empty record answers 0 before the
    // handle is checked.
    EXPECT_EQ(0, CM_PointContents(p, 700));
    EXPECT_EQ(0, CM_PointLeafnum(p));
}

TEST_F(CollisionQueries, PointContentsInTheBoxRoom) {
    ASSERT_EQ("", LoadDrop(TestSupport::BoxRoomMap().Bytes()));
    struct Case {
        float x, y, z;
        int contents;
    } cases[] = {
        {0, 0, 0, 0},
        {-260, 0, 0, 1},        // in the -x wall
        {255.9f, 100, 100, 0},  // just inside the room
        {256, 0, 0, 1},         // on the wall's face
        {256.1f, 0, 0, 1},
        {0, 0, 271.9f, 1},      // top wall
        {0, 0, 272.1f, 1},      // outside the outer face: area -1
        {400, 0, 0, 1},         // outside the world: area -1 is solid
        {-500, -500, 500, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.contents, Contents(c.x, c.y, c.z)) << c.x << " " << c.y << " " << c.z;
}

TEST_F(CollisionQueries, BrushesOfALeafAddTheirFlags) {
    MapBuilder map;
    map.AddShader("textures/solid", 0, TestSupport::BSP_CONTENTS_SOLID);
    map.AddShader("textures/water", 0, TestSupport::BSP_CONTENTS_WATER);
    map.AddShader("textures/clip", 0, TestSupport::BSP_CONTENTS_PLAYERCLIP);
    // Water fills x from -64 to 0 and clip from -32 to 64: -48 is in water alone, -16 in both, 32
    // in clip alone, and 80 in the gap before the third brush.
    map.AddBoxBrush({-64, -64, -64}, {0, 64, 64}, 1);
    map.AddBoxBrush({-32, -64, -64}, {64, 64, 64}, 2);
    // A slanted seventh side cuts the second brush's corner.
    map.AddBoxBrush({100, 0, 0}, {200, 100, 100}, 0, {{{0.70710678f, 0.70710678f, 0}, 0.70710678f * 250}});
    int plane = map.AddPlanePair({1, 0, 0}, 1000);
    // Both children are leaf 0, so every point reaches the one leaf, which lists all three
    // brushes, whatever side of x = 1000 it is on.
    map.file.nodes.push_back({plane, {-1, -1}, {0, 0, 0}, {0, 0, 0}});
    map.file.leafBrushes = {0, 1, 2};
    map.file.leafs.push_back({0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 3});
    map.file.entities = TestSupport::WorldspawnEntity();
    map.AddWorldModel({-64, -64, -64}, {200, 100, 100});
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    EXPECT_EQ(TestSupport::BSP_CONTENTS_WATER, Contents(-48, 0, 0));
    EXPECT_EQ(TestSupport::BSP_CONTENTS_WATER | TestSupport::BSP_CONTENTS_PLAYERCLIP, Contents(-16, 0, 0));
    EXPECT_EQ(TestSupport::BSP_CONTENTS_PLAYERCLIP, Contents(32, 0, 0));
    EXPECT_EQ(0, Contents(80, 0, 0));
    // 0.1 outside a face but inside the bounds widened by 0.125: the sides decide.
    EXPECT_EQ(0, Contents(64.1f, 0, 0));
    EXPECT_EQ(TestSupport::BSP_CONTENTS_PLAYERCLIP, Contents(64, 0, 0));
    // The slanted side keeps x + y up to 250: 110 + 10 is inside, 190 + 90 is not.
    EXPECT_EQ(1, Contents(110, 10, 50));
    EXPECT_EQ(0, Contents(190, 90, 50)); // beyond the slanted side, inside the box bounds
}

TEST_F(CollisionQueries, ClipHandles) {
    MapBuilder map = TestSupport::BoxRoomMap();
    for (int m = 1; m < 10; m++) {
        // Model m owns one brush from x = 10m to 10m + 5, and a handle tests that brush alone: 82
        // is solid for model 8 but empty for model 9.
        int b = map.AddBoxBrush({m * 10.0f, 0, 0}, {m * 10.0f + 5, 5, 5}, 0);
        map.AddModel({m * 10.0f, 0, 0}, {m * 10.0f + 5, 5, 5}, 0, 0, b, 1);
    }
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    ASSERT_EQ(10, cm.numSubModels);
    EXPECT_EQ(1, Contents(92, 2, 2, 9));
    EXPECT_EQ(0, Contents(82, 2, 2, 9));
    EXPECT_EQ(1, Contents(82, 2, 2, 8));
    // The max in the message is the model count, the world plus nine, so 9 is the last valid
    // handle.
    EXPECT_EQ("CM_ClipHandleToModel: bad handle 511 (max 10)", DropOf([] { Contents(0, 0, 0, 511); }));
    EXPECT_EQ("CM_ClipHandleToModel: bad handle 10 (max 10)", DropOf([] { Contents(0, 0, 0, 10); }));
    EXPECT_EQ("CM_ClipHandleToModel: bad handle 514 (max 10)", DropOf([] { Contents(0, 0, 0, 514); }));
    EXPECT_EQ("CM_ClipHandleToModel: bad handle -1", DropOf([] { Contents(0, 0, 0, -1); }));
    // The box model's planes all stand at 0: only the origin is inside.
    for (int handle : {BOX_MODEL_HANDLE, CAPSULE_MODEL_HANDLE}) {
        EXPECT_EQ(CONTENTS_BODY, Contents(0, 0, 0, handle));
        EXPECT_EQ(0, Contents(0.1f, 0, 0, handle));
        EXPECT_EQ(0, Contents(0, 0, -0.1f, handle));
    }
}

TEST_F(CollisionQueries, VisibilityRowsByCluster) {
    MapBuilder map = TestSupport::BoxRoomMap();
    // Two clusters with one-byte rows: 0x01 for cluster 0 and 0x03 for cluster 1. Cluster 2, one
    // past the last, and -1 are answered with the value of cluster 0's row.
    map.file.visibility = TestSupport::VisibilityLump(2, 1, std::string("\x01\x03", 2));
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    EXPECT_EQ(0x01, *CM_ClusterPVS(0));
    EXPECT_EQ(0x03, *CM_ClusterPVS(1));
    EXPECT_EQ(0x01, *CM_ClusterPVS(2));
    EXPECT_EQ(0x01, *CM_ClusterPVS(-1));
}

TEST_F(CollisionQueries, NoAreasSettingConnectsEverything) {
    LoadWithAreas(9);
    CM_GetSettings().noAreas = true;
    EXPECT_TRUE(CM_AreaPairConnected(-1, 5));
    EXPECT_TRUE(CM_AreaPairConnected(0, 8));
    // Nine areas need two bytes, and both are filled whole, bits past area 8 included. Area -1
    // gets the same bytes even with the setting off.
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF}), AreaBits(3));
    CM_GetSettings().noAreas = false;
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF}), AreaBits(-1));
    EXPECT_FALSE(CM_AreaPairConnected(0, 8));
}

TEST_F(CollisionQueries, AreaPairArguments) {
    LoadWithAreas(6);
    // A negative area is simply not connected, while one at the count drops. Changing a portal is
    // stricter and drops on negative numbers too.
    EXPECT_FALSE(CM_AreaPairConnected(0, -1));
    EXPECT_FALSE(CM_AreaPairConnected(-3, 0));
    EXPECT_TRUE(CM_AreaPairConnected(4, 4));
    EXPECT_EQ("area >= cm.numAreas", DropOf([] { CM_AreaPairConnected(0, 6); }));
    EXPECT_EQ("CM_AdjustAreaPortalState: bad area number", DropOf([] { CM_AdjustAreaPortalState(6, 0, true); }));
    EXPECT_EQ("CM_AdjustAreaPortalState: bad area number", DropOf([] { CM_AdjustAreaPortalState(0, -1, true); }));
}

TEST_F(CollisionQueries, PortalsCountOpenings) {
    LoadWithAreas(6);
    EXPECT_FALSE(CM_AreaPairConnected(2, 5));
    CM_AdjustAreaPortalState(2, 5, true);
    CM_AdjustAreaPortalState(2, 5, true);
    // The order of the areas does not matter: this close takes the pair's count from 2 to 1, so
    // the way stays open.
    CM_AdjustAreaPortalState(5, 2, false);
    EXPECT_TRUE(CM_AreaPairConnected(2, 5));
    CM_AdjustAreaPortalState(2, 5, false);
    EXPECT_FALSE(CM_AreaPairConnected(2, 5));
    // One close too many leaves the count at 0; at -1 it would swallow the next opening. The pair
    // is stored in both directions, here at entries 17 and 32.
    CM_AdjustAreaPortalState(2, 5, false);
    EXPECT_FALSE(CM_AreaPairConnected(2, 5));
    EXPECT_EQ(0, cm.areaPortals[2 * 6 + 5]);
    EXPECT_EQ(0, cm.areaPortals[5 * 6 + 2]);
}

TEST_F(CollisionQueries, AreasConnectThroughAThird) {
    LoadWithAreas(4);
    CM_AdjustAreaPortalState(0, 1, true);
    CM_AdjustAreaPortalState(1, 3, true);
    EXPECT_TRUE(CM_AreaPairConnected(0, 3));
    EXPECT_FALSE(CM_AreaPairConnected(0, 2));
    // Bits 0, 1 and 3: area 1 joins 0 and 3, and area 2 stays apart.
    EXPECT_EQ((std::vector<uint8_t>{0x0B}), AreaBits(3));
    CM_AdjustAreaPortalState(1, 3, false);
    EXPECT_FALSE(CM_AreaPairConnected(0, 3));
    EXPECT_EQ((std::vector<uint8_t>{0x03}), AreaBits(0));
}

TEST_F(CollisionQueries, AreaBitsOfNineAreas) {
    LoadWithAreas(9);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00}), AreaBits(0));
    for (int a = 1; a < 9; a++) CM_AdjustAreaPortalState(0, a, true);
    // Area 8 is bit 0 of the second byte. Area 0 is the hub, so area 8 reaches the others through
    // it.
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x01}), AreaBits(0));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x01}), AreaBits(8));
    // Bits are only set: the caller's earlier bits stay.
    uint8_t bits[2] = {0, 0x80};
    CM_WriteAreaBits(bits, 4);
    EXPECT_EQ(0x81, bits[1]);
}

TEST_F(CollisionQueries, TwoRoomsJoinedByAPortal) {
    ASSERT_EQ("", LoadDrop(TestSupport::TwoAreaMap().Bytes()));
    ASSERT_EQ(2, cm.numAreas);
    vec3_t west = {-128, 0, 0}, east = {128, 0, 0};
    int a = CM_LeafArea(CM_PointLeafnum(west));
    int b = CM_LeafArea(CM_PointLeafnum(east));
    EXPECT_EQ(0, a);
    EXPECT_EQ(1, b);
    EXPECT_FALSE(CM_AreaPairConnected(a, b));
    EXPECT_EQ(TestSupport::BSP_CONTENTS_AREAPORTAL, Contents(0, 0, 0));
    EXPECT_EQ(1, Contents(0, 100, 0));
    CM_AdjustAreaPortalState(a, b, true);
    EXPECT_TRUE(CM_AreaPairConnected(a, b));
    EXPECT_EQ((std::vector<uint8_t>{0x03}), AreaBits(a));
    CM_AdjustAreaPortalState(a, b, false);
    EXPECT_FALSE(CM_AreaPairConnected(a, b));
    EXPECT_EQ((std::vector<uint8_t>{0x02}), AreaBits(b));
}

TEST_F(CollisionQueries, EveryLoadStartsWithClosedPortals) {
    std::string bytes = TestSupport::TwoAreaMap().Bytes();
    ASSERT_EQ("", LoadDrop(bytes));
    CM_AdjustAreaPortalState(0, 1, true);
    ASSERT_TRUE(CM_AreaPairConnected(0, 1));
    // These are the same bytes under the same name, so a loader that kept the old record or its
    // portal counts would leave the areas joined.
    ASSERT_EQ("", LoadDrop(bytes));
    EXPECT_FALSE(CM_AreaPairConnected(0, 1));
}

} // namespace
