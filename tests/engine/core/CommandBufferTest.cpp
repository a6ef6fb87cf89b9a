// Queueing order, front insertion, drops and producers on other threads.
#include "engine/core/Command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "engine/core/Errors.h"

namespace {

std::vector<std::string> ran;
// Set, the endless commands below stop queueing themselves; they also stop
// past a million commands, so that a bound that does not hold fails a test
// instead of hanging it.
bool loopsEnd = false;
bool LoopsGoOn() { return !loopsEnd && ran.size() < 1000000; }

// "rec <text>": records its arguments; "rec.front <text>" also queues "rec
// <text>-a; rec <text>-b" at the front; "rec.drop" throws a drop. Runaways:
// "rec.loop" queues itself, "rec.twice" itself twice, "rec.grow <w>" itself
// with its word doubled; "rec.count <n>" queues itself with n - 1 until 0;
// "rec.script <text>" queues <text> as a script would; "rec.steer <n>"
// queues itself with n + 1, but at 5 first has another thread send urgent
// text, as a signal or a second instance would while it runs.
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
        if (name == "rec.loop" && LoopsGoOn()) Cmd::GetEnv()->ExecuteNext("rec.loop", false);
        if (name == "rec.twice" && LoopsGoOn()) Cmd::GetEnv()->ExecuteNext("rec.twice;rec.twice", false);
        if (name == "rec.steer" && LoopsGoOn()) {
            int n = std::stoi(args.Argv(1));
            if (n == 5) {
                std::thread([] {
                    Cmd::InsertUrgentText("rec urgent-1;rec urgent-2", false);
                    Cmd::InsertUrgentText("rec urgent-3", false);
                }).join();
            }
            Cmd::GetEnv()->ExecuteNext(Str::Format("rec.steer %d", n + 1), false);
        }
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
                                 "rec.script", "rec.steer"})
            Cmd::AddCommand(name, cmd_, "");
    }
    void SetUp() override {
        // Nothing a failed case left behind reaches the next one.
        Cmd::ClearCommandBuffer();
        loopsEnd = false;
        ran.clear();
        Cmd::SetUnknownCommandHandler(&Unknown);
    }
    void TearDown() override {
        Cmd::SetUnknownCommandHandler(nullptr);
        Cmd::SetBufferLimits({0, 0, 0});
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

// Runs the buffer until it is empty or `most` runs have passed; the number
// of runs that ran something.
int RunsUntilEmpty(int most) {
    int runs = 0;
    while (Cmd::CommandBufferSize() != 0 && runs < most) {
        Cmd::ExecuteCommandBuffer();
        ++runs;
    }
    return runs;
}

TEST_F(CmdBuffer, ChainsPastOneRunGoOnInTheNextRunsInOrder) {
    // 50 commands per run.
    Cmd::SetBufferLimits({50, 0, 0});
    struct Case {
        const char* text;
        size_t commands; // everything the text leads to, the two markers included
        int runs;
    } cases[] = {
        // A chain that ends by itself completes, however long.
        {"rec.count 120;rec after", 123, 3},
        {"rec.script \"rec.count 60;rec after\"", 64, 2},
        {"rec.count 47;rec after", 50, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ran.clear();
        Cmd::AppendCommandText(c.text);
        Cmd::AppendCommandText("rec queued-later");
        testing::internal::CaptureStderr();
        Cmd::ExecuteCommandBuffer();
        EXPECT_EQ(ran.size(), std::min<size_t>(50, c.commands));
        int runs = 1 + RunsUntilEmpty(10);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(runs, c.runs);
        ASSERT_EQ(ran.size(), c.commands);
        EXPECT_EQ(Count(ran, "rec.count 0"), 1u);
        EXPECT_EQ(ran[ran.size() - 2], "rec after");
        EXPECT_EQ(ran.back(), "rec queued-later");
        // Counting down one by one, nothing lost or run twice on the way.
        for (size_t i = 1; i + 2 < ran.size(); ++i)
            if (ran[i].rfind("rec.count ", 0) == 0 && ran[i - 1].rfind("rec.count ", 0) == 0)
                EXPECT_EQ(std::stoi(ran[i - 1].substr(10)), std::stoi(ran[i].substr(10)) + 1) << i;
        bool warned = err.find("go on in the next frames") != std::string::npos;
        EXPECT_EQ(warned, c.runs > 1) << err;
        if (warned) EXPECT_NE(err.find(c.text[4] == 's' ? "'rec.script" : "'rec.count"), std::string::npos) << err;
    }
}

// A runaway with a marker behind it in its text and text queued after it;
// stderr is taken from here on.
void QueueRunawayAndCaptureStderr(const char* runaway) {
    ran.clear();
    Cmd::AppendCommandText(std::string(runaway) + ";rec after");
    Cmd::AppendCommandText("rec queued-later");
    testing::internal::CaptureStderr();
}

TEST_F(CmdBuffer, EndlessChainsCostEachRunItsBudgetAndATypedLineGoesFirst) {
    Cmd::SetBufferLimits({50, 0, 0});
    for (const char* runaway : {"rec.loop", "rec.twice"}) {
        SCOPED_TRACE(runaway);
        QueueRunawayAndCaptureStderr(runaway);
        for (int run = 1; run <= 4; ++run) {
            Cmd::ExecuteCommandBuffer();
            ASSERT_EQ(ran.size(), 50u * run);
        }
        EXPECT_EQ(Count(ran, runaway), ran.size());
        // What was queued behind the runaway waits for it.
        EXPECT_EQ(Count(ran, "rec after") + Count(ran, "rec queued-later"), 0u);
        // A typed line runs first in the next run.
        Cmd::InsertTerminalText("rec typed", false);
        Cmd::ExecuteCommandBuffer();
        EXPECT_EQ(ran[200], "rec typed");
        EXPECT_EQ(ran.size(), 250u);
        std::string err = testing::internal::GetCapturedStderr();
        // One warning, naming the chain.
        size_t first = err.find("go on in the next frames");
        ASSERT_NE(first, std::string::npos) << err;
        EXPECT_EQ(err.find("go on in the next frames", first + 1), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("'") + runaway + "'"), std::string::npos) << err;
        // Clear the runaway away for the next case.
        loopsEnd = true;
        RunsUntilEmpty(100);
        loopsEnd = false;
        EXPECT_EQ(ran.back(), "rec queued-later");
    }
}

TEST_F(CmdBuffer, UrgentTextFromAnotherThreadGoesBeforeWhatTheRunningCommandQueues) {
    Cmd::SetBufferLimits({50, 0, 0});
    Cmd::AppendCommandText("rec.steer 0;rec after");
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(ran.size(), 50u);
    // Sent while "rec.steer 5" ran, before it queued its next step.
    std::vector<std::string> expected = {"rec.steer 4", "rec.steer 5", "rec urgent-1", "rec urgent-2",
                                         "rec urgent-3", "rec.steer 6"};
    EXPECT_EQ(std::vector<std::string>(ran.begin() + 4, ran.begin() + 10), expected);
    EXPECT_EQ(Count(ran, "rec after"), 0u);
    loopsEnd = true;
    Cmd::ExecuteCommandBuffer();
    loopsEnd = false;
    EXPECT_EQ(ran.back(), "rec after");
}

TEST_F(CmdBuffer, AStartUpRunRunsChainsWholeInTheirPlace) {
    // A frame's run would stop at 50 commands.
    Cmd::SetBufferLimits({50, 0, 0});
    for (const char* text : {"rec.count 120;rec after", "rec.script \"rec.count 60;rec after\""}) {
        SCOPED_TRACE(text);
        ran.clear();
        Cmd::AppendCommandText(text);
        Cmd::AppendCommandText("rec queued-later");
        testing::internal::CaptureStderr();
        Cmd::ExecuteCommandBufferToEnd();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Cmd::CommandBufferSize(), 0u);
        ASSERT_GE(ran.size(), 2u);
        EXPECT_EQ(ran[ran.size() - 2], "rec after");
        EXPECT_EQ(ran.back(), "rec queued-later");
        EXPECT_EQ(Count(ran, "rec.count 0"), 1u);
        EXPECT_EQ(err, "");
    }
}

