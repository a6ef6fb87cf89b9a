// vstr, echo, random, concat, math, if, toggle and cycle run through the buffer.
#include <cstdlib>
#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/ScriptTestEnv.h"

namespace {

using ScriptTest::Lines;
using ScriptTest::RunLine;

// One line, with the cvars set before it, the lines it prints and the value of
// one cvar afterwards (nullptr: not checked).
struct Case {
    const char* line;
    // Set in order before the line runs. Cvars keep their values between rows, so an empty list
    // means the row starts from what earlier rows left.
    std::vector<std::pair<const char*, const char*>> before;
    Lines printed;
    const char* cvar;
    const char* value;
};

// Rows depend on their order: many tables chain results or check that a failed command left the
// previous value alone, so moving or inserting a row can change what later ones must expect.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const auto& kv : c.before) Cvar::SetValue(kv.first, kv.second);
        // The whole output is compared, so an empty list asserts that the command prints nothing.
        EXPECT_EQ(RunLine(c.line), c.printed);
        if (c.cvar) {
            EXPECT_EQ(Cvar::GetValue(c.cvar), c.value);
        }
    }
}

const char* MATH_USAGE1 = "usage: math <variableToSet> = <number> <operator> <number>";
const char* MATH_USAGE2 = "usage: math <variableToSet> <operator> <number>";
const char* MATH_USAGE3 = "usage: math <variableToSet> (++|--)";
const char* MATH_OPS = "valid operators: + - × * ÷ /";
const Lines MATH_USAGE = {MATH_USAGE1, MATH_USAGE2, MATH_USAGE3, MATH_OPS};

// The first entry carries its own newline at the end, and the comparison includes it.
const Lines IF_USAGE = {
    "usage: if if <number|string> <relation> <number|string> <cmdthen> (<cmdelse>) — compares two numbers or two "
    "strings and executes <cmdthen> if true, <cmdelse> if false\n",
    "-- commands are cvar names unless prefixed with / or \\"};

TEST(ScriptCommands, VstrAndEcho) {
    // echo puts a space after each argument, hence the trailing spaces; without arguments it
    // prints one empty line. Quotes keep the double space because x  y is then a single argument.
    // A variable that does not exist makes vstr do nothing, silently, while a wrong argument count
    // prints the usage.
    RunCases({
        {"echo a b", {}, {"a b "}, nullptr, nullptr},
        {"echo", {}, {""}, nullptr, nullptr},
        {"echo \"x  y\"", {}, {"x  y "}, nullptr, nullptr},
        {"vstr sc.cmd", {{"sc.cmd", "echo one; echo two"}}, {"one ", "two "}, nullptr, nullptr},
        // The deferred text runs with cvar substitution.
        {"vstr sc.cmd", {{"sc.cmd", "echo $sc.word$"}, {"sc.word", "subst"}}, {"subst "}, nullptr, nullptr},
        {"vstr sc.nothing.here", {}, {}, nullptr, nullptr},
        {"vstr", {}, {"usage: vstr <variablename> — executes a variable command"}, nullptr, nullptr},
        {"vstr a b", {}, {"usage: vstr <variablename> — executes a variable command"}, nullptr, nullptr},
    });
}

TEST(ScriptCommands, VstrRunsBeforeTextQueuedEarlier) {
    Cvar::SetValue("sc.first", "echo deferred");
    // The variable's text goes in front of the rest of the line. Were it appended, queued would be
    // printed first.
    EXPECT_EQ(RunLine("vstr sc.first; echo queued"), (Lines{"deferred ", "queued "}));
}

TEST(ScriptCommands, Random) {
    const char* usage = "usage: random <variableToSet> <minNumber> <maxNumber> — sets a variable to a random "
                        "integer between minNumber and maxNumber";
    // The maximum is exclusive: 1 2 can only give 1, and 2 2 is an empty range and refused. The
    // third row stores x, and the rows after it check that refused calls leave it there.
    RunCases({
        {"random sc.r 1 2", {}, {}, "sc.r", "1"},
        {"random sc.r -5 -4", {}, {}, "sc.r", "-5"},
        {"random sc.r 2 2", {{"sc.r", "x"}}, {usage}, "sc.r", "x"},
        {"random sc.r 3 2", {}, {usage}, "sc.r", "x"},
        {"random sc.r a 2", {}, {usage}, "sc.r", "x"},
        {"random sc.r 1", {}, {usage}, "sc.r", "x"},
    });
    // The widest range: the width does not fit in an int.
    std::srand(7);
    for (int i = 0; i < 50; ++i) {
        // The width here is 4294967295, about twice the largest int.
        RunLine("random sc.wide -2147483648 2147483647");
        int v = 0;
        // A result outside the int range would fail to parse, which covers the lower end. The
        // assertion stops the test because v would mean nothing afterwards.
        ASSERT_TRUE(Str::ParseInt(v, Cvar::GetValue("sc.wide"))) << Cvar::GetValue("sc.wide");
        EXPECT_LT(v, 2147483647);
    }
    for (int i = 0; i < 50; ++i) {
        RunLine("random sc.small 10 13");
        std::string v = Cvar::GetValue("sc.small");
        // 13 is the excluded maximum. Any of the three values passes; the loop does not require
        // each to turn up.
        EXPECT_TRUE(v == "10" || v == "11" || v == "12") << v;
    }
}

