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
#include "support/LogCapture.h"

namespace {

using Keyboard::Key;

// TakeEvents prints these kinds as numbers: a character is 1, a key number 2 and a scancode 3, so
// "key 2:145 +" is key number 145 going down.
Key KeyNum(int n) { return {Key::Kind::KEYNUM, n}; }
Key Scancode(int n) { return {Key::Kind::SCANCODE, n}; }
Key Char(int c) { return {Key::Kind::UNICODE_CHAR, c}; }

// Answers what the pump asks while it handles events: which catchers are active, whether a key is
// held and which keys count as console keys. A test sets the fields before it pumps.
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
            // Focus events leave the queue either way; they show up only on request, so tests of
            // other input need not list them.
            if (withFocus) out.push_back(Str::Format("focus %d", static_cast<const Sys::FocusEvent&>(*event).focus));
            break;
        // An event type without a text of its own still appears, so an unexpected one breaks the
        // comparison instead of vanishing.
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
    // SDL_PushEvent returns 1 when the event was queued, 0 when it was filtered out. A failed
    // ASSERT leaves just this helper, and the test body runs on.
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

// Runs each test against a real start of the input code on a dummy window. SetUp leaves the queue
// empty and the focus already reported, so the first Pump of a test carries nothing left over from
// the start.
class SdlInput : public testing::Test {
protected:
    void SetUp() override {
        // Must precede SDL_Init, which picks the video driver from the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("input", 0, 0, 640, 480, 0);
        ASSERT_NE(nullptr, window) << SDL_GetError();
        Sys::SetInputClient(&client);
        Cvar_SetString("in_joystick", joystick ? "1" : "0");
        Cvar_SetString("in_joystickUseAnalog", "0");
        Cvar_SetString("in_mouse", "1");
        Cvar_SetString("in_nograb", "0");
        // Derived fixtures attach their device here: SDL is up, and IN_Init has not looked for
        // joysticks yet.
        BeforeInit();
        IN_Init(window);
        IN_SetIgnoreInput(false);
        // Whatever SDL reported about the new window, then a known focus.
        Pump();
        // The window's first events may have set these flags. Clearing them, forgetting the last
        // focus and pumping once more uses up the resulting focus event, so
        // FocusFollowsConsoleAndWindow can start with an empty Pump.
        Cvar_SetFloat("com_unfocused", 0);
        Cvar_SetFloat("com_minimized", 0);
        IN_ResetLastFocus();
        Pump();
    }
    void TearDown() override {
        // Input is shut down while its window and client still exist. The client is a member of
        // the fixture, so the pointer to it must be withdrawn before the fixture goes; the shared
        // event queue is emptied for the next test.
        IN_Shutdown();
        Sys::SetInputClient(nullptr);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        Sys::GetEventQueue().Clear();
    }
    virtual void BeforeInit() {}
    Events Pump(bool withFocus = false) {
        IN_ProcessSDLEvents();
        return TakeEvents(withFocus);
    }

    bool joystick = false;
    SDL_Window* window = nullptr;
    FakeClient client;
};

TEST_F(SdlInput, KeyPressQueuesTranslatedThenScancodeAndReleaseTheOtherWayRound) {
    // 97 is 'a' and 4 is SDL_SCANCODE_A. Press and release nest: the translated key goes down
    // first and comes up last. F1 has no character, so it arrives as key number 145 with scancode
    // 58.
    PushKey(true, SDL_SCANCODE_A, SDLK_a);
    PushKey(false, SDL_SCANCODE_A, SDLK_a);
    PushKey(true, SDL_SCANCODE_F1, SDLK_F1);
    EXPECT_EQ((Events{"key 1:97 +", "key 3:4 +", "key 3:4 -", "key 1:97 -", "key 2:145 +", "key 3:58 +"}), Pump());
}

TEST_F(SdlInput, UntranslatedKeyQueuesOnlyItsScancode) {
    PushKey(true, SDL_SCANCODE_KP_EQUALS, SDLK_KP_EQUALS);
    EXPECT_EQ((Events{"key 3:103 +"}), Pump());
}

// A console key replaces the translated key and the scancode by the single event 4:0, and the text
// that follows the stroke is swallowed. Otherwise both events and character 96 come through.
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
        // 136 is the number that IN_TranslateKey gives the right ALT key. With it held, the same
        // stroke is no longer a console key.
        if (c.altHeld) client.down.push_back(KeyNum(136));
        PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
        PushText("`");
        EXPECT_EQ(c.expected, Pump());
    }
}

