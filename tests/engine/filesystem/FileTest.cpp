// Error categories, owned files and raw and home path operations on real
// temporary directories.
#include "engine/filesystem/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

using TestSupport::TempDir;

// Two error codes are equal only if both value and category match, so comparing with this also
// checks that the file functions report system errors in the generic category.
std::error_code Errno(int value) {
    return std::error_code(value, std::generic_category());
}

std::error_code FsError(FS::filesystem_error value) {
    return std::error_code(static_cast<int>(value), FS::filesystem_category());
}

// Uses lstat, so a symlink would be examined itself and not its target. The mask drops the file
// type and keeps the permission, set-id and sticky bits.
mode_t PermBits(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

// The umask() call can report the mask only by setting a new one. Reading it from /proc leaves the
// process unchanged.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The six characters of "Umask:" are cut off, stoi skips the blank space after them, and
        // base 8 turns "0022" into 18, which is 022.
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoi(line.substr(6), nullptr, 8));
    }
    // Common default, used where the status file is missing or has no such line.
    return 022;
}

// Sorted because a directory yields its entries in no fixed order. Tests that care about order
// must walk the range themselves.
std::vector<std::string> Collect(FS::RawPath::DirectoryRange range) {
    std::vector<std::string> out;
    for (const std::string& name : range) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ErrorCategoryTest, NamesAndMessages) {
    EXPECT_STREQ("filesystem", FS::filesystem_category().name());
    EXPECT_STREQ("unzip", FS::minizip_category().name());
    // 0 and 8 lie just outside the known codes 1 to 7 and must fall back to the general text.
    const std::pair<int, const char*> fsMessages[] = {
        {1, "Filename contains invalid characters"}, {2, "No such file"}, {3, "No such directory"},
        {4, "Pak checksum incorrect"}, {5, "Missing dependency"}, {6, "No file handles available"},
        {7, "I/O error"}, {0, "Unknown error"}, {8, "Unknown error"},
    };
    for (const auto& m : fsMessages) EXPECT_EQ(m.second, FS::filesystem_category().message(m.first)) << m.first;
    // Here 0 is a real result, "Success", unlike in the other category. -101 is a gap between
    // known codes, and positive values are unknown too.
    const std::pair<int, const char*> zipMessages[] = {
        {0, "Success"}, {-1, "I/O error"}, {-100, "End of list of file"}, {-102, "Invalid parameter"},
        {-103, "Bad zip file"}, {-104, "Internal error"}, {-105, "CRC error"}, {-101, "Unknown error"},
        {1, "Unknown error"},
    };
    for (const auto& m : zipMessages) EXPECT_EQ(m.second, FS::minizip_category().message(m.first)) << m.first;
}

TEST(ErrorCategoryTest, SentinelThrowsWhatWouldBeStored) {
    TempDir dir;
    std::string missing = dir.Join("missing");
    std::error_code stored;
    FS::RawPath::Open(missing, FS::OpenMode::MODE_READ, stored);
    ASSERT_EQ(Errno(ENOENT), stored);
    try {
        // The same failing call without an error argument throws. Its code must equal the stored
        // one, so a caller can change from one style to the other and still test for the same
        // errors.
        FS::RawPath::Open(missing, FS::OpenMode::MODE_READ);
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(stored, e.code());
    }
    EXPECT_FALSE(FS::ThrowingErrorCode);
    // Success never throws and never writes the sentinel.
    dir.WriteFile("present", "x");
    EXPECT_TRUE(FS::RawPath::Open(dir.Join("present"), FS::OpenMode::MODE_READ));
    EXPECT_FALSE(FS::ThrowingErrorCode);
}

TEST(RawFileTest, OpenErrors) {
    TempDir dir;
    std::error_code err;
    FS::File f = FS::RawPath::Open(dir.Join("nope.txt"), FS::OpenMode::MODE_READ, err);
    EXPECT_FALSE(f);
    EXPECT_EQ(Errno(ENOENT), err);
    EXPECT_FALSE(FS::RawPath::FileExists(dir.Join("nope.txt")));

    // A directory where a file is expected.
    dir.MakeDir("sub");
    // The read mode matters most here: on Linux fopen with "r" succeeds on a directory and only a
    // later read fails, yet the error is expected at opening.
    for (FS::OpenMode mode : {FS::OpenMode::MODE_READ, FS::OpenMode::MODE_WRITE, FS::OpenMode::MODE_APPEND,
                              FS::OpenMode::MODE_EDIT}) {
        FS::File d = FS::RawPath::Open(dir.Join("sub"), mode, err);
        EXPECT_FALSE(d);
        EXPECT_EQ(Errno(EISDIR), err) << static_cast<int>(mode);
    }

    // A regular file where a parent directory is expected.
    dir.WriteFile("plain", "x");
    // Write mode creates missing parent directories, but it must not replace a file that stands
    // where a directory is needed. The last check confirms that "plain" keeps its content.
    FS::File g = FS::RawPath::Open(dir.Join("plain/x.txt"), FS::OpenMode::MODE_WRITE, err);
    EXPECT_FALSE(g);
    EXPECT_EQ(Errno(ENOTDIR), err);
    EXPECT_EQ("x", TestSupport::ReadWholeFile(dir.Join("plain")));
}

