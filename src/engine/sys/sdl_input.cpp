// The SDL input pump: SDL's events and controller state become engine events.
#include "engine/sys/Input.h"

#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/sys/EventQueue.h"

namespace Sys {

// The reference must stay valid after the call, so the empty list is a static. With no keys
// listed, IsConsoleKey matches nothing and no press turns into the console key.
const std::vector<Keyboard::Key>& InputClient::ConsoleKeys() {
    static const std::vector<Keyboard::Key> none;
    return none;
}

std::string InputClient::KeyToString(Keyboard::Key key) {
    return Str::Format("<kind %d id %d>", static_cast<int>(key.kind), key.id);
}

} // namespace Sys

namespace {

using Keyboard::Key;

// Key numbers the pump produces itself.
enum : int {
    // These numbers are cast into key events as they stand, so their order matters where code adds
    // an offset: F1 to F12, F13 to F15, the joystick buttons from K_JOY1, the controller buttons
    // from K_CONTROLLER_A and the extra mouse buttons from K_AUX1 each need a contiguous run.
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_BACKSPACE = 127,
    K_COMMAND = 128,
    K_CAPSLOCK = 129,
    K_POWER = 130,
    K_PAUSE = 131,
    K_UPARROW = 132,
    K_DOWNARROW = 133,
    K_LEFTARROW = 134,
    K_RIGHTARROW = 135,
    K_ALT = 136,
    K_CTRL = 137,
    K_SHIFT = 138,
    K_INS = 139,
    K_DEL = 140,
    K_PGDN = 141,
    K_PGUP = 142,
    K_HOME = 143,
    K_END = 144,
    K_F1 = 145,
    K_F13 = 157,
    K_KP_HOME = 160,
    K_KP_UPARROW = 161,
    K_KP_PGUP = 162,
    K_KP_LEFTARROW = 163,
    K_KP_5 = 164,
    K_KP_RIGHTARROW = 165,
    K_KP_END = 166,
    K_KP_DOWNARROW = 167,
    K_KP_PGDN = 168,
    K_KP_ENTER = 169,
    K_KP_INS = 170,
    K_KP_DEL = 171,
    K_KP_SLASH = 172,
    K_KP_MINUS = 173,
    K_KP_PLUS = 174,
    K_KP_NUMLOCK = 175,
    K_KP_STAR = 176,
    K_MOUSE1 = 178,
    K_MOUSE2 = 179,
    K_MOUSE3 = 180,
    K_MOUSE4 = 181,
    K_MOUSE5 = 182,
    K_MWHEELDOWN = 183,
    K_MWHEELUP = 184,
    K_JOY1 = 185,
    K_JOY16 = 200,
    K_AUX1 = 217,
    K_COMPOSE = 330,
    K_MODE = 331,
    K_HELP = 332,
    K_PRINT = 333,
    K_SYSREQ = 334,
    K_SCROLLLOCK = 335,
    K_MENU = 337,
    K_UNDO = 339,
    K_CONTROLLER_A = 340,
    K_CONTROLLER_LT = 355,
    K_CONTROLLER_RT = 356,
    // One past the range IN_QueueKeyNumEvent passes on as plain key numbers; it is turned into a
    // key of the CONSOLE kind there.
    K_CONSOLE = 357,
};

// What the last poll saw, so that the next poll can queue changes alone. The controller and the
// joystick poll share it, but IN_ProcessSDLEvents runs just one of them per call, the controller
// first.
struct StickState {
    uint8_t buttons[Sys::INPUT_MAX_BUTTONS];
    // The controller poll stores one bit per trigger at its SDL axis number. The joystick poll
    // stores two bits per axis: 2 * i for the negative end and 2 * i + 1 for the positive end.
    uint32_t axisBits;
    // Last values sent in analog mode, after the threshold has turned small ones into 0.
    int32_t analogAxes[Sys::INPUT_MAX_AXES];
    // One byte per hat, hat 0 in the lowest byte.
    uint32_t hats;
};

Sys::InputClient defaultClient;
// Never null: SetInputClient puts the default client back when given null, so the pump calls
// through it without a check.
Sys::InputClient* client = &defaultClient;

SDL_Window* window = nullptr;
bool mouseAvailable = false;
// -1 equals none of the modes 0 to 2, so the first IN_SetMouseMode call is not taken for a repeat.
int mouseMode = -1;
bool ignoreInput = false;
// The last focus state queued, which IN_SetFocus compares against to send changes alone.
bool lastFocus = false;
SDL_GameController* gamepad = nullptr;
SDL_Joystick* stick = nullptr;
StickState stickState;

legacyCvar_t* in_keyboardDebug = nullptr;
legacyCvar_t* in_mouse = nullptr;
legacyCvar_t* in_nograb = nullptr;
legacyCvar_t* in_joystick = nullptr;
legacyCvar_t* in_joystickThreshold = nullptr;
legacyCvar_t* in_gameControllerTriggerDeadzone = nullptr;
legacyCvar_t* in_gameControllerDebug = nullptr;
legacyCvar_t* in_joystickNo = nullptr;
legacyCvar_t* in_joystickUseAnalog = nullptr;

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Cvars are read by name where the pump has not registered them itself.
float CvarValue(legacyCvar_t* cvar, float fallback) { return cvar ? cvar->value : fallback; }
// A cvar that is not registered yet counts as off. This matters for "in_joystickUseAnalog", which
// IN_Init registers only after the joystick subsystem has started.
bool CvarOn(legacyCvar_t* cvar) { return cvar && cvar->integer != 0; }

bool SameKey(Key a, Key b) { return a.kind == b.kind && a.id == b.id; }

Key KeyNumKey(int keynum) { return {Key::Kind::KEYNUM, keynum}; }

// Scancode 0 is SDL's unknown key and 511 the last index of its 512-entry key table; anything
// outside gives a default key.
Key ScancodeKey(int scancode) {
    if (scancode < 1 || scancode > 511) return {};
    return {Key::Kind::SCANCODE, scancode};
}

// The three Unicode private use ranges: the one in the basic plane and planes 15 and 16.
// Characters there have no agreed meaning, so IN_TranslateKey makes no character key of them.
bool PrivateUse(int32_t cp) {
    return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFF) || (cp >= 0x100000 && cp <= 0x10FFFF);
}

