// Loading zip and directory packages, then reading, copying and listing
// their files, on fixtures written by the package writer.
#include "engine/filesystem/PakLoad.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakPath.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

using TestSupport::TempDir;
using TestSupport::ZipDir;
using TestSupport::ZipEntry;
using TestSupport::ZipFile;
using TestSupport::ZipLink;

// Expected errors are built with their category, so a test fails when the right number comes from
// the wrong source.
std::error_code FsError(FS::filesystem_error value) {
    return std::error_code(static_cast<int>(value), FS::filesystem_category());
}

std::error_code ZipError(int value) {
    return std::error_code(value, FS::minizip_category());
}

// Tests write packages into dir_, load them by name and read back through FS::PakPath. The loaded
// packages and the file index are global, so each test must leave them empty.
class PakLoadTest : public ::testing::Test {
protected:
    // No rescan is needed here, because Zip and DirPak rescan after writing a package.
    void SetUp() override {
        FS::SetPakSearchPaths({dir_.Path()});
        FS::GetSettings() = FS::Settings();
    }
    void TearDown() override {
        FS::SetPakSearchPaths({});
        FS::GetSettings() = FS::Settings();
        FS::UnloadAllPaks();
    }
    // Writes a zip package below the search path and rescans.
    void Zip(const std::string& file, const std::vector<ZipEntry>& entries) {
        TestSupport::WriteZip(dir_.Join(file), entries);
        FS::RefreshPaks();
    }
    void DirPak(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
        TestSupport::WriteDirPak(dir_.Join(dir), files);
        FS::RefreshPaks();
    }
    std::error_code Load(const char* name, Util::optional<uint32_t> expected = Util::optional<uint32_t>(),
                         const char* prefix = "") {
        // Takes the highest ranked package of that name. An unknown name fails the test but
        // returns no error, so the caller goes on.
        const FS::PakInfo* pak = FS::FindPakLatest(name);
        EXPECT_TRUE(pak) << name;
        std::error_code err;
        if (pak) FS::LoadPak(*pak, expected, prefix, err);
        return err;
    }
    std::string Read(const char* path) {
        std::error_code err;
        // Reads through the index of loaded files, so the package has to be loaded first.
        std::string content = FS::PakPath::ReadFile(path, err);
        EXPECT_FALSE(err) << path << ": " << err.message();
        return content;
    }
    std::error_code ReadError(const char* path) {
        std::error_code err;
        // A failed read must also return no content, not the part it got through.
        EXPECT_EQ("", FS::PakPath::ReadFile(path, err));
        return err;
    }
    // Runs f with stderr captured and returns what was logged.
    template <typename F> std::string Logged(F f) {
        // The capture ends with this call, so messages from later steps do not mix in.
        LogCapture logCapture;
        f();
        return logCapture.Text();
    }
    TempDir dir_;
};

TEST_F(PakLoadTest, ZipLoadIndexesAndReads) {
    std::vector<ZipEntry> entries = {ZipFile("scripts/a.cfg", "set a 1"), ZipDir("maps/"),
                                     ZipFile("maps/x.bsp", std::string(100000, 'm')), ZipFile("bad name", "x")};
    // Index 2 is maps/x.bsp, so the large member is written stored while the others keep the
    // writer's default.
    entries[2].stored = true;
    Zip("foo_1.0.dpk", entries);
    std::string log = Logged([&] { EXPECT_FALSE(Load("foo")); });
    EXPECT_NE(std::string::npos, log.find("[FS] Loading pak '" + dir_.Join("foo_1.0.dpk") + "'..."));
    EXPECT_NE(std::string::npos, log.find("^3Warn: [FS] Invalid filename 'bad name' in pak '"));

    ASSERT_EQ(1u, FS::GetLoadedPaks().size());
    const FS::LoadedPakInfo& pak = FS::GetLoadedPaks()[0];
    EXPECT_EQ("foo", pak.name);
    ASSERT_TRUE(pak.realChecksum);
    EXPECT_EQ(TestSupport::PakChecksum(entries), *pak.realChecksum);
    EXPECT_NE(-1, pak.fd);
    EXPECT_GT(pak.timestamp, 0);
    // Two of the four entries are indexed. The directory entry and the invalid name are left out,
    // but both still count in the checksum compared above.
    EXPECT_EQ(2u, FS::GetLoadedFiles().size());

    EXPECT_EQ("set a 1", Read("scripts/a.cfg"));
    EXPECT_EQ(std::string(100000, 'm'), Read("maps/x.bsp"));
    // LocateFile points into the list of loaded packages, so the addresses themselves must match.
    EXPECT_EQ(&pak, FS::PakPath::LocateFile("maps/x.bsp"));
    EXPECT_FALSE(FS::PakPath::FileExists("maps/"));
    EXPECT_FALSE(FS::PakPath::FileExists("bad name"));
    EXPECT_EQ(FsError(FS::filesystem_error::no_such_file), ReadError("missing.cfg"));
    // The form without an error code throws where the other one fills it in.
    EXPECT_THROW(FS::PakPath::ReadFile("missing.cfg"), std::system_error);
}

