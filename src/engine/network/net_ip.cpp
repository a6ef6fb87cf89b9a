// The UDP sockets: opening with port stepping, the SOCKS 5 relay, the LAN
// multicast group, sending and receiving datagrams, the local address list.
#include "engine/network/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/network/net_local.h"

namespace {

// Owns the UDP sockets and the state that sending and receiving depend on. NET_Configure registers
// the cvars, compares them and the server state with the last call, and closes or reopens the
// sockets as a whole. Opening fills the local address list, binds IPv6 and then IPv4, negotiates
// the optional SOCKS relay with the port just bound and records the multicast group; joining that
// group is a separate, later call. A descriptor of -1 means closed, and the multicast descriptor
// may be the IPv6 one. The cvar pointers are null until the first NET_Configure.
struct NetCvars {
    legacyCvar_t* enabled = nullptr;
    legacyCvar_t* ip = nullptr;
    legacyCvar_t* ip6 = nullptr;
    legacyCvar_t* port = nullptr;
    legacyCvar_t* port6 = nullptr;
    legacyCvar_t* mcast6addr = nullptr;
    legacyCvar_t* mcast6iface = nullptr;
    legacyCvar_t* socksEnabled = nullptr;
    legacyCvar_t* socksServer = nullptr;
    legacyCvar_t* socksPort = nullptr;
    legacyCvar_t* socksUsername = nullptr;
    legacyCvar_t* socksPassword = nullptr;
};

NetCvars cv;
NetLocal::Sockets sockets;
NetLocal::LocalAddressList localAddresses;

// What the last NET_Configure decided; it compares the next request with these two to find out
// whether anything changed.
bool networkingEnabled = false;
bool serverWasRunning = false;
// True while no usable group is recorded. EnabledBits turns it into NET_DISABLEMCAST, which stops
// both joining and multicast sends.
bool multicastUnusable = false;

sockaddr_in6 boundTo6;  // the IPv6 socket's bound address

// The TCP connection to the relay stays open after the negotiation, because a SOCKS 5 relay drops
// its UDP association when that connection ends.
int socksControl = -1;
bool usingSocks = false;
// Where relayed datagrams go and come from, in network order; meaningful only while usingSocks is
// true.
sockaddr_in relayAddress;

in6_addr multicastGroup;
unsigned multicastIface = 0;

const char* ErrnoText(int error) { return std::strerror(error); }

// Fetches one cvar and reports (and clears) its modified flag.
bool Fetch(legacyCvar_t*& slot, const char* name, const char* defaultValue) {
    slot = Cvar_RegisterLegacy(name, defaultValue, CVAR_LATCH);
    if (!slot) Sys::FatalError("NET_Configure: cannot register %s", name);
    bool modified = slot->modified;
    // Clearing the flag makes each change count once; otherwise every later NET_Configure would
    // reopen the sockets.
    slot->modified = false;
    return modified;
}

bool RegisterCvars() {
    // Before registration, so that its value stays out of logs and modules.
    Cvar::MarkSecret("net_socksPassword");
    bool modified = false;
    // The non-short-circuit |= matters: every Fetch has to run, to fill its pointer and clear its
    // flag, even after one has reported a change.
    modified |= Fetch(cv.enabled, "net_enabled", "3");
    modified |= Fetch(cv.ip, "net_ip", "0.0.0.0");
    modified |= Fetch(cv.ip6, "net_ip6", "::");
    modified |= Fetch(cv.port, "net_port", "27960");
    modified |= Fetch(cv.port6, "net_port6", "27960");
    // No group by default: a fresh start sends nothing beyond this machine.
    modified |= Fetch(cv.mcast6addr, "net_mcast6addr", "");
    modified |= Fetch(cv.mcast6iface, "net_mcast6iface", "");
    modified |= Fetch(cv.socksEnabled, "net_socksEnabled", "0");
    modified |= Fetch(cv.socksServer, "net_socksServer", "");
    modified |= Fetch(cv.socksPort, "net_socksPort", "1080");
    modified |= Fetch(cv.socksUsername, "net_socksUsername", "");
    modified |= Fetch(cv.socksPassword, "net_socksPassword", "");
    return modified;
}

// Port rule of the configuration: non-zero ports wrap at 65536 and stay at
// or above 1024; 0 lets the system choose.
int NextPort(int port) {
    // Tested before the mask, so only a real 0 means a system-chosen port: 65536 masks to 0 and
    // becomes 1024.
    if (port == 0) return 0;
    port &= 0xFFFF;
    return port < 1024 ? 1024 : port;
}

bool MakeNonBlocking(int sock) {
    int on = 1;
    return ioctl(sock, FIONBIO, &on) != -1;
}

const char* PortText(int port) { return port ? va("%i", port) : "*"; }

// Asks the system for the real port, which is the only way to learn it after binding to port 0.
// Returns 0 on failure.
int BoundPort(int sock) {
    sockaddr_storage sadr;
    socklen_t length = sizeof(sadr);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&sadr), &length) == -1) return 0;
    if (sadr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&sadr)->sin_port);
    if (sadr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sadr)->sin6_port);
    return 0;
}

