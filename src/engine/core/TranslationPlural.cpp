// Plural-Forms parser (recursive descent, C precedence) and evaluator.
#include "engine/core/TranslationPlural.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace Translation {

namespace {

using Op = PluralForms::Op;
using Node = PluralForms::Node;

// Turns the plural rule of a catalogue header into a small expression tree and computes from it
// which form a count takes. Parse cuts the form count and the expression out of the header text,
// ParseExpression checks the limits and runs the parser, and the finished nodes are moved into the
// PluralForms object only on success. Nodes live in one flat vector and refer to their operands by
// index, with -1 for no operand; the parsing rules also return -1 for failure. Evaluation walks
// the tree from its root and falls back to form 0 when the rule gives no usable result.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Builds the node list. Every node records its depth, and both the parser's own
// recursion and the tree depth are capped, so hostile headers cannot exhaust the stack
// here or in the evaluator.
class Parser {
public:
    Parser(Str::StringRef text, std::vector<Node>& nodes) : text_(text), nodes_(nodes) {}

    // A complete expression must also use up the text: "n != 1 )" parses up to the bracket and is
    // then refused at offset 7. error is written only on failure.
    bool Run(int& root, std::string& error) {
        root = Ternary();
        if (root >= 0) {
            SkipBlanks();
            if (pos_ != text_.size()) Fail("unexpected character");
        }
        if (!error_.empty()) {
            error = Str::Format("%s at offset %u of plural expression", error_, static_cast<unsigned>(pos_));
            return false;
        }
        return true;
    }

private:
    void Fail(const char* why) {
        // Keeps the first reason, because callers may report failures of their own while the
        // recursion unwinds.
        if (error_.empty()) error_ = why;
    }
    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) pos_++;
    }
    // Consumes the token when it is next.
    bool Accept(const char* token) {
        SkipBlanks();
        size_t len = std::char_traits<char>::length(token);
        // The length is tested first so that a token longer than the remaining text cannot match.
        // Skipped blanks stay skipped when the token is refused.
        if (text_.size() - pos_ < len || text_.substr(pos_, len) != Str::StringRef(token, len)) return false;
        // "<" must not eat the first half of "<=", "!" not that of "!=", and so on.
        if (len == 1 && pos_ + 1 < text_.size() && text_[pos_ + 1] == '=' &&
            (token[0] == '<' || token[0] == '>' || token[0] == '!' || token[0] == '='))
            return false;
        pos_ += len;
        return true;
    }

    // Appends a node and returns its index. Operands are made before their operator, so their
    // depths are already known: for "n != 1" the nodes are N (0), CONST (1) and NE (2), with
    // depths 1, 1 and 2.
    int Make(Op op, int a = -1, int b = -1, int c = -1, unsigned long value = 0) {
        if (!error_.empty()) return -1;
        if (nodes_.size() >= MAX_PLURAL_NODES) {
            Fail("expression too long");
            return -1;
        }
        unsigned depth = 1;
        for (int child : {a, b, c}) {
            if (child >= 0) depth = std::max(depth, depths_[child] + 1);
        }
        // Needed besides the recursion guard: a chain such as "n+n+n+n" is parsed by a loop
        // without deeper recursion, yet its tree is 4 deep, and Eval recurses along it.
        if (depth > MAX_PLURAL_DEPTH) {
            Fail("expression nested too deeply");
            return -1;
        }
        nodes_.push_back({op, value, a, b, c});
        depths_.push_back(depth);
        return static_cast<int>(nodes_.size() - 1);
    }

    // Guards the parser's recursion; a level is entered by each nested rule.
    struct Level {
        explicit Level(Parser& p) : p_(p) {
            // The level is counted even when it is over the cap, because the destructor takes it
            // back in either case. The guard cannot stop the rule itself, so the rules test error_
            // right after creating it.
            if (++p_.level_ > MAX_PLURAL_DEPTH) p_.Fail("expression nested too deeply");
        }
        ~Level() { p_.level_--; }
        Parser& p_;
    };

    // Both branches are parsed by this same rule, which makes the operator group to the right:
    // "n==1 ? 0 : n==2 ? 1 : 2" takes the second condition as the else branch of the first.
    int Ternary() {
        Level guard(*this);
        if (!error_.empty()) return -1;
        int cond = Binary(0);
        if (cond < 0) return -1;
        if (!Accept("?")) return cond;
        int yes = Ternary();
        if (yes < 0) return -1;
        if (!Accept(":")) {
            Fail("expected ':'");
            return -1;
        }
        int no = Ternary();
        if (no < 0) return -1;
        return Make(Op::COND, cond, yes, no);
    }

    // Binary operators by precedence, lowest first; each level is left-associative.
    struct BinaryOp {
        const char* token;
        Op op;
    };
    static constexpr int LEVELS = 6;

    // Each level parses its operands one level higher, so tighter operators end up deeper in the
    // tree. The loop folds each result into the left operand: "n - 1 - 1" becomes (n - 1) - 1.
    // Without parentheses this recursion is at most LEVELS deep, so it takes no guard of its own.
    int Binary(int level) {
        static const BinaryOp ops[LEVELS][4] = {
            {{"||", Op::OR}},
            {{"&&", Op::AND}},
            {{"==", Op::EQ}, {"!=", Op::NE}},
            {{"<=", Op::LE}, {">=", Op::GE}, {"<", Op::LT}, {">", Op::GT}},
            {{"+", Op::ADD}, {"-", Op::SUB}},
            {{"*", Op::MUL}, {"/", Op::DIV}, {"%", Op::MOD}},
        };
        if (level == LEVELS) return Unary();
        int left = Binary(level + 1);
        while (left >= 0) {
            const BinaryOp* found = nullptr;
            for (const BinaryOp& candidate : ops[level]) {
                // Rows with fewer than four operators are padded with null tokens, which must not
                // reach Accept.
                if (candidate.token && Accept(candidate.token)) {
                    found = &candidate;
                    break;
                }
            }
            if (!found) break;
            int right = Binary(level + 1);
            if (right < 0) return -1;
            left = Make(found->op, left, right);
        }
        return left;
    }

    int Unary() {
        if (Accept("!")) {
            // Each "!" recurses once more, so a long run of them has to count towards the cap.
            Level guard(*this);
            if (!error_.empty()) return -1;
            // Taking a unary operand and not a whole expression binds "!" tightest: "!n == 1"
            // means (!n) == 1.
            int operand = Unary();
            if (operand < 0) return -1;
            return Make(Op::NOT, operand);
        }
        return Primary();
    }

    int Primary() {
        SkipBlanks();
        if (pos_ == text_.size()) {
            Fail("unexpected end");
            return -1;
        }
        char c = text_[pos_];
        if (c == 'n') {
            pos_++;
            return Make(Op::N);
        }
        if (IsDigit(c)) {
            unsigned long value = 0;
            while (pos_ < text_.size() && IsDigit(text_[pos_])) {
                unsigned digit = text_[pos_] - '0';
                // Tests for overflow before multiplying, since unsigned arithmetic would wrap
                // silently. With a 64-bit unsigned long, 1844674407370955161 may still be followed
                // by the digit 5, but not by 6.
                if (value > (std::numeric_limits<unsigned long>::max() - digit) / 10) {
                    Fail("number too large");
                    return -1;
                }
                value = value * 10 + digit;
                pos_++;
            }
            return Make(Op::CONST, -1, -1, -1, value);
        }
        if (c == '(') {
            pos_++;
            // Goes back to the lowest precedence inside the parentheses. Ternary enters a level,
            // so nested parentheses are capped too; they add no node of their own.
            int inner = Ternary();
            if (inner < 0) return -1;
            if (!Accept(")")) {
                Fail("expected ')'");
                return -1;
            }
            return inner;
        }
        Fail("unexpected character");
        return -1;
    }

    Str::StringRef text_;
    std::vector<Node>& nodes_;
    // Runs parallel to nodes_, index for index, so the node vector handed in must start empty.
    std::vector<unsigned> depths_;
    size_t pos_ = 0;
    unsigned level_ = 0;
    std::string error_;
};

