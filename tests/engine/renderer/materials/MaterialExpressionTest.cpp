// Material expressions: the postfix operations the parser stores, what the
// evaluator makes of them, and the steps that fall back to the default.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/materials/MaterialTestSupport.h"

namespace {

using MaterialTest::MaterialFixture;

// Parse turns text into a stored expression, Ops prints its operations for comparison, and Eval
// parses and evaluates in one step. The parsing tests look at the stored form, the others mainly
// at the result or the logged warning.
class MaterialExpression : public MaterialFixture {
protected:
    void SetUp() override {
        MaterialFixture::SetUp();
        // One table for each way of reading: sinTable interpolates and wraps around, ramp jumps
        // between entries, edge holds its end values, and the last has no values at all.
        StartWith("table sinTable { { 0, 1, 0, -1 } }\n"
                  "table ramp { snap { 0 10 20 30 } }\n"
                  "table edge { clamp { 1 2 } }\n"
                  "table none { }\n");
    }
    shaderExpression_t Parse(const std::string& text) {
        // The record starts zeroed. The parser moves p forward, but this helper drops the
        // position; tests that need it call the parser themselves.
        shaderExpression_t exp{};
        const char* p = text.c_str();
        ParseMaterialExpression(&p, &exp);
        return exp;
    }
    // The operations as text: "c 0.5", "time", ">", "table 0".
    static std::string Ops(const shaderExpression_t& exp) {
        // Indexed by operation type, so the order must follow the enumeration. A new operation
        // needs its name at the same place, or the entries after it print wrongly.
        static const char* const names[] = {
            "bad", "&&", "||", ">=", "<=", "==", "!=", "+", "-", "/", "%", "*", "neg", "<", ">", "(", ")", "[",
            "]", "c", "time", "parm0", "parm1", "parm2", "parm3", "parm4", "parm5", "parm6", "parm7", "parm8",
            "parm9", "parm10", "parm11", "global0", "global1", "global2", "global3", "global4", "global5",
            "global6", "global7", "fragmentShaders", "frameBufferObjects", "sound", "distance", "table"};
        std::string out;
        for (int i = 0; i < exp.numOps; i++) {
            if (!out.empty()) out += ", ";
            const expressionOp_t& op = exp.ops[i];
            // The range check keeps an invalid type from indexing past the names; it prints as "?"
            // and fails the comparison.
            out += op.type >= 0 && op.type < OP_COUNT ? names[op.type] : "?";
            // Only numbers and table lookups print their value, which for a table is its index.
            if (op.type == OP_NUM || op.type == OP_TABLE) out += " " + Str::Format("%g", op.value);
        }
        return out;
    }
    // The default of -7 is not the result of any valid expression tested here, so it shows clearly
    // that evaluation gave up. A default of 0 could be mistaken for a real result.
    float Eval(const std::string& text, float defaultValue = -7.0f, expressionContext_t ctx = {}) {
        shaderExpression_t exp = Parse(text);
        return RB_EvalExpression(&exp, defaultValue, ctx);
    }
};

TEST_F(MaterialExpression, ParsesToPostfix) {
    // The index is looked up, not written down, so the test does not depend on where the table is
    // stored.
    int sinIndex = R_FindFuncTable("sinTable")->index;
    const struct {
        const char* text;
        std::string ops;
    } cases[] = {
        {"parm0 > 0.5", "parm0, c 0.5, >"},
        {"-0.5 + 1", "c 0.5, neg, c 1, +"},
        {"1 - time", "c 1, time, -"},
        {"1 + 2 * 3", "c 1, c 2, c 3, *, +"},
        {"1 - 2 - 3", "c 1, c 2, -, c 3, -"},
        {"(1 + 2) * 3", "c 1, c 2, +, c 3, *"},
        {"sinTable[time]", "time, table " + std::to_string(sinIndex)},
        {"SINTABLE[ time * 2 ]", "time, c 2, *, table " + std::to_string(sinIndex)},
        {"parm0 && parm1 || parm2 == 1", "parm0, parm1, &&, parm2, c 1, ==, ||"},
        {"c", "c 0"},
        {"1e2 /* comment */ % 7 // rest", "c 100, c 7, %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        shaderExpression_t exp = Parse(c.text);
        EXPECT_TRUE(exp.active);
        // Operands come before their operator. In "1 + 2 * 3" the product is finished first,
        // giving 1, 2, 3, *, +, while "1 - 2 - 3" groups from the left. A minus where an operand
        // is expected becomes neg, placed after its number.
        EXPECT_EQ(c.ops, Ops(exp));
    }
}

// Three calls share one text pointer, as when a stage reads red, green and blue from one line.
// Each call consumes its comma, and the last also consumes the line end, so p stands on the next
// line.
TEST_F(MaterialExpression, CommaAndLineEndEndAnExpression) {
    std::string text = "sinTable[time], 1, 0.5 * 2\nnext";
    const char* p = text.c_str();
    shaderExpression_t red{}, green{}, blue{};
    ParseMaterialExpression(&p, &red);
    ParseMaterialExpression(&p, &green);
    ParseMaterialExpression(&p, &blue);
    EXPECT_EQ(2, red.numOps);
    EXPECT_EQ("c 1", Ops(green));
    EXPECT_EQ("c 0.5, c 2, *", Ops(blue));
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("next", p);
}

TEST_F(MaterialExpression, Evaluates) {
    const float parms[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Two contexts: with light parameters, parm2 reads parms[2]. Without them, the values come
    // from the entity: a colour byte of 51 gives 51 / 255 = 0.2, and parm4 is the negated entity
    // time.
    expressionContext_t lit;
    lit.lightParms = parms;
    expressionContext_t entity;
    entity.entityColor[0] = 51;
    entity.entityTime = 3;
    entity.time = 2;
    // The remainder works on integer parts: 7.9 % 3.2 is 7 % 3 = 1, and -7 % 3 keeps the sign of
    // the dividend. Comparisons give 1 or 0.
    const struct {
        const char* text;
        expressionContext_t ctx;
        float expected;
    } cases[] = {
        {"1 + 2 * 3", {}, 7},
        {"10 / 4", {}, 2.5f},
        {"7.9 % 3.2", {}, 1},
        {"-7 % 3", {}, -1},
        {"2 >= 2", {}, 1},
        {"2 < 1", {}, 0},
        {"2 != 1 && 0 || 1", {}, 1},
        {"parm2", lit, 0.75f},
        {"parm0", entity, 0.2f},
        {"parm4", entity, -3},
        {"time * 2", entity, 4},
        {"parm7 + global3 + fragmentShaders", {}, 3},
        {"sound + distance", {}, 0.5f},
        {"sinTable[0.125]", {}, 0.5f},
        {"sinTable[1.25]", {}, 1},
        {"sinTable[-0.25]", {}, -1},
        {"ramp[0.6]", {}, 20},
        {"edge[5]", {}, 2},
        {"edge[-5]", {}, 1},
        {"sinTable[0.25] - 1", {}, 0},
        {"1 - -1", {}, 2},
    };
    // Table positions are scaled by the number of values. sinTable[0.125] is 0.125 * 4 = 0.5,
    // halfway between 0 and 1, and 1.25 wraps to 0.25, which is entry 1. ramp[0.6] gives 2.4 and
    // snaps down to entry 2, while edge stops at its first or last value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(c.expected, Eval(c.text, -7.0f, c.ctx));
    }
}

// Two kinds of fallback: a zero divisor returns the left operand and evaluation goes on, while an
// unusable table or position abandons the expression and returns the caller's default.
TEST_F(MaterialExpression, UnsafeStepsGiveTheDividendOrTheDefault) {
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"5 / 0", 5},             // division by zero: the dividend
        {"5 % 0", 5},             // remainder by zero too
        {"5 % 0.5", 5},           // a divisor whose integer part is 0
        {"1e30 % 7", std::fmod(1e30f, 7.0f)}, // beyond int without overflow
        {"none[0.5]", -7},        // a table without values
        {"1e30 table", -7},       // an index that names no table
        {"sinTable[1e38 * 1e38]", -7}, // an infinite position
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(c.expected, Eval(c.text));
    }
}

