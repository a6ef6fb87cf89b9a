// The base package with its fallback and extra packages, and server lists.
#include "engine/filesystem/BasePaks.h"

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/ScriptTestEnv.h"
#include "engine/filesystem/FsTestHelpers.h"
#include "engine/filesystem/PakPath.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"

namespace {

using FsTest::DropMessage;
using TestSupport::ZipFile;

// Three of the four packages contain same.txt and two contain default.cfg, each with its own text,
// so the text that is read back tells which package served the file.
class BasePaks : public FsTest::HomeAndPaks {
protected:
    void SetUp() override {
        HomeAndPaks::SetUp();
        TestSupport::WriteDirPak(paks_.Join("korvessa_0.52.1.dpkdir"), {{"default.cfg", "base"}, {"same.txt", "base"}});
        TestSupport::WriteDirPak(paks_.Join("extra-a_1.dpkdir"), {{"same.txt", "a"}});
        TestSupport::WriteDirPak(paks_.Join("extra-b_1.dpkdir"), {{"same.txt", "b"}, {"b.txt", "b"}});
        TestSupport::WriteDirPak(paks_.Join("other_2.dpkdir"), {{"default.cfg", "other"}});
        // Packages written to disk are found after a refresh, so each test that adds or removes
        // one has to call this again before loading.
        FS::RefreshPaks();
    }
    // Cvars outlive the fixture, so a value left set here would choose the packages of the next
    // test.
    void TearDown() override {
        Cvar::SetValue("fs_basepak", FS::DEFAULT_BASE_PAK);
        Cvar::SetValue("fs_extrapaks", "");
        Cvar::SetValue("client.allowRemotePakDir", "off");
        HomeAndPaks::TearDown();
    }
    // The names are in load order, which is also the order of precedence: when two packages hold
    // the same file, the one loaded earlier serves it.
    static std::vector<std::string> Loaded() {
        std::vector<std::string> names;
        for (const FS::LoadedPakInfo& pak : FS::GetLoadedPaks()) names.push_back(pak.name);
        return names;
    }
    void Zip(const std::string& file, const std::vector<TestSupport::ZipEntry>& entries) {
        TestSupport::WriteZip(paks_.Join(file), entries);
        FS::RefreshPaks();
    }
};

TEST_F(BasePaks, LoadsTheBasePak) {
    FS_LoadBasePak();
    EXPECT_EQ(Loaded(), std::vector<std::string>{"korvessa"});
    EXPECT_EQ(FS::PakPath::ReadFile("default.cfg"), "base");
}

TEST_F(BasePaks, ConfiguredBasePak) {
    Cvar::SetValue("fs_basepak", "other");
    FS_LoadBasePak();
    EXPECT_EQ(Loaded(), std::vector<std::string>{"other"});
}

// The cvar is split into words and a word may be quoted. The extra packages load in the order
// given and ahead of the base, so same.txt, which all three contain, is read from extra-a.
TEST_F(BasePaks, ExtraPaksComeFirstAndHideBaseFiles) {
    Cvar::SetValue("fs_extrapaks", "extra-a \"extra-b\"");
    FS_LoadBasePak();
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"extra-a", "extra-b", "korvessa"}));
    EXPECT_EQ(FS::PakPath::ReadFile("same.txt"), "a");
    EXPECT_EQ(FS::PakPath::ReadFile("b.txt"), "b");
}

// An unknown base package is not fatal as long as the default one loads. Both the failed search
// and the fallback are logged.
TEST_F(BasePaks, UnavailableBasePakFallsBackToTheDefault) {
    Cvar::SetValue("fs_basepak", "nowhere");
    LogCapture log;
    FS_LoadBasePak();
    EXPECT_TRUE(log.Has("Pak not found: 'nowhere'"));
    EXPECT_TRUE(log.Has("Could not load base pak 'nowhere', falling back to default: 'korvessa'"));
    EXPECT_EQ(Loaded(), std::vector<std::string>{"korvessa"});
}

