// The client's half of the game protocol: the server message (server
// commands, the game state, snapshots) and the client message (reliable
// commands, user commands). Main thread only. Every protocol error of a
// server is a drop (Sys::ThrowDropError) with its reason; nothing a server
// sends is used as a format or run as a command unless named below.
#pragma once

#include <string>

#include "common/String.h"

struct msg_t;

// Reads one server message after its channel header.
void CL_ParseServerMessage(msg_t* msg);
void CL_ParseGamestate(msg_t* msg);
void CL_ParseSnapshot(msg_t* msg);
// Applies the system info (game-state text 1): server id, packages, cvars.
void CL_LoadServerPaksFromSystemInfo();
// True when a server system-info key may set the cvar of that name: cvars
// flagged for the system info and unknown names, never the ones that guard
// the engine (module types, debug switches, downloads, the remote console,
// passwords, master servers, "activeAction").
bool CL_ServerMaySetCvar(const std::string& name);
// The engine's own server commands; true when the module is to see the
// command, with out set to the text it sees (the reassembled "cs" after
// "bcs2").
bool CL_HandleServerCommand(Str::StringRef text, std::string& out);
// "configstrings".
void CL_Configstrings_f();

// Whether this frame sends a client packet (connected and above).
bool CL_ReadyToSendPacket();
// Builds and sends one client message.
void CL_WritePacket();
void CL_WritePacketUnlessDemo();