int KeyNumberOfKeycode(SDL_Keycode code) {
    // SDL numbers F1 to F12 in one run, so F5 becomes 145 + 4 = 149. F13 to F15 sit elsewhere in
    // SDL's numbering and need their own cases below.
    if (code >= SDLK_F1 && code <= SDLK_F12) return K_F1 + (code - SDLK_F1);
    switch (code) {
    case SDLK_BACKSPACE: return K_BACKSPACE;
    case SDLK_TAB: return K_TAB;
    case SDLK_RETURN: return K_ENTER;
    case SDLK_ESCAPE: return K_ESCAPE;
    case SDLK_CAPSLOCK: return K_CAPSLOCK;
    case SDLK_F13: return K_F13;
    case SDLK_F14: return K_F13 + 1;
    case SDLK_F15: return K_F13 + 2;
    case SDLK_PRINTSCREEN: return K_PRINT;
    case SDLK_SCROLLLOCK: return K_SCROLLLOCK;
    case SDLK_PAUSE: return K_PAUSE;
    case SDLK_INSERT: return K_INS;
    case SDLK_HOME: return K_HOME;
    case SDLK_PAGEUP: return K_PGUP;
    case SDLK_END: return K_END;
    case SDLK_PAGEDOWN: return K_PGDN;
    case SDLK_RIGHT: return K_RIGHTARROW;
    case SDLK_LEFT: return K_LEFTARROW;
    case SDLK_DOWN: return K_DOWNARROW;
    case SDLK_UP: return K_UPARROW;
    case SDLK_NUMLOCKCLEAR: return K_KP_NUMLOCK;
    case SDLK_KP_DIVIDE: return K_KP_SLASH;
    case SDLK_KP_MULTIPLY: return K_KP_STAR;
    case SDLK_KP_MINUS: return K_KP_MINUS;
    case SDLK_KP_PLUS: return K_KP_PLUS;
    case SDLK_KP_ENTER: return K_KP_ENTER;
    // Keypad digits map to their navigation meaning whatever the Num Lock state, which keeps them
    // distinct from the digits of the main row.
    case SDLK_KP_1: return K_KP_END;
    case SDLK_KP_2: return K_KP_DOWNARROW;
    case SDLK_KP_3: return K_KP_PGDN;
    case SDLK_KP_4: return K_KP_LEFTARROW;
    case SDLK_KP_5: return K_KP_5;
    case SDLK_KP_6: return K_KP_RIGHTARROW;
    case SDLK_KP_7: return K_KP_HOME;
    case SDLK_KP_8: return K_KP_UPARROW;
    case SDLK_KP_9: return K_KP_PGUP;
    case SDLK_KP_0: return K_KP_INS;
    case SDLK_KP_PERIOD: return K_KP_DEL;
    case SDLK_APPLICATION: return K_COMPOSE;
    case SDLK_POWER: return K_POWER;
    case SDLK_HELP: return K_HELP;
    case SDLK_MENU: return K_MENU;
    case SDLK_UNDO: return K_UNDO;
    case SDLK_SYSREQ: return K_SYSREQ;
    // Left and right modifiers share one key number here. The scancode event queued beside it
    // still tells the two sides apart.
    case SDLK_LCTRL:
    case SDLK_RCTRL: return K_CTRL;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return K_SHIFT;
    case SDLK_LALT:
    case SDLK_RALT: return K_ALT;
    case SDLK_LGUI:
    case SDLK_RGUI: return K_COMMAND;
    case SDLK_MODE: return K_MODE;
    // 0 means no key number, which IN_TranslateKey relies on when it tests the result.
    default: return 0;
    }
}

