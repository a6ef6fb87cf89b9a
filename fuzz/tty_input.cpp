// Fuzzes the terminal console's input: the console runs on a pseudo
// terminal of this harness's own (standard input and output on its slave
// side), and the input is typed on the master side: printable text, erase,
// line ends, tabs, control characters and escape sequences (the arrows
// browse the history). Text arrives in bursts as from a fast typist: an
// erase key or an escape sequence ends its burst, since the console drops
// what is pending after them (the first 4 such keys; each burst costs a
// wait for the terminal, so the rest goes on in bursts of 4095). Each input
// is read to its end, the lines it entered queued and run with no command
// registered. What the console writes back is read and dropped by a
// thread, so that it never waits for room. Nothing may crash, hang or read
// past what was typed.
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
        terminal = std::make_unique<FuzzTerminal::PseudoTerminal>([] { CON_InitTTY(); });
        if (!CON_IsTTYConsoleOn()) std::abort();
    }
};

// The end of the burst that starts at at: the keys after which the console
// drops pending input end one, an escape sequence (at most three bytes) is
// one of its own, and the line discipline holds at most 4095 unread bytes.
size_t BurstEnd(const std::string& typed, size_t at, unsigned char erase, int& keyBursts) {
    size_t end = std::min(typed.size(), at + 4095);
    if (keyBursts >= 4) return end;
    keyBursts++;
    if (typed[at] == '\x1b') return std::min(typed.size(), at + 3);
    for (size_t i = at; i < end; i++) {
        auto c = static_cast<unsigned char>(typed[i]);
        if (c == 127 || c == 8 || (erase != 0 && c == erase)) return i + 1;
        if (c == 0x1b) return i;
    }
    return end;
}

// Reads what was typed until nothing is left (each call reads at least one
// byte while any is pending).
void ReadAll() {
    for (int calls = 0; FuzzTerminal::PseudoTerminal::Pending() > 0; calls++) {
        if (calls > 100000) std::abort();
        CON_Input();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    // Each input starts on an empty line (^U) with no history.
    Console::SetHistory({});
    size = std::min<size_t>(size, 16384);
    std::string typed = '\x15' + std::string(reinterpret_cast<const char*>(data), size);
    int keyBursts = 0;
    for (size_t at = 0; at < typed.size();) {
        size_t piece = BurstEnd(typed, at, fixture->terminal->Erase(), keyBursts) - at;
        at += fixture->terminal->Type(typed.data() + at, piece);
        ReadAll();
    }
    Cmd::ExecuteCommandBuffer();
    return 0;
}
