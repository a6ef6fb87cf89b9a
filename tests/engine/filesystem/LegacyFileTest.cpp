// The legacy handle table: opens, reads, writes through temporary files,
// failed writes, seeks, listings and owners.
#include "engine/filesystem/LegacyFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "engine/filesystem/FsTestHelpers.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"

namespace {

using FsTest::DropMessage;
using TestSupport::ReadWholeFile;

// Whether path is a symbolic link; reading one to /dev/full would never end.
bool IsLink(const std::string& path) {
    // Unlike stat, lstat reports on the link itself, so a link to a device is still seen as a
    // link. A path that does not exist counts as no link.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Loads a package "lf" beside a home directory that also holds both.cfg. The two copies differ in
// text and length, "from pak" with 8 bytes and "from home" with 9, so a test can tell which place
// answered. The base class must set up first, because it points the search path at paks_.
class LegacyFile : public FsTest::HomeAndPaks {
protected:
    void SetUp() override {
        HomeAndPaks::SetUp();
        TestSupport::WriteDirPak(paks_.Join("lf_1.0.dpkdir"),
                                 {{"four.txt", "abcd"}, {"both.cfg", "from pak"}, {"cfg/p.cfg", "p"}});
        // The package has to be on disk by now, since LoadLatest rescans the search path before
        // looking the name up.
        LoadLatest("lf");
        home_.WriteFile("both.cfg", "from home");
        home_.WriteFile("home.txt", "home data");
    }
    void TearDown() override {
        // Several tests end with handles still open. They are closed before the base class unloads
        // the packages, so the next test starts with an empty table.
        for (int owner : {FS::OWNER_ENGINE, FS::OWNER_CGAME, FS::OWNER_SGAME}) FS_CloseOwnerHandles(owner);
        HomeAndPaks::TearDown();
    }
};

// With a null handle pointer the open answers 1 or 0 instead of a length: four.txt holds 4 bytes,
// yet the result is 1.
TEST_F(LegacyFile, ExistenceTestUsesNoSlot) {
    EXPECT_EQ(FS_FOpenFileRead("four.txt", nullptr), 1);
    EXPECT_EQ(FS_FOpenFileRead("home.txt", nullptr), 1);
    EXPECT_EQ(FS_FOpenFileRead("missing.txt", nullptr), 0);
    EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_ENGINE), 0);
    EXPECT_TRUE(FS_FileExists("four.txt"));
    EXPECT_FALSE(FS_FileExists("missing.txt"));
}