TEST_F(PakLoadTest, RepeatedAndPrefixedLoads) {
    Zip("foo_1.0.dpk", {ZipFile("maps/m.bsp", "m"), ZipFile("other.txt", "o")});
    std::string log = Logged([&] {
        EXPECT_FALSE(Load("foo"));
        EXPECT_FALSE(Load("foo"));
    });
    EXPECT_EQ(1u, FS::GetLoadedPaks().size());
    // One log line for two loads shows that the second did no work.
    EXPECT_EQ(1u, std::count(log.begin(), log.end(), '\n'));
    FS::UnloadAllPaks();

    log = Logged([&] {
        EXPECT_FALSE(Load("foo", {}, "maps"));
        // "maps/sub" lies inside "maps", so the earlier load already covers it.
        EXPECT_FALSE(Load("foo", {}, "maps/sub"));
    });
    EXPECT_EQ(1u, FS::GetLoadedPaks().size());
    EXPECT_FALSE(FS::PakPath::FileExists("other.txt"));
    EXPECT_EQ(1u, std::count(log.begin(), log.end(), '\n'));

    // Loading the whole package after a part of it adds a second entry with its own descriptor.
    // maps/m.bsp stays with entry 0, which had it first, and other.txt comes from entry 1.
    EXPECT_FALSE(Load("foo"));
    ASSERT_EQ(2u, FS::GetLoadedPaks().size());
    EXPECT_NE(FS::GetLoadedPaks()[0].fd, FS::GetLoadedPaks()[1].fd);
    EXPECT_EQ(0u, FS::GetLoadedFiles().at("maps/m.bsp").pakIndex);
    EXPECT_EQ(1u, FS::GetLoadedFiles().at("other.txt").pakIndex);
    EXPECT_EQ("o", Read("other.txt"));

    // Covered by the whole-package load: nothing new, error left alone.
    std::error_code err = std::make_error_code(std::errc::interrupted);
    // The error is set beforehand to show that a load with nothing to do does not clear it. A
    // caller must therefore pass in a cleared code if it wants to test it afterwards.
    FS::LoadPak(*FS::FindPakLatest("foo"), Util::optional<uint32_t>(), "maps", err);
    EXPECT_EQ(std::make_error_code(std::errc::interrupted), err);
    EXPECT_EQ(2u, FS::GetLoadedPaks().size());
}

TEST_F(PakLoadTest, FirstLoadedPackageWins) {
    Zip("a_1.dpk", {ZipFile("scripts/a.cfg", "from a"), ZipFile("DEPS", "b\n")});
    Zip("b_1.dpk", {ZipFile("scripts/a.cfg", "from b"), ZipFile("scripts/b.cfg", "only b")});
    Zip("c_1.dpk", {ZipFile("scripts/a.cfg", "from c")});
    // c is loaded first and keeps scripts/a.cfg, although a and its dependency b bring files of
    // the same name. The file that b alone has is still added.
    EXPECT_FALSE(Load("c"));
    EXPECT_FALSE(Load("a"));
    EXPECT_EQ("from c", Read("scripts/a.cfg"));
    EXPECT_EQ("only b", Read("scripts/b.cfg"));
    FS::UnloadAllPaks();
    // A package's own file hides the same file in its dependency.
    EXPECT_FALSE(Load("a"));
    // Loading a brings in b, which makes two. The file of a must enter the index before the
    // dependency is loaded, or b would win.
    EXPECT_EQ(2u, FS::GetLoadedPaks().size());
    EXPECT_EQ("from a", Read("scripts/a.cfg"));
    // The dependency list at the package root is read during the load but not indexed as a file.
    EXPECT_FALSE(FS::PakPath::FileExists("DEPS"));
}

