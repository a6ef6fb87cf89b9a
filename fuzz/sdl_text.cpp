// Fuzzes the text that reaches the engine through SDL: typed text events and
// the clipboard pasted into the console, under SDL's dummy video driver.
// Byte 0: bit 0 pastes the rest as the clipboard's text; otherwise the rest
// is cut into text events of 31 bytes, or (bit 1) of the event's full 32
// bytes with no terminating zero. Every character that comes out is what
// one UTF-8 sequence of at most four bytes can hold (typed text is decoded
// as it comes, so U+110000 and above can pass); a paste hands the console
// only printable code points. Nothing may crash or read past a text.
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LogSink.h"
#include "engine/core/Cvar.h"
#include "engine/sys/EventQueue.h"
#include "engine/sys/Input.h"

namespace {

class Console : public Sys::InputClient {
public:
    void ConsoleCharEvent(int ch) override {
        if (ch <= 31 || ch == 127 || ch > 0x10FFFF) std::abort();
        typed++;
    }
    size_t typed = 0;
};

struct Fixture {
    Console console;
    SDL_Window* window = nullptr;
    Fixture() {
        FuzzLog::DropUnreadSlots();
        Cvar::SetValue("logs.level.default", "error");
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) std::abort();
        window = SDL_CreateWindow("fuzz", 0, 0, 320, 240, 0);
        if (!window) std::abort();
        Sys::SetInputClient(&console);
        IN_Init(window);
        IN_SetIgnoreInput(false);
        IN_ProcessSDLEvents();
        Sys::GetEventQueue().Clear();
    }
};

// Every queued character is one decoded sequence.
void TakeEvents() {
    while (auto event = Sys::GetEventQueue().Take()) {
        if (event->type != Sys::EventType::EV_CHAR) continue;
        int ch = static_cast<const Sys::CharEvent&>(*event).ch;
        if (ch < 0 || ch > 0x1FFFFF) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 1) return 0;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    size_t length = size - 1;
    if (data[0] & 1) {
        std::string clipboard(text, strnlen(text, length));
        if (SDL_SetClipboardText(clipboard.c_str()) != 0) std::abort();
        fixture->console.typed = 0;
        IN_PasteClipboard();
        if (fixture->console.typed > clipboard.size()) std::abort();
        return 0;
    }
    const size_t piece = (data[0] & 2) ? SDL_TEXTINPUTEVENT_TEXT_SIZE : SDL_TEXTINPUTEVENT_TEXT_SIZE - 1;
    for (size_t at = 0; at < length && at < 64 * piece; at += piece) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        std::memcpy(event.text.text, text + at, std::min(piece, length - at));
        if (SDL_PushEvent(&event) < 0) std::abort();
    }
    IN_ProcessSDLEvents();
    TakeEvents();
    return 0;
}
