// Key events: held-key state, the window and console shortcuts, and the
// routing of each press and release to the game module, the bindings or the
// console; "setkeydata", "keyup" and the release of all keys.
#include <SDL.h>

#include <cstdlib>
#include <unordered_map>

#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/Keys.h"
#include "engine/client/input/UserCommands.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"

namespace Keyboard {

namespace {

int keysDown = 0;
int keyDataId = 0;

struct CurrentKey {
    Key key;
    unsigned time = 0;
    bool valid = false;
};
CurrentKey currentKey;

std::unordered_map<Key, std::vector<std::string>, KeyHash> releaseCommands;

// Set while every key is being released: a TAB release then is no Alt+Tab.
bool releasingAll = false;

KeyRoutes routes;

// For each key, the "keyup" lines of its releases queued and not run yet.
std::unordered_map<Key, int, KeyHash> releasesQueued;

// An empty buffer holds no "keyup": a mark left by one that was dropped
// (tests drop queued text) goes away there.
bool ReleaseStillQueued(Key key) {
    if (Cmd::CommandBufferSize() == 0) releasesQueued.clear();
    return releasesQueued.count(key) != 0;
}

Key KeyNum(int number) { return {Key::Kind::KEYNUM, number}; }
bool IsKeyNum(Key key, int number) { return key.kind == Key::Kind::KEYNUM && key.id == number; }

// The keypad keys that type a character while num lock is on.
bool TypesWithNumLock(Key key) {
    if (key.kind != Key::Kind::KEYNUM) return false;
    int n = key.id;
    return (n >= 160 && n <= 168) || n == 170 || n == 171 || n == 177;
}

void ToggleConsole() {
    if (routes.toggleConsole) routes.toggleConsole();
}

void ToCGame(Key key, bool down) {
    if (routes.cgameKey) routes.cgameKey(key, down);
}

int ParseDecimal(const Cmd::Args& args, int i) {
    if (args.Argc() <= i) return 0;
    return static_cast<int>(std::strtol(args.Argv(i).c_str(), nullptr, 10));
}

// "setkeydata <id> [<key> [<time>]]": the key of the binding about to run.
class SetKeyDataCmd : public Cmd::StaticCmd {
public:
    SetKeyDataCmd() : StaticCmd("setkeydata", Cmd::CMD_SYSTEM, "Sets the key of the binding being run") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2 || ParseDecimal(args, 1) != keyDataId) {
            currentKey.valid = false;
            return;
        }
        currentKey.key = args.Argc() > 2 ? StringToKey(args.Argv(2)) : Key{};
        currentKey.time = static_cast<unsigned>(ParseDecimal(args, 3));
        currentKey.valid = true;
    }
};
SetKeyDataCmd setKeyDataCmd;

bool ButtonHoldsKey(int button, Key key) {
    const clientButton_t* b = CL_GetButton(button);
    return b && (b->down[0] == key || b->down[1] == key);
}

} // namespace

KeyRoutes& GetKeyRoutes() { return routes; }

int KeysDownCount() { return keysDown; }

int KeyDataId() { return keyDataId; }

Key GetCurrentKey() { return currentKey.valid ? currentKey.key : Key{}; }

unsigned GetCurrentKeyTime() { return currentKey.valid ? currentKey.time : 0; }

void ReleaseAllKeys() {
    int savedCatchers = cls.keyCatchers;
    keysDown = 0;
    cls.keyCatchers &= KEYCATCH_CONSOLE;
    std::vector<Key> held;
    ForEachKey([&held](Key key, KeyState& state) {
        if (state.down) held.push_back(key);
    });
    releasingAll = true;
    for (Key key : held) {
        CL_KeyEvent(key, false, 0);
        KeyState& state = GetKeyState(key);
        state.down = false;
        state.repeats = 0;
    }
    releasingAll = false;
    keyDataId = std::rand();
    cls.keyCatchers = savedCatchers | (cls.keyCatchers & KEYCATCH_CONSOLE);
}

void RegisterKeyReleaseCommand() {
    Key key = GetCurrentKey();
    if (!IsRealKey(key)) return;
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    if (args.Argc() < 1 || !Str::IsPrefix("+", args.Argv(0))) return;
    releaseCommands[key].push_back("-" + args.Argv(0).substr(1));
}

void ClearKeyReleaseCommands() { releaseCommands.clear(); }

void ForgetQueuedReleases() { releasesQueued.clear(); }

