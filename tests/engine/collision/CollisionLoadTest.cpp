// Loading generated maps into the collision model: versions, lumps, the
// worldspawn scan, visibility, surfaces, brush edges, the box model and the
// refusal of broken files.
#include "engine/collision/CollisionModel.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "engine/collision/CollisionTestHelpers.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakLoad.h"
#include "support/BspWriter.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

using CollisionTest::CollisionFixture;
using TestSupport::BspFile;
using TestSupport::MapBuilder;
using TestSupport::Vec3;

// Each test builds a small map with BoxRoomMap, changes its records through map.file or the Add
// functions, and hands the bytes to LoadDrop. That returns the message the load dropped with, or
// an empty string when it succeeded, after which the tests read the result from the global cm. An
// ASSERT on the empty string guards tests that index into cm, since its arrays hold nothing after
// a refused load.
class CollisionLoad : public CollisionFixture {};

// A flat 3 x 3 patch on z = 0 over [0, 64]^2.
std::vector<Vec3> FlatPatch(int width, int height, float size = 64) {
    // Points run row by row with the width index fastest, spread evenly so that the last one lands
    // on size: a width of 3 gives x = 0, 32 and 64. Both counts must be at least 2, because each
    // is reduced by one to form a divisor. The division is done in float, as size comes first in
    // the product.
    std::vector<Vec3> points;
    for (int j = 0; j < height; j++) {
        for (int i = 0; i < width; i++)
            points.push_back({size * i / (width - 1), size * j / (height - 1), 0});
    }
    return points;
}

TEST_F(CollisionLoad, BothMapVersionsLoad) {
    // The room has six brushes, one model and one area whichever version number is written, so the
    // same counts must come out of both formats.
    for (int version : {46, 47}) {
        SCOPED_TRACE(version);
        MapBuilder map = TestSupport::BoxRoomMap();
        EXPECT_EQ("", LoadDrop(map.Bytes(version)));
        EXPECT_EQ(6, cm.numBrushes);
        EXPECT_EQ(1, cm.numSubModels);
        EXPECT_EQ(1, cm.numAreas);
        EXPECT_GT(cm.numNodes, 0);
    }
}

TEST_F(CollisionLoad, OtherVersionsAreRefused) {
    struct Case {
        int version;
        const char* message;
    } cases[] = {
        {45, "CM_LoadMap: room has wrong version number (45 should be 47 for ET or 46 for Q3)"},
        {48, "CM_LoadMap: room has wrong version number (48 should be 47 for ET or 46 for Q3)"},
        {0, "CM_LoadMap: room has wrong version number (0 should be 47 for ET or 46 for Q3)"},
    };
    for (const Case& c : cases) {
        // The second argument is the map name that appears in the message; loads without it are
        // reported as "test".
        EXPECT_EQ(c.message, LoadDrop(TestSupport::BoxRoomMap().Bytes(c.version), "room"));
    }
}

// Goes through CM_LoadMap with a name alone, so the loader has to find maps/room.bsp in a loaded
// package itself. The steps depend on each other: the search path must be set before the refresh,
// and the refresh must come before the package can be found by name and loaded.
TEST_F(CollisionLoad, ReadsTheMapFromTheLoadedPackages) {
    TestSupport::TempDir dir;
    TestSupport::WriteZip(dir.Join("map-room_1.dpk"), {TestSupport::ZipFile("maps/room.bsp", TestSupport::BoxRoomMap().Bytes())});
    FS::SetPakSearchPaths({dir.Path()});
    FS::RefreshPaks();
    const FS::PakInfo* pak = FS::FindPakLatest("map-room");
    ASSERT_TRUE(pak);
    FS::LoadPak(*pak);

    EXPECT_EQ("", DropOf([] { CM_LoadMap("room"); }));
    EXPECT_EQ(6, cm.numBrushes);
    // The package holds only the room, so another map name must drop with the full path that was
    // looked for.
    EXPECT_EQ("Could not load maps/cellar.bsp", DropOf([] { CM_LoadMap("cellar"); }));

    // Packages and search paths outlive the test object, so they are reset here; otherwise later
    // tests would still refer to the temporary directory.
    FS::UnloadAllPaks();
    FS::SetPakSearchPaths({});
}

