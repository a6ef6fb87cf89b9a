// Key texts from configuration files and commands: any text parses without
// fault, a key it names prints back to a text naming the same key, and the
// modifier lists of "modcase" are read without overrun.
#include <cstdlib>
#include <string>

#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/Keys.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"

namespace {

// Keeps "modcase" from queueing the command it picks.
class DropEnv : public Cmd::Environment {
public:
    void Print(Str::StringRef) override {}
    void ExecuteNext(Str::StringRef, bool) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        Cvar::SetValue("logs.logLevel.default", "warning");
        return true;
    }();
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);

    Keyboard::Key key = Keyboard::StringToKey(text);
    if (key.kind != Keyboard::Key::Kind::INVALID) {
        std::string back = Keyboard::KeyToString(key);
        if (!(Keyboard::StringToKey(back) == key)) abort();
    }
    int ch = Keyboard::CharacterOfName(text);
    if (ch < 0 || ch > 0x10FFFF) abort();
    int team = Keyboard::ParseTeam(text);
    if (team < -1 || team > 3) abort();

    DropEnv env;
    Cmd::ExecuteCommand("modcase " + Cmd::Escape(text) + " a " + Cmd::Escape(text) + " b c", false, &env);
    return 0;
}
