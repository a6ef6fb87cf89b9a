// Network addresses: resolution, text forms, comparisons and the LAN test.
#include "engine/network/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/network/net_local.h"

// Turns host text into addresses and back, and tells whether two addresses match or lie on the
// local network. Text passes through the system resolver to a socket address and from there to
// netadr_t; printing goes the opposite way in numeric form. Ports stay in network byte order and
// are swapped only where they are parsed or printed. Where a dual address is sent, compared or
// printed, it is first reduced to one family by the enabled bits of the moment: with both families
// on, IPv4 wins unless NET_PRIOV6 is set, and with neither on it is still IPv4.
netadrtype_t NET_DualFamily() {
    int bits = NetLocal::EnabledBits();
    bool preferV6 = (bits & NET_ENABLEV6) && (!(bits & NET_ENABLEV4) || (bits & NET_PRIOV6));
    return preferV6 ? NETADR_IP6 : NETADR_IP;
}

namespace {

// A dual address seen as its chosen family, with that family's port.
netadr_t Resolved(const netadr_t& a) {
    // Other types pass through unchanged, so callers can resolve an address without testing its
    // type first.
    if (a.type != NETADR_DUAL) return a;
    netadr_t r = a;
    r.type = NET_DualFamily();
    r.port = r.type == NETADR_IP ? a.dualPort4 : a.dualPort6;
    return r;
}

const addrinfo* FirstOfFamily(const addrinfo* list, int family) {
    for (const addrinfo* p = list; p; p = p->ai_next)
        if (p->ai_family == family) return p;
    return nullptr;
}

// Compares only the bits set in mask. With the mask bytes 255, 255, 255, 0 the last byte may
// differ.
bool MaskedEqual(const uint8_t* a, const uint8_t* b, const uint8_t* mask, int count) {
    for (int i = 0; i < count; i++)
        if ((a[i] & mask[i]) != (b[i] & mask[i])) return false;
    return true;
}

} // namespace

bool Sys_StringToSockaddr(const char* host, sockaddr* out, int capacity, netadrtype_t family) {
    addrinfo hints = {};
    // Without a socket type the resolver would list the same address once for each kind of socket.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = family == NETADR_IP ? AF_INET : family == NETADR_IP6 ? AF_INET6 : AF_UNSPEC;
    addrinfo* list = nullptr;
    int error = getaddrinfo(host, nullptr, &hints, &list);
    if (error != 0) {
        Log::Notice("Sys_StringToSockaddr: Error resolving %s: %s\n", host, gai_strerror(error));
        return false;
    }

    const addrinfo* chosen = nullptr;
    if (family == NETADR_IP) {
        chosen = FirstOfFamily(list, AF_INET);
    } else if (family == NETADR_IP6) {
        chosen = FirstOfFamily(list, AF_INET6);
    } else {
        // Without a fixed family only enabled ones compete, so a name that has just an IPv6
        // address fails while IPv6 is off. NET_PRIOV6 decides the order, and the other family is
        // the fallback.
        int bits = NetLocal::EnabledBits();
        const addrinfo* v4 = (bits & NET_ENABLEV4) ? FirstOfFamily(list, AF_INET) : nullptr;
        const addrinfo* v6 = (bits & NET_ENABLEV6) ? FirstOfFamily(list, AF_INET6) : nullptr;
        chosen = (bits & NET_PRIOV6) ? (v6 ? v6 : v4) : (v4 ? v4 : v6);
    }
    if (!chosen) {
        freeaddrinfo(list);
        Log::Notice("Sys_StringToSockaddr: Error resolving %s: No address of required type found.\n", host);
        return false;
    }
    std::memset(out, 0, size_t(capacity));
    // The copy stops at capacity, so a caller may pass a plain sockaddr_in. The rest of the buffer
    // is already zero, including the port, because no service was asked for.
    std::memcpy(out, chosen->ai_addr, std::min<size_t>(size_t(capacity), chosen->ai_addrlen));
    freeaddrinfo(list);
    return true;
}

// Clears the result first, so an IPv4 address leaves scopeId and the IPv6 bytes at zero. The port
// is copied as it stands, in network order.
void NET_SockaddrToNetadr(const sockaddr* in, netadr_t* out) {
    *out = {};
    if (in->sa_family == AF_INET) {
        const sockaddr_in* s = reinterpret_cast<const sockaddr_in*>(in);
        out->type = NETADR_IP;
        std::memcpy(out->ipv4, &s->sin_addr, 4);
        out->port = s->sin_port;
        return;
    }
    if (in->sa_family == AF_INET6) {
        const sockaddr_in6* s = reinterpret_cast<const sockaddr_in6*>(in);
        out->type = NETADR_IP6;
        std::memcpy(out->ipv6, &s->sin6_addr, 16);
        out->port = s->sin6_port;
        out->scopeId = s->sin6_scope_id;
        return;
    }
    out->type = NETADR_BAD;
}

