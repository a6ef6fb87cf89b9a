// Colour codes: tokens, visible length, stripping and ToString.
#include "engine/core/Color.h"

#include <gtest/gtest.h>

namespace {

// A caret that opens no complete code stays visible: "^xF0" lacks its third digit, so all four
// characters count, and so does a caret at the end of the text. "^^" shows as one caret. The
// length counts characters, not bytes, so the two-byte letter between "H" and "^7" adds one.
TEST(Color, VisibleLengthAndStrip) {
    struct Case {
        const char* text;
        int visible;
        const char* stripped;
    } cases[] = {
        {"^^1", 2, "^1"},       {"end^", 4, "end^"},      {"^1H\xc3\xa9^7!", 3, "H\xc3\xa9!"},
        {"^p", 2, "^p"},        {"^xF0", 4, "^xF0"},      {"^X0F0x", 1, "x"},
        {"^#ff8000z", 1, "z"},  {"^#ff80", 6, "^#ff80"},  {"^*a^O", 1, "a"},
        {"", 0, ""},            {"\xc3", 1, "\xc3"},      {"^@^:^;^?", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Color::VisibleLength(c.text), c.visible) << c.text;
        EXPECT_EQ(Color::StripColors(c.text), c.stripped) << c.text;
    }
}

// Each call starts at the end of the token before it, so one wrong end also breaks the checks that
// follow.
TEST(Color, Tokens) {
    Color::Color def{0.1f, 0.2f, 0.3f, 1};
    const char* text = "^a^A^X0F0^#ff8000^*";
    Color::Parser parser{text, def};
    Color::Token a = Color::ParseToken(parser, text);
    Color::Token upper = Color::ParseToken(parser, a.end);
    EXPECT_EQ(a.kind, Color::Token::COLOR);
    EXPECT_EQ(a.color, (Color::Color{1, 0.6f, 0.1f, 1}));
    EXPECT_EQ(upper.color, a.color);
    Color::Token green = Color::ParseToken(parser, upper.end);
    // Two bytes for the caret and the letter plus three digits; the "^#" form below has two plus
    // six.
    EXPECT_EQ(green.end - green.begin, 5);
    EXPECT_EQ(green.color, (Color::Color{0, 1, 0, 1}));
    Color::Token hex = Color::ParseToken(parser, green.end);
    EXPECT_EQ(hex.end - hex.begin, 8);
    EXPECT_FLOAT_EQ(hex.color.red, 1);
    // 0x80 is 128 of 255, about 0.50196, hence the tolerance.
    EXPECT_NEAR(hex.color.green, 0.502f, 0.001f);
    EXPECT_FLOAT_EQ(hex.color.blue, 0);
    Color::Token star = Color::ParseToken(parser, hex.end);
    // "^*" gives back the default colour the parser was built with.
    EXPECT_EQ(star.color, def);
    EXPECT_EQ(Color::ParseToken(parser, star.end).kind, Color::Token::END);
    EXPECT_EQ(Color::ParseToken(Color::Parser{nullptr, def}, nullptr).kind, Color::Token::END);
}

// Channels are scaled to 255 and cut, not rounded: 0.5 gives 127, written 7f. The short form needs
// two equal digits in each channel: 0.2 gives 51, which is 33 in hex and shrinks to 3.
TEST(Color, ToStringRoundTrips) {
    struct Case {
        Color::Color color;
        const char* text;
    } cases[] = {{{1, 1, 1, 1}, "^xfff"},
                 {{0.5f, 0.5f, 0.5f, 1}, "^#7f7f7f"},
                 {{1, 0.6f, 0.1f, 1}, "^#ff9919"},
                 {{0.2f, 0.2f, 0.2f, 1}, "^x333"}};
    for (const Case& c : cases) {
        std::string text = Color::ToString(c.color);
        EXPECT_EQ(text, c.text);
        Color::Parser parser{text.c_str(), Color::White};
        Color::Token t = Color::ParseToken(parser, text.c_str());
        ASSERT_EQ(t.kind, Color::Token::COLOR);
        // The texts are compared, not the colours: 7f reads back as 127/255, not as 0.5.
        EXPECT_EQ(Color::ToString(t.color), text);
    }
    for (int i = 0; i < 32; ++i) {
        std::string text = Color::ToString(Color::ColorTable[i]);
        Color::Parser parser{text.c_str(), Color::White};
        EXPECT_EQ(Color::ToString(Color::ParseToken(parser, text.c_str()).color), text) << i;
    }
    EXPECT_EQ(Str::HexDigitValue('a'), 10);
    EXPECT_EQ(Str::HexDigitValue('F'), 15);
    EXPECT_EQ(Str::HexDigitValue('7'), 7);
}

} // namespace