// Finds "key" followed by optional blanks and "=" and returns the offset after the "=".
bool FindAssignment(Str::StringRef text, Str::StringRef key, size_t from, size_t& after) {
    for (size_t i = from; i + key.size() <= text.size(); i++) {
        if (text.substr(i, key.size()) != key) continue;
        // Whole words only: "plural" must not match inside "nplurals".
        if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_')) continue;
        size_t j = i + key.size();
        while (j < text.size() && IsBlank(text[j])) j++;
        if (j < text.size() && text[j] == '=') {
            after = j + 1;
            return true;
        }
    }
    // Reached also when the word occurs but is not followed by "=", since the loop goes on
    // searching after such a match.
    return false;
}

} // namespace

// Until a catalogue brings its own rule, the default has two forms: form 0 for a count of 1 and
// form 1 for other counts, including 0.
PluralForms::PluralForms() : numForms_(2), root_(-1) {
    std::string error;
    ParseExpression("n != 1", 2, *this, error);
}

bool PluralForms::ParseExpression(Str::StringRef expression, unsigned numForms, PluralForms& out,
                                  std::string& error) {
    // At least one form is required because Evaluate falls back to form 0.
    if (numForms < 1 || numForms > MAX_PLURAL_FORMS) {
        error = Str::Format("nplurals must be between 1 and %u", MAX_PLURAL_FORMS);
        return false;
    }
    if (expression.size() > MAX_PLURAL_TEXT) {
        error = "plural expression too long";
        return false;
    }
    std::vector<Node> nodes;
    int root;
    // The parser fills a local vector, so a refused expression leaves out with the rule it had
    // before.
    if (!Parser(expression, nodes).Run(root, error)) return false;
    out.numForms_ = numForms;
    out.nodes_ = std::move(nodes);
    out.root_ = root;
    return true;
}

