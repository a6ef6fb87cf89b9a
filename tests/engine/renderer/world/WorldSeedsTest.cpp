// The fuzz seeds of the world loader are maps of the map writer. This test
// checks that the committed files are what the writer makes and that each
// loads; run it with ORVANE_WRITE_WORLD_SEEDS=1 to write them anew.
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/world/WorldTestHelpers.h"
#include "support/TempDir.h"

namespace {

using TestSupport::MapBuilder;
using TestSupport::Vec3;

class WorldSeeds : public WorldTest::WorldFixture {};

std::vector<std::pair<std::string, std::string>> Seeds() {
    std::vector<std::pair<std::string, std::string>> seeds;
    // Small seeds mutate fast: the lit room without its lightmap, and with
    // a whole-world fog, a triangle soup, a flare and a light.
    MapBuilder room = TestSupport::LitRoomMap();
    room.file.lightmaps.clear();
    seeds.emplace_back("litroom46.bsp", room.Bytes(46));

    MapBuilder extras = TestSupport::LitRoomMap();
    extras.file.lightmaps.clear();
    extras.file.lightGrid.clear();
    extras.file.fogs += TestSupport::FogRecord("textures/fog", -1, 0);
    extras.file.entities = TestSupport::WorldspawnEntity({{"gridsize", "128 128 256"}, {"deluxeMapping", "1"}}) +
                           "{\n\"classname\" \"light\"\n\"origin\" \"0 0 64\"\n\"light_radius\" \"200 200 200\"\n}\n";
    extras.AddTriangleSoup(1, {{0, 0, 0}, {16, 0, 0}, {0, 16, 0}}, {0, 1, 2});
    extras.AddFlare(1, {0, 0, 100}, {1, 1, 1}, {0, 0, -1});
    seeds.emplace_back("extras47.bsp", extras.Bytes(47));

    // Static lights outside the precomputed lighting: an omni and a projected one.
    MapBuilder lights = TestSupport::LitRoomMap();
    lights.file.lightmaps.clear();
    lights.file.entities = TestSupport::WorldspawnEntity() +
                           "{\n\"classname\" \"light\"\n\"origin\" \"0 0 -100\"\n\"light\" \"400\"\n"
                           "\"noradiosity\" \"1\"\n}\n"
                           "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n\"light_target\" \"0 0 -300\"\n"
                           "\"light_right\" \"100 0 0\"\n\"light_up\" \"0 100 0\"\n\"noradiosity\" \"1\"\n}\n";
    seeds.emplace_back("lights47.bsp", lights.Bytes(47));

    // Two patches of one LoD group that need stitching, and visibility rows.
    MapBuilder patches;
    patches.AddShader("textures/curve", 0, 1);
    std::vector<Vec3> a, b;
    const float raiseA[3] = {80, 40, 16};
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) {
            a.push_back({64.0f * i, 64.0f * j, i == 1 ? raiseA[j] : 0.0f});
            b.push_back({64.0f * i, 128 + 64.0f * j, i == 1 ? 16.0f : 0.0f});
        }
    }
    patches.AddPatchWithLod(0, 3, 3, a, {0, 0, 0}, {128, 256, 80});
    patches.AddPatchWithLod(0, 3, 3, b, {0, 0, 0}, {128, 256, 80});
    patches.AddBoxBrush({-16, -16, -16}, {16, 16, 16}, 0);
    patches.file.entities = TestSupport::WorldspawnEntity();
    patches.BuildTree({-512, -512, -512}, {512, 512, 512}, {});
    patches.AddWorldModel({-512, -512, -512}, {512, 512, 512});
    int clusters = patches.NumClusters();
    int rowBytes = (clusters + 7) / 8;
    patches.file.visibility =
        TestSupport::VisibilityLump(clusters, rowBytes, std::string(static_cast<size_t>(clusters) * rowBytes, '\x5a'));
    seeds.emplace_back("patches46.bsp", patches.Bytes(46));
    return seeds;
}

TEST_F(WorldSeeds, CommittedSeedsAreTheWritersMaps) {
    const std::string dir = std::string(ORVANE_SOURCE_DIR) + "/fuzz/corpus/world_load/";
    bool write = getenv("ORVANE_WRITE_WORLD_SEEDS") != nullptr;
    for (const auto& seed : Seeds()) {
        SCOPED_TRACE(seed.first);
        if (write) {
            std::ofstream out(dir + seed.first, std::ios::binary | std::ios::trunc);
            out.write(seed.second.data(), static_cast<std::streamsize>(seed.second.size()));
        }
        R_InitWorldState();
        EXPECT_EQ("<no drop>", LoadDrop(seed.second));
        EXPECT_TRUE(seed.second == TestSupport::ReadWholeFile(dir + seed.first))
            << "the map writer changed: write the seeds again with ORVANE_WRITE_WORLD_SEEDS=1";
    }
}

} // namespace