// Returns a bound, non-blocking IPv4 socket or -1, closing the descriptor on each failure path.
// error receives the errno of a failed step, which OpenStepping uses to decide whether another
// port is worth a try. An address that does not resolve leaves error at 0.
int NET_IPSocket(const char* address, int port, int* error) {
    *error = 0;
    Log::Notice("Opening IP socket: %s:%s", address, PortText(port));

    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock == -1) {
        *error = errno;
        Log::Warn("NET_IPSocket: socket: %s", ErrnoText(*error));
        return -1;
    }
    if (!MakeNonBlocking(sock)) {
        *error = errno;
        Log::Warn("NET_IPSocket: ioctl FIONBIO: %s", ErrnoText(*error));
        close(sock);
        return -1;
    }
    int on = 1;
    // Without this option the system refuses broadcast sends. A failure is only logged, since
    // other traffic does not need it.
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == -1)
        Log::Warn("NET_IPSocket: setsockopt SO_BROADCAST: %s", ErrnoText(errno));

    sockaddr_in bindAddress = {};
    if (!address[0]) {
        bindAddress.sin_family = AF_INET;
        bindAddress.sin_addr.s_addr = INADDR_ANY;
    } else if (!Sys_StringToSockaddr(address, reinterpret_cast<sockaddr*>(&bindAddress), sizeof(bindAddress),
                                     NETADR_IP)) {
        close(sock);
        return -1;
    }
    // Set last, because resolving the address overwrites the whole structure with port 0.
    bindAddress.sin_port = htons(uint16_t(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&bindAddress), sizeof(bindAddress)) == -1) {
        *error = errno;
        Log::Warn("NET_IPSocket: bind: %s", ErrnoText(*error));
        close(sock);
        return -1;
    }
    return sock;
}

// The IPv6 twin of NET_IPSocket, which also reports through bindTo, when given, the address and
// port really bound.
int NET_IP6Socket(const char* address, int port, sockaddr_in6* bindTo, int* error) {
    *error = 0;
    bool bracket = std::strchr(address, ':') != nullptr;
    Log::Notice("Opening IP6 socket: %s%s%s:%s", bracket ? "[" : "", address, bracket ? "]" : "", PortText(port));

    int sock = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (sock == -1) {
        *error = errno;
        Log::Warn("NET_IP6Socket: socket: %s", ErrnoText(*error));
        return -1;
    }
    if (!MakeNonBlocking(sock)) {
        *error = errno;
        Log::Warn("NET_IP6Socket: ioctl FIONBIO: %s", ErrnoText(*error));
        close(sock);
        return -1;
    }
    // The IPv4 socket may then hold the same port.
    int on = 1;
    if (setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) == -1)
        Log::Warn("NET_IP6Socket: setsockopt IPV6_V6ONLY: %s", ErrnoText(errno));

    sockaddr_in6 bindAddress = {};
    if (!address[0]) {
        bindAddress.sin6_family = AF_INET6;
        bindAddress.sin6_addr = in6addr_any;
    } else if (!Sys_StringToSockaddr(address, reinterpret_cast<sockaddr*>(&bindAddress), sizeof(bindAddress),
                                     NETADR_IP6)) {
        close(sock);
        return -1;
    }
    bindAddress.sin6_port = htons(uint16_t(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&bindAddress), sizeof(bindAddress)) == -1) {
        *error = errno;
        Log::Warn("NET_IP6Socket: bind: %s\n", ErrnoText(*error));
        close(sock);
        return -1;
    }
    if (bindTo) {
        socklen_t length = sizeof(*bindTo);
        // getsockname gives the port the system chose; the requested address is only the fallback.
        if (getsockname(sock, reinterpret_cast<sockaddr*>(bindTo), &length) == -1) *bindTo = bindAddress;
    }
    return sock;
}

