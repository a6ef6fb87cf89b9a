// Formatter and text helpers behind String.h.
#include "common/String.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Str {

namespace {

// Widths and precisions past this are faulty formats; cap them instead of
// letting a format text ask for gigabytes.
constexpr int kMaxFieldWidth = 1 << 16;

bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
// Only ASCII capitals change. Bytes from 0x80 up pass untouched, so UTF-8 text stays intact.
char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Width is a minimum and never cuts. Zero fill needs both the flag and numeric, so text given a 0
// flag is still padded with spaces.
void Pad(std::string& out, const detail::FormatSpec& spec, const char* text, size_t len, bool numeric = false) {
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    if (len >= width) {
        out.append(text, len);
        return;
    }
    size_t fill = width - len;
    if (spec.left) {
        out.append(text, len);
        out.append(fill, ' ');
        return;
    }
    if (numeric && spec.zero) {
        // Zeros go after a sign or a 0x prefix.
        size_t lead = 0;
        // Keeps the sign and prefix in front of the fill: "-42" in width 6 becomes "-00042", and
        // "0x1f" in width 8 becomes "0x00001f".
        if (len > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) lead = 1;
        if (len > lead + 1 && text[lead] == '0' && (text[lead + 1] == 'x' || text[lead + 1] == 'X')) lead += 2;
        out.append(text, lead);
        out.append(fill, '0');
        out.append(text + lead, len - lead);
        return;
    }
    out.append(fill, ' ');
    out.append(text, len);
}

// "%<flags><width>.<precision><length><conversion>" for snprintf, built in a
// fixed buffer: a std::string per conversion was most of the cost.
struct PrintfFormat {
    // Even with all five flags and ten-digit width and precision the text needs 31 bytes with its
    // terminator.
    char text[40];
};

// Collects the digits from the last to the first and then copies them back reversed. The do loop
// makes 0 print as "0"; value must not be negative.
void AppendDecimal(char* out, size_t& len, int value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) out[len++] = digits[--n];
}

// The length text must match the type later given to AppendPrintf, "ll" for long long and empty
// for double. withPrecision is false when the conversion letter was replaced and the precision was
// not meant for an integer.
PrintfFormat PrintfSpec(const detail::FormatSpec& spec, const char* length, char conversion, bool withPrecision = true) {
    PrintfFormat f;
    size_t len = 0;
    f.text[len++] = '%';
    if (spec.left) f.text[len++] = '-';
    if (spec.zero) f.text[len++] = '0';
    if (spec.plus) f.text[len++] = '+';
    if (spec.space) f.text[len++] = ' ';
    if (spec.alt) f.text[len++] = '#';
    if (spec.width > 0) AppendDecimal(f.text, len, spec.width);
    if (withPrecision && spec.precision >= 0) {
        f.text[len++] = '.';
        AppendDecimal(f.text, len, spec.precision);
    }
    for (const char* l = length; *l; ++l) f.text[len++] = *l;
    f.text[len++] = conversion;
    f.text[len] = '\0';
    return f;
}

template <typename T>
void AppendPrintf(std::string& out, const PrintfFormat& fmt, T value) {
    // Most results fit the stack buffer. Otherwise n is the full length needed, and a second pass
    // writes into a string with one extra byte for the terminator, which is not appended. A
    // negative n adds nothing.
    char small[128];
    int n = std::snprintf(small, sizeof(small), fmt.text, value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof(small)) {
        out.append(small, n);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), fmt.text, value);
    out.append(big.data(), n);
}

bool IsIntegerConversion(char c) { return c == 'd' || c == 'i' || c == 'u'; }

// Decimal output that needs no printf: no sign flags, no alternate form, and
// no precision that would apply to an integer. snprintf's format parsing was
// measured as most of the cost of "%d".
bool PlainDecimal(const detail::FormatSpec& spec) {
    return !spec.plus && !spec.space && !spec.alt && (spec.precision < 0 || !IsIntegerConversion(spec.conversion));
}