TEST_F(CmdBuffer, AStartUpRunStopsAChainThatNeverEndsOnItsTimeBound) {
    Cmd::SetBufferLimits({50, 0, 0, 100});
    for (const char* runaway : {"rec.loop", "rec.twice"}) {
        SCOPED_TRACE(runaway);
        QueueRunawayAndCaptureStderr(runaway);
        auto start = std::chrono::steady_clock::now();
        Cmd::ExecuteCommandBufferToEnd();
        auto took = std::chrono::steady_clock::now() - start;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_GE(took, std::chrono::milliseconds(100));
        // Past a frame's budget, and short of the give-up count of the loops.
        EXPECT_GT(ran.size(), 50u);
        EXPECT_LT(ran.size(), 1000000u);
        EXPECT_EQ(Count(ran, runaway), ran.size());
        EXPECT_NE(err.find(std::string("the commands '") + runaway + "' led to were still running after 100 ms"),
                  std::string::npos)
            << err;
        // The rest waits for the frames, which go on with the runaway.
        size_t before = ran.size();
        testing::internal::CaptureStderr();
        Cmd::ExecuteCommandBuffer();
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ran.size(), before + 50);
        EXPECT_EQ(err.find("go on in the next frames"), std::string::npos) << "said twice: " << err;
        // Without the 100 ms, which would not drain what "rec.twice" queued.
        Cmd::SetBufferLimits({});
        loopsEnd = true;
        Cmd::ExecuteCommandBufferToEnd();
        loopsEnd = false;
        EXPECT_EQ(ran.back(), "rec queued-later");
        Cmd::SetBufferLimits({50, 0, 0, 100});
    }
}