TEST_F(LegacyFile, PackageFileReadSeekTell) {
    // The odd start value shows that the open itself stored the handle.
    fileHandle_t h = -5;
    ASSERT_EQ(FS_FOpenFileRead("four.txt", &h), 4);
    ASSERT_GT(h, 0);
    char buf[10] = {};
    // Asking for more than is left gives a short count: 4 of the 10 bytes, then 0 at the end.
    EXPECT_EQ(FS_Read(buf, 10, h), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(FS_Read(buf, 10, h), 0);
    // A seek returns 0 for success, not the new position; FS_FTell gives that.
    EXPECT_EQ(FS_Seek(h, 0, FS_SEEK_END), 0);
    EXPECT_EQ(FS_FTell(h), 4);
    // One byte from the start plus one from the current position is offset 2, the 'c' of "abcd".
    EXPECT_EQ(FS_Seek(h, 1, FS_SEEK_SET), 0);
    EXPECT_EQ(FS_Seek(h, 1, FS_SEEK_CUR), 0);
    EXPECT_EQ(FS_Read(buf, 1, h), 1);
    EXPECT_EQ(buf[0], 'c');
    // Seeking past the end succeeds, and the next read finds nothing.
    EXPECT_EQ(FS_Seek(h, 100, FS_SEEK_SET), 0);
    EXPECT_EQ(FS_Read(buf, 1, h), 0);
    EXPECT_EQ(DropMessage([&] { FS_Write("x", 1, h); }), "FS_CheckHandle: writing to file in pak");
    EXPECT_EQ(DropMessage([&] { FS_Seek(h, 0, 3); }), "Bad origin in FS_Seek");
    EXPECT_EQ(DropMessage([&] { FS_Read(buf, -1, h); }), "FS_Read: invalid length");
    EXPECT_EQ(FS_FCloseFile(h), 0);
}

TEST_F(LegacyFile, PackageWinsOverHome) {
    void* data = nullptr;
    // The length 8 already names the package copy; the home copy would give 9.
    EXPECT_EQ(FS_ReadFile("both.cfg", &data), 8);
    EXPECT_STREQ(static_cast<char*>(data), "from pak");
    FS_FreeFileBuffer(data);
    // Freeing a null buffer is allowed.
    FS_FreeFileBuffer(nullptr);
}

TEST_F(LegacyFile, HomeFileAndReadFile) {
    fileHandle_t h;
    ASSERT_EQ(FS_FOpenFileRead("home.txt", &h), 9);
    char buf[4];
    EXPECT_EQ(FS_Read(buf, 4, h), 4);
    EXPECT_EQ(FS_FTell(h), 4);
    // Two bytes before the end of "home data" is offset 7, so a read of 4 gets just "ta".
    EXPECT_EQ(FS_Seek(h, -2, FS_SEEK_END), 0);
    EXPECT_EQ(FS_Read(buf, 4, h), 2);
    EXPECT_EQ(std::string(buf, 2), "ta");
    EXPECT_EQ(FS_FCloseFile(h), 0);

    home_.WriteFile("empty.txt", "");
    void* data = nullptr;
    // An empty file still yields a buffer, holding the terminator alone, so a null pointer means
    // failure and not emptiness.
    EXPECT_EQ(FS_ReadFile("empty.txt", &data), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(static_cast<char*>(data)[0], '\0');
    FS_FreeFileBuffer(data);
    // Without a buffer pointer the call reports just the size.
    EXPECT_EQ(FS_ReadFile("home.txt", nullptr), 9);

    // Both outputs start with non-null values, to show that a failed open clears them: the buffer
    // to null, the handle to 0.
    data = &h;
    EXPECT_EQ(FS_ReadFile("missing.txt", &data), -1);
    EXPECT_EQ(data, nullptr);
    h = 7;
    EXPECT_EQ(FS_FOpenFileRead("missing.txt", &h), -1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_ENGINE), 0);
}

TEST_F(LegacyFile, BadHandles) {
    char buf[1];
    // Handles 0 and 5 lie inside the table but are not open; 64 and -1 lie outside it. The two
    // groups raise different messages.
    struct Case {
        fileHandle_t handle;
        const char* message;
    } cases[] = {
        {0, "FS_CheckHandle: closed handle"},
        {5, "FS_CheckHandle: closed handle"},
        {64, "FS_CheckHandle: invalid handle"},
        {-1, "FS_CheckHandle: invalid handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(DropMessage([&] { FS_Read(buf, 1, c.handle); }), c.message);
    }
    // Closing handle 0 does nothing and succeeds, although reading from it drops. A handle outside
    // the table drops in both calls.
    EXPECT_EQ(FS_FCloseFile(0), 0);
    EXPECT_EQ(DropMessage([&] { FS_FCloseFile(64); }), "FS_CheckHandle: invalid handle");
}

TEST_F(LegacyFile, SixtyThreeOpensThenTheTableIsFull) {
    std::vector<fileHandle_t> handles;
    for (int i = 0; i < 63; ++i) {
        fileHandle_t h;
        ASSERT_EQ(FS_FOpenFileRead("four.txt", &h), 4) << i;
        handles.push_back(h);
    }
    // The handles are sorted so that the test does not depend on the order in which slots are
    // given out. They run from 1 to 63; slot 0 is not handed out.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(handles.front(), 1);
    EXPECT_EQ(handles.back(), 63);
    fileHandle_t extra;
    EXPECT_EQ(DropMessage([&] { FS_FOpenFileRead("four.txt", &extra); }), "FS_AllocHandle: none free");
    // Writes draw on the same table as reads.
    EXPECT_EQ(DropMessage([&] { FS_FOpenFileWrite("w.txt"); }), "FS_AllocHandle: none free");
    // After sorting, index 10 holds handle 11. It is the one free slot, so the next open must get
    // it.
    FS_FCloseFile(handles[10]);
    fileHandle_t again;
    EXPECT_EQ(FS_FOpenFileRead("home.txt", &again), 9);
    EXPECT_EQ(again, handles[10]);
}

TEST_F(LegacyFile, TemporaryFileReplacesAtClose) {
    home_.WriteFile("config/x.cfg", "old");
    // The second argument asks for a temporary file: the data goes to config/x.cfg.tmp, and the
    // close moves it over the real name.
    fileHandle_t h = FS_FOpenFileWrite("config/x.cfg", true);
    ASSERT_GT(h, 0);
    EXPECT_EQ(FS_Write("new content", 11, h), 11);
    FS_Printf(h, " %d", 42);
    // Flushed or not, the real file is untouched until the close.
    EXPECT_TRUE(FS::HomePath::FileExists("config/x.cfg.tmp"));
    EXPECT_EQ(ReadWholeFile(home_.Join("config/x.cfg")), "old");
    EXPECT_EQ(FS_FCloseFile(h), 0);
    EXPECT_EQ(ReadWholeFile(home_.Join("config/x.cfg")), "new content 42");
    EXPECT_FALSE(FS::HomePath::FileExists("config/x.cfg.tmp"));
}

TEST_F(LegacyFile, FailedWriteNeverReplacesTheFile) {
    home_.WriteFile("config/full.cfg", "good");
    // The temporary is a link to a device that is always full: writes fail
    // when the stream's buffer reaches the disk.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // The link waits under the temporary's name, so the open follows it to the device.
    home_.Symlink("/dev/full", "config/full.cfg.tmp");
    fileHandle_t h = FS_FOpenFileWrite("config/full.cfg", true);
    ASSERT_GT(h, 0);
    LogCapture log;
    // 100000 bytes are more than the stream buffers, so the failure shows inside FS_Write, which
    // returns 0. The close must remember it, return -1 and remove the temporary.
    std::string big(100000, 'x');
    EXPECT_EQ(FS_Write(big.data(), static_cast<int>(big.size()), h), 0);
    EXPECT_EQ(FS_FCloseFile(h), -1);
    EXPECT_TRUE(log.Has("FS_Write failed: "));
    // Had the temporary been moved into place, the link would now bear the real name. The
    // assertion stops the test before the read below.
    ASSERT_FALSE(IsLink(home_.Join("config/full.cfg")));
    EXPECT_EQ(ReadWholeFile(home_.Join("config/full.cfg")), "good");
    EXPECT_FALSE(FS::HomePath::FileExists("config/full.cfg.tmp"));
}

TEST_F(LegacyFile, FailureAtTheFinalFlushNeverReplacesTheFile) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    home_.WriteFile("config/small.cfg", "good");
    home_.Symlink("/dev/full", "config/small.cfg.tmp");
    fileHandle_t h = FS_FOpenFileWrite("config/small.cfg", true);
    ASSERT_GT(h, 0);
    // Small enough to stay in the stream's buffer until the close.
    EXPECT_EQ(FS_Write("tiny", 4, h), 4);
    LogCapture log;
    // The write above reported success, so the close is the first call that can notice the full
    // device. It has to check its flush before it renames.
    EXPECT_EQ(FS_FCloseFile(h), -1);
    EXPECT_TRUE(log.Has("Failed to close file: "));
    ASSERT_FALSE(IsLink(home_.Join("config/small.cfg")));
    EXPECT_EQ(ReadWholeFile(home_.Join("config/small.cfg")), "good");
    EXPECT_FALSE(FS::HomePath::FileExists("config/small.cfg.tmp"));
}

TEST_F(LegacyFile, PlainWritesAndPrintfLimit) {
    fileHandle_t h = FS_FOpenFileWrite("dir/plain.txt");
    ASSERT_GT(h, 0);
    EXPECT_FALSE(FS::HomePath::FileExists("dir/plain.txt.tmp"));
    // FS_Printf cuts its output at 4095 characters, so 905 of the 5000 are lost without an error.
    FS_Printf(h, "%s", std::string(5000, 'y').c_str());
    EXPECT_EQ(FS_FCloseFile(h), 0);
    EXPECT_EQ(ReadWholeFile(home_.Join("dir/plain.txt")), std::string(4095, 'y'));

    LogCapture log;
    // A path that leaves the home directory gives handle 0 and a log line, not a drop, and uses up
    // no slot.
    EXPECT_EQ(FS_FOpenFileWrite("../escape.txt"), 0);
    EXPECT_TRUE(log.Has("Failed to open '../escape.txt' for writing: "));
    EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_ENGINE), 0);
}

