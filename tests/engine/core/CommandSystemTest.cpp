// Command registry, execution environments, listing, completion and the
// legacy accessors.
#include "engine/core/Command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/core/Errors.h"
#include "support/LogCapture.h"

namespace {

// Keeps an owned copy of each printed text, one entry per Print call, so that a test can compare a
// command's output entry by entry.
class RecordingEnv : public Cmd::Environment {
public:
    void Print(Str::StringRef text) override { printed.push_back(text.str()); }
    void ExecuteNext(Str::StringRef text, bool parseCvars) override { Cmd::InsertCommandText(text, parseCvars, this, false); }
    std::vector<std::string> printed;
};

// Records its calls; prints its arguments through the current environment.
class TestCmd : public Cmd::CmdBase {
public:
    explicit TestCmd(uint32_t flags = Cmd::CMD_BASE) : CmdBase(flags) {}
    void Run(const Cmd::Args& args) const override {
        // The vector starts with the command name as typed, so the first real argument is at index
        // 1.
        runs.push_back(args.ArgVector());
        // Taken during the run, because ExecuteCommand puts the former environment back before the
        // test can look.
        lastEnv = Cmd::GetEnv();
        // ConcatArgs(1) leaves out the name and joins the rest with blanks. The quotes are gone by
        // then: testCmd a "b c" prints "ran a b c".
        Print("ran %s", args.ConcatArgs(1));
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        // Echoes the index and prefix it was given, so the result shows what CompleteArgument
        // worked out: "1:ab" means argument 1 with the prefix "ab".
        return {{Str::Format("%d:%s", argNum, prefix), "desc"}};
    }
    // Mutable because Run is const. Entries add up over the life of the object, so tests count
    // runs by its size.
    mutable std::vector<std::vector<std::string>> runs;
    mutable Cmd::Environment* lastEnv = nullptr;
};

// Leaves Run by an exception, to show what ExecuteCommand restores while unwinding (the
// environment) and what it leaves alone (the current arguments).
class ThrowingCmd : public Cmd::CmdBase {
public:
    ThrowingCmd() : CmdBase(Cmd::CMD_BASE) {}
    void Run(const Cmd::Args&) const override { throw Sys::DropErr(true, "dropped"); }
};

// At namespace scope because the handler is a plain function with no object to write to. SetUp
// empties it, so lines from one test do not show up in the next.
std::vector<std::string> unknownSeen;
void RecordUnknown(const Cmd::Args& args) { unknownSeen.push_back(args.ConcatArgs(0)); }

// The command registry and the unknown-command handler outlive a single test, so both are set up
// and undone here. Tests register objects that live on their own stack, and the registry holds
// their addresses; the entries therefore have to be gone before another test looks up the same
// names.
class CmdRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        unknownSeen.clear();
        Cmd::SetUnknownCommandHandler(&RecordUnknown);
    }
    void TearDown() override {
        // A test that registers a new name must add it here or remove it itself. No test registers
        // all six names, so removal also runs for names that are not there.
        for (const char* name : {"testCmd", "testOther", "testThrow", "tcg.one", "tcg.two", "tsg.one"})
            Cmd::RemoveCommand(name);
        Cmd::SetUnknownCommandHandler(nullptr);
    }
};

