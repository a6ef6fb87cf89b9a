// Cursor, deletion and scroll rules of the line editor.
#include "engine/sys/LineEditor.h"

#include <gtest/gtest.h>

namespace {

std::u32string Repeat(char32_t c, size_t n) {
    return std::u32string(n, c);
}

TEST(LineEditor, ScrollFollowsTheCursorByTheMargin) {
    Util::LineEditor e;
    e.SetWidth(10);
    e.SetText(Repeat(U'x', 30));
    EXPECT_EQ(e.GetCursorPos(), 30);
    EXPECT_EQ(e.GetScrollPos(), 29); // 30 + min(16, 9) - 10
    e.MoveCursorLeft();
    EXPECT_EQ(e.GetScrollPos(), 29);
    e.MoveCursorLeft();
    EXPECT_EQ(e.GetCursorPos(), 28);
    EXPECT_EQ(e.GetScrollPos(), 13);
    // Home: within the margin of the start the view jumps to 0.
    for (int i = 0; i < 28; i++) e.MoveCursorLeft();
    EXPECT_EQ(e.GetCursorPos(), 0);
    EXPECT_EQ(e.GetScrollPos(), 0);
    // Walking right past the view moves it by the margin (at most width - 1).
    for (int i = 0; i < 10; i++) e.MoveCursorRight();
    EXPECT_EQ(e.GetScrollPos(), 0);
    e.MoveCursorRight();
    EXPECT_EQ(e.GetCursorPos(), 11);
    EXPECT_EQ(e.GetScrollPos(), 11 - 10 + 9);
}

TEST(LineEditor, ShortTextAndUnlimitedWidthNeverScroll) {
    Util::LineEditor e;
    e.SetText(Repeat(U'y', 1000));
    EXPECT_EQ(e.GetScrollPos(), 0);
    e.SetWidth(2000);
    EXPECT_EQ(e.GetScrollPos(), 0);
    e.SetWidth(5);
    // The cursor sits past the view: cursor - width + min(width - 1, margin).
    EXPECT_EQ(e.GetScrollPos(), 1000 - 5 + 4);
    EXPECT_EQ(e.GetViewText(), Repeat(U'y', 1));
}

TEST(LineEditor, WidthBelowOneBecomesOne) {
    Util::LineEditor e;
    e.SetWidth(0);
    EXPECT_EQ(e.GetWidth(), 1);
    e.SetWidth(-7);
    EXPECT_EQ(e.GetWidth(), 1);
}

TEST(LineEditor, InsertAndDeleteAroundTheCursor) {
    Util::LineEditor e;
    for (char32_t c : U"héllo") {
        if (c) e.InsertChar(c);
    }
    EXPECT_EQ(e.GetText(), U"héllo");
    EXPECT_EQ(e.GetCursorPos(), 5);
    e.MoveCursorLeft();
    e.MoveCursorLeft();
    e.DeleteBeforeCursor(2);
    EXPECT_EQ(e.GetText(), U"hlo");
    EXPECT_EQ(e.GetCursorPos(), 1);
    e.DeleteBeforeCursor(10); // only what lies before the cursor
    EXPECT_EQ(e.GetText(), U"lo");
    EXPECT_EQ(e.GetCursorPos(), 0);
    e.MoveCursorRight();
    e.DeleteAfterCursor(10); // only what lies after it; the cursor stays
    EXPECT_EQ(e.GetText(), U"l");
    EXPECT_EQ(e.GetCursorPos(), 1);
    e.MoveCursorRight();
    EXPECT_EQ(e.GetCursorPos(), 1);
    e.MoveCursorLeft();
    e.MoveCursorLeft();
    EXPECT_EQ(e.GetCursorPos(), 0);
    e.InsertChar(U'a');
    EXPECT_EQ(e.GetText(), U"al");
    e.DeleteBeforeCursor(0);
    e.DeleteAfterCursor(-3);
    EXPECT_EQ(e.GetText(), U"al");
}

TEST(LineEditor, ClearResetsEverything) {
    Util::LineEditor e;
    e.SetWidth(4);
    e.SetText(U"abcdefghij");
    e.Clear();
    EXPECT_TRUE(e.GetText().empty());
    EXPECT_EQ(e.GetCursorPos(), 0);
    EXPECT_EQ(e.GetScrollPos(), 0);
    EXPECT_TRUE(e.GetViewText().empty());
}

} // namespace