// Up to 10 ports from port (1 try for a system-chosen port); EAFNOSUPPORT ends the tries.
template <typename Open> int OpenStepping(int port, Open open, int* boundPort) {
    // Starting at 27960, the tries cover 27960 to 27969. After 65535 NextPort goes on at 1024.
    int tries = port ? 10 : 1;
    for (int i = 0; i < tries; i++) {
        int error = 0;
        int sock = open(port, &error);
        if (sock != -1) {
            *boundPort = BoundPort(sock);
            return sock;
        }
        // A missing address family fails the same way on each port, so stepping on would only
        // repeat the warning.
        if (error == EAFNOSUPPORT) break;
        port = NextPort(port + 1);
    }
    *boundPort = 0;
    return -1;
}

// Takes the descriptor by reference and resets it, so closing twice is harmless and the -1 tests
// elsewhere hold.
void CloseSocket(int& sock) {
    if (sock != -1) close(sock);
    sock = -1;
}

void CloseAll() {
    CloseSocket(sockets.ip);
    // The multicast descriptor may be the IPv6 socket itself. This comparison must come before
    // that socket is closed and reset to -1, or the same descriptor would be closed twice.
    if (sockets.multicast != sockets.ip6) CloseSocket(sockets.multicast);
    sockets.multicast = -1;
    CloseSocket(sockets.ip6);
    CloseSocket(socksControl);
    usingSocks = false;
}

// Exchange helpers of the SOCKS negotiation; false after logging the failure.
bool SocksSend(const uint8_t* data, size_t length) {
    // MSG_NOSIGNAL turns a connection closed by the relay into an error return instead of a
    // SIGPIPE, which would end the process.
    if (send(socksControl, data, length, MSG_NOSIGNAL) == -1) {
        Log::Notice("NET_OpenSocks: send: %s\n", ErrnoText(errno));
        return false;
    }
    return true;
}

// Returns -1 on an error and 0 when the relay has closed the connection; the callers' length
// checks reject the 0.
int SocksReceive(uint8_t* buffer, size_t capacity) {
    ssize_t got = recv(socksControl, buffer, capacity, 0);
    if (got == -1) {
        Log::Notice("NET_OpenSocks: recv: %s\n", ErrnoText(errno));
        return -1;
    }
    return int(got);
}