void IN_PrintKey(const SDL_Keysym& keysym, Key key, bool down) {
    static const struct {
        int bit;
        const char* name;
    } modifiers[] = {
        {0x1, "KMOD_LSHIFT "}, {0x2, "KMOD_RSHIFT "},  {0x40, "KMOD_LCTRL "},   {0x80, "KMOD_RCTRL "},
        {0x100, "KMOD_LALT "}, {0x200, "KMOD_RALT "},  {0x400, "KMOD_LGUI "},   {0x800, "KMOD_RGUI "},
        {0x1000, "KMOD_NUM"},  {0x2000, "KMOD_CAPS "}, {0x4000, "KMOD_MODE "}, {0x8000, "KMOD_RESERVED "},
    };
    std::string list;
    for (const auto& modifier : modifiers)
        if (keysym.mod & modifier.bit) list += modifier.name;
    Log::Notice("%s%c scancode = 0x%03x | SDL name = \"%s\" | keycode bind = %s | scancode bind = %s", list,
                down ? '+' : '-', static_cast<int>(keysym.scancode), SDL_GetKeyName(keysym.sym),
                client->KeyToString(key), client->KeyToString(ScancodeKey(keysym.scancode)));
}

// The trigger's pressed bit (1 << SDL axis) for the state it is in now.
uint32_t IN_GameControllerTrigger(SDL_GameControllerAxis axis, int keynum) {
    // The bit is only compared here. PollGameController stores both triggers' bits together after
    // the two calls, so each call still sees the state of the previous poll.
    uint32_t bit = 1u << axis;
    float value = SDL_GameControllerGetAxis(gamepad, axis) / 32767.0f;
    // Strictly above the dead zone counts as pressed. With 0.5, a raw 20000 gives about 0.61 and
    // is pressed, while 16000 gives about 0.49 and is not.
    bool pressed = value > CvarValue(in_gameControllerTriggerDeadzone, 0.5f);
    bool wasPressed = (stickState.axisBits & bit) != 0;
    if (pressed != wasPressed) {
        IN_QueueKeyNumEvent(keynum, pressed);
        if (CvarOn(in_gameControllerDebug))
            Log::Notice("GameController axis = %s to key = Q:0x%02x(%s), value = %f\n",
                        SDL_GameControllerGetStringForAxis(axis), keynum, client->KeyToString(KeyNumKey(keynum)),
                        value);
    }
    return pressed ? bit : 0;
}

void IN_GameControllerAxis(SDL_GameControllerAxis sdlAxis, int axis, float scale) {
    float value = SDL_GameControllerGetAxis(gamepad, sdlAxis) / 32767.0f;
    float threshold = CvarValue(in_joystickThreshold, 0.15f);
    // Inside the threshold the axis reports 0, so a stick at rest does not drift. There is no
    // comparison with an earlier value: each poll queues one event per axis, centred or not.
    if (value > -threshold && value < threshold) {
        Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(axis, 0));
        return;
    }
    if (CvarOn(in_gameControllerDebug))
        Log::Notice("GameController axis %i = %f\n", static_cast<int>(sdlAxis), value);
    // The cast drops the fraction: a raw 16384 at scale 127 gives 63, and at scale -127 gives -63.
    Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(axis, static_cast<int>(value * scale)));
}

void PollGameController() {
    SDL_GameControllerUpdate();
    // SDL's first 15 buttons run from A to the right side of the directional pad. They give key
    // numbers 340 to 354, just below the two trigger keys 355 and 356.
    for (int button = 0; button < 15; ++button) {
        auto sdlButton = static_cast<SDL_GameControllerButton>(button);
        bool held = SDL_GameControllerGetButton(gamepad, sdlButton) != 0;
        if (held == (stickState.buttons[button] != 0)) continue;
        IN_QueueKeyNumEvent(K_CONTROLLER_A + button, held);
        if (CvarOn(in_gameControllerDebug))
            Log::Notice("GameController button %s = %s\n", SDL_GameControllerGetStringForButton(sdlButton),
                        held ? "Pressed" : "Released");
        stickState.buttons[button] = held;
    }

    // The sign of the scale sets the direction. SDL reports stick down as positive, so the left
    // stick's -127 makes up positive, while the right stick's vertical axis keeps SDL's sign.
    IN_GameControllerAxis(SDL_CONTROLLER_AXIS_LEFTX, 0, 127.0f);
    IN_GameControllerAxis(SDL_CONTROLLER_AXIS_LEFTY, 1, -127.0f);
    IN_GameControllerAxis(SDL_CONTROLLER_AXIS_RIGHTX, 4, -127.0f);
    IN_GameControllerAxis(SDL_CONTROLLER_AXIS_RIGHTY, 5, 127.0f);

    uint32_t bits = IN_GameControllerTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, K_CONTROLLER_LT);
    bits |= IN_GameControllerTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, K_CONTROLLER_RT);
    // Written after both triggers were compared; storing the first one's bit alone before the
    // second call would lose the second one's old state.
    stickState.axisBits = bits;
}

// Keys of one hat's directions: up, right, down, left.
const int hatKeys[Sys::INPUT_MAX_HATS][4] = {
    {213, 214, 215, 216},
    {209, 210, 211, 212},
    {205, 206, 207, 208},
    {201, 202, 203, 204},
};

