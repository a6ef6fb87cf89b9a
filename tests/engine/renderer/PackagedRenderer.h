// A started renderer over a package of the test's own files (fonts,
// images, material scripts) or the build's base package, with a hunk for
// the materials.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/core/Hunk.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "support/PakWriter.h"

class PackagedRenderer : public PakFilesRenderer {
protected:
    using Files = std::vector<std::pair<std::string, std::string>>;
    void SetUp() override {
        // A frame applies "r_textureMode" to the process-wide mode.
        savedTextureMode_ = R_CurrentTextureMode();
        if (UseBasePackage())
            StartOver(std::string(ORVANE_BINARY_DIR) + "/pkg", "korvessa", 64 << 20);
        else
            StartWith("draw", PackageFiles(), 64 << 20);
    }
    void TearDown() override {
        PakFilesRenderer::TearDown();
        Cvar_SetString("r_smp", nullptr);
        R_CurrentTextureMode() = savedTextureMode_;
    }
    virtual Files PackageFiles() const { return {}; }
    // The build's base package instead of a package of PackageFiles().
    virtual bool UseBasePackage() const { return false; }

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