TEST(ScriptCommands, Concat) {
    // Values are joined without a separator, so the space in the result comes from the value of
    // sc.c2. A missing variable adds nothing, and one source is enough. With no source the usage
    // is printed and the target keeps its value.
    RunCases({
        {"concat sc.c sc.c1 sc.c2 sc.none", {{"sc.c1", "ab"}, {"sc.c2", " cd"}}, {}, "sc.c", "ab cd"},
        {"concat sc.c sc.c2", {}, {}, "sc.c", " cd"},
        {"concat sc.c",
         {},
         {"usage: concat <variableToSet> <variable1> … <variableN> — concatenates variable1 to variableN and sets "
          "the result to variableToSet"},
         "sc.c",
         " cd"},
    });
}

TEST(ScriptCommands, Math) {
    // The rows form a running sum: 0 becomes 1 with ++, 0 with --, then 2.5, 10, -1 and -0.25.
    // Results are stored with six decimals. The form with two operands ignores the old value and
    // accepts any word in place of the equals sign. An operand needs only a leading number, so
    // 2xyz adds 2 to 3, but x is an error. 1e39 is beyond the range of a float, about 3.4e38.
    // Every failing row leaves 1.000000 in place.
    RunCases({
        {"math sc.m ++", {}, {}, "sc.m", "1.000000"},
        {"math sc.m --", {}, {}, "sc.m", "0.000000"},
        {"math sc.m + 2.5", {}, {}, "sc.m", "2.500000"},
        {"math sc.m * 4", {}, {}, "sc.m", "10.000000"},
        {"math sc.m - 11", {}, {}, "sc.m", "-1.000000"},
        {"math sc.m / 4", {}, {}, "sc.m", "-0.250000"},
        {"math sc.m = 7 ÷ 2", {}, {}, "sc.m", "3.500000"},
        {"math sc.m whatever 1 + 2", {}, {}, "sc.m", "3.000000"},
        {"math sc.m + 2xyz", {}, {}, "sc.m", "5.000000"},
        // Text that is no number reads as 0 for the current value.
        {"math sc.m + 1", {{"sc.m", "abc"}}, {}, "sc.m", "1.000000"},
        {"math sc.m / 0", {}, {"Error: Cannot divide by 0!"}, "sc.m", "1.000000"},
        {"math sc.m = 1 / 0", {}, {"Error: Cannot divide by 0!"}, "sc.m", "1.000000"},
        {"math sc.m + x", {}, {"Invalid number format: x"}, "sc.m", "1.000000"},
        {"math sc.m = x + y", {}, {"Invalid number format: x", "Invalid number format: y"}, "sc.m", "1.000000"},
        {"math sc.m + 1e39", {}, {"Number out of range: 1e39"}, "sc.m", "1.000000"},
        {"math sc.m × 2", {}, MATH_USAGE, "sc.m", "1.000000"},
        {"math sc.m ^ 2", {}, MATH_USAGE, "sc.m", "1.000000"},
        {"math sc.m **", {}, MATH_USAGE, "sc.m", "1.000000"},
        {"math sc.m", {}, MATH_USAGE, "sc.m", "1.000000"},
        {"math sc.m 1 2 3 4 5", {}, MATH_USAGE, "sc.m", "1.000000"},
        {"math", {}, MATH_USAGE, nullptr, nullptr},
    });
    Cvar::SetValue("sc.unset.math", "");
    // A target that has not been set before counts from 0 and is created by the command.
    RunLine("math sc.fresh.math ++");
    EXPECT_EQ(Cvar::GetValue("sc.fresh.math"), "1.000000");
}

