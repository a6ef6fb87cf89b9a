// An editable line of code points with a cursor and a horizontal scroll
// offset for a given visible width. Not thread-safe: one owner at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace Util {

class LineEditor {
public:
    // Recomputes the scroll offset after the cursor or the width changed.
    void UpdateScroll();
    // Widths of 0 or less become 1.
    void SetWidth(int w);
    void MoveCursorLeft();
    void MoveCursorRight();
    void InsertChar(char32_t c);
    // Removes up to n code points before the cursor (fewer when the cursor is
    // closer to the start).
    void DeleteBeforeCursor(int n);
    // Removes up to n code points from the cursor on; cursor and scroll stay.
    void DeleteAfterCursor(int n);
    // Replaces the text and puts the cursor at its end.
    void SetText(std::u32string text);
    // Empties the line, cursor and scroll 0.
    void Clear();

    const std::u32string& GetText() const { return line; }
    int GetCursorPos() const { return cursor; }
    int GetScrollPos() const { return scroll; }
    int GetWidth() const { return width; }
    // The code points from the scroll offset on, at most width of them.
    std::u32string GetViewText() const;
    // Where the cursor is drawn relative to the view.
    int GetViewCursorPos() const { return cursor - scroll; }

    // Direct cursor placement for key handlers (clamped to the line).
    void SetCursor(int pos);
    void SetScroll(int pos) { scroll = pos < 0 ? 0 : pos; }

protected:
    int Length() const { return static_cast<int>(line.size()); }

    std::u32string line;
    int32_t scrollMargin = 16;
    int32_t width = INT_MAX;
    int32_t scroll = 0;
    int32_t cursor = 0;
};

} // namespace Util
