// The client's remote console: "rcon" and "rconDiscover", the requests
// that wait for a server challenge, and the server's "rconInfoResponse".
// Main thread only, but for the waiting list, which has its own lock.
#pragma once

#include "engine/core/Command.h"
#include "engine/server/sv_rcon.h"

struct msg_t;

namespace Rcon {

// Level-2 requests wait this long for their challenge, and at most this
// many wait at once (the oldest goes first).
constexpr int CHALLENGE_WAIT_MSEC = 10000;
constexpr size_t MAX_WAITING_REQUESTS = 32;

// Where requests go: the connected server, else "rcon.client.destination"
// (port 27960 by default; NETADR_BAD when it does not resolve).
netadr_t Destination();
// Sends a request; an invalid one gives the notice "Invalid rcon message: %s\n".
void SendMessage(const Message& message);

// The connection's server address while connected (state CA_CONNECTED or
// above); set by the client connection. Without one, requests go to
// "rcon.client.destination" only.
using ServerAddressHook = bool (*)(netadr_t& out);
void SetServerAddressHook(ServerAddressHook hook);
// The connection's server address through the hook; false without one.
bool ServerAddress(netadr_t& out);

// A "challengeResponse" outside the connection's handshake: the first
// request waiting for that sender gets the challenge and is sent. False
// (with the notice "Unwanted challenge response received.  Ignored.\n")
// when none waits.
bool HandleChallengeResponse(const netadr_t& from, const Cmd::Args& args);
// "rconInfoResponse": the rest of the packet is the server's info string.
// Its "secure" may raise "rcon.client.secure", never lower it.
void HandleInfoResponse(const netadr_t& from, msg_t* msg);

// Requests waiting now (tests).
size_t WaitingRequests();
void ClearWaitingRequests();
// The millisecond clock of the waiting list; null restores Sys::ElapsedMilliseconds.
using Clock = int (*)();
void SetClock(Clock clock);

} // namespace Rcon