TEST(ScriptCommands, If) {
    // The branches name cvars, and it is their contents that run, so the printed word shows which
    // branch was taken.
    Cvar::SetValue("sc.then", "echo then");
    Cvar::SetValue("sc.else", "echo else");
    const Lines T = {"then "};
    const Lines E = {"else "};
    // Expected when the condition is false and no else command is given.
    const Lines N = {};
    const char* relationError = "invalid relation operator in if command. valid relation operators are = != ≠ < > ≥ "
                                ">= ≤ <= eq ne in !in";
    Lines unknownRelation = {relationError};
    unknownRelation.insert(unknownRelation.end(), IF_USAGE.begin(), IF_USAGE.end());
    // The relations eq, ne, in and !in compare text; the signs need numbers on both sides, so 1 <
    // x is refused. in asks whether the left text occurs inside the right one, which holds for ell
    // in hello and for an empty left side. A direct command must be quoted, since each branch is a
    // single argument: unquoted, the second word would be taken as the else command.
    RunCases({
        {"if a eq a sc.then sc.else", {}, T, nullptr, nullptr},
        {"if a eq b sc.then sc.else", {}, E, nullptr, nullptr},
        {"if \"\" eq \"\" sc.then", {}, T, nullptr, nullptr},
        {"if a ne b sc.then", {}, T, nullptr, nullptr},
        {"if a ne a sc.then", {}, N, nullptr, nullptr},
        {"if ell hello sc.then", {}, IF_USAGE, nullptr, nullptr},
        {"if ell in hello sc.then", {}, T, nullptr, nullptr},
        {"if \"\" in hello sc.then", {}, T, nullptr, nullptr},
        {"if xyz !in hello sc.then", {}, T, nullptr, nullptr},
        {"if 2 = 2 sc.then sc.else", {}, T, nullptr, nullptr},
        {"if 2 == 3 sc.then sc.else", {}, E, nullptr, nullptr},
        {"if 2 != 3 sc.then", {}, T, nullptr, nullptr},
        {"if 2 ≠ 2 sc.then sc.else", {}, E, nullptr, nullptr},
        {"if -1 < 0 sc.then", {}, T, nullptr, nullptr},
        {"if 1 <= 1 sc.then", {}, T, nullptr, nullptr},
        {"if 1 ≤ 0 sc.then sc.else", {}, E, nullptr, nullptr},
        {"if 5 > 4 sc.then", {}, T, nullptr, nullptr},
        {"if 4 >= 5 sc.then sc.else", {}, E, nullptr, nullptr},
        {"if 5 ≥ 5 sc.then", {}, T, nullptr, nullptr},
        {"if 1 < x sc.then", {}, IF_USAGE, nullptr, nullptr},
        {"if x ?? 1 sc.then", {}, IF_USAGE, nullptr, nullptr},
        {"if 1 ?? 1 sc.then", {}, unknownRelation, nullptr, nullptr},
        {"if 1 = 1", {}, IF_USAGE, nullptr, nullptr},
        {"if 1 = 1 a b c", {}, IF_USAGE, nullptr, nullptr},
        // Commands with a leading slash or backslash are run as they are.
        {"if 1 = 1 \"/echo direct\"", {}, {"direct "}, nullptr, nullptr},
        {"if 1 = 0 x \"\\\\echo other\"", {}, {"other "}, nullptr, nullptr},
        {"if 1 = 1 \"/set sc.iff $sc.then$\"", {}, {}, "sc.iff", "echo then"},
    });
}

TEST(ScriptCommands, Toggle) {
    const Lines usage = {"usage: toggle [+|-] <variable> [<value>…]"};
    // Without a value list the variable flips between 0 and 1; yes counts as on and becomes 0,
    // maybe counts as off and becomes 1. With a list it moves to the next value, or to the
    // previous one with a minus, and wraps at both ends: c goes on to a, and a goes back to c. A
    // value that is not in the list starts at the first, and a list of one stays where it is.
    RunCases({
        {"toggle sc.t", {{"sc.t", "yes"}}, {}, "sc.t", "0"},
        {"toggle sc.t", {}, {}, "sc.t", "1"},
        {"toggle - sc.t", {}, {}, "sc.t", "0"},
        {"toggle sc.t", {{"sc.t", "maybe"}}, {}, "sc.t", "1"},
        {"toggle sc.t a b c", {{"sc.t", "c"}}, {}, "sc.t", "a"},
        {"toggle - sc.t a b c", {{"sc.t", "c"}}, {}, "sc.t", "b"},
        {"toggle + sc.t a b c", {{"sc.t", "a"}}, {}, "sc.t", "b"},
        {"toggle - sc.t a b c", {{"sc.t", "a"}}, {}, "sc.t", "c"},
        {"toggle sc.t a b c", {{"sc.t", "zzz"}}, {}, "sc.t", "a"},
        {"toggle sc.t only", {{"sc.t", "only"}}, {}, "sc.t", "only"},
        {"toggle", {}, usage, nullptr, nullptr},
        {"toggle -", {}, usage, nullptr, nullptr},
    });
}