template <typename T>
void AppendDecimalValue(std::string& out, const detail::FormatSpec& spec, T value) {
    // The longest 64-bit decimal has 20 characters. to_chars writes no terminator, so the length
    // comes from result.ptr.
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof(buf), value);
    Pad(out, spec, buf, static_cast<size_t>(result.ptr - buf), true);
}
bool IsRadixConversion(char c) { return c == 'x' || c == 'X' || c == 'o'; }
bool IsFloatConversion(char c) {
    return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' || c == 'A';
}

} // namespace

namespace detail {

void FormatText(std::string& out, const FormatSpec& spec, const char* text, size_t len) {
    // The cut comes before the padding: "%5.2s" with "abcd" gives three spaces and "ab". Precision
    // counts bytes, so it can split a multi-byte character.
    if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < len) len = static_cast<size_t>(spec.precision);
    Pad(out, spec, text, len);
}

// One character, padded; a precision never cuts it.
void FormatCodeAsChar(std::string& out, const FormatSpec& spec, char ch) {
    FormatSpec s = spec;
    s.precision = -1;
    FormatText(out, s, &ch, 1);
}

// asUnsigned carries the value at its original width for hexadecimal and octal. A char of -1
// arrives as 255 and prints "ff", not sixteen f digits.
void FormatSigned(std::string& out, const FormatSpec& spec, long long value, unsigned long long asUnsigned) {
    char c = spec.conversion;
    if (c == 'c') {
        FormatCodeAsChar(out, spec, static_cast<char>(value));
        return;
    }
    if (IsRadixConversion(c)) {
        AppendPrintf(out, PrintfSpec(spec, "ll", c), asUnsigned);
        return;
    }
    // Every other conversion prints the value as the decimal integer it is.
    if (PlainDecimal(spec)) {
        AppendDecimalValue(out, spec, value);
        return;
    }
    // Reached by plain decimals with a sign flag, alternate form or precision; other letters print
    // as 'd', so "%+s" with 5 gives "+5".
    AppendPrintf(out, PrintfSpec(spec, "ll", 'd', IsIntegerConversion(c)), value);
}

void FormatUnsigned(std::string& out, const FormatSpec& spec, unsigned long long value) {
    char c = spec.conversion;
    if (c == 'c') {
        FormatCodeAsChar(out, spec, static_cast<char>(value));
        return;
    }
    if (IsRadixConversion(c)) {
        AppendPrintf(out, PrintfSpec(spec, "ll", c), value);
        return;
    }
    FormatSpec s = spec;
    // Sign flags have no effect on unsigned output. Clearing them lets "%+u" take the quick path.
    s.plus = s.space = false;
    if (PlainDecimal(s)) {
        AppendDecimalValue(out, s, value);
        return;
    }
    AppendPrintf(out, PrintfSpec(s, "ll", 'u', IsIntegerConversion(c)), value);
}

void FormatChar(std::string& out, const FormatSpec& spec, char value) {
    char c = spec.conversion;
    // A numeric conversion prints the character's code, so 'A' gives 65 with "%d" but "A" with
    // "%c" or "%s".
    if (IsIntegerConversion(c) || IsRadixConversion(c)) {
        FormatSigned(out, spec, value, static_cast<unsigned char>(value));
        return;
    }
    FormatCodeAsChar(out, spec, value);
}

void FormatBool(std::string& out, const FormatSpec& spec, bool value) {
    // Prints 1 or 0 rather than words, even for "%s".
    FormatSigned(out, spec, value ? 1 : 0, value ? 1 : 0);
}

