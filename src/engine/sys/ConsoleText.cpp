// Colour codes, ANSI output, control-sequence removal and buffers of the
// terminal console.
#include "engine/sys/ConsoleText.h"

#include <algorithm>

#include "engine/core/Color.h"

namespace Console {

namespace {

// The engine's colour-code grammar over a length-bounded text (the log's
// texts need not be terminated): ^0..^O, ^xRGB, ^#RRGGBB, ^* and ^^.
RGBA TableColor(int index) {
    const Color::Color& c = Color::ColorTable[index];
    return {c.red, c.green, c.blue, c.alpha};
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) { return Str::HexDigitValue(c); }

// Continuation bytes and invalid leads count as one byte, so a scan over broken UTF-8 still moves
// on.
size_t Utf8Width(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

bool HexRun(Str::StringRef text, size_t pos, size_t count) {
    // Checked before reading: for "^x0F" pos 2 plus 3 is beyond size 4, so it is no colour code.
    if (pos + count > text.size()) return false;
    for (size_t i = 0; i < count; i++) {
        if (!IsHex(text[pos + i])) return false;
    }
    return true;
}

} // namespace

// Callers loop by passing the token's end as the next pos. Every token but END is at least one
// byte long, so the loop finishes. A caret that starts no known code becomes a plain CHARACTER.
ColorToken ParseColorToken(Str::StringRef text, size_t pos, RGBA defaultColor) {
    const RGBA none = {0, 0, 0, 0};
    if (pos >= text.size() || text[pos] == '\0') return {ColorToken::END, pos, pos, none};
    if (text[pos] == '^' && pos + 1 < text.size()) {
        char c = text[pos + 1];
        if (c == '^') return {ColorToken::ESCAPED_CARET, pos, pos + 2, none};
        if (c == '*') return {ColorToken::COLOR, pos, pos + 2, defaultColor};
        // Lower case is folded first, so 'a' and 'A' both give 17 and 'O' gives 31. 'X' gives 40
        // and '#' a negative number, so both reach the hex tests below.
        int index = (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) - '0';
        if (index >= 0 && index < 32) return {ColorToken::COLOR, pos, pos + 2, TableColor(index)};
        if ((c == 'x' || c == 'X') && HexRun(text, pos + 2, 3)) {
            RGBA color = {HexValue(text[pos + 2]) * (1.0f / 15.0f), HexValue(text[pos + 3]) * (1.0f / 15.0f),
                HexValue(text[pos + 4]) * (1.0f / 15.0f), 1};
            return {ColorToken::COLOR, pos, pos + 5, color};
        }
        if (c == '#' && HexRun(text, pos + 2, 6)) {
            float channel[3];
            for (int i = 0; i < 3; i++) {
                size_t at = pos + 2 + 2 * static_cast<size_t>(i);
                channel[i] = (HexValue(text[at]) * 16 + HexValue(text[at + 1])) * (1.0f / 255.0f);
            }
            return {ColorToken::COLOR, pos, pos + 8, {channel[0], channel[1], channel[2], 1}};
        }
    }
    // Clipped so that a sequence cut off at the end of the text doesn't run past it.
    size_t width = std::min(Utf8Width(static_cast<unsigned char>(text[pos])), text.size() - pos);
    return {ColorToken::CHARACTER, pos, pos + width, none};
}

int VisibleLength(Str::StringRef text) {
    int n = 0;
    const RGBA white = {1, 1, 1, 1};
    for (ColorToken t = ParseColorToken(text, 0, white); t.kind != ColorToken::END;
         t = ParseColorToken(text, t.end, white)) {
        // "^1ab^^" counts 3: colour codes add nothing, the escaped caret adds one.
        if (t.kind == ColorToken::CHARACTER || t.kind == ColorToken::ESCAPED_CARET) n++;
    }
    return n;
}

int MapColor(float r, float g, float b) {
    float max = std::max({r, g, b});
    float min = std::min({r, g, b});
    float d = max - min;
    // Equal channels have no hue, so greys go by brightness alone: 0.5 gives 8. Returning here
    // also keeps d above 0 for the divisions below.
    if (d <= 0) {
        if (max > 0.8f) return 15;
        if (max > 0.53f) return 7;
        if (max > 0.27f) return 8;
        return 0;
    }
    // Hue in sixths of the colour circle: red near 0, green near 2, blue near 4.
    float h;
    if (r == max) h = (g - b) / d;
    else if (g == max) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;

    int color;
    if (d / max >= 0.3f) {
        // (1, 0, 0.5) has h -0.5, which becomes 5.5 and gives 5, magenta.
        if (h < 0) h += 6;
        if (h <= 0.5f) color = 1;
        else if (h <= 1.5f) color = 3;
        else if (h <= 2.5f) color = 2;
        else if (h <= 3.5f) color = 6;
        else if (h <= 4.5f) color = 4;
        else if (h <= 5.5f) color = 5;
        else color = 1;
    } else {
        color = max >= 0.5f ? 7 : 0;
    }
    // (1, 0.5, 0.5) is red 1 with lightness 0.75, so it becomes 9. Weak colours with max below 0.5
    // can't reach the limit and stay 0.
    if ((max + min) * 0.5f >= 0.64f) color += 8;
    return color;
}

std::string AnsiColorText(Str::StringRef text) {
    std::string out;
    out.reserve(text.size() + 16);
    const RGBA none = {0, 0, 0, 0};
    for (ColorToken t = ParseColorToken(text, 0, none); t.kind != ColorToken::END;
         t = ParseColorToken(text, t.end, none)) {
        switch (t.kind) {
        case ColorToken::COLOR:
            // Alpha 0 marks "^*", since none is passed as the default colour.
            if (t.color.a != 0) {
                int n = MapColor(t.color.r, t.color.g, t.color.b);
                out += "\x1b[3";
                // Colour 9 gives "\x1b[31;1m" and colour 1 "\x1b[31;22m"; the 22 switches off bold
                // left by an earlier bright colour.
                out += static_cast<char>('0' + (n & 7));
                out += n >= 8 ? ";1m" : ";22m";
            } else {
                out += "\x1b[0m";
            }
            break;
        case ColorToken::ESCAPED_CARET:
            out += '^';
            break;
        default:
            if (text[t.begin] == '\n') {
                out += "\x1b[0;49;37m\n";
            } else {
                out.append(text.data() + t.begin, t.end - t.begin);
            }
            break;
        }
    }
    return out;
}

void LineBuffer::Feed(const char* data, size_t length) {
    if (start_ > 0 && start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    }
    pending_.append(data, length);
}

void LineBuffer::FeedEnd() {
    ended_ = true;
}

bool LineBuffer::NextLine(std::string& out) {
    size_t nl = pending_.find('\n', start_);
    size_t available = pending_.size() - start_;
    if (nl != std::string::npos && nl - start_ <= MAX_LINE) {
        out.assign(pending_, start_, nl - start_);
        start_ = nl + 1;
    } else if (available >= MAX_LINE) {
        // 40000 bytes without a line feed come out as two pieces of 16384; the other 7232 wait for
        // more input or FeedEnd.
        out.assign(pending_, start_, MAX_LINE);
        start_ += MAX_LINE;
    } else if (ended_ && available > 0) {
        out.assign(pending_, start_, available);
        start_ = pending_.size();
    } else {
        return false;
    }
    // Compact once the consumed part dominates, so the buffer stays bounded.
    if (start_ > MAX_LINE && start_ * 2 > pending_.size()) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    return true;
}

void Scrollback::Append(Str::StringRef text) {
    if (text.size() >= HALF) {
        buffer_.assign(text.end() - (HALF - 1), text.end());
    } else if (buffer_.size() + text.size() >= SIZE) {
        // The buffer is below SIZE and the text below HALF here, so dropping HALF bytes leaves the
        // sum below SIZE.
        buffer_.erase(0, std::min(buffer_.size(), HALF));
        buffer_.append(text.data(), text.size());
    } else {
        buffer_.append(text.data(), text.size());
        return;
    }
    // Start the kept text at a line, or at least at a whole UTF-8 character.
    size_t nl = buffer_.find('\n');
    // A line feed that is the very last byte doesn't count, as cutting after it would empty the
    // buffer.
    if (nl != std::string::npos && nl + 1 < buffer_.size()) {
        buffer_.erase(0, nl + 1);
        return;
    }
    // Bytes of the form 10xxxxxx continue a character whose start was cut off.
    size_t skip = 0;
    while (skip < buffer_.size() && (static_cast<unsigned char>(buffer_[skip]) & 0xC0) == 0x80) skip++;
    buffer_.erase(0, skip);
}

} // namespace Console