// Runs the SOCKS 5 handshake over the open control connection: offer authentication methods, log
// in if the relay asks for it, then request a UDP association. Only after all checks pass are
// relayAddress and usingSocks set, so a failure at any step leaves the relay unused.
bool SocksNegotiate(int udpPort) {
    const char* user = cv.socksUsername->string;
    const char* password = cv.socksPassword->string;
    bool withAuth = user[0] || password[0];
    uint8_t buffer[64];

    if (withAuth) {
        // Version 5, then two offered methods: 2 is user name and password, 0 is no
        // authentication.
        const uint8_t greeting[] = {5, 2, 2, 0};
        if (!SocksSend(greeting, sizeof(greeting))) return false;
    } else {
        const uint8_t greeting[] = {5, 1, 0};
        if (!SocksSend(greeting, sizeof(greeting))) return false;
    }
    int got = SocksReceive(buffer, sizeof(buffer));
    if (got == -1) return false;
    if (got != 2 || buffer[0] != 5) {
        Log::Notice("NET_OpenSocks: bad response\n");
        return false;
    }

    if (buffer[1] == 2) {
        size_t userLength = std::strlen(user);
        size_t passwordLength = std::strlen(password);
        // Three bytes hold the version and the two lengths, which leaves 61 of the 64 for both
        // texts together. The check also keeps each length within its single byte.
        if (3 + userLength + passwordLength > sizeof(buffer)) {
            Log::Notice("NET_OpenSocks: user name and password are too long\n");
            return false;
        }
        size_t n = 0;
        buffer[n++] = 1;
        buffer[n++] = uint8_t(userLength);
        std::memcpy(buffer + n, user, userLength);
        n += userLength;
        buffer[n++] = uint8_t(passwordLength);
        std::memcpy(buffer + n, password, passwordLength);
        n += passwordLength;
        bool sent = SocksSend(buffer, n);
        // Wipes the password from the buffer whether or not the send worked, before the buffer is
        // reused for the reply.
        std::memset(buffer, 0, sizeof(buffer));
        if (!sent) return false;
        got = SocksReceive(buffer, sizeof(buffer));
        if (got == -1) return false;
        if (got != 2 || buffer[0] != 1) {
            Log::Notice("NET_OpenSocks: bad response\n");
            return false;
        }
        if (buffer[1] != 0) {
            Log::Notice("NET_OpenSocks: authentication failed\n");
            return false;
        }
    } else if (buffer[1] != 0) {
        Log::Notice("NET_OpenSocks: request denied\n");
        return false;
    }

    // Command 3 asks for a UDP association and address type 1 is IPv4, here left as all zeros. The
    // port follows with its high byte first: 27960 goes out as 109, 56.
    uint8_t request[10] = {5, 3, 0, 1, 0, 0, 0, 0, uint8_t(udpPort >> 8), uint8_t(udpPort)};
    if (!SocksSend(request, sizeof(request))) return false;
    got = SocksReceive(buffer, sizeof(buffer));
    if (got == -1) return false;
    // The reply is checked in stages, so that a short refusal still gets its code logged: two
    // bytes for the status, four for the address type, ten for the full IPv4 form.
    if (got < 2 || buffer[0] != 5) {
        Log::Notice("NET_OpenSocks: bad response\n");
        return false;
    }
    if (buffer[1] != 0) {
        Log::Notice("NET_OpenSocks: request denied: %i\n", buffer[1]);
        return false;
    }
    if (got < 4 || buffer[3] != 1) {
        Log::Notice("NET_OpenSocks: relay address is not IPV4: %i\n", got < 4 ? 0 : buffer[3]);
        return false;
    }
    // An IPv4 reply too short to hold its address and port.
    if (got < 10) {
        Log::Notice("NET_OpenSocks: bad response\n");
        return false;
    }
    relayAddress = {};
    relayAddress.sin_family = AF_INET;
    // Bytes 4 to 7 are the address and 8 to 9 the port, both already in network order, so they are
    // copied without swapping.
    std::memcpy(&relayAddress.sin_addr, buffer + 4, 4);
    std::memcpy(&relayAddress.sin_port, buffer + 8, 2);
    usingSocks = true;
    return true;
}

