// Material expressions: infix text to postfix operations, and their evaluation.
#include "engine/renderer/materials/tr_shader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/LegacyString.h"
#include "engine/core/Parse.h"
#include "engine/renderer/materials/tr_shader_local.h"

namespace {

// Turns a material's infix arithmetic into a postfix list once, so that its value can be computed
// later without reading text again. The parser tokenizes up to a comma or line end, wraps the
// result in brackets, marks the minus signs that are signs, then reorders everything with an
// operator stack. The active flag is set last, and evaluation returns the caller's default for a
// list without it. Both halves share one table indexed by opcode, which supplies spellings,
// precedences and the names used in warnings.
struct OpInfo {
    const char* name;
    int precedence; // 0: not an operator
};

// Rows are indexed by opcode, so their order must follow the enumerators. A higher precedence
// binds tighter, and the names double as the spellings accepted in scripts.
const OpInfo opInfos[OP_COUNT] = {
    {"bad", 0}, {"&&", 2}, {"||", 1}, {">=", 4}, {"<=", 4}, {"==", 3}, {"!=", 3}, {"+", 5}, {"-", 5},
    {"/", 6}, {"%", 6}, {"*", 6}, {"neg", 7}, {"<", 4}, {">", 4}, {"(", 0}, {")", 0}, {"[", 0}, {"]", 0},
    {"c", 0}, {"time", 0}, {"parm0", 0}, {"parm1", 0}, {"parm2", 0}, {"parm3", 0}, {"parm4", 0},
    {"parm5", 0}, {"parm6", 0}, {"parm7", 0}, {"parm8", 0}, {"parm9", 0}, {"parm10", 0}, {"parm11", 0},
    {"global0", 0}, {"global1", 0}, {"global2", 0}, {"global3", 0}, {"global4", 0}, {"global5", 0},
    {"global6", 0}, {"global7", 0}, {"fragmentShaders", 0}, {"frameBufferObjects", 0}, {"sound", 0},
    {"distance", 0}, {"table", 8},
};

// The range tests depend on the order of the enumerators. OP_TABLE lies outside the operator range
// and needs its own test.
bool IsOperator(int op) { return (op >= OP_LAND && op <= OP_GT) || op == OP_TABLE; }
bool IsOperand(int op) { return op >= OP_NUM && op <= OP_DISTANCE; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One token of the expression's own tokenizer; empty at a line end (which is
// consumed) or at the end of the text (the position becomes null).
std::string NextToken(const char** text) {
    const char* p = *text;
    if (!p) return "";
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0') {
            *text = nullptr;
            return "";
        }
        if (c == '\n') {
            *text = p + 1;
            return "";
        }
        // Control bytes and bytes from 127 up count as blanks, so they separate tokens but are
        // never reported as unknown ones.
        if (c <= ' ' || c >= 127) {
            p++;
            continue;
        }
        // The line break is left in place, so the next turn of the loop still ends the expression
        // there.
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') p++;
            continue;
        }
        // A block comment may span line breaks, in which case the expression continues on the line
        // where the comment closes.
        if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) p++;
            if (*p) p += 2;
            continue;
        }
        break;
    }

    std::string token;
    // Overlong quoted text is cut, but it is still consumed up to the closing quote so that the
    // rest is not read as further tokens.
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            if (token.size() < static_cast<size_t>(MAX_TOKEN_CHARS - 1)) token += *p;
            p++;
        }
        if (*p == '"') p++;
    } else if (IsDigit(*p) || (p[0] == '.' && IsDigit(p[1]))) {
        while (IsDigit(*p) || *p == '.') token += *p++;
        // The exponent and its sign belong to the number: "1.5e-3" is one token, not a
        // subtraction.
        if (*p == 'e' || *p == 'E') {
            token += *p++;
            if (*p == '+' || *p == '-') token += *p++;
            while (IsDigit(*p)) token += *p++;
        }
    } else if (IsLetter(*p) || *p == '_') {
        while (IsLetter(*p) || IsDigit(*p) || *p == '_') token += *p++;
    } else {
        // Pairs are tried before single characters, otherwise "<=" would come out as "<" and "=".
        static const char* const pairs[] = {"&&", "||", "<=", ">=", "==", "!="};
        for (const char* pair : pairs) {
            if (p[0] == pair[0] && p[1] == pair[1]) {
                token.assign(pair, 2);
                break;
            }
        }
        if (token.empty()) token = *p;
        p += token.size();
    }
    *text = p;
    return token;
}

