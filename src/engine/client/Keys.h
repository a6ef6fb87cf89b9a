// The client's key names, its key-state table and the console keys, as far
// as the input pump needs them. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "common/String.h"
#include "engine/sys/Key.h"

namespace Keyboard {

inline bool operator==(Key a, Key b) { return a.kind == b.kind && a.id == b.id; }
inline bool operator!=(Key a, Key b) { return !(a == b); }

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

// The keys parsed from "cl_consoleKeys", parsed again after each change.
const std::vector<Key>& GetConsoleKeys();

// One record per key ever seen.
struct KeyState {
    bool down = false;
    int repeats = 0;
};
// Records a press or release of a key.
void RecordKeyEvent(Key key, bool down);
bool IsKeyDown(Key key);

} // namespace Keyboard
