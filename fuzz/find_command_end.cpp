// Splitter: always makes progress inside the text, and escaped arguments
// joined by ";" split back exactly at the joins.
#include <cstdlib>
#include <string>

#include "engine/core/Command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* pos = begin; pos < end;) {
        const char* next = Cmd::FindCommandEnd(pos, end);
        if (next <= pos || next > end) abort();
        pos = next;
    }

    // Two escaped arguments without line feeds (which end a command even in
    // quotes) joined by ";": the first command ends right behind the ";".
    size_t half = size / 2;
    std::string a = text.substr(0, half), b = text.substr(half);
    for (std::string* s : {&a, &b})
        for (char& c : *s)
            if (c == '\n') c = ' ';
    std::string ea = Cmd::Escape(a), eb = Cmd::Escape(b);
    std::string joined = ea + ";" + eb;
    const char* jb = joined.data();
    const char* je = jb + joined.size();
    const char* first = Cmd::FindCommandEnd(jb, je);
    if (first != jb + ea.size() + 1) abort();
    if (Cmd::FindCommandEnd(first, je) != je) abort();
    Cmd::Args argsA(Str::StringRef(jb, ea.size())), argsB(Str::StringRef(first, eb.size()));
    if (argsA.Argc() != 1 || argsA.Argv(0) != a || argsB.Argc() != 1 || argsB.Argv(0) != b) abort();
    return 0;
}
