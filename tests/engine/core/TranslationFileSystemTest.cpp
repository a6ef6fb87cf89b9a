// The file-system adaptors: plain directories, and the stream over legacy file handles.
#include "engine/core/TranslationFileSystem.h"

#include <cstring>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "TranslationFixtures.h"

namespace {

// A stand-in for the legacy handle table: files by path, open handles with positions.
struct FakeLegacyFiles {
    // Contents by path. FakeOpenFileRead looks names up here, and FakeRead takes its bytes from
    // here on each call, so a test must fill it before it opens a stream.
    std::map<std::string, std::string> files;
    std::vector<std::string> listing;
    // Path and read position of each open handle. FakeCloseFile erases the entry, so an empty map
    // means that what was opened was also closed.
    std::map<int, std::pair<std::string, size_t>> open;
    // Starts at 1 because 0 is what a failed open stores in the handle.
    int nextHandle = 1;
    int reads = 0, closes = 0, frees = 0;
    std::vector<int> readSizes;
    std::string listedDirectory;
    // Starts as a non-null text, so a null extension passed by the adaptor can be told from no
    // call at all.
    const char* listedExtension = "unset";
};
// The fake calls are plain functions without an argument for their state, so they reach the
// current test's files through this pointer. It is valid between SetUp and TearDown.
FakeLegacyFiles* fake;

// Returns an array ended by a null pointer. The names come from strdup and the array from new[],
// and FakeFreeNameList must release each in the matching way.
char** FakeListFiles(const char* directory, const char* extension, int* count) {
    fake->listedDirectory = directory;
    fake->listedExtension = extension;
    *count = static_cast<int>(fake->listing.size());
    char** list = new char*[fake->listing.size() + 1];
    for (size_t i = 0; i < fake->listing.size(); i++) list[i] = strdup(fake->listing[i].c_str());
    list[fake->listing.size()] = nullptr;
    return list;
}
void FakeFreeNameList(char** list) {
    fake->frees++;
    for (char** p = list; p && *p; p++) free(*p);
    delete[] list;
}
// Returns the file's size and a fresh handle at position 0, or -1 and handle 0 for a path that is
// not in the map.
int FakeOpenFileRead(const char* path, int* handle) {
    auto it = fake->files.find(path);
    if (it == fake->files.end()) {
        *handle = 0;
        return -1;
    }
    *handle = fake->nextHandle++;
    fake->open[*handle] = {path, 0};
    return static_cast<int>(it->second.size());
}
int FakeRead(void* buffer, int length, int handle) {
    fake->reads++;
    fake->readSizes.push_back(length);
    auto it = fake->open.find(handle);
    // Reading from a handle that was never opened or is already closed fails the test but still
    // returns 0, so the stream under test sees an end of file instead of a crash.
    EXPECT_NE(it, fake->open.end()) << "read on handle " << handle;
    if (it == fake->open.end()) return 0;
    const std::string& data = fake->files[it->second.first];
    // Capped at what is left of the file: with 3620 bytes left, a request for 8190 delivers 3620,
    // and the next one delivers 0.
    size_t n = std::min<size_t>(length, data.size() - it->second.second);
    std::memcpy(buffer, data.data() + it->second.second, n);
    it->second.second += n;
    return static_cast<int>(n);
}
int FakeCloseFile(int handle) {
    fake->closes++;
    // erase returns how many entries it removed, so a second close of the same handle gives 0 and
    // fails here.
    EXPECT_EQ(fake->open.erase(handle), 1u) << "close of handle " << handle;
    return 0;
}

class OrvaneFileSystemTest : public testing::Test {
protected:
    void SetUp() override {
        fake = &files;
        OrvaneFileSystem::SetLegacyCalls({FakeListFiles, FakeFreeNameList, FakeOpenFileRead, FakeRead, FakeCloseFile});
    }
    void TearDown() override {
        // The call table outlives the test. Emptying it before the pointer is cleared leaves no
        // call that would go through a null pointer, and tests without this fixture rely on it
        // being empty.
        OrvaneFileSystem::SetLegacyCalls({});
        fake = nullptr;
    }
    FakeLegacyFiles files;
};

TEST_F(OrvaneFileSystemTest, ListDirectoryCopiesTheNamesAndFreesTheList) {
    files.listing = {"de.po", "fr.po", "de.po"};
    OrvaneFileSystem fs;
    // The repeated "de.po" must survive and the order must stay: the adaptor passes the listing on
    // as it came.
    EXPECT_EQ(fs.ListDirectory("translation/game"), (std::vector<std::string>{"de.po", "fr.po", "de.po"}));
    EXPECT_EQ(files.listedDirectory, "translation/game");
    EXPECT_EQ(files.listedExtension, nullptr);
    EXPECT_EQ(files.frees, 1);
}

TEST_F(OrvaneFileSystemTest, StreamDeliversTheBytesInOrderAcrossRefills) {
    std::string content;
    // The alphabet alone would repeat exactly every 8190 bytes (26 * 315), so swapped or repeated
    // refills would look right. The extra step at each multiple of 97 makes the blocks differ.
    for (int i = 0; i < 20000; i++) content += static_cast<char>('a' + i % 26 + (i % 97 == 0 ? 1 : 0));
    files.files["translation/game/de.po"] = content;
    OrvaneFileSystem fs;
    {
        std::unique_ptr<std::istream> in = fs.OpenFile("translation/game/de.po");
        ASSERT_TRUE(in);
        // Reads to the end of the stream: the 20000 bytes arrive as 8190, 8190 and 3620, and a
        // fourth read returns 0.
        std::string read{std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(read, content);
        // 8190 bytes per refill (one of the 8191 is kept for put-back), then the 0 that ends it.
        EXPECT_EQ(files.readSizes, (std::vector<int>{8190, 8190, 8190, 8190}));
        // Reaching the end of the data does not close the handle. Destroying the stream at the end
        // of this block does.
        EXPECT_EQ(files.closes, 0);
    }
    EXPECT_EQ(files.closes, 1);
    EXPECT_TRUE(files.open.empty());
}

TEST_F(OrvaneFileSystemTest, LastByteCanBePutBackAcrossARefill) {
    files.files["f"] = std::string(8190, 'x') + "yz";
    OrvaneFileSystem fs;
    std::unique_ptr<std::istream> in = fs.OpenFile("f");
    // Uses up exactly the first refill, so the next get() has to fetch the remaining "yz".
    in->ignore(8190);
    EXPECT_EQ(in->get(), 'y'); // comes from the second refill
    ASSERT_TRUE(in->unget());
    ASSERT_TRUE(in->unget()); // the last byte of the first refill
    EXPECT_EQ(in->get(), 'x');
    EXPECT_EQ(in->get(), 'y');
    EXPECT_EQ(in->get(), 'z');
    EXPECT_EQ(in->get(), std::char_traits<char>::eof());
}

// The caller gets a stream that is at its end instead of a null pointer. It must neither read nor
// close, as it owns no handle.
TEST_F(OrvaneFileSystemTest, FileThatDoesNotOpenDeliversNothingAndTouchesNoHandle) {
    OrvaneFileSystem fs;
    {
        std::unique_ptr<std::istream> in = fs.OpenFile("missing.po");
        ASSERT_TRUE(in);
        EXPECT_EQ(in->get(), std::char_traits<char>::eof());
    }
    EXPECT_EQ(files.reads, 0);
    EXPECT_EQ(files.closes, 0);
}

// Uses no fixture, so the call table is empty. Both operations must cope with that, the listing by
// being empty and the stream by ending at once.
TEST(OrvaneFileSystemWithoutCallsTest, ListsAndOpensNothing) {
    OrvaneFileSystem fs;
    EXPECT_TRUE(fs.ListDirectory("translation/game").empty());
    std::unique_ptr<std::istream> in = fs.OpenFile("translation/game/de.po");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->get(), std::char_traits<char>::eof());
}

// The files are written as fr, then de, and expected as de, then fr, so the result is sorted by
// name. The directory "sub" must not show up.
TEST(DirectoryFileSystemTest, ListsFilesNotDirectoriesAndOpensThem) {
    TranslationTest::TempTree tree;
    tree.Write("translation/game/fr.po", "bonjour");
    tree.Write("translation/game/de.po", "hallo");
    tree.Write("translation/game/sub/x.po", "");
    Translation::DirectoryFileSystem fs(tree.Root());
    EXPECT_EQ(fs.ListDirectory("translation/game"), (std::vector<std::string>{"de.po", "fr.po"}));
    EXPECT_TRUE(fs.ListDirectory("translation/none").empty());
    std::unique_ptr<std::istream> in = fs.OpenFile("translation/game/de.po");
    ASSERT_TRUE(in);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()), "hallo");
    // Unlike OrvaneFileSystem, this adaptor reports a missing file with a null pointer, so callers
    // of either must check the pointer before reading.
    EXPECT_EQ(fs.OpenFile("translation/game/xx.po"), nullptr);
}

} // namespace