TEST_F(SdlInput, ConsoleKeySkipsOnlyTheTextRightAfterIt) {
    PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    // The wheel event between the key and its text ends the skip, so character 96 is typed after
    // all.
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
    // Makes the pump report the focus again. That event comes first because the pump checks the
    // focus before it handles SDL's events.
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

// Only y picks the key: above 0 gives 184, the rest 183, even a purely horizontal (2, 0). The
// amount does not matter, so y = 3 still gives one press and one release.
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

// SDL counts the middle button as 2 and the right one as 3, while the engine's keys run the other
// way round, hence 180 before 179. From button 6 on, sixteen keys starting at 217 repeat: 22 is
// 217 again, and 255 gives 217 + (255 - 6) % 16 = 226.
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
    // Characters of one, two, three and four UTF-8 bytes. C3 A9, for example, is (3 << 6) + 41 =
    // 233.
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

// With in_nograb set, mode 0 still sends movement instead of positions but leaves SDL's relative
// mouse mode off.
TEST_F(SdlInput, RelativeMotionWithoutGrabLeavesThePointer) {
    Cvar_SetString("in_nograb", "1");
    IN_SetMouseMode(0);
    PushMotion(30, 40, 7, 8);
    EXPECT_EQ((Events{"mouse 7 8"}), Pump());
    EXPECT_EQ(SDL_FALSE, SDL_GetRelativeMouseMode());
    IN_SetMouseMode(1);
}

TEST_F(SdlInput, ClosedWindowQuits) {
    SDL_Event event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(1, SDL_PushEvent(&event));
    // The pump ends the process with code 0, so EXPECT_EXIT runs it in a child process; the parent
    // goes on to TearDown.
    EXPECT_EXIT(IN_ProcessSDLEvents(), testing::ExitedWithCode(0), "");
}

TEST_F(SdlInput, KeyboardDebugLine) {
    Cvar_SetString("in_keyboardDebug", "1");
    LogCapture log;
    SDL_Keysym keysym{};
    keysym.scancode = SDL_SCANCODE_A;
    keysym.sym = SDLK_a;
    keysym.mod = KMOD_LSHIFT | KMOD_RCTRL | KMOD_NUM;
    IN_TranslateKey(keysym, false);
    Cvar_SetString("in_keyboardDebug", "0");
    EXPECT_TRUE(log.Has("KMOD_LSHIFT KMOD_RCTRL KMOD_NUM- scancode = 0x004 | SDL name = \"A\" | keycode bind = "))
        << log.Text();
}

TEST_F(SdlInput, MouseModeUntouchedWithoutMouse) {
    // Input is restarted so that in_mouse 0 holds from its start on. The mode and the cursor are
    // read after that, as the state that must not change.
    IN_Shutdown();
    Cvar_SetString("in_mouse", "0");
    IN_Init(window);
    int before = IN_MouseMode();
    int cursor = SDL_ShowCursor(SDL_QUERY);
    IN_SetMouseMode(0);
    // Picks a mode that differs from the current one, 2 when it is 1 and otherwise 1, so a change
    // could not go unnoticed.
    IN_SetMouseMode(before == 1 ? 2 : 1);
    EXPECT_EQ(before, IN_MouseMode());
    EXPECT_EQ(cursor, SDL_ShowCursor(SDL_QUERY));
    EXPECT_EQ(SDL_FALSE, SDL_GetRelativeMouseMode());
}

// Kind 1 is a character, with 'A' folded to 'a'; kind 2 is a key number; kind 0 with id 0 means no
// translation. Both ends of the private use area, 0xE000 and 0xF8FF, yield nothing, while 0xF900
// right after it passes. F15 still has a number, F16 has none.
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

// Seven calls leave three events: 1 and 356 pass as key numbers, one more call becomes the console
// key 4:0, and the other four queue nothing.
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
    // The pump compares the focus before it reads the window events. The loss is therefore stored
    // in com_unfocused by this pump and reported by the next one.
    EXPECT_EQ(Events{}, Pump(true));
    EXPECT_EQ(1, Cvar_IntegerValue("com_unfocused"));
    EXPECT_EQ((Events{"focus 0"}), Pump(true));

    PushWindow(SDL_WINDOWEVENT_MINIMIZED);
    // Both events fall into one pump. Gaining the focus clears com_unfocused and also
    // com_minimized, which the event before it concerns.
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
    // While resizing is not allowed, the 800 x 600 event must leave mode 3 alone. Once it is
    // allowed, the mode becomes -1 and the new size goes into the custom width and height.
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

// The key is pushed before video goes away and is not delivered. The focus check runs regardless,
// and the reset makes it report.
TEST_F(SdlInput, NoVideoNoEventsButFocus) {
    PushKey(true, SDL_SCANCODE_A, SDLK_a);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    IN_ResetLastFocus();
    EXPECT_EQ((Events{"focus 1"}), Pump(true));
}

// A virtual joystick, attached before input starts; the test's own handle
// moves it.
class SdlJoystick : public SdlInput {
protected:
    SdlJoystick(SDL_JoystickType type, int axes, int buttons, int hats)
        : type(type), axes(axes), buttons(buttons), hats(hats) {
        // Set in the constructor because SdlInput::SetUp reads it before it calls BeforeInit.
        joystick = true;
    }
    void BeforeInit() override {
        // The dummy window never has the keyboard focus, which would hold
        // back every joystick change.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // The default dead zone, whatever an earlier test set.
        Cvar_SetString("in_joystickThreshold", "0.15");
        ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_JOYSTICK)) << SDL_GetError();
        int index = SDL_JoystickAttachVirtual(type, axes, buttons, hats);
        ASSERT_GE(index, 0) << SDL_GetError();
        // Points the engine at this device by its index, whatever other joysticks the machine has.
        Cvar_SetString("in_joystickNo", Str::Format("%d", index).c_str());
        device = SDL_JoystickOpen(index);
        ASSERT_NE(nullptr, device) << SDL_GetError();
    }
    void TearDown() override {
        // Closed before the base class calls SDL_Quit. The handle is null if the setup failed
        // early or the test gave it up.
        if (device) SDL_JoystickClose(device);
        SdlInput::TearDown();
    }
    void Axis(int axis, int value) { ASSERT_EQ(0, SDL_JoystickSetVirtualAxis(device, axis, static_cast<Sint16>(value))); }
    void Button(int button, bool down) { ASSERT_EQ(0, SDL_JoystickSetVirtualButton(device, button, down)); }
    void Hat(int hat, int value) { ASSERT_EQ(0, SDL_JoystickSetVirtualHat(device, hat, static_cast<Uint8>(value))); }

    SDL_JoystickType type;
    int axes, buttons, hats;
    SDL_Joystick* device = nullptr;
};

