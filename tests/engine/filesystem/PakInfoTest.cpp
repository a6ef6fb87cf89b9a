// Package names, versions, the package order, lookups and discovery.
#include "engine/filesystem/PakInfo.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include "engine/core/Log.h"
#include "engine/filesystem/FileSystem.h"
#include "support/TempDir.h"

namespace {

using TestSupport::TempDir;

// One package file name and what parsing it must give. The name, version and checksum fields
// matter just when ok is true, and checksum just when hasChecksum is.
struct ParseCase {
    const char* text;
    bool ok;
    const char* name;
    const char* version;
    bool hasChecksum;
    uint32_t checksum;
};

TEST(PakNameTest, Parse) {
    // Underscores in directory names do not split, and one that starts the file name belongs to
    // the name: "_x_1.0.dpk" is "_x" at "1.0", while "_1.0.dpk" has no separator left and fails. A
    // checksum is exactly eight hex digits, so seven, nine or a 'g' refuse the whole name.
    // Directory packages need their final slash, and extensions must be in lower case. A .pk3 stem
    // is all name, with an empty version.
    const ParseCase cases[] = {
        {"foo_1.0.dpk", true, "foo", "1.0", false, 0},
        {"foo_1.0_0000123A.dpk", true, "foo", "1.0", true, 0x123A},
        {"foo_1.0_deadbeef.dpk", true, "foo", "1.0", true, 0xdeadbeef},
        {"foo_1.0.dpkdir/", true, "foo", "1.0", false, 0},
        {"foo_bar.pk3", true, "foo_bar", "", false, 0},
        {"foo_bar.pk3dir/", true, "foo_bar", "", false, 0},
        {"foo_.dpk", true, "foo", "", false, 0},
        {"sub/foo_1.0.dpk", true, "sub/foo", "1.0", false, 0},
        {"a_b/c_d/foo_2~rc1.dpk", true, "a_b/c_d/foo", "2~rc1", false, 0},
        {"_x_1.0.dpk", true, "_x", "1.0", false, 0},
        {"sub/_x_1.0.dpk", true, "sub/_x", "1.0", false, 0},
        {"foo.dpk", false, "", "", false, 0},
        {"foo_1.0_0a1b2c3.dpk", false, "", "", false, 0},
        {"foo_1.0_0a1b2c3g.dpk", false, "", "", false, 0},
        {"foo_1.0_beta_0a1b2c3d.dpk", false, "", "", false, 0},
        {"foo_1.0_0a1b2c3d4.dpk", false, "", "", false, 0},
        {"foo.PK3", false, "", "", false, 0},
        {"foo_1.0.DPK", false, "", "", false, 0},
        {"foo_1.0.dpkdir", false, "", "", false, 0},
        {"foo_1.0.zip", false, "", "", false, 0},
        {"_1.0.dpk", false, "", "", false, 0},
        {".dpk", false, "", "", false, 0},
    };
    for (const ParseCase& c : cases) {
        // Fresh outputs for each case keep a value from the case before from passing for a result.
        std::string text = c.text, name, version;
        Util::optional<uint32_t> checksum;
        bool ok = FS::ParsePakName(text.data(), text.data() + text.size(), name, version, checksum);
        ASSERT_EQ(c.ok, ok) << c.text;
        // After a refusal the outputs are not looked at.
        if (!ok) continue;
        EXPECT_EQ(c.name, name) << c.text;
        EXPECT_EQ(c.version, version) << c.text;
        ASSERT_EQ(c.hasChecksum, checksum.has_value()) << c.text;
        if (c.hasChecksum) {
            EXPECT_EQ(c.checksum, *checksum) << c.text;
        }
    }
}

TEST(PakNameTest, Make) {
    EXPECT_EQ("foo.pk3", FS::MakePakName("foo", ""));
    // Without a version the result is a .pk3 name, which has no place for a checksum, so the one
    // given is dropped.
    EXPECT_EQ("foo.pk3", FS::MakePakName("foo", "", 0x1234u));
    EXPECT_EQ("foo_1.0.dpk", FS::MakePakName("foo", "1.0"));
    // The checksum is padded to eight lower-case digits, the one length the parser accepts.
    EXPECT_EQ("foo_1.0_00001234.dpk", FS::MakePakName("foo", "1.0", 0x1234u));
    EXPECT_EQ("sub/foo_1.0_deadbeef.dpk", FS::MakePakName("sub/foo", "1.0", 0xDEADBEEFu));
    // What MakePakName writes, ParsePakName reads back.
    std::string text = FS::MakePakName("map-x", "2.1", 0xabcu), name, version;
    Util::optional<uint32_t> checksum;
    ASSERT_TRUE(FS::ParsePakName(text.data(), text.data() + text.size(), name, version, checksum));
    EXPECT_EQ("map-x", name);
    EXPECT_EQ("2.1", version);
    EXPECT_EQ(0xabcu, *checksum);
}

// Reduces a comparison result to -1, 0 or 1: for 7 it computes 1 - 0, for -3 it computes 0 - 1.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(VersionCompareTest, Order) {
    // Runs of digits compare as numbers, so "1.9" comes before "1.10". A '~' sorts even before the
    // end of the text, which puts "1.0~beta" before "1.0" and "1.0~~" before "1.0~". Letters come
    // before '+', and the byte 0x80 falls between the end of the text and '+'.
    const std::pair<const char*, const char*> ascending[] = {
        {"1.0~beta", "1.0"}, {"1.0", "1.0.1"}, {"2", "10"}, {"1.0", "1.0a"}, {"a", "+"}, {"1.0a", "1.0b"},
        {"1.0b", "1.0+x"}, {"1.0~rc1", "1.0"}, {"1.9", "1.10"}, {"", "0.1"}, {"1.0~~", "1.0~"}, {"~", ""},
        {"1.0", "1.0\x80"}, {"1.0\x80", "1.0+"}, {"1.2.3", "1.2.10"}, {"0.9", "0.10~rc"},
    };
    for (const auto& p : ascending) {
        // Each pair is compared both ways round, so a comparison that is not symmetric fails too.
        EXPECT_LT(FS::VersionCompare(p.first, p.second), 0) << p.first << " < " << p.second;
        EXPECT_GT(FS::VersionCompare(p.second, p.first), 0) << p.second << " > " << p.first;
    }
    // Leading zeros do not count: "007" equals "7", and "1.01" equals "1.1". Lookups by version
    // are stricter and want the same text.
    const std::pair<const char*, const char*> equal[] = {
        {"1.01", "1.1"}, {"1.0", "1.00"}, {"", ""}, {"1.0", "1.0"}, {"007", "7"},
    };
    for (const auto& p : equal) {
        EXPECT_EQ(0, Sign(FS::VersionCompare(p.first, p.second))) << p.first << " == " << p.second;
    }
}

