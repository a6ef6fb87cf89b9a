// The client as the main loop, the event loop and the application see it.
// This build's client never connects: it stays disconnected, so its frame
// only keeps time, and packets and keys find no consumer. The client layer
// replaces the insides. Main thread only.
#pragma once

#include "common/String.h"
#include "engine/sys/Key.h"
#include "engine/sys/NetAddress.h"

struct msg_t;

enum connstate_t : int {
    CA_UNINITIALIZED = 0,
    CA_DISCONNECTED = 1,
    CA_CONNECTING = 2,
    CA_CHALLENGING = 3,
    CA_CONNECTED = 4,
    CA_DOWNLOADING = 5,
    CA_LOADING = 6,
    CA_PRIMED = 7,
    CA_ACTIVE = 8,
};

// Key catcher bits.
constexpr int KEYCATCH_CONSOLE = 0x1;
constexpr int KEYCATCH_CGAME = 0x2;

constexpr int CL_MOUSE_SLOTS = 2;
constexpr int CL_JOYSTICK_AXES = 6;

// The client's static state: what the loops read and advance.
struct clientStatic_t {
    connstate_t state = CA_UNINITIALIZED;
    int keyCatchers = 0;
    int frametime = 0;
    int realFrametime = 0;
    int realtime = 0;
    int framecount = 0;
    int timeoutCount = 0;
    bool demoPlaying = false;
};
extern clientStatic_t cls;

// The client's per-connection state the event loop fills.
struct clientActive_t {
    int mouseIndex = 0;
    int mouseDx[CL_MOUSE_SLOTS] = {};
    int mouseDy[CL_MOUSE_SLOTS] = {};
    int joystickAxis[CL_JOYSTICK_AXES] = {};
};
extern clientActive_t cl;

// Sets the disconnected state and the real time to 0.
void CL_Init();
// The client's frame of msec milliseconds.
void CL_Frame(int msec);
// Zeroes the client state.
void CL_Shutdown();

void CL_KeyEvent(Keyboard::Key key, bool down, int time);
// One code point typed into the client console's field.
void Con_CharEvent(int ch);
void CL_PacketEvent(const netadr_t& from, msg_t* msg);
// A command for the server; only reached from state connected on.
void CL_AddReliableCommand(Str::StringRef text);
