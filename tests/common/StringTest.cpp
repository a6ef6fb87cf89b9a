// Formatter against snprintf and the text helpers' edge cases.
#include "common/Optional.h"
#include "common/String.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <gtest/gtest.h>

namespace {

// The reference text from the C library. The value passes through varargs unconverted, so its type
// must suit the conversion in fmt. Results beyond 255 characters would be cut.
template <typename T>
std::string Printf(const char* fmt, T value) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), fmt, value);
    return buf;
}

TEST(StrFormat, MatchesSnprintfOnSharedConversions) {
    const char* intFormats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%x", "%X", "%08x", "%#x",
                                "%o", "%02X", "%04d", "%-3i|", "%9i", "%.3d"};
    const int ints[] = {0, 7, -7, 171, 123456, std::numeric_limits<int>::max()};
    // Negative numbers skip the hexadecimal and octal formats, because snprintf expects an
    // unsigned argument there. Formatting -1 as "%x" has its own expectations further down.
    for (const char* f : intFormats)
        for (int v : ints)
            if (!(v < 0 && (std::strchr(f, 'x') || std::strchr(f, 'X') || std::strchr(f, 'o')))) {
                EXPECT_EQ(Str::Format(f, v), Printf(f, v)) << f << " " << v;
            }

    const char* floatFormats[] = {"%f", "%6.2f", "%5.3f", "%.0f", "%-10.1f|", "%010.3f", "%e", "%g", "%+.2f"};
    const double doubles[] = {0.0, 1.5, -2.25, 3.14159265, 1e10, -1e-5};
    for (const char* f : floatFormats)
        for (double v : doubles) EXPECT_EQ(Str::Format(f, v), Printf(f, v)) << f << " " << v;

    // Precision cuts before width pads: "%5.2s|" turns "abcdef" into "ab" and then into "   ab|".
    const char* strFormats[] = {"%s", "%10s|", "%-10s|", "%.3s", "%5.2s|"};
    for (const char* f : strFormats) EXPECT_EQ(Str::Format(f, "abcdef"), Printf(f, "abcdef")) << f;

    EXPECT_EQ(Str::Format("%u", 4000000000u), "4000000000");
    EXPECT_EQ(Str::Format("%c", 'A'), "A");
    EXPECT_EQ(Str::Format("%c", 66), "B");
    EXPECT_EQ(Str::Format("100%%"), "100%");
    EXPECT_EQ(Str::Format("%d%%", 5), "5%");
}