TEST_F(PakLoadTest, Checksums) {
    std::vector<ZipEntry> entries = {ZipFile("maps/m.bsp", "map"), ZipFile("scripts/s.cfg", "script"),
                                     ZipLink("maps/l", "m.bsp")};
    uint32_t sum = TestSupport::PakChecksum(entries);
    Zip(FS::MakePakName("good", "1", sum), entries);
    Zip("wrong_1_00000001.dpk", entries);
    std::string log = Logged([&] { EXPECT_FALSE(Load("good")); });
    EXPECT_EQ(std::string::npos, log.find("Warn"));
    EXPECT_EQ(sum, *FS::GetLoadedPaks()[0].realChecksum);

    // A file name with the wrong checksum is worth a warning, not a failure, as long as the caller
    // expects no particular checksum.
    log = Logged([&] { EXPECT_FALSE(Load("wrong")); });
    EXPECT_NE(std::string::npos,
              log.find("^3Warn: [FS] Pak checksum doesn't match filename: " + dir_.Join("wrong_1_00000001.dpk")));
    FS::UnloadAllPaks();

    // An expected checksum that is not met fails and leaves nothing behind,
    // again on a second try.
    for (int attempt = 0; attempt < 2; attempt++) {
        // The caller asks for 1, and the file name says 1, but the checksum computed from the
        // archive decides.
        EXPECT_EQ(FsError(FS::filesystem_error::wrong_pak_checksum), Load("wrong", 1u)) << attempt;
        EXPECT_TRUE(FS::GetLoadedPaks().empty());
        EXPECT_TRUE(FS::GetLoadedFiles().empty());
    }
    // Here the computed checksum meets the expected one, so the load succeeds and just the name is
    // complained about.
    log = Logged([&] { EXPECT_FALSE(Load("wrong", sum)); });
    EXPECT_NE(std::string::npos, log.find("Pak checksum doesn't match filename"));
    EXPECT_EQ("map", Read("maps/l"));

    // With a prefix the checksum covers only that part (and DEPS).
    FS::UnloadAllPaks();
    uint32_t mapsSum = TestSupport::PakChecksum(entries, "maps");
    // The two sums must differ, or the next load would not show which one is compared.
    EXPECT_NE(sum, mapsSum);
    EXPECT_FALSE(Load("good", mapsSum, "maps"));
    EXPECT_EQ(mapsSum, *FS::GetLoadedPaks()[0].realChecksum);
}

// Loading many packages reports every warning: package loading skips the
// spam filter that would cut the same message after ten uses.
TEST_F(PakLoadTest, LoadWarningsAreNeverSuppressed) {
    std::vector<ZipEntry> entries = {ZipFile("a.txt", "a")};
    const int count = 14;
    // Separate packages are needed, because loading one package again would be skipped without a
    // message.
    for (int i = 0; i < count; i++) Zip(Str::Format("bad%d_1_00000001.dpk", i), entries);
    std::string log = Logged([&] {
        for (int i = 0; i < count; i++) EXPECT_FALSE(Load(Str::Format("bad%d", i).c_str()));
    });
    size_t warnings = 0;
    // Counts the matches by searching again from one character past the last hit.
    for (size_t at = log.find("Pak checksum doesn't match filename"); at != std::string::npos;
         at = log.find("Pak checksum doesn't match filename", at + 1))
        warnings++;
    EXPECT_EQ(warnings, static_cast<size_t>(count)) << log;
    EXPECT_EQ(std::string::npos, log.find("further messages like this will be suppressed"));
}

TEST_F(PakLoadTest, PrefixedLoadOfChecksummedNameWarnsWhenFilesLieOutside) {
    std::vector<ZipEntry> entries = {ZipFile("maps/m.bsp", "map"), ZipFile("other", "o")};
    // The name carries the checksum of the whole archive. Loading just "maps" leaves out "other",
    // so the computed checksum differs and the warning appears although the file is intact.
    Zip(FS::MakePakName("map-x", "1", TestSupport::PakChecksum(entries)), entries);
    std::string log = Logged([&] { EXPECT_FALSE(Load("map-x", {}, "maps")); });
    EXPECT_NE(std::string::npos, log.find("Pak checksum doesn't match filename"));
}