void FormatDouble(std::string& out, const FormatSpec& spec, double value) {
    char c = spec.conversion;
    if (IsFloatConversion(c)) {
        AppendPrintf(out, PrintfSpec(spec, "", c), value);
        return;
    }
    // A float given to a non-float conversion prints like a default stream: %g.
    FormatSpec s = spec;
    // With 'g' the alternate form would keep trailing zeros. A precision still applies: "%.2s"
    // with 3.14159 gives "3.1".
    s.alt = false;
    AppendPrintf(out, PrintfSpec(s, "", 'g'), value);
}

void FormatCString(std::string& out, const FormatSpec& spec, const char* text) {
    if (spec.conversion == 'p') {
        FormatPointer(out, spec, text);
        return;
    }
    if (!text) {
        // The placeholder is printed whole, whatever the precision.
        FormatSpec s = spec;
        s.precision = -1;
        FormatText(out, s, "<nullptr>", 9);
        return;
    }
    size_t len = 0;
    // Only read as far as a precision allows: the text may not be terminated.
    if (spec.precision >= 0) {
        while (len < static_cast<size_t>(spec.precision) && text[len]) ++len;
    } else {
        // Without a precision the text must be terminated.
        len = std::strlen(text);
    }
    FormatText(out, spec, text, len);
}

void FormatPointer(std::string& out, const FormatSpec& spec, const void* ptr) {
    char buf[32];
    int n = std::snprintf(buf, sizeof(buf), "%p", ptr);
    FormatSpec s = spec;
    s.precision = -1;
    // The text snprintf gives for "%p" depends on the platform; it is padded as text, so a 0 flag
    // adds spaces.
    Pad(out, s, buf, n > 0 ? static_cast<size_t>(n) : 0);
}

void FormatStreamed(std::string& out, const FormatSpec& spec, const std::string& streamed) {
    FormatText(out, spec, streamed.data(), streamed.size());
}

// Walks the format once and takes the arguments strictly in order. One conversion can use three:
// "%*.*f" takes width, precision and then the value. Surplus arguments are ignored.
void FormatList(std::string& out, const char* format, size_t formatLen, const FormatArg* args, size_t count) {
    out.reserve(formatLen + 16 * count);
    size_t next = 0;
    size_t i = 0;
    auto takeInt = [&](int& value) {
        if (next >= count) return false;
        // The argument is used up even when it is no integer, so the conversions after it keep
        // their places.
        const FormatArg& a = args[next++];
        return a.asInt(a.value, value);
    };
    while (i < formatLen) {
        char ch = format[i];
        if (ch != '%') {
            // Literal text is copied in whole runs rather than one character at a time.
            size_t run = i;
            while (run < formatLen && format[run] != '%') ++run;
            out.append(format + i, run - i);
            i = run;
            continue;
        }
        if (i + 1 < formatLen && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        ++i;
        FormatSpec spec;
        // Flags.
        for (; i < formatLen; ++i) {
            char f = format[i];
            if (f == '-') spec.left = true;
            else if (f == '0') spec.zero = true;
            else if (f == '+') spec.plus = true;
            else if (f == ' ') spec.space = true;
            else if (f == '#') spec.alt = true;
            else break;
        }
        // Width.
        if (i < formatLen && format[i] == '*') {
            ++i;
            int w = 0;
            if (takeInt(w)) {
                if (w < 0) {
                    // A negative width means left-aligned with its magnitude. The smallest int has
                    // no positive counterpart, so it goes straight to the cap.
                    spec.left = true;
                    w = w == std::numeric_limits<int>::min() ? kMaxFieldWidth : -w;
                }
                spec.width = std::min(w, kMaxFieldWidth);
            }
        } else {
            int w = -1;
            // Capping after each digit keeps the product in range: at most 65536 * 10 + 9. -1
            // stands for no width and becomes 0 at the first digit.
            for (; i < formatLen && format[i] >= '0' && format[i] <= '9'; ++i)
                w = std::min((w < 0 ? 0 : w) * 10 + (format[i] - '0'), kMaxFieldWidth);
            spec.width = w;
        }
        // Precision.
        if (i < formatLen && format[i] == '.') {
            ++i;
            if (i < formatLen && format[i] == '*') {
                ++i;
                int p = 0;
                // A negative or non-integer precision counts as not given.
                spec.precision = takeInt(p) && p >= 0 ? std::min(p, kMaxFieldWidth) : -1;
            } else {
                // A point without digits means precision 0, as in printf, not a missing precision.
                int p = 0;
                for (; i < formatLen && format[i] >= '0' && format[i] <= '9'; ++i)
                    p = std::min(p * 10 + (format[i] - '0'), kMaxFieldWidth);
                spec.precision = p;
            }
        }
        // Length modifiers carry no meaning: values know their own types.
        while (i < formatLen && std::strchr("hlLqjzt", format[i]) && format[i] != '\0') ++i;
        if (i >= formatLen) return; // specification cut off by the end of the format
        spec.conversion = format[i++];
        // Left alignment overrides zero fill, since zeros behind a number would change its value.
        if (spec.left) spec.zero = false;
        // The loop goes on, so literal text after the conversion is still written.
        if (next >= count) continue; // too few values: the conversion prints nothing
        const FormatArg& arg = args[next++];
        if (spec.conversion == 'n') continue; // never write through a value
        arg.format(out, spec, arg.value);
    }
}

} // namespace detail