// Sizes other than 0 are not a whole number of records, such as 47 bytes of leaves or 15 of
// planes. Size 0 does divide evenly, so the lumps a map cannot do without have a message of their
// own for it.
TEST_F(CollisionLoad, LumpSizesAndEmptyLumps) {
    struct Case {
        int lump;
        size_t bytes;
        const char* message;
    } cases[] = {
        {LUMP_SHADERS, 71, "CMod_LoadShaders: funny lump size"},
        {LUMP_SHADERS, 0, "Map with no shaders"},
        {LUMP_LEAFBRUSHES, 3, "MOD_LoadBmodel: funny lump size"},
        {LUMP_LEAFSURFACES, 5, "MOD_LoadBmodel: funny lump size"},
        {LUMP_LEAFS, 47, "MOD_LoadBmodel: funny lump size"},
        {LUMP_LEAFS, 0, "Map with no leafs"},
        {LUMP_PLANES, 15, "MOD_LoadBmodel: funny lump size"},
        {LUMP_PLANES, 0, "Map with no planes"},
        {LUMP_BRUSHSIDES, 7, "MOD_LoadBmodel: funny lump size"},
        {LUMP_BRUSHES, 11, "MOD_LoadBmodel: funny lump size"},
        {LUMP_MODELS, 39, "CMod_LoadSubmodels: funny lump size"},
        {LUMP_MODELS, 0, "Map with no models"},
        {LUMP_NODES, 35, "MOD_LoadBmodel: funny lump size"},
        {LUMP_NODES, 0, "Map has no nodes"},
        {LUMP_DRAWVERTS, 43, "CMod_LoadSurfaces: funny lump size"},
        {LUMP_DRAWINDEXES, 3, "CMod_LoadSurfaces: funny lump size"},
        {LUMP_SURFACES, 103, "CMod_LoadSurfaces: funny lump size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lump);
        MapBuilder map = TestSupport::BoxRoomMap();
        // Leaves list no surfaces, so an emptied surface lump breaks nothing else.
        std::string lump = map.file.LumpBytes(c.lump);
        // Cuts the lump down, or pads it with zero bytes when the room has less than that: its
        // surface lump is empty and grows to 103 bytes. The size check has to come before the
        // records are read, as their contents are meaningless here.
        lump.resize(c.bytes, '\0');
        map.file.rawLumps[c.lump] = lump;
        EXPECT_EQ(c.message, LoadDrop(map.Bytes()));
    }
}

// A map may have no brushes as long as nothing refers to one. The leaf ranges and the brush count
// of model 0 are therefore zeroed along with the lumps; left alone, they would reach past the
// emptied lists and the load would be refused for that instead.
TEST_F(CollisionLoad, EmptyBrushLumpIsAccepted) {
    MapBuilder map = TestSupport::BoxRoomMap();
    map.file.brushes.clear();
    map.file.leafBrushes.clear();
    for (auto& leaf : map.file.leafs) leaf.firstLeafBrush = leaf.numLeafBrushes = 0;
    map.file.models[0].numBrushes = 0;
    EXPECT_EQ("", LoadDrop(map.Bytes()));
    EXPECT_EQ(0, cm.numBrushes);
}

TEST_F(CollisionLoad, PlanesGetTheirTypeAndSignBits) {
    MapBuilder map = TestSupport::BoxRoomMap();
    // AddPlanePair returns the index of the given plane; the same plane facing the other way
    // follows at index + 1.
    int axial = map.AddPlanePair({0, 1, 0}, 5);
    int slanted = map.AddPlanePair({0.6f, -0.8f, 0}, 5);
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    EXPECT_EQ(PLANE_Y, cm.planes[axial].type);
    EXPECT_EQ(0, cm.planes[axial].signbits);
    EXPECT_EQ(PLANE_NON_AXIAL, cm.planes[axial + 1].type); // (0, -1, 0)
    // Bit k of signbits is set when component k of the normal is negative. (0.6, -0.8, 0) has only
    // y negative, which gives 2, and its flipped partner has only x negative, which gives 1. A
    // plane facing down an axis, like this (0, -1, 0), is not typed as axial.
    EXPECT_EQ(2, cm.planes[axial + 1].signbits);
    EXPECT_EQ(PLANE_NON_AXIAL, cm.planes[slanted].type);
    EXPECT_EQ(2, cm.planes[slanted].signbits);
    EXPECT_EQ(1, cm.planes[slanted + 1].signbits);
}

TEST_F(CollisionLoad, BrushBoundsComeFromTheAxialSides) {
    MapBuilder map = TestSupport::BoxRoomMap();
    int cube = map.AddBoxBrush({-64, -64, -64}, {64, 64, 64}, 0);
    // The new brush was appended after the room's own six, so raising the count by one makes it
    // part of the world model's range.
    map.file.models[0].numBrushes++;
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    const cBrush_t& b = cm.brushes[cube];
    // The bounds are the exact box, bounds[0] the low corner and bounds[1] the high one, with no
    // margin added as there is for submodels.
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(-64, b.bounds[0][k]);
        EXPECT_EQ(64, b.bounds[1][k]);
    }
    EXPECT_EQ(6, b.numsides);
    EXPECT_EQ(TestSupport::BSP_CONTENTS_SOLID, b.contents);
}