TEST(RawFileTest, WriteCreatesParentsWithExplicitModes) {
    TempDir dir;
    std::error_code err;
    FS::File f = FS::RawPath::Open(dir.Join("a/b/c.txt"), FS::OpenMode::MODE_WRITE, err);
    ASSERT_TRUE(f) << err.message();
    EXPECT_FALSE(err);
    f.Write("hello", 5, err);
    EXPECT_FALSE(err);
    // The stream may still hold the five bytes in its buffer, so it has to be closed before the
    // file is read back by another route.
    f.Close(err);
    EXPECT_FALSE(err);
    EXPECT_EQ("hello", TestSupport::ReadWholeFile(dir.Join("a/b/c.txt")));
    // Created parents are open to the owner only, whereas the file gets the ordinary mode less the
    // umask: with 022 that is 0666 & ~022 = 0644.
    EXPECT_EQ(0700u, PermBits(dir.Join("a")));
    EXPECT_EQ(0700u, PermBits(dir.Join("a/b")));
    EXPECT_EQ(0666u & ~CurrentUmask(), PermBits(dir.Join("a/b/c.txt")));
}

TEST(RawFileTest, SecretFilesAreOwnerOnly) {
    TempDir dir;
    std::error_code err;
    // The returned file is a temporary and closes at the end of this statement. The empty file
    // stays on disk for the mode check.
    FS::RawPath::Open(dir.Join("key"), FS::OpenMode::MODE_WRITE, FS::FilePerms::SECRET, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(0600u, PermBits(dir.Join("key")));

    // An older copy readable by others is narrowed when reopened as a secret.
    dir.WriteFile("old", "data");
    // Set explicitly, so the starting mode does not depend on the umask.
    chmod(dir.Join("old").c_str(), 0644);
    // Narrowing must happen on opening an existing file as well, since a creation mode has no
    // effect on a file that is already there.
    FS::File f = FS::RawPath::Open(dir.Join("old"), FS::OpenMode::MODE_APPEND, FS::FilePerms::SECRET, err);
    EXPECT_TRUE(f);
    EXPECT_EQ(0600u, PermBits(dir.Join("old")));
}

TEST(RawFileTest, ModesKeepOrReplaceContent) {
    TempDir dir;
    std::string path = dir.Join("f");
    dir.WriteFile("f", "0123456789");
    std::error_code err;
    {
        FS::File f = FS::RawPath::Open(path, FS::OpenMode::MODE_EDIT, err);
        ASSERT_TRUE(f);
        char buf[3];
        EXPECT_EQ(3u, f.Read(buf, 3, err));
        EXPECT_EQ("012", std::string(buf, 3));
        // C requires a repositioning call between reading and writing on one stream. It also
        // returns from offset 3 to 0, so "ab" replaces "01" and the other eight digits stay.
        fseek(f.GetHandle(), 0, SEEK_SET);
        f.Write("ab", 2, err);
    }
    EXPECT_EQ("ab23456789", TestSupport::ReadWholeFile(path));
    // The temporary file lives until the end of the statement and then closes, which puts the "Z"
    // on disk before the next line reads it.
    FS::RawPath::Open(path, FS::OpenMode::MODE_APPEND, err).Write("Z", 1, err);
    EXPECT_EQ("ab23456789Z", TestSupport::ReadWholeFile(path));
    // Opening alone empties the file; no write is needed.
    FS::RawPath::Open(path, FS::OpenMode::MODE_WRITE, err);
    EXPECT_EQ("", TestSupport::ReadWholeFile(path));
}

TEST(RawFileTest, ReadAllLengthAndClose) {
    TempDir dir;
    dir.WriteFile("empty", "");
    dir.WriteFile("data", std::string(70000, 'q'));
    // Starts as an error, so the check after ReadAll shows that success clears an old value
    // instead of leaving it in place.
    std::error_code err = Errno(EINVAL);
    FS::File empty = FS::RawPath::Open(dir.Join("empty"), FS::OpenMode::MODE_READ, err);
    EXPECT_EQ("", empty.ReadAll(err));
    EXPECT_FALSE(err);

    FS::File data = FS::RawPath::Open(dir.Join("data"), FS::OpenMode::MODE_READ, err);
    // Asking for the length must not cost any data: ReadAll still returns all 70000 bytes
    // afterwards.
    EXPECT_EQ(70000u, data.Length(err));
    EXPECT_EQ(std::string(70000, 'q'), data.ReadAll(err));
    // A short read at the end of the file is not an error.
    char buf[16];
    EXPECT_EQ(0u, data.Read(buf, sizeof(buf), err));
    EXPECT_FALSE(err);

    data.Close(err);
    EXPECT_FALSE(err);
    EXPECT_FALSE(data);
    // Closing an already closed file does nothing at all, not even clear the error, so the value
    // put in here must survive.
    err = Errno(EBADF);
    data.Close(err);
    EXPECT_EQ(Errno(EBADF), err);

    // A moved-from file holds no stream.
    FS::File a = FS::RawPath::Open(dir.Join("data"), FS::OpenMode::MODE_READ, err);
    FS::File b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
}

TEST(RawFileTest, TimestampIsLaterOfModifyAndChange) {
    TempDir dir;
    dir.WriteFile("t", "x");
    // The first entry is the access time, the second the modification time. Setting them makes the
    // kernel stamp the change time with the present, so the two times are far apart.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.Join("t").c_str(), times, 0));
    struct stat st;
    ASSERT_EQ(0, stat(dir.Join("t").c_str(), &st));
    // Guards the premise of the test: with equal times, the result could not show which one was
    // chosen.
    ASSERT_GT(st.st_ctime, st.st_mtime);
    std::error_code err;
    FS::Timestamp ts = FS::RawPath::FileTimestamp(dir.Join("t"), err);
    EXPECT_FALSE(err);
    // The timestamp counts nanoseconds but is built from whole seconds, so the fraction of the
    // change time is dropped.
    EXPECT_EQ(int64_t(st.st_ctime) * 1000000000, ts.time_since_epoch().count());

    // A failure gives a zero timestamp along with the error, so the error code has to be checked
    // before the time is used.
    EXPECT_EQ(0, FS::RawPath::FileTimestamp(dir.Join("gone"), err).time_since_epoch().count());
    EXPECT_EQ(Errno(ENOENT), err);
}

TEST(RawFileTest, MoveAndDelete) {
    TempDir dir;
    std::error_code err;
    dir.WriteFile("src", "content");
    // The destination comes first and the source second, the reverse of rename(). Swapped
    // arguments still compile.
    FS::RawPath::MoveFile(dir.Join("dst"), dir.Join("src"), err);
    EXPECT_FALSE(err);
    EXPECT_FALSE(FS::RawPath::FileExists(dir.Join("src")));
    EXPECT_EQ("content", TestSupport::ReadWholeFile(dir.Join("dst")));

    FS::RawPath::MoveFile(dir.Join("x"), dir.Join("missing"), err);
    EXPECT_EQ(Errno(ENOENT), err);

    FS::RawPath::DeleteFile(dir.Join("dst"), err);
    EXPECT_FALSE(err);
    EXPECT_FALSE(FS::RawPath::FileExists(dir.Join("dst")));
    FS::RawPath::DeleteFile(dir.Join("dst"), err);
    EXPECT_EQ(Errno(ENOENT), err);
}

// The rename cannot reach a destination whose directory is missing, so the
// move copies (creating the directory) and then deletes the source.
TEST(RawFileTest, MoveFallsBackToCopy) {
    TempDir dir;
    std::string content;
    // The letters repeat every 26 bytes, which does not divide a power of two, so a lost or
    // misplaced block shows up. For example, offset 65536 has remainder 16 and must hold 'q'.
    for (int i = 0; i < 200000; i++) content.push_back(static_cast<char>('a' + i % 26));
    dir.WriteFile("big", content);
    std::error_code err;
    FS::RawPath::MoveFile(dir.Join("new/dir/big"), dir.Join("big"), err);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(content, TestSupport::ReadWholeFile(dir.Join("new/dir/big")));
    EXPECT_FALSE(FS::RawPath::FileExists(dir.Join("big")));
}

TEST(RawFileTest, MoveAcrossFileSystems) {
    TempDir dir;
    struct stat shm, tmp;
    // rename() fails only between different devices, so the test is meaningful only if the two
    // paths have different device numbers. Otherwise it is skipped, not passed.
    if (stat("/dev/shm", &shm) != 0 || stat(dir.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "no second file system to move across";
    }
    // The process id keeps test runs going on at the same time from using the same file.
    std::string src = "/dev/shm/orvane-move-" + std::to_string(getpid());
    {
        std::ofstream out(src, std::ios::binary);
        // 131073 is 2 * 65536 + 1, so copying in blocks of a power of two leaves a final piece of
        // a single byte. The enclosing block closes the stream before the move starts.
        out << std::string(131073, 'm');
    }
    std::error_code err;
    FS::RawPath::MoveFile(dir.Join("moved"), src, err);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(std::string(131073, 'm'), TestSupport::ReadWholeFile(dir.Join("moved")));
    EXPECT_FALSE(FS::RawPath::FileExists(src));
    // Removes the source if the move failed. After a successful move the file is gone and the
    // failing call is ignored.
    unlink(src.c_str());
}

TEST(RawFileTest, ListingFollowsSymlinksAndSkipsHidden) {
    TempDir dir;
    dir.WriteFile("file.txt", "x");
    dir.MakeDir("sub");
    dir.WriteFile(".hidden", "x");
    dir.WriteFile("with blank", "x");
    dir.WriteFile("ends.", "x");
    dir.Symlink("sub", "linkdir");
    dir.Symlink("file.txt", "linkfile");
    dir.Symlink("nowhere", "dangling");
    std::error_code err;
    // Directories get a trailing slash, and so does a link that leads to one. Besides the hidden
    // file, the name with a blank, the name ending in a dot and the link without a target are left
    // out, none of them as an error.
    EXPECT_EQ((std::vector<std::string>{"file.txt", "linkdir/", "linkfile", "sub/"}),
              Collect(FS::RawPath::ListFiles(dir.Path() + "/", err)));
    EXPECT_FALSE(err);

    // An empty directory and a failed listing both give a range that is at its end. Only the error
    // code tells them apart.
    FS::RawPath::DirectoryRange none = FS::RawPath::ListFiles(dir.Join("sub"), err);
    EXPECT_TRUE(none.AtEnd());
    EXPECT_FALSE(err);

    FS::RawPath::ListFiles(dir.Join("missing"), err);
    EXPECT_EQ(Errno(ENOENT), err);
    FS::RawPath::ListFiles(dir.Join("file.txt"), err);
    EXPECT_EQ(Errno(ENOTDIR), err);
}

TEST(RawFileTest, RecursiveListingOrder) {
    TempDir dir;
    dir.WriteFile("a/x", "1");
    dir.WriteFile("a/b/y", "2");
    dir.WriteFile("z", "3");
    dir.MakeDir("empty");
    std::error_code err;
    std::vector<std::string> seen;
    for (const std::string& p : FS::RawPath::ListFilesRecursive(dir.Path(), err)) seen.push_back(p);
    EXPECT_FALSE(err);
    std::vector<std::string> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"a/", "a/b/", "a/b/y", "a/x", "empty/", "z"}), sorted);
    // Gives the position in the order of the walk. Only parents before their contents is required;
    // the order of siblings is open, which is why the full comparison uses a sorted copy.
    auto at = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p) - seen.begin(); };
    EXPECT_LT(at("a/"), at("a/x"));
    EXPECT_LT(at("a/"), at("a/b/"));
    EXPECT_LT(at("a/b/"), at("a/b/y"));

    FS::RawPath::RecursiveDirectoryRange none = FS::RawPath::ListFilesRecursive(dir.Join("nothing"), err);
    EXPECT_TRUE(none.AtEnd());
    EXPECT_EQ(Errno(ENOENT), err);
}

