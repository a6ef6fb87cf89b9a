// Key names, the console keys of "cl_consoleKeys" and the client's seam to
// the input pump, driven through SDL's dummy video driver.
#include "engine/client/input/Keys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/client/Client.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"
#include "engine/sys/EventQueue.h"
#include "engine/sys/Input.h"

namespace {

using Keyboard::Key;

// These three helpers fill in kind and number without any check, so the tables can also hold keys
// that have no name, such as KeyNum(5).
Key KeyNum(int n) { return {Key::Kind::KEYNUM, n}; }
Key Scancode(int n) { return {Key::Kind::SCANCODE, n}; }
Key Char(int c) { return {Key::Kind::UNICODE_CHAR, c}; }

// Each kind has its own text form and its own fallback. A key number without a name gives a
// placeholder, a position without one gives its hex number (40 becomes 0x28), and a console key or
// a default Key gives the invalid text.
TEST(Keys, KeyToString) {
    struct Case {
        Key key;
        const char* text;
    } cases[] = {
        {KeyNum(136), "ALT"},          {KeyNum(178), "MOUSE1"},     {KeyNum(160), "KP_HOME"},
        {KeyNum(232), "AUX16"},        {KeyNum(356), "CONTROLLER_RT"}, {KeyNum(5), "<UNKNOWN KEYNUM>"},
        {Char('a'), "char:a"},         {Char(' '), "char:SPACE"},   {Char(0xE9), "char:\xC3\xA9"},
        {Scancode(4), "hw:a"},         {Scancode(44), "hw:SPACE"},  {Scancode(51), "hw:SEMICOLON"},
        {Scancode(53), "hw:`"},        {Scancode(230), "hw:RALT"},  {Scancode(40), "0x28"},
        {{Key::Kind::CONSOLE, 0}, "<INVALID KEY>"}, {{}, "<INVALID KEY>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, Keyboard::KeyToString(c.key));
}

// Text that names no key gives a default Key. Hex positions need a lower-case 0x and end at 0x1FF
// (511), so 0x200 fails, while leading zeros do no harm: 0x000000035 is 53. Several spellings can
// mean one key, as KP_7 does for number 160, which is written KP_HOME.
TEST(Keys, StringToKey) {
    struct Case {
        const char* text;
        Key key;
    } cases[] = {
        {"hw:`", Scancode(53)},  {"hw:a", Scancode(4)},      {"HW:A", Scancode(4)},   {"hw:altgr", Scancode(230)},
        {"hw:SPACE", Scancode(44)}, {"0x28", Scancode(40)},  {"0x1FF", Scancode(511)}, {"0x200", {}},
        {"0X28", {}},            {"0x", {}},                 {"0x2g", {}},            {"0x000000035", Scancode(53)},
        {"char:A", Char('a')},   {"char:\xC3\xA9", Char(0xE9)}, {"char:\xEE\x80\x80", {}}, {"alt", KeyNum(136)},
        {"KP_7", KeyNum(160)},   {"mwheelup", KeyNum(184)},  {"nonsense", {}},        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Key key = Keyboard::StringToKey(c.text);
        // Kind and number are compared as plain integers, so a failure prints the values that
        // differ.
        EXPECT_EQ(static_cast<int>(c.key.kind), static_cast<int>(key.kind));
        EXPECT_EQ(c.key.id, key.id);
    }
    // Without SDL's keyboard, single characters fall back to US positions.
    EXPECT_TRUE(Keyboard::StringToKey("a") == Scancode(4));
    // The spelled-out name stands for the character ; and so takes the same fallback, to US
    // position 51.
    EXPECT_TRUE(Keyboard::StringToKey("SEMICOLON") == Scancode(51));
}

// Every key's text form parses back to the key.
TEST(Keys, TextFormsRoundTrip) {
    int named = 0;
    for (int n = 1; n <= 356; ++n) {
        Key key = KeyNum(n);
        std::string text = Keyboard::KeyToString(key);
        // The placeholder is shared by all unnamed numbers and cannot be parsed back to one of
        // them.
        if (text == "<UNKNOWN KEYNUM>") continue;
        ++named;
        EXPECT_TRUE(Keyboard::StringToKey(text) == key) << n << " " << text;
    }
    // 147 names, ten keypad numbers with two of them.
    EXPECT_EQ(named, 137);
    // Completion lists names, not keys, so both names of a keypad number count here: 137 + 10 =
    // 147, plus 7 further texts.
    Cmd::CompletionResult names = Keyboard::CompleteKeyName("");
    EXPECT_EQ(names.size(), 147u + 7u);
    for (const auto& name : names) {
        Key key = Keyboard::StringToKey(name.first);
        // Without this check a name that parses to no key could pass the round trip below, as one
        // default Key equals another.
        ASSERT_NE(static_cast<int>(key.kind), 0) << name.first;
        // Keys are compared, not texts, because a second name comes back as the first: KP_7 gives
        // 160, then KP_HOME, then 160 again.
        EXPECT_TRUE(Keyboard::StringToKey(Keyboard::KeyToString(key)) == key) << name.first;
    }
    for (int sc = 1; sc <= 511; ++sc) {
        std::string text = Keyboard::KeyToString(Scancode(sc));
        EXPECT_TRUE(Keyboard::StringToKey(text) == Scancode(sc)) << sc << " " << text;
    }
    // Besides the spelled-out names, the characters cover UTF-8 lengths from one byte (a) to four
    // (0x1F600).
    const struct {
        int ch;
        const char* text;
    } chars[] = {{'a', "char:a"},        {';', "char:SEMICOLON"}, {'\\', "char:BACKSLASH"},
                 {'"', "char:DOUBLEQUOTE"}, {' ', "char:SPACE"},  {'~', "char:~"},
                 {0xE9, "char:\xC3\xA9"}, {0x20AC, "char:\xE2\x82\xAC"}, {0x1F600, "char:\xF0\x9F\x98\x80"}};
    for (const auto& c : chars) {
        EXPECT_EQ(Keyboard::KeyToString(Char(c.ch)), c.text);
        EXPECT_TRUE(Keyboard::StringToKey(c.text) == Char(c.ch)) << c.text;
    }
}

// The result 0 means no single character: empty text, two letters, or broken UTF-8 such as a lone
// 0xC3. Upper case folds for A but not for 0xC9, which stays as it is.
TEST(Keys, CharacterNames) {
    const struct {
        const char* text;
        int ch;
    } cases[] = {
        {"A", 'a'},     {"z", 'z'},         {"", 0},          {"ab", 0},          {"SEMICOLON", ';'},
        {"semicolon", ';'}, {"Space", ' '}, {"\xC3\xA9", 0xE9}, {"\xC3\x89", 0xC9}, {"\xFF", 0},
        {"\xC3", 0},   {"doublequote", '"'}, {"BACKSLASH", '\\'},
    };
    for (const auto& c : cases) EXPECT_EQ(Keyboard::CharacterOfName(c.text), c.ch) << c.text;
    // 0x110000 is one past the last Unicode code point, so it has no text.
    EXPECT_EQ(Keyboard::CharToString(0x110000), "");
    EXPECT_EQ(Keyboard::ScancodeToAscii(50), 0);
    EXPECT_EQ(Keyboard::ScancodeToAscii(53), '`');
    EXPECT_EQ(Keyboard::ScancodeToAscii(57), 0);
}

TEST(Keys, ConsoleKeysFollowTheCvar) {
    ASSERT_EQ(1u, Keyboard::GetConsoleKeys().size());
    EXPECT_TRUE(Keyboard::GetConsoleKeys()[0] == Scancode(53));
    // The five words give four keys: the unknown one is dropped, while order and the repeated F1
    // are kept. 0x35 is position 53.
    Cvar_SetString("cl_consoleKeys", "F1 \"char:~\" bogus 0x35 F1");
    const auto& keys = Keyboard::GetConsoleKeys();
    ASSERT_EQ(4u, keys.size());
    EXPECT_TRUE(keys[0] == KeyNum(145));
    EXPECT_TRUE(keys[1] == Char('~'));
    EXPECT_TRUE(keys[2] == Scancode(53));
    EXPECT_TRUE(keys[3] == KeyNum(145));
    // The pump test below counts on the default console key, so the cvar must not stay changed.
    Cvar_ResetByName("cl_consoleKeys");
    ASSERT_EQ(1u, Keyboard::GetConsoleKeys().size());
}

TEST(Keys, KeyStateFollowsKeyEvents) {
    EXPECT_FALSE(Keyboard::IsKeyDown(KeyNum(137)));
    CL_KeyEvent(KeyNum(137), true, 0);
    EXPECT_TRUE(Keyboard::IsKeyDown(KeyNum(137)));
    CL_KeyEvent(KeyNum(137), false, 0);
    EXPECT_FALSE(Keyboard::IsKeyDown(KeyNum(137)));
    // Runs whatever the two events queued, so that nothing is left over for a later test.
    Cmd::ExecuteCommandBuffer();
}

// The pump with the client's seam: the default console key and ALT.
TEST(Keys, PumpSeesTheClientsConsoleKeysAndAlt) {
    // SDL picks its video driver during SDL_Init, so this has to come first.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("keys", 0, 0, 64, 64, 0);
    ASSERT_NE(nullptr, window);
    IN_Init(window);
    // Sends one press of the grave key through the pump and returns the kinds of the key events it
    // produced. Other event types are skipped, and the queue is emptied, so a second call sees
    // only its own events.
    auto press = [] {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = SDL_SCANCODE_GRAVE;
        event.key.keysym.sym = SDLK_BACKQUOTE;
        SDL_PushEvent(&event);
        IN_ProcessSDLEvents();
        std::vector<int> kinds;
        while (auto e = Sys::GetEventQueue().Take())
            if (e->type == Sys::EventType::EV_KEY)
                kinds.push_back(static_cast<int>(static_cast<const Sys::KeyEvent&>(*e).key.kind));
        return kinds;
    };
    EXPECT_EQ((std::vector<int>{4}), press());
    // ALT goes straight to the client and never passes through SDL, so the pump can learn of it
    // only from the client's key state. The same press now gives two events, of kinds 1 and 3,
    // instead of one of kind 4.
    CL_KeyEvent(KeyNum(136), true, 0);
    EXPECT_EQ((std::vector<int>{1, 3}), press());
    // Held keys outlive the test, so ALT has to be let go here.
    CL_KeyEvent(KeyNum(136), false, 0);
    // Input was started with this window, so it shuts down before the window is destroyed, and SDL
    // itself goes last.
    IN_Shutdown();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace
