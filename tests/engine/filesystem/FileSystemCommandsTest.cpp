// which, listPaths and dir against a real package and home directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "engine/core/Command.h"
#include "engine/filesystem/FsTestHelpers.h"
#include "support/PakWriter.h"

namespace {

// Keeps one entry per Print call, so the tests can compare output line by line and rely on
// positions such as out[0].
struct RecordingEnv : Cmd::Environment {
    void Print(Str::StringRef text) override { lines.push_back(text.str()); }
    void ExecuteNext(Str::StringRef, bool) override {}
    std::vector<std::string> lines;
};

class FileSystemCommands : public FsTest::HomeAndPaks {
protected:
    // Each call gets a new environment, so the result holds the output of this one command and
    // nothing from earlier ones.
    std::vector<std::string> Run(const std::string& command) {
        RecordingEnv env;
        Cmd::ExecuteCommand(command, false, &env);
        return env.lines;
    }
    // The contents serve several tests: root.txt is the only file at the top level, the two shader
    // names differ in case, and c.txt is there to be rejected by a filter.
    void LoadMapPak() {
        TestSupport::WriteDirPak(paks_.Join("map-foo_1.0.dpkdir"),
                                 {{"maps/foo.bsp", "bsp"},
                                  {"root.txt", "r"},
                                  {"scripts/a.shader", "a"},
                                  {"scripts/B.SHADER", "b"},
                                  {"scripts/c.txt", "c"}});
        LoadLatest("map-foo");
    }
    // Call this only after a package is loaded: at(0) throws when the list is empty.
    std::string PakPath() const { return FS::GetLoadedPaks().at(0).path; }
};

using Lines = std::vector<std::string>;

// The lines between two markers (the end marker excluded), sorted: package
// map order and directory order are not fixed.
Lines Section(const Lines& all, const std::string& from, const std::string& to) {
    auto begin = std::find(all.begin(), all.end(), from);
    // A missing marker becomes a line of its own, so the comparison in the calling test fails and
    // names the marker instead of reading past the end.
    if (begin == all.end()) return {"<no " + from + ">"};
    begin += 2; // the marker and its underline
    // An empty end marker means the rest of the output. If a given end marker is absent, find
    // returns the end as well, so the section then runs to the last line.
    auto end = to.empty() ? all.end() : std::find(begin, all.end(), to);
    Lines part(begin, end);
    std::sort(part.begin(), part.end());
    return part;
}

TEST_F(FileSystemCommands, WhichNamesThePackage) {
    LoadMapPak();
    home_.WriteFile("home-only.txt", "h");
    EXPECT_EQ(Run("which maps/foo.bsp"), Lines{"File \"maps/foo.bsp\" found in \"" + PakPath() + "\""});
    EXPECT_EQ(Run("which missing.bsp"), Lines{"File not found: \"missing.bsp\""});
    // The home directory does not count.
    EXPECT_EQ(Run("which home-only.txt"), Lines{"File not found: \"home-only.txt\""});
    for (const char* usage : {"which", "which a b"}) {
        SCOPED_TRACE(usage);
        Lines out = Run(usage);
        ASSERT_FALSE(out.empty());
        EXPECT_NE(out[0].find("<file>"), std::string::npos) << out[0];
        for (const std::string& line : out) EXPECT_EQ(line.find("File"), std::string::npos) << line;
    }
}

TEST_F(FileSystemCommands, WhichCompletesPackageFiles) {
    LoadMapPak();
    const Cmd::CommandRecord* which = Cmd::FindCommand("which");
    ASSERT_NE(which, nullptr);
    EXPECT_EQ(which->cmd->GetFlags(), Cmd::CMD_SYSTEM);
    // The text to complete is the last parameter, "maps/f", not the shorter "map" in the argument
    // list. Only argument 1 is completed, as the check for argument 2 shows.
    Cmd::CompletionResult result = which->cmd->Complete(1, Cmd::Args("which map"), "maps/f");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].first, "maps/foo.bsp");
    EXPECT_TRUE(which->cmd->Complete(2, Cmd::Args("which a map"), "maps/f").empty());
}