TEST(RawFileTest, RecursiveListingSurvivesSymlinkLoops) {
    TempDir dir;
    dir.WriteFile("a/x", "1");
    // Link targets are relative to the directory that holds the link: a/self leads back to a,
    // a/b/up to the top directory, and c/side across to a.
    dir.Symlink(".", "a/self");
    dir.Symlink("../..", "a/b/up");
    dir.Symlink("../a", "c/side");
    std::error_code err;
    std::set<std::string> seen;
    for (const std::string& p : FS::RawPath::ListFilesRecursive(dir.Path(), err)) {
        // A walk that entered a loop would keep producing new, longer paths. The limit, well above
        // the 11 expected entries, turns that into a failure instead of a hang.
        ASSERT_LT(seen.size(), 100u) << "listing does not end";
        seen.insert(p);
    }
    EXPECT_FALSE(err);
    // The loops are reported once and not entered; c/side leads to a, which
    // is not one of its ancestors, so it is walked once.
    for (const char* p : {"a/", "a/x", "a/self/", "a/b/", "a/b/up/", "c/", "c/side/", "c/side/x",
                          "c/side/self/", "c/side/b/", "c/side/b/up/"}) {
        EXPECT_EQ(1u, seen.count(p)) << p;
    }
    // These are the first entries that would appear behind each loop. c/side/b is really a/b, so
    // its "up" leads to the top directory, an ancestor of c/side, and must stay closed there too.
    EXPECT_EQ(0u, seen.count("a/self/x"));
    EXPECT_EQ(0u, seen.count("a/b/up/a/"));
    EXPECT_EQ(0u, seen.count("c/side/b/up/a/"));
}

