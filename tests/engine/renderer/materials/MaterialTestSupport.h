// Shared set-up of the material tests: a hunk, a package of scripts read
// through the real file system, and image services that know a fixed set of
// image files and record what was asked of them.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/materials/tr_shader.h"
#include "support/Drops.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace MaterialTest {

struct FakeImage {
    std::string name;
    imageParams_t params;
    bool cube = false;
    int bits = 0;
};

// Images by lower-case name without extension; the material code only ever
// compares the pointers it gets back.
class FakeImages : public MaterialServices {
public:
    FakeImages() {
        for (const char* builtin : {"_default", "_white", "_black", "_flat", "_blackCube", "_noFalloff"})
            builtins_[builtin] = Make(builtin, {}, false, 0);
    }
    // An image file that lookups find; bits as the loader would report them.
    void AddFile(const std::string& name, int bits = 0) { files_[Key(name)] = bits; }
    void AddCube(const std::string& name) { cubes_.insert(Key(name)); }
    // Every image and cube map name is found (scripts whose images are not made yet).
    bool findAll = false;

    image_t* FindImageFile(const char* name, const imageParams_t& params) override {
        lookups.push_back(name);
        auto it = files_.find(Key(name));
        if (it == files_.end()) return findAll ? Make(name, params, false, 0) : nullptr;
        return Make(name, params, false, it->second);
    }
    image_t* FindCubeImage(const char* name, const imageParams_t& params) override {
        lookups.push_back(name);
        if (!cubes_.count(Key(name)) && !findAll) return nullptr;
        return Make(name, params, true, 0);
    }
    image_t* BuiltinImage(const char* name) override {
        auto it = builtins_.find(name);
        return it == builtins_.end() ? nullptr : it->second;
    }
    bool ImageFileExists(const char* name) override {
        existsQueries.push_back(name);
        return files_.count(Key(name)) != 0;
    }
    int ImageBits(const image_t* image) override { return Get(image)->bits; }
    int DeformShaderIndex(const shaderDeform_t*, int numDeforms) override { return 100 + numDeforms; }
    void SyncRenderThread() override { syncs++; }

    static const FakeImage* Get(const image_t* image) { return reinterpret_cast<const FakeImage*>(image); }
    // The name of an image pointer; "" for none.
    static std::string Name(const image_t* image) { return image ? Get(image)->name : ""; }

    std::vector<std::string> lookups;
    std::vector<std::string> existsQueries;
    int syncs = 0;

private:
    static std::string Key(const std::string& name) {
        char stripped[MAX_QPATH];
        COM_StripExtension(name.c_str(), stripped);
        std::string key = stripped;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key;
    }
    image_t* Make(const std::string& name, const imageParams_t& params, bool cube, int bits) {
        images_.push_back({name, params, cube, bits});
        return reinterpret_cast<image_t*>(&images_.back());
    }
    std::deque<FakeImage> images_;
    std::map<std::string, image_t*> builtins_;
    std::map<std::string, int> files_;
    std::set<std::string> cubes_;
};

class MaterialFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::SpaceOutDrops();
        hunk_.resize(64 << 20);
        Hunk::UseBlock(hunk_.data(), hunk_.size());
        Hunk_Clear();
        oldHome_ = FS::GetHomePath();
        FS::SetHomePath(home_.Path());
        FS::SetPakSearchPaths({paks_.Path()});
        SetCvar("logs.suppression.enabled", "off");
        R_SetMaterialServices(&images);
    }
    void TearDown() override {
        R_ShutdownShaders();
        R_SetMaterialServices(nullptr);
        for (auto it = cvars_.rbegin(); it != cvars_.rend(); ++it) {
            Cvar::SetValue(it->first, it->second);
            Cvar::ApplyLatchedValues();
        }
        Log::DefaultLogger().SetLevel(Log::Level::NOTICE);
        FS::UnloadAllPaks();
        FS::SetPakSearchPaths({});
        FS::RefreshPaks();
        FS::SetHomePath(oldHome_);
        Hunk::Shutdown();
        Sys::SetDropClock(nullptr);
    }

    // Sets a cvar now (latched ones too); TearDown puts the old value back.
    void SetCvar(const std::string& name, const std::string& value) {
        cvars_.emplace_back(name, Cvar::GetValue(name));
        Cvar::SetValue(name, value);
        Cvar::ApplyLatchedValues();
    }
    void DebugMessages() { Log::DefaultLogger().SetLevel(Log::Level::DEBUG); }

    // The base package of the source tree, loaded, then the material start-up.
    void StartWithBasePackage() {
        FS::SetPakSearchPaths({std::string(ORVANE_SOURCE_DIR) + "/pkg"});
        FS::RefreshPaks();
        const FS::PakInfo* pak = FS::FindPakLatest("korvessa");
        ASSERT_TRUE(pak);
        FS::LoadPak(*pak);
        R_InitShaders();
    }

    // A package holding scripts/<name> for each (name, text), loaded, then
    // the renderer's material start-up.
    void Start(const std::vector<std::pair<std::string, std::string>>& scripts) {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& s : scripts) files.emplace_back("scripts/" + s.first, s.second);
        StartWithFiles(files);
    }
    // The same with files at the paths given (scripts beside images).
    void StartWithFiles(std::vector<std::pair<std::string, std::string>> files) {
        files.emplace_back("DEPS", "");
        TestSupport::WriteDirPak(paks_.Join("materials_1.0.dpkdir"), files);
        FS::RefreshPaks();
        const FS::PakInfo* pak = FS::FindPakLatest("materials");
        ASSERT_TRUE(pak);
        FS::LoadPak(*pak);
        R_InitShaders();
    }
    // One script file.
    void StartWith(const std::string& text) { Start({{"test.shader", text}}); }

    shader_t* Find(const char* name, int type = SHADER_3D_STATIC, int flags = 0) {
        return R_FindShader(name, type, flags);
    }
    // The stage i of a material; fails the test when it has none.
    const shaderStage_t& Stage(const shader_t* sh, int i) {
        static shaderStage_t none{};
        EXPECT_LT(i, sh->numStages) << sh->name;
        if (i >= sh->numStages || !sh->stages[i]) return none;
        return *sh->stages[i];
    }
    std::string ImageOf(const shaderStage_t& stage, int bundle = 0, int frame = 0) {
        return FakeImages::Name(stage.bundle[bundle].image[frame]);
    }

    FakeImages images;
    LogCapture log;

private:
    std::vector<char> hunk_;
    TestSupport::TempDir home_;
    TestSupport::TempDir paks_;
    std::string oldHome_;
    std::vector<std::pair<std::string, std::string>> cvars_;
};

} // namespace MaterialTest