std::string ToLower(StringRef text) {
    std::string out(text.data(), text.size());
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool IsPrefix(StringRef prefix, StringRef text) {
    // The length test comes first so memcmp never reads past text; an empty prefix matches any
    // text.
    return prefix.size() <= text.size() && std::memcmp(prefix.data(), text.data(), prefix.size()) == 0;
}

bool IsIPrefix(StringRef prefix, StringRef text) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (AsciiLower(prefix[i]) != AsciiLower(text[i])) return false;
    return true;
}

bool IsSuffix(StringRef suffix, StringRef text) {
    // The length test also keeps the start offset in the next line from wrapping below zero.
    return suffix.size() <= text.size() &&
           std::memcmp(suffix.data(), text.data() + text.size() - suffix.size(), suffix.size()) == 0;
}

namespace {

// The ASCII capitals of eight bytes lower-cased at once.
uint64_t LowerWord(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    // With the top bits cleared no byte sum exceeds 0x7F + 0x3F = 0xBE, so nothing carries into
    // the neighbouring byte.
    uint64_t low7 = w & ~highs;
    uint64_t atLeastA = low7 + (0x80 - 'A') * ones;
    uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * ones;
    // A top bit is set in atLeastA from 'A' on and in pastZ from '[' on, so they differ just for
    // capitals. 'Z' gives 0x99 and 0x7F. ~w drops bytes that were 0x80 or above.
    uint64_t capital = (atLeastA ^ pastZ) & ~w & highs;
    // 0x80 >> 2 is 0x20, the bit between the cases: 0x41 becomes 0x61.
    return w | (capital >> 2);
}

uint64_t Load8(const char* p) {
    uint64_t w;
    // memcpy allows any alignment, which a cast pointer would not.
    std::memcpy(&w, p, 8);
    return w;
}

// A text of fewer than eight bytes as one word (with overlapping loads: a
// byte loop here cost more than the rest of a registry lookup).
uint64_t ShortWord(const char* p, size_t n) {
    // For 5 bytes the loads cover bytes 0 to 3 and 1 to 4; the overlap does no harm as equal texts
    // overlap alike.
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return lo | uint64_t(hi) << 32;
    }
    if (n == 0) return 0;
    auto byte = [p](size_t k) { return uint64_t(static_cast<unsigned char>(p[k])); };
    // Covers one to three bytes: length 2 reads bytes 0, 1, 1. "a" and "aaa" give the same word,
    // so callers must account for the length separately.
    return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

uint64_t Mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    // The multiplication spreads changes upwards only; the shift brings high bits back down to the
    // low ones.
    return h ^ (h >> 29);
}

} // namespace

