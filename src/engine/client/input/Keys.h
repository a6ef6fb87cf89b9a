// The client's key names, its key-state table, the console keys and the
// routing of key events to the console, the bindings and the game module.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Optional.h"
#include "common/String.h"
#include "engine/core/Command.h"
#include "engine/sys/Key.h"

namespace Keyboard {

inline bool operator==(Key a, Key b) { return a.kind == b.kind && a.id == b.id; }
inline bool operator!=(Key a, Key b) { return !(a == b); }
// (kind << 32) | id.
struct KeyHash {
    size_t operator()(Key key) const {
        return std::hash<uint64_t>()((static_cast<uint64_t>(static_cast<uint32_t>(key.kind)) << 32) |
                                     static_cast<uint32_t>(key.id));
    }
};

// 1..356 kind 2, 357 the console key, anything else the none key.
Key KeyFromNumber(int keynum);
// 1..511 kind 3, anything else the none key.
Key KeyFromScancode(int scancode);

// The text form of a key: key names, "char:" characters, "hw:" scancodes,
// "<INVALID KEY>" for the rest.
std::string KeyToString(Key key);
// The none key when nothing fits.
Key StringToKey(Str::StringRef text);
// The four named characters by name, others as UTF-8; empty above U+10FFFF.
std::string CharToString(int codePoint);
// 0 unless the text is a character name or exactly one character.
int CharacterOfName(Str::StringRef text);
// The ASCII character at the scancode's position on a US keyboard, or 0.
int ScancodeToAscii(int scancode);
// A code point a character key may carry: 32..0x10FFFF outside private use.
bool IsValidCharacter(int codePoint);
// Key names and scancode names starting with prefix (any ASCII case).
Cmd::CompletionResult CompleteKeyName(Str::StringRef prefix);

// The keys parsed from "cl_consoleKeys", parsed again after each change.
const std::vector<Key>& GetConsoleKeys();

// Binding teams: 0 default, 1 aliens, 2 humans, 3 spectators.
constexpr int NUM_BINDING_TEAMS = 4;

// Named key numbers the client looks at itself.
enum : int {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_COMMAND = 128,
    K_ALT = 136,
    K_CTRL = 137,
    K_SHIFT = 138,
    K_KP_NUMLOCK = 175,
    K_WINDOWS = 329,
    K_COMPOSE = 330,
    K_MODE = 331,
    K_MENU = 337,
};

// One record per key ever seen; records are never removed.
struct KeyState {
    bool down = false;
    int repeats = 0;  // presses since the key went down, 0 while up
    Util::optional<std::string> binding[NUM_BINDING_TEAMS];
};
// The record of a key, created when missing.
KeyState& GetKeyState(Key key);
// Visits every record; f may not create records.
void ForEachKeyState(void (*f)(void* ctx, Key key, KeyState& state), void* ctx);
template <typename F> void ForEachKey(F&& f) {
    ForEachKeyState([](void* ctx, Key key, KeyState& state) { (*static_cast<F*>(ctx))(key, state); }, &f);
}
bool IsKeyDown(Key key);
// Keys that went down and were not released since; never below 0.
int KeysDownCount();
// Kinds 1..4 are keys one can hold.
bool IsRealKey(Key key);
// Kinds 1..3 carry bindings.
bool IsBindableKey(Key key);

// Where key events go besides the bindings. A null route is skipped. The
// console and the client game module set theirs when they start.
struct KeyRoutes {
    // Opens or closes the console (the "toggleConsole" behaviour).
    void (*toggleConsole)() = nullptr;
    // A press while the console catches keys or the client is disconnected.
    void (*consoleKey)(Key key) = nullptr;
    // Message 4 to the client game module.
    void (*cgameKey)(Key key, bool down) = nullptr;
    // Opens the console (when closed) with this text in its input field.
    void (*editConsoleLine)(const std::string& text) = nullptr;
};
KeyRoutes& GetKeyRoutes();

// The key recorded by "setkeydata" for the running command, or the none key.
Key GetCurrentKey();
// The event time recorded with it (0 when none).
unsigned GetCurrentKeyTime();
// The identifier "setkeydata" and "keyup" carry; new at every release of all keys.
int KeyDataId();
// Releases every held key (they become "keyup" commands, never reaching the
// game module) and makes buffered "setkeydata" lines stale.
void ReleaseAllKeys();
// The game module's request while it runs a "+command": its "-command" runs
// when the current key goes up.
void RegisterKeyReleaseCommand();
// Forgets the release commands (the game module's initialisation for a map).
void ClearKeyReleaseCommands();
// Forgets which releases wait in the command buffer, for callers that ran or
// dropped its "keyup" lines without the "keyup" command (tests, fuzzers).
void ForgetQueuedReleases();
// The "keyup" command: releases the buttons the key holds and runs its
// release commands.
void KeyUpCommand();

} // namespace Keyboard

// A key event from the event loop, at the event's time.
void CL_KeyEvent(Keyboard::Key key, bool down, int time);
