// The client's connection to a server: the connection record, the console
// commands "connect", "reconnect", "disconnect" and "cmd", the resend of
// "getchallenge" and "connect", the connectionless answers, the packet entry,
// the reliable-command ring, the user-info resend and the time-out. Main
// thread only. Protocol errors and a hostile server's refusals end the
// connection through Sys::ThrowDropError, never the program.
#pragma once

#include <array>
#include <string>

#include "common/String.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/network/netchan.h"

namespace Cmd {
class Args;
}

constexpr int CL_PROTOCOL_VERSION = 86;
constexpr int CL_RESEND_MSEC = 3000;
constexpr int MAX_SERVER_NAME_CHARS = 256;
constexpr int MAX_RECONNECT_CHARS = 1024;
constexpr int MAX_SERVER_MESSAGE_CHARS = 256;
// Unanswered connection packets after which the user is told that the server
// does not answer (the attempt goes on until "cl_timeout" runs out).
constexpr int CL_UNANSWERED_RESENDS = 3;
// Silence of a connected server after which the user is told that it is not
// answering (the connection times out only after "cl_timeout").
constexpr int CL_SILENCE_NOTICE_MSEC = 5000;

// The connection record; CL_Disconnect clears it as a whole.
struct clientConnection_t {
    netadr_t serverAddress{};
    // Real time of the last "getchallenge" or "connect" sent; -99999 sends at once.
    int64_t connectTime = 0;
    int connectPacketCount = 0;
    // Real time of the first packet of the current connection phase.
    int64_t connectStartTime = 0;
    int64_t lastPacketTime = 0;
    // Whether the user was told that the connected server is silent.
    bool silenceNoticed = false;
    int64_t lastPacketSentTime = 0;
    // The last connectionless "print" text.
    std::string serverMessage;
    std::string challenge;

    int reliableSequence = 0;
    int reliableAcknowledge = 0;
    std::array<std::string, MAX_RELIABLE_COMMANDS> reliableCommands;

    int serverMessageSequence = 0;
    int serverCommandSequence = 0;
    std::array<std::string, MAX_RELIABLE_COMMANDS> serverCommands;
    // The last server command handed to the game module. It outlives a new
    // game state: the server's numbers go on across a map change, and the
    // commands of the map before must not run again on the next one.
    int lastExecutedServerCommand = 0;

    netchan_t netchan{};
};
extern clientConnection_t clc;

// What the client game module's host and the download code give the
// connection. A null entry is skipped: without a module the client loads
// nothing and goes from loading straight to primed.
struct CL_ConnectionHooks {
    // Initialises the running module for the map of the current game state
    // and leaves the client primed (7); the client subsystems were just
    // restarted, so the module is a fresh one.
    void (*initCGame)() = nullptr;
    // Restarts the module in its menu (disconnect): shut down, start, start-up
    // message. Null: the host's shutdownCGame and startCGame (ClientHooks.h).
    void (*restartCGame)() = nullptr;
    // The first snapshot that shows the client in the world while primed;
    // without it the client only becomes active.
    void (*firstSnapshot)() = nullptr;
};
CL_ConnectionHooks& CL_GetConnectionHooks();

// What the client above the connection lends it: its own disconnect, which
// ends more than the connection, the stop and start of its subsystems around
// a map load, and the game module's running state, stop and start as the
// client's hooks give them at the time. The client fills them in at program
// start; a null entry is skipped (a null cgameRunning: no module runs).
struct CL_ClientCalls {
    void (*disconnect)(bool showMainMenu) = nullptr;
    void (*shutdownSubsystems)() = nullptr;
    void (*startSubsystems)() = nullptr;
    bool (*cgameRunning)() = nullptr;
    void (*shutdownCGame)() = nullptr;
    void (*startCGame)() = nullptr;
    // One screen refresh, so that the loading shows before a map's long load.
    void (*updateScreen)() = nullptr;
};
CL_ClientCalls& CL_GetClientCalls();

// Registers "connect", "reconnect", "disconnect", "cmd" and "configstrings"
// through add, and the connection's cvars; installs the demo hooks.
void CL_InitConnection(void (*add)(const char* name, void (*handler)()));

// The per-frame steps: the user-info resend and the time-out come first,
// then (after the user command is built) CL_ConnectionFrame: the packet,
// the resend, the first-snapshot check.
void CL_ConnectionFrame();
void CL_CheckUserinfo();
void CL_CheckTimeout();
void CL_CheckForResend();

// The connection part of CL_Disconnect: tells a connected server, stops
// demo and video, clears the game state and the record, state disconnected.
void CL_DisconnectConnection(bool showMainMenu);
// The local server starts a map: stay connected to "loopback", or move to it.
void CL_MapLoading();
// The map load once nothing is left to fetch: loading, fresh subsystems, the
// module for the map, primed, three packets.
void CL_LoadMap();

// The server address as text with its port ("" before "connect").
const char* CL_ServerAddressText();

// Answers that other parts of the client take (server browser, remote
// console): true when the packet was theirs. The handler reads the rest of
// the packet from msg. A null handler removes the command.
using CL_ConnectionlessHandler = bool (*)(const netadr_t& from, msg_t* msg, const Cmd::Args& args);
void CL_SetConnectionlessHandler(const std::string& command, CL_ConnectionlessHandler handler);

// Connectionless packet from a sender (read position anywhere).
void CL_ConnectionlessPacket(const netadr_t& from, msg_t* msg);
// A packet from the event loop: connectionless, or the connected server's.
void CL_PacketEvent(const netadr_t& from, msg_t* msg);
// Queues a command for the server; blank text is ignored. More than 256
// unacknowledged commands drop the connection ("Client command overflow").
void CL_AddReliableCommand(Str::StringRef text);
