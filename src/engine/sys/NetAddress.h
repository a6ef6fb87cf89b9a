// The network address record shared by the event loop, the network layer,
// the server and the client.
#pragma once

#include <cstdint>

enum netadrtype_t : int {
    NA_BOT = 0,
    NA_BAD = 1,
    NA_LOOPBACK = 2,
    NA_BROADCAST = 3,
    NA_IP = 4,
    NA_IP6 = 5,
    NA_IP_DUAL = 6,
    NA_MULTICAST6 = 7,
};

struct netadr_t {
    netadrtype_t type = NA_BAD;
    uint8_t ip[4] = {};
    uint8_t ip6[16] = {};
    uint16_t port = 0; // network byte order
    uint32_t scope_id = 0;
};
