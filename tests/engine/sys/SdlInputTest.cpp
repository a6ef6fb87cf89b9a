// The SDL input pump under SDL's dummy video driver: SDL events pushed with
// SDL_PushEvent and virtual joysticks become the expected engine events.
#include "engine/sys/Input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/LegacyCvar.h"
#include "engine/sys/EventQueue.h"

namespace {

using Keyboard::Key;

Key KeyNum(int n) { return {Key::Kind::KEYNUM, n}; }
Key Scancode(int n) { return {Key::Kind::SCANCODE, n}; }
Key Char(int c) { return {Key::Kind::UNICODE_CHAR, c}; }

class FakeClient : public Sys::InputClient {
public:
    int KeyCatchers() override { return catchers; }
    bool IsKeyDown(Key key) override {
        for (const Key& held : down)
            if (held.kind == key.kind && held.id == key.id) return true;
        return false;
    }
    const std::vector<Key>& ConsoleKeys() override { return consoleKeys; }
    void ConsoleCharEvent(int ch) override { typed.push_back(ch); }

    int catchers = 0;
    std::vector<Key> down;
    std::vector<Key> consoleKeys = {Scancode(SDL_SCANCODE_GRAVE)};
    std::vector<int> typed;
};

// The queued events as short texts, oldest first; the queue is emptied.
std::vector<std::string> TakeEvents(bool withFocus = false) {
    std::vector<std::string> out;
    while (auto event = Sys::GetEventQueue().Take()) {
        switch (event->type) {
        case Sys::EventType::EV_KEY: {
            const auto& key = static_cast<const Sys::KeyEvent&>(*event);
            out.push_back(Str::Format("key %d:%d %c", static_cast<int>(key.key.kind), key.key.id, key.down ? '+' : '-'));
            break;
        }
        case Sys::EventType::EV_CHAR:
            out.push_back(Str::Format("char %d", static_cast<const Sys::CharEvent&>(*event).ch));
            break;
        case Sys::EventType::EV_MOUSE: {
            const auto& m = static_cast<const Sys::MouseEvent&>(*event);
            out.push_back(Str::Format("mouse %d %d", m.dx, m.dy));
            break;
        }
        case Sys::EventType::EV_MOUSE_POS: {
            const auto& m = static_cast<const Sys::MousePosEvent&>(*event);
            out.push_back(Str::Format("pos %d %d", m.x, m.y));
            break;
        }
        case Sys::EventType::EV_JOYSTICK: {
            const auto& j = static_cast<const Sys::JoystickEvent&>(*event);
            out.push_back(Str::Format("joy %d %d", j.axis, j.value));
            break;
        }
        case Sys::EventType::EV_FOCUS:
            if (withFocus) out.push_back(Str::Format("focus %d", static_cast<const Sys::FocusEvent&>(*event).focus));
            break;
        default: out.push_back("other"); break;
        }
    }
    return out;
}

using Events = std::vector<std::string>;

void PushKey(bool down, SDL_Scancode scancode, SDL_Keycode sym, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    ASSERT_EQ(1, SDL_PushEvent(&event));
}

void PushText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
    ASSERT_EQ(1, SDL_PushEvent(&event));
}

void PushButton(bool down, int button) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = static_cast<uint8_t>(button);
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(1, SDL_PushEvent(&event));
}

void PushWheel(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.x = x;
    event.wheel.y = y;
    ASSERT_EQ(1, SDL_PushEvent(&event));
}

void PushMotion(int x, int y, int dx, int dy) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    ASSERT_EQ(1, SDL_PushEvent(&event));
}

void PushWindow(SDL_WindowEventID id, int data1 = 0, int data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = id;
    event.window.data1 = data1;
    event.window.data2 = data2;
    ASSERT_EQ(1, SDL_PushEvent(&event));
}