TEST_F(PakLoadTest, DependencyFile) {
    Zip("main_1.dpk", {ZipFile("DEPS", "\tdep1\r\n\r\ndep3 1 extra\n  dep2   2.0  \r\ndep4\n"), ZipFile("m", "main")});
    Zip("dep1_1.dpk", {ZipFile("d1", "1")});
    Zip("dep1_3.dpk", {ZipFile("d1", "3")});
    Zip("dep2_2.0.dpk", {ZipFile("d2", "2")});
    Zip("dep2_3.0.dpk", {ZipFile("d2", "3")});
    DirPak("dep4_1.dpkdir", {{"d4", "4"}});
    std::string log = Logged([&] { EXPECT_FALSE(Load("main")); });
    EXPECT_NE(std::string::npos, log.find("^3Warn: [FS] Invalid dependency specification on line 3 in " +
                                          dir_.Join("main_1.dpk/DEPS")));
    EXPECT_EQ(4u, FS::GetLoadedPaks().size());
    EXPECT_EQ("3", Read("d1"));
    EXPECT_EQ("2", Read("d2"));
    EXPECT_EQ("4", Read("d4"));
    EXPECT_FALSE(FS::PakPath::FileExists("DEPS"));
}

TEST_F(PakLoadTest, MissingDependencyLeavesNothingBehind) {
    // dep1 comes before the missing name and can be found. The failed load must take it back too.
    Zip("main_1.dpk", {ZipFile("DEPS", "dep1\nnothere\n"), ZipFile("m", "main")});
    Zip("dep1_1.dpk", {ZipFile("d1", "1")});
    Zip("ver_1.dpk", {ZipFile("DEPS", "dep1 9\n")});
    // The second attempt shows that the first left no mark that would make the package look loaded
    // already.
    for (int attempt = 0; attempt < 2; attempt++) {
        std::error_code err;
        std::string log = Logged([&] { err = Load("main"); });
        EXPECT_EQ(FsError(FS::filesystem_error::missing_dependency), err);
        EXPECT_NE(std::string::npos,
                  log.find("Could not find pak 'nothere' required by '" + dir_.Join("main_1.dpk") + "'"));
        EXPECT_TRUE(FS::GetLoadedPaks().empty());
        EXPECT_TRUE(FS::GetLoadedFiles().empty());
    }
    // ver asks for version 9 while just version 1 exists. A version in the list is binding, and
    // the message names it.
    std::string log = Logged([&] { EXPECT_EQ(FsError(FS::filesystem_error::missing_dependency), Load("ver")); });
    EXPECT_NE(std::string::npos, log.find("Could not find pak 'dep1' with version '9' required by '"));
    // The dependency alone still loads.
    EXPECT_FALSE(Load("dep1"));
    EXPECT_EQ("1", Read("d1"));
}

TEST_F(PakLoadTest, DependencyCycleLoadsEachOnce) {
    // The two packages name each other. The load ends because a package already being loaded is
    // not loaded again. The lists also work without a final line break.
    Zip("a_1.dpk", {ZipFile("DEPS", "b"), ZipFile("fa", "a")});
    Zip("b_1.dpk", {ZipFile("DEPS", "a"), ZipFile("fb", "b")});
    EXPECT_FALSE(Load("a"));
    EXPECT_EQ(2u, FS::GetLoadedPaks().size());
    EXPECT_EQ("b", Read("fb"));
}

TEST_F(PakLoadTest, DependencyFileWithBadCrcFailsTheLoad) {
    ZipEntry deps = ZipFile("DEPS", "dep1\n");
    deps.badCrc = true;
    Zip("main_1.dpk", {deps, ZipFile("m", "main")});
    Zip("dep1_1.dpk", {ZipFile("d1", "1")});
    // A damaged dependency list fails the whole load; the package is not loaded without its
    // dependencies.
    EXPECT_EQ(ZipError(-105), Load("main"));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
}