int NetadrToSockaddr(const netadr_t& address, sockaddr_storage* out) {
    std::memset(out, 0, sizeof(*out));
    // Uses the same family choice as Sys_SendPacket, so the socket address fits the socket picked
    // there.
    netadr_t a = Resolved(address);
    switch (a.type) {
    case NETADR_BROADCAST:
    case NETADR_IP: {
        sockaddr_in* s = reinterpret_cast<sockaddr_in*>(out);
        s->sin_family = AF_INET;
        s->sin_port = a.port;
        if (a.type == NETADR_BROADCAST) {
            s->sin_addr.s_addr = INADDR_BROADCAST;
        } else {
            std::memcpy(&s->sin_addr, a.ipv4, 4);
        }
        return sizeof(sockaddr_in);
    }
    case NETADR_IP6:
    case NETADR_MULTICAST6: {
        sockaddr_in6* s = reinterpret_cast<sockaddr_in6*>(out);
        s->sin6_family = AF_INET6;
        s->sin6_port = a.port;
        if (a.type == NETADR_MULTICAST6) {
            // A multicast address carries only its port; the group and the interface come from the
            // configuration recorded when the sockets were opened.
            NetLocal::MulticastGroup(&s->sin6_addr, &s->sin6_scope_id);
        } else {
            std::memcpy(&s->sin6_addr, a.ipv6, 16);
            s->sin6_scope_id = a.scopeId;
        }
        return sizeof(sockaddr_in6);
    }
    default:
        return 0;
    }
}

// The host part ends at the port separator, which depends on the form of the text. One colon
// splits host and port, as in "host:27961", which returns 1. Two or more colons mean a bare IPv6
// address without a port, so "::1" gets the default and returns 2. An IPv6 address with a port
// needs brackets, as in "[::1]:27961".
int NET_StringToAdr(const char* text, netadr_t* out, netadrtype_t family) {
    *out = {};
    if (std::strcmp(text, "loopback") == 0) {
        out->type = NETADR_LOOPBACK;
        return 1;
    }

    char base[1024];
    // Text beyond 1023 characters is cut. The copy is needed because the separators are
    // overwritten with terminators below.
    std::strncpy(base, text, sizeof(base) - 1);
    base[sizeof(base) - 1] = '\0';

    const char* host = base;
    const char* port = nullptr;
    char* firstColon = std::strchr(base, ':');
    bool ipv6Form = base[0] == '[' || (firstColon && std::strchr(firstColon + 1, ':'));
    if (ipv6Form) {
        if (base[0] == '[') host = base + 1;
        char* close = std::strchr(base, ']');
        if (close) {
            if (close[1] == ':') port = close + 2;
            *close = '\0';
        }
    } else if (firstColon) {
        *firstColon = '\0';
        port = firstColon + 1;
    }

    sockaddr_storage sadr;
    if (!Sys_StringToSockaddr(host, reinterpret_cast<sockaddr*>(&sadr), sizeof(sadr), family)) {
        out->type = NETADR_BAD;
        return 0;
    }
    // This call resets the whole result, so the port has to be stored after it.
    NET_SockaddrToNetadr(reinterpret_cast<sockaddr*>(&sadr), out);

    if (port) {
        // Decimal digits only, cut to 16 bits; anything else reads as 0.
        unsigned long value = 0;
        // The mask keeps a long digit string from overflowing and leaves the low 16 bits right:
        // 65537 ends as port 1.
        for (const char* p = port; *p >= '0' && *p <= '9'; p++) value = (value * 10 + unsigned(*p - '0')) & 0xFFFFFFFFul;
        out->port = htons(uint16_t(value));
        return 1;
    }
    out->port = htons(PORT_SERVER);
    return 2;
}

// Compares without ports. Two loopback addresses are equal by type alone, and for IPv6 the scope
// id takes no part. Types outside the three cases log a notice and never match, even with
// themselves.
bool NET_CompareBaseAdr(const netadr_t& first, const netadr_t& second) {
    netadr_t a = Resolved(first);
    netadr_t b = Resolved(second);
    if (a.type != b.type) return false;
    switch (a.type) {
    case NETADR_LOOPBACK:
        return true;
    case NETADR_IP:
        return std::memcmp(a.ipv4, b.ipv4, 4) == 0;
    case NETADR_IP6:
        return std::memcmp(a.ipv6, b.ipv6, 16) == 0;
    default:
        Log::Notice("NET_CompareBaseAdr: bad address type\n");
        return false;
    }
}

// Adds the port to the base comparison for plain IPv4 and IPv6 addresses; loopback has no port to
// compare.
bool NET_CompareAdr(const netadr_t& a, const netadr_t& b) {
    if (!NET_CompareBaseAdr(a, b)) return false;
    if (a.type == NETADR_IP || a.type == NETADR_IP6) return a.port == b.port;
    return true;
}

