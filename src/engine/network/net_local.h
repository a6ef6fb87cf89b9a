// State the address, socket and packet files of the network layer share.
// Private to src/engine/network.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/network/net.h"

struct legacyCvar_t;

namespace NetLocal {

// One address of a local interface, for "showip" and the LAN test.
struct LocalAddress {
    netadrtype_t type;
    char ifname[16];
    sockaddr_storage addr;
    sockaddr_storage netmask;
};

struct LocalAddressList {
    LocalAddress entries[MAX_IPS];
    int count = 0;
};
LocalAddressList& LocalAddresses();

// "net_enabled" as configured, plus NET_DISABLEMCAST when the multicast
// group is unusable.
int EnabledBits();

// Cached legacy cvar blocks (registered on first use; the blocks never move).
legacyCvar_t* ShowPackets();

// The IPv4 socket, the IPv6 socket and the multicast socket (may be the
// IPv6 socket); -1 when closed.
struct Sockets {
    int ip = -1;
    int ip6 = -1;
    int multicast = -1;
};

int Now();

// The configured multicast group and its interface index.
void MulticastGroup(in6_addr* group, uint32_t* scope);

} // namespace NetLocal
