// Master servers: the server's five master slots, their resolution, the
// heartbeats that announce the server and the final one at shutdown, and
// the challenge bookkeeping of a master's "getinfo". Main thread only.
#pragma once

#include <string>

#include "common/String.h"
#include "engine/sys/NetAddress.h"

constexpr int MAX_MASTER_SERVERS = 5;
constexpr int PORT_MASTER = 27950;
// Five minutes between heartbeats unless something resets the timer.
constexpr int HEARTBEAT_MSEC = 300 * 1000;
constexpr const char* HEARTBEAT_GAME = "Korvessa";
constexpr const char* HEARTBEAT_DEAD = "Korvessa-dead";

// Sends "heartbeat <word>\n" to every resolved master when the heartbeat
// timer is due (and "server.private" and "net_enabled" allow it).
void SV_HeartbeatMasters(Str::StringRef word);
// Resolves "sv_master1".."sv_master5" for the enabled families; a name that
// resolves for neither is warned about and its cvar emptied.
void SV_ResolveMasters();
// The same for the names (or enabled families) that changed since they were
// last resolved: a master's "getinfo" costs no lookup.
void SV_ResolveChangedMasters();
void SV_SendHeartbeatPacket(const netadr_t& address, Str::StringRef word);

// The "challenge2" of a "getinfo" from a master: the challenge that master
// sent before from its other family, or "" (and the record remembers this one).
std::string SV_MasterChallenge2(const netadr_t& from, Str::StringRef challenge);

// A master slot's resolved addresses (type NETADR_BAD when unresolved); tests.
netadr_t SV_MasterAddress(int slot, bool ipv6);
// Sets them as a resolution would (tests: one host of both families).
void SV_SetMasterAddresses(int slot, const netadr_t& ipv4, const netadr_t& ipv6);