// The home path is shared by the whole process, so it is saved and put back around each test.
// Otherwise later tests would point at a temporary directory that is gone.
class HomePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = FS::GetHomePath();
        FS::SetHomePath(home_.Path());
    }
    void TearDown() override { FS::SetHomePath(saved_); }
    TempDir home_;
    std::string saved_;
};

TEST_F(HomePathTest, InvalidPathsTouchNothing) {
    // In order: a parent reference, a leading dot, an empty path part, a trailing slash, an empty
    // name, an absolute path and a blank.
    for (const char* path : {"../x", ".x", "a//b", "a/", "", "/etc/passwd", "x y"}) {
        std::error_code err;
        FS::File f = FS::HomePath::Open(path, FS::OpenMode::MODE_WRITE, err);
        EXPECT_FALSE(f);
        EXPECT_EQ(FsError(FS::filesystem_error::invalid_filename), err) << path;
        EXPECT_EQ("Filename contains invalid characters", err.message());
        EXPECT_FALSE(FS::HomePath::FileExists(path)) << path;
        FS::HomePath::DeleteFile(path, err);
        EXPECT_EQ(FsError(FS::filesystem_error::invalid_filename), err) << path;
        EXPECT_THROW(FS::HomePath::OpenWrite(path), std::system_error);
    }
    std::error_code err;
    // Write mode would create files and parent directories, so an empty listing shows that the
    // names were refused before anything was made.
    EXPECT_TRUE(FS::RawPath::ListFiles(home_.Path(), err).AtEnd());
    EXPECT_THROW(FS::HomePath::ListFiles("../"), std::system_error);
}