TEST_F(BasePaks, BrokenBasePakFallsBackToTheDefault) {
    // Depends on a package that does not exist, so it fails to load.
    TestSupport::WriteDirPak(paks_.Join("broken_1.dpkdir"), {{"DEPS", "absent\n"}});
    FS::RefreshPaks();
    Cvar::SetValue("fs_basepak", "broken");
    LogCapture log;
    FS_LoadBasePak();
    EXPECT_TRUE(log.Has("Failed to load pak 'broken': "));
    EXPECT_TRUE(log.Has("falling back to default: 'korvessa'"));
    EXPECT_EQ(Loaded(), std::vector<std::string>{"korvessa"});
}

// The damaged file has the highest version and is tried first. In the first row the older version
// and the default package share a name, so the name alone could not tell the two fallbacks apart;
// the version and the log lines do.
TEST_F(BasePaks, ABrokenNewestVersionFallsBackToAnOlderOne) {
    struct Case {
        const char* base;
        const char* broken;
        const char* good;
    } cases[] = {
        {"korvessa", "korvessa_0.52.2.dpk", "0.52.1"},
        {"other", "other_3.dpk", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broken);
        // The fixture is set up once for both rows, so packages loaded by the first row have to go
        // before the second.
        FS::UnloadAllPaks();
        paks_.WriteFile(c.broken, "\x8f\x11 random bytes, not a zip \x03\x99");
        FS::RefreshPaks();
        Cvar::SetValue("fs_basepak", c.base);
        LogCapture log;
        FS_LoadBasePak();
        EXPECT_EQ(Loaded(), std::vector<std::string>{c.base});
        ASSERT_FALSE(FS::GetLoadedPaks().empty());
        EXPECT_EQ(FS::GetLoadedPaks().front().version, c.good);
        EXPECT_TRUE(log.Has(paks_.Join(c.broken))) << log.Text();
        EXPECT_TRUE(log.Has("trying an older version")) << log.Text();
        EXPECT_FALSE(log.Has("falling back to default")) << log.Text();
        // Removing the file leaves the second row with its own damaged package and no other.
        unlink(paks_.Join(c.broken).c_str());
    }
}

// One name has an older version that loads, one has a single damaged version, and one is unknown.
// The first succeeds with a warning in the log, and the other two return false with different
// messages.
TEST_F(BasePaks, AMapPackageFallsBackToAnOlderVersionThatLoads) {
    TestSupport::WriteDirPak(paks_.Join("map-plaza_1.0.dpkdir"), {{"maps/plaza.bsp", "good"}});
    paks_.WriteFile("map-plaza_1.1.dpk", "\x8f\x11 random bytes, not a zip \x03\x99");
    paks_.WriteFile("map-ruin_1.0.dpk", "not a zip either");
    FS::RefreshPaks();
    LogCapture log;
    EXPECT_TRUE(FS_LoadPakByName("map-plaza"));
    // An empty list must end the test here, since the next line calls front() on it.
    ASSERT_EQ(Loaded(), std::vector<std::string>{"map-plaza"});
    EXPECT_EQ(FS::GetLoadedPaks().front().version, "1.0");
    EXPECT_TRUE(log.Has(paks_.Join("map-plaza_1.1.dpk") + "); trying an older version")) << log.Text();
    // With no older version left, the failure stands.
    EXPECT_FALSE(FS_LoadPakByName("map-ruin"));
    EXPECT_TRUE(log.Has(paks_.Join("map-ruin_1.0.dpk") + ")")) << log.Text();
    EXPECT_FALSE(FS_LoadPakByName("map-nowhere"));
    EXPECT_TRUE(log.Has("Pak not found: 'map-nowhere'"));
}

using BasePaksDeathTest = BasePaks;

// EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. Unlike
// an unknown base package, an unknown extra package has no fallback, even when the one before it
// is available.
TEST_F(BasePaksDeathTest, MissingExtraPakIsFatal) {
    Cvar::SetValue("fs_extrapaks", "extra-a missing-one");
    EXPECT_EXIT(FS_LoadBasePak(), ::testing::ExitedWithCode(1), "Could not load extra pak 'missing-one'");
}