// Direction flags up 1, right 2, down 4, left 8 of an SDL hat value.
int HatDirections(uint8_t value) {
    // Only the eight real positions pass, and diagonals are already the sum of two flags, such as
    // right and up = 3. Centred, or a mix of opposite sides such as 5, gives no direction.
    switch (value) {
    case SDL_HAT_UP:
    case SDL_HAT_RIGHT:
    case SDL_HAT_DOWN:
    case SDL_HAT_LEFT:
    case SDL_HAT_RIGHTUP:
    case SDL_HAT_RIGHTDOWN:
    case SDL_HAT_LEFTUP:
    case SDL_HAT_LEFTDOWN: return value;
    default: return 0;
    }
}

void QueueHatKeys(int hat, uint8_t value, bool down) {
    // A diagonal queues two keys: value 3 on hat 0 gives 213 for up and 214 for right.
    int directions = HatDirections(value);
    for (int d = 0; d < 4; ++d)
        if (directions & (1 << d)) IN_QueueKeyNumEvent(hatKeys[hat][d], down);
}

// Keys of the axis bits: negative and positive end of axes 0..7.
const int axisKeys[16] = {K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW, 200, 201, 202, 203,
                          204,         205,          206,       207,         208, 209, 210, 211};

void PollJoystick() {
    SDL_JoystickUpdate();

    int balls = SDL_JoystickNumBalls(stick);
    // Ball movement is relative, so the deltas of all balls add up to a single mouse event.
    int ballX = 0, ballY = 0;
    for (int i = 0; i < balls; ++i) {
        int dx = 0, dy = 0;
        SDL_JoystickGetBall(stick, i, &dx, &dy);
        ballX += dx;
        ballY += dy;
    }
    if (ballX || ballY) {
        // Movement of 2 or more is doubled, while a single step stays fine: 1 stays 1 and 3
        // becomes 6.
        if (std::abs(ballX) >= 2) ballX *= 2;
        if (std::abs(ballY) >= 2) ballY *= 2;
        Com_QueueEvent(std::make_unique<Sys::MouseEvent>(ballX, ballY));
    }

    int buttons = SDL_JoystickNumButtons(stick);
    // The clamp keeps the index inside the stored button array for devices that report more
    // buttons.
    if (buttons > Sys::INPUT_MAX_BUTTONS) buttons = Sys::INPUT_MAX_BUTTONS;
    for (int i = 0; i < buttons; ++i) {
        bool held = SDL_JoystickGetButton(stick, i) != 0;
        if (held == (stickState.buttons[i] != 0)) continue;
        IN_QueueKeyNumEvent(K_JOY1 + i, held);
        stickState.buttons[i] = held;
    }

    int hats = SDL_JoystickNumHats(stick);
    if (hats > Sys::INPUT_MAX_HATS) hats = Sys::INPUT_MAX_HATS;
    uint32_t hatWord = 0;
    // Packing the hats into one word lets a single comparison find out whether anything moved. Hat
    // 1 pushed right (2) contributes 0x200.
    for (int i = 0; i < hats; ++i) hatWord |= static_cast<uint32_t>(SDL_JoystickGetHat(stick, i)) << (8 * i);
    if (hatWord != stickState.hats) {
        for (int i = 0; i < Sys::INPUT_MAX_HATS; ++i) {
            auto oldValue = static_cast<uint8_t>(stickState.hats >> (8 * i));
            auto newValue = static_cast<uint8_t>(hatWord >> (8 * i));
            if (oldValue == newValue) continue;
            // The old position is released in full before the new one is pressed. Going from up to
            // up-right releases 213, then presses 213 and 214, so a direction held across the
            // change is pressed again.
            QueueHatKeys(i, oldValue, false);
            QueueHatKeys(i, newValue, true);
        }
        stickState.hats = hatWord;
    }

    int axes = SDL_JoystickNumAxes(stick);
    if (axes > Sys::INPUT_MAX_AXES) axes = Sys::INPUT_MAX_AXES;
    float threshold = CvarValue(in_joystickThreshold, 0.15f);
    if (CvarOn(in_joystickUseAnalog)) {
        // The client keeps only the first axes; a stick with more would
        // drop the game in the event loop, so the rest are left out here.
        if (axes > Sys::INPUT_JOYSTICK_AXES) axes = Sys::INPUT_JOYSTICK_AXES;
        for (int i = 0; i < axes; ++i) {
            int raw = SDL_JoystickGetAxis(stick, i);
            // Values beyond the threshold go out raw, in the range SDL delivers, not scaled to 127
            // as for the controller. Smaller ones become 0, so returning to the centre sends one 0
            // and then nothing more.
            int value = std::fabs(raw / 32767.0f) >= threshold ? raw : 0;
            if (value == stickState.analogAxes[i]) continue;
            Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(i, value));
            stickState.analogAxes[i] = value;
        }
        // Analog mode ends here, so the axes queue no key events in it.
        return;
    }

    uint32_t bits = 0;
    for (int i = 0; i < axes; ++i) {
        float value = SDL_JoystickGetAxis(stick, i) / 32767.0f;
        // Axis 1 at 0.5 sets bit 3, whose key is the down arrow; at -0.5 it sets bit 2, the up
        // arrow. Between the thresholds neither bit is set, which releases whichever key was held.
        if (value < -threshold) bits |= 1u << (2 * i);
        if (value > threshold) bits |= 1u << (2 * i + 1);
    }
    // Sixteen bits cover the two ends of the first eight axes, matching the size of axisKeys.
    for (int bit = 0; bit < 16; ++bit) {
        bool now = (bits >> bit) & 1;
        bool before = (stickState.axisBits >> bit) & 1;
        if (now != before) IN_QueueKeyNumEvent(axisKeys[bit], now);
    }
    stickState.axisBits = bits;
}