// Ignores case and returns -1 for a word that is in no row.
int FindOpcode(const char* name) {
    for (int op = 0; op < OP_COUNT; op++) {
        if (!Q_stricmp(name, opInfos[op].name)) return op;
    }
    return -1;
}

} // namespace

// On every early return exp stays inactive, even if some operations were already written to it.
void ParseMaterialExpression(const char** text, shaderExpression_t* exp) {
    exp->numOps = 0;
    exp->active = false;

    // Room for the closing bracket appended after the last token.
    expressionOp_t infix[MAX_EXPRESSION_OPS + 1];
    int numInfix = 0;
    // This bracket pairs with the one appended after the last token. Closing it flushes the
    // operators still waiting, and it gives the first operator a non-empty stack.
    infix[numInfix++] = {OP_LPAREN, 0.0f};
    // Holds the latest number or table index, which brackets and the plain word "table" take as
    // their value. Named operands and operators reset it to zero.
    float carried = 0.0f;

    for (;;) {
        std::string token = NextToken(text);
        if (token.empty() || token == ",") break;

        expressionOp_t add[2];
        int numAdd = 0;
        if (IsDigit(token[0]) || (token[0] == '.' && IsDigit(token[1]))) {
            carried = static_cast<float>(std::strtod(token.c_str(), nullptr));
            add[numAdd++] = {OP_NUM, carried};
        } else {
            char tableName[MAX_QPATH];
            Q_strncpyz(tableName, token.c_str(), sizeof(tableName));
            // Tables are looked up first, so a table named like a built-in word hides that word.
            const funcTable_t* table = R_FindFuncTable(tableName);
            int op = table ? OP_TABLE : FindOpcode(token.c_str());
            if (table) {
                carried = table->index;
                add[numAdd++] = {OP_TABLE, carried};
            } else if (op == OP_LBRACKET) {
                // The added parenthesis groups the index: "t[x + 1]" becomes t [ ( x + 1 ) ],
                // which leads to the postfix order x 1 + t.
                add[numAdd++] = {OP_LBRACKET, carried};
                add[numAdd++] = {OP_LPAREN, 0.0f};
            } else if (op == OP_RBRACKET) {
                add[numAdd++] = {OP_RPAREN, 0.0f};
                add[numAdd++] = {OP_RBRACKET, carried};
            } else if (op == OP_NUM) {
                carried = 0.0f;
                add[numAdd++] = {OP_NUM, 0.0f};
            } else if (op == OP_TABLE) {
                add[numAdd++] = {OP_TABLE, carried};
                carried = 0.0f;
            } else if (op > OP_BAD) {
                carried = 0.0f;
                add[numAdd++] = {op, 0.0f};
            } else {
                ShaderWarn("unknown token '%s' for arithmetic expression in shader '%s'", token, shader.name);
                continue;
            }
        }
        // The tokens of one step are added together or not at all. Stopping at this limit leaves
        // the array's extra slot for the final bracket.
        if (numInfix + numAdd > MAX_EXPRESSION_OPS) {
            ShaderWarn("too many arithmetic expression operations in shader '%s'", shader.name);
            SkipRestOfLine(text);
            return;
        }
        for (int i = 0; i < numAdd; i++) infix[numInfix++] = add[i];
    }
    infix[numInfix++] = {OP_RPAREN, 0.0f};

    // A "-" that follows no value is a sign. A table's closing "]" ends a
    // value like ")" does, so "t[x] - 1" subtracts.
    for (int i = 1; i < numInfix; i++) {
        // In "-2 - -3" the first minus follows the opening bracket and the third follows an
        // operator, so both become OP_NEG. The middle one follows a number and stays a
        // subtraction.
        int before = infix[i - 1].type;
        if (infix[i].type == OP_SUB && before != OP_RPAREN && before != OP_RBRACKET && !IsOperand(before) &&
            before != OP_TABLE)
            infix[i].type = OP_NEG;
    }

    expressionOp_t stack[MAX_EXPRESSION_OPS + 1];
    int depth = 0;
    auto output = [exp](const expressionOp_t& op) {
        if (exp->numOps < MAX_EXPRESSION_OPS) exp->ops[exp->numOps++] = op;
    };
    // Square brackets match no branch here and drop out, since the parentheses beside them do the
    // grouping.
    for (int i = 0; i < numInfix; i++) {
        const expressionOp_t& op = infix[i];
        if (IsOperand(op.type)) {
            output(op);
        } else if (op.type == OP_LPAREN) {
            stack[depth++] = op;
        } else if (IsOperator(op.type)) {
            // The stack is empty here when an extra ")" has already closed the outer bracket, as
            // in "1) + 2".
            if (depth == 0) {
                ShaderWarn("invalid infix expression in shader '%s'", shader.name);
                return;
            }
            // Popping on equal precedence makes operators group from the left: "8 - 3 - 2" becomes
            // 8 3 - 2 -, which is 3. In "1 + 2 * 3" the "+" waits, giving 1 2 3 * +.
            while (depth > 0 && IsOperator(stack[depth - 1].type) &&
                   opInfos[stack[depth - 1].type].precedence >= opInfos[op.type].precedence)
                output(stack[--depth]);
            stack[depth++] = op;
        } else if (op.type == OP_RPAREN) {
            for (;;) {
                if (depth == 0) {
                    ShaderWarn("invalid infix expression in shader '%s'", shader.name);
                    return;
                }
                expressionOp_t top = stack[--depth];
                if (top.type == OP_LPAREN) break;
                output(top);
            }
        }
    }
    // An empty expression also gets here with no operations, and evaluating it yields the default.
    exp->active = true;
}