// Builds a package record in memory, so that the order can be tested without files.
FS::PakInfo Pak(const char* name, const char* version, FS::PakType type, Util::optional<uint32_t> checksum,
                const char* path = "") {
    FS::PakInfo p;
    p.name = name;
    p.version = version;
    p.type = type;
    p.checksum = checksum;
    p.path = path;
    return p;
}

TEST(PakOrderTest, SortsByNameVersionChecksumType) {
    using T = FS::PakType;
    const Util::optional<uint32_t> none;
    // Within one name and version the higher checksum comes first, then entries without a
    // checksum, the directory before the zip. Lookups prefer the later entry, so this order is
    // also their ranking, with the plain zip on top.
    std::vector<FS::PakInfo> sorted = {
        Pak("bar", "9", T::PAK_ZIP, none),
        Pak("foo", "1.0", T::PAK_ZIP, 9u),
        Pak("foo", "1.0", T::PAK_ZIP, 2u),
        Pak("foo", "1.0", T::PAK_DIR, none),
        Pak("foo", "1.0", T::PAK_ZIP, none),
        Pak("foo", "1.10", T::PAK_ZIP, none),
        Pak("foobar", "0", T::PAK_ZIP, none),
    };
    // No two entries are equal in the order, so the sort has one possible result from this
    // arrangement.
    std::vector<FS::PakInfo> shuffled = {sorted[4], sorted[6], sorted[2], sorted[0], sorted[5], sorted[3], sorted[1]};
    std::stable_sort(shuffled.begin(), shuffled.end(), FS::PakOrderLess);
    for (size_t i = 0; i < sorted.size(); i++) {
        EXPECT_EQ(sorted[i].name, shuffled[i].name) << i;
        EXPECT_EQ(sorted[i].version, shuffled[i].version) << i;
        EXPECT_EQ(sorted[i].type, shuffled[i].type) << i;
        // A missing checksum is read as 0, which is unambiguous here because no entry has 0 as its
        // checksum.
        EXPECT_EQ(sorted[i].checksum.value_or(0), shuffled[i].checksum.value_or(0)) << i;
    }
}

// Search paths over real directories; the available list is left empty.
class DiscoveryTest : public ::testing::Test {
protected:
    // Default settings leave legacy packages off; tests that want them turn them on.
    void SetUp() override { FS::GetSettings() = FS::Settings(); }
    // The paths are emptied before the rescan, or the rescan would find this test's packages
    // again.
    void TearDown() override {
        FS::SetPakSearchPaths({});
        FS::GetSettings() = FS::Settings();
        FS::RefreshPaks();
    }
    // Replaces the whole set of search paths and rescans, so files must be written before this
    // call.
    void Scan(std::vector<std::string> paths) {
        FS::SetPakSearchPaths(std::move(paths));
        FS::RefreshPaks();
    }
    // Lists the packages in their sorted order as "name|version", which makes an empty version
    // visible, as in "old|".
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const FS::PakInfo& p : FS::GetAvailablePaks()) out.push_back(p.name + "|" + p.version);
        return out;
    }
    TempDir lib_, home_;
};

