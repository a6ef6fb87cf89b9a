// Shared fixture of the world tests: a hunk of their own, a fresh renderer
// world state, default cvars, and drops turned into their messages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/Drops.h"

namespace WorldTest {

// The cvars a test may change, with their defaults.
inline const std::vector<std::pair<std::string, std::string>>& WorldCvars() {
    static const std::vector<std::pair<std::string, std::string>> cvars = {
        {"r_precomputedLighting", "1"}, {"r_vertexLighting", "0"}, {"r_deluxeMapping", "1"},
        {"r_singleShader", "0"},        {"r_mergeLeafSurfaces", "1"}, {"r_stitchCurves", "1"},
        {"r_smp", "0"},                 {"r_subdivisions", "4"},   {"r_forceAmbient", "0.125"},
        {"r_ambientScale", "1"},        {"r_lightScale", "2"},
    };
    return cvars;
}

class WorldFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static std::vector<unsigned char> block(96u << 20);
        Hunk::UseBlock(block.data(), block.size());
        Hunk_Clear();
        Cvar::SetCheatsAllowed(true);
        for (const auto& cvar : WorldCvars()) Cvar::SetValue(cvar.first, cvar.second);
        R_InitWorldState();
        R_ClearWorldMaterials();
        R_SetWorldMaterialFinder(nullptr);
        R_SetWorldBufferUploader(nullptr);
        TestSupport::SpaceOutDrops();
    }
    void TearDown() override {
        for (const auto& cvar : WorldCvars()) Cvar::SetValue(cvar.first, cvar.second);
        R_SetWorldMaterialFinder(nullptr);
        R_SetWorldBufferUploader(nullptr);
        R_InitWorldState();
        Hunk_Clear();
        Hunk::Shutdown();
    }

    static void Set(const std::string& name, const std::string& value) { Cvar::SetValue(name, value); }

    static void Load(const std::string& bytes, const char* name = "maps/test.bsp") {
        RE_LoadWorldMapFromMemory(name, bytes);
    }
    // The drop message of a load, or "<no drop>".
    static std::string LoadDrop(const std::string& bytes, const char* name = "maps/test.bsp") {
        return TestSupport::DropMessage([&] { Load(bytes, name); });
    }
    static const world_t& World() { return *tr.world; }
};

// A hand-made world of three leaves along x: cluster 0 at x <= 0, cluster 1
// for 0 < x <= 100 and cluster 2 beyond; one material, no surfaces.
inline TestSupport::BspFile ThreeClusterFile() {
    TestSupport::BspFile f;
    f.entities = TestSupport::WorldspawnEntity();
    f.shaders.push_back({"textures/solid", 0, 1});
    f.planes = {{{1, 0, 0}, 0}, {{1, 0, 0}, 100}};
    f.nodes = {{0, {1, -1}, {-512, -512, -512}, {512, 512, 512}}, {1, {-3, -2}, {0, -512, -512}, {512, 512, 512}}};
    f.leafs = {{0, 0, {-512, -512, -512}, {0, 512, 512}, 0, 0, 0, 0},
               {1, 0, {0, -512, -512}, {100, 512, 512}, 0, 0, 0, 0},
               {2, 0, {100, -512, -512}, {512, 512, 512}, 0, 0, 0, 0}};
    f.models = {{{-512, -512, -512}, {512, 512, 512}, 0, 0, 0, 0}};
    return f;
}

} // namespace WorldTest