TEST_F(CmdRegistry, RefusesDuplicateAndInvalidNames) {
    TestCmd first, second;
    Cmd::AddCommand("testCmd", first, "first");
    // AddCommand reports a refusal as text on stderr, so the capture has to span all three refused
    // calls.
    testing::internal::CaptureStderr();
    Cmd::AddCommand("TESTCMD", second, "second");
    // A hyphen or a blank makes a name invalid, while a dot is accepted, as the tcg.one family
    // further down shows.
    Cmd::AddCommand("bad-name", second, "x");
    Cmd::AddCommand("bad name", second, "x");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cmd::AddCommand: TESTCMD already defined"), std::string::npos) << err;
    EXPECT_NE(err.find("Cmd::AddCommand: Invalid command name 'bad-name'"), std::string::npos) << err;
    EXPECT_NE(err.find("Cmd::AddCommand: Invalid command name 'bad name'"), std::string::npos) << err;
    EXPECT_FALSE(Cmd::CommandExists("bad-name"));
    // Stops the test here on null, since the lines below dereference the result. Lookup ignores
    // case.
    ASSERT_NE(Cmd::FindCommand("testcmd"), nullptr);
    // The entry holds the address of the registered object, not a copy, so a command must outlive
    // its registration. The refused second call has changed neither object nor description.
    EXPECT_EQ(Cmd::FindCommand("TestCmd")->cmd, &first);
    EXPECT_EQ(Cmd::FindCommand("TESTcmd")->description, "first");
    Cmd::ChangeDescription("testcmd", "changed");
    EXPECT_EQ(Cmd::FindCommand("testCmd")->description, "changed");
    Cmd::RemoveCommand("TESTCMD");
    EXPECT_FALSE(Cmd::CommandExists("testCmd"));
}

TEST_F(CmdRegistry, ExecutesInTheGivenEnvironmentThenTheDefault) {
    TestCmd cmd;
    Cmd::AddCommand("testCmd", cmd, "");
    RecordingEnv env;
    Cmd::ExecuteCommand("testCmd a \"b c\"", false, &env);
    ASSERT_EQ(cmd.runs.size(), 1u);
    EXPECT_EQ(cmd.runs[0], (std::vector<std::string>{"testCmd", "a", "b c"}));
    EXPECT_EQ(cmd.lastEnv, &env);
    EXPECT_EQ(env.printed, std::vector<std::string>{"ran a b c"});
    // A null environment selects the default one. Outside a running command GetEnv returns that
    // same default, which is what the comparison below relies on.
    Cmd::ExecuteCommand("TESTCMD x", false, nullptr);
    EXPECT_NE(cmd.lastEnv, &env);
    EXPECT_EQ(cmd.lastEnv, Cmd::GetEnv());
    EXPECT_EQ(env.printed.size(), 1u);
}

// Prints 26 entries in all: the rows 0 to 24 at the indexes of the same number, then the plain
// text at index 25.
void ListTwentyFive() {
    for (int i = 0; i < 25; i++) Cmd::Print("row %d", i);
    // With no further arguments the text is passed on as it is, so the %s reaches the environment
    // literally.
    Cmd::Print("plain %s text");
}

// Legacy commands print through the running command's environment too: to
// an rcon caller, or, by default, to the log targets, never cut as spam.
TEST_F(CmdRegistry, LegacyOutputGoesToTheEnvironmentWhole) {
    Cmd_AddCallbackCommand("testCmd", &ListTwentyFive);
    RecordingEnv env;
    Cmd::ExecuteCommand("testCmd", false, &env);
    ASSERT_EQ(env.printed.size(), 26u);
    EXPECT_EQ(env.printed[24], "row 24");
    EXPECT_EQ(env.printed[25], "plain %s text");
    LogCapture log;
    Cmd::ExecuteCommand("testCmd");
    // The second run repeats every line of the first; a limit on repeated messages would drop some
    // of them.
    Cmd::ExecuteCommand("testCmd");
    std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "row 24"), 2);
    // Two runs of 26 lines each, with nothing cut and nothing added.
    EXPECT_EQ(lines.size(), 52u);
    Cmd_RemoveCallbackCommand("testCmd");
}

TEST_F(CmdRegistry, ResetsTheEnvironmentWhenACommandThrows) {
    ThrowingCmd cmd;
    Cmd::AddCommand("testThrow", cmd, "");
    RecordingEnv env;
    // The environment passed in is a local of this test. If it stayed current after the throw,
    // later prints would go through a dangling pointer.
    Cmd::Environment* before = Cmd::GetEnv();
    EXPECT_THROW(Cmd::ExecuteCommand("testThrow", false, &env), Sys::DropErr);
    EXPECT_EQ(Cmd::GetEnv(), before);
}

// A command whose run is a function of the test: what it sees of the current
// arguments, and what it does to them.
class FunctionCmd : public Cmd::CmdBase {
public:
    explicit FunctionCmd(std::function<void(const Cmd::Args&)> run) : CmdBase(Cmd::CMD_BASE), run_(std::move(run)) {}
    void Run(const Cmd::Args& args) const override { run_(args); }

private:
    std::function<void(const Cmd::Args&)> run_;
};

