// The network address record shared by the event loop, the network layer,
// the server and the client.
#pragma once

#include <cstdint>

enum netadrtype_t : int32_t {
    NETADR_BOT = 0,
    NETADR_BAD = 1,
    NETADR_LOOPBACK = 2,
    NETADR_BROADCAST = 3,
    NETADR_IP = 4,
    NETADR_IP6 = 5,
    NETADR_DUAL = 6,
    NETADR_MULTICAST6 = 7,
    NETADR_ANY = 8,  // only a request to NET_StringToAdr
};

// Which side of the process sends: selects the loopback queue and the delay cvar.
enum netsrc_t : int32_t { NETSRC_CLIENT = 0, NETSRC_SERVER = 1 };

struct netadr_t {
    netadrtype_t type;
    uint8_t ipv4[4];
    uint8_t ipv6[16];
    uint16_t port;  // network byte order, like the dual ports
    uint16_t dualPort4;
    uint16_t dualPort6;
    uint32_t scopeId;
};