TEST_F(LegacyFile, WriteFileAndRename) {
    FS_WriteFile("w/one.txt", "12345", 5);
    EXPECT_EQ(ReadWholeFile(home_.Join("w/one.txt")), "12345");
    FS_Rename("w/one.txt", "w/two.txt");
    EXPECT_FALSE(FS::HomePath::FileExists("w/one.txt"));
    EXPECT_EQ(ReadWholeFile(home_.Join("w/two.txt")), "12345");
    LogCapture log;
    // A rename that fails is logged, and the caller gets no exception.
    FS_Rename("w/none.txt", "w/three.txt");
    EXPECT_TRUE(log.Has("Failed to move 'w/none.txt' to 'w/three.txt': "));
}

TEST_F(LegacyFile, ListFiles) {
    home_.WriteFile("cfg/h.cfg", "h");
    home_.WriteFile("cfg/p.cfg", "home copy");
    home_.WriteFile("cfg/other.txt", "");
    home_.MakeDir("cfg/subdir");
    int count = -1;
    char** list = FS_ListFiles("cfg", ".cfg", &count);
    // The three are p.cfg from the package, then h.cfg and p.cfg from home. The extension filter
    // leaves out other.txt, and subdir is not a file.
    ASSERT_EQ(count, 3);
    // Package names first, a name in both places twice.
    EXPECT_STREQ(list[0], "p.cfg");
    // The order of the home names is left open, so they are sorted before the comparison.
    std::vector<std::string> home = {list[1], list[2]};
    std::sort(home.begin(), home.end());
    EXPECT_EQ(home, (std::vector<std::string>{"h.cfg", "p.cfg"}));
    EXPECT_EQ(list[3], nullptr);
    FS_FreeNameList(list);

    // The extension "/" asks for subdirectories instead of files.
    list = FS_ListFiles("cfg", "/", &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0], "subdir");
    FS_FreeNameList(list);

    // A directory that does not exist gives a list with nothing but its null end, which still has
    // to be freed.
    list = FS_ListFiles("nowhere", nullptr, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list[0], nullptr);
    FS_FreeNameList(list);
    FS_FreeNameList(nullptr);
}