namespace {

expressionContext_t backEndContext;

float OperandValue(const expressionOp_t& op, const expressionContext_t& ctx) {
    switch (op.type) {
    case OP_NUM: return op.value;
    case OP_TIME: return ctx.time;
    case OP_PARM0:
    case OP_PARM1:
    case OP_PARM2:
    case OP_PARM3: {
        int i = op.type - OP_PARM0;
        // Light parms are used as they are, while entity colours are scaled from bytes: 51 becomes
        // 0.2.
        return ctx.lightParms ? ctx.lightParms[i] : ctx.entityColor[i] * (1.0f / 255.0f);
    }
    case OP_PARM4: return -ctx.entityTime;
    case OP_SOUND: return 0.5f;
    case OP_DISTANCE: return 0.0f;
    default: return 1.0f; // parm5 to parm11, the globals and the capabilities
    }
}

// An input of 0 to 1 spans the whole table once. On failure result is left untouched.
bool LookUpTable(const expressionOp_t& op, float x, float& result) {
    // Written as a negated range test so that a NaN index fails too.
    if (!(op.value >= 0 && op.value < MAX_SHADER_TABLES)) return false;
    const funcTable_t* table = R_GetFuncTable(static_cast<int>(op.value));
    if (!table || table->numValues == 0) return false;
    double n = table->numValues;
    double position = static_cast<double>(x) * n;
    // Infinities and NaN must be rejected before the casts to int below.
    if (!std::isfinite(position)) return false;
    double whole = std::floor(position);
    double i0 = whole, i1 = whole + 1;
    // With 4 values and x = 0.9 the position is 3.6, so i0 is 3. The neighbour 4 is held at 3 when
    // clamping and wraps to 0 otherwise.
    if (table->clamp) {
        i0 = std::fmin(std::fmax(i0, 0.0), n - 1);
        i1 = std::fmin(std::fmax(i1, 0.0), n - 1);
    } else {
        i0 = std::fmod(i0, n);
        // fmod keeps the sign of its first argument: position -1 in a table of 4 gives -1, which
        // becomes 3.
        if (i0 < 0) i0 += n;
        i1 = std::fmod(i1, n);
        if (i1 < 0) i1 += n;
    }
    float v0 = table->values[static_cast<int>(i0)];
    if (table->snap) {
        result = v0;
        return true;
    }
    float v1 = table->values[static_cast<int>(i1)];
    result = v0 + static_cast<float>(position - whole) * (v1 - v0);
    return true;
}

// Both operands are already computed, so "&&" and "||" skip nothing. Comparisons yield 1 or 0.
float Binary(int op, float a, float b) {
    switch (op) {
    case OP_LAND: return (a != 0 && b != 0) ? 1.0f : 0.0f;
    case OP_LOR: return (a != 0 || b != 0) ? 1.0f : 0.0f;
    case OP_GE: return a >= b ? 1.0f : 0.0f;
    case OP_LE: return a <= b ? 1.0f : 0.0f;
    case OP_LEQ: return a == b ? 1.0f : 0.0f;
    case OP_LNE: return a != b ? 1.0f : 0.0f;
    case OP_LT: return a < b ? 1.0f : 0.0f;
    case OP_GT: return a > b ? 1.0f : 0.0f;
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_MUL: return a * b;
    case OP_DIV: return b == 0 ? a : a / b;
    case OP_MOD: {
        // The remainder of the integer parts, without converting values that
        // do not fit an int; a zero divisor gives the dividend, as "/" does.
        float divisor = std::trunc(b);
        // 7.9 % 3.2 is 7 % 3, or 1. A divisor of 0.5 truncates to zero and returns the dividend
        // with its fraction intact.
        if (divisor == 0 || !std::isfinite(divisor)) return a;
        return std::fmod(std::trunc(a), divisor);
    }
    default: return 0.0f;
    }
}

} // namespace

