// The cgame's text: characters, sheet cells and wrapped lines.
#include "CGameText.h"

#include <algorithm>

#include "TestGame.h"
#include "common/String.h"

namespace CGameText {

std::u32string Characters(const std::string& line) {
    std::u32string out;
    TestGame::TokenKind kind;
    for (size_t i = 0; i < line.size() && line[i] != '\0';) {
        size_t length = TestGame::TokenLength(line, i, kind);
        if (kind == TestGame::TokenKind::ESCAPED_CARET) out += U'^';
        if (kind == TestGame::TokenKind::CHARACTER) {
            // A broken sequence is one character too: the engine's reading
            // gave its bytes one token, and it draws as one glyph.
            std::u32string decoded = Str::UTF8To32(line.substr(i, length));
            bool valid = decoded.size() == 1 && !(decoded[0] >= 0xD800 && decoded[0] <= 0xDFFF);
            out += valid ? decoded[0] : U'\uFFFD';
        }
        i += length;
    }
    return out;
}

int SheetCell(char32_t c) {
    bool printable = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF);
    return printable ? static_cast<int>(c) : 0;
}

float TextWidth(const std::string& text) { return float(CHAR_WIDTH * Characters(text).size()); }

std::vector<std::string> WrapText(int screenWidth, const std::string& text) {
    // A 640 pixel wide screen gives (640 - 24) / 10 = 61 characters a line. The floor of 8 keeps
    // the width above zero, without which the wrapping loop below could cut nothing and never end.
    const size_t width = static_cast<size_t>(std::max(8, (screenWidth - 24) / CHAR_WIDTH));
    std::vector<std::string> out;
    std::u32string rest = Characters(text);
    while (!rest.empty()) {
        size_t end = std::min(rest.find(U'\n'), rest.size());
        std::u32string line = rest.substr(0, end);
        // The line break goes with its line. On the last line end is already the size, and erase
        // stops at the end of the string, so rest becomes empty.
        rest.erase(0, end + 1);
        while (line.size() > width) {
            // The search includes index width itself, so a word that just fills the line stays
            // whole: with width 8, "abcdefgh ij" breaks at index 8. A lone space at index 0 would
            // give an empty line, so the word is cut instead.
            size_t cut = line.rfind(U' ', width);
            if (cut == std::u32string::npos || cut == 0) cut = width;
            out.push_back(TestGame::EscapeCarets(Str::UTF32To8(line.substr(0, cut))));
            line.erase(0, cut < line.size() && line[cut] == U' ' ? cut + 1 : cut);
        }
        if (!line.empty()) out.push_back(TestGame::EscapeCarets(Str::UTF32To8(line)));
    }
    return out;
}

} // namespace CGameText
