// set, seta, reset, listCvars and a cvar's name as a command.
#include "engine/core/CvarSystem.h"

#include <gtest/gtest.h>

#include "engine/core/LegacyCvar.h"
#include "support/LogCapture.h"
#include "support/CommandOutput.h"

namespace {

using TestSupport::RecordingEnv;
using TestSupport::RunCommand;

// Gives -1 for a missing cvar, which equals no set of flags compared here. As -1 has every bit
// set, a bare bit test would pass on it, so check elsewhere that the cvar exists.
int Flags(const char* name) {
    const Cvar::CvarRecord* r = Cvar::FindCvar(name);
    return r ? r->flags : -1;
}

TEST(CvarCommands, SetAndItsVariants) {
    EXPECT_EQ(RunCommand("set"), std::vector<std::string>{"usage: set <variable> <value>"});
    // A name without a value is no usage error: it creates the cvar with an empty text.
    RunCommand("set cc.empty");
    ASSERT_NE(Cvar::FindCvar("cc.empty"), nullptr);
    EXPECT_EQ(Cvar::GetValue("cc.empty"), "");
    // The value is the arguments joined by single spaces, so the double space before c is lost.
    RunCommand("set cc.words a b  c");
    EXPECT_EQ(Cvar::GetValue("cc.words"), "a b c");
    // The name as a command takes only its first argument, unlike set, which joins them.
    RunCommand("cc.words x y z");
    EXPECT_EQ(Cvar::GetValue("cc.words"), "x");
    // Neither command was seta, yet the cvar now carries the archive bit.
    EXPECT_TRUE(Flags("cc.words") & CVAR_USER_ARCHIVE);

    RunCommand("setu cc.u 1");
    RunCommand("sets cc.s 1");
    RunCommand("seta cc.a 1");
    // Compared with equality, so an extra bit, such as the archive bit after setu, fails too.
    EXPECT_EQ(Flags("cc.u"), CVAR_USER_CREATED | CVAR_USERINFO);
    EXPECT_EQ(Flags("cc.s"), CVAR_USER_CREATED | CVAR_SERVERINFO);
    EXPECT_EQ(Flags("cc.a"), CVAR_USER_CREATED | CVAR_USER_ARCHIVE);
    EXPECT_NE(Cvar::WriteVariables().find("seta cc.a 1\n"), std::string::npos);

    Cvar_RegisterLegacy("cc.temp", "0", CVAR_TEMP);
    LogCapture log;
    // The value is taken although the archive bit is refused with a notice.
    RunCommand("seta cc.temp 5");
    EXPECT_TRUE(log.Has("Cvar 'cc.temp' is temporary and will not be archived"));
    EXPECT_EQ(Cvar::GetValue("cc.temp"), "5");
}

TEST(CvarCommands, TypingTheNameShowsTheValue) {
    Cvar_RegisterLegacy("cc.show", "def", 0);
    Cvar::SetValue("cc.show", "now");
    // The reply repeats the spelling typed, not the registered one.
    EXPECT_EQ(RunCommand("CC.SHOW"), std::vector<std::string>{"\"CC.SHOW\" - \"now^*\"^* - default: \"def^*\""});
}

TEST(CvarCommands, Reset) {
    Cvar_RegisterLegacy("cc.r1", "1", 0);
    Cvar_RegisterLegacy("cc.r2", "2", 0);
    RunCommand("seta cc.r1 10");
    RunCommand("seta cc.r2 20");
    EXPECT_EQ(RunCommand("reset"), std::vector<std::string>{"usage: reset <variable>…"});
    // An unknown name is reported and skipped; cc.r2 after it is still reset and cc.nosuch is not
    // created.
    EXPECT_EQ(RunCommand("reset cc.r1 cc.nosuch cc.r2"), std::vector<std::string>{"Cvar 'cc.nosuch' doesn't exist"});
    EXPECT_EQ(Cvar::GetValue("cc.r1"), "1");
    EXPECT_EQ(Cvar::GetValue("cc.r2"), "2");
    // Reset also withdraws the archive bit that seta gave, so the cvar drops out of the written
    // configuration.
    EXPECT_FALSE(Flags("cc.r1") & CVAR_USER_ARCHIVE);
    EXPECT_EQ(Cvar::FindCvar("cc.nosuch"), nullptr);
    EXPECT_EQ(Cvar::WriteVariables().find("cc.r1"), std::string::npos);
}

TEST(CvarCommands, ListCvars) {
    Cvar_RegisterLegacy("lcv_alpha", "a^1red", CVAR_SERVERINFO | CVAR_CHEAT);
    Cvar_RegisterLegacy("LCV_longer", "b", CVAR_TEMP | CVAR_LATCH);
    RunCommand("seta lcv_user 1");
    std::vector<std::string> out = RunCommand("listCvars lcv_");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.back(), "3 cvars");
    // Sorting makes the test independent of registry order. The count line stays last, and
    // capitals sort before small letters.
    std::sort(out.begin(), out.end() - 1);
    // Names are padded to the longest one listed, ten characters here, so lcv_alpha gets two
    // spaces. T and A share the sixth flag column.
    EXPECT_EQ(out[0], "  LCV_longer _____TL__ \"b^*\"");
    EXPECT_EQ(out[1], "  lcv_alpha  S______C_ \"a^1red^*\"");
    EXPECT_EQ(out[2], "  lcv_user   _____A__? \"1^*\"");

    // Text starting with -r in either case counts as the option. Raw output doubles each caret, so
    // a^1red shows as a^^1red.
    for (const char* option : {"-raw", "-r", "-RAW", "-rx"}) {
        out = RunCommand(Str::Format("listCvars %s lcv_alpha", option));
        EXPECT_EQ(out, (std::vector<std::string>{"  lcv_alpha S______C_ \"a^^1red^^*\"", "1 cvars"})) << option;
    }
    // An unknown option is taken as a name pattern, which matches nothing.
    EXPECT_EQ(RunCommand("listCvars -x"), std::vector<std::string>{"0 cvars"});
    EXPECT_EQ(RunCommand("listCvars lcv_*pha"), (std::vector<std::string>{"  lcv_alpha S______C_ \"a^1red^*\"", "1 cvars"}));
}

TEST(CvarCommands, Completion) {
    Cvar_RegisterLegacy("ccomp.one", "1", 0);
    // The number is the index of the argument to complete, with the command itself at 0. Matching
    // ignores case and offers the stored spelling.
    Cmd::CompletionResult set = Cmd::CompleteArgument(Cmd::Args(std::string("set CCOMP.")), 1);
    EXPECT_EQ(set, (Cmd::CompletionResult{{"ccomp.one", "\"1^*\""}}));
    Cmd::CompletionResult list = Cmd::CompleteArgument(Cmd::Args(std::string("listCvars -")), 1);
    EXPECT_EQ(list, (Cmd::CompletionResult{{"-raw", "display colour controls"}}));
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args(std::string("listCvars -raw ccomp")), 2).size(), 1u);
    // Argument 2 of set is the value, which has no completions.
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args(std::string("set ccomp.one x")), 2).empty());
}

TEST(CvarCommands, ListCmdsHidesCvars) {
    Cvar_RegisterLegacy("ccmds.hidden", "1", 0);
    // A cvar's name works as a command but is left out of this list.
    EXPECT_EQ(RunCommand("listCmds ccmds"), std::vector<std::string>{"0 commands"});
}

} // namespace