// The legacy accessors read one current argument list, which ExecuteCommand sets for each command
// and does not put back afterwards. This differs from the environment, which is restored.
TEST_F(CmdRegistry, CurrentArgumentsFollowTheRunningCommand) {
    std::vector<std::string> seen;
    FunctionCmd inner([&](const Cmd::Args&) { seen.push_back(Cmd_ArgValue(1)); });
    FunctionCmd outer([&](const Cmd::Args& args) {
        seen.push_back(Cmd_ArgValue(1));
        // The current list is the very object handed to Run, not an equal copy.
        EXPECT_EQ(&Cmd::GetCurrentArgs(), &args);
        Cmd::ExecuteCommand("testOther in");
        // As if each command's list were copied in: the nested one's stays.
        seen.push_back(Cmd_ArgValue(1));
    });
    Cmd::AddCommand("testCmd", outer, "");
    Cmd::AddCommand("testOther", inner, "");
    Cmd::ExecuteCommand("testCmd out");
    // Outer sees "out", inner sees "in", and outer then sees "in" again, because the nested
    // command's list stays current after it returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"out", "in", "in"}));
    EXPECT_STREQ(Cmd_ArgValue(0), "testOther");

    // A list a command makes current outlasts it; one that throws leaves its own.
    Cmd::RemoveCommand("testCmd");
    // The list is built from a temporary, yet it has to remain readable after the command has
    // ended. It replaces "testCmd a b" as the current list.
    FunctionCmd setter([](const Cmd::Args&) { Cmd::SetCurrentArgs(Cmd::Args(std::string("made by it"))); });
    Cmd::AddCommand("testCmd", setter, "");
    Cmd::ExecuteCommand("testCmd a b");
    EXPECT_EQ(Cmd::GetCurrentArgs().ArgVector(), (std::vector<std::string>{"made", "by", "it"}));
    ThrowingCmd thrower;
    Cmd::AddCommand("testThrow", thrower, "");
    EXPECT_THROW(Cmd::ExecuteCommand("testThrow x"), Sys::DropErr);
    EXPECT_STREQ(Cmd_ArgValue(1), "x");
}

// The same name line after line, then removed and registered again with
// another object: each line runs what the name holds at that time.
TEST_F(CmdRegistry, ALineRunsTheCommandTheNameHoldsNow) {
    TestCmd first, second;
    Cmd::AddCommand("testCmd", first, "");
    // One line in another case, then the same name twice in a row, so a lookup result kept from
    // the previous line would be used here if there were one.
    for (const char* line : {"TESTCMD 1", "testCmd 2", "testCmd 3"}) Cmd::ExecuteCommand(line);
    EXPECT_EQ(first.runs.size(), 3u);
    Cmd::RemoveCommand("testCmd");
    // With the name gone, the whole line goes to the unknown-command handler and the first object
    // must not run again.
    Cmd::ExecuteCommand("testCmd 4");
    EXPECT_EQ(unknownSeen, std::vector<std::string>{"testCmd 4"});
    Cmd::AddCommand("testCmd", second, "");
    Cmd::ExecuteCommand("testCmd 5");
    EXPECT_EQ(first.runs.size(), 3u);
    ASSERT_EQ(second.runs.size(), 1u);
    EXPECT_EQ(second.runs[0][1], "5");
}

TEST_F(CmdRegistry, BlankTextRunsNothingAndUnknownNamesGoToTheHandler) {
    // None of these texts holds a single argument. They must not reach the handler as a command
    // with an empty name either.
    for (const char* text : {"", "   ", "// comment", "/* c */"}) Cmd::ExecuteCommand(text);
    EXPECT_TRUE(unknownSeen.empty());
    Cmd::ExecuteCommand("noSuchCommand a b");
    EXPECT_EQ(unknownSeen, std::vector<std::string>{"noSuchCommand a b"});
}

