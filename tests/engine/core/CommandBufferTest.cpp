// Queueing order, front insertion, drops and producers on other threads.
#include "engine/core/Command.h"

#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include "engine/core/Errors.h"

namespace {

std::vector<std::string> ran;

// "rec <text>": records its arguments; "rec.front <text>" also queues "rec
// <text>-a; rec <text>-b" at the front; "rec.drop" throws a drop.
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
        if (args.Argv(0) == "rec.loop") Cmd::GetEnv()->ExecuteNext("rec.loop", false);
    }
};

void Unknown(const Cmd::Args& args) { ran.push_back("unknown " + args.ConcatArgs(0)); }

class CmdBuffer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"rec", "rec.front", "rec.drop", "rec.loop"}) Cmd::AddCommand(name, cmd_, "");
    }
    void SetUp() override {
        Cmd::ExecuteCommandBuffer();
        ran.clear();
        Cmd::SetUnknownCommandHandler(&Unknown);
    }
    void TearDown() override {
        Cmd::SetUnknownCommandHandler(nullptr);
        Cmd::SetMaxCommandsPerExecution(0);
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

TEST_F(CmdBuffer, SelfQueueingTextIsBounded) {
    Cmd::SetMaxCommandsPerExecution(50);
    Cmd::AppendCommandText("rec.loop;rec after");
    testing::internal::CaptureStderr();
    Cmd::ExecuteCommandBuffer();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran.size(), 50u);
    EXPECT_EQ(Cmd::CommandBufferSize(), 0u);
    EXPECT_NE(err.find("more than 50 commands in one pass"), std::string::npos) << err;
    // The next pass runs normally.
    ran.clear();
    Cmd::AppendCommandText("rec ok");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran, std::vector<std::string>{"rec ok"});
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
