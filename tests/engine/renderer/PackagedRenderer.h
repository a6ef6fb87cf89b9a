// A started renderer over a package of the test's own files (fonts,
// images, material scripts) or the build's base package, with a hunk for
// the materials.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "StartedRenderer.h"
#include "engine/core/Hunk.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/tr_image_registry.h"
#include "support/PakWriter.h"

class PackagedRenderer : public StartedRenderer {
protected:
    using Files = std::vector<std::pair<std::string, std::string>>;
    void SetUp() override {
        hunk_.resize(64 << 20);
        Hunk::UseBlock(hunk_.data(), hunk_.size());
        Hunk_Clear();
        savedFiles_ = Image::Files();
        Image::Files() = Image::EngineFiles();
        // A frame applies "r_textureMode" to the process-wide mode.
        savedTextureMode_ = R_CurrentTextureMode();
        std::string search = std::string(ORVANE_BINARY_DIR) + "/pkg", name = "korvessa";
        if (!UseBasePackage()) {
            Files files = PackageFiles();
            files.push_back({"DEPS", ""});
            TestSupport::WriteDirPak(paks_.Join("draw_1.0.dpkdir"), files);
            search = paks_.Path();
            name = "draw";
        }
        FS::SetPakSearchPaths({search});
        FS::RefreshPaks();
        const FS::PakInfo* pak = FS::FindPakLatest(name);
        ASSERT_TRUE(pak);
        FS::LoadPak(*pak);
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
        Cvar_SetString("r_smp", nullptr);
        R_CurrentTextureMode() = savedTextureMode_;
    }
    virtual Files PackageFiles() const { return {}; }
    // The build's base package instead of a package of PackageFiles().
    virtual bool UseBasePackage() const { return false; }

    std::vector<char> hunk_;
    TestSupport::TempDir paks_;
    Image::FileAccess savedFiles_;
    TextureMode savedTextureMode_{};
};

// The bytes of a file of the system, for packages of the tests.
inline std::string SystemFile(const char* path) {
    std::string bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}
constexpr const char* DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