// Connects to the relay over TCP and negotiates with the local UDP port. Each failure closes the
// control socket and leaves usingSocks false, and Sys_SendPacket then sends IPv4 datagrams
// straight to their destinations.
void NET_OpenSocks(int udpPort) {
    Log::Notice("Opening connection to SOCKS server.\n");
    usingSocks = false;
    socksControl = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socksControl == -1) {
        Log::Warn("NET_OpenSocks: socket: %s", ErrnoText(errno));
        return;
    }

    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int error = getaddrinfo(cv.socksServer->string, nullptr, &hints, &list);
    if (error != 0) {
        Log::Warn("NET_OpenSocks: gethostbyname: %s", gai_strerror(error));
        CloseSocket(socksControl);
        return;
    }
    if (list->ai_family != AF_INET) {
        freeaddrinfo(list);
        Log::Warn("NET_OpenSocks: gethostbyname: address type was not AF_INET");
        CloseSocket(socksControl);
        return;
    }
    sockaddr_in server;
    // The family check above guarantees that a whole sockaddr_in is there to copy.
    std::memcpy(&server, list->ai_addr, sizeof(server));
    freeaddrinfo(list);
    server.sin_port = htons(uint16_t(cv.socksPort->integer));

    // A relay that stops answering must not hang the main thread for good.
    timeval timeout = {10, 0};
    // Set before connecting, so that every receive and send of the negotiation falls under the
    // 10-second limit.
    setsockopt(socksControl, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(socksControl, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    if (connect(socksControl, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == -1) {
        Log::Notice("NET_OpenSocks: connect: %s\n", ErrnoText(errno));
        CloseSocket(socksControl);
        return;
    }
    if (!SocksNegotiate(udpPort)) CloseSocket(socksControl);
}

// Rebuilds the list that Sys_IsLANAddress and NET_ShowIP read. Interfaces that are down, lack an
// address or netmask, or belong to a disabled family are skipped, and entries beyond MAX_IPS are
// dropped. If the system call fails the list stays empty.
void NET_GetLocalAddress() {
    localAddresses.count = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == -1) {
        Log::Notice("NET_GetLocalAddress: Unable to get list of network interfaces: %s\n", ErrnoText(errno));
        return;
    }
    int bits = NetLocal::EnabledBits();
    for (ifaddrs* p = list; p && localAddresses.count < MAX_IPS; p = p->ifa_next) {
        if (!(p->ifa_flags & IFF_UP) || !p->ifa_addr || !p->ifa_netmask || !p->ifa_name) continue;
        int family = p->ifa_addr->sa_family;
        size_t size;
        netadrtype_t type;
        if (family == AF_INET && (bits & NET_ENABLEV4)) {
            type = NETADR_IP;
            size = sizeof(sockaddr_in);
        } else if (family == AF_INET6 && (bits & NET_ENABLEV6)) {
            type = NETADR_IP6;
            size = sizeof(sockaddr_in6);
        } else {
            continue;
        }
        NetLocal::LocalAddress& entry = localAddresses.entries[localAddresses.count++];
        // Zeroing the entry also terminates ifname, because strncpy below leaves the last byte
        // alone.
        entry = {};
        entry.type = type;
        std::strncpy(entry.ifname, p->ifa_name, sizeof(entry.ifname) - 1);
        std::memcpy(&entry.addr, p->ifa_addr, size);
        std::memcpy(&entry.netmask, p->ifa_netmask, size);
    }
    freeifaddrs(list);
    NET_ShowIP();
}

void RecordMulticastGroup() {
    // Starts out as unusable and is cleared only at the end, so an early return leaves multicast
    // off.
    multicastUnusable = true;
    multicastIface = 0;
    const char* text = cv.mcast6addr->string;
    // Empty by default, so that nothing leaves the machine; said like any
    // other group that cannot be used.
    sockaddr_in6 group;
    if (!text[0] || !Sys_StringToSockaddr(text, reinterpret_cast<sockaddr*>(&group), sizeof(group), NETADR_IP6)) {
        Log::Warn("NET_JoinMulticast6: Incorrect multicast address given, please set cvar %s to a sane value.\n",
                  "net_mcast6addr");
        return;
    }
    multicastGroup = group.sin6_addr;
    // Index 0 lets the system pick the interface; an unknown name gives 0 as well.
    if (cv.mcast6iface->string[0]) multicastIface = if_nametoindex(cv.mcast6iface->string);
    multicastUnusable = false;
}

void OpenAll(bool serverRunning) {
    int port = 0;
    int port6 = 0;
    // Only a server needs a known port. A pure client keeps 0 and gets one from the system.
    if (serverRunning) {
        port = NextPort(cv.port->integer);
        port6 = NextPort(cv.port6->integer);
    }
    NET_GetLocalAddress();
    int bits = cv.enabled->integer;

    int bound6 = port6;
    if (bits & NET_ENABLEV6) {
        // The lambda also records the bound address in boundTo6, which NET_JoinMulticast6 needs
        // later.
        sockets.ip6 = OpenStepping(
            port6,
            [](int p, int* error) { return NET_IP6Socket(cv.ip6->string, p, &boundTo6, error); }, &bound6);
        if (sockets.ip6 == -1) Log::Warn("Couldn't bind to an IPv6 address.");
    }
    int bound4 = port;
    if (bits & NET_ENABLEV4) {
        sockets.ip = OpenStepping(port, [](int p, int* error) { return NET_IPSocket(cv.ip->string, p, error); },
                                  &bound4);
        if (sockets.ip == -1) Log::Warn("Couldn't bind to an IPv4 address.");
    }
    // Must follow the IPv4 bind, because the relay is told the port that was really bound, not the
    // one asked for.
    if (sockets.ip != -1 && cv.socksEnabled->integer) NET_OpenSocks(bound4);

    Cvar_RegisterLegacy("net_currentPort", "0", CVAR_ROM);
    Cvar_RegisterLegacy("net_currentPort6", "0", CVAR_ROM);
    // Publishes the ports after stepping: if 27960 was taken, net_currentPort may read 27961.
    Cvar_SetString("net_currentPort", va("%i", bound4));
    Cvar_SetString("net_currentPort6", va("%i", bound6));

    RecordMulticastGroup();
}

class NetRestartCmd : public Cmd::StaticCmd {
public:
    NetRestartCmd() : StaticCmd("net_restart", 0, "reopens the network sockets with the current settings") {}
    // Goes through the usual change test, so with the same settings and server state the sockets
    // stay as they are.
    void Run(const Cmd::Args&) const override { NET_Configure(true); }
};
NetRestartCmd netRestartCmd;

class ShowIPCmd : public Cmd::StaticCmd {
public:
    ShowIPCmd() : StaticCmd("showip", 0, "lists the addresses of this machine") {}
    void Run(const Cmd::Args&) const override { NET_ShowIP(); }
};
ShowIPCmd showIPCmd;

} // namespace

