// Text for the terminal from outside: after the console's clean-up no byte
// can drive the terminal, the colour output adds only its own sequences, and
// the input line buffer loses no byte however the input is chunked.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/sys/ConsoleText.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

bool IsOwnSequence(const std::string& text, size_t at) {
    static const char* const forms[] = {"\x1b[0;49;37m", "\x1b[0m"};
    for (const char* form : forms) {
        if (text.compare(at, std::char_traits<char>::length(form), form) == 0) return true;
    }
    // ESC [ 3 digit ; (1|22) m
    if (text.compare(at, 3, "\x1b[3") != 0 || at + 4 >= text.size()) return false;
    char digit = text[at + 3];
    if (digit < '0' || digit > '7' || text[at + 4] != ';') return false;
    return text.compare(at + 5, 2, "1m") == 0 || text.compare(at + 5, 3, "22m") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);

    std::string clean = Console::SanitizeTerminalText(input);
    for (size_t i = 0; i < clean.size(); i++) {
        unsigned char c = static_cast<unsigned char>(clean[i]);
        Check(c >= 0x20 || c == '\n' || c == '\t');
        Check(c != 0x7F);
        Check(!(c == 0xC2 && i + 1 < clean.size() && static_cast<unsigned char>(clean[i + 1]) < 0xA0));
    }
    Check(Console::SanitizeTerminalText(clean) == clean);

    std::string ansi = Console::AnsiColorText(clean);
    for (size_t at = ansi.find('\x1b'); at != std::string::npos; at = ansi.find('\x1b', at + 1)) {
        Check(IsOwnSequence(ansi, at));
    }
    Console::VisibleLength(input);

    // Chunk sizes from the first byte; lines and line feeds add up to the input.
    Console::LineBuffer buffer;
    size_t step = size > 0 ? 1 + data[0] % 64 : 1;
    std::string rebuilt, line;
    for (size_t pos = 0; pos < size; pos += step) {
        buffer.Feed(input.data() + pos, std::min(step, size - pos));
        while (buffer.NextLine(line)) rebuilt += line + '\x01';
    }
    buffer.FeedEnd();
    while (buffer.NextLine(line)) rebuilt += line + '\x01';
    std::string expected = input;
    for (char& c : expected) {
        if (c == '\n') c = '\x01';
    }
    // Pieces of overlong lines and the last unterminated line get a mark the
    // input does not have: compare without marks.
    std::string a, b;
    for (char c : rebuilt) if (c != '\x01') a += c;
    for (char c : expected) if (c != '\x01') b += c;
    Check(a == b);

    Console::Scrollback back;
    back.Append(input);
    back.Append(clean);
    Check(back.Text().size() < Console::Scrollback::SIZE);
    return 0;
}
