// alias, unalias, clearAliases, listAliases and running aliases.
#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/ScriptTestEnv.h"

namespace {

using ScriptTest::Lines;
using ScriptTest::RunLine;

// Runs deferred text at once, inside the running command, so an alias that
// reaches itself again is seen by the recursion guard.
class ImmediateEnv : public ScriptTest::RecordingEnv {
public:
    void ExecuteNext(Str::StringRef text, bool parseCvars) override {
        const char* pos = text.data();
        const char* end = pos + text.size();
        while (pos < end) {
            bool separated = false;
            const char* next = Cmd::detail::FindCommandEnd(pos, end, separated);
            Cmd::ExecuteCommand(std::string(pos, separated ? next - 1 : next), parseCvars, this);
            pos = next;
        }
    }
};

class Aliases : public ::testing::Test {
protected:
    void SetUp() override { RunLine("clearAliases"); }
    void TearDown() override { RunLine("clearAliases"); }
};

TEST_F(Aliases, CreateShowAndRun) {
    cvar_modifiedFlags = 0;
    EXPECT_EQ(RunLine("alias al.greet echo hello"), Lines{});
    EXPECT_EQ(cvar_modifiedFlags & 0x4001, 0x4001);
    EXPECT_EQ(RunLine("al.greet"), Lines{"hello "});
    EXPECT_EQ(RunLine("alias al.greet"), Lines{"al.greet ⇒ echo hello"});
    EXPECT_EQ(RunLine("alias AL.GREET"), Lines{"AL.GREET ⇒ echo hello"});

    cvar_modifiedFlags = 0;
    RunLine("alias al.greet echo bye");
    EXPECT_EQ(cvar_modifiedFlags, 0);
    EXPECT_EQ(RunLine("al.greet"), Lines{"bye "});

    EXPECT_EQ(RunLine("alias"), (Lines{"usage: alias <name> — show an alias", "usage: alias <name> <exec> — create an alias"}));
    EXPECT_EQ(RunLine("alias echo"), Lines{"Alias echo does not exist"});
    EXPECT_EQ(RunLine("alias al.none"), Lines{"Alias al.none does not exist"});
}

TEST_F(Aliases, RefusedNames) {
    EXPECT_EQ(RunLine("alias echo echo x"), Lines{"Can't override a builtin function with an alias"});
    EXPECT_EQ(RunLine("alias \"a b\" echo x"), Lines{"Invalid alias name 'a b'"});
    // Overriding failed: echo is still the built-in.
    EXPECT_EQ(RunLine("echo y"), Lines{"y "});
}

TEST_F(Aliases, QuotedBodySplitsWhenRun) {
    RunLine("alias al.two \"echo one; echo two\"");
    EXPECT_EQ(RunLine("al.two"), (Lines{"one ", "two "}));
    Cvar::SetValue("al.word", "sub");
    RunLine("alias al.subst echo $al.word$");
    // The alias line ran without substitution: the body keeps the cvar
    // reference, which is substituted each time the alias runs.
    EXPECT_EQ(RunLine("alias al.subst"), Lines{"al.subst ⇒ echo $al.word$"});
    EXPECT_EQ(RunLine("al.subst"), Lines{"sub "});
}

TEST_F(Aliases, ExtraArgumentsAreEscaped) {
    RunLine("alias al.set set");
    RunLine("al.set al.target \"two words\"");
    EXPECT_EQ(Cvar::GetValue("al.target"), "two words");
    RunLine("alias al.echo echo [");
    EXPECT_EQ(RunLine("al.echo \"a;b\" c"), Lines{"[ a;b c "});
}

TEST_F(Aliases, RecursionIsCaughtWithinOneRun) {
    RunLine("alias al.a al.b");
    RunLine("alias al.b \"echo in b; al.a\"");
    ImmediateEnv env;
    Cmd::ExecuteCommand("al.a", false, &env);
    EXPECT_EQ(env.printed, (Lines{"in b ", "recursive alias call at alias al.a"}));
    // A later run starts afresh.
    env.printed.clear();
    Cmd::ExecuteCommand("al.b", false, &env);
    EXPECT_EQ(env.printed, (Lines{"in b ", "recursive alias call at alias al.b"}));
}

TEST_F(Aliases, ARunawayAliasWaitsBehindItsBudgetAndATypedLineStopsIt) {
    Cmd::SetBufferLimits({200, 0, 0});
    // Each run passes its arguments on, plus one: the text grows every time.
    RunLine("alias al.loop \"math al.passes + 1; al.loop x\"");
    RunLine("alias al.once \"set al.ran yes\"");
    Cvar::SetValue("al.passes", "0");
    Cvar::SetValue("al.ran", "no");
    testing::internal::CaptureStderr();
    RunLine("al.loop; al.once");
    for (int run = 0; run < 5; ++run) Cmd::ExecuteCommandBuffer();
    // Still going, and what was queued behind it waits.
    EXPECT_GT(Cmd::CommandBufferSize(), 0u);
    EXPECT_EQ(Cvar::GetValue("al.ran"), "no");
    float passes = std::stof(Cvar::GetValue("al.passes"));
    EXPECT_GT(passes, 300);
    // The extra arguments the last pass hands on go behind the comment.
    Cmd::InsertTerminalText("alias al.loop \"set al.stopped yes //\"", true);
    Cvar::SetValue("al.stopped", "no");
    Cmd::ExecuteCommandBuffer();
    std::string err = testing::internal::GetCapturedStderr();
    Cmd::SetBufferLimits({0, 0, 0});
    EXPECT_NE(err.find("'al.loop' led to go on past 200"), std::string::npos) << err;
    EXPECT_EQ(Cmd::CommandBufferSize(), 0u);
    EXPECT_EQ(Cvar::GetValue("al.stopped"), "yes");
    EXPECT_EQ(Cvar::GetValue("al.ran"), "yes");
    EXPECT_LE(std::stof(Cvar::GetValue("al.passes")), passes + 1);
}

TEST_F(Aliases, LongScriptsAndLoopsRunWhole) {
    // A script calling a counting alias 1,500 times, and a loop of 1,500
    // alias runs, both run to their end.
    RunLine("alias al.add \"math al.n + 1\"");
    Cvar::SetValue("al.n", "0");
    std::string script;
    for (int i = 0; i < 1500; ++i) script += "al.add\n";
    RunLine(script);
    EXPECT_EQ(Cvar::GetValue("al.n"), "1500.000000");
    Cvar::SetValue("al.k", "0");
    RunLine("alias al.step \"cycle al.k 0 2000; if $al.k$ < 1500 /al.step\"");
    RunLine("al.step");
    EXPECT_EQ(Cvar::GetValue("al.k"), "1500");
}

TEST_F(Aliases, UnaliasClearAndList) {
    RunLine("alias al.x echo x");
    RunLine("alias al.longer echo y");
    RunLine("alias other echo z");
    EXPECT_EQ(RunLine("listAliases al."), (Lines{"  al.longer ⇒ echo y", "  al.x      ⇒ echo x", "2 aliases"}));
    EXPECT_EQ(RunLine("listAliases OTH"), (Lines{"  other ⇒ echo z", "1 aliases"}));
    EXPECT_EQ(RunLine("listAliases").back(), "3 aliases");

    EXPECT_EQ(RunLine("unalias al.x"), Lines{});
    EXPECT_FALSE(Cmd::CommandExists("al.x"));
    EXPECT_EQ(RunLine("unalias al.x"), Lines{});
    EXPECT_EQ(RunLine("unalias"), Lines{"usage: unalias <name> — delete an alias"});
    // unalias only removes aliases.
    RunLine("unalias echo");
    EXPECT_TRUE(Cmd::CommandExists("echo"));

    RunLine("clearAliases");
    EXPECT_EQ(RunLine("listAliases"), Lines{"0 aliases"});
    EXPECT_FALSE(Cmd::CommandExists("other"));
    EXPECT_TRUE(Cmd::CommandExists("echo"));
    EXPECT_EQ(RunLine("alias other echo again"), Lines{});
    EXPECT_EQ(RunLine("other"), Lines{"again "});
}

TEST_F(Aliases, Completion) {
    RunLine("alias al.comp1 echo");
    RunLine("alias AL.Comp2 echo");
    const Cmd::CmdBase* alias = Cmd::FindCommand("alias")->cmd;
    Cmd::CompletionResult names = alias->Complete(1, Cmd::Args("alias al.c"), "al.c");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].first, "al.comp1");
    EXPECT_EQ(names[1].first, "AL.Comp2");
    // From argument 2 the rest is a command line of its own.
    Cmd::CompletionResult cmds = alias->Complete(2, Cmd::Args("alias x undelayA"), "undelayA");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].first, "undelayAll");
    EXPECT_TRUE(Cmd::FindCommand("al.comp1")->cmd->Complete(1, Cmd::Args("al.comp1 x"), "x").empty());
}

} // namespace