// From "nplurals=2; plural=n != 1;" this takes the count 2 and the expression "n != 1" up to the
// semicolon. Text around the two assignments is ignored, so a whole header can be passed.
bool PluralForms::Parse(Str::StringRef text, PluralForms& out, std::string& error) {
    size_t pos;
    if (!FindAssignment(text, "nplurals", 0, pos)) {
        error = "no nplurals";
        return false;
    }
    while (pos < text.size() && IsBlank(text[pos])) pos++;
    unsigned long numForms = 0;
    size_t digits = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        // Anything past the cap is refused below, so stop growing there.
        if (numForms <= MAX_PLURAL_FORMS) numForms = numForms * 10 + (text[pos] - '0');
        pos++;
        digits++;
    }
    // Digits are counted separately because the value alone cannot tell "nplurals=0" from a
    // missing number.
    if (digits == 0) {
        error = "nplurals is not a number";
        return false;
    }
    // Searches from the start again, so the two assignments may come in either order.
    if (!FindAssignment(text, "plural", 0, pos)) {
        error = "no plural expression";
        return false;
    }
    // The semicolon is optional; without one the expression runs to the end of the text.
    size_t end = pos;
    while (end < text.size() && text[end] != ';') end++;
    // numForms stopped growing past the cap, so it fits; ParseExpression refuses it.
    return ParseExpression(text.substr(pos, end - pos), static_cast<unsigned>(numForms), out, error);
}

// Returns false when a division or modulo by zero is actually reached, and the failure passes up
// through the callers. The recursion goes no deeper than the cap enforced when the nodes were
// made.
bool PluralForms::Eval(int node, unsigned long n, unsigned long& out) const {
    const Node& e = nodes_[node];
    unsigned long a = 0, b = 0;
    switch (e.op) {
    case Op::N: out = n; return true;
    case Op::CONST: out = e.value; return true;
    case Op::NOT:
        if (!Eval(e.a, n, a)) return false;
        out = !a;
        return true;
    case Op::AND:
        if (!Eval(e.a, n, a)) return false;
        // Stops early as in C, which matters for more than speed: "n != 0 && 10 % n == 0" gives 0
        // for n = 0 where evaluating the right side would fail.
        if (!a) {
            out = 0;
            return true;
        }
        if (!Eval(e.b, n, b)) return false;
        out = b != 0;
        return true;
    case Op::OR:
        if (!Eval(e.a, n, a)) return false;
        if (a) {
            out = 1;
            return true;
        }
        if (!Eval(e.b, n, b)) return false;
        out = b != 0;
        return true;
    case Op::COND:
        if (!Eval(e.a, n, a)) return false;
        // Only the chosen branch is evaluated, so a division by zero in the other one does no
        // harm.
        return Eval(a ? e.b : e.c, n, out);
    default: break;
    }
    // The operators left from here on need both operands.
    if (!Eval(e.a, n, a) || !Eval(e.b, n, b)) return false;
    switch (e.op) {
    case Op::MUL: out = a * b; return true;
    case Op::DIV:
        if (b == 0) return false;
        out = a / b;
        return true;
    case Op::MOD:
        if (b == 0) return false;
        out = a % b;
        return true;
    case Op::ADD: out = a + b; return true;
    // Unsigned arithmetic wraps: for n = 0, "n - 1" is the largest unsigned long, so "n - 1 < 5"
    // is false.
    case Op::SUB: out = a - b; return true;
    case Op::LT: out = a < b; return true;
    case Op::GT: out = a > b; return true;
    case Op::LE: out = a <= b; return true;
    case Op::GE: out = a >= b; return true;
    case Op::EQ: out = a == b; return true;
    case Op::NE: out = a != b; return true;
    default: return false;
    }
}

bool PluralForms::EvaluateRaw(unsigned long n, unsigned long& value) const {
    if (root_ < 0) return false;
    return Eval(root_, n, value);
}

unsigned PluralForms::Evaluate(unsigned long n) const {
    unsigned long value;
    // value is read only after a successful evaluation, as || stops at the first true test. The
    // result is always below the form count: with two forms and the rule "n", a count of 1 gives
    // form 1, but a count of 7 gives form 0.
    if (!EvaluateRaw(n, value) || value >= numForms_) return 0;
    return static_cast<unsigned>(value);
}

} // namespace Translation
