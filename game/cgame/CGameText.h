// The text our cgame draws: its characters read as the engine reads
// coloured UTF-8 text, the cells of the character sheet they draw from, and
// lines wrapped to the screen's width.
#pragma once

#include <string>
#include <vector>

namespace CGameText {

// A character cell on screen: the sheet "gfx/2d/bigchars" has 16 x 16
// cells, drawn twice as high as wide.
constexpr int CHAR_WIDTH = 10, CHAR_HEIGHT = 20;

// The characters of a line of text as the console reads them, a token at a
// time: colour codes left out, "^^" one caret, and each character token one
// character, U+FFFD where its bytes are no valid UTF-8 sequence. The line
// ends at a NUL.
std::u32string Characters(const std::string& line);

// The cell of the character sheet a character draws from: the sheet holds
// Latin-1's printable characters; anything else draws the replacement glyph
// in cell 0, as the console's sheet does.
int SheetCell(char32_t c);

// Pixels a line of text takes.
float TextWidth(const std::string& text);

// The text in lines that fit a screen of the given width in pixels, broken
// at its line breaks and between words where it can be; empty lines go.
// Colour codes are left out, and carets doubled, so that drawing a line
// shows it as it is.
std::vector<std::string> WrapText(int screenWidth, const std::string& text);

} // namespace CGameText