TEST_F(HomePathTest, OperationsBelowHome) {
    std::error_code err;
    FS::HomePath::OpenWrite("config/a.cfg", err).Write("set x 1", 7, err);
    EXPECT_FALSE(err);
    EXPECT_EQ("set x 1", TestSupport::ReadWholeFile(home_.Join("config/a.cfg")));
    EXPECT_TRUE(FS::HomePath::FileExists("config/a.cfg"));
    EXPECT_TRUE(FS::HomePath::FileExists("config"));
    // As a file name a trailing slash is invalid, so the answer is false although the directory
    // exists. ListFiles below accepts the same spelling.
    EXPECT_FALSE(FS::HomePath::FileExists("config/"));

    FS::HomePath::MoveFile("config/b.cfg", "config/a.cfg", err);
    EXPECT_FALSE(err);
    EXPECT_FALSE(FS::HomePath::FileExists("config/a.cfg"));
    // The source is checked as well as the destination. The move is refused before it starts, so
    // b.cfg stays where it is.
    FS::HomePath::MoveFile("config/c.cfg", "../b.cfg", err);
    EXPECT_EQ(FsError(FS::filesystem_error::invalid_filename), err);
    EXPECT_TRUE(FS::HomePath::FileExists("config/b.cfg"));

    // An empty path is valid for listing and means the home directory itself, although opening a
    // file with an empty name is refused.
    EXPECT_EQ((std::vector<std::string>{"config/"}), Collect(FS::HomePath::ListFiles("")));
    EXPECT_EQ((std::vector<std::string>{"b.cfg"}), Collect(FS::HomePath::ListFiles("config/")));
    EXPECT_THROW(FS::HomePath::ListFiles("nothing"), std::system_error);

    FS::HomePath::DeleteFile("config/b.cfg", err);
    EXPECT_FALSE(err);
    EXPECT_FALSE(FS::HomePath::FileExists("config/b.cfg"));

    FS::File secret = FS::HomePath::Open("pubkey", FS::OpenMode::MODE_WRITE, FS::FilePerms::SECRET, err);
    EXPECT_TRUE(secret);
    EXPECT_EQ(0600u, PermBits(home_.Join("pubkey")));
}

} // namespace
