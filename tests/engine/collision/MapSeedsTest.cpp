// The fuzz seeds of the map loader are maps of the map writer. This test
// checks that the committed files are what the writer makes and that each
// loads; run it with ORVANE_WRITE_MAP_SEEDS=1 to write them anew.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/collision/CollisionTestHelpers.h"
#include "support/BspWriter.h"
#include "support/TempDir.h"

namespace {

using TestSupport::MapBuilder;
using TestSupport::Vec3;

// Makes four maps with the map writer, as pairs of file name and bytes, then loads each from
// memory and compares it with the file of that name in the corpus directory. When the environment
// variable is set, the file is written first, so the comparison then reads back what was just
// stored.
class MapSeeds : public CollisionTest::CollisionFixture {};

std::vector<Vec3> BumpyPatch(int width, int height) {
    std::vector<Vec3> points;
    for (int j = 0; j < height; j++) {
        for (int i = 0; i < width; i++) {
            // Spreads the points evenly from -128 to 128, so both sizes must be above 1. With 3 by
            // 3 only the centre is raised; with 5 by 3 the points at x = -64 and 64 of the middle
            // row are.
            float x = -128 + 256.0f * i / (width - 1), y = -128 + 256.0f * j / (height - 1);
            points.push_back({x, y, (i % 2 && j % 2) ? 96.0f : 0.0f});
        }
    }
    return points;
}

std::vector<std::pair<std::string, std::string>> Seeds() {
    std::vector<std::pair<std::string, std::string>> seeds;
    seeds.emplace_back("room46.bsp", TestSupport::BoxRoomMap().Bytes(46));

    MapBuilder areas = TestSupport::TwoAreaMap();
    int clusters = areas.NumClusters();
    // Rounds up to whole bytes: 8 clusters take one byte, 9 take two.
    int rowBytes = (clusters + 7) / 8;
    areas.file.visibility = TestSupport::VisibilityLump(clusters, rowBytes, std::string(clusters * rowBytes, '\xff'));
    seeds.emplace_back("twoareas47.bsp", areas.Bytes(47));

    MapBuilder surfaces = TestSupport::BoxRoomMap();
    surfaces.file.entities = TestSupport::WorldspawnEntity({{"perPolyCollision", "1"}});
    surfaces.AddPatch(0, 3, 3, BumpyPatch(3, 3));
    surfaces.AddPatch(0, 5, 3, BumpyPatch(5, 3));
    // Two triangles share the edge from vertex 1 to 2. Vertex 2 is 20 units higher, so they do not
    // lie in one plane.
    surfaces.AddTriangleSoup(0, {{0, 0, -200}, {64, 0, -200}, {0, 64, -180}, {64, 64, -200}}, {0, 1, 2, 2, 1, 3});
    seeds.emplace_back("surfaces46.bsp", surfaces.Bytes(46));

    MapBuilder models = TestSupport::BoxRoomMap();
    int first = models.AddBoxBrush({-32, -32, -32}, {32, 32, 32}, 0);
    // The extra side passes through (96, 16) at distance 70.4 and cuts off the corner (96, 32),
    // which is at 83.2.
    models.AddBoxBrush({64, 0, 0}, {96, 32, 32}, 0, {{{0.6f, 0.8f, 0}, 0.6f * 96 + 0.8f * 16}});
    models.AddModel({-32, -32, -32}, {32, 32, 32}, 0, 0, first, 1);
    models.AddModel({64, 0, 0}, {96, 32, 32}, 0, 0, first + 1, 1);
    seeds.emplace_back("models47.bsp", models.Bytes(47));
    return seeds;
}

TEST_F(MapSeeds, CommittedSeedsAreTheWritersMaps) {
    const std::string dir = std::string(ORVANE_SOURCE_DIR) + "/fuzz/corpus/map_load/";
    // Only the variable's presence counts, not its value.
    bool write = getenv("ORVANE_WRITE_MAP_SEEDS") != nullptr;
    for (const auto& seed : Seeds()) {
        SCOPED_TRACE(seed.first);
        if (write) {
            // Binary mode keeps the bytes unchanged on every platform. The stream closes at the
            // end of this block, before the file is read below.
            std::ofstream out(dir + seed.first, std::ios::binary | std::ios::trunc);
            out.write(seed.second.data(), static_cast<std::streamsize>(seed.second.size()));
        }
        EXPECT_EQ("", LoadDrop(seed.second));
        EXPECT_TRUE(seed.second == TestSupport::ReadWholeFile(dir + seed.first))
            << "the map writer changed: write the seeds again with ORVANE_WRITE_MAP_SEEDS=1";
    }
}

} // namespace