// Both kind and number must match, so a scancode and a character with the same number are
// different keys.
bool IsConsoleKey(Key key) {
    for (const Key& consoleKey : client->ConsoleKeys())
        if (SameKey(consoleKey, key)) return true;
    return false;
}

// True when the press became the console key.
bool HandleKeyDown(const SDL_KeyboardEvent& event) {
    // Auto-repeat passes only while the client reports a key catcher; otherwise a held key gives a
    // single press.
    if (event.repeat && client->KeyCatchers() == 0) return false;
    Key scancode = ScancodeKey(event.keysym.scancode);
    Key translated = IN_TranslateKey(event.keysym, true);
    // With Alt held the press goes through as an ordinary key, even when it is a console key.
    bool altHeld = client->IsKeyDown(KeyNumKey(K_ALT));
    // The list may name the key by its place on the keyboard or by its translated meaning; either
    // match is enough.
    if (!altHeld && (IsConsoleKey(scancode) || IsConsoleKey(translated))) {
        IN_QueueKeyNumEvent(K_CONSOLE, true);
        // HandleEvent passes this on as the skip flag, so the character SDL reports for the same
        // press is not typed as text.
        return true;
    }
    // One press queues two events, first the translated key and then the physical one, so that
    // either form can be used. HandleKeyUp releases them in the opposite order.
    IN_QueueKeyEvent(translated, true);
    IN_QueueKeyEvent(scancode, true);
    return false;
}

void HandleKeyUp(const SDL_KeyboardEvent& event) {
    IN_QueueKeyEvent(ScancodeKey(event.keysym.scancode), false);
    IN_QueueKeyEvent(IN_TranslateKey(event.keysym, false), false);
}

void HandleText(const char* text) {
    // The text sits in a fixed-size array inside the event, so the scan is bounded by that size
    // even if no terminator is found.
    size_t length = strnlen(text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
    const char* end = text + length;
    for (const char* c = text; c < end && *c;) {
        int width = Q_UTF8_Width(c);
        // Guarantees progress: a width below 1 would otherwise keep the loop on the same byte.
        if (width < 1) width = 1;
        Com_QueueEvent(std::make_unique<Sys::CharEvent>(Q_UTF8_CodePoint(c)));
        c += width;
    }
}

void HandleMouseMotion(const SDL_MouseMotionEvent& event) {
    // Outside mode 0 the pointer moves freely and its window position is what counts. In mode 0
    // the relative movement is sent and, unless "in_nograb" is on, the pointer goes back to the
    // centre.
    if (mouseMode != 0) {
        Com_QueueEvent(std::make_unique<Sys::MousePosEvent>(event.x, event.y));
        return;
    }
    Com_QueueEvent(std::make_unique<Sys::MouseEvent>(event.xrel, event.yrel));
    if (!CvarOn(in_nograb)) IN_CenterMouse();
}

int MouseButtonKey(int button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return K_MOUSE1;
    // SDL counts the middle button as 2 and the right one as 3, while the key numbers have them
    // the other way round.
    case SDL_BUTTON_MIDDLE: return K_MOUSE3;
    case SDL_BUTTON_RIGHT: return K_MOUSE2;
    case SDL_BUTTON_X1: return K_MOUSE4;
    case SDL_BUTTON_X2: return K_MOUSE5;
    // Button 6 gives 217 and button 21 gives 232; button 22 wraps round to 217 again.
    default: return K_AUX1 + (button - 6) % 16;
    }
}

void HandleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
    case SDL_WINDOWEVENT_RESIZED:
        if (Cvar_IntegerValue("r_allowResize") != 0) {
            // Mode -1 takes its size from the two custom cvars, so both are stored before the mode
            // is switched.
            Cvar_SetString("r_customwidth", Str::Format("%d", event.data1).c_str());
            Cvar_SetString("r_customheight", Str::Format("%d", event.data2).c_str());
            Cvar_SetString("r_mode", "-1");
        }
        return;
    case SDL_WINDOWEVENT_MINIMIZED: Cvar_SetFloat("com_minimized", 1); return;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: Cvar_SetFloat("com_minimized", 0); return;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        Cvar_SetFloat("com_unfocused", 0);
        // A window that has focus cannot be minimized, so this clears the flag without waiting for
        // a restore event.
        Cvar_SetFloat("com_minimized", 0);
        return;
    case SDL_WINDOWEVENT_FOCUS_LOST: Cvar_SetFloat("com_unfocused", 1); return;
    default: return;
    }
}

