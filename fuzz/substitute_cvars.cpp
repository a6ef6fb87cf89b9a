// Cvar substitution: any text substitutes; a value inserted inside quotes
// reads back as one argument equal to it, and outside quotes as one argument
// when it holds no separators.
#include <cstdlib>
#include <string>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Cvar::SetValue("fuzz.value", text);
    // The input as a command text, with its references to the input itself.
    Cmd::Args any(Cmd::SubstituteCvars(text));

    Cmd::Args quoted(Cmd::SubstituteCvars("cmd \"$fuzz.value$\""));
    if (quoted.Argc() != 2 || quoted.Argv(1) != text) abort();

    // The escaped value between references: values are never expanded again.
    Cmd::Args escaped(Cmd::SubstituteCvars("cmd " + Cmd::Escape(text) + " \"$fuzz.value$\""));
    if (escaped.Argc() != 3 || escaped.Argv(1) != text || escaped.Argv(2) != text) abort();

    bool separators = text.find_first_of(" \t\r\n") != std::string::npos;
    if (!text.empty() && !separators) {
        Cmd::Args bare(Cmd::SubstituteCvars("cmd $fuzz.value$"));
        if (bare.Argc() != 2 || bare.Argv(1) != text) abort();
    }
    return 0;
}
