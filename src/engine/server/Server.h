// The local server as the main loop sees it. This build has no server of
// its own yet: "sv_running" stays 0, so the frame, the packet handler and
// the shutdown have nothing to do. The server layer fills these in place.
// Main thread only.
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
// Registers the operator commands once per process.
void SV_AddOperatorCommands();
// Registers the server's legacy cvars (client start, after the operator commands).
void SV_RegisterCvars();
// Milliseconds spent in the server-side game module this frame.
int SV_GameModuleMsec();