// Eight bytes a step: registry lookups compared and hashed byte by byte
// spent more there than on the rest of the lookup.
bool IsIEqual(StringRef a, StringRef b) {
    size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    // Short texts need their own path, because the last load at n - 8 would start before the text.
    if (n < 8) return LowerWord(ShortWord(p, n)) == LowerWord(ShortWord(q, n));
    for (size_t i = 0; i + 8 <= n; i += 8)
        if (LowerWord(Load8(p + i)) != LowerWord(Load8(q + i))) return false;
    // The last word overlaps bytes already found equal.
    return LowerWord(Load8(p + n - 8)) == LowerWord(Load8(q + n - 8));
}

// Folds case exactly as IsIEqual does, so texts equal there hash alike; a change to one must be
// made in both.
size_t HashIgnoringCase(StringRef text) {
    const char* p = text.data();
    size_t n = text.size();
    // Mixing in the length first separates short texts whose ShortWord is the same.
    uint64_t h = Mix(0xCBF29CE484222325ull, n);
    if (n < 8) return static_cast<size_t>(Mix(h, LowerWord(ShortWord(p, n))));
    for (size_t i = 0; i + 8 <= n; i += 8) h = Mix(h, LowerWord(Load8(p + i)));
    return static_cast<size_t>(Mix(h, LowerWord(Load8(p + n - 8))));
}

// Accepts one optional sign and then digits up to the end, with no spaces. out is written only on
// success.
bool ParseInt(int& out, StringRef text) {
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
        if (text.size() == 1) return false;
    }
    // Accumulate towards the sign so the most negative int is accepted.
    int value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        int digit = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<int>::min() + digit) / 10) return false;
            value = value * 10 - digit;
        } else {
            // Tests before multiplying, as signed overflow is undefined. At 214748364 a 7 passes,
            // while an 8 lowers the limit to 214748363 and fails. The negative branch mirrors this
            // and lets the 8 through.
            if (value > (std::numeric_limits<int>::max() - digit) / 10) return false;
            value = value * 10 + digit;
        }
    }
    out = value;
    return true;
}

char NibbleToHex(int v) {
    return static_cast<char>(v < 10 ? v + '0' : v - 10 + 'a');
}

std::string UTF32To8(const char32_t* text, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // Surrogates and values past the Unicode range become U+FFFD, so the output is well-formed
        // UTF-8.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0xFFFF) {
            // U+20AC, for example, becomes E2 82 AC: the top four bits, then two groups of six.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u32string UTF8To32(StringRef text) {
    std::u32string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<char32_t>(b);
            ++i;
            continue;
        }
        int extra;
        uint32_t value;
        // The lead byte tells how many continuation bytes follow and holds the highest bits of the
        // value.
        if ((b & 0xE0) == 0xC0) { extra = 1; value = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; value = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; value = b & 0x07; }
        else {
            // A stray continuation byte or an impossible lead byte costs one replacement character
            // and one byte of input.
            out += U'\uFFFD';
            ++i;
            continue;
        }
        ++i;
        bool broken = false;
        for (int k = 0; k < extra; ++k) {
            // A sequence cut off by the end of the text gives one replacement character for all
            // its bytes.
            if (i >= n) {
                out += U'\uFFFD';
                return out;
            }
            if ((p[i] & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            value = (value << 6) | (p[i] & 0x3F);
            ++i;
        }
        if (broken) {
            out += U'\uFFFD'; // the byte that broke the sequence starts anew
            continue;
        }
        // Smallest value each length may encode, indexed by extra. An overlong form is replaced:
        // C0 80 decodes to 0, which is below 0x80.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (value < minimum[extra] || value > 0x10FFFF) value = 0xFFFD;
        out += static_cast<char32_t>(value);
    }
    return out;
}

} // namespace Str
