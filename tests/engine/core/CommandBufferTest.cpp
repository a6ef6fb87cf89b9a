// Queueing order, front insertion, drops and producers on other threads.
#include "engine/core/Command.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include "engine/core/Errors.h"

namespace {

std::vector<std::string> ran;

// "rec <text>": records its arguments; "rec.front <text>" also queues "rec
// <text>-a; rec <text>-b" at the front; "rec.drop" throws a drop. Runaways:
// "rec.loop" queues itself, "rec.twice" itself twice, "rec.grow <w>" itself
// with its word doubled; "rec.count <n>" queues itself with n - 1 until 0;
// "rec.script <text>" queues <text> as a script would.
class RecCmd : public Cmd::CmdBase {
public:
    RecCmd() : CmdBase(Cmd::CMD_BASE) {}
    void Run(const Cmd::Args& args) const override {
        ran.push_back(args.ConcatArgs(0));
        if (args.Argv(0) == "rec.front") {
            std::string t = args.ConcatArgs(1);
            Cmd::GetEnv()->ExecuteNext("rec " + t + "-a;rec " + t + "-b", false);
        }
        if (args.Argv(0) == "rec.drop") throw Sys::DropErr(true, "drop");
        const std::string& name = args.Argv(0);
        if (name == "rec.loop") Cmd::GetEnv()->ExecuteNext("rec.loop", false);
        if (name == "rec.twice") Cmd::GetEnv()->ExecuteNext("rec.twice;rec.twice", false);
        if (name == "rec.grow") Cmd::GetEnv()->ExecuteNext("rec.grow " + args.Argv(1) + args.Argv(1), false);
        if (name == "rec.count" && std::stoi(args.Argv(1)) > 0)
            Cmd::GetEnv()->ExecuteNext(Str::Format("rec.count %d", std::stoi(args.Argv(1)) - 1), false);
        if (name == "rec.script") Cmd::GetEnv()->ExecuteNext(args.ConcatArgs(1), false);
    }
};

void Unknown(const Cmd::Args& args) { ran.push_back("unknown " + args.ConcatArgs(0)); }

class CmdBuffer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"rec", "rec.front", "rec.drop", "rec.loop", "rec.twice", "rec.grow", "rec.count",
                                 "rec.script"})
            Cmd::AddCommand(name, cmd_, "");
    }
    void SetUp() override {
        Cmd::ExecuteCommandBuffer();
        ran.clear();
        Cmd::SetUnknownCommandHandler(&Unknown);
    }
    void TearDown() override {
        Cmd::SetUnknownCommandHandler(nullptr);
        Cmd::SetChainLimits({0, 0, 0, 0});
    }
    static RecCmd cmd_;
};
RecCmd CmdBuffer::cmd_;

TEST_F(CmdBuffer, SplitsAndKeepsOrder) {
    struct Case {
        std::string text;
        std::vector<std::string> ran;
    } cases[] = {
        {"rec 1;rec 2", {"rec 1", "rec 2"}},
        {"rec 1;", {"rec 1"}},
        {"rec 1\n", {"rec 1"}},
        {"rec \"a;b\";rec c", {"rec a;b", "rec c"}},
        {"rec a // b;rec c", {"rec a"}},
        {"rec \"a\nrec b", {"rec a", "rec b"}},
        {"rec a\\;b", {"rec a;b"}},
        {"", {}},
        {";;rec x\n\nrec y", {"rec x", "rec y"}},
    };
    for (const Case& c : cases) {
        ran.clear();
        Cmd::AppendCommandText(c.text);
        Cmd::ExecuteCommandBuffer();
        EXPECT_EQ(ran, c.ran) << c.text;
    }
}

TEST_F(CmdBuffer, EmptyTextQueuesOneEmptyEntry) {
    Cmd::AppendCommandText("");
    EXPECT_EQ(Cmd::CommandBufferSize(), 1u);
    Cmd::AppendCommandText("a;;b;");
    EXPECT_EQ(Cmd::CommandBufferSize(), 4u);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"unknown a", "unknown b"}));
}

TEST_F(CmdBuffer, AppendedTextsRunInOrder) {
    Cmd::AppendCommandText("rec 1;rec 2");
    Cmd::AppendCommandText("rec 3");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"rec 1", "rec 2", "rec 3"}));
}

TEST_F(CmdBuffer, FrontInsertionRunsNext) {
    Cmd::AppendCommandText("rec.front x;rec later");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"rec.front x", "rec x-a", "rec x-b", "rec later"}));

    ran.clear();
    Cmd::InsertCommandText("rec 2", false, nullptr, true);
    Cmd::InsertCommandText("rec 1a;rec 1b", false, nullptr, false);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"rec 1a", "rec 1b", "rec 2"}));
}

TEST_F(CmdBuffer, ADropLeavesTheRestQueued) {
    Cmd::AppendCommandText("rec 1;rec.drop;rec 2;rec 3");
    EXPECT_THROW(Cmd::ExecuteCommandBuffer(), Sys::DropErr);
    EXPECT_EQ(ran, (std::vector<std::string>{"rec 1", "rec.drop"}));
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"rec 1", "rec.drop", "rec 2", "rec 3"}));
}