// The bytes of command text are a budget of their own: long commands end a
// run long before the count does, a runaway of short ones too.
TEST_F(CmdBuffer, TheByteBudgetEndsARunBeforeTheCommandCount) {
    Cmd::SetBufferLimits({0, 1000, 0});
    // 30 commands of 100 bytes each, their separators not counted.
    std::string text;
    for (int i = 0; i < 30; ++i) text += Str::Format("rec %02d ", i) + std::string(93, 'x') + ";";
    Cmd::AppendCommandText(text);
    for (size_t run = 1; run <= 3; ++run) {
        Cmd::ExecuteCommandBuffer();
        ASSERT_EQ(ran.size(), 10 * run);
        EXPECT_EQ(ran.back().substr(0, 7), Str::Format("rec %02d ", static_cast<int>(10 * run - 1)));
    }
    EXPECT_EQ(Cmd::CommandBufferSize(), 0u);

    // "rec.loop" is 8 bytes: 50 a run.
    Cmd::SetBufferLimits({0, 400, 0});
    QueueRunawayAndCaptureStderr("rec.loop");
    for (size_t run = 1; run <= 3; ++run) {
        Cmd::ExecuteCommandBuffer();
        EXPECT_EQ(ran.size(), 50 * run);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("go on past 20000 commands or 400 bytes in one run"), std::string::npos) << err;
    loopsEnd = true;
    RunsUntilEmpty(100);
    loopsEnd = false;
}

TEST_F(CmdBuffer, TextThatWouldOutgrowTheBufferIsRefusedAndTheRestRuns) {
    // Doubling its word each time, "rec.grow" would hold 1 GB after 30 runs.
    Cmd::SetBufferLimits({0, 0, 1 << 16});
    Cmd::AppendCommandText("rec.grow ab;rec after");
    Cmd::AppendCommandText("rec queued-later");
    testing::internal::CaptureStderr();
    Cmd::ExecuteCommandBuffer();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("would hold more than 65536"), std::string::npos) << err;
    EXPECT_EQ(Cmd::CommandBufferSize(), 0u);
    ASSERT_GE(ran.size(), 3u);
    EXPECT_LT(ran.size(), 20u);
    EXPECT_EQ(ran[ran.size() - 2], "rec after");
    EXPECT_EQ(ran.back(), "rec queued-later");

    // What stops a runaway is never refused.
    ran.clear();
    Cmd::SetBufferLimits({0, 0, 1});
    testing::internal::CaptureStderr();
    Cmd::AppendCommandText("rec refused");
    Cmd::InsertUrgentText("rec urgent", false);
    Cmd::ExecuteCommandBuffer();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, (std::vector<std::string>{"rec urgent"}));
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