TEST_F(CollisionLoad, BrushEdgesOfACubeAndOfACutCube) {
    MapBuilder map = TestSupport::BoxRoomMap();
    int cube = map.AddBoxBrush({-64, -64, -64}, {64, 64, 64}, 0);
    // One corner cut off: a triangle face and three cut faces add edges.
    float n = 1 / std::sqrt(3.0f);
    // The extra plane has distance 96 x n, so it is x + y + z = 96. It removes only the corner
    // (64, 64, 64), whose sum is 192; the neighbouring corners sum to 64 and stay. The cut meets
    // the three edges there at -32, for example at (64, 64, -32), which adds a triangle's three
    // edges to the cube's twelve.
    int cut = map.AddBoxBrush({-64, -64, -64}, {64, 64, 64}, 0, {{{n, n, n}, 64 * 3 * n - 32 * 3 * n}});
    ASSERT_EQ("", LoadDrop(map.Bytes()));

    // Polygons give up their closing edge, so the one edge that closes both
    // of its faces is missing.
    const cBrush_t& b = cm.brushes[cube];
    ASSERT_EQ(11, b.numEdges);
    for (int e = 0; e < b.numEdges; e++) {
        for (int k = 0; k < 3; k++) {
            // Every end point must be a corner of the cube, where all three coordinates are 64 or
            // -64.
            EXPECT_EQ(64, std::fabs(b.edges[e].p0[k])) << e;
            EXPECT_EQ(64, std::fabs(b.edges[e].p1[k])) << e;
        }
        // An edge runs along exactly one axis.
        int differing = 0;
        for (int k = 0; k < 3; k++) differing += b.edges[e].p0[k] != b.edges[e].p1[k];
        EXPECT_EQ(1, differing) << e;
    }
    // The cut cube has 15 edges; the closing edge of each polygon is not
    // taken, so one that closes both of its faces can be missing.
    const cBrush_t& c = cm.brushes[cut];
    EXPECT_GE(c.numEdges, 10);
    EXPECT_LE(c.numEdges, 15);
    for (int e = 0; e < c.numEdges; e++) {
        for (const float* p : {c.edges[e].p0, c.edges[e].p1}) {
            for (int s = 0; s < c.numsides; s++) {
                // Side normals point outwards, so a point of the brush has a distance of zero or
                // less from every side. The 0.01 leaves room for rounding where planes are
                // intersected.
                EXPECT_LE(DotProduct(p, c.sides[s].plane->normal) - c.sides[s].plane->dist, 0.01f) << e;
            }
        }
    }
}

// The box model borrows the slots just behind the map's own data: one brush at numBrushes and
// planes from numPlanes on. These are not included in the counts, so cm.numBrushes stays the
// number of brushes in the map, and code that sizes those arrays must leave room for the extra
// entries.
TEST_F(CollisionLoad, BoxModelIsSetUp) {
    ASSERT_EQ("", LoadDrop(TestSupport::BoxRoomMap().Bytes()));
    const cBrush_t& box = cm.brushes[cm.numBrushes];
    EXPECT_EQ(CONTENTS_BODY, box.contents);
    EXPECT_EQ(6, box.numsides);
    // All twelve edges are present here, unlike the eleven that a cube from a map gets.
    EXPECT_EQ(12, box.numEdges);
    ASSERT_EQ(1, box_model.leaf.numLeafBrushes);
    EXPECT_EQ(cm.numBrushes, box_model.leaf.leafBrushes[0]);
    const float facing[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int k = 0; k < 6; k++) {
        const plane_t* p = box.sides[k].plane;
        // Each side owns a pair of planes, the positive direction first. Even sides use the first
        // of their pair and odd sides the second, so sides 0 to 5 point at planes 0, 3, 4, 7, 8
        // and 11 behind the map's.
        EXPECT_EQ(cm.numPlanes + 2 * k + (k & 1), p - cm.planes);
        for (int c = 0; c < 3; c++) EXPECT_EQ(facing[k][c], p->normal[c]) << k;
        EXPECT_EQ(0, p->dist);
        EXPECT_EQ(0, box.sides[k].surfaceFlags);
    }
    // These planes are typed by another rule than those of the map: one that faces down an axis
    // gets the axis number plus 3, where a map plane facing the same way gets PLANE_NON_AXIAL.
    EXPECT_EQ(3, cm.planes[cm.numPlanes + 3].type); // -x: axis + 3
    EXPECT_EQ(1, cm.planes[cm.numPlanes + 3].signbits);
    EXPECT_EQ(4, cm.planes[cm.numPlanes + 7].type); // -y
    EXPECT_EQ(2, cm.planes[cm.numPlanes + 7].signbits);
    EXPECT_EQ(PLANE_Z, cm.planes[cm.numPlanes + 8].type);
}

