// Loading map files into the renderer's world: the generated lit room in both
// versions, the refusals of broken maps, fogs, visibility and inline models.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/filesystem/File.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/world/WorldTestHelpers.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

using TestSupport::BspFile;
using TestSupport::MapBuilder;
using TestSupport::Vec3;

// These tests turn generated or edited map files into bytes, load them and compare the resulting
// world, its queries and its log lines with known numbers. Load is used where a map must load, and
// LoadDrop returns the drop message, or "<no drop>" when there was none. State lives in the global
// tr: a loaded world refuses the next load until R_InitWorldState clears it, while a failed load
// leaves nothing to clear. Settings outside tr, such as the 3D texture limit, log level and
// package paths, are put back by the tests that change them.
class WorldLoad : public WorldTest::WorldFixture {};

// Row bits of a cluster list.
std::string Row(std::initializer_list<int> clusters) {
    // A row is a single byte, so it holds clusters 0 to 7: Row({1, 2}) sets bits 1 and 2 and gives
    // 0x06. Rows joined with + form a table for a lump whose rows are one byte long.
    std::string row(1, '\0');
    for (int c : clusters)
        row[0] = static_cast<char>(row[0] | (1 << c));
    return row;
}

TEST_F(WorldLoad, LitRoomLoadsTheSameInBothVersions) {
    // The counts that must not depend on the file version. The comparison works on raw bytes, so
    // the struct has to stay free of padding; with nothing but int members it is.
    struct Digest {
        int surfaces, shaders, planes, nodes, leaves, fogs, verts, triangles, lightGridPoints, lights;
        bool operator==(const Digest& o) const { return !memcmp(this, &o, sizeof(*this)); }
    };
    std::vector<Digest> digests;
    // 46 is the Q3 version and 47 the ET version, the two that the version check accepts.
    for (int version : {46, 47}) {
        SCOPED_TRACE(version);
        R_InitWorldState();
        Load(TestSupport::LitRoomMap().Bytes(version));
        const world_t& w = World();
        EXPECT_STREQ("maps/test.bsp", w.name);
        EXPECT_STREQ("test", w.baseName);
        EXPECT_EQ(4, w.numShaders);
        EXPECT_EQ(7, w.numSurfaces);
        EXPECT_EQ(1, w.numModels);
        EXPECT_GT(w.dataSize, 0);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(SF_FACE, *w.surfaces[i].data) << i;
        EXPECT_EQ(SF_GRID, *w.surfaces[6].data);
        EXPECT_STREQ("textures/wall", w.surfaces[0].shader->name);
        EXPECT_EQ(SHADER_3D_STATIC, w.surfaces[0].shader->kind);
        // One stored lightmap: the small atlas, every lit surface on tile 0.
        EXPECT_EQ(1024, tr.fatLightmapSize);
        // Eight tiles side by side in 1024 texels leave 128 texels for each lightmap.
        EXPECT_EQ(8, tr.fatLightmapStep);
        EXPECT_EQ(0, w.surfaces[0].lightmapNum);
        // The light grid over the room: 9 x 9 x 5 points at spacing 64, 64, 128.
        EXPECT_EQ(9, w.lightGridBounds[0]);
        EXPECT_EQ(9, w.lightGridBounds[1]);
        EXPECT_EQ(5, w.lightGridBounds[2]);
        EXPECT_FLOAT_EQ(-256, w.lightGridOrigin[0]);
        // Every face, and the patch's grid, is in the world buffers.
        const auto* grid = reinterpret_cast<const gridSurface_t*>(w.surfaces[6].data);
        // A face of the room has four corners and two triangles. The patch is turned into a grid
        // whose size depends on its subdivision, so its share is read from the loaded surface
        // instead of being written here.
        EXPECT_EQ(6 * 4 + grid->numVerts, w.numVerts);
        EXPECT_EQ(6 * 2 + grid->numTriangles, w.numTriangles);
        EXPECT_EQ(nullptr, w.vis);
        // Nodes and leaves share one array, so the leaf count is what remains after the inner
        // nodes.
        digests.push_back({w.numSurfaces, w.numShaders, w.numPlanes, w.numNodes, w.numNodes - w.numInnerNodes,
                           w.numFogs, w.numVerts, w.numTriangles, w.numLightGridPoints, w.numLights});
    }
    EXPECT_TRUE(digests[0] == digests[1]);
}

TEST_F(WorldLoad, ALightGridLargerThanA3DTextureFallsBackToTheDefault) {
    // The room's grid is 9 points wide; the driver's limit decides.
    struct Case {
        int limit;
        int points;
    };
    // glConfig2 is global and outlives the test, so the old limit is kept and put back at the end.
    const int saved = glConfig2.max3DTextureSize;
    // Limit 0 sets no bound, and 9 just fits the 9 points of the widest axis; both keep all 405
    // points. With 8 the grid is one point too wide, and a single default point takes its place.
    for (const Case& c : {Case{0, 9 * 9 * 5}, Case{9, 9 * 9 * 5}, Case{8, 1}}) {
        SCOPED_TRACE(c.limit);
        glConfig2.max3DTextureSize = c.limit;
        R_InitWorldState();
        LogCapture log;
        Load(TestSupport::LitRoomMap().Bytes());
        EXPECT_EQ(c.points, World().numLightGridPoints);
        // The warning must appear exactly when the default grid was used.
        EXPECT_EQ(c.points == 1, log.Has("exceeds the 3D texture size 8, default light grid used"));
    }
    glConfig2.max3DTextureSize = saved;
}

