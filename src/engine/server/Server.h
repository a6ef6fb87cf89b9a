// The local server as the main loop and the client see it: its frame, its
// packets, its shutdown and the commands it registers. Main thread only.
#pragma once

#include "common/String.h"
#include "engine/sys/NetAddress.h"

struct msg_t;

// True while a local server runs (the legacy cvar "sv_running").
bool SV_Running();
// One server frame of msec milliseconds; may throw a drop.
void SV_Frame(int msec);
// One datagram for the server (connectionless or from a client).
void SV_PacketEvent(const netadr_t& from, msg_t* msg);
// Ends a running server with the final message; nothing when none runs.
void SV_Shutdown(Str::StringRef finalMessage);
// Without a running server: ends a server-side game module that still runs
// and clears the collision map (the client's subsystem restart); nothing
// while a server runs.
void SV_ReleaseIdleServerState();
// Registers the commands that exist while a server runs ("fieldinfo",
// "heartbeat", "map_restart", "serverinfo", "systeminfo"); nothing when no
// server runs.
void SV_AddOperatorCommands();
// Removes them again (server shutdown).
void SV_RemoveOperatorCommands();
// Registers the server's legacy cvars (client start, after the operator commands).
void SV_RegisterCvars();
// Milliseconds spent in the server-side game module this frame.
int SV_GameModuleMsec();
// The client's part of a map start (closing the console, reconnecting to
// the local server); set by the client layer, run while "cl_running" is set.
void SV_SetMapLoadingHook(void (*hook)());