TEST(StrFormat, ValuesFormatByTheirOwnType) {
    EXPECT_EQ(Str::Format("%04d", 7), "0007");
    EXPECT_EQ(Str::Format("%02X", 171), "AB");
    EXPECT_EQ(Str::Format("%s", static_cast<const char*>(nullptr)), "<nullptr>");
    EXPECT_EQ(Str::Format("%.3s", std::string("abcdef")), "abc");
    // The length given to the StringRef ends the text, not the terminating null.
    EXPECT_EQ(Str::Format("%s", Str::StringRef("xyz", 2)), "xy");
    // The engine passes ints to "%s" and texts to "%d".
    EXPECT_EQ(Str::Format("%d servers parsed, %s new", 3, 4), "3 servers parsed, 4 new");
    EXPECT_EQ(Str::Format("%d", "text"), "text");
    // A double under "%s" appears in short form, not as the 1.500000 that "%f" would give.
    EXPECT_EQ(Str::Format("%s", 1.5), "1.5");
    EXPECT_EQ(Str::Format("%s", true), "1");
    EXPECT_EQ(Str::Format("%x", -1), "ffffffff");
    // Hexadecimal keeps the width of the argument's own type: a short of -1 gives four digits and
    // an int eight. Through varargs the short would be promoted to int and print eight.
    EXPECT_EQ(Str::Format("%x", static_cast<short>(-1)), "ffff");
    EXPECT_EQ(Str::Format("%d", 'a'), "97");
    EXPECT_EQ(Str::Format("%s and %s", std::string("a"), "b"), "a and b");
    EXPECT_EQ(Str::Format("%lld %zu %lu", 1LL, size_t{2}, 3UL), "1 2 3");
    // Each star takes one value ahead of the number it pads: 4 and 1 make "   1", then 3 and 2
    // make "2  " because of the minus sign.
    EXPECT_EQ(Str::Format("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
    int x = 0;
    EXPECT_EQ(Str::Format("%p", &x), Printf("%p", static_cast<void*>(&x)));
}

TEST(StrFormat, FaultyFormatsNeverThrow) {
    // Covers too few values, formats that break off, unusual conversions, surplus values and a
    // width too large for an int. Mostly the text is left open and only the absence of an
    // exception counts.
    EXPECT_NO_THROW(Str::Format("%d %d %d", 1));
    EXPECT_NO_THROW(Str::Format("%", 1));
    EXPECT_NO_THROW(Str::Format("%5.", 1));
    EXPECT_NO_THROW(Str::Format("%n", 1));
    EXPECT_NO_THROW(Str::Format("%a %A", 1.0, 2.0));
    EXPECT_NO_THROW(Str::Format("%s", 1, 2, 3));
    EXPECT_NO_THROW(Str::Format("%999999999999d", 1));
    // The surplus value is dropped and the rest of the text is kept.
    EXPECT_EQ(Str::Format("a%db", 1, 2), "a1b");
    EXPECT_NO_THROW(Str::Format("no values %s"));
}

TEST(StrUtf, EncodesAndReplaces) {
    // One row for each encoded length from one to four bytes. Values above 0x10FFFF and the
    // surrogate 0xD800 can't be encoded and become U+FFFD, the bytes EF BF BD.
    struct Case { char32_t in; std::string out; } cases[] = {
        {U'A', "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"}, {0xD800, "\xEF\xBF\xBD"}, {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (auto& c : cases) EXPECT_EQ(Str::UTF32To8(c.in), c.out) << std::hex << uint32_t(c.in);
}

TEST(StrUtf, DecodesWithReplacement) {
    // A faulty sequence gives one replacement character, however many bytes it had: C0 80 becomes
    // a single U+FFFD. A byte that doesn't continue the sequence is not swallowed, so E2 41 still
    // yields "A". Unlike the encoder, the decoder passes the surrogate 0xD800 through. Literals
    // such as "\x80" "a" are split because the "a" would otherwise be read as another hex digit.
    struct Case { std::string in; std::u32string out; } cases[] = {
        {"abc", U"abc"},
        {"\xC0\x80", U"\uFFFD"},
        {"\x80" "a", U"\uFFFD" "a"},
        {"\xE2\x82", U"\uFFFD"},
        {"\xE2\x41", U"\uFFFD" "A"},
        {"\xF4\x90\x80\x80", U"\uFFFD"},
        {"\xF8z", U"\uFFFDz"},
        {"\xE2\x82\xAC", U"\u20AC"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {std::string("\xED\xA0\x80"), std::u32string(1, char32_t(0xD800))},
    };
    for (auto& c : cases) EXPECT_EQ(Str::UTF8To32(c.in), c.out) << c.in;
}

TEST(StrHelpers, ParseInt) {
    // The whole text must be the number: a leading space, a trailing letter or a lone sign fails.
    // The limits of int pass and one step beyond them fails instead of wrapping.
    struct Case { const char* text; bool ok; int value; } cases[] = {
        {"42", true, 42}, {"-17", true, -17}, {"+5", true, 5}, {"-2147483648", true, std::numeric_limits<int>::min()},
        {"2147483647", true, std::numeric_limits<int>::max()}, {"", false, 0}, {"-", false, 0}, {"12a", false, 0},
        {"2147483648", false, 0}, {" 1", false, 0}, {"-2147483649", false, 0},
    };
    for (auto& c : cases) {
        int v = 0;
        EXPECT_EQ(Str::ParseInt(v, c.text), c.ok) << c.text;
        // What v holds after a failed parse is not fixed here.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(StrHelpers, PrefixSuffixEquality) {
    // The suffix or prefix is the first argument and the text the second. An empty suffix matches,
    // and one longer than the text never does.
    EXPECT_TRUE(Str::IsSuffix("", "abc"));
    EXPECT_FALSE(Str::IsSuffix("xabc", "abc"));
    EXPECT_TRUE(Str::IsSuffix("bc", "abc"));
    EXPECT_TRUE(Str::IsIPrefix("SEt", "seta"));
    EXPECT_FALSE(Str::IsPrefix("SEt", "seta"));
    EXPECT_FALSE(Str::IsIEqual("abc", "ABCD"));
    EXPECT_TRUE(Str::IsIEqual("abc", "ABC"));
    EXPECT_EQ(Str::ToLower("MiXeD 1"), "mixed 1");
    EXPECT_EQ(Str::NibbleToHex(10), 'a');
    EXPECT_EQ(Str::NibbleToHex(9), '9');
}

// Every length around the eight-byte steps, every position of a difference,
// and the bytes next to the capitals ('@' '[' '`' '{') and past ASCII, which
// folding must leave alone.
TEST(StrHelpers, EqualityAndHashIgnoringCase) {
    const char pairs[][2] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'.', '.'}, {'7', '7'}};
    // Most of these differ by exactly 0x20, the distance between upper and lower case, so folding
    // that bit without checking for a letter would make them equal. '\xC1' is 'A' with the top bit
    // set, which catches folding that ignores that bit.
    const char apart[][2] = {{'@', '`'}, {'[', '{'}, {'a', 'b'}, {'\xC1', '\xE1'}, {'\xDA', '\xFA'}, {'a', '\xC1'},
                             {'\0', 'a'}};
    for (size_t n = 0; n <= 20; ++n) {
        // At least one pass even for length 0, so that the empty strings are compared too.
        for (size_t at = 0; at < std::max<size_t>(n, 1); ++at) {
            std::string lower(n, 'q'), upper(n, 'Q');
            for (const auto& pair : pairs) {
                if (n == 0) break;
                lower[at] = pair[0];
                upper[at] = pair[1];
                EXPECT_TRUE(Str::IsIEqual(lower, upper)) << n << " " << at;
                EXPECT_EQ(Str::HashIgnoringCase(lower), Str::HashIgnoringCase(upper)) << n << " " << at;
            }
            if (n == 0) {
                EXPECT_TRUE(Str::IsIEqual(lower, upper));
                EXPECT_EQ(Str::HashIgnoringCase(lower), Str::HashIgnoringCase(upper));
                continue;
            }
            for (const auto& pair : apart) {
                // Both copies start from the same text, so the position at holds the only
                // difference.
                std::string a = lower, b = lower;
                a[at] = pair[0];
                b[at] = pair[1];
                EXPECT_FALSE(Str::IsIEqual(a, b)) << n << " " << at << " " << int(pair[0]);
                EXPECT_FALSE(Str::IsIEqual(b, a)) << n << " " << at << " " << int(pair[0]);
            }
        }
        // The extra character must make the strings unequal even though all the others match.
        EXPECT_FALSE(Str::IsIEqual(std::string(n, 'a'), std::string(n + 1, 'a'))) << n;
    }
    // Names a registry holds side by side spread over its buckets.
    std::set<size_t> hashes;
    for (int i = 0; i < 1000; ++i) hashes.insert(Str::HashIgnoringCase("bench.cvar" + std::to_string(i)));
    // No two of the 1000 names, which differ only in their number, may share a full hash.
    EXPECT_EQ(hashes.size(), 1000u);
}

TEST(UtilOptional, EmptyReadThrows) {
    Util::optional<float> empty;
    try {
        (void)empty.value();
        // Reached only if value() didn't throw. The exception is caught by hand because its text
        // is checked as well.
        FAIL() << "no exception";
    } catch (const Util::bad_optional_access& e) {
        EXPECT_STREQ(e.what(), "optional<T>::value: not engaged");
    }
    Util::optional<float> full(2.5f);
    EXPECT_EQ(full.value(), 2.5f);
}

} // namespace