TEST(ScriptCommands, Cycle) {
    const Lines usage = {"usage: cycle <variable> <start> <end> [<step>]"};
    // Both ends belong to the range, and a start above the end counts down. Stepping past the end
    // wraps by the number of values: 0 to 10 holds 11, so 9 plus 3 is 12 and becomes 1, and
    // downwards 1 minus 3 is -2 and becomes 9. The last two usage rows set nothing and rely on the
    // 1 stored before them. In the extreme rows the value is already at the end, where one more
    // step would not fit in an int.
    RunCases({
        {"cycle sc.cy 0 3", {{"sc.cy", "3"}}, {}, "sc.cy", "0"},
        {"cycle sc.cy 0 3", {{"sc.cy", "1"}}, {}, "sc.cy", "2"},
        {"cycle sc.cy 3 0", {{"sc.cy", "0"}}, {}, "sc.cy", "3"},
        {"cycle sc.cy 3 0", {{"sc.cy", "2"}}, {}, "sc.cy", "1"},
        {"cycle sc.cy 0 10 3", {{"sc.cy", "9"}}, {}, "sc.cy", "1"},
        {"cycle sc.cy 10 0 3", {{"sc.cy", "1"}}, {}, "sc.cy", "9"},
        // A step wider than the range becomes 1; an unparsable one is 1.
        {"cycle sc.cy 0 3 9", {{"sc.cy", "1"}}, {}, "sc.cy", "2"},
        {"cycle sc.cy 0 3 x", {{"sc.cy", "1"}}, {}, "sc.cy", "2"},
        // A step below 1 never reaches the range again: refused.
        {"cycle sc.cy 0 3 0", {{"sc.cy", "1"}}, usage, "sc.cy", "1"},
        {"cycle sc.cy 0 3 -2", {{"sc.cy", "1"}}, usage, "sc.cy", "1"},
        {"cycle sc.cy 0 3", {{"sc.cy", "abc"}}, usage, "sc.cy", "abc"},
        {"cycle sc.cy a 3", {{"sc.cy", "1"}}, usage, "sc.cy", "1"},
        {"cycle sc.cy 0", {}, usage, "sc.cy", "1"},
        {"cycle sc.cy 0 3 1 1", {}, usage, "sc.cy", "1"},
        // Extreme ends do not overflow.
        {"cycle sc.cy -2147483648 2147483647", {{"sc.cy", "2147483647"}}, {}, "sc.cy", "-2147483648"},
        {"cycle sc.cy 2147483647 -2147483648", {{"sc.cy", "-2147483648"}}, {}, "sc.cy", "2147483647"},
    });
}

TEST(ScriptCommands, CompletionOffersCvars) {
    Cvar::SetValue("sc.complete.me", "1");
    const Cmd::CommandRecord* vstr = Cmd::FindCommand("vstr");
    ASSERT_NE(vstr, nullptr);
    // The first argument is the position of the word being completed, with the command itself at
    // 0.
    Cmd::CompletionResult r = vstr->cmd->Complete(1, Cmd::Args("vstr sc.complete"), "sc.complete");
    // Guards the access to r[0]. It also requires that no other cvar name starts with sc.complete.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first, "sc.complete.me");
    // vstr takes one variable, so a second position offers nothing.
    EXPECT_TRUE(vstr->cmd->Complete(2, Cmd::Args("vstr a sc.complete"), "sc.complete").empty());
    const Cmd::CommandRecord* ifCmd = Cmd::FindCommand("if");
    // Position 4 is the then command, which may name a cvar; position 3 is a value to compare and
    // gets no suggestions.
    EXPECT_EQ(ifCmd->cmd->Complete(4, Cmd::Args("if a eq b sc.complete"), "sc.complete").size(), 1u);
    EXPECT_TRUE(ifCmd->cmd->Complete(3, Cmd::Args("if a eq sc.complete"), "sc.complete").empty());
}

} // namespace