TEST_F(PakLoadTest, SpecialMembersAndEmptyArchives) {
    Zip("empty_1.dpk", {});
    std::error_code err = Load("empty");
    EXPECT_FALSE(err) << err.message();
    // An archive without members is valid, and its checksum is 0.
    EXPECT_EQ(0u, *FS::GetLoadedPaks()[0].realChecksum);

    // A directory called DEPS, or a file of that name deeper down, is not a dependency list.
    Zip("odd_1.dpk", {ZipDir("DEPS/"), ZipFile("sub/DEPS", "not a dependency list")});
    EXPECT_FALSE(Load("odd"));
    EXPECT_EQ("not a dependency list", Read("sub/DEPS"));

    // This must be set before Zip, whose rescan would otherwise pass over the .pk3 file.
    FS::GetSettings().legacyPaks = true;
    Zip("old.pk3", {ZipFile("DEPS", "nothing here"), ZipFile("o", "old")});
    // A legacy package has no checksum check: it loads whatever is expected and records 0. Its
    // DEPS is an ordinary file that can be read, not a list to follow.
    EXPECT_FALSE(Load("old", 12345u));
    EXPECT_EQ("nothing here", Read("DEPS"));
    const FS::LoadedPakInfo* old = FS::PakPath::LocateFile("o");
    ASSERT_TRUE(old);
    EXPECT_EQ(0u, *old->realChecksum);
}

TEST_F(PakLoadTest, BrokenPackageFiles) {
    dir_.WriteFile("junk_1.dpk", "definitely not a zip");
    dir_.MakeDir("isdir");
    FS::RefreshPaks();
    EXPECT_EQ(ZipError(-103), Load("junk"));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());

    // Records that no longer match the disk.
    FS::PakInfo stale = *FS::FindPakLatest("junk");
    std::error_code err;
    // The record still says zip, but its path now leads to a directory. The load reports what it
    // finds on disk and does not switch to the other kind of package.
    stale.path = dir_.Join("isdir");
    FS::LoadPak(stale, Util::optional<uint32_t>(), "", err);
    EXPECT_EQ(std::make_error_code(std::errc::is_a_directory), err);
    stale.path = dir_.Join("gone_1.dpk");
    FS::LoadPak(stale, Util::optional<uint32_t>(), "", err);
    EXPECT_EQ(std::make_error_code(std::errc::no_such_file_or_directory), err);
    EXPECT_THROW(FS::LoadPak(stale), std::system_error);
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
}

TEST_F(PakLoadTest, DamagedAndLyingMembers) {
    ZipEntry bad = ZipFile("bad.txt", "payload");
    bad.badCrc = true;
    ZipEntry huge = ZipFile("huge.bin", "tiny");
    // Both false sizes are far above the 4 bytes present. 2000000000 is refused for the size
    // alone, while 500000000 gets past that check and fails when the data runs out.
    huge.declaredSize = 2000000000;
    ZipEntry liar = ZipFile("liar.bin", "tiny");
    liar.declaredSize = 500000000;
    Zip("dmg_1.dpk", {bad, huge, liar, ZipFile("ok.txt", "fine")});
    // The load succeeds, because damage inside a member does not show until that member is read.
    EXPECT_FALSE(Load("dmg"));
    LogCapture log;
    std::error_code err = ReadError("bad.txt");
    EXPECT_EQ(ZipError(-105), err);
    EXPECT_EQ("CRC error", err.message());
    // The damage is reported with the package and the member.
    EXPECT_TRUE(log.Has("Could not read 'bad.txt' from package " + dir_.Join("dmg_1.dpk") + ": CRC error"))
        << log.Text();
    EXPECT_EQ(std::make_error_code(std::errc::file_too_large), ReadError("huge.bin"));
    EXPECT_EQ(ZipError(-103), ReadError("liar.bin"));
    EXPECT_EQ("fine", Read("ok.txt"));

    TempDir out;
    FS::File dest = FS::RawPath::Open(out.Join("copy"), FS::OpenMode::MODE_WRITE);
    try {
        // Copying checks the contents as reading does, and throws the same error.
        FS::PakPath::CopyFile("bad.txt", dest);
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(ZipError(-105), e.code());
    }
    // Four operations failed, three reads and the copy, and each is logged once. The capture began
    // after the load, so the load's own line is not counted.
    EXPECT_EQ(log.Lines().size(), 4u) << log.Text();
}

