// exec and preset: options, argument cvars, home and package scripts.
#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/ScriptTestEnv.h"
#include "engine/filesystem/FsTestHelpers.h"
#include "support/PakWriter.h"

namespace {

using ScriptTest::Lines;
using ScriptTest::RunLine;

// Each script except args.cfg writes its own word into ex.from, so this one cvar tells which
// script ran: "pak", "preset", "home" or "noext". A test that clears it first can also tell that
// none did.
class Exec : public FsTest::HomeAndPaks {
protected:
    void SetUp() override {
        HomeAndPaks::SetUp();
        TestSupport::WriteDirPak(paks_.Join("scripts_1.dpkdir"),
                                 {{"pak.cfg", "set ex.from pak"}, {"presets/p.cfg", "set ex.from preset"}});
        LoadLatest("scripts");
        home_.WriteFile("config/home.cfg", "set ex.from home");
        // The numbered cvars count from 0, so $arg_1$ is the second argument. The $...$ parts are
        // replaced while the script runs, after exec has set them.
        home_.WriteFile("config/args.cfg", "set ex.count $arg_count$; set ex.second $arg_1$; echo got $arg_all$");
        home_.WriteFile("config/script", "set ex.from noext");
    }
};

// The rows show that -q hides only the "execing" line, -f hides only the failure, and -s hides
// both. An unknown option such as -x is skipped and the file still runs. An option standing alone
// is taken as the file name, so "exec -q" looks for a file called "-q".
TEST_F(Exec, Options) {
    struct Case {
        const char* line;
        Lines printed;
        const char* from;
    } cases[] = {
        {"exec home.cfg", {"execing 'home.cfg'"}, "home"},
        {"exec -q home.cfg", {}, "home"},
        {"exec -s home.cfg", {}, "home"},
        {"exec -f home.cfg", {"execing 'home.cfg'"}, "home"},
        {"exec -x home.cfg", {"execing 'home.cfg'"}, "home"},
        {"exec script", {"execing 'script'"}, "noext"},
        {"exec -q", {"couldn't exec '-q'"}, ""},
        {"exec none.cfg", {"couldn't exec 'none.cfg'"}, ""},
        {"exec -q none.cfg", {"couldn't exec 'none.cfg'"}, ""},
        {"exec -f none.cfg", {}, ""},
        {"exec -s none.cfg", {}, ""},
        // Each reads its own place only.
        {"exec pak.cfg", {"couldn't exec 'pak.cfg'"}, ""},
        {"preset home.cfg", {"couldn't exec 'home.cfg'"}, ""},
        {"preset pak.cfg", {"execing 'pak.cfg'"}, "pak"},
        {"preset -q presets/p.cfg", {}, "preset"},
        {"exec ../config/home.cfg", {"couldn't exec '../config/home.cfg'"}, ""},
        {"exec", {"usage: exec [-q|-f|-s] <filename> [<arguments>…] — execute a user script file from config/."}, ""},
        {"preset", {"usage: preset [-q|-f|-s] <filename> [<arguments>…] — execute a script file from a pak."}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Without this reset a row would see the word left by the row before it, and the rows that
        // expect "" could not show that nothing ran.
        Cvar::SetValue("ex.from", "");
        EXPECT_EQ(RunLine(c.line), c.printed);
        EXPECT_EQ(Cvar::GetValue("ex.from"), c.from);
    }
}

TEST_F(Exec, ArgumentsReachTheScript) {
    // The quotes are gone in the joined text and single blanks separate the arguments. The blank
    // at the end of the line comes from echo, since arg_all itself ends in "words".
    EXPECT_EQ(RunLine("exec args.cfg first \"two words\""), (Lines{"execing 'args.cfg'", "got first two words "}));
    EXPECT_EQ(Cvar::GetValue("arg_all"), "first two words");
    EXPECT_EQ(Cvar::GetValue("arg_count"), "2");
    EXPECT_EQ(Cvar::GetValue("arg_0"), "first");
    EXPECT_EQ(Cvar::GetValue("arg_1"), "two words");
    EXPECT_EQ(Cvar::GetValue("ex.count"), "2");
    EXPECT_EQ(Cvar::GetValue("ex.second"), "two words");

    // Arguments are set even when the file is missing, and never substituted.
    EXPECT_EQ(RunLine("exec -f none.cfg \"$arg_0$\""), Lines{});
    // At this point arg_0 still held "first" from the call above, so a substituted argument would
    // have been stored as "first" instead of the literal text.
    EXPECT_EQ(Cvar::GetValue("arg_count"), "1");
    EXPECT_EQ(Cvar::GetValue("arg_0"), "$arg_0$");
    EXPECT_EQ(Cvar::GetValue("arg_all"), "$arg_0$");

    // A call without arguments still resets the count and the joined text, so arg_count is what
    // tells a script which numbered cvars belong to the present call.
    RunLine("exec home.cfg");
    EXPECT_EQ(Cvar::GetValue("arg_count"), "0");
    EXPECT_EQ(Cvar::GetValue("arg_all"), "");
    // Older numbered cvars keep their last values.
    EXPECT_EQ(Cvar::GetValue("arg_1"), "two words");
}

TEST_F(Exec, ScriptRunsBeforeTextQueuedEarlier) {
    // The typed line itself gets no cvar substitution, so echo prints the name literally.
    EXPECT_EQ(RunLine("exec -q home.cfg; echo $ex.from$"), Lines{"$ex.from$ "});
    ScriptTest::RecordingEnv env;
    // If the script were put behind the rest of the text, "later" would be set first and then
    // overwritten, leaving "home".
    Cmd::InsertCommandText("exec -q home.cfg; set ex.from later", false, &env, true);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("ex.from"), "later");
}

TEST_F(Exec, Completion) {
    home_.WriteFile("config/sub/deep.cfg", "");
    const Cmd::CmdBase* exec = Cmd::FindCommand("exec")->cmd;
    auto names = [](const Cmd::CompletionResult& r) {
        std::vector<std::string> out;
        for (const auto& item : r) out.push_back(item.first);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names(exec->Complete(1, Cmd::Args("exec ho"), "ho")), std::vector<std::string>{"home.cfg"});
    EXPECT_EQ(names(exec->Complete(2, Cmd::Args("exec -q ho"), "ho")), std::vector<std::string>{"home.cfg"});
    // Once a file name is given, what follows is an argument for the script, so no file names are
    // offered.
    EXPECT_TRUE(exec->Complete(2, Cmd::Args("exec home.cfg ho"), "ho").empty());
    const Cmd::CmdBase* preset = Cmd::FindCommand("preset")->cmd;
    EXPECT_EQ(names(preset->Complete(1, Cmd::Args("preset pa"), "pa")), std::vector<std::string>{"pak.cfg"});
}

} // namespace
