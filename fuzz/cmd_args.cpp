// Tokeniser: any text tokenises, and every quoting form reads back unchanged.
#include <cstdlib>
#include <string>

#include "engine/core/Command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Cmd::Args args(text);

    // Escape: one argument equal to the input, whatever the bytes.
    Cmd::Args escaped(Cmd::Escape(text));
    if (escaped.Argc() != 1 || escaped.Argv(0) != text) abort();

    // Re-escaping every argument gives the same list back.
    Cmd::Args again(args.EscapedArgs(0));
    if (again.ArgVector() != args.ArgVector()) abort();

    // The legacy quoting, within its documented length and without NULs.
    if (size <= 4094 && text.find('\0') == std::string::npos) {
        Cmd::Args quoted(std::string(Cmd_QuoteString(text.c_str())));
        if (quoted.Argc() != 1 || quoted.Argv(0) != text) abort();
    }
    return 0;
}
