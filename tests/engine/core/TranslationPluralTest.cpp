// Plural-Forms parsing and evaluation, including hostile headers.
#include "engine/core/TranslationPlural.h"

#include <gtest/gtest.h>

namespace {

using Translation::PluralForms;

// One Plural-Forms header with sample counts and the form each must choose. Each case is parsed
// once and then evaluated for all its samples.
struct RuleCase {
    const char* header;
    std::vector<std::pair<unsigned long, unsigned>> forms; // n -> expected form
};

class PluralRules : public testing::TestWithParam<RuleCase> {};

TEST_P(PluralRules, ChooseTheExpectedForm) {
    const RuleCase& c = GetParam();
    PluralForms rule;
    std::string error;
    // Stops the case here if the header is refused, since the evaluations below would otherwise
    // test the default rule.
    ASSERT_TRUE(PluralForms::Parse(c.header, rule, error)) << error;
    for (const auto& nf : c.forms) EXPECT_EQ(rule.Evaluate(nf.first), nf.second) << c.header << " n=" << nf.first;
}

// In the six-form rule, 110 leaves 10 after % 100 and gets form 3, while 102 leaves 2 and falls
// through to form 5. In the precedence cases, `n < 2 == 1` with n = 1 gives 1 because the
// comparison runs first; grouped as `n < (2 == 1)` it would give 0.
INSTANTIATE_TEST_SUITE_P(
    Languages, PluralRules,
    testing::Values(
        RuleCase{"nplurals=2; plural=(n != 1);", {{0, 1}, {1, 0}, {2, 1}, {101, 1}}},
        RuleCase{"nplurals=2; plural=(n > 1);", {{0, 0}, {1, 0}, {2, 1}}},
        RuleCase{"nplurals=1; plural=0;", {{0, 0}, {1, 0}, {7, 0}}},
        RuleCase{"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
                 {{1, 0}, {21, 0}, {11, 2}, {2, 1}, {24, 1}, {12, 2}, {5, 2}, {0, 2}, {111, 2}}},
        RuleCase{"nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;", {{1, 0}, {3, 1}, {5, 2}}},
        RuleCase{"nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5;",
                 {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {110, 3}, {11, 4}, {99, 4}, {100, 5}, {102, 5}}},
        // Blanks, no trailing ';', other header text around the rule.
        RuleCase{"  nplurals = 2 ;plural = n!=1", {{1, 0}, {2, 1}}},
        RuleCase{"plural=n>1; nplurals=2;", {{1, 0}, {2, 1}}},
        RuleCase{"nplurals=3; plural=!n ? 2 : n - 1 > 0;", {{0, 2}, {1, 0}, {2, 1}}},
        // Operator precedence: * before +, + before <, < before ==, && before ||.
        RuleCase{"nplurals=9; plural=1 + 2 * 3;", {{0, 7}}},
        RuleCase{"nplurals=2; plural=n < 2 == 1;", {{1, 1}, {3, 0}}},
        RuleCase{"nplurals=2; plural=n == 1 || n == 2 && 0;", {{1, 1}, {2, 0}}},
        // Unsigned arithmetic like gettext's: 0 - 1 wraps to a large value.
        RuleCase{"nplurals=2; plural=n - 1 > 5;", {{0, 1}, {3, 0}}}));

// A rule that was never parsed is already usable and acts like `n != 1`: form 0 for one, form 1
// for any other count, including zero.
TEST(PluralFormsTest, DefaultIsGermanic) {
    PluralForms rule;
    EXPECT_EQ(rule.NumForms(), 2u);
    EXPECT_EQ(rule.Evaluate(1), 0u);
    EXPECT_EQ(rule.Evaluate(0), 1u);
}

// These headers are well formed, so Parse accepts them and the trouble shows up only for certain
// counts. Evaluate must still return an index below NumForms(), and form 0 is the fallback.
TEST(PluralFormsTest, FailedOrOutOfRangeEvaluationGivesFormZero) {
    struct Case {
        const char* header;
        unsigned long n;
    } cases[] = {
        {"nplurals=2; plural=5 / (n - 3);", 3},
        {"nplurals=2; plural=n % 0;", 4},
        {"nplurals=2; plural=1 / 0 + 1;", 1},
        {"nplurals=2; plural=n;", 7}, // past the last form
        {"nplurals=3; plural=n ? 1 / 0 : 2;", 1},
    };
    for (const Case& c : cases) {
        PluralForms rule;
        std::string error;
        ASSERT_TRUE(PluralForms::Parse(c.header, rule, error)) << c.header << ": " << error;
        // In `1 / 0 + 1` the failure has to carry through the addition, and `n` with the count 7
        // is a good number but no form of a two-form rule.
        EXPECT_EQ(rule.Evaluate(c.n), 0u) << c.header;
    }
    // Short-circuiting keeps a guarded division from failing.
    PluralForms guarded;
    std::string error;
    ASSERT_TRUE(PluralForms::Parse("nplurals=3; plural=n != 0 && 10 / n == 5 ? 2 : 1;", guarded, error));
    // With n = 0 the left side of && is false, so 10 / n is never computed and the rule gives 1.
    // With n = 2 the quotient is 5 and the rule gives 2.
    EXPECT_EQ(guarded.Evaluate(0), 1u);
    EXPECT_EQ(guarded.Evaluate(2), 2u);
    unsigned long raw;
    PluralForms div;
    ASSERT_TRUE(PluralForms::Parse("nplurals=2; plural=1/n;", div, error));
    // EvaluateRaw tells a failure apart from a real 0 by returning false. Its output is not read
    // here.
    EXPECT_FALSE(div.EvaluateRaw(0, raw));
}

TEST(PluralFormsTest, MalformedHeadersAreRefusedAndLeaveTheRule) {
    const std::string deep(200, '(');
    // An odd or even run of `!` is correct syntax, so it takes a limit to refuse this one. The
    // same goes for the long sums below.
    const std::string manyNots(10000, '!');
    std::string longChain = "n";
    // Gives 101 operands in a single sum without any parentheses.
    for (int i = 0; i < 100; i++) longChain += " + n";
    std::string wide = "(n)";
    // Gives 2001 operands, each in its own parentheses, in about 8000 characters.
    for (int i = 0; i < 2000; i++) wide += "+(n)";
    const std::string cases[] = {
        "",
        "plural=n != 1;",
        "nplurals=; plural=n;",
        "nplurals=0; plural=0;",
        "nplurals=65; plural=0;",
        "nplurals=99999999999999999999999; plural=0;",
        "nplurals=2;",
        "nplurals=2; plural=;",
        "nplurals=2; plural=n !! 1;",
        "nplurals=2; plural=(n;",
        "nplurals=2; plural=n);",
        "nplurals=2; plural=n ? 1;",
        "nplurals=2; plural=x;",
        "nplurals=2; plural=n = 1;",
        "nplurals=2; plural=-n;",
        "nplurals=2; plural=99999999999999999999999;",
        "nplurals=2; plural=" + deep + "n;",
        "nplurals=2; plural=" + manyNots + "n;",
        "nplurals=2; plural=" + longChain + ";",
        "nplurals=2; plural=" + wide + ";",
        "nplurals=2; plural=" + std::string(5000, ' ') + "n;",
    };
    for (const std::string& header : cases) {
        PluralForms rule;
        std::string error;
        // Starts from a rule that differs from the default in both checks below: 3 forms instead
        // of 2, and form 2 instead of 1 for n = 5. A failed parse that reset the rule would be
        // noticed as well as one that half replaced it.
        ASSERT_TRUE(PluralForms::Parse("nplurals=3; plural=2;", rule, error));
        // Cleared so that the text checked below can come only from the refused header.
        error.clear();
        EXPECT_FALSE(PluralForms::Parse(header, rule, error)) << header.substr(0, 60);
        EXPECT_FALSE(error.empty()) << header.substr(0, 60);
        EXPECT_EQ(rule.NumForms(), 3u);
        EXPECT_EQ(rule.Evaluate(5), 2u);
    }
}

TEST(PluralFormsTest, NestingUpToTheLimitIsAccepted) {
    // Sixty levels of parentheses stay well within the caps.
    std::string expr = std::string(60, '(') + "n" + std::string(60, ')') + " != 1";
    PluralForms rule;
    std::string error;
    // ParseExpression takes the bare expression and the number of forms as separate arguments,
    // with no "nplurals=" or "plural=" around them.
    ASSERT_TRUE(PluralForms::ParseExpression(expr, 2, rule, error)) << error;
    EXPECT_EQ(rule.Evaluate(2), 1u);
}

} // namespace
