// Fuzzes our cgame's text: byte 0 and 1 the screen's width, the rest a line
// of text as a server's "print" brings it. The cgame must read it token by
// token as the engine's colour reading does (the same boundaries, the same
// text without codes), and wrap it into lines no wider than the screen that
// lose, add or reorder no character but the blanks and breaks they cut at,
// each line drawing as the characters it was cut from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CGameText.h"
#include "TestGame.h"
#include "engine/core/Color.h"

namespace {

std::u32string Printed(const std::u32string& characters) {
    std::u32string out;
    for (char32_t c : characters)
        if (c != U' ' && c != U'\n') out += c;
    return out;
}

void CheckTokens(const std::string& text) {
    std::string terminated = text;
    Color::Parser parser{terminated.c_str(), Color::White};
    Color::Token t = Color::ParseToken(parser, terminated.c_str());
    TestGame::TokenKind kind;
    for (size_t i = 0; i < text.size() && text[i] != '\0'; i += TestGame::TokenLength(text, i, kind)) {
        size_t length = TestGame::TokenLength(text, i, kind);
        if (t.kind == Color::Token::END || t.begin != terminated.c_str() + i ||
            static_cast<size_t>(t.end - t.begin) != length)
            std::abort();
        bool sameKind = (kind == TestGame::TokenKind::CHARACTER && t.kind == Color::Token::CHARACTER) ||
                        (kind == TestGame::TokenKind::ESCAPED_CARET && t.kind == Color::Token::ESCAPED_CARET) ||
                        (kind == TestGame::TokenKind::COLOR && t.kind == Color::Token::COLOR);
        if (!sameKind) std::abort();
        t = Color::ParseToken(parser, t.end);
    }
    if (t.kind != Color::Token::END) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int screenWidth = data[0] | (data[1] & 7) << 8;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    CheckTokens(text);
    if (TestGame::WithoutColors(text) != Color::StripColors(text)) std::abort();
    const std::u32string characters = CGameText::Characters(text);
    if (characters.size() != static_cast<size_t>(Color::VisibleLength(text))) std::abort();
    for (char32_t c : characters) {
        int cell = CGameText::SheetCell(c);
        if (cell < 0 || cell > 255 || c == 0) std::abort();
    }

    const size_t width = static_cast<size_t>(std::max(8, (screenWidth - 24) / CGameText::CHAR_WIDTH));
    std::u32string wrapped;
    for (const std::string& line : CGameText::WrapText(screenWidth, text)) {
        std::u32string drawn = CGameText::Characters(line);
        if (drawn.empty() || drawn.size() > width) std::abort();
        if (drawn.find(U'\n') != std::u32string::npos) std::abort();
        if (CGameText::TextWidth(line) != static_cast<float>(drawn.size() * CGameText::CHAR_WIDTH)) std::abort();
        // Read again, a drawn line is the same characters: its carets stay carets.
        if (CGameText::Characters(TestGame::EscapeCarets(Str::UTF32To8(drawn))) != drawn) std::abort();
        wrapped += drawn;
    }
    if (Printed(wrapped) != Printed(characters)) std::abort();
    return 0;
}
