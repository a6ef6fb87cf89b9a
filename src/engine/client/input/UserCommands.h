// User commands: the "+name"/"-name" buttons with their held times, and the
// builder that turns buttons, mouse and joystick into one usercmd_t per
// client frame. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/NetStates.h"
#include "common/String.h"
#include "engine/sys/Key.h"

// Engine buttons 0..12, cgame buttons 13..28.
constexpr int CL_ENGINE_BUTTONS = 13;
constexpr int CL_CGAME_BUTTONS = 16;
constexpr int CL_ALL_BUTTONS = CL_ENGINE_BUTTONS + CL_CGAME_BUTTONS;

enum clientButtonId_t : int {
    BUTTON_LEFT = 0,
    BUTTON_RIGHT = 1,
    BUTTON_FORWARD = 2,
    BUTTON_BACK = 3,
    BUTTON_LOOKUP = 4,
    BUTTON_LOOKDOWN = 5,
    BUTTON_MOVELEFT = 6,
    BUTTON_MOVERIGHT = 7,
    BUTTON_STRAFE = 8,
    BUTTON_SPEED = 9,
    BUTTON_MOVEUP = 10,
    BUTTON_MOVEDOWN = 11,
    BUTTON_MLOOK = 12,
};

// Bits the engine ORs into the command's button set.
constexpr uint16_t USERCMD_BUTTON_TALK = 1 << 1;
constexpr uint16_t USERCMD_BUTTON_WALKING = 1 << 4;
constexpr uint16_t USERCMD_BUTTON_ANY = 1 << 7;

struct clientButton_t {
    // {0, 0} is "no key"; a slot holds a key when its kind is 1..4.
    Keyboard::Key down[2];
    int32_t downtime;  // time of the pressing key event, 0 without one
    int32_t msec;      // held time added by releases since the last command
    bool active;
    bool wasPressed;   // pressed since the last command
};

// The engine buttons in search order, each with its button number.
struct ClientButtonName {
    const char* name;
    int button;
};
extern const ClientButtonName clientButtonNames[CL_ENGINE_BUTTONS];

// Button 0..28; null outside.
clientButton_t* CL_GetButton(int button);
// The "name" of button 0..28 ("" for an empty cgame slot).
std::string CL_ButtonCommandName(int button);
// Whether the button is held (engine buttons 0..12 by number).
bool CL_ButtonHeld(int button);
// Lets go of every button without adding held time (client state cleared).
void CL_ClearButtons();

// Registers the legacy cvars of user commands (the client's initialisation).
void CL_RegisterInputCvars();
// "-name" and "+name" for each engine button, then "centerview"; add is the
// client's own command adder so that its shutdown removes them again.
void CL_RegisterButtonCommands(void (*add)(const char* name, void (*handler)()));

// "+name" and "-name" of every button.
void CL_ButtonCommand_f();
// "centerview".
void CL_CenterView_f();

int CL_ClampToSignedByte(int value);
// Reads and resets the held time; 0..1 of the command interval. An interval
// of 0 gives 1 for a button held or released in it, else 0.
float CL_ButtonHeldFraction(clientButton_t& button);

// The time stamp of the command being built, the frame's duration, and the
// command interval (now minus the previous command's stamp, unsigned, at most
// 200), as the builder sees them. Set by CL_CreateNewCommands.
struct UserCmdClock {
    int now;
    int frameMsec;
    unsigned interval;
};
const UserCmdClock& CL_UserCmdClock();

// One command from the buttons, mouse and joystick at time now (the frame's
// time stamp, same clock as key events) after a frame of frameMsec.
usercmd_t CL_CreateNewCommands(int now, int frameMsec);
// The client frame's step: only while primed or active, builds a command and
// stores it in the ring as the next command number. True when one was built.
bool CL_CreateCmd(int now, int frameMsec);

// The cgame's button list (comma-separated names): replaces the previous cgame
// buttons; names already taken by other commands keep their meaning.
void CL_RegisterCGameButtons(Str::StringRef list);
// Removes the cgame buttons' commands and empties their slots.
void CL_UnregisterCGameButtons();