class SdlInput : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("input", 0, 0, 640, 480, 0);
        ASSERT_NE(nullptr, window) << SDL_GetError();
        Sys::SetInputClient(&client);
        Cvar_SetString("in_joystick", joystick ? "1" : "0");
        Cvar_SetString("in_joystickUseAnalog", "0");
        Cvar_SetString("in_mouse", "1");
        Cvar_SetString("in_nograb", "0");
        IN_Init(window);
        IN_SetIgnoreInput(false);
        // Whatever SDL reported about the new window, then a known focus.
        Pump();
        Cvar_SetFloat("com_unfocused", 0);
        Cvar_SetFloat("com_minimized", 0);
        IN_ResetLastFocus();
        Pump();
    }
    void TearDown() override {
        IN_Shutdown();
        Sys::SetInputClient(nullptr);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        Sys::GetEventQueue().Clear();
    }
    Events Pump(bool withFocus = false) {
        IN_ProcessSDLEvents();
        return TakeEvents(withFocus);
    }

    bool joystick = false;
    SDL_Window* window = nullptr;
    FakeClient client;
};

TEST_F(SdlInput, KeyPressQueuesTranslatedThenScancodeAndReleaseTheOtherWayRound) {
    PushKey(true, SDL_SCANCODE_A, SDLK_a);
    PushKey(false, SDL_SCANCODE_A, SDLK_a);
    PushKey(true, SDL_SCANCODE_F1, SDLK_F1);
    EXPECT_EQ((Events{"key 1:97 +", "key 3:4 +", "key 3:4 -", "key 1:97 -", "key 2:145 +", "key 3:58 +"}), Pump());
}

TEST_F(SdlInput, UntranslatedKeyQueuesOnlyItsScancode) {
    PushKey(true, SDL_SCANCODE_KP_EQUALS, SDLK_KP_EQUALS);
    EXPECT_EQ((Events{"key 3:103 +"}), Pump());
}

