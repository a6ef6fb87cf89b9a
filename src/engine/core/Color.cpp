// Colour codes.
#include "engine/core/Color.h"

#include "engine/core/LegacyString.h"

namespace Str {
// Splits text with inline colour codes into tokens and turns colours back into codes. ParseToken
// classifies what starts at one position and returns its end, from which the caller goes on. Walk
// repeats that over a terminated copy up to the end token, and the length and strip functions pick
// the token kinds they need from it. Hex digit values are computed without a check, so HexRun has
// to accept the digits first.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
} // namespace Str

namespace Color {

const Color ColorTable[32] = {
    {0.2f, 0.2f, 0.2f, 1},   {1, 0, 0, 1},          {0, 1, 0, 1},          {1, 1, 0, 1},
    {0, 0, 1, 1},            {0, 1, 1, 1},          {1, 0, 1, 1},          {1, 1, 1, 1},
    {1, 0.5f, 0, 1},         {0.5f, 0.5f, 0.5f, 1}, {0.75f, 0.75f, 0.75f, 1}, {0.75f, 0.75f, 0.75f, 1},
    {0, 0.5f, 0, 1},         {0.5f, 0.5f, 0, 1},    {0, 0, 0.5f, 1},       {0.5f, 0, 0, 1},
    {0.5f, 0.25f, 0, 1},     {1, 0.6f, 0.1f, 1},    {0, 0.5f, 0.5f, 1},    {0.5f, 0, 0.5f, 1},
    {0, 0.5f, 1, 1},         {0.5f, 0, 1, 1},       {0.2f, 0.6f, 0.8f, 1}, {0.8f, 1, 0.8f, 1},
    {0, 0.4f, 0.2f, 1},      {1, 0, 0.2f, 1},       {0.7f, 0.1f, 0.1f, 1}, {0.6f, 0.2f, 0, 1},
    {0.8f, 0.6f, 0.2f, 1},   {0.6f, 0.6f, 0.2f, 1}, {1, 1, 0.75f, 1},      {1, 1, 0.5f, 1},
};

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when the n bytes from p are hex digits; stops at the terminator.
bool HexRun(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!IsHex(p[i])) return false;
    return true;
}

} // namespace

Token ParseToken(const Parser& parser, const char* p) {
    if (!parser.text || !p || !*p) return {nullptr, p, Token::END, {}};
    if (*p == '^') {
        char c = p[1];
        if (c == '^') return {p, p + 2, Token::ESCAPED_CARET, {}};
        if (c == '*') return {p, p + 2, Token::COLOR, parser.defaultColor};
        char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        int index = upper - '0';
        // Digits, the signs behind them and letters up to O pick an entry. The mask folds lower
        // case onto upper: 'a' - '0' is 49, and 49 & 31 is 17, the same as for 'A'. X gives 40,
        // which leaves it free for the hex form.
        if (index >= 0 && index < 32) return {p, p + 2, Token::COLOR, ColorTable[(c - '0') & 31]};
        if ((c == 'x' || c == 'X') && HexRun(p + 2, 3)) {
            const float scale = 1.0f / 15.0f;
            Color color{Str::HexDigitValue(p[2]) * scale, Str::HexDigitValue(p[3]) * scale,
                        Str::HexDigitValue(p[4]) * scale, 1};
            return {p, p + 5, Token::COLOR, color};
        }
        if (c == '#' && HexRun(p + 2, 6)) {
            const float scale = 1.0f / 255.0f;
            // For "^#ff8000", ff gives 15 * 16 + 15 = 255 and so red 1; 80 gives 128, a green of
            // about 0.5.
            auto channel = [&](int i) { return (Str::HexDigitValue(p[i]) * 16 + Str::HexDigitValue(p[i + 1])) * scale; };
            return {p, p + 8, Token::COLOR, {channel(2), channel(4), channel(6), 1}};
        }
        // A caret that opens no code is visible itself, and only its one byte is taken: "^x12"
        // yields four characters.
        return {p, p + 1, Token::CHARACTER, {}};
    }
    // Q_UTF8_Width stops at the terminator, so the token never passes the end.
    return {p, p + Q_UTF8_Width(p), Token::CHARACTER, {}};
}

namespace {
// Colour codes are defined on terminated texts: work on a terminated copy.
template <typename F> void Walk(Str::StringRef text, F&& f) {
    std::string copy = text.str();
    Parser parser{copy.c_str(), White};
    // Tokens point into the local copy, so f must not keep them.
    for (Token t = ParseToken(parser, copy.c_str()); t.kind != Token::END; t = ParseToken(parser, t.end)) f(t);
}
} // namespace

int VisibleLength(Str::StringRef text) {
    int length = 0;
    Walk(text, [&](const Token& t) {
        if (t.kind == Token::CHARACTER || t.kind == Token::ESCAPED_CARET) ++length;
    });
    return length;
}

// "^1a^^1" becomes "a^1". The result is plain text: parsed again, it would show a colour code.
std::string StripColors(Str::StringRef text) {
    std::string out;
    out.reserve(text.size());
    Walk(text, [&](const Token& t) {
        if (t.kind == Token::CHARACTER) out.append(t.begin, t.end);
        else if (t.kind == Token::ESCAPED_CARET) out += '^';
    });
    return out;
}

std::string ToString(const Color& color) {
    int bytes[3];
    const float channels[3] = {color.red, color.green, color.blue};
    for (int i = 0; i < 3; ++i) {
        float scaled = channels[i] * 255.0f;
        // Out-of-range channels (and NaN) have no meaningful byte; keep the cast defined.
        bytes[i] = scaled > -2147483648.0f && scaled < 2147483648.0f ? static_cast<int>(scaled) & 0xFF : 0;
    }
    std::string out;
    // A multiple of 17 is one hex digit doubled, so the short form loses nothing: bytes 0, 17, 34
    // give ^x012, while 0, 18, 0 need ^#001200.
    if (bytes[0] % 17 == 0 && bytes[1] % 17 == 0 && bytes[2] % 17 == 0) {
        out = "^x";
        for (int b : bytes) out += Str::NibbleToHex(b & 0xF);
        return out;
    }
    out = "^#";
    for (int b : bytes) {
        out += Str::NibbleToHex(b >> 4);
        out += Str::NibbleToHex(b & 0xF);
    }
    return out;
}

} // namespace Color
