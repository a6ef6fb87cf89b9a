// The client's state that every part of it reads: the connection state, the
// key catchers, and the frame's and the connection's records the loops fill.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/NetStates.h"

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
    // Milliseconds the client has run, advanced by each frame's msec: 64 bits,
    // so that a client running for weeks never wraps it.
    int64_t realtime = 0;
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
    // Added to the real time for the server time, from the first snapshot of
    // the game state on; and the current snapshot's time in the last frame.
    // Both belong to one game state: the next one starts them afresh.
    int64_t serverTimeDelta = 0;
    int oldFrameServerTime = 0;
    // Whether a frame since the last snapshot reached (nearly) its time.
    bool extrapolatedSnapshot = false;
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