TEST_F(CollisionLoad, SubmodelsGetTheirOwnLeafLists) {
    MapBuilder map = TestSupport::BoxRoomMap();
    int first = map.AddBoxBrush({0, 0, 0}, {8, 8, 8}, 0);
    map.AddBoxBrush({16, 0, 0}, {24, 8, 8}, 0);
    // The last two arguments are the first brush and the number of brushes. Model 0 keeps its old
    // count, so the two new brushes belong to this submodel alone.
    map.AddModel({0, 0, 0}, {24, 8, 8}, 0, 0, first, 2);
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    ASSERT_EQ(2, cm.numSubModels);
    const cmodel_t& model = cm.cmodels[1];
    ASSERT_EQ(2, model.leaf.numLeafBrushes);
    // A submodel has no part in the node tree, so its brushes are listed in a leaf of its own, by
    // their numbers in the whole map.
    EXPECT_EQ(first, model.leaf.leafBrushes[0]);
    EXPECT_EQ(first + 1, model.leaf.leafBrushes[1]);
    // Submodel bounds are spread by one unit on each side: 0 to 24 becomes -1 to 25.
    EXPECT_EQ(-1, model.mins[0]);
    EXPECT_EQ(25, model.maxs[0]);
    // The world model is reached through the node tree and keeps its own leaf list empty.
    EXPECT_EQ(0, cm.cmodels[0].leaf.numLeafBrushes);
}

TEST_F(CollisionLoad, ClustersWithoutVisibilitySeeEverything) {
    MapBuilder map = TestSupport::BoxRoomMap();
    // Spare leaves outside the tree raise the highest cluster to 32.
    for (auto& leaf : map.file.leafs) leaf.cluster = 0;
    while (map.file.leafs.size() < 40) map.file.leafs.push_back(map.file.leafs.back());
    map.file.leafs.back().cluster = 32;
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    // The count is the highest cluster number plus one, so 32 gives 33. Without a visibility lump
    // the row length is that count rounded up to a multiple of 32, here 64 bytes.
    EXPECT_EQ(33, cm.numClusters);
    EXPECT_EQ(64, cm.clusterBytes);
    EXPECT_FALSE(cm.vised);
    for (int i = 0; i < 64; i++) EXPECT_EQ(0xFF, cm.visibility[i]);
    // There is a single row of set bits, and every cluster is answered with that same pointer.
    EXPECT_EQ(cm.visibility, CM_ClusterPVS(5));
}

TEST_F(CollisionLoad, VisibilityRowsAreCopied) {
    MapBuilder map = TestSupport::BoxRoomMap();
    // Built from a list of characters because the rows contain zero bytes, at which a plain string
    // literal would end.
    std::string rows = {'\x01', '\x00', '\x02', '\x00', '\x04', '\x01'};
    map.file.visibility = TestSupport::VisibilityLump(3, 2, rows);
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    EXPECT_TRUE(cm.vised);
    EXPECT_EQ(3, cm.numClusters);
    EXPECT_EQ(2, cm.clusterBytes);
    // A row starts at cluster x clusterBytes: cluster 1 at byte 2, which holds 0x02, and cluster 2
    // at byte 4, which holds 0x04 and then 0x01.
    EXPECT_EQ(0x02, CM_ClusterPVS(1)[0]);
    EXPECT_EQ(0x04, CM_ClusterPVS(2)[0]);
    EXPECT_EQ(0x01, CM_ClusterPVS(2)[1]);
    // Cluster numbers outside 0 to 2 give the row of cluster 0 and must not index past the rows.
    EXPECT_EQ(CM_ClusterPVS(0), CM_ClusterPVS(3));
    EXPECT_EQ(CM_ClusterPVS(0), CM_ClusterPVS(-1));
}

