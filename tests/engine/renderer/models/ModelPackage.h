// A fixture for model tests: a hunk of its own, a fresh model registry, and
// model files served from a directory package the test writes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Hunk.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/models/tr_model.h"
#include "support/Drops.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

class ModelPackage : public ::testing::Test {
protected:
    void SetUp() override {
        static std::vector<unsigned char> block(32u << 20);
        Hunk::UseBlock(block.data(), block.size());
        Hunk_Clear();
        R_InitModels();
        TestSupport::SpaceOutDrops();
    }
    void TearDown() override {
        FS::UnloadAllPaks();
        FS::SetPakSearchPaths({});
        FS::RefreshPaks();
        R_InitModels();
        Hunk_Clear();
        Hunk::Shutdown();
    }
    // Puts the files into a package and loads it.
    void Files(const std::map<std::string, std::string>& files) {
        std::vector<std::pair<std::string, std::string>> list(files.begin(), files.end());
        list.emplace_back("DEPS", "");
        // A package of its own per call: the latest version is the one loaded.
        static int version = 0;
        TestSupport::WriteDirPak(paks_.Join("models_1." + std::to_string(++version) + ".dpkdir"), list);
        FS::SetPakSearchPaths({paks_.Path()});
        FS::RefreshPaks();
        const FS::PakInfo* pak = FS::FindPakLatest("models");
        ASSERT_TRUE(pak);
        FS::LoadPak(*pak);
    }
    TestSupport::TempDir paks_;
};
