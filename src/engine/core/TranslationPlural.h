// Plural-Forms rules of PO catalogues: "nplurals=N; plural=EXPR;" parsed once, evaluated per count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/String.h"

namespace Translation {

// Limits for rules read from untrusted catalogue headers. Real languages use at
// most six forms and expressions a dozen levels deep.
constexpr unsigned MAX_PLURAL_FORMS = 64;
constexpr unsigned MAX_PLURAL_DEPTH = 64;
constexpr unsigned MAX_PLURAL_NODES = 1024;
constexpr size_t MAX_PLURAL_TEXT = 4096;

// A parsed rule. The default is the Germanic one: nplurals=2; plural=(n != 1).
// Safe to copy; evaluation touches only the object and may run on any thread.
class PluralForms {
public:
    PluralForms();

    // Parses a header value such as "nplurals=3; plural=n%10==1 ? 0 : 1;".
    // On failure returns false, leaves out unchanged and puts the reason in error.
    static bool Parse(Str::StringRef text, PluralForms& out, std::string& error);
    // Parses just the C-like expression over n, with the given number of forms.
    static bool ParseExpression(Str::StringRef expression, unsigned numForms, PluralForms& out, std::string& error);

    unsigned NumForms() const { return numForms_; }
    // The form index for n. A failed evaluation (division by zero) or an
    // index not below NumForms gives form 0, as gettext does.
    unsigned Evaluate(unsigned long n) const;
    // The raw value of the expression; false on a division by zero.
    bool EvaluateRaw(unsigned long n, unsigned long& value) const;

    enum class Op : uint8_t {
        N, CONST, NOT, MUL, DIV, MOD, ADD, SUB, LT, GT, LE, GE, EQ, NE, AND, OR, COND,
    };
    struct Node {
        Op op;
        unsigned long value; // CONST only
        int a, b, c;         // operand node indexes, -1 when unused
    };

private:
    bool Eval(int node, unsigned long n, unsigned long& out) const;

    unsigned numForms_;
    std::vector<Node> nodes_;
    int root_;
};

} // namespace Translation
