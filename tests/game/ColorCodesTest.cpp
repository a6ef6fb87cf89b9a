// The text our games draw and compare without its colour codes, read as the
// engine reads codes: a caret that starts none stays, and so does the
// character after it, whole, whatever its length in UTF-8; a caret within a
// character (after a broken lead byte) starts no code.
#include <gtest/gtest.h>

#include "CGameText.h"
#include "TestGame.h"
#include "engine/core/Color.h"

namespace {

TEST(ColorCodes, OnlyCodesAreLeftOut) {
    const struct {
        const char* text;
        const char* without;
    } cases[] = {
        {"^1Red^7 white", "Red white"},
        {"^^1", "^1"},
        {"^*default", "default"},
        {"^a^O^:x", "x"},
        {"^p", "^p"},
        {"^x0F0green", "green"},
        {"^xF0", "^xF0"},
        {"^#ff8000orange", "orange"},
        {"^#ff80", "^#ff80"},
        {"end^", "end^"},
        // A caret before a character of several bytes keeps all of them.
        {"^\xC3\xA9t\xC3\xA9", "^\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TestGame::WithoutColors(c.text), c.without);
        // Doubled carets read back as the text itself.
        EXPECT_EQ(TestGame::WithoutColors(TestGame::EscapeCarets(c.without)), c.without);
    }
}

// Against the engine's own reading: the same text without codes, and as
// many characters as the engine counts, each the one the cgame draws.
TEST(ColorCodes, ReadAsTheEngineReadsThem) {
    const struct {
        std::string text;
        std::u32string characters;
    } cases[] = {
        // The lead byte of two takes the caret: "1" shows.
        {"\xC3^1", U"\uFFFD1"},
        {"\xE2^1x", U"\uFFFDx"},
        {"\xE9^^x", U"\uFFFDx"},
        // Cut by the end of the text.
        {"\xF0^1", U"\uFFFD"},
        {"a\xC3", U"a\uFFFD"},
        // Bytes that lead no sequence are one character each.
        {"\xFF^1a", U"\uFFFDa"},
        {"\xC0^1a", U"\uFFFDa"},
        {"\x80\x80^2b", U"\uFFFD\uFFFDb"},
        {"\xC3\xA9^1t", U"\u00E9t"},
        {"^\xC3\xA9", U"^\u00E9"},
        {"\xE2\x82\xAC^^", U"\u20AC^"},
        {"^1Red^7 white", U"Red white"},
        // A surrogate's bytes are no character.
        {"\xED\xA0\x80z", U"\uFFFDz"},
        // The text ends at a NUL.
        {std::string("ab\0^1c", 6), U"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(TestGame::WithoutColors(c.text), Color::StripColors(c.text));
        EXPECT_EQ(CGameText::Characters(c.text), c.characters);
        EXPECT_EQ(CGameText::Characters(c.text).size(), static_cast<size_t>(Color::VisibleLength(c.text)));
    }
}

} // namespace