// With the default package removed as well, the fallback from "nowhere" has nothing to load, and
// that ends the program with code 1.
TEST_F(BasePaksDeathTest, MissingDefaultIsFatal) {
    TestSupport::RemoveTree(paks_.Join("korvessa_0.52.1.dpkdir"));
    FS::RefreshPaks();
    Cvar::SetValue("fs_basepak", "nowhere");
    EXPECT_EXIT(FS_LoadBasePak(), ::testing::ExitedWithCode(1), "Could not load default base pak 'korvessa'");
}

// The list gives a checksum for both packages, but bar's file name has none, so it has to match by
// the checksum of its content. The list's order decides precedence, and x.txt is read from bar.
TEST_F(BasePaks, ServerListLoadsInOrder) {
    std::vector<TestSupport::ZipEntry> foo = {ZipFile("x.txt", "foo")};
    std::vector<TestSupport::ZipEntry> bar = {ZipFile("x.txt", "bar")};
    uint32_t fooSum = TestSupport::PakChecksum(foo);
    uint32_t barSum = TestSupport::PakChecksum(bar);
    Zip(Str::Format("foo_1.0_%08x.dpk", fooSum), foo);
    Zip("bar_2.0.dpk", bar);
    std::string list = Str::Format("bar_2.0_%08x.dpk foo_1.0_%08x.dpk", barSum, fooSum);
    EXPECT_TRUE(FS_LoadServerPaks(list, false));
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"bar", "foo"}));
    EXPECT_EQ(FS::PakPath::ReadFile("x.txt"), "bar");
    EXPECT_TRUE(FS::GetMissingPaks().empty());
}

// A package with the right name and version but another checksum counts as missing and is not
// loaded, so x.txt stays absent. Missing entries keep the list's order, and the checksum is read
// as hexadecimal, so "0000abcd" becomes 0xabcd.
TEST_F(BasePaks, WrongChecksumOrAbsentPaksAreMissing) {
    std::vector<TestSupport::ZipEntry> foo = {ZipFile("x.txt", "foo")};
    Zip("foo_1.0.dpk", foo);
    EXPECT_FALSE(FS_LoadServerPaks("foo_1.0_0000abcd.dpk absent_3_12345678.dpk", false));
    ASSERT_EQ(FS::GetMissingPaks().size(), 2u);
    EXPECT_EQ(FS::GetMissingPaks()[0].name, "foo");
    EXPECT_EQ(FS::GetMissingPaks()[0].version, "1.0");
    EXPECT_EQ(FS::GetMissingPaks()[0].checksum, 0xabcdu);
    EXPECT_EQ(FS::GetMissingPaks()[1].name, "absent");
    EXPECT_EQ(FS::GetMissingPaks()[1].checksum, 0x12345678u);
    EXPECT_FALSE(FS::PakPath::FileExists("x.txt"));

    // The list is emptied by the next call.
    EXPECT_TRUE(FS_LoadServerPaks("", false));
    EXPECT_TRUE(FS::GetMissingPaks().empty());
}

// A .pk3 reference carries neither version nor checksum, so a missing one is reported with an
// empty version and a checksum of 0.
TEST_F(BasePaks, LegacyReference) {
    FS::GetSettings().legacyPaks = true;
    Zip("old.pk3", {ZipFile("old.txt", "legacy")});
    EXPECT_TRUE(FS_LoadServerPaks("old.pk3", false));
    EXPECT_EQ(FS::PakPath::ReadFile("old.txt"), "legacy");
    EXPECT_FALSE(FS_LoadServerPaks("gone.pk3", false));
    ASSERT_EQ(FS::GetMissingPaks().size(), 1u);
    EXPECT_EQ(FS::GetMissingPaks()[0].version, "");
    EXPECT_EQ(FS::GetMissingPaks()[0].checksum, 0u);
}