TEST_F(DiscoveryTest, FindsPackagesAtAnyDepth) {
    lib_.WriteFile("sub/foo_1.0.dpk", "");
    lib_.WriteFile("deep/er/map-x_2.dpk", "");
    // A package inside a directory package is not looked for, so bar_9 must not turn up beside bar
    // 1.0.
    lib_.WriteFile("bar_1.0.dpkdir/bar_9.dpk", "");
    lib_.WriteFile("notes.txt", "");
    // This name has a version and would parse, yet a file that starts with a dot is passed over.
    // The next one, broken.dpk, fails for lack of a version.
    lib_.WriteFile(".hidden_1.dpk", "");
    lib_.WriteFile("broken.dpk", "");
    Scan({lib_.Path()});
    std::vector<std::string> names = Names();
    EXPECT_EQ((std::vector<std::string>{"bar|1.0", "deep/er/map-x|2", "sub/foo|1.0"}), names);
    const FS::PakInfo* bar = FS::FindPakLatest("bar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(FS::PakType::PAK_DIR, bar->type);
    EXPECT_EQ(lib_.Join("bar_1.0.dpkdir/"), bar->path);
    EXPECT_EQ(lib_.Join("sub/foo_1.0.dpk"), FS::FindPakLatest("sub/foo")->path);
    // The directory is part of the package name: "sub/foo" exists, plain "foo" does not.
    EXPECT_FALSE(FS::FindPakLatest("foo"));
}

TEST_F(DiscoveryTest, LegacyPackagesFollowTheSetting) {
    lib_.WriteFile("old.pk3", "");
    // With legacy packages off, old.pk3dir is an ordinary directory, so the scan enters it and
    // finds "old.pk3dir/new". With them on it is a package itself and is no longer entered.
    lib_.WriteFile("old.pk3dir/new_2.dpk", "");
    Scan({lib_.Path()});
    EXPECT_EQ((std::vector<std::string>{"old.pk3dir/new|2"}), Names());

    FS::GetSettings().legacyPaks = true;
    Scan({lib_.Path()});
    EXPECT_EQ((std::vector<std::string>{"old|", "old|"}), Names());
    for (const FS::PakInfo& p : FS::GetAvailablePaks()) EXPECT_FALSE(p.checksum);
}

TEST_F(DiscoveryTest, DirectoryPackagesCarryNoChecksum) {
    lib_.WriteFile("foo_1.0_0000abcd.dpk", "");
    // A directory may not carry a checksum in its name, so the zip is the one package found.
    lib_.MakeDir("foo_1.0_0000abcd.dpkdir");
    Scan({lib_.Path()});
    ASSERT_EQ(1u, FS::GetAvailablePaks().size());
    EXPECT_EQ(FS::PakType::PAK_ZIP, FS::GetAvailablePaks()[0].type);
    EXPECT_EQ(0xabcdu, *FS::GetAvailablePaks()[0].checksum);
}

TEST_F(DiscoveryTest, LaterSearchPathWins) {
    lib_.WriteFile("foo_1.0.dpk", "");
    home_.WriteFile("foo_1.0.dpk", "");
    // Both packages stay in the list, in the order of the search paths, and the lookups take the
    // last of equal entries.
    Scan({lib_.Path(), home_.Path()});
    ASSERT_EQ(2u, FS::GetAvailablePaks().size());
    EXPECT_EQ(lib_.Join("foo_1.0.dpk"), FS::GetAvailablePaks()[0].path);
    EXPECT_EQ(home_.Join("foo_1.0.dpk"), FS::FindPakLatest("foo")->path);
    EXPECT_EQ(home_.Join("foo_1.0.dpk"), FS::FindPakByVersion("foo", "1.0")->path);
    // No file is named with checksum 7, so the lookup falls back to the zip without one, again
    // from the later path.
    EXPECT_EQ(home_.Join("foo_1.0.dpk"), FS::FindPakByChecksum("foo", "1.0", 7)->path);
}

TEST_F(DiscoveryTest, MissingAndLoopingSearchPaths) {
    Scan({});
    EXPECT_TRUE(FS::GetAvailablePaks().empty());
    lib_.WriteFile("a/foo_1.dpk", "");
    // This link leads back to the search path and "self" leads to itself. The scan must end and
    // report the package once, under its real path.
    lib_.Symlink("..", "a/up");
    lib_.Symlink(".", "self");
    // A missing path is skipped, and a path given twice adds nothing.
    Scan({lib_.Join("missing"), lib_.Path(), lib_.Path()});
    EXPECT_EQ((std::vector<std::string>{"a/foo|1"}), Names());
}

TEST_F(DiscoveryTest, Messages) {
    lib_.WriteFile("foo_1.0.dpk", "");
    lib_.WriteFile("old.pk3", "");
    lib_.MakeDir("bar_2.dpkdir");
    lib_.MakeDir("legacy.pk3dir");
    lib_.MakeDir("foo_1.0_0000abcd.dpkdir");
    lib_.WriteFile("foo.dpk", "");
    FS::GetSettings().legacyPaks = true;
    // The fixture does not restore the log level, so the test sets it back itself once the text is
    // taken.
    FS::Logger().SetLevel(Log::Level::VERBOSE);
    LogCapture logCapture;
    Scan({lib_.Path()});
    // The second scan treats old.pk3 like notes.txt, as a file to ignore. One capture covers both
    // scans.
    FS::GetSettings().legacyPaks = false;
    lib_.WriteFile("notes.txt", "");
    Scan({lib_.Path()});
    std::string log = logCapture.Text();
    FS::Logger().SetLevel(Log::Level::NOTICE);
    for (const std::string& line : std::vector<std::string>{"[FS] Found pak: '" + lib_.Join("foo_1.0.dpk") + "'...",
                             "[FS] Found legacy pak: '" + lib_.Join("old.pk3") + "'...",
                             "[FS] Found pakdir: '" + lib_.Join("bar_2.dpkdir/") + "'...",
                             "[FS] Found legacy pakdir: '" + lib_.Join("legacy.pk3dir/") + "'...",
                             "^3Warn: [FS] Invalid pak name: '" + lib_.Join("foo_1.0_0000abcd.dpkdir/") + "'",
                             "^3Warn: [FS] Invalid pak name: '" + lib_.Join("foo.dpk") + "'",
                             "[FS] Ignoring file: notes.txt", "[FS] Ignoring file: old.pk3"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
}

TEST_F(DiscoveryTest, Lookups) {
    lib_.WriteFile("foo_1.0.dpk", "");
    lib_.WriteFile("foo_1.0_00000001.dpk", "");
    lib_.WriteFile("foo_1.0_00000005.dpk", "");
    lib_.MakeDir("foo_1.0.dpkdir");
    lib_.WriteFile("foo_1.9.dpk", "");
    lib_.WriteFile("foo_1.10_00000003.dpk", "");
    lib_.MakeDir("only_1.0.dpkdir");
    lib_.WriteFile("cs_1.0_00000004.dpk", "");
    lib_.WriteFile("cs_1.0_00000002.dpk", "");
    lib_.MakeDir("cs_1.0.dpkdir");
    Scan({lib_.Path()});

    const FS::PakInfo* p = FS::FindPakLatest("foo");
    ASSERT_TRUE(p);
    // Version 1.10 beats 1.9 by number, though its file name carries a checksum and the other does
    // not.
    EXPECT_EQ("1.10", p->version);
    EXPECT_EQ(lib_.Join("foo_1.0.dpk"), FS::FindPakByVersion("foo", "1.0")->path);
    // "1.00" compares equal to "1.0", but this lookup matches the text of the version.
    EXPECT_FALSE(FS::FindPakByVersion("foo", "1.00"));
    EXPECT_FALSE(FS::FindPakByVersion("foo", "2"));
    // Names match as a whole; neither a shorter nor a longer one finds "foo".
    EXPECT_FALSE(FS::FindPakLatest("fo"));
    EXPECT_FALSE(FS::FindPakLatest("foo2"));

    EXPECT_EQ(lib_.Join("foo_1.0_00000001.dpk"), FS::FindPakByChecksum("foo", "1.0", 1)->path);
    EXPECT_EQ(lib_.Join("foo_1.0_00000005.dpk"), FS::FindPakByChecksum("foo", "1.0", 5)->path);
    // No file names that checksum: the checksum-less zip, verified at load.
    EXPECT_EQ(lib_.Join("foo_1.0.dpk"), FS::FindPakByChecksum("foo", "1.0", 2)->path);
    // A directory has no checksum to verify, so it cannot serve a request for one.
    EXPECT_FALSE(FS::FindPakByChecksum("only", "1.0", 2));
    EXPECT_FALSE(FS::FindPakByChecksum("foo", "1.00", 1));
    // Only checksummed zips and a directory: none can stand in.
    EXPECT_EQ(lib_.Join("cs_1.0_00000002.dpk"), FS::FindPakByChecksum("cs", "1.0", 2)->path);
    EXPECT_FALSE(FS::FindPakByChecksum("cs", "1.0", 3));
    // Latest of a version without a checksum-less zip: the directory.
    EXPECT_EQ(lib_.Join("cs_1.0.dpkdir/"), FS::FindPakLatest("cs")->path);
}

} // namespace