// True when the event set the skip-next-text flag.
bool HandleEvent(const SDL_Event& event, bool ignore, bool skipText) {
    switch (event.type) {
    case SDL_KEYDOWN:
        // The ignore flag holds back keys, mouse motion and mouse buttons. Text, the wheel, window
        // events and quitting are handled regardless.
        if (ignore) return false;
        return HandleKeyDown(event.key);
    case SDL_KEYUP:
        if (!ignore) HandleKeyUp(event.key);
        return false;
    case SDL_TEXTINPUT:
        // The flag comes from the event directly before this one. Each handled event replaces it,
        // so a console key press suppresses at most the text that follows it immediately.
        if (!skipText) HandleText(event.text.text);
        return false;
    case SDL_MOUSEMOTION:
        if (!ignore) HandleMouseMotion(event.motion);
        return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (!ignore) IN_QueueKeyNumEvent(MouseButtonKey(event.button.button), event.type == SDL_MOUSEBUTTONDOWN);
        return false;
    case SDL_MOUSEWHEEL: {
        int key = event.wheel.y > 0 ? K_MWHEELUP : K_MWHEELDOWN;
        // A wheel step has no held state, so press and release are queued together.
        IN_QueueKeyNumEvent(key, true);
        IN_QueueKeyNumEvent(key, false);
        return false;
    }
    case SDL_QUIT: Cmd::ExecuteCommand("quit Closed window"); return false;
    case SDL_WINDOWEVENT: HandleWindowEvent(event.window); return false;
    default: return false;
    }
}

// Kept until the next paste.
std::unique_ptr<char[]> pasteBuffer;

bool AcceptedSequence(int length, int32_t cp) {
    // The length must be the shortest that can encode the code point. 0xE0 0x80 0xAF decodes to
    // 0x2F but uses three bytes, so it is refused.
    int shortest = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (length != shortest) return false;
    // Refuses the byte order mark and its swapped form; the next two lines refuse the C1 control
    // characters and the surrogate halves, which are not characters on their own.
    if (cp == 0xFEFF || cp == 0xFFFE) return false;
    if (cp >= 0x80 && cp <= 0x9F) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    return cp <= 0x10FFFF;
}

// Keeps ASCII and well-formed sequences of allowed code points.
size_t FilterClipboard(const char* text, size_t length, char* out) {
    // The output needs room for length + 1 bytes. Nothing is written that was not read, so the
    // kept count never passes the read position.
    size_t kept = 0;
    for (size_t i = 0; i < length;) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out[kept++] = text[i++];
            continue;
        }
        // Bytes 0x80 to 0xBF are continuations without a lead, 0xC0 and 0xC1 could only start
        // overlong forms, and anything above 0xF4 lies beyond Unicode's range. One byte is dropped
        // and the scan goes on.
        if (byte < 0xC2 || byte > 0xF4) {
            ++i;
            continue;
        }
        int width = byte <= 0xDF ? 2 : byte <= 0xEF ? 3 : 4;
        // A sequence that would run past the end stops the filter, so no byte beyond the text is
        // read.
        if (kept + width > length || i + width > length) break;
        bool continuation = true;
        for (int k = 1; k < width; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) continuation = false;
        // A lead byte without its continuation bytes would decode to some
        // other character and leave broken text in the console.
        if (continuation && AcceptedSequence(width, Q_UTF8_CodePoint(text + i))) {
            std::memcpy(out + kept, text + i, width);
            kept += width;
            i += width;
            continue;
        }
        // Only the lead byte is dropped, so the next byte is judged afresh: 0xC3 followed by 'A'
        // loses 0xC3 and keeps the 'A'.
        ++i;
    }
    out[kept] = '\0';
    return kept;
}

} // namespace

namespace Sys {

// The pointer is stored, so the client must outlive its use by the pump; pass null before
// destroying it.
void SetInputClient(InputClient* newClient) { client = newClient ? newClient : &defaultClient; }

} // namespace Sys