namespace NetLocal {

LocalAddressList& LocalAddresses() { return localAddresses; }

// Can run before NET_Configure has filled cv. It then looks the cvar up by name and, if that fails
// too, assumes both families, which equals the registered default of 3.
int EnabledBits() {
    legacyCvar_t* enabled = cv.enabled ? cv.enabled : Cvar_FindLegacy("net_enabled");
    int bits = enabled ? enabled->integer : NET_ENABLEV4 | NET_ENABLEV6;
    return multicastUnusable ? bits | NET_DISABLEMCAST : bits;
}

void MulticastGroup(in6_addr* group, uint32_t* scope) {
    *group = multicastGroup;
    *scope = multicastIface;
}

} // namespace NetLocal

void NET_Configure(bool enable) {
    // Has to come first: it fills cv.enabled, which the next line reads.
    bool modified = RegisterCvars();
    bool start = enable && cv.enabled->integer != 0;
    bool serverRunning = Cvar_IntegerValue("sv_running") != 0;

    bool stop;
    if (start == networkingEnabled) {
        if (!modified && serverRunning == serverWasRunning) return;
        // The on/off state is the same but a setting or the server state changed: open sockets are
        // closed and reopened, while closed ones stay closed. Starting a server is such a case,
        // moving a client from its system-chosen port to net_port.
        stop = start;
    } else {
        // The state flips: switching on only opens, switching off only closes.
        stop = !start;
    }
    networkingEnabled = start;
    serverWasRunning = serverRunning;

    if (stop) CloseAll();
    if (start) OpenAll(serverRunning);
}

void NET_Shutdown() { NET_Configure(false); }

// Prints the list gathered when the sockets were last opened, not the present state of the
// interfaces. Entries that cannot be formatted are skipped.
void NET_ShowIP() {
    for (int i = 0; i < localAddresses.count; i++) {
        const NetLocal::LocalAddress& entry = localAddresses.entries[i];
        char host[NI_MAXHOST];
        socklen_t length = entry.type == NETADR_IP ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&entry.addr), length, host, sizeof(host), nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        if (entry.type == NETADR_IP) {
            Log::Notice("IP: %s", host);
        } else {
            Log::Notice("IP6: %s", host);
        }
    }
}

void Sys_SendPacket(int length, const void* data, const netadr_t& address) {
    switch (address.type) {
    case NETADR_BROADCAST:
    case NETADR_IP:
    case NETADR_IP6:
    case NETADR_DUAL:
    case NETADR_MULTICAST6:
        break;
    default:
        Sys::FatalError("Sys_SendPacket: bad address type");
    }
    // Picks the socket by the family a dual address resolves to; NetadrToSockaddr below resolves
    // it by the same rule, so socket and address agree.
    netadrtype_t family = address.type == NETADR_DUAL ? NET_DualFamily() : address.type;
    bool v4 = family == NETADR_IP || family == NETADR_BROADCAST;
    int sock = v4 ? sockets.ip : sockets.ip6;
    if (sock == -1) return;
    if (family == NETADR_MULTICAST6 && (NetLocal::EnabledBits() & NET_DISABLEMCAST)) return;

    sockaddr_storage sadr;
    socklen_t sadrLength = socklen_t(NetadrToSockaddr(address, &sadr));
    ssize_t sent;
    if (v4 && usingSocks) {
        // Static to keep 4 KB off the stack, which works because sending happens on the main
        // thread only.
        static uint8_t relayed[10 + MAX_SOCKS_DATA];
        if (length > MAX_SOCKS_DATA) {
            Log::Notice("Sys_SendPacket: %i bytes are too many for the SOCKS relay\n", length);
            return;
        }
        const sockaddr_in* to = reinterpret_cast<const sockaddr_in*>(&sadr);
        // The relay header is two reserved bytes, fragment number 0, address type 1 for IPv4, then
        // the final destination and port. The datagram itself goes to relayAddress, so a 100-byte
        // payload is sent as 110 bytes.
        relayed[0] = relayed[1] = relayed[2] = 0;
        relayed[3] = 1;
        std::memcpy(relayed + 4, &to->sin_addr, 4);
        std::memcpy(relayed + 8, &to->sin_port, 2);
        if (length > 0) std::memcpy(relayed + 10, data, size_t(length));
        sent = sendto(sock, relayed, size_t(length) + 10, 0, reinterpret_cast<const sockaddr*>(&relayAddress),
                      sizeof(relayAddress));
    } else {
        sent = sendto(sock, data, size_t(length), 0, reinterpret_cast<const sockaddr*>(&sadr), sadrLength);
    }
    if (sent != -1) return;
    int error = errno;
    // A full send buffer drops the datagram silently; UDP promises no delivery, and waiting would
    // stall the main thread.
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    // Expected on a machine without a network that can broadcast, so it is not logged.
    if (error == EADDRNOTAVAIL && address.type == NETADR_BROADCAST) return;
    Log::Notice(v4 ? "Sys_SendPacket (ipv4): %s\n" : "Sys_SendPacket (ipv6): %s\n", ErrnoText(error));
}