TEST_F(CmdRegistry, ListsByCategoryAndPrefix) {
    TestCmd cgame1(Cmd::CMD_CGAME_VM), cgame2(Cmd::CMD_CGAME_VM), sgame(Cmd::CMD_SGAME_VM), cvarLike(Cmd::CMD_CVAR);
    Cmd::AddCommand("tcg.one", cgame1, "first");
    Cmd::AddCommand("tcg.two", cgame2, "second one");
    Cmd::AddCommand("tsg.one", sgame, "server");
    Cmd::AddCommand("testOther", cvarLike, "a cvar");
    RecordingEnv env;
    // The listing commands carry their own category bit, so each lists itself too.
    Cmd::ExecuteCommand("listCGameCmds", false, &env);
    ASSERT_EQ(env.printed.size(), 4u);
    EXPECT_EQ(env.printed.back(), "3 commands");
    // Sorts the three rows only and leaves the count line at the end, so the checks do not depend
    // on the order of listing.
    std::sort(env.printed.begin(), env.printed.end() - 1);
    // Names are padded to the longest listed one.
    EXPECT_EQ(env.printed[0], "  listCGameCmds lists all the client-side game commands");
    EXPECT_EQ(env.printed[1], "  tcg.one       first");
    EXPECT_EQ(env.printed[2], "  tcg.two       second one");

    env.printed.clear();
    // The prefix is matched without regard to case. The padding follows the listed rows only, so
    // with tcg.two alone a single blank separates name and description.
    Cmd::ExecuteCommand("listCmds TCG.T", false, &env);
    EXPECT_EQ(env.printed, (std::vector<std::string>{"  tcg.two second one", "1 commands"}));

    env.printed.clear();
    // A command flagged CMD_CVAR is left out of listCmds even when its name matches; the count
    // line is still printed.
    Cmd::ExecuteCommand("listCmds testOther", false, &env);
    EXPECT_EQ(env.printed, std::vector<std::string>{"0 commands"});

    env.printed.clear();
    // Here the prefix also filters out listSGameCmds itself, which would otherwise be in its own
    // category's list.
    Cmd::ExecuteCommand("listSGameCmds tsg", false, &env);
    EXPECT_EQ(env.printed, (std::vector<std::string>{"  tsg.one server", "1 commands"}));
}

TEST_F(CmdRegistry, Completes) {
    TestCmd cmd;
    Cmd::AddCommand("testCmd", cmd, "the description");
    // Index 0 completes the command name; higher indexes are passed to the Complete method of the
    // command named first.
    Cmd::CompletionResult names = Cmd::CompleteArgument(Cmd::Args(std::string("TESTC")), 0);
    EXPECT_EQ(names, (Cmd::CompletionResult{{"testCmd", "the description"}}));
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args(std::string("unknownCmd x")), 1).empty());
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args(std::string("testCmd ab")), 1), (Cmd::CompletionResult{{"1:ab", "desc"}}));
    // Index 2 is one past the last argument, as when the user has typed a blank and starts a new
    // one. The prefix is then empty.
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args(std::string("testCmd ab")), 2), (Cmd::CompletionResult{{"2:", "desc"}}));
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args(), 0).empty());

    Cmd::CompletionResult result;
    // Only a match at the start counts, ignoring case: "xab" contains "ab" but is left out.
    Cmd::AddToCompletion(result, "AB", {{"abc", "1"}, {"xab", "2"}, {"aBd", "3"}});
    EXPECT_EQ(result, (Cmd::CompletionResult{{"abc", "1"}, {"aBd", "3"}}));
}

