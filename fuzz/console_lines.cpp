// Fuzzes the in-game console's layout of text from outside (server prints,
// chat, module lines): byte 0 picks the screen width, the rest is lines
// queued as the log queues them, taken into the scroll-back, re-wrapped for
// a second width and searched. Colour codes, long words and odd bytes must
// wrap into lines no wider than the console, never crash or lose a byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/String.h"
#include "engine/client/screen/cl_console.h"
#include "engine/core/Color.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Every stored line fits the width it was wrapped to.
void CheckWidths() {
    const ClientConsole::State& state = ClientConsole::GetState();
    if (state.lineWidth <= 0) return;
    for (const std::string& line : state.lines) Check(Color::VisibleLength(line) <= state.lineWidth);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    int width = 64 + 8 * (data[0] & 0x7f);
    ClientConsole::CheckResize(width);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string::npos) end = text.size();
        Con_QueueLine(text.substr(start, end - start));
        start = end + 1;
    }
    Con_ProcessPendingLines(16);
    CheckWidths();
    ClientConsole::CheckResize(width / 2 + 8);
    CheckWidths();
    ClientConsole::CheckResize(width);
    CheckWidths();
    ClientConsole::Search({text.substr(0, 8)}, false);
    ClientConsole::Search({"a"}, true);
    ClientConsole::Clear();
    return 0;
}