// The reference is to the shared context itself, so changes made through it affect later calls of
// the overload without a context argument.
expressionContext_t& RB_ExpressionContext() { return backEndContext; }

float RB_EvalExpression(const shaderExpression_t* exp, float defaultValue) {
    return RB_EvalExpression(exp, defaultValue, backEndContext);
}

float RB_EvalExpression(const shaderExpression_t* exp, float defaultValue, const expressionContext_t& ctx) {
    if (!exp || !exp->active) return defaultValue;
    float stack[MAX_EXPRESSION_OPS];
    int depth = 0;
    const int numOps = exp->numOps < MAX_EXPRESSION_OPS ? exp->numOps : MAX_EXPRESSION_OPS;
    for (int i = 0; i < numOps; i++) {
        const expressionOp_t& op = exp->ops[i];
        if (IsOperand(op.type)) {
            if (depth >= MAX_EXPRESSION_OPS) return defaultValue;
            stack[depth++] = OperandValue(op, ctx);
        } else if (op.type == OP_NEG) {
            if (depth < 1) {
                ShaderWarn("shader %s has numOps < 1 for unary - operator", ctx.shaderName);
                return defaultValue;
            }
            stack[depth - 1] = -stack[depth - 1];
        } else if (op.type == OP_TABLE) {
            if (depth < 1) {
                ShaderWarn("shader %s has numOps < 1 for table operator", ctx.shaderName);
                return defaultValue;
            }
            // The slot serves as both input and result, which works because x is passed by value.
            // A failed lookup abandons the whole expression.
            if (!LookUpTable(op, stack[depth - 1], stack[depth - 1])) return defaultValue;
        } else if (IsOperator(op.type)) {
            if (depth < 2) {
                ShaderWarn("shader %s has numOps < 2 for binary operator %s", ctx.shaderName, opInfos[op.type].name);
                return defaultValue;
            }
            // The right operand is on top: for 8 3 - the lower slot holds 8 and receives 5.
            depth--;
            stack[depth - 1] = Binary(op.type, stack[depth - 1], stack[depth]);
        } else {
            return defaultValue;
        }
    }
    return depth > 0 ? stack[0] : defaultValue;
}