TEST_F(WorldLoad, FogVolumesTakeTheirBrushAndMaterial) {
    // Stands in for the material lookup so that the fog parameters are known numbers. The returned
    // pointer is used after the call, so the records are static; names containing "fog" share one
    // record and the other names share the second.
    R_SetWorldMaterialFinder([](const char* name, shaderType_t kind, int lightmap) -> const worldMaterial_t* {
        static worldMaterial_t fog;
        static worldMaterial_t other;
        worldMaterial_t& m = strstr(name, "fog") ? fog : other;
        // The records start zeroed and the last byte is never written, so a name that fills the
        // buffer still ends in a terminator.
        strncpy(m.name, name, sizeof(m.name) - 1);
        m.kind = kind;
        m.lightmapIndex = lightmap;
        m.index = 1;
        // A colour and a depth of 256. The checks below look for these numbers again in the fog's
        // colour, its coordinate scale and the global fog parameters.
        if (&m == &fog) m.fogParms = {{0.5f, 0.25f, 1.0f}, 256};
        return &m;
    });
    struct Case {
        const char* name;
        // Brush number in the fog record; -1 stands for a fog without a brush that covers the
        // whole world.
        int brush;
        // The brush side through which the fog is seen. -1 and numbers past the brush's sides both
        // load as a fog without a surface, not as an error.
        int visibleSide;
        Vec3 mins, maxs;
        bool global, hasSurface;
        float surface[4];
    };
    // The surface plane is stored turned around. The top side has normal (0, 0, 1) and distance
    // -192, which becomes (0, 0, -1) and 192.
    const Case cases[] = {
        // The room's fog brush, seen through its top (side 5, +z at -192).
        {"brush, top side", 6, 5, {-128, -128, -256}, {128, 128, -192}, false, true, {0, 0, -1, 192}},
        {"brush, no side", 6, -1, {-128, -128, -256}, {128, 128, -192}, false, false, {}},
        {"brush, side beyond the sides", 6, 1000, {-128, -128, -256}, {128, 128, -192}, false, false, {}},
        // A whole-world fog has no brush to take a side of.
        {"whole world", -1, 0, {-131072, -131072, -131072}, {131072, 131072, 131072}, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R_InitWorldState();
        MapBuilder map = TestSupport::LitRoomMap();
        map.file.fogs = TestSupport::FogRecord("textures/fog", c.brush, c.visibleSide);
        Load(map.Bytes());
        const world_t& w = World();
        // Slot 0 is reserved for "no fog", so the one record of the lump lands in slot 1.
        ASSERT_EQ(2, w.numFogs);
        const worldFog_t& fog = w.fogs[1];
        for (int k = 0; k < 3; k++) {
            EXPECT_FLOAT_EQ(c.mins[k], fog.bounds[0][k]);
            EXPECT_FLOAT_EQ(c.maxs[k], fog.bounds[1][k]);
        }
        EXPECT_EQ(c.brush, fog.originalBrushNumber);
        EXPECT_FLOAT_EQ(0.25f, fog.color[1]);
        EXPECT_FLOAT_EQ(1, fog.alpha);
        // The scale is one over eight times the depth: 1 / (256 * 8) equals 0.125 / 256.
        EXPECT_FLOAT_EQ(0.125f / 256, fog.fogCoordScale);
        // An index into the fogs: 1 for the whole-world fog, -1 when no fog is global.
        EXPECT_EQ(c.global ? 1 : -1, w.globalFog);
        if (c.global) {
            EXPECT_FLOAT_EQ(0.5f, w.globalFogParms[0]);
            EXPECT_FLOAT_EQ(256, w.globalFogParms[3]);
        }
        EXPECT_EQ(c.hasSurface, fog.hasSurface);
        if (c.hasSurface) {
            for (int k = 0; k < 4; k++)
                EXPECT_FLOAT_EQ(c.surface[k], fog.surface[k]) << k;
        }
    }
}

TEST_F(WorldLoad, NoFogLumpKeepsTheReservedSlot) {
    MapBuilder map = TestSupport::LitRoomMap();
    map.file.fogs.clear();
    // Lowered for this load so that debug lines reach the capture, and set back to NOTICE right
    // after it, because the default logger is shared with the other tests.
    Log::DefaultLogger().SetLevel(Log::Level::DEBUG);
    LogCapture log;
    Load(map.Bytes());
    Log::DefaultLogger().SetLevel(Log::Level::NOTICE);
    EXPECT_EQ(1, World().numFogs);
    EXPECT_EQ(-1, World().globalFog);
    EXPECT_TRUE(log.Has("no fog volumes loaded"));
    EXPECT_TRUE(log.Has("----- RE_LoadWorldMap( maps/test.bsp ) -----"));
}

// Fog numbers the fog lump does not hold (editors write 0 into maps without
// fog volumes) load as no fog, with a warning.
TEST_F(WorldLoad, FogNumbersOutsideTheFogLumpMeanNoFog) {
    // In the file fogs count from 0 and -1 means none; in the loaded surface the index is one
    // higher, so 0 means none.
    const struct {
        const char* name;
        bool emptyLump;
        int fogNum;
    } cases[] = {{"fog 0 of an empty lump", true, 0}, {"past the last fog", false, 1}, {"below -1", false, -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R_InitWorldState();
        MapBuilder map = TestSupport::LitRoomMap();
        if (c.emptyLump) map.file.fogs.clear();
        map.file.surfaces[3].fogNum = c.fogNum;
        // A second surface as a control. Where the lump holds a fog, its number 0 must load as
        // index 1, which shows that only the bad number is dropped; with an emptied lump it uses
        // the regular -1.
        map.file.surfaces[4].fogNum = c.emptyLump ? -1 : 0;
        LogCapture log;
        // A bad fog number costs the surface its fog, never the map its load.
        ASSERT_EQ("<no drop>", LoadDrop(map.Bytes()));
        ASSERT_NE(nullptr, tr.world);
        EXPECT_EQ(0, World().surfaces[3].fogIndex);
        EXPECT_EQ(c.emptyLump ? 0 : 1, World().surfaces[4].fogIndex);
        EXPECT_TRUE(log.Has("LoadMap: surface 3 has bad fog number " + std::to_string(c.fogNum) + ", drawn without fog"))
            << log.Text();
    }
}

// Maps whose flares all name fog 0 without a fog lump warn once per load,
// not once per flare.
TEST_F(WorldLoad, BadFogNumbersWarnOncePerMap) {
    MapBuilder map = TestSupport::LitRoomMap();
    map.file.fogs.clear();
    const int wall = 1;
    // The flares stand 5 units apart from x = -200 to x = 165, within the room.
    for (int i = 0; i < 74; i++) {
        const float x = -200.0f + 5 * i;
        // AddFlare returns the new surface's number, which the next line needs to give it the bad
        // fog.
        const int flare = map.AddFlare(wall, {x, 0, 200}, {1, 1, 1}, {0, 0, -1});
        map.file.surfaces[static_cast<size_t>(flare)].fogNum = 0;
    }
    const std::string bytes = map.Bytes();
    // The second load checks that the warning comes back for a new load and is not held back for
    // the rest of the process.
    for (int load = 0; load < 2; load++) {
        SCOPED_TRACE(load);
        R_InitWorldState();
        LogCapture log;
        ASSERT_EQ("<no drop>", LoadDrop(bytes));
        int warnings = 0;
        for (const std::string& line : log.Lines())
            if (line.find("bad fog number") != std::string::npos) warnings++;
        // One line for 74 bad surfaces; the text of the log is printed if the count is off.
        EXPECT_EQ(1, warnings) << log.Text();
        int fogged = 0;
        for (int i = 0; i < World().numSurfaces; i++) fogged += World().surfaces[i].fogIndex != 0;
        EXPECT_EQ(0, fogged);
    }
}

TEST_F(WorldLoad, VisibilityAnswersPointQueries) {
    BspFile f = WorldTest::ThreeClusterFile();
    // 0 sees 1, 1 sees everything, 2 sees 1.
    f.visibility = TestSupport::VisibilityLump(3, 1, Row({0, 1}) + Row({0, 1, 2}) + Row({1, 2}));
    Load(f.Bytes());
    const world_t& w = World();
    EXPECT_EQ(3, w.numClusters);
    EXPECT_EQ(64, w.noVisRowBytes);
    // The map is split at x = 0 and x = 100, so x = -50, 50 and 200 fall into clusters 0, 1 and 2.
    // The last point lies exactly on the first plane.
    const vec3_t p0 = {-50, 0, 0}, p1 = {50, 0, 0}, p2 = {200, 0, 0}, onPlane = {0, 0, 0};
    EXPECT_EQ(0, R_PointInLeaf(p0)->cluster);
    EXPECT_EQ(2, R_PointInLeaf(p2)->cluster);
    // A point on a node's plane goes to the back.
    EXPECT_EQ(0, R_PointInLeaf(onPlane)->cluster);
    EXPECT_TRUE(R_InPVS(p0, p1));
    EXPECT_FALSE(R_InPVS(p0, p2));
    EXPECT_FALSE(R_InPVS(p2, p0));
    // 0 sees 1, which sees 2.
    EXPECT_TRUE(R_InPVSOfPVS(p0, p2));
    // The same one step further in the other direction: 2 sees 1, and 1 sees 0.
    EXPECT_TRUE(R_InPVSOfPVS(p2, p0));
    // Leaves follow the inner nodes in the array, so leaf n is at numInnerNodes + n.
    EXPECT_EQ(w.nodes + w.numInnerNodes + 2, R_PointInLeaf(p2));
    // Leaf 2 hangs below node 1, and node 1 below the root.
    EXPECT_EQ(w.nodes, R_PointInLeaf(p2)->parent->parent);
}

TEST_F(WorldLoad, VisibilityEdgeCases) {
    {
        SCOPED_TRACE("no visibility: everything visible");
        Load(WorldTest::ThreeClusterFile().Bytes());
        EXPECT_EQ(nullptr, World().vis);
        EXPECT_EQ(nullptr, World().pvsOfPvs);
        const vec3_t a = {-50, 0, 0}, b = {200, 0, 0};
        EXPECT_TRUE(R_InPVS(a, b));
        EXPECT_TRUE(R_InPVSOfPVS(b, a));
    }
    {
        SCOPED_TRACE("rows of the collision model are used in place");
        R_InitWorldState();
        // Each cluster sees only itself here, while the lump below lets all three see each other,
        // so the answers tell which table was used. The array is static because the world keeps
        // the pointer.
        static const uint8_t rows[3] = {0x1, 0x2, 0x4};
        // Has to come before the load, which takes these rows as its vis table in place of the
        // lump's.
        RE_SetWorldVisData(rows);
        BspFile f = WorldTest::ThreeClusterFile();
        f.visibility = TestSupport::VisibilityLump(3, 1, Row({0, 1, 2}) + Row({0, 1, 2}) + Row({0, 1, 2}));
        Load(f.Bytes());
        EXPECT_EQ(rows, World().vis);
        const vec3_t a = {-50, 0, 0}, b = {50, 0, 0};
        // The lump says yes to this pair; the no comes from the rows handed in.
        EXPECT_FALSE(R_InPVS(a, b));
        EXPECT_TRUE(R_InPVS(b, b));
    }
    {
        SCOPED_TRACE("the lump's cluster count wins; a cluster past the rows is not visible");
        R_InitWorldState();
        BspFile f = WorldTest::ThreeClusterFile();
        // Two rows for a map whose leaves name clusters 0, 1 and 2, so cluster 2 lies past the
        // table.
        f.visibility = TestSupport::VisibilityLump(2, 1, Row({0, 1}) + Row({0, 1}));
        Load(f.Bytes());
        EXPECT_EQ(2, World().numClusters);
        EXPECT_EQ(64, World().noVisRowBytes);
        const vec3_t a = {-50, 0, 0}, b = {50, 0, 0}, c = {200, 0, 0};
        EXPECT_TRUE(R_InPVS(a, b));
        // Cluster 2 has no row of its own: it sees everything.
        EXPECT_TRUE(R_InPVS(c, a));
    }
    {
        SCOPED_TRACE("a point outside the map (cluster -1) is not visible");
        R_InitWorldState();
        BspFile f = WorldTest::ThreeClusterFile();
        // Leaf 2 covers x above 100, so the point at x = 200 now lies outside the map.
        f.leafs[2].cluster = -1;
        f.visibility = TestSupport::VisibilityLump(2, 1, Row({0, 1}) + Row({0, 1}));
        Load(f.Bytes());
        const vec3_t a = {-50, 0, 0}, outside = {200, 0, 0};
        // The answer depends on the direction. Cluster -1 is never seen from a cluster with a row,
        // but as the viewer it has no row to rule anything out and sees everything.
        EXPECT_FALSE(R_InPVS(a, outside));
        EXPECT_TRUE(R_InPVS(outside, a));
    }
}

TEST_F(WorldLoad, VisibleFromVisibleWidensEveryByteOfARow) {
    // 130 clusters in rows of 17 bytes, so rows end past their last whole
    // word: 0 sees 70, 70 sees 129, 129 sees 5.
    const int clusters = 130, bytes = 17;
    std::string rows(static_cast<size_t>(clusters) * bytes, '\0');
    // Cluster c is bit c % 8 of byte c / 8 in its row. Cluster 129 is bit 1 of byte 16, the
    // left-over byte that a loop over whole words would miss.
    auto see = [&](int from, int to) { rows[from * bytes + to / 8] |= static_cast<char>(1 << (to % 8)); };
    see(0, 70);
    see(70, 129);
    see(129, 5);
    // The lump's cluster count is independent of the tree, so a map with three leaves can carry
    // 130 rows.
    BspFile f = WorldTest::ThreeClusterFile();
    f.visibility = TestSupport::VisibilityLump(clusters, bytes, rows);
    Load(f.Bytes());
    const world_t& w = World();
    auto seen = [&](const uint8_t* table, int from, int to) {
        return (table[from * bytes + to / 8] >> (to % 8)) & 1;
    };
    EXPECT_TRUE(seen(w.pvsOfPvs, 0, 70));
    EXPECT_TRUE(seen(w.pvsOfPvs, 0, 129));
    // Widening goes one step only. 0 reaches 129 through 70, but 5 would need a second step.
    EXPECT_FALSE(seen(w.pvsOfPvs, 0, 5));
    EXPECT_TRUE(seen(w.pvsOfPvs, 70, 5));
    EXPECT_TRUE(seen(w.pvsOfPvs, 129, 5));
    // The plain table must stay as loaded; only pvsOfPvs is widened.
    EXPECT_FALSE(seen(w.vis, 0, 129));
    int setBits = 0;
    for (size_t i = 0; i < rows.size(); i++) setBits += __builtin_popcount(w.pvsOfPvs[i]);
    // Row 0 holds 70 and 129, row 70 holds 129 and 5, and row 129 holds 5. Clusters do not see
    // themselves here, so any further bit would be a stray one.
    EXPECT_EQ(5, setBits);
}

// Rows of every shape the widening reads by spans: empty, one bit, bits at
// both ends, runs around the diagonal, dense, and padding bits past the last
// cluster (which name no row); against the widening done bit by bit.
TEST_F(WorldLoad, VisibleFromVisibleMatchesBitByBitOnRowsOfEveryShape) {
    // 1037 bits would fit in 130 bytes. With 131 there are 1048 bits per row, and the last 11 are
    // padding.
    const int clusters = 1037, bytes = 131;
    // A fixed seed gives the same rows in each run, and the trace prints it with a failure.
    const unsigned seed = 20261227;
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto makeRows = [&] {
        std::string rows(static_cast<size_t>(clusters) * bytes, '\0');
        auto see = [&](int from, int to) { rows[from * bytes + to / 8] |= static_cast<char>(1 << (to % 8)); };
        for (int r = 0; r < clusters; r++) {
            // Picks one of the six shapes for each row; case 0 leaves the row empty.
            switch (random() % 6) {
            case 0: break;
            case 1: see(r, static_cast<int>(random() % clusters)); break;
            case 2:
                see(r, 0);
                see(r, clusters - 1);
                break;
            case 3:
                // Up to nine clusters on either side of the diagonal, cut at the ends of the
                // table: row 0 gets clusters 0 to 9.
                for (int c = std::max(0, r - 9); c < std::min(clusters, r + 10); c++) see(r, c);
                break;
            case 4:
                for (int c = 0; c < clusters; c++)
                    if (random() % 3 == 0) see(r, c);
                break;
            case 5:
                // Padding only (clusters 1037 to 1047), and a bit at the
                // start of the row's last block.
                rows[r * bytes + bytes - 2] |= static_cast<char>(0xE0);
                // Together with the line above: bits 5 to 7 of byte 129 stand for 1037 to 1039,
                // and byte 130 for 1040 to 1047.
                rows[r * bytes + bytes - 1] |= static_cast<char>(0xFF);
                see(r, 1024);
                break;
            }
        }
        return rows;
    };
    // The plain version that the loader is measured against. It starts from rows and, for each
    // cluster that seen marks as visible, adds that cluster's row from rows. Writing into a copy
    // keeps the result at one step, since no widened row is read back.
    auto widened = [&](const std::string& rows, const std::string& seen) {
        std::string out = rows;
        for (int r = 0; r < clusters; r++) {
            // Stops at the cluster count, so padding bits never pick a row. They still travel
            // along as part of the bytes that are added.
            for (int c = 0; c < clusters; c++) {
                if (!((seen[r * bytes + c / 8] >> (c % 8)) & 1)) continue;
                for (int k = 0; k < bytes; k++) out[r * bytes + k] |= seen[c * bytes + k];
            }
        }
        return out;
    };
    const std::string rows = makeRows();
    BspFile f = WorldTest::ThreeClusterFile();
    f.visibility = TestSupport::VisibilityLump(clusters, bytes, rows);
    {
        SCOPED_TRACE("the lump's own rows");
        Load(f.Bytes());
        const world_t& w = World();
        ASSERT_EQ(clusters, w.numClusters);
        ASSERT_EQ(bytes, w.clusterBytes);
        // The rows are compared whole, padding bits included.
        EXPECT_EQ(rows, std::string(reinterpret_cast<const char*>(w.vis), rows.size()));
        EXPECT_EQ(widened(rows, rows), std::string(reinterpret_cast<const char*>(w.pvsOfPvs), rows.size()));
    }
    {
        SCOPED_TRACE("the collision model's rows widen the lump's");
        // Has to outlive the queries and comparisons below, because the world points at its bytes
        // instead of copying them.
        const std::string other = makeRows();
        R_InitWorldState();
        RE_SetWorldVisData(reinterpret_cast<const uint8_t*>(other.data()));
        Load(f.Bytes());
        const world_t& w = World();
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(other.data()), w.vis);
        // The rows handed in decide which clusters count as seen, but the bits that are added, and
        // those the result starts from, are the lump's.
        EXPECT_EQ(widened(rows, other), std::string(reinterpret_cast<const char*>(w.pvsOfPvs), rows.size()));
    }
}

// Without a world the leaf lookup drops. R_InPVS gives the same message because it looks up its
// points through R_PointInLeaf, while the token reader just reports the end of the text.
TEST_F(WorldLoad, QueriesWithoutAWorldDrop) {
    const vec3_t p = {0, 0, 0};
    EXPECT_EQ("R_PointInLeaf: bad model", TestSupport::DropMessage([&] { R_PointInLeaf(p); }));
    EXPECT_EQ("R_PointInLeaf: bad model", TestSupport::DropMessage([&] { R_InPVS(p, p); }));
    char token[16];
    EXPECT_EQ(0, R_GetEntityToken(token, sizeof(token)));
}

// Each row breaks one thing in a fresh lit room. The load must drop with the reason for that very
// fault, which also shows that no earlier check caught it, and must leave no world behind.
TEST_F(WorldLoad, BrokenMapsDropWithTheirReason) {
    using Edit = std::function<void(MapBuilder&)>;
    struct Case {
        const char* name;
        Edit edit;
        // Only the start of the message is compared, so a row can leave off parts that vary, such
        // as the file's size.
        std::string message;
    };
    // Returns a reference, so that an edit changes the map and not a copy.
    auto surface = [](MapBuilder& m, int n) -> TestSupport::BspSurface& { return m.file.surfaces[n]; };
    // The odd lumps are one byte short of a record: planes take 16 bytes, surfaces 104 and nodes
    // 36. The six faces use 24 of the 33 vertices; the patch has width 3, so a height of 63 asks
    // for 189 more. A visibility lump has 8 header bytes before its rows: three bytes of rows make
    // 11. Nine clusters need two bytes per row, not one. 2^20 rows of 2^17 bytes make 2^37, which
    // is 0 in 32 bits, so that check needs a wider product.
    const Case cases[] = {
        {"wrong version", [](MapBuilder& m) { m.file.version = 45; },
         "RE_LoadWorldMap: maps/test.bsp has wrong version number (45 should be 47 for ET or 46 for Q3)"},
        {"lump past the end",
         [](MapBuilder& m) {
             // Offset and length of the lump. The length is that of one lightmap, 128 * 128 * 3
             // bytes, so only the offset is out of bounds.
             m.file.headerOverrides[14] = {1000000, 49152};
         },
         "LoadMap: lump 14 of maps/test.bsp lies outside the file (1000000 + 49152 of "},
        {"negative lump length",
         [](MapBuilder& m) {
             // The offset lies within the file, so the negative length alone has to be noticed.
             m.file.headerOverrides[15] = {200, -8};
         },
         "LoadMap: lump 15 of maps/test.bsp lies outside the file (200 + -8 of "},
        {"funny plane lump", [](MapBuilder& m) { m.file.rawLumps[2] = std::string(15, '\0'); },
         "LoadMap: funny lump size in maps/test.bsp"},
        {"funny surface lump", [](MapBuilder& m) { m.file.rawLumps[13] = std::string(103, '\0'); },
         "LoadMap: funny lump size in maps/test.bsp"},
        {"funny node lump", [](MapBuilder& m) { m.file.rawLumps[3] = std::string(35, '\0'); },
         "LoadMap: funny lump size in maps/test.bsp"},
        {"funny fog lump", [](MapBuilder& m) { m.file.fogs += "x"; }, "LoadMap: funny lump size in maps/test.bsp"},
        {"mark surface out of range", [](MapBuilder& m) { m.file.leafSurfaces[0] = 99; },
         "LoadMap: invalid surface number 99"},
        {"surface type 7", [&](MapBuilder& m) { surface(m, 0).surfaceType = 7; }, "Bad surfaceType"},
        {"surface type 0", [&](MapBuilder& m) { surface(m, 0).surfaceType = 0; }, "Bad surfaceType"},
        {"patch 65 wide", [&](MapBuilder& m) { surface(m, 6).patchWidth = 65; }, "ParseMesh: bad size"},
        {"patch of even width", [&](MapBuilder& m) { surface(m, 6).patchWidth = 2; }, "ParseMesh: bad size"},
        {"patch of negative height", [&](MapBuilder& m) { surface(m, 6).patchHeight = -3; }, "ParseMesh: bad size"},
        {"patch past the vertices", [&](MapBuilder& m) { surface(m, 6).patchHeight = 63; },
         "LoadMap: surface 6 has bad vertices (24 + 189 of 33)"},
        {"face index past its vertices", [&](MapBuilder& m) { m.file.indexes[surface(m, 2).firstIndex + 1] = 4; },
         "Bad index in face surface"},
        {"negative face index", [&](MapBuilder& m) { m.file.indexes[0] = -1; }, "Bad index in face surface"},
        {"face indexes past the lump", [&](MapBuilder& m) { surface(m, 5).numIndexes = 600; },
         "LoadMap: surface 5 has bad indexes (30 + 600 of 36)"},
        {"face vertices past the lump", [&](MapBuilder& m) { surface(m, 1).firstVert = -4; },
         "LoadMap: surface 1 has bad vertices (-4 + 4 of 33)"},
        {"material number", [&](MapBuilder& m) { surface(m, 3).shaderNum = 9; }, "ShaderForShaderNum: bad num 9"},
        {"fog brush", [](MapBuilder& m) { m.file.fogs = TestSupport::FogRecord("textures/fog", 7, 5); },
         "fog brushNumber out of range"},
        {"fog brush below -1", [](MapBuilder& m) { m.file.fogs = TestSupport::FogRecord("textures/fog", -2, 5); },
         "fog brushNumber out of range"},
        {"fog brush sides", [](MapBuilder& m) { m.file.brushes[6].firstSide = 40; },
         "fog brush sideNumber out of range"},
        {"fog brush side plane", [](MapBuilder& m) { m.file.brushSides[36].planeNum = 5000; },
         "LoadMap: brush side 36 has bad plane 5000"},
        {"node plane", [](MapBuilder& m) { m.file.nodes[0].planeNum = -1; }, "LoadMap: node 0 has bad plane -1"},
        {"node child loops back", [](MapBuilder& m) { m.file.nodes[1].children[0] = 0; },
         "LoadMap: node 1 has bad child 0"},
        {"node child shared", [](MapBuilder& m) { m.file.nodes[0].children[1] = m.file.nodes[0].children[0]; },
         "LoadMap: node 0 has bad child 1"},
        {"node leaf child", [](MapBuilder& m) { m.file.nodes[0].children[1] = -10000; },
         "LoadMap: node 0 has bad child -10000"},
        {"leaf cluster", [](MapBuilder& m) { m.file.leafs[0].cluster = 1 << 30; },
         "LoadMap: leaf 0 has bad cluster 1073741824"},
        {"leaf surfaces", [](MapBuilder& m) { m.file.leafs[1].numLeafSurfaces = 1 << 30; },
         "LoadMap: leaf 1 has bad surfaces ("},
        {"no leaves", [](MapBuilder& m) { m.file.leafs.clear(); }, "LoadMap: maps/test.bsp has no leaves"},
        {"model surfaces", [](MapBuilder& m) { m.file.models[0].numSurfaces = 8; },
         "LoadMap: model 0 has bad surfaces (0 + 8 of 7)"},
        {"no models", [](MapBuilder& m) { m.file.models.clear(); }, "LoadMap: maps/test.bsp has no world model"},
        {"visibility rows past the lump",
         [](MapBuilder& m) { m.file.visibility = TestSupport::VisibilityLump(1000, 125, "abc"); },
         "LoadMap: maps/test.bsp has a bad visibility header (1000 clusters of 125 bytes in 11)"},
        {"visibility rows too short for their clusters",
         [](MapBuilder& m) { m.file.visibility = TestSupport::VisibilityLump(9, 1, std::string(9, '\xff')); },
         "LoadMap: maps/test.bsp has a bad visibility header (9 clusters of 1 bytes in 17)"},
        {"visibility product past 32 bits",
         [](MapBuilder& m) { m.file.visibility = TestSupport::VisibilityLump(1 << 20, 1 << 17, "x"); },
         "LoadMap: maps/test.bsp has a bad visibility header (1048576 clusters of 131072 bytes in 9)"},
        {"visibility lump without header", [](MapBuilder& m) { m.file.visibility = "abc"; },
         "LoadMap: maps/test.bsp has a visibility lump of 3 bytes"},
        {"light grid spacing 0",
         [](MapBuilder& m) {
             // One bad axis is enough to refuse the grid; the other two keep their usual spacing.
             m.file.entities = TestSupport::WorldspawnEntity({{"gridsize", "0 64 128"}});
         },
         "R_LoadLightGrid: maps/test.bsp has a bad light grid size (0.000000 64.000000 128.000000)"},
        {"light grid spacing negative",
         [](MapBuilder& m) {
             m.file.entities = TestSupport::WorldspawnEntity({{"gridsize", "64 -1 128"}});
         },
         "R_LoadLightGrid: maps/test.bsp has a bad light grid size (64.000000 -1.000000 128.000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R_InitWorldState();
        MapBuilder map = TestSupport::LitRoomMap();
        c.edit(map);
        std::string message = LoadDrop(map.file.Bytes());
        // Position 0 means that the message begins with the expected text.
        EXPECT_EQ(0u, message.find(c.message)) << c.name << ": " << message;
        // A drop in the middle of a load must not leave a half-built world in tr, nor the flag
        // that refuses the next load.
        EXPECT_EQ(nullptr, tr.world);
        EXPECT_FALSE(tr.worldMapLoaded);
    }
    // Needs no reset before it, since the last broken map left no world.
    EXPECT_EQ("LoadMap: maps/test.bsp is too short for a map header (10 bytes)", LoadDrop(std::string(10, 'x')));
}

TEST_F(WorldLoad, ASecondLoadIsRefusedButAFailedOneIsNot) {
    MapBuilder broken = TestSupport::LitRoomMap();
    broken.file.leafSurfaces[0] = 99;
    // The registry already holds records before any map is loaded, so the checks below compare
    // against this count.
    int modelsBefore = R_NumModels();
    EXPECT_EQ("LoadMap: invalid surface number 99", LoadDrop(broken.Bytes()));
    // A map that failed at its inline models hands back the ones it made.
    MapBuilder lateFailure = TestSupport::LitRoomMap();
    // Model 1 asks for surfaces 5 to 13 of 7. Model 0 is sound and already has its registry record
    // by then, which the failed load has to give back.
    lateFailure.file.models.push_back({{0, 0, 0}, {1, 1, 1}, 5, 9, 0, 0});
    EXPECT_EQ("LoadMap: model 1 has bad surfaces (5 + 9 of 7)", LoadDrop(lateFailure.Bytes()));
    EXPECT_EQ(modelsBefore, R_NumModels());

    // Loads without a reset in between: two failed loads must not stand in the way.
    EXPECT_EQ("<no drop>", LoadDrop(TestSupport::LitRoomMap().Bytes()));
    // The lit room has one model, the world itself, so one record is added.
    EXPECT_EQ(modelsBefore + 1, R_NumModels());
    EXPECT_EQ("ERROR: attempted to redundantly load world map", LoadDrop(TestSupport::LitRoomMap().Bytes()));
    // The refused load left the loaded world alone.
    ASSERT_NE(nullptr, tr.world);
    EXPECT_EQ(7, World().numSurfaces);
}

TEST_F(WorldLoad, LoadsFromTheLoadedPackages) {
    TestSupport::TempDir home, paks;
    // The home path is global, so the old one is kept to be put back after the load.
    std::string oldHome = FS::GetHomePath();
    FS::SetHomePath(home.Path());
    FS::SetPakSearchPaths({paks.Path()});
    TestSupport::WriteDirPak(paks.Join("worldmaps_1.0.dpkdir"),
                             {{"maps/room.bsp", TestSupport::LitRoomMap().Bytes(47)}});
    // The directory package is found only after a refresh, because it was written after the search
    // path was set.
    FS::RefreshPaks();
    const FS::PakInfo* pak = FS::FindPakLatest("worldmaps");
    ASSERT_TRUE(pak);
    FS::LoadPak(*pak);
    // Catches the drop as text, so that the paths are put back below whether or not the load
    // worked; the checks follow after that.
    std::string message = TestSupport::DropMessage([] { RE_LoadWorldMap("maps/room.bsp"); });
    // The package is unloaded before its search path goes, and the second refresh forgets it.
    FS::UnloadAllPaks();
    FS::SetPakSearchPaths({});
    FS::RefreshPaks();
    FS::SetHomePath(oldHome);
    EXPECT_EQ("<no drop>", message);
    ASSERT_NE(nullptr, tr.world);
    EXPECT_STREQ("room", World().baseName);
    EXPECT_EQ(7, World().numSurfaces);
}

TEST_F(WorldLoad, MissingFileDrops) {
    EXPECT_EQ("RE_LoadWorldMap: maps/nothere.bsp not found",
              TestSupport::DropMessage([] { RE_LoadWorldMap("maps/nothere.bsp"); }));
    EXPECT_FALSE(tr.worldMapLoaded);
}

// A missing map file refuses nothing after it: the next map loads, and only
// a second load after that one is refused.
TEST_F(WorldLoad, AMissingFileDoesNotRefuseTheNextMap) {
    // The second attempt must fail with the same message and not as a redundant load.
    for (int attempt = 0; attempt < 2; attempt++)
        EXPECT_EQ("RE_LoadWorldMap: maps/nothere.bsp not found",
                  TestSupport::DropMessage([] { RE_LoadWorldMap("maps/nothere.bsp"); }));
    EXPECT_EQ("<no drop>", LoadDrop(TestSupport::LitRoomMap().Bytes()));
    ASSERT_NE(nullptr, tr.world);
    EXPECT_EQ(7, World().numSurfaces);
    EXPECT_TRUE(tr.worldMapLoaded);
    EXPECT_EQ("ERROR: attempted to redundantly load world map", LoadDrop(TestSupport::LitRoomMap().Bytes()));
}

TEST_F(WorldLoad, InlineModelsJoinTheModelRegistry) {
    MapBuilder map = TestSupport::LitRoomMap();
    // Bounds, then first surface and surface count: surfaces 2, 3 and 4.
    map.file.models.push_back({{-8, -8, -8}, {8, 8, 8}, 2, 3, 0, 0});
    // An empty model that starts just behind the last surface is still in range: 7 + 0 of 7.
    map.file.models.push_back({{0, 0, 0}, {1, 1, 1}, 7, 0, 0, 0});
    Load(map.Bytes());
    const world_t& w = World();
    ASSERT_EQ(3, w.numModels);
    for (int i = 0; i < 3; i++) {
        std::string name = "*" + std::to_string(i);
        int handle = RE_RegisterModel(name.c_str());
        ASSERT_NE(0, handle) << name;
        const model_t* model = R_GetModelByHandle(handle);
        EXPECT_EQ(MODEL_BRUSH, model->type);
        // The registry record points at the world's own model and holds no copy, so it is valid
        // only as long as that world.
        EXPECT_EQ(&w.models[i], model->data[0]);
    }
    EXPECT_EQ(w.surfaces + 2, w.models[1].firstSurface);
    EXPECT_EQ(3, w.models[1].numSurfaces);
    EXPECT_FLOAT_EQ(-8, w.models[1].mins[0]);
    // Model 0 is the world and gets the larger decal list's limit; the other inline models get the
    // one for entities.
    EXPECT_EQ(MAX_WORLD_DECALS, w.models[0].numDecals);
    EXPECT_EQ(MAX_ENTITY_DECALS, w.models[2].numDecals);
    // There are three models, so this name is unknown and yields handle 0.
    EXPECT_EQ(0, RE_RegisterModel("*3"));
}

TEST_F(WorldLoad, AFullModelRegistryStopsTheInlineModels) {
    // 1000 records with the bad model: 24 inline models fit, the 25th does not.
    while (R_NumModels() < 1000)
        ASSERT_NE(nullptr, R_AllocModel());
    MapBuilder map = TestSupport::LitRoomMap();
    // With the room's own model this makes 30, more than the 24 free records.
    for (int i = 1; i < 30; i++)
        map.file.models.push_back({{0, 0, 0}, {1, 1, 1}, 0, 1, 0, 0});
    EXPECT_EQ("R_LoadSubmodels: R_AllocModel() failed", LoadDrop(map.Bytes()));
    // The 24 records made before the failure are handed back.
    EXPECT_EQ(1000, R_NumModels());
}

TEST_F(WorldLoad, NodesAndLeavesKeepTheirRecords) {
    Load(WorldTest::ThreeClusterFile().Bytes());
    const world_t& w = World();
    // Two inner nodes and three leaves in one array: nodes 0 and 1 are inner, 2 to 4 are the
    // leaves.
    ASSERT_EQ(5, w.numNodes);
    ASSERT_EQ(2, w.numInnerNodes);
    // Contents of -1 mark an inner node; the leaf checked below has 0.
    EXPECT_EQ(-1, w.nodes[0].contents);
    EXPECT_EQ(nullptr, w.nodes[0].parent);
    // Child 0 is the front side and child 1 the back. In front of the plane at x = 0 the tree
    // splits again; behind it lies leaf 0, which is node 2.
    EXPECT_EQ(&w.nodes[1], w.nodes[0].children[0]);
    EXPECT_EQ(&w.nodes[2], w.nodes[0].children[1]);
    EXPECT_EQ(&w.nodes[4], w.nodes[1].children[0]);
    EXPECT_EQ(&w.planes[1], w.nodes[1].plane);
    EXPECT_EQ(0, w.nodes[3].contents);
    // Node 3 is leaf 1, the space between x = 0 and x = 100.
    EXPECT_EQ(1, w.nodes[3].cluster);
    EXPECT_FLOAT_EQ(100, w.nodes[3].maxs[0]);
    EXPECT_EQ(-1, w.nodes[3].visitCounts[0]);
    EXPECT_EQ(PLANE_X, w.planes[0].type);
    EXPECT_NE(nullptr, w.cachedNodes);
    EXPECT_NE(nullptr, tr.frameNodes[0]);
    EXPECT_EQ(nullptr, tr.frameNodes[1]);
}

} // namespace

namespace {

// The map of our map package, as the build wrote it, has what the renderer
// draws: lit faces, a patch, a fog volume, a lightmap and a light grid.
TEST_F(WorldLoad, ThePackagedMapHasEverythingTheRendererDraws) {
    // Reads the map from the build directory, so the map package has to be built before this test
    // runs.
    std::string bytes =
        TestSupport::ReadWholeFile(std::string(ORVANE_BINARY_DIR) + "/pkg/map-plaza_0.1.dpkdir/maps/plaza.bsp");
    ASSERT_FALSE(bytes.empty());
    LogCapture log;
    // The second argument replaces the default name "maps/test.bsp".
    ASSERT_EQ("<no drop>", LoadDrop(bytes, "maps/plaza.bsp"));
    EXPECT_FALSE(log.Has("light grid mismatch"));
    const world_t& w = World();
    // Counts surfaces by type. The data of a surface begins with its type, which serves as the
    // index here.
    int kinds[16] = {};
    for (int i = 0; i < w.numSurfaces; i++)
        kinds[*w.surfaces[i].data]++;
    // The rooms' six sides in pieces of at most 256 units, and the sides of
    // the dividing wall around the doorway.
    EXPECT_GT(kinds[SF_FACE], 24);
    EXPECT_EQ(1, kinds[SF_GRID]);
    EXPECT_EQ(1024, tr.fatLightmapSize);
    EXPECT_EQ(0, w.surfaces[0].lightmapNum);
    bool dividingWall = false;
    float tileEnd = 0;
    for (int i = 0; i < w.numSurfaces; i++) {
        // The cast below is valid only for faces; a grid has another layout behind its type.
        if (*w.surfaces[i].data != SF_FACE) continue;
        const auto* face = reinterpret_cast<const faceSurface_t*>(w.surfaces[i].data);
        // A plane with normal -1 along x and distance 8 lies at x = -8: the wall's west side,
        // facing west.
        dividingWall |= face->plane.normal[0] == -1 && face->plane.dist == 8;
        // The furthest horizontal lightmap coordinate of the faces, as a fraction of the atlas
        // width.
        for (int v = 0; v < face->numVerts; v++) tileEnd = std::max(tileEnd, face->verts[v].lightmap[0]);
    }
    // The map's four lightmaps sit side by side in the atlas's first row of
    // 8: the faces of the last reach into its fourth tile.
    EXPECT_GT(tileEnd, 3.0f / 8) << "every face samples the first lightmap";
    // The fourth tile runs from 3/8 to 4/8; a face beyond it would sample an unused part of the
    // atlas.
    EXPECT_LE(tileEnd, 4.0f / 8);
    EXPECT_TRUE(dividingWall) << "no face on the west side of the dividing wall";
    // The reserved slot and the map's one fog volume.
    ASSERT_EQ(2, w.numFogs);
    EXPECT_TRUE(w.fogs[1].hasSurface);
    EXPECT_GT(w.numLightGridPoints, 1);
    EXPECT_GT(w.numMergedSurfaces, 0);
    EXPECT_EQ(3, w.numLights);
    // The doorway's two areas stay apart in the tree.
    const vec3_t west = {-128, 0, 0}, east = {128, 0, 0};
    // The points lie 128 units to either side of x = 0, one on each side of the dividing wall.
    EXPECT_NE(R_PointInLeaf(west)->area, R_PointInLeaf(east)->area);
}

} // namespace
