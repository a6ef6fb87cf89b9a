// Line editing: insertion, deletion and the scroll window over the line.
#include "engine/sys/LineEditor.h"

#include <algorithm>
#include <utility>

namespace Util {

// Keeps a line's cursor inside the text and the visible window around the cursor. Moves and
// insertions change the cursor first, then come here to shift the window. A cursor at exactly
// scroll + width does not shift it yet. With width 40 and scroll 0, cursor 41 gives scroll 41 - 40
// + 16 = 17, so it is drawn at column 24.
void LineEditor::UpdateScroll() {
    if (cursor < scroll) {
        scroll = scroll <= scrollMargin ? 0 : scroll - scrollMargin;
        return;
    }
    // 64-bit sum: the width is INT_MAX until a console sets it.
    if (static_cast<int64_t>(cursor) > static_cast<int64_t>(scroll) + width) {
        scroll = cursor - width + std::min(width - 1, scrollMargin);
    }
}

void LineEditor::SetWidth(int w) {
    width = w <= 0 ? 1 : w;
    UpdateScroll();
}

void LineEditor::MoveCursorLeft() {
    cursor = std::max(0, cursor - 1);
    UpdateScroll();
}

void LineEditor::MoveCursorRight() {
    cursor = std::min(cursor + 1, Length());
    UpdateScroll();
}

void LineEditor::InsertChar(char32_t c) {
    line.insert(line.begin() + cursor, c);
    cursor++;
    UpdateScroll();
}

void LineEditor::DeleteBeforeCursor(int n) {
    n = std::max(0, std::min(n, cursor));
    line.erase(static_cast<size_t>(cursor - n), static_cast<size_t>(n));
    cursor -= n;
    UpdateScroll();
}

void LineEditor::DeleteAfterCursor(int n) {
    // A negative count has to become 0, since as size_t it would erase everything to the end.
    n = std::max(0, std::min(n, Length() - cursor));
    line.erase(static_cast<size_t>(cursor), static_cast<size_t>(n));
}

void LineEditor::SetText(std::u32string text) {
    line = std::move(text);
    cursor = Length();
    scroll = width < Length() ? Length() + std::min(scrollMargin, width - 1) - width : 0;
}

void LineEditor::Clear() {
    line.clear();
    cursor = 0;
    scroll = 0;
}

std::u32string LineEditor::GetViewText() const {
    // substr throws when its start lies past the end, and SetScroll sets no upper limit.
    if (scroll >= Length()) return {};
    return line.substr(static_cast<size_t>(scroll), static_cast<size_t>(width));
}

void LineEditor::SetCursor(int pos) {
    cursor = std::max(0, std::min(pos, Length()));
}

} // namespace Util