TEST_F(SdlInput, ConsoleKey) {
    struct Case {
        const char* name;
        std::vector<Key> consoleKeys;
        bool altHeld;
        Events expected;
    };
    const Case cases[] = {
        {"scancode", {Scancode(SDL_SCANCODE_GRAVE)}, false, {"key 4:0 +"}},
        {"character", {Char('`')}, false, {"key 4:0 +"}},
        {"scancode with ALT", {Scancode(SDL_SCANCODE_GRAVE)}, true, {"key 1:96 +", "key 3:53 +", "char 96"}},
        {"not a console key", {Scancode(SDL_SCANCODE_F1)}, false, {"key 1:96 +", "key 3:53 +", "char 96"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.consoleKeys = c.consoleKeys;
        client.down.clear();
        if (c.altHeld) client.down.push_back(KeyNum(136));
        PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
        PushText("`");
        EXPECT_EQ(c.expected, Pump());
    }
}

TEST_F(SdlInput, ConsoleKeySkipsOnlyTheTextRightAfterIt) {
    PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    PushWheel(0, 1);
    PushText("`");
    EXPECT_EQ((Events{"key 4:0 +", "key 2:184 +", "key 2:184 -", "char 96"}), Pump());
    // The flag lives for one pump only.
    PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    EXPECT_EQ((Events{"key 4:0 +"}), Pump());
    PushText("x");
    EXPECT_EQ((Events{"char 120"}), Pump());
}

TEST_F(SdlInput, AutoRepeatOnlyWhileSomeCatcherIsActive) {
    PushKey(true, SDL_SCANCODE_B, SDLK_b, true);
    EXPECT_EQ(Events{}, Pump());
    client.catchers = 0x2;
    PushKey(true, SDL_SCANCODE_B, SDLK_b, true);
    EXPECT_EQ((Events{"key 1:98 +", "key 3:5 +"}), Pump());
}

TEST_F(SdlInput, IgnoreInputDropsKeysMotionAndButtonsButNotTextWheelOrFocus) {
    IN_SetIgnoreInput(true);
    IN_ResetLastFocus();
    PushKey(true, SDL_SCANCODE_A, SDLK_a);
    PushKey(false, SDL_SCANCODE_A, SDLK_a);
    PushMotion(10, 20, 1, 2);
    PushButton(true, 1);
    PushButton(false, 1);
    PushText("q");
    PushWheel(0, -1);
    EXPECT_EQ((Events{"focus 1", "char 113", "key 2:183 +", "key 2:183 -"}), Pump(true));
    IN_SetIgnoreInput(false);
    PushButton(true, 1);
    EXPECT_EQ((Events{"key 2:178 +"}), Pump());
}

TEST_F(SdlInput, WheelPressesAndReleasesOneKey) {
    struct Case {
        int x, y;
        int key;
    } cases[] = {{0, 1, 184}, {0, 3, 184}, {0, -1, 183}, {0, 0, 183}, {2, 0, 183}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Str::Format("%d %d", c.x, c.y));
        PushWheel(c.x, c.y);
        EXPECT_EQ((Events{Str::Format("key 2:%d +", c.key), Str::Format("key 2:%d -", c.key)}), Pump());
    }
}

TEST_F(SdlInput, MouseButtonsAndAuxKeys) {
    struct Case {
        int button;
        int key;
    } cases[] = {{1, 178}, {2, 180}, {3, 179}, {4, 181}, {5, 182}, {6, 217}, {7, 218}, {21, 232}, {22, 217}, {255, 226}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        PushButton(true, c.button);
        PushButton(false, c.button);
        EXPECT_EQ((Events{Str::Format("key 2:%d +", c.key), Str::Format("key 2:%d -", c.key)}), Pump());
    }
}

TEST_F(SdlInput, TextBecomesOneCharacterPerCodePoint) {
    PushText("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ((Events{"char 97", "char 233", "char 8364", "char 128512"}), Pump());
    PushText("");
    EXPECT_EQ(Events{}, Pump());
}

TEST_F(SdlInput, MouseMotionByMode) {
    ASSERT_EQ(1, IN_MouseMode());
    PushMotion(30, 40, 3, 4);
    EXPECT_EQ((Events{"pos 30 40"}), Pump());
    IN_SetMouseMode(0);
    ASSERT_EQ(0, IN_MouseMode());
    PushMotion(30, 40, 5, -6);
    Events events = Pump();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("mouse 5 -6", events[0]);
    IN_SetMouseMode(2);
    EXPECT_EQ(SDL_ENABLE, SDL_ShowCursor(SDL_QUERY));
}

TEST_F(SdlInput, MouseModeUntouchedWithoutMouse) {
    IN_Shutdown();
    Cvar_SetString("in_mouse", "0");
    IN_Init(window);
    int before = IN_MouseMode();
    int cursor = SDL_ShowCursor(SDL_QUERY);
    IN_SetMouseMode(0);
    IN_SetMouseMode(before == 1 ? 2 : 1);
    EXPECT_EQ(before, IN_MouseMode());
    EXPECT_EQ(cursor, SDL_ShowCursor(SDL_QUERY));
    EXPECT_EQ(SDL_FALSE, SDL_GetRelativeMouseMode());
}

TEST_F(SdlInput, TranslateKey) {
    struct Case {
        SDL_Keycode sym;
        int kind, id;
    } cases[] = {
        {SDLK_DELETE, 2, 140},     {'A', 1, 'a'},           {'z', 1, 'z'},        {' ', 1, ' '},
        {0xE9, 1, 0xE9},           {0xE000, 0, 0},          {0xF8FF, 0, 0},       {0x10FFFE, 0, 0},
        {0xF900, 1, 0xF900},       {SDLK_BACKSPACE, 2, 127}, {SDLK_RETURN, 2, 13}, {SDLK_ESCAPE, 2, 27},
        {SDLK_F12, 2, 156},        {SDLK_F15, 2, 159},      {SDLK_PRINTSCREEN, 2, 333}, {SDLK_PAUSE, 2, 131},
        {SDLK_UP, 2, 132},         {SDLK_RIGHT, 2, 135},    {SDLK_KP_7, 2, 160},  {SDLK_KP_0, 2, 170},
        {SDLK_KP_PERIOD, 2, 171},  {SDLK_KP_ENTER, 2, 169}, {SDLK_NUMLOCKCLEAR, 2, 175},
        {SDLK_RALT, 2, 136},       {SDLK_LCTRL, 2, 137},    {SDLK_RSHIFT, 2, 138}, {SDLK_LGUI, 2, 128},
        {SDLK_MODE, 2, 331},       {SDLK_APPLICATION, 2, 330}, {SDLK_SYSREQ, 2, 334},
        {SDLK_KP_EQUALS, 0, 0},    {SDLK_AUDIOPLAY, 0, 0},  {SDLK_F16, 0, 0},     {10, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sym);
        SDL_Keysym keysym{};
        keysym.sym = c.sym;
        Key key = IN_TranslateKey(keysym, true);
        EXPECT_EQ(c.kind, static_cast<int>(key.kind));
        EXPECT_EQ(c.id, key.id);
    }
}

TEST_F(SdlInput, KeyNumberEvents) {
    IN_QueueKeyNumEvent(1, true);
    IN_QueueKeyNumEvent(356, false);
    IN_QueueKeyNumEvent(357, true);
    IN_QueueKeyNumEvent(0, true);
    IN_QueueKeyNumEvent(358, true);
    IN_QueueKeyNumEvent(-5, true);
    IN_QueueKeyEvent({}, true);
    EXPECT_EQ((Events{"key 2:1 +", "key 2:356 -", "key 4:0 +"}), TakeEvents());
}

TEST_F(SdlInput, FocusFollowsConsoleAndWindow) {
    EXPECT_EQ(Events{}, Pump(true));
    client.catchers = 0x1;
    EXPECT_EQ((Events{"focus 0"}), Pump(true));
    EXPECT_EQ(Events{}, Pump(true));
    client.catchers = 0x2;
    EXPECT_EQ((Events{"focus 1"}), Pump(true));

    PushWindow(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_EQ(Events{}, Pump(true));
    EXPECT_EQ(1, Cvar_IntegerValue("com_unfocused"));
    EXPECT_EQ((Events{"focus 0"}), Pump(true));

    PushWindow(SDL_WINDOWEVENT_MINIMIZED);
    PushWindow(SDL_WINDOWEVENT_FOCUS_GAINED);
    Pump(true);
    EXPECT_EQ(0, Cvar_IntegerValue("com_unfocused"));
    EXPECT_EQ(0, Cvar_IntegerValue("com_minimized"));
    EXPECT_EQ((Events{"focus 1"}), Pump(true));

    PushWindow(SDL_WINDOWEVENT_MINIMIZED);
    Pump(true);
    EXPECT_EQ(1, Cvar_IntegerValue("com_minimized"));
    PushWindow(SDL_WINDOWEVENT_RESTORED);
    Pump(true);
    EXPECT_EQ(0, Cvar_IntegerValue("com_minimized"));
}

TEST_F(SdlInput, ResizeSetsCustomModeOnlyWhenAllowed) {
    Cvar_SetString("r_allowResize", "0");
    Cvar_SetString("r_mode", "3");
    PushWindow(SDL_WINDOWEVENT_RESIZED, 800, 600);
    Pump();
    EXPECT_STREQ("3", Cvar_StringValue("r_mode"));

    Cvar_SetString("r_allowResize", "1");
    PushWindow(SDL_WINDOWEVENT_RESIZED, 1024, 768);
    Pump();
    EXPECT_STREQ("-1", Cvar_StringValue("r_mode"));
    EXPECT_STREQ("1024", Cvar_StringValue("r_customwidth"));
    EXPECT_STREQ("768", Cvar_StringValue("r_customheight"));
}

TEST_F(SdlInput, NoVideoNoEventsButFocus) {
    PushKey(true, SDL_SCANCODE_A, SDLK_a);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    IN_ResetLastFocus();
    EXPECT_EQ((Events{"focus 1"}), Pump(true));
}

TEST(SdlInputStart, InitBeforeVideoIsFatal) {
    EXPECT_EXIT(IN_Init(nullptr), testing::ExitedWithCode(1), "IN_Init called before SDL_Init\\( SDL_INIT_VIDEO \\)");
}

} // namespace
