// Removing what could drive a terminal from logged text: the terminal
// console and the log file show the same cleaned text.
#include "engine/core/TerminalText.h"

namespace Console {

namespace {

// Length of the valid UTF-8 sequence at pos, 0 when the bytes there are not one.
size_t ValidUtf8Length(Str::StringRef text, size_t pos) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (pos + n > text.size()) return 0;
    for (size_t i = 1; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(text[pos + i]);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    }
    return n;
}

// Skips a control string (OSC, DCS, APC, PM, SOS) up to BEL or ST.
size_t SkipControlString(Str::StringRef text, size_t pos) {
    while (pos < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c == 0x07) return pos + 1;
        if (c == 0x1B && pos + 1 < text.size() && text[pos + 1] == '\\') return pos + 2;
        if (c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x9C) return pos + 2;
        pos++;
    }
    return pos;
}

// Skips the parameters and the final byte of a CSI sequence.
size_t SkipCsi(Str::StringRef text, size_t pos) {
    while (pos < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x40 && c <= 0x7E) return pos + 1;
        if (c < 0x20 || c > 0x3F) {
            if (c >= 0x20 && c <= 0x2F) {
                pos++;
                continue;
            }
            return pos; // broken sequence: resume at the odd byte
        }
        pos++;
    }
    return pos;
}

// Skips a C1 control given by its final character (ESC form or code point - 0x40).
size_t SkipC1(Str::StringRef text, size_t pos, char kind) {
    switch (kind) {
    case '[': return SkipCsi(text, pos);
    case ']': case 'P': case 'X': case '^': case '_': return SkipControlString(text, pos);
    default: return pos;
    }
}

} // namespace

std::string SanitizeTerminalText(Str::StringRef text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c == 0x1B) {
            pos++;
            if (pos >= text.size()) break;
            char kind = text[pos];
            if (static_cast<unsigned char>(kind) < 0x20) continue; // lone ESC
            if (kind >= 0x20 && kind <= 0x2F) {
                // Intermediate bytes (charset designations...) up to the final byte.
                while (pos < text.size() && text[pos] >= 0x20 && text[pos] <= 0x2F) pos++;
                if (pos < text.size()) pos++;
                continue;
            }
            pos = SkipC1(text, pos + 1, kind);
            continue;
        }
        if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out += static_cast<char>(c);
            pos++;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            pos++;
            continue;
        }
        size_t n = ValidUtf8Length(text, pos);
        if (n == 0) {
            out += '?';
            pos++;
            continue;
        }
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0) {
            // C1 control as a code point: U+009B is CSI, U+009D OSC and so on.
            char kind = static_cast<char>(static_cast<unsigned char>(text[pos + 1]) - 0x40);
            pos = SkipC1(text, pos + 2, kind);
            continue;
        }
        out.append(text.data() + pos, n);
        pos += n;
    }
    return out;
}

} // namespace Console
