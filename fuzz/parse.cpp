// Tokenizers over arbitrary text: no reads outside the text, tokens within the buffer,
// progress on every call and an end to every walk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/Parse.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "parse fuzz: %s\n", what);
    std::abort();
}

using Tokenizer = char* (*)(const char**, int);

// Walks the whole text; the first byte of the input picks the mode of each call.
void Walk(Tokenizer parse, const std::string& text, unsigned modes) {
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    const char* p = begin;
    size_t calls = 0;
    while (p) {
        const char* before = p;
        int allowLineBreaks = (modes >> (calls % 8)) & 1;
        const char* token = parse(&p, allowLineBreaks);
        Check(std::strlen(token) < MAX_TOKEN_CHARS, "token longer than the buffer");
        if (p) {
            Check(p >= before && p <= end, "parse pointer outside the text");
            // Only a line end may leave the pointer in place, and then at a token start.
            if (p == before) Check(*token == '\0' && !allowLineBreaks, "no progress");
        }
        if (calls % 5 == 4 && p) {
            SkipRestOfLine(&p);
            Check(p >= begin && p <= end, "SkipRestOfLine outside the text");
        }
        Check(++calls <= 2 * text.size() + 4, "walk does not end");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    unsigned modes = data[0];
    // The tokenizers read NUL-terminated text; an embedded NUL just ends it early.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(std::strlen(text.c_str()));
    Walk(COM_ParseExt, text, modes);
    Walk(COM_ParseExtSimple, text, modes);
    return 0;
}