void IN_Init(SDL_Window* newWindow) {
    // Window flags, text input and the mouse all belong to SDL video, so starting without it is a
    // fatal error, not a quiet return.
    if (!VideoUp()) Sys::FatalError("IN_Init called before SDL_Init( SDL_INIT_VIDEO )");
    window = newWindow;
    Log::Debug("------- Input Initialization -------");

    in_keyboardDebug = Cvar_RegisterLegacy("in_keyboardDebug", "0", CVAR_TEMP);
    in_mouse = Cvar_RegisterLegacy("in_mouse", "1", 0);
    in_nograb = Cvar_RegisterLegacy("in_nograb", "0", 0);
    in_joystick = Cvar_RegisterLegacy("in_joystick", "0", CVAR_LATCH);
    Cvar_RegisterLegacy("in_joystickDebug", "0", CVAR_TEMP);
    in_joystickThreshold = Cvar_RegisterLegacy("in_joystickThreshold", "0.15", 0);
    in_gameControllerTriggerDeadzone = Cvar_RegisterLegacy("in_gameControllerTriggerDeadzone", "0.5", 0);
    in_gameControllerDebug = Cvar_RegisterLegacy("in_gameControllerDebug", "0", CVAR_TEMP);

    SDL_StartTextInput();
    // Must come before the mode change, because IN_SetMouseMode does nothing while the mouse is
    // unavailable.
    mouseAvailable = in_mouse && in_mouse->value != 0.0f;
    IN_SetMouseMode(1);

    // Window events report changes only, so the starting focus and minimized state are read from
    // the window itself. Without a window the game starts out as unfocused.
    uint32_t flags = window ? SDL_GetWindowFlags(window) : 0;
    Cvar_SetFloat("com_unfocused", (flags & SDL_WINDOW_INPUT_FOCUS) ? 0 : 1);
    Cvar_SetFloat("com_minimized", (flags & SDL_WINDOW_MINIMIZED) ? 1 : 0);

    if (stick) {
        SDL_JoystickClose(stick);
        stick = nullptr;
    }
    // All controls start as released, so one already held when polling begins is reported as a
    // fresh press.
    stickState = StickState{};

    if (!CvarOn(in_joystick)) {
        Log::Debug("Joystick is not active.");
        if (!gamepad) Log::Debug("Gamepad is not active.");
        Log::Debug("------------------------------------");
        return;
    }
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) {
        Log::Debug("Calling SDL_Init(SDL_INIT_JOYSTICK)...");
        // A failure here is only logged. Keyboard and mouse are already set up by this point and
        // keep working.
        if (SDL_Init(SDL_INIT_JOYSTICK) != 0) {
            Log::Debug("SDL_Init(SDL_INIT_JOYSTICK) failed: %s", SDL_GetError());
            Log::Debug("------------------------------------");
            return;
        }
        Log::Debug("SDL_Init(SDL_INIT_JOYSTICK) passed.");
    }

    int count = SDL_NumJoysticks();
    if (count < 0) count = 0;
    Log::Debug("%d possible joysticks", count);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_JoystickNameForIndex(i);
        Log::Debug("[%d] %s", i, name ? name : "<no name found>");
    }

    in_joystickNo = Cvar_RegisterLegacy("in_joystickNo", "0", 0);
    // The valid range depends on the devices found, so the check has to follow the count. With no
    // device every number is out of range and index 0 is tried, which then fails to open below.
    if (in_joystickNo && (in_joystickNo->integer < 0 || in_joystickNo->integer >= count))
        Cvar_SetString("in_joystickNo", "0");
    in_joystickUseAnalog = Cvar_RegisterLegacy("in_joystickUseAnalog", "0", 0);

    int index = in_joystickNo ? in_joystickNo->integer : 0;
    // A game controller is opened a second time as a plain joystick, which supplies the name and
    // counts logged below. Once gamepad is set, the pump polls the controller and leaves the stick
    // alone.
    stick = SDL_JoystickOpen(index);
    if (!stick) {
        Log::Debug("No joystick opened.");
        Log::Debug("------------------------------------");
        return;
    }
    if (SDL_IsGameController(index)) {
        gamepad = SDL_GameControllerOpen(index);
        if (gamepad) Cvar_SetString("in_gameControllerAvailable", "1");
    }
    const char* name = SDL_JoystickName(stick);
    Log::Debug("Joystick %d opened", index);
    Log::Debug("Name:    %s", name ? name : "<no name found>");
    Log::Debug("Axes:    %d", SDL_JoystickNumAxes(stick));
    Log::Debug("Hats:    %d", SDL_JoystickNumHats(stick));
    Log::Debug("Buttons: %d", SDL_JoystickNumButtons(stick));
    Log::Debug("Balls: %d", SDL_JoystickNumBalls(stick));
    Log::Debug("Use Analog: %s", CvarOn(in_joystickUseAnalog) ? "Yes" : "No");
    Log::Debug("Use SDL2 GameController mappings: %s", gamepad ? "Yes" : "No");
    Log::Debug("------------------------------------");
}

void IN_Shutdown() {
    SDL_StopTextInput();
    // Shows and frees the cursor. It has to run while the mouse still counts as available and the
    // window is still known, or the call would return early or leave the window grab untouched.
    IN_SetMouseMode(2);
    mouseAvailable = false;
    IN_ShutdownJoystick();
    window = nullptr;
}

void IN_Restart() {
    // Closing the joystick leaves the window pointer alone, so IN_Init can be given the same
    // window again.
    IN_ShutdownJoystick();
    IN_Init(window);
}