TEST_F(PakLoadTest, SymlinkMembers) {
    Zip("ln_1.dpk", {
        ZipFile("maps/b", "bee"), ZipFile("maps/x", "ex"), ZipFile("top", "top"),
        ZipLink("maps/a", "b"), ZipLink("maps/sub/l", "../x"), ZipLink("maps/up2", "../../x"),
        ZipLink("maps/twice", "a"), ZipLink("maps/out", "../top"), ZipLink("maps/dot", "./b"),
        ZipLink("maps/abs", "/etc/passwd"), ZipLink("maps/none", "nothing"), ZipLink("maps/nul", std::string("b\0junk", 6)),
    });
    EXPECT_FALSE(Load("ln", {}, "maps"));
    // A target is resolved from the directory of its link: "b" in maps/a is maps/b, and "../x" in
    // maps/sub/l is maps/x.
    EXPECT_EQ("bee", Read("maps/a"));
    EXPECT_EQ("ex", Read("maps/sub/l"));
    // The target ends at its first zero byte, so the six bytes stand for "b".
    EXPECT_EQ("bee", Read("maps/nul"));
    // Outside the load's prefix, but still a member of the archive.
    EXPECT_FALSE(FS::PakPath::FileExists("top"));
    EXPECT_EQ("top", Read("maps/out"));
    // "../../x" from maps climbs above the package root, which is an error of its own kind.
    EXPECT_EQ(FsError(FS::filesystem_error::no_such_directory), ReadError("maps/up2"));

    // maps/twice leads to maps/a and from there to maps/b. That is two steps, one more than the
    // limit in force.
    std::string log = Logged([&] { EXPECT_EQ(FsError(FS::filesystem_error::no_such_file), ReadError("maps/twice")); });
    EXPECT_NE(std::string::npos,
              log.find("Failed to open symlinked zip archive file 'maps/a': maximum depth of 1 exceeded"));
    FS::GetSettings().maxSymlinkDepth = 2;
    EXPECT_EQ("bee", Read("maps/twice"));
    // A limit of 0 means that no link is followed, not even a direct one.
    FS::GetSettings().maxSymlinkDepth = 0;
    EXPECT_EQ(FsError(FS::filesystem_error::no_such_file), ReadError("maps/a"));
    // The checks below need one step again, or they would fail on the limit and not on the target.
    FS::GetSettings().maxSymlinkDepth = 1;

    log = Logged([&] {
        // Targets are not tidied up: "./b" becomes maps/./b, which is not a valid file name,
        // although maps/b exists.
        EXPECT_EQ(FsError(FS::filesystem_error::invalid_filename), ReadError("maps/dot"));
        EXPECT_EQ(FsError(FS::filesystem_error::invalid_filename), ReadError("maps/abs"));
        EXPECT_EQ(FsError(FS::filesystem_error::no_such_file), ReadError("maps/none"));
    });
    EXPECT_NE(std::string::npos, log.find("Symlink resolved to invalid filename 'maps/dot' → 'maps/./b'"));
    EXPECT_NE(std::string::npos, log.find("Symlink points to nonexistent file 'maps/none' → 'maps/nothing'"));

    // Copying takes the link's own bytes.
    TempDir out;
    {
        // The inner block closes the file, so that its contents are on disk before they are
        // compared.
        FS::File dest = FS::RawPath::Open(out.Join("copy"), FS::OpenMode::MODE_WRITE);
        FS::PakPath::CopyFile("maps/sub/l", dest);
        // A second copy goes on where the first ended: "../x" followed by "bee".
        FS::PakPath::CopyFile("maps/b", dest);
    }
    EXPECT_EQ("../xbee", TestSupport::ReadWholeFile(out.Join("copy")));
    FS::File dest = FS::RawPath::Open(out.Join("copy2"), FS::OpenMode::MODE_WRITE);
    EXPECT_THROW(FS::PakPath::CopyFile("maps/missing", dest), std::system_error);
}

TEST_F(PakLoadTest, LongSymlinkTargetIsCut) {
    std::string target(65536, 'b');
    // The target is one byte longer than the 65536 that are kept. In the log the closing quote
    // follows the last 'b', which shows that the 'c' is gone.
    Zip("long_1.dpk", {ZipLink("l", target + "c")});
    EXPECT_FALSE(Load("long"));
    std::string log = Logged([&] { EXPECT_EQ(FsError(FS::filesystem_error::no_such_file), ReadError("l")); });
    EXPECT_NE(std::string::npos, log.find("→ '" + target + "'"));
}

