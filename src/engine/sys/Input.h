// The SDL input pump: keyboard, mouse, text, clipboard, joysticks, game
// controllers and window events become engine events and cvar changes.
// Everything here runs on the main thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/sys/Key.h"

struct SDL_Window;
union SDL_Event;
struct SDL_Keysym;

namespace Sys {

// Joystick axes the engine keeps (the client's axis slots); analog axes
// above the last are dropped in the pump.
constexpr int INPUT_JOYSTICK_AXES = 6;
// Limits of the joystick state the pump tracks.
constexpr int INPUT_MAX_BUTTONS = 16;
constexpr int INPUT_MAX_AXES = 16;
constexpr int INPUT_MAX_HATS = 4;

// What the pump needs from the client. The defaults stand for no client: no
// catcher, no key held, no console key, keys printed by kind only, pasted
// characters go nowhere. The object must outlive its use.
class InputClient {
public:
    virtual ~InputClient() = default;
    // The key catcher bits (0x1 the console has the keys).
    virtual int KeyCatchers() { return 0; }
    // The held flag of the client's key-state table.
    virtual bool IsKeyDown(Keyboard::Key) { return false; }
    // The keys that toggle the console ("cl_consoleKeys").
    virtual const std::vector<Keyboard::Key>& ConsoleKeys();
    virtual std::string KeyToString(Keyboard::Key key);
    // One code point typed into the client console's input field.
    virtual void ConsoleCharEvent(int /*ch*/) {}
};

// Null restores the defaults.
void SetInputClient(InputClient* client);

} // namespace Sys

// Starts input for the window. Fatal when SDL video is not initialised.
void IN_Init(SDL_Window* window);
// Stops input; call before the window is destroyed.
void IN_Shutdown();
// Closes the joystick and starts input again on the remembered window.
void IN_Restart();
// Polls the controller and every waiting SDL event once, queueing engine
// events.
void IN_ProcessSDLEvents();
// 0 relative motion with the pointer grabbed, 1 absolute positions with a
// hidden cursor, 2 absolute positions with a visible cursor.
void IN_SetMouseMode(int mode);
// Types the clipboard text into the client console's input field.
void IN_PasteClipboard();

void IN_ShutdownJoystick();
void IN_CenterMouse();
Keyboard::Key IN_TranslateKey(const SDL_Keysym& keysym, bool down);
void IN_QueueKeyEvent(Keyboard::Key key, bool down);
// 1..356 key numbers, 357 the console key; anything else queues nothing.
void IN_QueueKeyNumEvent(int keynum, bool down);
void IN_SetFocus(bool focus);

// Set by the client at the end of a map load: pumps drop keys, motion and
// buttons until the frame loop clears it after its frame wait.
void IN_SetIgnoreInput(bool ignore);
bool IN_IgnoreInput();
// The client forgets the focus last sent, so the next pump sends one again.
void IN_ResetLastFocus();
// The current mouse mode, -1 before the first change.
int IN_MouseMode();