void IN_ShutdownJoystick() {
    // The handles are closed before their subsystem quits, and set to null so that the pump stops
    // polling them and a second call finds nothing to close.
    if (gamepad) {
        SDL_GameControllerClose(gamepad);
        gamepad = nullptr;
    }
    if (stick) {
        SDL_JoystickClose(stick);
        stick = nullptr;
    }
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void IN_SetMouseMode(int mode) {
    // A call refused because the mouse or video is not up leaves the stored mode unchanged, so the
    // same request can take effect later.
    if (mode == mouseMode || !mouseAvailable || !VideoUp()) return;
    SDL_ShowCursor(mode == 2 ? SDL_ENABLE : SDL_DISABLE);
    // Mode 0 hides and grabs the mouse, mode 1 hides it without a grab, and mode 2 shows it.
    // "in_nograb" is read at the switch, so changing the cvar later does not alter the grab until
    // the mode changes.
    bool grab = mode == 0 && !CvarOn(in_nograb);
    SDL_SetRelativeMouseMode(grab ? SDL_TRUE : SDL_FALSE);
    if (window) SDL_SetWindowGrab(window, grab ? SDL_TRUE : SDL_FALSE);
    // Tests the mode being left, so it must precede the assignment below. Leaving mode 0 puts the
    // pointer in the middle of the window.
    if (mouseMode == 0) IN_CenterMouse();
    mouseMode = mode;
}

void IN_CenterMouse() {
    if (!window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_WarpMouseInWindow(window, w / 2, h / 2);
}

Keyboard::Key IN_TranslateKey(const SDL_Keysym& keysym, bool down) {
    Key key;
    SDL_Keycode code = keysym.sym;
    // Delete is 127 in SDL, inside the character range tested next, so it has to be picked out
    // first.
    if (code == SDLK_DELETE) {
        key = KeyNumKey(K_DEL);
    } else if (code >= 32 && code <= 0x10FFFE) {
        // Letters are folded to lower case, so 'A' (65) becomes 97 and Shift does not make another
        // key. A private use code leaves the key at its default and is not looked up in the table.
        if (!PrivateUse(code)) key = {Key::Kind::UNICODE_CHAR, (code >= 'A' && code <= 'Z') ? code - 'A' + 'a' : code};
    } else if (int keynum = KeyNumberOfKeycode(code)) {
        key = KeyNumKey(keynum);
    }
    if (CvarOn(in_keyboardDebug)) IN_PrintKey(keysym, key, down);
    return key;
}

void IN_QueueKeyEvent(Keyboard::Key key, bool down) {
    int kind = static_cast<int>(key.kind);
    // Kinds outside 1 to 4 are dropped here, so callers need not check the kind first. The time
    // stamp is that of queueing, not the one SDL put on its event.
    if (kind < 1 || kind > 4) return;
    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(key, down, Sys::ElapsedMilliseconds()));
}

void IN_QueueKeyNumEvent(int keynum, bool down) {
    // 356 is the right trigger, the highest plain key number. The console number 357 becomes a key
    // of its own kind, and any other number is dropped.
    if (keynum >= 1 && keynum <= 356) {
        IN_QueueKeyEvent(KeyNumKey(keynum), down);
        return;
    }
    if (keynum == K_CONSOLE) IN_QueueKeyEvent({Key::Kind::CONSOLE, 0}, down);
}

void IN_SetFocus(bool focus) {
    if (focus == lastFocus) return;
    Com_QueueEvent(std::make_unique<Sys::FocusEvent>(focus));
    lastFocus = focus;
}

void IN_ProcessSDLEvents() {
    if (gamepad)
        PollGameController();
    else if (stick)
        PollJoystick();

    // Focus needs the client's lowest catcher bit clear and the window neither unfocused nor
    // minimized. The two cvars are written by the events handled further down, so a window change
    // reaches this test on the next call.
    IN_SetFocus(!(client->KeyCatchers() & 0x1) && Cvar_FloatValue("com_unfocused") == 0.0f &&
                Cvar_FloatValue("com_minimized") == 0.0f);

    if (!VideoUp()) return;
    // Read once, so a change made while the queue is being emptied takes effect on the next call.
    bool ignore = ignoreInput;
    bool skipText = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) skipText = HandleEvent(event, ignore, skipText);
}

void IN_PasteClipboard() {
    char* text = SDL_GetClipboardText();
    if (!text) return;
    size_t length = std::strlen(text);
    if (length == 0) {
        // SDL allocated the text, so each path that received it must release it with SDL_free,
        // even when it is empty.
        SDL_free(text);
        return;
    }
    // One extra byte for the terminator FilterClipboard adds.
    pasteBuffer.reset(new char[length + 1]);
    size_t kept = FilterClipboard(text, length, pasteBuffer.get());
    SDL_free(text);

    char line[1024];
    size_t out = 0;
    for (size_t i = 0; i < kept;) {
        const char* c = pasteBuffer.get() + i;
        int width = Q_UTF8_Width(c);
        if (width < 1) width = 1;
        // At most 1023 bytes are used and a character is never cut: at 1022, a two-byte character
        // would need 1024 and ends the copy.
        if (out + width > sizeof(line) - 1) break;
        auto byte = static_cast<unsigned char>(*c);
        // Line breaks, tabs and other control characters become spaces, so a paste of several
        // lines arrives as one line.
        if (width == 1 && ((byte >= 1 && byte <= 31) || byte == 127))
            line[out] = ' ';
        else
            std::memcpy(line + out, c, width);
        out += width;
        i += width;
    }
    line[out] = '\0';

    for (const char* c = line; *c;) {
        int width = Q_UTF8_Width(c);
        if (width < 1) width = 1;
        int cp = Q_UTF8_CodePoint(c);
        if (cp > 31 && cp != 127) client->ConsoleCharEvent(cp);
        c += width;
    }
}

// Affects SDL events only; controller and joystick polling carries on.
void IN_SetIgnoreInput(bool ignore) { ignoreInput = ignore; }

bool IN_IgnoreInput() { return ignoreInput; }

// Makes the next IN_SetFocus(true) queue an event even if focus was already reported.
void IN_ResetLastFocus() { lastFocus = false; }

int IN_MouseMode() { return mouseMode; }