void KeyUpCommand() {
    const Cmd::Args args = Cmd::GetCurrentArgs();
    Key key = StringToKey(args.Argc() > 2 ? args.Argv(2) : "");
    if (!IsRealKey(key)) return;
    auto queued = releasesQueued.find(key);
    if (queued != releasesQueued.end() && --queued->second <= 0) releasesQueued.erase(queued);
    int id = ParseDecimal(args, 1);
    int time = ParseDecimal(args, 3);

    bool matched = false;
    auto release = [&](int button) {
        if (!ButtonHoldsKey(button, key)) return;
        std::string name = CL_ButtonCommandName(button);
        if (name.empty()) return;
        if (!matched)
            Cmd::ExecuteCommand(
                Str::Format("setkeydata %u %s %d", static_cast<unsigned>(id), Cmd::Escape(KeyToString(key)), time));
        matched = true;
        Cmd::ExecuteCommand("-" + name);
    };
    for (int button = CL_ENGINE_BUTTONS; button < CL_ALL_BUTTONS; ++button) release(button);
    for (const ClientButtonName& entry : clientButtonNames) release(entry.button);
    if (matched) Cmd::ExecuteCommand(Str::Format("setkeydata %d", id));

    auto it = releaseCommands.find(key);
    if (it == releaseCommands.end()) return;
    std::vector<std::string> commands = std::move(it->second);
    releaseCommands.erase(it);
    for (const std::string& command : commands) Cmd::ExecuteCommand(command);
}

} // namespace Keyboard

void CL_KeyEvent(Keyboard::Key key, bool down, int time) {
    using namespace Keyboard;
    int kind = static_cast<int>(key.kind);
    if (kind < 1 || kind > 4) return;

    bool numLockTypes = TypesWithNumLock(key) && (SDL_GetModState() & KMOD_NUM) != 0;

    KeyState& state = GetKeyState(key);
    state.down = down;
    if (down) {
        if (++state.repeats == 1) ++keysDown;
    } else {
        state.repeats = 0;
        if (keysDown > 0) --keysDown;
    }

    bool altHeld = IsKeyDown(KeyNum(K_ALT));
    if (down && altHeld && IsKeyNum(key, K_ENTER)) {
        Cvar_SetString("r_fullscreen", Cvar_IntegerValue("r_fullscreen") != 0 ? "0" : "1");
        return;
    }
    if (!releasingAll && altHeld && IsKeyNum(key, K_TAB) && Cvar_IntegerValue("cl_altTab") != 0) {
        ReleaseAllKeys();
        Cmd::AppendCommandText("minimize");
        return;
    }
    if (key.kind == Key::Kind::CONSOLE) {
        if (down) {
            ToggleConsole();
            ReleaseAllKeys();
        }
        return;
    }
    if (IsKeyNum(key, K_ESCAPE)) {
        if (IsKeyDown(KeyNum(K_SHIFT))) {
            if (down) {
                ToggleConsole();
                ReleaseAllKeys();
            }
            return;
        }
        if (down) {
            if (cls.keyCatchers & KEYCATCH_CGAME) {
                ToCGame(key, true);
                return;
            }
            if (cls.state != CA_ACTIVE) return;
            if (cls.keyCatchers & KEYCATCH_CONSOLE)
                ToggleConsole();
            else
                Cmd::AppendCommandText("toggleMenu");
            return;
        }
    }
    if ((cls.keyCatchers & (KEYCATCH_CONSOLE | KEYCATCH_CGAME)) == KEYCATCH_CGAME) {
        ToCGame(key, down);
        return;
    }
    std::string keyText = Cmd::Escape(KeyToString(key));
    unsigned eventTime = static_cast<unsigned>(time);
    if (!down) {
        Cmd::AppendCommandText(Str::Format("keyup %d %s %u", keyDataId, keyText, eventTime));
        ++releasesQueued[key];
        return;
    }
    if (!(cls.keyCatchers & KEYCATCH_CONSOLE) && cls.state != CA_DISCONNECTED) {
        Util::optional<std::string> binding = GetBinding(key, GetBindingTeam(), true);
        if (!binding) return;
        std::string before = Str::Format("setkeydata %d %s %u", keyDataId, keyText, eventTime);
        std::string after = Str::Format("setkeydata %d", keyDataId);
        // Released and pressed again before the buffer ran (one frame): at
        // the front the press would run before its release, which then lets
        // go of the key's buttons while the key is held. It waits behind it.
        if (ReleaseStillQueued(key)) {
            for (const std::string* text : {&before, &*binding, &after})
                Cmd::AppendCommandText(*text, true);
            return;
        }
        // Each at the front, last first, so they run in order before what
        // was queued already; apart, so no quote of the binding spans them.
        Cmd::InsertCommandText(after, true, nullptr, false);
        Cmd::InsertCommandText(*binding, true, nullptr, false);
        Cmd::InsertCommandText(before, true, nullptr, false);
        return;
    }
    if (numLockTypes) return;
    if (routes.consoleKey) routes.consoleKey(key);
}
