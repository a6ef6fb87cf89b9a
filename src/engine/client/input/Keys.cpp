// Key names, the key-state table and the console keys.
#include "engine/client/input/Keys.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Log.h"

namespace Keyboard {

namespace {

// Converts keys between numbers, scancodes, characters and text, and holds the client's record of
// each key's state. Text goes in through StringToKey and comes out through KeyToString, both of
// which read the name tables below; a lookup that fails gives 0, which the next step turns into
// the none key. The console keys are parsed with the same StringToKey and cached until their cvar
// changes. Key states live in one map shared by the accessors at the end, and GetKeyState is the
// one that adds records to it.
struct KeyName {
    const char* name;
    int keynum;
};

// The first name of a number is the one printed.
const KeyName keyNames[] = {
    {"TAB", 9},
    {"ENTER", 13},
    {"ESCAPE", 27},
    {"BACKSPACE", 127},
    {"COMMAND", 128},
    {"CAPSLOCK", 129},
    {"POWER", 130},
    {"PAUSE", 131},
    {"UPARROW", 132},
    {"DOWNARROW", 133},
    {"LEFTARROW", 134},
    {"RIGHTARROW", 135},
    {"ALT", 136},
    {"CTRL", 137},
    {"SHIFT", 138},
    {"INS", 139},
    {"DEL", 140},
    {"PGDN", 141},
    {"PGUP", 142},
    {"HOME", 143},
    {"END", 144},
    {"F1", 145},
    {"F2", 146},
    {"F3", 147},
    {"F4", 148},
    {"F5", 149},
    {"F6", 150},
    {"F7", 151},
    {"F8", 152},
    {"F9", 153},
    {"F10", 154},
    {"F11", 155},
    {"F12", 156},
    {"F13", 157},
    {"F14", 158},
    {"F15", 159},
    {"KP_HOME", 160},
    {"KP_7", 160},
    {"KP_UPARROW", 161},
    {"KP_8", 161},
    {"KP_PGUP", 162},
    {"KP_9", 162},
    {"KP_LEFTARROW", 163},
    {"KP_4", 163},
    {"KP_5", 164},
    {"KP_RIGHTARROW", 165},
    {"KP_6", 165},
    {"KP_END", 166},
    {"KP_1", 166},
    {"KP_DOWNARROW", 167},
    {"KP_2", 167},
    {"KP_PGDN", 168},
    {"KP_3", 168},
    {"KP_ENTER", 169},
    {"KP_INS", 170},
    {"KP_0", 170},
    {"KP_DEL", 171},
    {"KP_PERIOD", 171},
    {"KP_SLASH", 172},
    {"KP_MINUS", 173},
    {"KP_PLUS", 174},
    {"KP_NUMLOCK", 175},
    {"KP_STAR", 176},
    {"KP_EQUALS", 177},
    {"MOUSE1", 178},
    {"MOUSE2", 179},
    {"MOUSE3", 180},
    {"MOUSE4", 181},
    {"MOUSE5", 182},
    {"MWHEELDOWN", 183},
    {"MWHEELUP", 184},
    {"JOY1", 185},
    {"JOY2", 186},
    {"JOY3", 187},
    {"JOY4", 188},
    {"JOY5", 189},
    {"JOY6", 190},
    {"JOY7", 191},
    {"JOY8", 192},
    {"JOY9", 193},
    {"JOY10", 194},
    {"JOY11", 195},
    {"JOY12", 196},
    {"JOY13", 197},
    {"JOY14", 198},
    {"JOY15", 199},
    {"JOY16", 200},
    {"JOY17", 201},
    {"JOY18", 202},
    {"JOY19", 203},
    {"JOY20", 204},
    {"JOY21", 205},
    {"JOY22", 206},
    {"JOY23", 207},
    {"JOY24", 208},
    {"JOY25", 209},
    {"JOY26", 210},
    {"JOY27", 211},
    {"JOY28", 212},
    {"JOY29", 213},
    {"JOY30", 214},
    {"JOY31", 215},
    {"JOY32", 216},
    {"AUX1", 217},
    {"AUX2", 218},
    {"AUX3", 219},
    {"AUX4", 220},
    {"AUX5", 221},
    {"AUX6", 222},
    {"AUX7", 223},
    {"AUX8", 224},
    {"AUX9", 225},
    {"AUX10", 226},
    {"AUX11", 227},
    {"AUX12", 228},
    {"AUX13", 229},
    {"AUX14", 230},
    {"AUX15", 231},
    {"AUX16", 232},
    {"WINDOWS", 329},
    {"COMPOSE", 330},
    {"MODE", 331},
    {"HELP", 332},
    {"PRINT", 333},
    {"SYSREQ", 334},
    {"SCROLLLOCK", 335},
    {"BREAK", 336},
    {"MENU", 337},
    {"EURO", 338},
    {"UNDO", 339},
    {"CONTROLLER_A", 340},
    {"CONTROLLER_B", 341},
    {"CONTROLLER_X", 342},
    {"CONTROLLER_Y", 343},
    {"CONTROLLER_BACK", 344},
    {"CONTROLLER_GUIDE", 345},
    {"CONTROLLER_START", 346},
    {"CONTROLLER_LS", 347},
    {"CONTROLLER_RS", 348},
    {"CONTROLLER_LB", 349},
    {"CONTROLLER_RB", 350},
    {"CONTROLLER_DPAD_UP", 351},
    {"CONTROLLER_DPAD_DOWN", 352},
    {"CONTROLLER_DPAD_LEFT", 353},
    {"CONTROLLER_DPAD_RIGHT", 354},
    {"CONTROLLER_LT", 355},
    {"CONTROLLER_RT", 356},
};

// CharToString and CharacterOfName both read this table, so these four characters are written and
// read by the same names: 59 prints as SEMICOLON, and SEMICOLON parses to 59.
const struct {
    int ch;
    const char* name;
} charNames[] = {{';', "SEMICOLON"}, {'\\', "BACKSLASH"}, {' ', "SPACE"}, {'"', "DOUBLEQUOTE"}};

// These scancodes lie outside the span of usPositions. The first entry of a number is the one
// KeyToString prints, so 230 comes out as hw:RALT though hw:ALTGR parses to it as well.
const struct {
    const char* name;
    int scancode;
} scancodeNames[] = {{"hw:LALT", 226},   {"hw:RALT", 230},   {"hw:ALTGR", 230}, {"hw:LSHIFT", 225},
                     {"hw:RSHIFT", 229}, {"hw:LCTRL", 224}, {"hw:RCTRL", 228}};

// The US-position characters of scancodes 4..56, 0 where none.
const char usPositions[] = "abcdefghijklmnopqrstuvwxyz1234567890\0\0\0\0 -=[]\\\0;'`,./";

// The index in usPositions plus 4 is the scancode: '`' sits at index 49 and gives 53. The early
// return for 0 keeps a failed character lookup from matching one of the table's gaps, and the loop
// stops before the terminating zero.
int AsciiToScancode(int ch) {
    if (ch >= 'A' && ch <= 'Z') ch = ch - 'A' + 'a';
    if (ch <= 0) return 0;
    for (int i = 0; i < static_cast<int>(sizeof(usPositions)) - 1; ++i)
        if (usPositions[i] == ch) return i + 4;
    return 0;
}

bool StartsWithI(Str::StringRef text, Str::StringRef prefix) {
    return text.size() >= prefix.size() && Str::IsIEqual(text.substr(0, prefix.size()), prefix);
}

Cvar::Modified<Cvar::Cvar<std::string>> consoleKeys("cl_consoleKeys", "Keys to open or close the console", CVAR_ARCHIVE,
                                                    "hw:`");

std::unordered_map<Key, KeyState, KeyHash>& KeyTable() {
    static std::unordered_map<Key, KeyState, KeyHash> table;
    return table;
}

} // namespace

bool IsValidCharacter(int cp) {
    if (cp < 32 || cp > 0x10FFFF) return false;
    return !(cp >= 0xE000 && cp <= 0xF8FF) && !(cp >= 0xF0000 && cp <= 0x10FFFF);
}

Cmd::CompletionResult CompleteKeyName(Str::StringRef prefix) {
    Cmd::CompletionResult result;
    for (const KeyName& entry : keyNames)
        if (StartsWithI(entry.name, prefix)) result.emplace_back(entry.name, "");
    for (const auto& named : scancodeNames)
        if (StartsWithI(named.name, prefix)) result.emplace_back(named.name, "");
    return result;
}

// Not every accepted number has a name: 233..328, for example, have no entry in keyNames, and
// KeyToString prints a placeholder for them.
Key KeyFromNumber(int keynum) {
    if (keynum >= 1 && keynum <= 356) return {Key::Kind::KEYNUM, keynum};
    if (keynum == 357) return {Key::Kind::CONSOLE, 0};
    return {};
}

// Refusing 0 matters to StringToKey, which passes on the 0 of a failed lookup and relies on
// getting the none key back.
Key KeyFromScancode(int scancode) {
    if (scancode < 1 || scancode > 511) return {};
    return {Key::Kind::SCANCODE, scancode};
}

int ScancodeToAscii(int scancode) {
    if (scancode < 4 || scancode > 56) return 0;
    return static_cast<unsigned char>(usPositions[scancode - 4]);
}

std::string CharToString(int codePoint) {
    for (const auto& named : charNames)
        if (named.ch == codePoint) return named.name;
    if (codePoint < 0 || codePoint > 0x10FFFF) return "";
    return Str::UTF32To8(static_cast<char32_t>(codePoint));
}

// Names are tried first; otherwise the text must decode to one code point that encodes back to the
// same bytes, so text the decoder had to alter is refused. Capitals become small letters, so A and
// a stand for the same key.
int CharacterOfName(Str::StringRef text) {
    for (const auto& named : charNames)
        if (Str::IsIEqual(text, named.name)) return named.ch;
    std::u32string chars = Str::UTF8To32(text);
    if (chars.size() != 1 || Str::UTF32To8(chars[0]) != text) return 0;
    int cp = static_cast<int>(chars[0]);
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    return cp;
}

std::string KeyToString(Key key) {
    switch (key.kind) {
    case Key::Kind::KEYNUM:
        for (const KeyName& entry : keyNames)
            if (entry.keynum == key.id) return entry.name;
        Log::Warn("Unknown keynum %d", key.id);
        return "<UNKNOWN KEYNUM>";
    case Key::Kind::UNICODE_CHAR: return "char:" + CharToString(key.id);
    case Key::Kind::SCANCODE: {
        // Scancode 4 prints as hw:a and 44 as hw:SPACE, 226 finds its name in the table, and 40
        // has neither and prints as 0x28. StringToKey reads each of these forms back to the same
        // scancode.
        if (int c = ScancodeToAscii(key.id)) return "hw:" + CharToString(c);
        for (const auto& named : scancodeNames)
            if (named.scancode == key.id) return named.name;
        return Str::Format("0x%02x", key.id);
    }
    default: return "<INVALID KEY>";
    }
}

Key StringToKey(Str::StringRef text) {
    if (int c = CharacterOfName(text)) {
        // SDL looks the character up in the current keyboard layout, so a bare character means the
        // key that types it now, while the hw: form keeps to the US position. A character SDL has
        // no key for falls back to the US position, and becomes the none key when it has none
        // there.
        int scancode = SDL_GetScancodeFromKey(c);
        if (scancode != 0) return KeyFromScancode(scancode);
        return KeyFromScancode(AsciiToScancode(c));
    }
    if (text.size() >= 2 && (text[0] == '0') && text[1] == 'x') {
        Str::StringRef digits = text.substr(2);
        if (digits.empty()) return {};
        int value = 0;
        // 0x1ff gives 511, the last scancode KeyFromScancode takes, and 0x200 is refused there.
        // The cap keeps the product from overflowing an int however many digits follow.
        for (char ch : digits) {
            int digit = (ch >= '0' && ch <= '9')   ? ch - '0'
                        : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                        : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                   : -1;
            if (digit < 0) return {};
            // Anything past the scancode range stays out of it.
            value = std::min(value * 16 + digit, 0x10000);
        }
        return KeyFromScancode(value);
    }
    if (StartsWithI(text, "hw:")) {
        for (const auto& named : scancodeNames)
            if (Str::IsIEqual(text, named.name)) return KeyFromScancode(named.scancode);
        return KeyFromScancode(AsciiToScancode(CharacterOfName(text.substr(3))));
    }
    if (StartsWithI(text, "char:")) {
        int c = CharacterOfName(text.substr(5));
        if (!IsValidCharacter(c)) return {};
        return {Key::Kind::UNICODE_CHAR, c};
    }
    for (const KeyName& entry : keyNames)
        if (Str::IsIEqual(text, entry.name)) return KeyFromNumber(entry.keynum);
    return {};
}

// Parses only when the cvar's modified flag is set, then clears it, so code that cleared the flag
// elsewhere would leave the old keys in use. Callers share one static vector whose contents are
// replaced at the next parse; words that name no key are left out.
const std::vector<Key>& GetConsoleKeys() {
    static std::vector<Key> keys;
    if (!consoleKeys.modified) return keys;
    consoleKeys.modified = false;
    keys.clear();
    for (const std::string& token : Cmd::Args(consoleKeys.Get())) {
        Key key = StringToKey(token);
        int kind = static_cast<int>(key.kind);
        if (kind >= 1 && kind <= 3) keys.push_back(key);
    }
    return keys;
}

// The reference stays good while other records are added, since an unordered_map does not move its
// elements when it grows.
KeyState& GetKeyState(Key key) { return KeyTable()[key]; }

// A callback that added a record could make the map rehash, which invalidates the iterator of this
// loop.
void ForEachKeyState(void (*f)(void* ctx, Key key, KeyState& state), void* ctx) {
    for (auto& entry : KeyTable()) f(ctx, entry.first, entry.second);
}

bool IsKeyDown(Key key) {
    auto it = KeyTable().find(key);
    return it != KeyTable().end() && it->second.down;
}

bool IsRealKey(Key key) {
    int kind = static_cast<int>(key.kind);
    return kind >= 1 && kind <= 4;
}

bool IsBindableKey(Key key) {
    int kind = static_cast<int>(key.kind);
    return kind >= 1 && kind <= 3;
}

} // namespace Keyboard