namespace {

// The next acceptable datagram of one socket; drops malformed relay packets
// and oversize datagrams and reads on, so they hide nothing queued behind them.
bool ReceiveFrom(int sock, netadr_t* from, msg_t* msg) {
    for (;;) {
        sockaddr_storage sadr;
        socklen_t sadrLength = sizeof(sadr);
        // MSG_TRUNC: the datagram's own length, so one that exactly fills
        // the buffer (the server's longest answers do) is told apart from one
        // that was cut.
        ssize_t got = recvfrom(sock, msg->data, size_t(msg->maxsize), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sadr),
                               &sadrLength);
        // An empty queue is the normal way out and stays quiet, as does a reset connection. Other
        // errors are logged, and the caller goes on to the next socket.
        if (got == -1) {
            int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK && error != ECONNRESET)
                Log::Notice("NET_GetPacket: %s\n", ErrnoText(error));
            return false;
        }

        const sockaddr_in* in4 = reinterpret_cast<const sockaddr_in*>(&sadr);
        // Address and port must both match the relay before the first ten bytes are read as its
        // header. IPv4 datagrams from other senders are taken as direct ones.
        bool fromRelay = sock == sockets.ip && usingSocks && sadr.ss_family == AF_INET &&
                         in4->sin_addr.s_addr == relayAddress.sin_addr.s_addr &&
                         in4->sin_port == relayAddress.sin_port;
        if (got > msg->maxsize) {
            NET_SockaddrToNetadr(reinterpret_cast<const sockaddr*>(&sadr), from);
            Log::Notice("Oversize packet from %s\n", NET_AdrToString(*from));
            continue;
        }
        int length = int(got);
        if (fromRelay) {
            const uint8_t* d = msg->data;
            // Drops what is too short for the header, is a fragment or does not name an IPv4
            // sender. The length check also keeps the subtraction below from going negative.
            if (length < 10 || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1) continue;
            *from = {};
            from->type = NETADR_IP;
            // The header names the real sender, so the caller sees that address and not the
            // relay's.
            std::memcpy(from->ipv4, d + 4, 4);
            std::memcpy(&from->port, d + 8, 2);
        } else {
            NET_SockaddrToNetadr(reinterpret_cast<const sockaddr*>(&sadr), from);
        }
        if (fromRelay) {
            length -= 10;
            // The ranges overlap, which memcpy does not allow.
            std::memmove(msg->data, msg->data + 10, size_t(length));
        }
        msg->length = length;
        // Rewinding here lets one msg_t be reused for many datagrams, as NET_ReadPackets does.
        msg->readOffset = 0;
        msg->bitPos = 0;
        return true;
    }
}

} // namespace

// Asks the sockets in a fixed order, so IPv4 is emptied before IPv6 gets a turn. A multicast
// descriptor shared with IPv6 is not read a second time.
bool NET_GetPacket(netadr_t* from, msg_t* msg) {
    NET_FlushPacketQueue();
    if (sockets.ip != -1 && ReceiveFrom(sockets.ip, from, msg)) return true;
    if (sockets.ip6 != -1 && ReceiveFrom(sockets.ip6, from, msg)) return true;
    if (sockets.multicast != -1 && sockets.multicast != sockets.ip6 && ReceiveFrom(sockets.multicast, from, msg))
        return true;
    return false;
}