TEST_F(FileSystemCommands, ListPaths) {
    // No package is loaded yet, so the home path stands alone. Later it stays first, with the
    // package after it.
    EXPECT_EQ(Run("listPaths"), Lines{"Home path: " + FS::GetHomePath()});
    LoadMapPak();
    EXPECT_EQ(Run("listPaths ignored args"), (Lines{"Home path: " + FS::GetHomePath(), "Loaded pak: " + PakPath()}));
}

TEST_F(FileSystemCommands, DirListsBothHalves) {
    LoadMapPak();
    home_.WriteFile("top.cfg", "t");
    home_.WriteFile("sub/inner.cfg", "i");
    Lines out = Run("dir \"\"");
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "In Paks:");
    EXPECT_EQ(out[1], "--------");
    // Files in maps/ and scripts/ are left out, and so are those directories themselves. The home
    // half differs here: it does list "sub/", though not what is inside it.
    EXPECT_EQ(Section(out, "In Paks:", "\n"), Lines{"root.txt"});
    // The halves are separated by an entry that is just a line break. The size check below must
    // come before home[1] and home[2] are read.
    auto home = std::find(out.begin(), out.end(), "\n");
    ASSERT_NE(home, out.end());
    ASSERT_GE(out.end() - home, 3);
    EXPECT_EQ(home[1], "In Homepath");
    EXPECT_EQ(home[2], "-----------");
    Lines homeLines = Section(out, "In Homepath", "");
    EXPECT_NE(std::find(homeLines.begin(), homeLines.end(), "sub/"), homeLines.end());
    EXPECT_NE(std::find(homeLines.begin(), homeLines.end(), "top.cfg"), homeLines.end());
    EXPECT_EQ(std::find(homeLines.begin(), homeLines.end(), "inner.cfg"), homeLines.end());
}

TEST_F(FileSystemCommands, DirFilterIgnoresCase) {
    LoadMapPak();
    home_.WriteFile("scripts/home.Shader", "h");
    home_.WriteFile("scripts/home.cfg", "h");
    Lines out = Run("dir scripts *.shader");
    // The sort goes by byte value, which puts upper case first: 'B' is 66 and 'a' is 97.
    EXPECT_EQ(Section(out, "In Paks:", "\n"), (Lines{"B.SHADER", "a.shader"}));
    EXPECT_EQ(Section(out, "In Homepath", ""), Lines{"home.Shader"});
}

TEST_F(FileSystemCommands, DirMissingOrEscapingPaths) {
    LoadMapPak();
    // ".." reaches the existing parent of the home directory.
    const char* error = "^1ERROR^*: Path does not exist";
    struct Case {
        const char* command;
        // The halves are looked up independently, so one can fail while the other lists files:
        // maps exists in the package but not in the home directory. For "sub/../..", the first
        // ".." cancels sub and the second would leave the home directory, which gives the same
        // error as plain "..".
        Lines pakHalf, homeHalf;
    } cases[] = {
        {"dir nowhere", {error}, {error}},
        {"dir ..", {error}, {error}},
        {"dir sub/../..", {error}, {error}},
        {"dir maps", {"foo.bsp"}, {error}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Lines out = Run(c.command);
        EXPECT_EQ(Section(out, "In Paks:", "\n"), c.pakHalf);
        EXPECT_EQ(Section(out, "In Homepath", ""), c.homeHalf);
    }
    for (const char* usage : {"dir", "dir a b c"}) {
        SCOPED_TRACE(usage);
        Lines out = Run(usage);
        ASSERT_FALSE(out.empty());
        EXPECT_NE(out[0].find("<path> [filter]"), std::string::npos) << out[0];
        // With a wrong number of arguments the usage text replaces the listing, so not even the
        // first heading may appear.
        EXPECT_EQ(std::find(out.begin(), out.end(), "In Paks:"), out.end());
    }
}

} // namespace