class SdlGameController : public SdlJoystick {
protected:
    // This type, with SDL's own axis and button counts, lets SDL treat the device as a game
    // controller. SetUp then confirms that the engine found one.
    SdlGameController() : SdlJoystick(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0) {}
    void SetUp() override {
        Cvar_SetString("in_joystickThreshold", "0.15");
        Cvar_SetString("in_gameControllerTriggerDeadzone", "0.5");
        SdlJoystick::SetUp();
        ASSERT_STREQ("1", Cvar_StringValue("in_gameControllerAvailable"));
    }
    // Sticks at rest, triggers released.
    void Rest() {
        for (int axis = 0; axis < SDL_CONTROLLER_AXIS_TRIGGERLEFT; ++axis) Axis(axis, 0);
        // The virtual axis spans the whole range, so a released trigger is raw -32768; raw 0 would
        // be a trigger pulled halfway.
        Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
};

const Events atRest = {"joy 0 0", "joy 1 0", "joy 4 0", "joy 5 0"};

TEST_F(SdlGameController, SticksSendEveryAxisOnEveryPump) {
    Rest();
    EXPECT_EQ(atRest, Pump());
    EXPECT_EQ(atRest, Pump());
    Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    Axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    Axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    // Full deflection scales to 127. Left X keeps its sign, -32768 giving -127, while left Y is
    // turned round and gives 127.
    EXPECT_EQ((Events{"joy 0 -127", "joy 1 127", "joy 4 -127", "joy 5 127"}), Pump());
}

TEST_F(SdlGameController, StickDeadZone) {
    // The dead zone is a fraction of full deflection: 0.15 * 32767 is about 4915, so 4000 gives 0.
    // Past it the value is scaled from zero, not from the edge, and cut: 6000 * 127 / 32767 =
    // 23.25 gives 23, and 17000 gives 65.
    struct Case {
        const char* threshold;
        int raw;
        int value;
    } cases[] = {{"0.15", 4000, 0}, {"0.15", -4000, 0}, {"0.15", 6000, 23}, {"0.15", -6000, -23},
                 {"0.5", 16000, 0},  {"0.5", 17000, 65}, {"0", 1, 0},       {"0", 300, 1}};
    Rest();
    for (const auto& c : cases) {
        SCOPED_TRACE(Str::Format("%s %d", c.threshold, c.raw));
        Cvar_SetString("in_joystickThreshold", c.threshold);
        Axis(SDL_CONTROLLER_AXIS_LEFTX, c.raw);
        EXPECT_EQ((Events{Str::Format("joy 0 %d", c.value), "joy 1 0", "joy 4 0", "joy 5 0"}), Pump());
    }
}

TEST_F(SdlGameController, ButtonsChangeKeysOnce) {
    Rest();
    Pump();
    Button(SDL_CONTROLLER_BUTTON_A, true);
    Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    // Keys are 340 plus SDL's button number: DPAD_RIGHT is 14, hence 354. Button changes come
    // before the axes.
    Events expected = {"key 2:340 +", "key 2:354 +"};
    expected.insert(expected.end(), atRest.begin(), atRest.end());
    EXPECT_EQ(expected, Pump());
    EXPECT_EQ(atRest, Pump());
    Button(SDL_CONTROLLER_BUTTON_A, false);
    Button(SDL_CONTROLLER_BUTTON_START, true);
    expected = {"key 2:340 -", "key 2:346 +"};
    expected.insert(expected.end(), atRest.begin(), atRest.end());
    EXPECT_EQ(expected, Pump());
}

TEST_F(SdlGameController, TriggersPressPastTheirDeadZone) {
    Rest();
    Pump();
    // 32767 counts as 1.0, above the dead zone of 0.5. Trigger keys follow the axes: 355 for the
    // left, 356 for the right.
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    Events expected = atRest;
    expected.push_back("key 2:355 +");
    EXPECT_EQ(expected, Pump());
    EXPECT_EQ(atRest, Pump());

    // The right trigger is moved first, yet the left one's release is queued first: the order is
    // the pump's, not the test's.
    Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    expected = atRest;
    expected.push_back("key 2:355 -");
    expected.push_back("key 2:356 +");
    EXPECT_EQ(expected, Pump());

    // Full deflection is not above a dead zone of 1.
    Cvar_SetString("in_gameControllerTriggerDeadzone", "1");
    expected = atRest;
    // The trigger has not moved; the raised dead zone alone releases its key.
    expected.push_back("key 2:356 -");
    EXPECT_EQ(expected, Pump());
}

class SdlPlainJoystick : public SdlJoystick {
protected:
    // More axes, buttons and hats than the engine keeps.
    SdlPlainJoystick() : SdlJoystick(SDL_JOYSTICK_TYPE_UNKNOWN, 20, 20, 6) {}
};

TEST_F(SdlPlainJoystick, HatsReleaseTheOldDirectionThenPressTheNew) {
    EXPECT_EQ(Events{}, Pump());
    Hat(0, SDL_HAT_RIGHTUP);
    // A hat's four keys run up, right, down, left. Hat 0 starts at 213, hat 1 at 209 and hat 3 at
    // 201, so down and left on hat 1 are 211 and 212.
    EXPECT_EQ((Events{"key 2:213 +", "key 2:214 +"}), Pump());
    Hat(0, SDL_HAT_UP);
    // Up stays held on the hat, yet its key is released and pressed again, because a change first
    // releases the whole old position.
    EXPECT_EQ((Events{"key 2:213 -", "key 2:214 -", "key 2:213 +"}), Pump());
    Hat(1, SDL_HAT_LEFTDOWN);
    Hat(3, SDL_HAT_RIGHT);
    EXPECT_EQ((Events{"key 2:211 +", "key 2:212 +", "key 2:202 +"}), Pump());
    Hat(0, SDL_HAT_CENTERED);
    Hat(1, SDL_HAT_CENTERED);
    Hat(3, SDL_HAT_DOWN);
    EXPECT_EQ((Events{"key 2:213 -", "key 2:211 -", "key 2:212 -", "key 2:202 -", "key 2:203 +"}), Pump());
    // Hats past the fourth make no keys.
    Hat(5, SDL_HAT_UP);
    EXPECT_EQ(Events{}, Pump());
}

TEST_F(SdlPlainJoystick, ButtonsUpToSixteen) {
    Button(0, true);
    Button(15, true);
    Button(16, true);
    Button(19, true);
    // Keys are 185 plus the button number, up to 185 + 15 = 200; buttons 16 and 19 make none.
    EXPECT_EQ((Events{"key 2:185 +", "key 2:200 +"}), Pump());
    Button(0, false);
    EXPECT_EQ((Events{"key 2:185 -"}), Pump());
}

TEST_F(SdlPlainJoystick, AxesBecomeKeysPastTheDeadZone) {
    // An axis has one key per direction. Axes 0 and 1 press the arrow keys, 132 to 135. From axis
    // 2 on the pairs run upwards from 200, so axis 7 on its positive side is 200 + 5 * 2 + 1 =
    // 211. A raw 4000 stays inside the dead zone of about 4915, and axes 8, 15 and 19 make no key
    // even at full deflection.
    struct Case {
        int axis;
        int raw;
        Events pressed;
    } cases[] = {
        {0, -20000, {"key 2:134 +"}}, {0, 20000, {"key 2:135 +"}}, {1, -20000, {"key 2:132 +"}},
        {1, 20000, {"key 2:133 +"}},  {2, -20000, {"key 2:200 +"}}, {7, 20000, {"key 2:211 +"}},
        {0, 4000, {}},                {0, -4000, {}},               {8, 32767, {}},
        {15, -32768, {}},             {19, 32767, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Str::Format("axis %d raw %d", c.axis, c.raw));
        Axis(c.axis, c.raw);
        EXPECT_EQ(c.pressed, Pump());
        Axis(c.axis, 0);
        Events released;
        // The same key with its trailing '+' exchanged for '-'; a case that pressed nothing
        // releases nothing.
        for (const std::string& key : c.pressed) released.push_back(key.substr(0, key.size() - 1) + "-");
        EXPECT_EQ(released, Pump());
    }
}

// Where the event loop hands the pump's events.
class LoopTargets : public Sys::EventTargets {
public:
    int KeyCatchers() override { return catchers; }
    void KeyEvent(Key key, bool down, int) override {
        log.push_back(Str::Format("key %d:%d %c", static_cast<int>(key.kind), key.id, down ? '+' : '-'));
    }
    void SetJoystickAxis(int axis, int value) override { log.push_back(Str::Format("axis %d %d", axis, value)); }
    void CGameMouseEvent(int dx, int dy) override { log.push_back(Str::Format("cgame mouse %d %d", dx, dy)); }
    void CGameFocusEvent(bool focus) override { log.push_back(Str::Format("cgame focus %d", focus)); }
    int catchers = 0;
    Events log;
};

TEST_F(SdlInput, EventLoopHandsPumpedEventsToTheClient) {
    LoopTargets targets;
    targets.catchers = 0x2;
    client.catchers = 0x2;
    Sys::SetEventTargets(&targets);
    IN_SetMouseMode(0);
    IN_ResetLastFocus();
    PushKey(true, SDL_SCANCODE_A, SDLK_a);
    PushMotion(0, 0, 3, 4);
    // The loop adds up the two motions, 3 - 1 = 2 and 4 + 2 = 6, and hands them over as one call.
    PushMotion(0, 0, -1, 2);
    IN_ProcessSDLEvents();
    Com_EventLoop();
    // Withdrawn before the ASSERT, which may leave the test and end the life of the local targets.
    Sys::SetEventTargets(nullptr);
    IN_SetMouseMode(1);
    ASSERT_GE(targets.log.size(), 4u);
    EXPECT_EQ("cgame focus 1", targets.log[0]);
    EXPECT_EQ("key 1:97 +", targets.log[1]);
    EXPECT_EQ("key 3:4 +", targets.log[2]);
    EXPECT_EQ("cgame mouse 2 6", targets.log.back());
}

TEST_F(SdlPlainJoystick, AnalogAxesStayWithinTheClientsSlots) {
    Cvar_SetString("in_joystickUseAnalog", "1");
    for (int axis = 0; axis < 20; ++axis) Axis(axis, 20000);
    // Twenty moved axes reach the event loop without dropping the game.
    LoopTargets targets;
    Sys::SetEventTargets(&targets);
    IN_ProcessSDLEvents();
    EXPECT_NO_THROW(Com_EventLoop());
    Sys::SetEventTargets(nullptr);
    Events expected;
    // Analog values pass unscaled, and axes from INPUT_JOYSTICK_AXES on are left out.
    for (int axis = 0; axis < Sys::INPUT_JOYSTICK_AXES; ++axis) expected.push_back(Str::Format("axis %d 20000", axis));
    EXPECT_EQ(expected, targets.log);
    // Unchanged values are not sent again; values in the dead zone are 0.
    EXPECT_EQ(Events{}, Pump());
    Axis(2, 3000);
    Axis(3, -32768);
    Axis(10, -32768);
    // 3000 is below 0.15 * 32767, so axis 2 falls from 20000 to 0. Axis 10 lies past the client's
    // slots and sends nothing.
    EXPECT_EQ((Events{"joy 2 0", "joy 3 -32768"}), Pump());
}

TEST_F(SdlPlainJoystick, RestartWithoutTheJoystickKeepsPumping) {
    Axis(0, 20000);
    // Restarting quits the joystick subsystem, which takes the virtual
    // device and the test's handle with it.
    IN_Restart();
    // Keeps TearDown from closing a handle that went away with the subsystem.
    device = nullptr;
    EXPECT_EQ(Events{}, Pump());
    EXPECT_EQ(0, SDL_NumJoysticks());
}

// Uses no fixture, so SDL video has not been started when IN_Init runs. The parentheses are
// escaped because the expected message is a regular expression.
TEST(SdlInputStart, InitBeforeVideoIsFatal) {
    EXPECT_EXIT(IN_Init(nullptr), testing::ExitedWithCode(1), "IN_Init called before SDL_Init\\( SDL_INIT_VIDEO \\)");
}

} // namespace