TEST_F(MaterialExpression, MistakesLeaveItInactiveOrShort) {
    // One closing bracket too many makes the whole expression inactive, and an inactive expression
    // evaluates to the default without running its operations.
    shaderExpression_t brackets = Parse("(1 + 2))");
    EXPECT_FALSE(brackets.active);
    EXPECT_TRUE(log.Has("invalid infix expression in shader"));
    EXPECT_FLOAT_EQ(-7, RB_EvalExpression(&brackets, -7));

    std::string forty = "1";
    // Forty numbers and 39 additions make 79 operations, more than the record takes. The parser
    // must still consume the rest of the line, or the leftover tokens would be read as the next
    // keyword.
    for (int i = 0; i < 39; i++) forty += " + 1";
    std::string text = forty + "\nafter";
    const char* p = text.c_str();
    shaderExpression_t tooLong{};
    ParseMaterialExpression(&p, &tooLong);
    EXPECT_FALSE(tooLong.active);
    EXPECT_TRUE(log.Has("too many arithmetic expression operations in shader"));
    EXPECT_STREQ("after", p);

    // An unknown word is reported and skipped. What remains is an addition with one operand, which
    // only the evaluator notices.
    shaderExpression_t unknown = Parse("foo + 1");
    EXPECT_TRUE(log.Has("unknown token 'foo' for arithmetic expression in shader"));
    EXPECT_EQ("c 1, +", Ops(unknown));
    EXPECT_FLOAT_EQ(-7, RB_EvalExpression(&unknown, -7));
    EXPECT_TRUE(log.Has("has numOps < 2 for binary operator +"));

    // The operator's own name is accepted as a token, which is how an operation with no operand
    // can be reached at all.
    EXPECT_FLOAT_EQ(-7, Eval("neg"));
    EXPECT_TRUE(log.Has("has numOps < 1 for unary - operator"));
    EXPECT_FLOAT_EQ(-7, Eval("table"));
    EXPECT_TRUE(log.Has("has numOps < 1 for table operator"));
    // A lone comma leaves an expression without operations, and a null expression is allowed as
    // well; both give the default.
    EXPECT_FLOAT_EQ(-7, Eval(","));
    EXPECT_FLOAT_EQ(3, RB_EvalExpression(nullptr, 3));
}

TEST_F(MaterialExpression, LongBracketRunsStayWithinTheRecord) {
    // "[" and "]" add two entries each; near the limit they must not overflow.
    for (int n = 1; n <= 20; n++) {
        std::string text;
        // Builds n nested lookups around one operand, from a single one up to twenty, so the run
        // passes through the lengths just below and just above the limit.
        for (int i = 0; i < n; i++) text += "sinTable[";
        text += "time";
        for (int i = 0; i < n; i++) text += "]";
        shaderExpression_t exp = Parse(text);
        EXPECT_LE(exp.numOps, MAX_EXPRESSION_OPS);
        // Expressions that were cut short are evaluated too. The exact value is not fixed, but it
        // must be finite, be it a table value or the default.
        float value = RB_EvalExpression(&exp, -7);
        EXPECT_TRUE(std::isfinite(value));
    }
}

} // namespace
