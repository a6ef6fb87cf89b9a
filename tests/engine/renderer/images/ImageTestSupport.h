// Shared pieces of the image tests: files served from memory through the
// image file seam, and the result of one loader call that releases its block.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/renderer/images/tr_image.h"
#include "support/ImageWriter.h"
#include "support/LogCapture.h"

namespace ImageTest {

// Replaces the image code's file seam while alive. A file added with a
// package position is seen by the package look-up too; -1 puts it under the
// home path only.
class MemoryFiles {
public:
    MemoryFiles() : saved_(Image::Files()) {
        Image::FileAccess access;
        access.read = [this](const std::string& path) -> Util::optional<std::string> {
            auto it = files_.find(path);
            if (it == files_.end()) return {};
            reads_[path]++;
            return it->second.data;
        };
        access.exists = [this](const std::string& path) { return files_.count(path) != 0; };
        access.packagePosition = [this](const std::string& path) {
            auto it = files_.find(path);
            return it == files_.end() ? -1 : it->second.pak;
        };
        access.write = [this](const std::string& path, const void* data, size_t length) {
            written_[path].assign(static_cast<const char*>(data), length);
            return true;
        };
        Image::Files() = access;
    }
    ~MemoryFiles() { Image::Files() = saved_; }
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    void Add(const std::string& path, std::string data, int pak = 0) { files_[path] = {std::move(data), pak}; }
    int Reads(const std::string& path) const {
        auto it = reads_.find(path);
        return it == reads_.end() ? 0 : it->second;
    }
    const std::map<std::string, std::string>& Written() const { return written_; }

private:
    struct Entry {
        std::string data;
        int pak;
    };
    Image::FileAccess saved_;
    std::map<std::string, Entry> files_;
    std::map<std::string, int> reads_;
    std::map<std::string, std::string> written_;
};

struct Loaded {
    byte* pic[MAX_IMAGE_PICS] = {};
    int width = 0, height = 0, layers = 0, mips = 0, bits = 0;

    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() { Image::Free(pic[0]); }

    // RGBA of texel (x, y) of entry i, r in the lowest byte.
    uint32_t Texel(int x, int y, int entry = 0) const {
        const byte* t = pic[entry] + (size_t(y) * width + x) * 4;
        return uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
    }
    size_t Offset(int entry) const { return static_cast<size_t>(pic[entry] - pic[0]); }
};

inline std::unique_ptr<Loaded> Load(ImageLoaderFn loader, const std::string& name, byte alpha = 255,
                                    int bits = 0) {
    auto result = std::make_unique<Loaded>();
    result->bits = bits;
    loader(name.c_str(), result->pic, &result->width, &result->height, &result->layers, &result->mips,
           &result->bits, alpha);
    return result;
}

inline std::unique_ptr<Loaded> LoadByName(const std::string& name, int bits = 0) {
    auto result = std::make_unique<Loaded>();
    result->bits = bits;
    const char* text = name.c_str();
    R_LoadImage(&text, result->pic, &result->width, &result->height, &result->layers, &result->mips,
                &result->bits);
    return result;
}

// Single cube-map files that give no cube map, each named base + "." + ext:
// DXT1 CRN headers whose blocks the engine does not decode, six faces and
// one, and a 2D BC1 KTX.
struct UnusableCubeFile {
    std::string base, ext, data;
};
inline std::vector<UnusableCubeFile> UnusableCubeFiles(const std::string& folder) {
    TestSupport::CrnOptions crnCube;
    crnCube.faces = 6;
    TestSupport::KtxOptions bc1;
    bc1.internalFormat = 0x83F0;
    return {{folder + "crnsky", "crn", TestSupport::CrnFile(crnCube)},
            {folder + "flatcrnsky", "crn", TestSupport::CrnFile(TestSupport::CrnOptions{})},
            {folder + "ktxsky", "ktx", TestSupport::KtxFile(bc1, {{{std::string(32, 'k')}}})}};
}

inline int64_t SpacedClock() {
    static int64_t now = 0;
    return now += 1000000000LL;
}

// Files in memory, a log capture and drops that never turn fatal.
class ImageFixture : public ::testing::Test {
protected:
    // Tests log one warning format many times over: spam suppression off.
    void SetUp() override {
        Sys::SetDropClock(&SpacedClock);
        Cvar::SetValue("logs.suppression.enabled", "off");
    }
    void TearDown() override {
        Sys::SetDropClock(nullptr);
        Cvar::SetValue("logs.suppression.enabled", "on");
    }

    // The message of the drop that f raises, or "" when it raises none.
    template <typename F> static std::string DropOf(F f) {
        try {
            f();
        } catch (const Sys::DropErr& err) {
            return err.message;
        }
        return "";
    }
    // The warnings logged so far, one per line.
    std::string Logged() { return log_.Text(); }
    // What f logs, one event per line.
    template <typename F> std::string LogOf(F f) {
        size_t mark = log_.Lines().size();
        f();
        std::vector<std::string> lines = log_.Lines();
        std::string text;
        for (size_t i = mark; i < lines.size(); i++) text += lines[i] + "\n";
        return text;
    }
    // f delivers no pixels and logs the warning.
    template <typename F> void ExpectRefused(F f, const std::string& warning) {
        std::string logged = LogOf([&] { EXPECT_FALSE(f()->pic[0]); });
        EXPECT_NE(std::string::npos, logged.find(warning)) << logged;
    }

    MemoryFiles files_;
    LogCapture log_;
};

} // namespace ImageTest
