// A fixture with the real renderer started in a GL window under Xvfb, the
// state cache freshly reset, and cvars put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererTestImports.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/tr_local.h"
#include "support/Drops.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

class StartedRenderer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestSupport::StartXvfb().empty()) << "Xvfb did not start";
        { LogCapture backlog; }
        TestSupport::SpaceOutDrops();
        Cvar_SetString("logs.suppression.enabled", "0");
        imports = RendererTest::EngineImports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        ASSERT_NE(re, nullptr);
        R_Register();
        Cvar_SetString("r_mode", "3");
        Cvar_SetString("r_fullscreen", "0");
        // Programs are built when first bound, unless a fixture asks for the
        // start-up build or starts as the product does.
        if (LazyPrograms()) Cvar_SetString("r_lazyShaders", "2");
        for (const auto& setting : StartCvars()) Cvar_SetString(setting.first.c_str(), setting.second.c_str());
        ASSERT_TRUE(re->BeginRegistration(&config, &config2));
    }
    void TearDown() override {
        if (tr.registered || glConfig.windowWidth) re->Shutdown(true);
        for (const char* name : {"r_mode", "r_fullscreen", "r_lazyShaders", "r_dynamicLight", "cg_shadows", "r_logFile",
                                 "r_nobind", "r_arb_buffer_storage", "r_arb_map_buffer_range", "r_arb_sync"})
            if (Cvar_FindLegacy(name)) Cvar_SetString(name, nullptr);
        for (const auto& setting : StartCvars())
            if (Cvar_FindLegacy(setting.first.c_str())) Cvar_SetString(setting.first.c_str(), nullptr);
        // Latched settings put back wait for the next registration: register
        // again, or a test that starts no renderer ("cg_shadows" in the
        // world's light batches) would read this test's values.
        R_Register();
        Cvar_SetString("logs.suppression.enabled", nullptr);
        Sys::SetDropClock(nullptr);
    }
    // Cvars set before the start, for fixtures that need another start.
    virtual std::vector<std::pair<std::string, std::string>> StartCvars() const { return {}; }
    virtual bool LazyPrograms() const { return true; }

    refImports_t imports;
    refExports_t* re = nullptr;
    refGLConfig_t config;
    refGLConfig2_t config2;
};

// The started renderer over a hunk of its own and one directory package of
// the given files (loaded before the start), with the engine's files behind
// the image code.
class PakFilesRenderer : public StartedRenderer {
protected:
    void StartWith(const std::string& pakName, std::vector<std::pair<std::string, std::string>> files,
                   size_t hunkBytes) {
        files.emplace_back("DEPS", "");
        TestSupport::WriteDirPak(paks_.Join(pakName + "_1.0.dpkdir"), files);
        StartOver(paks_.Path(), pakName, hunkBytes);
    }
    // Loads the latest package of the name found under the search path, then
    // starts the renderer.
    void StartOver(const std::string& search, const std::string& pakName, size_t hunkBytes) {
        StartOver(search, std::vector<std::string>{pakName}, hunkBytes);
    }
    // The same with several packages, loaded in the order given.
    void StartOver(const std::string& search, const std::vector<std::string>& pakNames, size_t hunkBytes) {
        hunk_.resize(hunkBytes);
        Hunk::UseBlock(hunk_.data(), hunk_.size());
        Hunk_Clear();
        savedFiles_ = Image::Files();
        Image::Files() = Image::EngineFiles();
        FS::SetPakSearchPaths({search});
        FS::RefreshPaks();
        for (const std::string& name : pakNames) {
            const FS::PakInfo* pak = FS::FindPakLatest(name);
            ASSERT_TRUE(pak) << name;
            FS::LoadPak(*pak);
        }
        StartedRenderer::SetUp();
    }
    void TearDown() override {
        StartedRenderer::TearDown();
        FS::UnloadAllPaks();
        FS::SetPakSearchPaths({});
        FS::RefreshPaks();
        Image::Files() = savedFiles_;
        Image::ClearImages();
        Hunk::Shutdown();
    }
    std::vector<char> hunk_;
    TestSupport::TempDir paks_;
    Image::FileAccess savedFiles_;
};

// The home path moved to a temporary directory for the life of the object.
struct TemporaryHome {
    TemporaryHome() : saved(FS::GetHomePath()) { FS::SetHomePath(dir.Path()); }
    ~TemporaryHome() { FS::SetHomePath(saved); }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    TestSupport::TempDir dir;
    std::string saved;
};
