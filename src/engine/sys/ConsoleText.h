// Text handling of the terminal console that needs no terminal: colour-code
// scanning, the colour mapping to the 16 terminal colours, ANSI conversion,
// removal of terminal control sequences, the piped-input line buffer and the
// scroll-back. Pure functions and single-owner classes; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "common/String.h"
#include "engine/core/TerminalText.h"

namespace Console {

struct RGBA {
    float r, g, b, a;
};

// One token of a text with caret colour codes.
struct ColorToken {
    enum Kind { END, CHARACTER, ESCAPED_CARET, COLOR };
    Kind kind;
    size_t begin;
    size_t end;
    RGBA color;
};

// Reads the token at pos; "^*" gives defaultColor. Stops at a NUL byte.
ColorToken ParseColorToken(Str::StringRef text, size_t pos, RGBA defaultColor);
// Number of visible characters (UTF-8 sequences and escaped carets).
int VisibleLength(Str::StringRef text);

// The terminal colour 0..15 nearest to a colour (8..15 the bright ones).
int MapColor(float r, float g, float b);

// Colour codes turned into ANSI sequences (a reset before every newline,
// "^*" a plain reset, "^^" one caret).
std::string AnsiColorText(Str::StringRef text);

// Splits a byte stream into lines without losing bytes: data without a line
// feed waits for more, a line longer than MAX_LINE comes out in pieces of
// MAX_LINE bytes, and what is left at the end of input is a last line.
class LineBuffer {
public:
    static constexpr size_t MAX_LINE = 16384;

    void Feed(const char* data, size_t length);
    // End of input: the rest, if any, becomes the last line.
    void FeedEnd();
    // Takes the next finished line (line feed removed); false when none.
    bool NextLine(std::string& out);
    // Bytes waiting for a line feed.
    size_t Pending() const { return pending_.size() - start_; }

private:
    std::string pending_;
    size_t start_ = 0;
    bool ended_ = false;
};

// The newest raw log text, kept below SIZE bytes. When an append would reach
// SIZE, the older half goes (cut at a line start); a single text of HALF
// bytes or more keeps only its last part.
class Scrollback {
public:
    static constexpr size_t SIZE = 65536;
    static constexpr size_t HALF = SIZE / 2;

    Scrollback() { buffer_.reserve(SIZE); }
    void Append(Str::StringRef text);
    const std::string& Text() const { return buffer_; }
    void Clear() { buffer_.clear(); }

private:
    std::string buffer_;
};

} // namespace Console