TEST_F(CmdBuffer, SubstitutesCvarsOnlyWhenAsked) {
    Cmd::AppendCommandText("rec $nosuch.cvar$x", false);
    Cmd::AppendCommandText("rec $nosuch.cvar$x", true);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"rec $nosuch.cvar$x", "rec x"}));
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(CmdBuffer, RunawaysStopAndNothingElseIsLost) {
    // Depth 50, path text 1000 bytes, 500 commands per outside command.
    Cmd::SetChainLimits({50, 1000, 500, 0});
    struct Case {
        const char* text;
        const char* runaway; // the command that repeats, or null for none
        size_t maxRuns;      // how often it may run at most
    } cases[] = {
        {"rec.loop;rec after", "rec.loop", 50},
        {"rec.twice\nrec after", "rec.twice", 500},
        {"rec.grow ab;rec after", nullptr, 0},
        // Inside a script the lines behind the runaway still run.
        {"rec.script \"rec.loop;rec after\"", "rec.loop", 49},
        // A long chain that ends by itself is no runaway.
        {"rec.count 45;rec after", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ran.clear();
        Cmd::AppendCommandText(c.text);
        Cmd::AppendCommandText("rec queued-later");
        testing::internal::CaptureStderr();
        Cmd::ExecuteCommandBuffer();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Cmd::CommandBufferSize(), 0u);
        EXPECT_EQ(Count(ran, "rec after"), 1u);
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ(ran.back(), "rec queued-later");
        bool stopped = err.find("does some text keep queueing itself?") != std::string::npos;
        if (c.runaway) {
            EXPECT_TRUE(stopped) << err;
            EXPECT_LE(Count(ran, c.runaway), c.maxRuns);
            EXPECT_GE(Count(ran, c.runaway), c.maxRuns / 2);
        }
        if (std::string(c.text).find("rec.count") != std::string::npos) {
            EXPECT_FALSE(stopped) << err;
            EXPECT_EQ(Count(ran, "rec.count 0"), 1u);
        }
        if (std::string(c.text).find("rec.grow") != std::string::npos) {
            EXPECT_TRUE(stopped) << err;
            EXPECT_LT(ran.size(), 12u);
        }
        // The warning comes once per runaway.
        size_t first = err.find("keep queueing itself");
        EXPECT_EQ(first == std::string::npos ? first : err.find("keep queueing itself", first + 1), std::string::npos);
    }
}

TEST_F(CmdBuffer, ALongLegitimateChainRunsWithTheDefaultBounds) {
    Cmd::AppendCommandText("rec.count 3000;rec after");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran.size(), 3002u);
    EXPECT_EQ(ran.back(), "rec after");
}

TEST_F(CmdBuffer, KeepsEachTextWholeWhileAnotherThreadAppends) {
    // Another thread appends numbered pairs while the main thread executes;
    // each pair must stay adjacent and the pairs in order.
    constexpr int PAIRS = 2000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < PAIRS; ++i) Cmd::AppendCommandText(Str::Format("rec p%d-1;rec p%d-2", i, i));
        done = true;
    });
    int executedWhileProducing = 0;
    while (!done) {
        Cmd::AppendCommandText("rec main");
        Cmd::ExecuteCommandBuffer();
        ++executedWhileProducing;
    }
    producer.join();
    Cmd::ExecuteCommandBuffer();

    int next = 0;
    for (size_t i = 0; i < ran.size(); ++i) {
        if (ran[i] == "rec main") continue;
        ASSERT_EQ(ran[i], Str::Format("rec p%d-1", next)) << i;
        ASSERT_LT(i + 1, ran.size());
        ASSERT_EQ(ran[i + 1], Str::Format("rec p%d-2", next)) << i;
        ++i;
        ++next;
    }
    EXPECT_EQ(next, PAIRS);
    EXPECT_GT(executedWhileProducing, 0);
}

} // namespace

namespace {

class CollectEnv : public Cmd::Environment {
public:
    void Print(Str::StringRef text) override { printed.push_back(text.str()); }
    void ExecuteNext(Str::StringRef text, bool parseCvars) override { Cmd::InsertCommandText(text, parseCvars, this, false); }
    std::vector<std::string> printed;
};

TEST(CmdBufferEnvironment, QueuedEntriesRunInTheirEnvironment) {
    CollectEnv env;
    Cmd::InsertCommandText("echo one;echo two", false, &env, true);
    Cmd::AppendCommandText("echo three");
    testing::internal::CaptureStderr();
    Cmd::ExecuteCommandBuffer();
    std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(env.printed, (std::vector<std::string>{"one ", "two "}));
    EXPECT_NE(terminal.find("three "), std::string::npos);
    EXPECT_EQ(terminal.find("one "), std::string::npos);
}

TEST(CmdLegacyUsage, PrintsThroughTheDefaultLogger) {
    Cmd::SetCurrentArgs(Cmd::Args(std::string("somecmd x")));
    testing::internal::CaptureStderr();
    Cmd_PrintUsage("<a> <b>");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("usage: somecmd <a> <b>"), std::string::npos);
}

} // namespace
