// Fuzzes the curses console's input: the console runs full screen on a
// pseudo terminal of the target's own, the input typed on its master side in
// bursts of at most 4095 bytes (what the line discipline holds unread):
// printable text and UTF-8, erase, line ends, tabs, control keys (line
// editing, transposing, the page keys) and the escape sequences of the
// arrows and function keys; not the characters the terminal turns into
// signals, which curses mode leaves on and which never reach the console. Each burst is read to its end; the lines it
// entered are queued and run with no command registered, and a window size
// from the input is applied in between. Nothing may crash, hang or read past
// what was typed.
#include <signal.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "PseudoTerminal.h"
#include "engine/core/Command.h"
#include "engine/sys/Console.h"
#include "engine/sys/ConsoleField.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    TestSupport::TempDir home;
    std::unique_ptr<FuzzTerminal::PseudoTerminal> terminal;
    Fixture() {
        FuzzTerminal::PrepareHost(home.Path());
        // A lone escape is a key once 10 ms pass without the rest of a
        // sequence, not a second (the default).
        setenv("ESCDELAY", "10", 1);
        terminal = std::make_unique<FuzzTerminal::PseudoTerminal>([] { CON_Start(true); });
        if (!CON_IsCursesActive()) std::abort();
    }
};

// Reads what was typed until nothing is left; a lone escape waits out the
// escape delay, so the reads go on for a little while after it.
void ReadAll() {
    for (int calls = 0; FuzzTerminal::PseudoTerminal::Pending() > 0; calls++) {
        if (calls > 100000) std::abort();
        CON_Input();
    }
    CON_Input();
}

// The window's size, as a terminal emulator resized by its user sets it.
void Resize(uint8_t rows, uint8_t cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows % 60);
    size.ws_col = static_cast<unsigned short>(cols % 200);
    ioctl(STDOUT_FILENO, TIOCSWINSZ, &size);
    CON_OnResizeSignal(SIGWINCH);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 2) return 0;
    // Each input starts on an empty line (^U) with no history, in a window
    // of the input's size.
    Console::SetHistory({});
    Resize(data[0], data[1]);
    size = std::min<size_t>(size, 16384);
    std::string typed = "\x15";
    for (size_t i = 2; i < size; i++)
        if (!FuzzTerminal::PseudoTerminal::Swallowed(data[i])) typed += static_cast<char>(data[i]);
    for (size_t at = 0; at < typed.size();) {
        at += fixture->terminal->Type(typed.data() + at, std::min<size_t>(typed.size() - at, 4095));
        ReadAll();
    }
    Cmd::ExecuteCommandBuffer();
    Resize(40, 120);
    return 0;
}