bool NET_IsLocalAddress(const netadr_t& address) { return address.type == NETADR_LOOPBACK; }

bool Sys_IsLANAddress(const netadr_t& address) {
    if (address.type == NETADR_LOOPBACK) return true;
    if (address.type == NETADR_IP) {
        const uint8_t* ip = address.ipv4;
        if (ip[0] == 10 || ip[0] == 127) return true;
        // The second byte may be 16 to 31: 20 & 0xF0 is 16 and passes, 32 & 0xF0 is 32 and does
        // not.
        if (ip[0] == 172 && (ip[1] & 0xF0) == 16) return true;
        if (ip[0] == 192 && ip[1] == 168) return true;
    } else if (address.type == NETADR_IP6) {
        const uint8_t* ip = address.ipv6;
        // Link-local addresses, fe80::/10: the top two bits of the second byte must be 10, so 0x80
        // to 0xBF pass.
        if (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80) return true;
        // Unique local addresses, fc00::/7, which start with 0xFC or 0xFD.
        if ((ip[0] & 0xFE) == 0xFC) return true;
    } else {
        return false;
    }

    // Addresses outside the fixed private ranges still count as LAN when they share a subnet with
    // one of this machine's interfaces. The list dates from the last opening of the sockets.
    const NetLocal::LocalAddressList& list = NetLocal::LocalAddresses();
    for (int i = 0; i < list.count; i++) {
        const NetLocal::LocalAddress& entry = list.entries[i];
        if (entry.type != address.type) continue;
        if (entry.type == NETADR_IP) {
            const auto* addr = reinterpret_cast<const sockaddr_in*>(&entry.addr);
            const auto* mask = reinterpret_cast<const sockaddr_in*>(&entry.netmask);
            if (MaskedEqual(address.ipv4, reinterpret_cast<const uint8_t*>(&addr->sin_addr),
                            reinterpret_cast<const uint8_t*>(&mask->sin_addr), 4))
                return true;
        } else {
            const auto* addr = reinterpret_cast<const sockaddr_in6*>(&entry.addr);
            const auto* mask = reinterpret_cast<const sockaddr_in6*>(&entry.netmask);
            if (MaskedEqual(address.ipv6, reinterpret_cast<const uint8_t*>(&addr->sin6_addr),
                            reinterpret_cast<const uint8_t*>(&mask->sin6_addr), 16))
                return true;
        }
    }
    return false;
}

namespace {

// The numeric host of an IPv4 or IPv6 address; empty when it cannot be formatted.
void NumericHost(const netadr_t& a, char* out, size_t size) {
    out[0] = '\0';
    sockaddr_storage sadr;
    int length = NetadrToSockaddr(a, &sadr);
    if (length == 0) return;
    // NI_NUMERICHOST keeps this from asking a name server, which could block the main thread.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sadr), socklen_t(length), out, socklen_t(size), nullptr, 0,
                    NI_NUMERICHOST) != 0)
        out[0] = '\0';
}

void FormatAddress(const netadr_t& address, bool withPort, char* out, size_t size) {
    out[0] = '\0';
    if (address.type == NETADR_BOT) {
        std::snprintf(out, size, "bot");
        return;
    }
    if (address.type == NETADR_LOOPBACK) {
        std::snprintf(out, size, "loopback");
        return;
    }
    netadr_t a = Resolved(address);
    // Types without a numeric form, such as broadcast, come out as an empty string.
    if (a.type != NETADR_IP && a.type != NETADR_IP6) return;
    char host[NET_ADDRSTRMAXLEN];
    NumericHost(a, host, sizeof(host));
    if (!withPort) {
        std::snprintf(out, size, "%s", host);
    } else if (a.type == NETADR_IP) {
        std::snprintf(out, size, "%s:%hu", host, ntohs(a.port));
    } else {
        // Brackets keep the port apart from the colons of the address. The longest result is 1 +
        // 47 + 2 + 5 = 55 characters, which just fits the callers' NET_ADDRSTRMAXLEN + 8 = 56
        // bytes with its terminator.
        std::snprintf(out, size, "[%s]:%hu", host, ntohs(a.port));
    }
}

} // namespace

const char* NET_AdrToString(const netadr_t& address) {
    static char text[NET_ADDRSTRMAXLEN];
    FormatAddress(address, false, text, sizeof(text));
    return text;
}

const char* NET_AdrToStringwPort(const netadr_t& address) {
    static char text[NET_ADDRSTRMAXLEN + 8];
    FormatAddress(address, true, text, sizeof(text));
    return text;
}

// Returns its own string, so several addresses can be used in one expression, unlike with the two
// functions above.
std::string NET_AddressToString(const netadr_t& address, bool withPort) {
    char text[NET_ADDRSTRMAXLEN + 8];
    FormatAddress(address, withPort, text, sizeof(text));
    return text;
}
