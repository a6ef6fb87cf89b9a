// The text our games draw and compare without its colour codes, read as the
// engine reads codes: a caret that starts none stays, and so does the
// character after it, whole, whatever its length in UTF-8.
#include <gtest/gtest.h>

#include "TestGame.h"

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

} // namespace