// A reference without a checksum stands for a directory package. It drops the connection unless
// the second argument is true, as for a demo, or the cvar allows it. No package foo exists here,
// and the accepted calls still return true with nothing loaded.
TEST_F(BasePaks, DirectoryReferences) {
    const std::string message = "The server is configured to load game data from a directory which makes it "
                                "incompatible with remote clients.";
    EXPECT_EQ(DropMessage([] { FS_LoadServerPaks("foo_1.0.dpk", false); }), message);
    EXPECT_TRUE(FS_LoadServerPaks("foo_1.0.dpk", true));
    Cvar::SetValue("client.allowRemotePakDir", "on");
    EXPECT_TRUE(FS_LoadServerPaks("foo_1.0.dpk", false));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
}

// The quoted empty word counts as a reference with no name and is refused, so its message ends
// after the colon and space. An empty list, in contrast, holds no references and succeeds.
TEST_F(BasePaks, BadReferencesDrop) {
    for (const char* word : {"foo", "foo_1.0.txt", "\"\""}) {
        SCOPED_TRACE(word);
        std::string expected = Str::Format("Invalid pak reference from server: %s", word[0] == '"' ? "" : word);
        EXPECT_EQ(DropMessage([&] { FS_LoadServerPaks(word, false); }), expected);
    }
}

// The list is empty in both calls, so whatever is loaded comes from fs_extrapaks, and that happens
// just with the second argument true.
TEST_F(BasePaks, DemoLoadsTheExtraPaksToo) {
    Cvar::SetValue("fs_extrapaks", "extra-b");
    EXPECT_TRUE(FS_LoadServerPaks("", false));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
    EXPECT_TRUE(FS_LoadServerPaks("", true));
    EXPECT_EQ(Loaded(), std::vector<std::string>{"extra-b"});
}

} // namespace

namespace {

// The base package the repository ships is found, loads and runs its defaults.
// Stands in for the client's "bind", which this layer does not have.
class RecordBinds : public Cmd::CmdBase {
public:
    RecordBinds() : CmdBase(Cmd::CMD_BASE) {}
    // Joining from argument 1 leaves out the command name, so an entry reads like "w +forward".
    // Run is const, which is why the vector it fills is mutable.
    void Run(const Cmd::Args& args) const override { binds.push_back(args.ConcatArgs(1)); }
    mutable std::vector<std::string> binds;
};

// This test uses the package in the source tree and no fixture, so it sets the search paths itself
// and clears them at the end; otherwise later tests would find that package.
TEST(ShippedBasePak, LoadsAndRunsDefaultCfg) {
    FS::SetPakSearchPaths({ORVANE_SOURCE_DIR "/pkg"});
    FS::RefreshPaks();
    const FS::PakInfo* pak = FS::FindPakLatest(FS::DEFAULT_BASE_PAK);
    // The pointer is dereferenced next, so a package that was not found must stop the test here.
    ASSERT_NE(pak, nullptr);
    EXPECT_EQ(pak->type, FS::PakType::PAK_DIR);
    FS_LoadBasePak();
    ASSERT_TRUE(FS::PakPath::FileExists("default.cfg"));
    LogCapture log;
    RecordBinds bind;
    // The command has to exist before default.cfg runs, or its bind lines would be logged as
    // unknown commands. It refers to the local object, so it is removed before that object goes
    // out of scope.
    Cmd::AddCommand("bind", bind, "");
    EXPECT_EQ(ScriptTest::RunLine("preset default.cfg"), ScriptTest::Lines{"execing 'default.cfg'"});
    Cmd::RemoveCommand("bind");
    // Every line of it names a known command.
    EXPECT_FALSE(log.Has("Unknown command"));
    EXPECT_EQ(Cvar::GetValue("common.framerate.max"), "125");
    // The usual keys: walking, jumping, the screenshot.
    for (const char* b : {"w +forward", "s +back", "a +moveleft", "d +moveright", "SPACE +moveup", "F12 screenshotPNG"})
        EXPECT_NE(std::find(bind.binds.begin(), bind.binds.end(), b), bind.binds.end()) << b;
    FS::UnloadAllPaks();
    FS::SetPakSearchPaths({});
    FS::RefreshPaks();
}

} // namespace