// The static buffer is refilled for each datagram, so a handler must copy what it wants to keep
// and must not call this function itself. The limit stops a steady stream from holding the event
// loop. Even with nothing waiting, a positive limit gets the delayed packets flushed through
// NET_GetPacket.
int NET_ReadPackets(PacketHandler handler, void* context, int limit) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_InitOOB(&msg, buffer, sizeof(buffer));
    int count = 0;
    netadr_t from;
    while (count < limit && NET_GetPacket(&from, &msg)) {
        handler(context, from, msg);
        count++;
    }
    return count;
}

bool NET_Sleep(int msec) {
    pollfd fds[3];
    int count = 0;
    for (int sock : {sockets.ip, sockets.ip6}) {
        if (sock != -1) fds[count++] = {sock, POLLIN, 0};
    }
    if (sockets.multicast != -1 && sockets.multicast != sockets.ip6) fds[count++] = {sockets.multicast, POLLIN, 0};
    // Returns at once without waiting, so a caller that relies on the pause has to wait some other
    // way.
    if (count == 0) return false;
    // A negative time would make poll wait forever, so it is treated as 0. An interrupted or
    // failed poll counts as nothing ready.
    int ready = poll(fds, nfds_t(count), msec < 0 ? 0 : msec);
    return ready > 0;
}

void NET_JoinMulticast6() {
    // Does nothing without an IPv6 socket, when already joined, or when multicast is disabled or
    // has no usable group.
    if (sockets.ip6 == -1 || sockets.multicast != -1 || (NetLocal::EnabledBits() & NET_DISABLEMCAST)) return;

    const uint8_t* bound = reinterpret_cast<const uint8_t*>(&boundTo6.sin6_addr);
    // A socket bound to one concrete unicast address does not receive datagrams sent to the group.
    // In that case a second socket is bound to the group address on the same port; otherwise the
    // IPv6 socket serves both purposes.
    bool specific = !IN6_IS_ADDR_UNSPECIFIED(&boundTo6.sin6_addr) && bound[0] != 0xFF;
    if (specific) {
        int error = 0;
        sockets.multicast = NET_IP6Socket(cv.mcast6addr->string, ntohs(boundTo6.sin6_port), nullptr, &error);
    }
    // Also the fallback when the second socket could not be opened.
    if (sockets.multicast == -1) sockets.multicast = sockets.ip6;

    if (multicastIface) {
        if (setsockopt(sockets.multicast, IPPROTO_IPV6, IPV6_MULTICAST_IF, &multicastIface,
                       sizeof(multicastIface)) == -1) {
            Log::Notice("NET_JoinMulticast6: Couldn't set scope on multicast socket: %s\n", ErrnoText(errno));
            // A socket of its own is given up here, while the shared one goes on to join without
            // the interface setting.
            if (sockets.multicast != sockets.ip6) {
                CloseSocket(sockets.multicast);
                return;
            }
        }
    }

    ipv6_mreq request = {};
    request.ipv6mr_multiaddr = multicastGroup;
    request.ipv6mr_interface = multicastIface;
    if (setsockopt(sockets.multicast, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof(request)) == -1) {
        Log::Notice("NET_JoinMulticast6: Couldn't join multicast group: %s\n", ErrnoText(errno));
        // The shared descriptor is only forgotten, not closed, because normal IPv6 traffic still
        // runs over it.
        if (sockets.multicast != sockets.ip6) close(sockets.multicast);
        sockets.multicast = -1;
    }
}

void NET_LeaveMulticast6() {
    if (sockets.multicast == -1) return;
    // The shared socket must stay open, so the group is left explicitly. Closing a separate socket
    // ends its membership by itself.
    if (sockets.multicast == sockets.ip6) {
        ipv6_mreq request = {};
        request.ipv6mr_multiaddr = multicastGroup;
        request.ipv6mr_interface = multicastIface;
        setsockopt(sockets.multicast, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof(request));
    } else {
        close(sockets.multicast);
    }
    sockets.multicast = -1;
}

namespace NetDetail {
int IPv4Socket() { return sockets.ip; }
int IPv6Socket() { return sockets.ip6; }
// Equals IPv6Socket while the two are shared, so an outer poll loop may be given the same
// descriptor twice.
int MulticastSocket() { return sockets.multicast; }
// True from a completed negotiation until the sockets are closed.
bool RelayInUse() { return usingSocks; }
} // namespace NetDetail