TEST_F(LegacyFile, GameModuleOpens) {
    home_.WriteFile("game/cfg/x.cfg", "module file");
    fileHandle_t h = -1;
    // Existence tests use no handle.
    EXPECT_EQ(FS_Game_OpenFile("four.txt", false, 0, FS::OWNER_CGAME, h), 1);
    EXPECT_EQ(h, 0);
    // Module paths lie below game/ in the home directory, so this finds game/cfg/x.cfg.
    EXPECT_EQ(FS_Game_OpenFile("cfg/x.cfg", false, 0, FS::OWNER_CGAME, h), 1);
    EXPECT_EQ(FS_Game_OpenFile("cfg/none.cfg", false, 0, FS::OWNER_CGAME, h), 0);

    EXPECT_EQ(FS_Game_OpenFile("cfg/x.cfg", true, 0, FS::OWNER_CGAME, h), 11);
    ASSERT_GT(h, 0);
    FS_CheckHandleOwner(h, FS::OWNER_CGAME);
    // Handle 0 passes the owner check for a module that owns nothing.
    FS_CheckHandleOwner(0, FS::OWNER_SGAME);
    // The number in the message is that of the caller, not of the owner.
    EXPECT_EQ(DropMessage([&] { FS_CheckHandleOwner(h, FS::OWNER_SGAME); }),
              "VM 3 tried to access file handle it doesn't own");

    fileHandle_t w;
    // Mode 6 writes through a temporary file, so a.txt appears under its real name after the
    // close.
    EXPECT_EQ(FS_Game_OpenFile("logs/a.txt", true, 6, FS::OWNER_SGAME, w), 0);
    ASSERT_GT(w, 0);
    EXPECT_TRUE(FS::HomePath::FileExists("game/logs/a.txt.tmp"));
    FS_Write("a", 1, w);
    fileHandle_t ap;
    // Mode 3 has its text on disk after each write, which is why b.txt can be read while its
    // handle is open.
    EXPECT_EQ(FS_Game_OpenFile("logs/b.txt", true, 3, FS::OWNER_SGAME, ap), 0);
    FS_Write("flushed", 7, ap);
    EXPECT_EQ(ReadWholeFile(home_.Join("game/logs/b.txt")), "flushed");

    EXPECT_EQ(DropMessage([&] { FS_Game_OpenFile("x", true, 4, FS::OWNER_SGAME, ap); }),
              "FS_Game_FOpenFileByMode: bad mode 4");

    // Closing by owner finishes files as a normal close does: a.txt takes its real name. The other
    // module's handle stays open.
    FS_CloseOwnerHandles(FS::OWNER_SGAME);
    EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_SGAME), 0);
    EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_CGAME), 1);
    EXPECT_EQ(ReadWholeFile(home_.Join("game/logs/a.txt")), "a");
}

