// Inline colour codes ("^1", "^x0f0", "^#ff8000", "^*", "^^") and the 32-entry
// colour table. Parsing allocates nothing; any thread.
#pragma once

#include <string>

#include "common/String.h"

namespace Str {
// The value of a character known to be a hex digit.
int HexDigitValue(char c);
} // namespace Str

namespace Color {

struct Color {
    float red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const Color& a, const Color& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    }
};

extern const Color ColorTable[32];
constexpr Color White{1, 1, 1, 1};

struct Token {
    enum Kind { END = 0, CHARACTER = 1, ESCAPED_CARET = 2, COLOR = 3 };
    const char* begin; // null for the end token
    const char* end;
    Kind kind;
    Color color;
};

// A NUL-terminated text and the colour "^*" selects.
struct Parser {
    const char* text;
    Color defaultColor;
};

Token ParseToken(const Parser& parser, const char* position);
int VisibleLength(Str::StringRef text);
std::string StripColors(Str::StringRef text);
std::string ToString(const Color& color);

} // namespace Color
