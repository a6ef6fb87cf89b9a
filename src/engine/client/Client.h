// The client as the main loop, the event loop and the application see it.
// The connection itself lives in cl_main, the protocol in cl_parse and
// cl_net. Main thread only.
#pragma once

#include <string>

#include "common/NetStates.h"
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
    // The server as the user typed it ("loopback" for the local server) and
    // the command line that "reconnect" runs again.
    std::string servername;
    std::string reconnectText;
};
extern clientStatic_t cls;

// Double-tap directions 1..5 (0 none).
constexpr int CL_DOUBLE_TAP_DIRECTIONS = 6;

// The client's per-connection state: what the event loop fills and the
// user-command builder reads and writes.
struct clientActive_t {
    int mouseIndex = 0;
    int mouseDx[CL_MOUSE_SLOTS] = {};
    int mouseDy[CL_MOUSE_SLOTS] = {};
    int joystickAxis[CL_JOYSTICK_AXES] = {};

    // The client's current server time.
    int serverTime = 0;
    // Pitch, yaw, roll in degrees; they persist between commands.
    float viewangles[3] = {};
    // Set by the cgame.
    int cgameUserCmdValueA = 0;
    int cgameUserCmdValueB = 0;
    float cgameSensitivity = 1.0f;
    // Pitch of the view-angle offset in the current snapshot's player state
    // (a 16-bit angle), kept by the snapshot parser for "centerview".
    int snapshotDeltaPitch = 0;

    // Per direction: first-press and release time (0 none).
    int doubleTapPressed[CL_DOUBLE_TAP_DIRECTIONS] = {};
    int doubleTapReleased[CL_DOUBLE_TAP_DIRECTIONS] = {};
    int lastDoubleTap = 0;

    // Entry (number & CMD_MASK) holds command "number".
    usercmd_t cmds[CMD_BACKUP] = {};
    int cmdNumber = 0;
};
extern clientActive_t cl;

// Clears the per-connection state.
void CL_ClearClientState();
// Sets the disconnected state and the real time to 0 (and clears the client state).
void CL_Init();
// The console commands and cvars ("toggleConsole" ... "grep"), then the
// client state, "centerview", the button pairs, "keyup" and "cl_nodelta".
void CL_InitConsoleAndInput();
// The client cvars and commands ("cmd" ... "setRecommended").
void CL_InitCommands();
// Removes exactly the commands the two calls above added.
void CL_RemoveCommands();
// The client's frame of msec milliseconds.
void CL_Frame(int msec);
// Leaves any game; the client is disconnected afterwards.
void CL_Disconnect(bool showMainMenu);
// Renderer, console font, audio, client game module; the latched restart
// values apply first while "cl_running" is set. A subsystem that is not
// built in is skipped.
void CL_StartClientSubsystems();
// The reverse, then the hunk is cleared.
void CL_ShutdownAllSubsystems();
// The client's own stop: disconnect, subsystems down, commands removed,
// bindings and key pair cleared, "cl_running" 0, state zeroed. A second
// call while one runs prints "recursive shutdown" and returns.
void CL_Shutdown();
// Opens the GeoIP country databases unless both are open, and logs which
// of them are (green) and which are not (red).
void CL_InitGeoIP(const std::string& libPath);
// True between CL_InitCommands and CL_Shutdown: SCR_UpdateScreen may draw.
bool CL_ScreenReady();

void CL_KeyEvent(Keyboard::Key key, bool down, int time);
// One code point typed into the client console's field.
void Con_CharEvent(int ch);
void CL_PacketEvent(const netadr_t& from, msg_t* msg);
// Queues a command for the server; blank text is ignored. More than 256
// unacknowledged commands drop the connection ("Client command overflow").
void CL_AddReliableCommand(Str::StringRef text);