// The lump starts with the two counts, which four bytes cannot hold. Ten clusters of 2 bytes need
// 20 bytes, one more than given. Nine clusters of 1 byte do fill their 9 bytes, but nine bits do
// not fit in a row of one. The largest counts check that the product is not taken in 32 bits,
// where it would wrap to a small number.
TEST_F(CollisionLoad, BrokenVisibilityIsRefused) {
    struct Case {
        std::string lump;
        const char* message;
    } cases[] = {
        {std::string(4, '\0'), "CMod_LoadVisibility: test has a visibility lump of 4 bytes"},
        {TestSupport::VisibilityLump(10, 2, std::string(19, '\0')),
         "CMod_LoadVisibility: test has 10 clusters of 2 bytes in 19 bytes of rows"},
        {TestSupport::VisibilityLump(9, 1, std::string(9, '\0')),
         "CMod_LoadVisibility: test has 9 clusters of 1 bytes in 9 bytes of rows"},
        {TestSupport::VisibilityLump(0, 4, std::string(4, '\0')),
         "CMod_LoadVisibility: test has 0 clusters of 4 bytes in 4 bytes of rows"},
        {TestSupport::VisibilityLump(-2, 4, std::string(8, '\0')),
         "CMod_LoadVisibility: test has -2 clusters of 4 bytes in 8 bytes of rows"},
        {TestSupport::VisibilityLump(0x7fffffff, 0x7fffffff, std::string(8, '\0')),
         "CMod_LoadVisibility: test has 2147483647 clusters of 2147483647 bytes in 8 bytes of rows"},
    };
    for (const Case& c : cases) {
        MapBuilder map = TestSupport::BoxRoomMap();
        map.file.visibility = c.lump;
        EXPECT_EQ(c.message, LoadDrop(map.Bytes()));
    }
}

// Triangle soups are collided with only when worldspawn sets perPolyCollision, in any letter case,
// or the setting forces it. The first entity must be the worldspawn, so the key has no effect in
// an info_null. A key read before the text breaks off still counts, although the early end is
// logged.
TEST_F(CollisionLoad, WorldspawnDecidesOnTriangleSoups) {
    struct Case {
        std::string entities;
        bool force;
        bool collided;
        const char* logged;
    } cases[] = {
        {TestSupport::WorldspawnEntity({{"perPolyCollision", "1"}}), false, true, "map features per poly collision detection"},
        {TestSupport::WorldspawnEntity({{"PERPOLYCOLLISION", "1"}}), false, true, "map features per poly collision detection"},
        {TestSupport::WorldspawnEntity({{"perPolyCollision", "0"}}), false, false, ""},
        {TestSupport::WorldspawnEntity(), false, false, ""},
        {TestSupport::WorldspawnEntity(), true, true, ""},
        {"{\n\"classname\" \"info_null\"\n\"perPolyCollision\" \"1\"\n}\n", false, false,
         "expected worldspawn, found 'info_null'"},
        {"{\n\"perPolyCollision\" \"1\"\n", false, true, "unexpected end of entities string while parsing worldspawn"},
        {"", false, false, "unexpected end of entities string while parsing worldspawn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entities);
        MapBuilder map = TestSupport::BoxRoomMap();
        map.file.entities = c.entities;
        int soup = map.AddTriangleSoup(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}}, {0, 1, 2});
        // Must be set before the load, which is when the decision is made, and is set for every
        // case so that a forced one does not carry over to the next.
        CM_GetSettings().forceTriangles = c.force;
        std::string log = Logged([&] { EXPECT_EQ("", LoadDrop(map.Bytes())); });
        // A soup that is not collided with leaves a null pointer in its slot, so code that walks
        // cm.surfaces has to expect nulls.
        EXPECT_EQ(c.collided, cm.surfaces[soup] != nullptr);
        EXPECT_EQ(c.collided, cm.perPolyCollision || c.force);
        // An empty text means that the log is not checked for this case.
        if (*c.logged) {
            EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        }
        if (c.collided) {
            EXPECT_EQ(MST_TRIANGLE_SOUP, cm.surfaces[soup]->type);
            EXPECT_EQ(1, cm.surfaces[soup]->sc->numFacets);
        }
    }
}

TEST_F(CollisionLoad, EntityStringIsKeptWithItsTerminator) {
    MapBuilder map = TestSupport::BoxRoomMap();
    map.file.entities = TestSupport::WorldspawnEntity({{"message", "hello"}});
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    // The length does not count the terminator. Reading entityString as a C string below gives the
    // same text only if a zero byte follows the last character.
    EXPECT_EQ(static_cast<int>(map.file.entities.size()), cm.numEntityChars);
    EXPECT_EQ(map.file.entities, std::string(cm.entityString));
}

// Two indexes do not make a triangle. That is an error only for the collision code, so a map that
// does not collide with its soups still loads.
TEST_F(CollisionLoad, ShortTriangleSoupOnlyMattersWhenCollided) {
    for (bool collide : {false, true}) {
        MapBuilder map = TestSupport::BoxRoomMap();
        map.file.entities = TestSupport::WorldspawnEntity({{"perPolyCollision", collide ? "1" : "0"}});
        map.AddTriangleSoup(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}}, {0, 1});
        std::string drop = LoadDrop(map.Bytes());
        if (collide) {
            // Compares only the start of the message, whose remaining parameters are not fixed by
            // the test.
            EXPECT_EQ(0u, drop.find("CM_GenerateTriangleSoupCollide: bad parameters: (3, ")) << drop;
        } else {
            EXPECT_EQ("", drop);
        }
    }
}

