// Network addresses, the UDP sockets (IPv4, IPv6, LAN multicast, SOCKS 5
// relay), the in-process loopback queues, connectionless packets and the
// GeoIP country lookup. Main thread only; the sockets are non-blocking and
// only the SOCKS negotiation inside NET_Configure blocks. Socket errors are
// logged and leave the affected socket closed; none of them stops the program.
#pragma once

#include <cstdint>
#include <string>

#include "common/String.h"
#include "engine/network/msg.h"
#include "engine/sys/NetAddress.h"

// "net_enabled" bits.
enum : int {
    NET_ENABLEV4 = 0x1,
    NET_ENABLEV6 = 0x2,
    NET_PRIOV6 = 0x4,
    NET_DISABLEMCAST = 0x8,
};

constexpr int PORT_SERVER = 27960;
// Loopback queue capacity and the size of one queued packet.
constexpr int MAX_LOOPBACK = 16;
// A queued packet holds a whole datagram: the local server's longest answers
// (an rcon "print" fills one) reach the local client as they reach others.
constexpr int MAX_LOOPBACK_PACKET = MAX_MSGLEN;
// Local interface addresses kept for the LAN test.
constexpr int MAX_IPS = 32;
// Data bytes of one datagram relayed through SOCKS (after the 10-byte header).
constexpr int MAX_SOCKS_DATA = 4086;
constexpr int NET_ADDRSTRMAXLEN = 48;

// The four 0xFF bytes that start every connectionless packet.
extern const uint8_t NET_OutOfBandHeader[4];

// Opens, reopens or closes the sockets from the "net_*" cvars (registered on
// the first call). Safe to call repeatedly: nothing happens unless the enable
// state, a cvar or the truth of "sv_running" changed.
void NET_Configure(bool enable);
// Closes everything (client shutdown); the same as NET_Configure(false).
void NET_Shutdown();

// 0 on failure (type NETADR_BAD), 1 when the text gave a port or was
// "loopback", 2 when the default port 27960 was applied. family is
// NETADR_IP, NETADR_IP6 or NETADR_ANY.
int NET_StringToAdr(const char* text, netadr_t* out, netadrtype_t family);
// family as above; false (with a notice) when nothing fitting resolves.
bool Sys_StringToSockaddr(const char* host, struct sockaddr* out, int capacity, netadrtype_t family);

bool NET_CompareBaseAdr(const netadr_t& a, const netadr_t& b);
bool NET_CompareAdr(const netadr_t& a, const netadr_t& b);
bool NET_IsLocalAddress(const netadr_t& address);
bool Sys_IsLANAddress(const netadr_t& address);
// The family a dual address is sent and printed with (NETADR_IP or NETADR_IP6).
netadrtype_t NET_DualFamily();

// Own buffers, overwritten by the next call of the same function.
const char* NET_AdrToString(const netadr_t& address);
const char* NET_AdrToStringwPort(const netadr_t& address);
std::string NET_AddressToString(const netadr_t& address, bool withPort = false);

// Returns the socket-address length, 0 for types without one.
int NetadrToSockaddr(const netadr_t& address, struct sockaddr_storage* out);
// IPv4 or IPv6 socket address to an address; other families give NETADR_BAD.
void NET_SockaddrToNetadr(const struct sockaddr* in, netadr_t* out);

// Sends one datagram. A bad address type is the fatal error
// "Sys_SendPacket: bad address type"; a family without a socket sends nothing.
void Sys_SendPacket(int length, const void* data, const netadr_t& address);
// Loopback, delay and traces in front of Sys_SendPacket; bot and bad
// destinations are ignored.
void NET_SendPacket(netsrc_t kind, int length, const void* data, const netadr_t& address);
// Sends the delayed packets whose time has come. NET_GetPacket calls it too.
void NET_FlushPacketQueue();

// One received datagram into msg (its data buffer of maxsize bytes, normally
// MAX_MSGLEN) and its sender; false when no socket has one waiting.
bool NET_GetPacket(netadr_t* from, msg_t* msg);
// Reads every datagram waiting on the sockets (at most limit) and hands
// each to the handler with its sender; msg is valid during the call only.
// Returns how many were handed over. For the event loop's packet events.
using PacketHandler = void (*)(void* context, const netadr_t& from, const msg_t& msg);
int NET_ReadPackets(PacketHandler handler, void* context, int limit = 1024);
// Waits up to msec milliseconds (0: just polls) until a socket is readable.
// True when one is; false on time-out or when no socket is open.
bool NET_Sleep(int msec);
// The next packet of the kind's loopback queue; copies at most msg->maxsize bytes.
bool NET_GetLoopPacket(netsrc_t kind, netadr_t* from, msg_t* msg);

void NET_OutOfBandText(netsrc_t kind, const netadr_t& address, Str::StringRef text);
template <typename... Args>
void NET_OutOfBandPrint(netsrc_t kind, const netadr_t& address, Str::StringRef format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        NET_OutOfBandText(kind, address, format);
    } else {
        NET_OutOfBandText(kind, address, Str::Format(format, args...));
    }
}

void NET_JoinMulticast6();
void NET_LeaveMulticast6();

// Logs the local address list ("showip").
void NET_ShowIP();

// Opens the IPv4 and IPv6 country databases: the system's, else "GeoIP.dat"
// and "GeoIPv6.dat" in libPath. A missing database only disables its lookups.
void NET_GeoIPInit(const std::string& libPath);
void NET_GeoIPShutdown();
// Whether the IPv6 (or the IPv4) country database is open.
bool NET_GeoIPIsOpen(bool ipv6);
// The country name, or null for other types or without a database.
const char* NET_GeoIPCountry(const netadr_t& address);

// Tests and the event-loop integration.
namespace NetDetail {
// The millisecond clock of the delayed sends; null restores Sys::ElapsedMilliseconds.
using Clock = int (*)();
void SetClock(Clock clock);
// Descriptors of the open sockets (-1 when closed), for an outer poll loop.
int IPv4Socket();
int IPv6Socket();
int MulticastSocket();
bool RelayInUse();
// Packets waiting in the delayed-send list.
int DelayedPackets();
} // namespace NetDetail
