// Path validity, joining and splitting.
#include "engine/filesystem/Path.h"

#include <gtest/gtest.h>

namespace {

// The two flags are kept apart because some paths pass only as a directory: the empty path, "a/"
// and "a/b/" are refused as files.
struct ValidityCase {
    const char* path;
    bool validAsFile;
    bool validAsDirectory;
};

TEST(PathTest, IsValid) {
    const ValidityCase cases[] = {
        {"maps/foo.bsp", true, true},
        {"a-b+c_d~e.txt", true, true},
        {"sound/x.1.wav", true, true},
        {"", false, true},
        {"a/", false, true},
        {"a/b/", false, true},
        {".hidden", false, false},
        {"a/.b", false, false},
        {"a..b", false, false},
        {"a./b", false, false},
        {"a//b", false, false},
        {"/a", false, false},
        {"foo.", false, false},
        {"../x", false, false},
        {"a/..", false, false},
        {"/", false, false},
        {"a b", false, false},
        {"a\\b", false, false},
        {"c:x", false, false},
        {"caf\xc3\xa9", false, false},
        {"x\x7f", false, false},
        {"tab\there", false, false},
    };
    for (const ValidityCase& c : cases) {
        // The quotes around the path keep the empty row and the rows with blanks readable in a
        // failure message.
        EXPECT_EQ(c.validAsFile, FS::Path::IsValid(c.path, false)) << '"' << c.path << '"';
        EXPECT_EQ(c.validAsDirectory, FS::Path::IsValid(c.path, true)) << '"' << c.path << '"';
    }
    // A NUL byte inside the view is refused like any control byte.
    EXPECT_FALSE(FS::Path::IsValid(Str::StringRef("a\0b", 3), false));
}

TEST(PathTest, Build) {
    // Build puts in a slash only when both parts have text and the base does not already end in
    // one. It does not look at the start of the relative part, so "a" and "/x" give "a//x".
    const struct { const char* base; const char* relative; const char* expected; } cases[] = {
        {"", "x", "x"},
        {"a", "", "a"},
        {"a", "x", "a/x"},
        {"a/", "x", "a/x"},
        {"a", "/x", "a//x"},
        {"/home/u", "config/a.cfg", "/home/u/config/a.cfg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, FS::Path::Build(c.base, c.relative)) << c.base << " + " << c.relative;
    }
}

// A trailing slash stays with the base name and counts as the extension, so "a/b/" splits into
// "a", "b/" and "/". Otherwise the extension runs from the last dot of the base name: "x.tar.gz"
// gives ".gz", while "dir.d/file" gives none because its dot is in the directory part.
TEST(PathTest, Split) {
    // StripExtension of a directory path is left open; those rows use nullptr.
    const struct { const char* path; const char* dir; const char* base; const char* ext; const char* strip; } cases[] = {
        {"a/b", "a", "b", "", "a/b"},
        {"a/b/", "a", "b/", "/", nullptr},
        {"/a", "", "a", "", "/a"},
        {"ab/", "", "ab/", "/", nullptr},
        {"a", "", "a", "", "a"},
        {"/", "", "", "/", nullptr},
        {"", "", "", "", ""},
        {"x.tar.gz", "", "x.tar.gz", ".gz", "x.tar"},
        {"dir.d/file", "dir.d", "file", "", "dir.d/file"},
        {"file.", "", "file.", ".", "file"},
        {".cfg", "", ".cfg", ".cfg", ""},
        {"sound/x.wav", "sound", "x.wav", ".wav", "sound/x"},
        {"a/b/c.d", "a/b", "c.d", ".d", "a/b/c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.dir, FS::Path::DirName(c.path)) << c.path;
        EXPECT_EQ(c.base, FS::Path::BaseName(c.path)) << c.path;
        EXPECT_EQ(c.ext, FS::Path::Extension(c.path)) << c.path;
        // A null pointer cannot be compared as text, so rows without an expected value must skip
        // this check.
        if (c.strip) {
            EXPECT_EQ(c.strip, FS::Path::StripExtension(c.path)) << c.path;
        }
    }
}

} // namespace