// 65 x 65 is 4225 points and over the limit. 64 x 64 is 4096 and passes it, so that case reaches
// the next check, which wants odd sizes.
TEST_F(CollisionLoad, PatchSizeLimits) {
    struct Case {
        int width, height;
        const char* message;
    } cases[] = {
        {65, 65, "CMod_LoadSurfaces: MAX_PATCH_VERTS"},
        {64, 64, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {3, 3, ""},
    };
    for (const Case& c : cases) {
        MapBuilder map = TestSupport::BoxRoomMap();
        int patch = map.AddPatch(0, c.width, c.height, FlatPatch(c.width, c.height));
        EXPECT_EQ(c.message, LoadDrop(map.Bytes()));
        if (!*c.message) {
            ASSERT_TRUE(cm.surfaces[patch]);
            EXPECT_EQ(MST_PATCH, cm.surfaces[patch]->type);
            EXPECT_EQ(1, cm.surfaces[patch]->contents);
        }
    }
}

// Counts the allocated blocks to find leaks: loading the same bytes twice must end with the same
// number, which would grow if the first map were not freed.
TEST_F(CollisionLoad, EveryLoadFreesThePreviousMap) {
    std::string bytes = TestSupport::BoxRoomMap().Bytes();
    ASSERT_EQ("", LoadDrop(bytes));
    int blocks = CM_NumAllocatedBlocks();
    EXPECT_GT(blocks, 0);
    ASSERT_EQ("", LoadDrop(bytes));
    EXPECT_EQ(blocks, CM_NumAllocatedBlocks());
    CM_ClearMap();
    EXPECT_EQ(0, cm.numNodes);
    EXPECT_EQ(nullptr, cm.planes);
    // A load that fails late keeps nothing of what it allocated.
    MapBuilder late = TestSupport::BoxRoomMap();
    // The room itself is good and only its one surface is refused, so by then other parts of the
    // map have been allocated and must be released.
    late.AddPatch(0, 65, 65, FlatPatch(65, 65));
    ASSERT_EQ("CMod_LoadSurfaces: MAX_PATCH_VERTS", LoadDrop(late.Bytes()));
    EXPECT_EQ(0, CM_NumAllocatedBlocks());
}

// The number of areas is the highest area number plus one: area 255 gives 256, which is just
// allowed, and 256 gives 257. For 0x7fffffff the sum has to be made in more than 32 bits, or it
// would turn negative and slip under the limit.
TEST_F(CollisionLoad, MapsWithMoreAreasThanASnapshotCanNameAreRefused) {
    MapBuilder map = TestSupport::BoxRoomMap();
    while (map.file.leafs.size() < 300) map.file.leafs.push_back(map.file.leafs.back());
    map.file.leafs.back().area = 255;
    EXPECT_EQ("", LoadDrop(map.Bytes()));
    EXPECT_EQ(256, cm.numAreas);
    map.file.leafs.back().area = 256;
    EXPECT_EQ("CMod_LoadLeafs: test has 257 areas, more than the 256 a snapshot can hold", LoadDrop(map.Bytes()));
    map.file.leafs.back().area = 0x7fffffff;
    EXPECT_EQ("CMod_LoadLeafs: test has 2147483648 areas, more than the 256 a snapshot can hold", LoadDrop(map.Bytes()));
}

// Each case breaks one record of a good map.
TEST_F(CollisionLoad, BrokenIndexesAreRefused) {
    struct Case {
        const char* what;
        // Edits the good map before its bytes are written, so that a case reaches the one check it
        // is meant for.
        std::function<void(MapBuilder&)> damage;
        // The expected start of the drop message; null marks the case whose file is cut short
        // after writing.
        const char* message;
    };
    // The room has 6 brushes, 36 sides, one shader and no surfaces, so the first bad numbers are
    // 6, 36, 1 and 0. Brush 5 starts at side 30; moved by one, its six sides would end at 37. A
    // negative node child stands for leaf -1 - child, which makes -1 - leafs.size() the first leaf
    // past the end. Loops are refused because a walk down the tree would never finish.
    const Case cases[] = {
        {"short header", [](MapBuilder& m) { m.file.rawLumps[0] = ""; }, nullptr},
        {"lump past the end", [](MapBuilder& m) { m.file.headerOverrides[LUMP_PLANES] = {144, 0x100000}; },
         "CM_LoadMap: lump 2 of test lies outside the file"},
        {"negative offset", [](MapBuilder& m) { m.file.headerOverrides[LUMP_NODES] = {-16, 16}; },
         "CM_LoadMap: lump 3 of test lies outside the file"},
        {"negative length", [](MapBuilder& m) { m.file.headerOverrides[LUMP_PLANES] = {144, -16}; },
         "CM_LoadMap: lump 2 of test lies outside the file"},
        {"offset and length overflow", [](MapBuilder& m) { m.file.headerOverrides[LUMP_ENTITIES] = {0x7fffffff, 0x7fffffff}; },
         "CM_LoadMap: lump 0 of test lies outside the file"},
        {"node plane", [](MapBuilder& m) { m.file.nodes[0].planeNum = static_cast<int>(m.file.planes.size()); },
         "CMod_LoadNodes: node 0 has bad planeNum"},
        {"node child node", [](MapBuilder& m) { m.file.nodes[0].children[0] = static_cast<int>(m.file.nodes.size()); },
         "CMod_LoadNodes: node 0 has bad child"},
        {"node child leaf", [](MapBuilder& m) { m.file.nodes[0].children[1] = -1 - static_cast<int>(m.file.leafs.size()); },
         "CMod_LoadNodes: node 0 has bad child"},
        {"node child most negative", [](MapBuilder& m) { m.file.nodes[0].children[1] = INT32_MIN; },
         "CMod_LoadNodes: node 0 has bad child"},
        {"node cycle", [](MapBuilder& m) { m.file.nodes[1].children[0] = 0; }, "CMod_LoadNodes: node 1 loops back to node 0"},
        {"node self loop", [](MapBuilder& m) { m.file.nodes[0].children[1] = 0; }, "CMod_LoadNodes: node 0 loops back to node 0"},
        {"side plane", [](MapBuilder& m) { m.file.brushSides[3].planeNum = -1; }, "CMod_LoadBrushSides: bad planeNum: -1"},
        {"side shader", [](MapBuilder& m) { m.file.brushSides[3].shaderNum = 1; }, "CMod_LoadBrushSides: bad shaderNum: 1"},
        {"brush shader", [](MapBuilder& m) { m.file.brushes[2].shaderNum = -4; }, "CMod_LoadBrushes: bad shaderNum: -4"},
        {"brush sides past the end", [](MapBuilder& m) { m.file.brushes[5].firstSide += 1; },
         "CMod_LoadBrushes: brush 5 has bad sides (31 + 6 of 36)"},
        {"brush sides negative", [](MapBuilder& m) { m.file.brushes[1].numSides = -6; },
         "CMod_LoadBrushes: brush 1 has bad sides (6 + -6 of 36)"},
        {"brush of five sides", [](MapBuilder& m) { m.file.brushes[1].numSides = 5; },
         "CMod_LoadBrushes: brush 1 has 5 sides, fewer than its six axial ones"},
        {"leaf brushes past the end", [](MapBuilder& m) { m.file.leafs[0].numLeafBrushes = 1 + static_cast<int>(m.file.leafBrushes.size()); },
         "CMod_LoadLeafs: leaf 0 has bad leaf brushes"},
        {"leaf surfaces", [](MapBuilder& m) { m.file.leafs[2].firstLeafSurface = 3; m.file.leafs[2].numLeafSurfaces = 1; },
         "CMod_LoadLeafs: leaf 2 has bad leaf surfaces (3 + 1 of 0)"},
        {"leaf area", [](MapBuilder& m) { m.file.leafs[2].area = -2; }, "CMod_LoadLeafs: leaf 2 has bad area -2"},
        {"leaf cluster", [](MapBuilder& m) { m.file.leafs[2].cluster = 0x7fffffff; }, "CMod_LoadLeafs: leaf 2 has bad cluster 2147483647"},
        {"leaf brush number", [](MapBuilder& m) { m.file.leafBrushes[0] = 6; }, "CMod_LoadLeafBrushes: bad brush number 6"},
        {"leaf surface number",
         [](MapBuilder& m) {
             // The leaf's range of one entry is valid, so the load gets past the range check and
             // fails on the number itself, as the room has no surface 0.
             m.file.leafSurfaces.push_back(0);
             m.file.leafs[0].firstLeafSurface = 0;
             m.file.leafs[0].numLeafSurfaces = 1;
         },
         "CMod_LoadLeafSurfaces: bad surface number 0"},
        {"model brushes", [](MapBuilder& m) { m.file.models[0].numBrushes = 7; }, "CMod_LoadSubmodels: model 0 has bad brushes (0 + 7 of 6)"},
        {"model surfaces", [](MapBuilder& m) { m.file.models[0].firstSurface = -1; m.file.models[0].numSurfaces = 1; },
         "CMod_LoadSubmodels: model 0 has bad surfaces (-1 + 1 of 0)"},
        {"patch vertexes",
         [](MapBuilder& m) {
             int s = m.AddPatch(0, 3, 3, FlatPatch(3, 3));
             m.file.surfaces[s].firstVert = 1;
         },
         "CMod_LoadSurfaces: surface 0 has bad vertexes (1 + 9 of 9)"},
        {"patch shader",
         [](MapBuilder& m) {
             int s = m.AddPatch(0, 3, 3, FlatPatch(3, 3));
             m.file.surfaces[s].shaderNum = 9;
         },
         "CMod_LoadSurfaces: bad shaderNum: 9"},
        {"patch negative sizes",
         [](MapBuilder& m) {
             int s = m.AddPatch(0, 3, 3, FlatPatch(3, 3));
             // Both sizes are negated because their product is still 9; a check of the point count
             // alone would let them through.
             m.file.surfaces[s].patchWidth = -3;
             m.file.surfaces[s].patchHeight = -3;
         },
         "CM_GeneratePatchFacets: bad parameters: (-3, -3, "},
        {"soup index",
         [](MapBuilder& m) {
             // Without this key the soup would be skipped and its bad index never looked at. The
             // index 3 is one past the last of three vertexes.
             m.file.entities = TestSupport::WorldspawnEntity({{"perPolyCollision", "1"}});
             m.AddTriangleSoup(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}}, {0, 1, 3});
         },
         "CMod_LoadSurfaces: Bad index in trisoup surface"},
        {"soup indexes past the end",
         [](MapBuilder& m) {
             m.file.entities = TestSupport::WorldspawnEntity({{"perPolyCollision", "1"}});
             int s = m.AddTriangleSoup(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}}, {0, 1, 2});
             m.file.surfaces[s].firstIndex = 2;
         },
         "CMod_LoadSurfaces: surface 0 has bad indexes (2 + 3 of 3)"},
        {"soup vertexes past the end",
         [](MapBuilder& m) {
             m.file.entities = TestSupport::WorldspawnEntity({{"perPolyCollision", "1"}});
             int s = m.AddTriangleSoup(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}}, {0, 1, 2});
             m.file.surfaces[s].numVerts = 4;
         },
         "CMod_LoadSurfaces: surface 0 has bad vertexes (0 + 4 of 3)"},
        {"soup too many vertexes",
         [](MapBuilder& m) {
             m.file.entities = TestSupport::WorldspawnEntity({{"perPolyCollision", "1"}});
             int s = m.AddTriangleSoup(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}}, {0, 1, 2});
             // This also reaches past the vertex lump, but the size limit is what gets reported,
             // so it is checked before the range. The same holds for the index count in the next
             // case.
             m.file.surfaces[s].numVerts = 10001;
         },
         "CMod_LoadSurfaces: SHADER_MAX_VERTEXES"},
        {"soup too many indexes",
         [](MapBuilder& m) {
             m.file.entities = TestSupport::WorldspawnEntity({{"perPolyCollision", "1"}});
             int s = m.AddTriangleSoup(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}}, {0, 1, 2});
             m.file.surfaces[s].numIndexes = 60001;
         },
         "CMod_LoadSurfaces: SHADER_MAX_INDEXES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapBuilder map = TestSupport::BoxRoomMap();
        c.damage(map);
        std::string bytes = map.Bytes();
        if (!c.message) bytes.resize(100); // the short header case
        std::string drop = LoadDrop(bytes);
        if (!c.message) {
            EXPECT_EQ("CM_LoadMap: test is too short for a map header (100 bytes)", drop);
            // The refusal happens before any lump is read, so the checks below are left to the
            // other cases.
            continue;
        }
        EXPECT_EQ(0u, drop.find(c.message)) << drop;
        // Nothing half-checked stays behind.
        EXPECT_EQ(0, cm.numNodes);
        EXPECT_EQ(0, cm.numLeafs);
        vec3_t origin = {0, 0, 0};
        // A point query must still work on the emptied model and find nothing, without walking
        // nodes that are no longer there.
        EXPECT_EQ(0, CM_PointContents(origin, 0));
    }
}

TEST_F(CollisionLoad, DebugDrawingHasNothingSelectedAfterALoad) {
    // The patch gives the map a curved surface that could be drawn, so zero calls mean that none
    // was selected and not that none existed.
    MapBuilder map = TestSupport::BoxRoomMap();
    map.AddPatch(0, 3, 3, FlatPatch(3, 3));
    ASSERT_EQ("", LoadDrop(map.Bytes()));
    // Static so that the lambda can count without a capture, since only a lambda without captures
    // converts to a plain function pointer. It keeps its value between runs and is therefore reset
    // before use.
    static int calls;
    calls = 0;
    CM_DrawDebugSurface([](int, int, float*) { calls++; });
    EXPECT_EQ(0, calls);
}

} // namespace
