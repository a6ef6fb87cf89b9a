// delay, undelay, undelayAll and the per-frame run, on a test clock.
#include "engine/core/DelayedCommands.h"

#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/ScriptTestEnv.h"

namespace {

using ScriptTest::Lines;
using ScriptTest::RunLine;

int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }
constexpr int64_t MS = 1000000;

// Runs one frame's delays and the buffer; returns the values echo printed
// through the default environment, read back from the cvar "dl.log".
class Delays : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNow = 1000 * MS;
        Cmd::SetDelayClock(&FakeClock);
        RunLine("undelayAll");
        Cvar::SetValue("dl.log", "");
    }
    void TearDown() override {
        RunLine("undelayAll");
        Cmd::SetDelayClock(nullptr);
    }
    static void Frame() {
        Cmd::RunDelayedCommands();
        Cmd::ExecuteCommandBuffer();
    }
    static std::string Log() { return Cvar::GetValue("dl.log"); }
};

// "mark x" appends x to dl.log.
const char* MARK = "alias mark \"concat dl.log dl.log dl.arg\"";

TEST_F(Delays, Milliseconds) {
    RunLine("delay 100 set dl.a done");
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.a"), "");
    fakeNow += 99 * MS;
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.a"), "");
    fakeNow += 1 * MS;
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.a"), "done");
}

TEST_F(Delays, Frames) {
    // Created at counter c with n frames: runs when the raised counter exceeds c + n.
    RunLine("delay 2f set dl.f ran");
    Frame();
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.f"), "");
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.f"), "ran");
}

TEST_F(Delays, ArgumentsKeepTheirTextWhenRun) {
    // Escaped on queueing: a blank stays inside its argument and a "$" that
    // reached the delay command is not substituted a second time.
    RunLine("delay dl.named 1f set dl.words \"a b\" $dl.late$");
    Cvar::SetValue("dl.late", "x");
    Frame();
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.words"), "a b $dl.late$");
}

TEST_F(Delays, DueDelaysRunInCreationOrderAfterQueuedText) {
    RunLine(MARK);
    RunLine("delay 2 set dl.arg A; delay 2 mark; delay n 1 set dl.arg B; delay 1f mark");
    fakeNow += 2 * MS;
    Cmd::AppendCommandText("set dl.log Q");
    Frame();
    EXPECT_EQ(Log(), "QA");
    Frame();
    EXPECT_EQ(Log(), "QAB");
    RunLine("unalias mark");
}

TEST_F(Delays, DelayedTextGoesBehindQueuedText) {
    RunLine("delay 1 set dl.order delay");
    fakeNow += MS;
    Cmd::RunDelayedCommands();
    Cmd::AppendCommandText("set dl.order later");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("dl.order"), "later");
}

TEST_F(Delays, BadDelays) {
    const Lines usage = {"usage: delay delay (name) <delay in milliseconds> <command>\n  delay (name) <delay in "
                         "frames>f <command> — executes <command> after the delay"};
    const Lines bad = {"delay: the delay must be a positive integer"};
    struct Case {
        const char* line;
        Lines printed;
    } cases[] = {
        {"delay", usage},
        {"delay 10", usage},
        {"delay 0 echo x", bad},
        {"delay name -5 echo x", bad},
        {"delay name 0f echo x", bad},
        {"delay 5x echo x", bad},
        {"delay name f echo x", bad},
        {"delay name abc echo x", bad},
        {"delay 99999999999 echo x", bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(RunLine(c.line), c.printed);
    }
    // Nothing was queued by the bad ones.
    fakeNow += 1000000 * MS;
    for (int i = 0; i < 5; ++i) Frame();
}

TEST_F(Delays, NamedDelayWithoutCommandRunsNothing) {
    EXPECT_EQ(RunLine("delay dl.empty 5"), Lines{});
    fakeNow += 5 * MS;
    Frame();
    EXPECT_EQ(Cmd::CommandBufferSize(), 0u);
}

TEST_F(Delays, Undelay) {
    RunLine("delay Alpha.One 1f set dl.u1 x");
    RunLine("delay alpha.two 1f set dl.u2 \"keep me\"");
    RunLine("delay beta 1f set dl.u3 x");
    RunLine("delay 1f set dl.u4 x");
    EXPECT_EQ(RunLine("undelay"), (Lines{"usage: undelay <name> (command) — removes all commands with <name> in "
                                         "them.\nif (command) is specified, the removal will be limited only to "
                                         "delays whose commands contain (command)."}));
    // Name part in any case, limited by the command filter.
    EXPECT_EQ(RunLine("undelay ALPHA dl.u1"), Lines{});
    const Cmd::CmdBase* delay = Cmd::FindCommand("delay")->cmd;
    Cmd::CompletionResult names = delay->Complete(1, Cmd::Args("delay "), "");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].first, "alpha.two");
    EXPECT_EQ(names[1].first, "beta");
    EXPECT_EQ(names[2].first, "");
    EXPECT_EQ(delay->Complete(1, Cmd::Args("delay AL"), "AL").size(), 1u);

    RunLine("undelay alpha");
    Frame();
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.u1"), "");
    EXPECT_EQ(Cvar::GetValue("dl.u2"), "");
    EXPECT_EQ(Cvar::GetValue("dl.u3"), "x");
    EXPECT_EQ(Cvar::GetValue("dl.u4"), "x");

    // Only the empty name reaches unnamed delays.
    RunLine("delay 1f set dl.u5 x");
    RunLine("undelay beta");
    RunLine("undelay \"\"");
    Frame();
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.u5"), "");
}

TEST_F(Delays, UndelayAll) {
    RunLine("delay 1f set dl.all x");
    RunLine("delay n 1 set dl.all y");
    RunLine("undelayAll");
    fakeNow += 10 * MS;
    Frame();
    Frame();
    EXPECT_EQ(Cvar::GetValue("dl.all"), "");
}

} // namespace