TEST_F(PakLoadTest, DirectoryPackages) {
    DirPak("d_1.dpkdir", {{"scripts/a.cfg", "dir a"}, {"maps/m.bsp", "dm"}, {"DEPS", "z\n"}});
    DirPak("z_1.dpkdir", {{"z", "zz"}});
    // This link leads from maps back to the package root; following it would never end.
    dir_.Symlink("..", "d_1.dpkdir/maps/loop");
    dir_.Symlink("../scripts", "d_1.dpkdir/maps/alias");
    std::error_code err = Load("d");
    EXPECT_FALSE(err) << err.message();
    ASSERT_EQ(2u, FS::GetLoadedPaks().size());
    // A directory package has neither an open descriptor nor a checksum, so code that uses fd must
    // allow for -1.
    EXPECT_EQ(-1, FS::GetLoadedPaks()[0].fd);
    EXPECT_FALSE(FS::GetLoadedPaks()[0].realChecksum);
    EXPECT_EQ("dir a", Read("scripts/a.cfg"));
    EXPECT_EQ("zz", Read("z"));
    // A link back to the package root is not entered; one to a sibling is.
    EXPECT_FALSE(FS::PakPath::FileExists("maps/loop/scripts/a.cfg"));
    EXPECT_EQ("dir a", Read("maps/alias/a.cfg"));
    TempDir out;
    {
        FS::File dest = FS::RawPath::Open(out.Join("copy"), FS::OpenMode::MODE_WRITE);
        FS::PakPath::CopyFile("maps/m.bsp", dest);
    }
    EXPECT_EQ("dm", TestSupport::ReadWholeFile(out.Join("copy")));

    // No checksum to match for a directory.
    FS::UnloadAllPaks();
    // Even an expected checksum of 0 fails here: having no checksum is not the same as having 0.
    EXPECT_EQ(FsError(FS::filesystem_error::wrong_pak_checksum), Load("z", 0u));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
}

TEST_F(PakLoadTest, UnloadClosesDescriptors) {
    Zip("a_1.dpk", {ZipFile("f", "x")});
    EXPECT_FALSE(Load("a"));
    // The number is copied first, because unloading empties the list that holds it.
    int fd = FS::GetLoadedPaks()[0].fd;
    ASSERT_NE(-1, fcntl(fd, F_GETFD));
    // The descriptor is marked to close on exec, so programs started from this process do not
    // inherit it.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    std::string log = Logged([] { FS::UnloadAllPaks(); });
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
    EXPECT_TRUE(FS::GetLoadedFiles().empty());
    // fcntl fails on a closed descriptor, which proves that the unload closed it.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    // Unloading leaves the list of available packages alone, so they can be loaded again without a
    // rescan.
    EXPECT_EQ(1u, FS::GetAvailablePaks().size());
}

TEST_F(PakLoadTest, Listings) {
    Zip("s_1.dpk", {ZipFile("sound/a.wav", "a"), ZipFile("sound/x/b.wav", "b"), ZipFile("only/sub/c", "c")});
    EXPECT_FALSE(Load("s"));
    std::error_code err;
    std::vector<std::string> names;
    // The plain listing stays in the one directory, so x/b.wav is missing.
    for (const std::string& n : FS::PakPath::ListFiles("sound", err)) names.push_back(n);
    EXPECT_FALSE(err);
    EXPECT_EQ((std::vector<std::string>{"a.wav"}), names);
    names.clear();
    // The final slash makes no difference, and the names are relative to the directory listed.
    for (const std::string& n : FS::PakPath::ListFilesRecursive("sound/")) names.push_back(n);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a.wav", "x/b.wav"}), names);
    names.clear();
    for (const std::string& n : FS::PakPath::ListFilesRecursive("")) names.push_back(n);
    EXPECT_EQ(3u, names.size());

    // "only" holds a subdirectory but no file of its own. The plain listing reports that like a
    // directory that does not exist.
    EXPECT_TRUE(FS::PakPath::ListFiles("only", err).AtEnd());
    EXPECT_EQ(FsError(FS::filesystem_error::no_such_directory), err);
    EXPECT_TRUE(FS::PakPath::ListFiles("nothing", err).AtEnd());
    EXPECT_EQ(FsError(FS::filesystem_error::no_such_directory), err);
    EXPECT_THROW(FS::PakPath::ListFilesRecursive("nothing"), std::system_error);
}

