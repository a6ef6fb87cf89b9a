// A fixture for the skeletal model and animation tests: a hunk of its own,
// empty model and animation registries, every warning logged, and files
// served from a directory package written by the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model.h"
#include "support/Drops.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

class SkeletalTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::vector<unsigned char> block(64u << 20);
        Hunk::UseBlock(block.data(), block.size());
        Reset();
        TestSupport::SpaceOutDrops();
        // Every refusal's warning is checked, also the tenth of a kind.
        Cvar_SetString("logs.suppression.enabled", "0");
    }
    void TearDown() override {
        Cvar_SetString("logs.suppression.enabled", nullptr);
        FS::UnloadAllPaks();
        FS::SetPakSearchPaths({});
        FS::RefreshPaks();
        Reset();
        Hunk::Shutdown();
    }
    // Empty registries over a cleared hunk.
    static void Reset() {
        Hunk_Clear();
        R_InitModels();
        R_InitAnimations();
    }
    // Puts the files into a package of their own and loads it.
    void Files(const std::map<std::string, std::string>& files) {
        std::vector<std::pair<std::string, std::string>> list(files.begin(), files.end());
        list.emplace_back("DEPS", "");
        static int version = 0;
        TestSupport::WriteDirPak(paks_.Join("skel_1." + std::to_string(++version) + ".dpkdir"), list);
        FS::SetPakSearchPaths({paks_.Path()});
        FS::RefreshPaks();
        const FS::PakInfo* pak = FS::FindPakLatest("skel");
        ASSERT_TRUE(pak);
        FS::LoadPak(*pak);
    }
    // Each case's bytes refused by load with a warning containing its text.
    struct Refusal {
        std::string bytes, warning;
    };
    template <typename Load> static void ExpectRefused(const std::vector<Refusal>& cases, Load load) {
        for (const Refusal& c : cases) {
            SCOPED_TRACE(c.warning);
            Reset();
            LogCapture log;
            EXPECT_FALSE(load(R_AllocModel(), c.bytes));
            EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        }
    }
    TestSupport::TempDir paks_;
};
