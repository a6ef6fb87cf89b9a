// Program-binary cache files: the header's bytes, which files are used,
// skipped or invalidate the cache, and a real program saved and linked back.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/filesystem/File.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/FlatColorProgram.h"
#include "engine/renderer/gpu/gl_binary_cache.h"
#include "support/TempDir.h"

namespace {

// The bytes within each hash word all differ, so a swapped byte order would show in the golden
// header. The macro ids are not in ascending order, which lets the table below tell a reordered
// list from an equal one.
const binaryCacheKey_t key{0x12345678, 0x9ABCDEF0, {3, 1, 7}};

// Overwrites four bytes in place, in the host's byte order. There is no bounds check, so offset +
// 4 must not pass the end of the file. Offsets used below: 0 version, 4 checksum, 8 driver, 12 and
// 16 the first macro slots, 48 macro count, 56 binary length.
void PutWord(std::string& file, size_t offset, uint32_t value) { std::memcpy(&file[offset], &value, 4); }

TEST(BinaryCacheFile, HeaderWordsStandAtTheirOffsets) {
    std::string file = GLSL_EncodeBinaryCache(key, 0x8E21, "binary", 6);
    // Fifteen words of four bytes make the 60-byte header: three, nine macro slots, three more.
    // The six bytes of "binary" bring it to 66. The check is fatal because the memcmp below reads
    // 60 bytes.
    ASSERT_EQ(file.size(), 66u);
    const unsigned char golden[60] = {
        0x04, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, // version, checksum, driver
        0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, // macro ids 0-2
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // slots 3-8
        0x03, 0x00, 0x00, 0x00, 0x21, 0x8E, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, // count, format, length
    };
    EXPECT_EQ(std::memcmp(file.data(), golden, sizeof(golden)), 0);
    EXPECT_EQ(file.substr(60), "binary");
    EXPECT_EQ(GLSL_BinaryCachePath("generic", 65), "glsl/generic/generic_65.bin");
}

TEST(BinaryCacheFile, OnlyMatchingCompleteFilesAreUsed) {
    const std::string good = GLSL_EncodeBinaryCache(key, 0x8E21, "binary", 6);
    // A wrong version or driver invalidates the cache, while the other mismatches only leave this
    // one file unloaded. The length 0xFFFFFFFF matters because adding the 60 header bytes in 32
    // bits would wrap to 59, which looks as if it fitted in the 66-byte file.
    const struct {
        const char* what;
        std::function<std::string()> file;
        binaryCacheResult_t result;
        uint32_t length;
    } cases[] = {
        {"matching", [&] { return good; }, binaryCacheResult_t::USABLE, 6},
        {"bytes after the binary", [&] { return good + "tail"; }, binaryCacheResult_t::USABLE, 6},
        {"header only, no binary", [&] { return GLSL_EncodeBinaryCache(key, 1, "", 0); }, binaryCacheResult_t::USABLE,
         0},
        {"59 bytes", [&] { return good.substr(0, 59); }, binaryCacheResult_t::NOT_LOADED, 0},
        {"empty", [] { return std::string(); }, binaryCacheResult_t::NOT_LOADED, 0},
        {"older version", [&] { auto f = good; PutWord(f, 0, 3); return f; }, binaryCacheResult_t::INVALIDATED, 0},
        {"other driver", [&] { auto f = good; PutWord(f, 8, 1); return f; }, binaryCacheResult_t::INVALIDATED, 0},
        {"other macro count", [&] { auto f = good; PutWord(f, 48, 2); return f; }, binaryCacheResult_t::NOT_LOADED,
         0},
        {"macros reordered",
         [&] { auto f = good; PutWord(f, 12, 1); PutWord(f, 16, 3); return f; },
         binaryCacheResult_t::NOT_LOADED, 0},
        {"other sources", [&] { auto f = good; PutWord(f, 4, 0); return f; }, binaryCacheResult_t::NOT_LOADED, 0},
        {"truncated binary", [&] { return good.substr(0, 65); }, binaryCacheResult_t::NOT_LOADED, 0},
        {"length past the end", [&] { auto f = good; PutWord(f, 56, 0xFFFFFFFF); return f; },
         binaryCacheResult_t::NOT_LOADED, 0},
        {"too many macros", [&] { auto f = good; PutWord(f, 48, 10); return f; }, binaryCacheResult_t::NOT_LOADED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry points into this string instead of holding a copy, as the last check of the
        // loop shows, so the string must outlive the entry.
        std::string file = c.file();
        binaryCacheEntry_t entry = GLSL_CheckBinaryCache(file, key);
        EXPECT_EQ(entry.result, c.result);
        // Length and pointer are compared for usable files only; the 0 lengths in the other rows
        // are placeholders.
        if (entry.result != binaryCacheResult_t::USABLE) continue;
        EXPECT_EQ(entry.binaryLength, c.length);
        EXPECT_EQ(entry.binary, reinterpret_cast<const uint8_t*>(file.data()) + 60);
    }
    // A program with more macros than slots never matches a file.
    binaryCacheKey_t many{key.sourceChecksum, key.driverHash, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    // The same ten-macro key encodes and checks the file, so a differing key cannot be the reason
    // for the refusal.
    EXPECT_EQ(GLSL_CheckBinaryCache(GLSL_EncodeBinaryCache(many, 1, "x", 1), many).result,
              binaryCacheResult_t::NOT_LOADED);
}

TEST(BinaryCacheFile, TheDriverHashCoversRendererAndVersion) {
    // Both pairs join to "llvmpipe4.5 Mesa": the hash runs over the joined text and does not mark
    // where one string ends.
    EXPECT_EQ(GLSL_DriverHash("llvmpipe", "4.5 Mesa"), GLSL_DriverHash("llvmpipe4.5", " Mesa"));
    EXPECT_NE(GLSL_DriverHash("llvmpipe", "4.5 Mesa"), GLSL_DriverHash("llvmpipe", "4.6 Mesa"));
    // Null strings must be accepted, and must not hash like a real name.
    EXPECT_NE(GLSL_DriverHash(nullptr, nullptr), GLSL_DriverHash("a", ""));
}

class BinaryCache : public StartedRenderer {
protected:
    void SetUp() override {
        StartedRenderer::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked for here before any GL state is used.
        if (HasFatalFailure()) return;
        home = std::make_unique<TemporaryHome>();
        if (!glConfig2.getProgramBinaryAvailable) GTEST_SKIP() << "the driver has no program binaries";
        linked = BuildFlatColorProgram();
        ASSERT_NE(linked, 0u);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp. Then linked is still 0 and home may
        // be null, and both are tolerated. The program goes before the base class ends the
        // renderer.
        if (linked) glDeleteProgram(linked);
        home.reset();
        StartedRenderer::TearDown();
    }
    // Each attempt gets a new program object, so no earlier link can make a load look successful.
    // The flag belongs to the caller and is passed in as well as out: once true, it keeps later
    // loads from reading files.
    bool LoadInto(const binaryCacheKey_t& k, bool& invalidated) {
        GLuint program = glCreateProgram();
        bool loaded = GLSL_LoadProgramBinary(program, path, k, invalidated);
        glDeleteProgram(program);
        return loaded;
    }

    std::unique_ptr<TemporaryHome> home;
    GLuint linked = 0;
    const std::string path = GLSL_BinaryCachePath("flat", 1);
};

TEST_F(BinaryCache, ASavedProgramLinksFromItsFile) {
    GLSL_SaveProgramBinary(linked, path, key);
    std::string file = TestSupport::ReadWholeFile(home->dir.Join(path));
    ASSERT_GT(file.size(), 60u);
    // Saving goes through a temporary name; no content may remain there afterwards.
    EXPECT_EQ(TestSupport::ReadWholeFile(home->dir.Join(path + ".tmp")), "");
    EXPECT_EQ(GLSL_CheckBinaryCache(file, key).result, binaryCacheResult_t::USABLE);

    bool invalidated = false;
    GLuint program = glCreateProgram();
    ASSERT_TRUE(GLSL_LoadProgramBinary(program, path, key, invalidated));
    EXPECT_FALSE(invalidated);
    // The program from the file draws like the one compiled.
    GLint attribute = glGetAttribLocation(program, "attr_Color");
    // No location was bound on this program object. It was bound before the original link, so the
    // right value here must have come out of the binary.
    EXPECT_EQ(attribute, ATTR_INDEX_COLOR);
    glDeleteProgram(program);
}

TEST_F(BinaryCache, BrokenOrForeignFilesAreCompiledAgain) {
    bool invalidated = false;
    EXPECT_FALSE(LoadInto(key, invalidated)) << "no file yet";
    EXPECT_FALSE(invalidated);

    GLSL_SaveProgramBinary(linked, path, key);
    std::string file = TestSupport::ReadWholeFile(home->dir.Join(path));
    // One byte short: the header still announces the full length, so the length check refuses the
    // file.
    home->dir.WriteFile(path, file.substr(0, file.size() - 1));
    EXPECT_FALSE(LoadInto(key, invalidated)) << "truncated";
    EXPECT_FALSE(invalidated);

    // Garbage where the binary should be: the GL refuses it, nothing breaks.
    std::string garbage = file;
    // The 60 header bytes stay intact, so the file passes the header checks and the refusal has to
    // come from linking.
    for (size_t i = 60; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7);
    home->dir.WriteFile(path, garbage);
    EXPECT_FALSE(LoadInto(key, invalidated)) << "garbage";
    EXPECT_FALSE(invalidated);

    home->dir.WriteFile(path, file);
    binaryCacheKey_t otherDriver = key;
    // The intact file is back and only the driver hash of the key differs, so the invalidation can
    // have no other cause.
    otherDriver.driverHash = GLSL_DriverHash("another renderer", "1.0");
    LogCapture log;
    EXPECT_FALSE(LoadInto(otherDriver, invalidated));
    EXPECT_TRUE(invalidated);
    EXPECT_TRUE(log.Has("Invalidating shader binary cache")) << log.Text();
    // Once invalidated, even a matching file is not read this run.
    EXPECT_FALSE(LoadInto(key, invalidated));
    // First and last occurrence coincide, so the message was logged once and the second load did
    // not repeat it.
    EXPECT_EQ(log.Text().find("Invalidating"), log.Text().rfind("Invalidating"));
}

TEST_F(BinaryCache, AFailedWriteLeavesTheOldFile) {
    GLSL_SaveProgramBinary(linked, path, key);
    std::string before = TestSupport::ReadWholeFile(home->dir.Join(path));
    // A directory where the temporary file goes: the write fails.
    home->dir.MakeDir(path + ".tmp/");
    LogCapture log;
    binaryCacheKey_t changed = key;
    // One flipped bit makes the new header differ from the old one, so an overwritten file would
    // show in the comparison below.
    changed.sourceChecksum ^= 1;
    GLSL_SaveProgramBinary(linked, path, changed);
    EXPECT_TRUE(log.Has("Failed to write shader binary cache")) << log.Text();
    EXPECT_EQ(TestSupport::ReadWholeFile(home->dir.Join(path)), before);
}

} // namespace