TEST_F(PakLoadTest, PackageCompletion) {
    Zip("s_1.dpk", {ZipFile("sound/x1.wav", ""), ZipFile("sound/xdir/b.wav", ""), ZipFile("sound/xdir/c.ogg", ""),
                    ZipFile("sound/xdir/d.wav", ""), ZipFile("sound/y.wav", "")});
    EXPECT_FALSE(Load("s"));
    // Files offer their full name, while anything deeper offers just its next directory. b.wav and
    // d.wav both give "sound/xdir/", and the repeat is kept; c.ogg fails the extension.
    Cmd::CompletionResult r = FS::PakPath::CompleteFilename("sound/x", "", ".wav");
    std::vector<std::string> got;
    for (const auto& c : r) {
        got.push_back(c.first);
        EXPECT_EQ("", c.second);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"sound/x1.wav", "sound/xdir/", "sound/xdir/"}), got);
    // An empty extension accepts every file, so c.ogg is found here.
    EXPECT_EQ(1u, FS::PakPath::CompleteFilename("sound/xdir/c", "", "").size());
    EXPECT_TRUE(FS::PakPath::CompleteFilename("music/", "", "").empty());
}

TEST_F(PakLoadTest, AvailableMaps) {
    Zip("map-a_1.dpk", {ZipFile("maps/alpha.bsp", ""), ZipFile("maps/alpha.nav", ""), ZipFile("scripts/x", "")});
    Zip("map-b_1.dpk", {ZipFile("maps/beta.bsp", "")});
    // Just packages named with "map-" count as map packages, so this map must not be listed
    // although it lies in maps/. Of alpha's two files the .bsp makes the name.
    Zip("res_1.dpk", {ZipFile("maps/notamap.bsp", "")});
    std::vector<FS::PakInfo> mapPaks = FS::GetAvailableMapPaks();
    EXPECT_EQ(2u, mapPaks.size());
    EXPECT_EQ((std::set<std::string>{"alpha", "beta"}), FS::GetAvailableMaps());
    // Asking for the maps must not bring in the other files of their packages.
    EXPECT_FALSE(FS::PakPath::FileExists("scripts/x"));
}

class HomeCompletionTest : public ::testing::Test {
protected:
    // The home path is global, so the old one is kept and put back afterwards.
    void SetUp() override {
        saved_ = FS::GetHomePath();
        FS::SetHomePath(home_.Path());
    }
    void TearDown() override { FS::SetHomePath(saved_); }
    std::vector<std::string> Complete(const char* prefix, const char* root, bool subdirs, const char* ext, bool strip) {
        std::vector<std::string> out;
        for (const auto& c : FS::HomePath::CompleteFilename(prefix, root, subdirs, ext, strip)) out.push_back(c.first);
        // The order of completions is not part of the test, so they are sorted.
        std::sort(out.begin(), out.end());
        return out;
    }
    TempDir home_;
    std::string saved_;
};

TEST_F(HomeCompletionTest, ConfigAndDemos) {
    home_.WriteFile("config/sub/a.cfg", "");
    home_.WriteFile("config/sub/b.txt", "");
    home_.MakeDir("config/sub/deeper");
    home_.WriteFile("config/top.cfg", "");
    home_.WriteFile("demos/run1.dm_86", "");
    home_.WriteFile("demos/sub/x.dm_86", "");
    // The results are relative to "config". Directories are offered whatever the extension, while
    // b.txt is filtered out.
    EXPECT_EQ((std::vector<std::string>{"sub/a.cfg", "sub/deeper/"}), Complete("sub/", "config", true, ".cfg", false));
    EXPECT_EQ((std::vector<std::string>{"sub/", "top.cfg"}), Complete("", "config", true, ".cfg", false));
    // With subdirectories turned off, a prefix that enters one gives nothing, although x.dm_86 is
    // there.
    EXPECT_TRUE(Complete("sub/", "demos", false, ".dm_86", true).empty());
    // The last argument removes the extension from the result.
    EXPECT_EQ((std::vector<std::string>{"run1"}), Complete("r", "demos", false, ".dm_86", true));
    EXPECT_TRUE(Complete("", "nothing", true, "", false).empty());
    // A prefix that climbs out of the root gives no completions, and no error either.
    EXPECT_TRUE(Complete("../", "config", true, "", false).empty());
}

} // namespace