TEST_F(CmdRegistry, ArgValueStaysInsideArgumentsAndSlots) {
    std::string text = "cmd " + std::string(2000, 'x');
    // Adds a0 to a119 at the indexes 2 to 121, which makes 122 arguments with the name and the
    // long one.
    for (int i = 0; i < 120; ++i) text += " a" + std::to_string(i);
    Cmd::SetCurrentArgs(Cmd::Args(text));
    EXPECT_EQ(Cmd_ArgCount(), 122);
    EXPECT_STREQ(Cmd_ArgValue(0), "cmd");
    // The value is cut to 1023 characters, so with its terminator it takes 1024 bytes.
    EXPECT_EQ(std::string(Cmd_ArgValue(1)), std::string(1023, 'x'));
    // The last index that has a copy slot. Two arguments come before a0, hence a97.
    EXPECT_STREQ(Cmd_ArgValue(99), "a97");
    EXPECT_STREQ(Cmd_ArgValue(-1), "");
    EXPECT_STREQ(Cmd_ArgValue(100), ""); // past the copy slots
    EXPECT_STREQ(Cmd_ArgValue(121), "");
    EXPECT_STREQ(Cmd_ArgValue(122), "");

    Cmd::SaveCurrentArgs();
    Cmd::SetCurrentArgs(Cmd::Args(std::string("other")));
    EXPECT_EQ(Cmd_ArgCount(), 1);
    Cmd::RestoreCurrentArgs();
    EXPECT_EQ(Cmd_ArgCount(), 122);
}

int legacyRuns = 0;
std::string legacyArg;
void LegacyFunction() {
    ++legacyRuns;
    legacyArg = Cmd_ArgValue(1);
}
// Adds 100 where LegacyFunction adds 1, so the total tells which function ran: 1 + 100 = 101.
void OtherLegacyFunction() { legacyRuns += 100; }

TEST_F(CmdRegistry, LegacyCallbackCommands) {
    legacyRuns = 0;
    Cmd_AddCallbackCommand("testLegacy", &LegacyFunction);
    ASSERT_TRUE(Cmd::CommandExists("testlegacy"));
    EXPECT_EQ(Cmd::FindCommand("testLegacy")->description, "--");
    EXPECT_EQ(Cmd::FindCommand("testLegacy")->cmd->GetFlags(), Cmd::CMD_OLD_STYLE);
    Cmd::ExecuteCommand("testLegacy value");
    EXPECT_EQ(legacyRuns, 1);
    EXPECT_EQ(legacyArg, "value");
    // Unlike Cmd::AddCommand, which refuses a name already taken, this accepts it.
    Cmd_AddCallbackCommand("testLegacy", &OtherLegacyFunction); // replaces the function only
    Cmd::ExecuteCommand("testLegacy");
    EXPECT_EQ(legacyRuns, 101);
    // Needed here, as TearDown does not know this name. The next line run under it goes to the
    // unknown-command handler and leaves the total at 101.
    Cmd_RemoveCallbackCommand("testLegacy");
    EXPECT_FALSE(Cmd::CommandExists("testLegacy"));
    Cmd::ExecuteCommand("testLegacy");
    EXPECT_EQ(legacyRuns, 101);
    EXPECT_EQ(unknownSeen.size(), 1u);
}

TEST_F(CmdRegistry, PrintsUsage) {
    class UsageCmd : public Cmd::CmdBase {
    public:
        UsageCmd() : CmdBase(Cmd::CMD_BASE) {}
        void Run(const Cmd::Args& args) const override {
            // An empty description also drops the dash before it.
            PrintUsage(args, "<a>", "");
            PrintUsage(args, "<a> [b]", "does things");
            Print("100% unformatted %s");
        }
    } cmd;
    Cmd::AddCommand("testCmd", cmd, "");
    RecordingEnv env;
    Cmd::ExecuteCommand("testCmd", false, &env);
    EXPECT_EQ(env.printed, (std::vector<std::string>{"usage: testCmd <a>", "usage: testCmd <a> [b] — does things",
                                                     "100% unformatted %s"}));
}

TEST(CmdEcho, PrintsArgumentsEachFollowedByABlank) {
    RecordingEnv env;
    // The blank follows the last argument too, giving "a b ". Without arguments echo still prints
    // once, an empty text.
    Cmd::ExecuteCommand("echo a b", false, &env);
    Cmd::ExecuteCommand("echo", false, &env);
    // User text must go out as data: a %s taken as a format would read an argument that was never
    // passed.
    Cmd::ExecuteCommand("echo \"%s %d\"", false, &env);
    EXPECT_EQ(env.printed, (std::vector<std::string>{"a b ", "", "%s %d "}));
}

} // namespace