TEST_F(LegacyFile, WriteModesWithoutHandleAreRefused) {
    // These modes need a handle to write through. Without one the call returns -1, sets h to 0 and
    // creates no file.
    for (uint32_t mode : {1u, 2u, 3u, 6u}) {
        SCOPED_TRACE(mode);
        fileHandle_t h = 9;
        EXPECT_EQ(FS_Game_OpenFile("nohandle.txt", false, mode, FS::OWNER_CGAME, h), -1);
        EXPECT_EQ(h, 0);
    }
    EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_CGAME), 0);
    EXPECT_FALSE(FS::HomePath::FileExists("game/nohandle.txt"));
}

TEST_F(LegacyFile, OneModuleCannotTakeTheWholeTable) {
    fileHandle_t h;
    for (int i = 0; i < FS::MAX_FILE_HANDLES_PER_VM; ++i)
        ASSERT_EQ(FS_Game_OpenFile("four.txt", true, 0, FS::OWNER_CGAME, h), 4) << i;
    EXPECT_EQ(DropMessage([&] { FS_Game_OpenFile("four.txt", true, 0, FS::OWNER_CGAME, h); }),
              "FS_AllocHandle: VM 2 has too many open files");
    // The limit per module counts reads and writes together.
    EXPECT_EQ(DropMessage([&] { FS_Game_OpenFile("w.txt", true, 1, FS::OWNER_CGAME, h); }),
              "FS_AllocHandle: VM 2 has too many open files");
    // The other module and the engine still open files.
    ASSERT_EQ(FS_Game_OpenFile("four.txt", true, 0, FS::OWNER_SGAME, h), 4);
    // The engine can take what is left: all slots less slot 0, less the full share of the first
    // module, less the one slot the second module has just taken.
    for (int i = 0; i < FS::MAX_FILE_HANDLES - 1 - FS::MAX_FILE_HANDLES_PER_VM - 1; ++i)
        ASSERT_EQ(FS_FOpenFileRead("four.txt", &h), 4) << i;
    EXPECT_EQ(DropMessage([&] { FS_FOpenFileRead("four.txt", &h); }), "FS_AllocHandle: none free");
}

} // namespace
