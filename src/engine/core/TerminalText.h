// Removing what could drive a terminal from text. Pure; any thread.
#pragma once

#include <string>

#include "common/String.h"

namespace Console {

// Removes what could drive a terminal: escape sequences (CSI, OSC and other
// string sequences, two-byte escapes), C0 controls but tab and line feed,
// DEL, C1 controls, and replaces bytes that are not UTF-8 by "?". Colour
// codes ("^1") are plain text and stay.
std::string SanitizeTerminalText(Str::StringRef text);

} // namespace Console
