// The UDP sockets on 127.0.0.1 and ::1: connectionless packets between the
// engine and a raw socket or a second process, system-chosen ports and port
// stepping, "net_restart" and "showip", the SOCKS 5 relay against a stub, the
// delayed sends, oversize datagrams, multicast left off, the loopback queues
// and the GeoIP databases. Every wait is bounded; nothing leaves the machine.
#include "engine/network/net.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "support/LogCapture.h"

namespace {

// Opens the engine's real UDP sockets on the loopback addresses and checks what passes between
// them and raw sockets, a forked process or the in-process loopback queues. The NetSockets fixture
// starts from closed sockets and known cvars; a test changes cvars and then calls
// NET_Configure(true), which applies latched values and opens the sockets. RawPeer plays the other
// end, while EngineReceive polls the engine's side. Cvars, sockets, the delay queue and the
// loopback queues belong to the process, so the fixtures reset or drain what they use.
void Set(const char* name, const char* value) { Cvar_SetString(name, value); }

// Four 0xFF bytes mark a connectionless packet. NET_OutOfBandPrint and NET_OutOfBandText put the
// same prefix on the wire, so whole datagrams can be compared.
std::string OOB(const std::string& text) { return std::string("\xFF\xFF\xFF\xFF", 4) + text; }

// Gives 0 after a failed bind. For a disabled family it is the configured port, so a value other
// than 0 does not prove that a socket is open.
int CurrentPort(const char* name) { return std::atoi(Cvar_StringValue(name)); }

// A raw UDP socket on the loopback address of one family.
struct RawPeer {
    int fd = -1;
    // Tells a caller that asked for a certain port whether it got it.
    bool bound = false;
    // The address really bound, in the engine's form, with the port the system chose when 0 was
    // asked for.
    netadr_t adr = {};

    explicit RawPeer(int family, int port = 0) {
        fd = socket(family, SOCK_DGRAM, 0);
        sockaddr_storage sadr = {};
        socklen_t length;
        if (family == AF_INET) {
            auto* s = reinterpret_cast<sockaddr_in*>(&sadr);
            s->sin_family = AF_INET;
            s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            s->sin_port = htons(uint16_t(port));
            length = sizeof(*s);
        } else {
            auto* s = reinterpret_cast<sockaddr_in6*>(&sadr);
            s->sin6_family = AF_INET6;
            s->sin6_addr = in6addr_loopback;
            s->sin6_port = htons(uint16_t(port));
            length = sizeof(*s);
        }
        bound = bind(fd, reinterpret_cast<sockaddr*>(&sadr), length) == 0;
        // Failing to get a port of the system's choice is an error. A requested port may simply be
        // taken, which the caller reads from "bound".
        if (!bound && port == 0) ADD_FAILURE() << "bind: " << strerror(errno);
        // getsockname reads this as the room available and overwrites it with the size used, so it
        // must be the full size again.
        length = sizeof(sadr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&sadr), &length);
        NET_SockaddrToNetadr(reinterpret_cast<sockaddr*>(&sadr), &adr);
    }
    // Closing frees the port. Several tests use this to find a free port: a short-lived probe
    // learns a number, closes, and the engine is then told to use it.
    ~RawPeer() { close(fd); }
    int Port() const { return ntohs(adr.port); }

    // The next datagram, or "<nothing>" after two seconds.
    std::string Receive(netadr_t* from = nullptr) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return "<nothing>";
        // Larger than the biggest UDP payload, so recvfrom never cuts a datagram short.
        std::vector<char> buffer(70000);
        sockaddr_storage sadr;
        socklen_t length = sizeof(sadr);
        ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sadr), &length);
        if (got < 0) return "<error>";
        if (from) NET_SockaddrToNetadr(reinterpret_cast<sockaddr*>(&sadr), from);
        return std::string(buffer.data(), size_t(got));
    }
    // Looks without waiting and without taking the datagram. As a check that nothing was sent, it
    // relies on loopback delivery being immediate.
    bool Waiting() {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // Returns void because ASSERT_EQ requires it. The target must be of this socket's family.
    void SendTo(const netadr_t& to, const std::string& data) {
        sockaddr_storage sadr;
        int length = NetadrToSockaddr(to, &sadr);
        ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sadr), socklen_t(length)),
                  ssize_t(data.size()));
    }
};

// A received engine datagram.
struct Received {
    bool ok = false;
    netadr_t from = {};
    std::string data;
};

// Waits up to tries × 50 ms.
Received EngineReceive(int tries = 40) {
    // Kept between calls and reused, which is why the payload is copied into the result before
    // returning.
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    Received r;
    for (int i = 0; i < tries && !r.ok; i++) {
        // Returns early when a datagram is there. The default of 40 tries makes 2 seconds; a call
        // with 2 gives up after about 100 ms.
        NET_Sleep(50);
        r.ok = NET_GetPacket(&r.from, &msg);
    }
    if (r.ok) r.data.assign(reinterpret_cast<char*>(msg.data), size_t(msg.length));
    return r;
}

// Call it after NET_Configure(true), since the ports come from the cvars that configuration fills
// in. Types other than NETADR_IP get the IPv6 address.
netadr_t EngineAddress(netadrtype_t type) {
    netadr_t a = {};
    a.type = type;
    if (type == NETADR_IP) {
        a.ipv4[0] = 127;
        a.ipv4[3] = 1;
        a.port = htons(uint16_t(CurrentPort("net_currentPort")));
    } else {
        a.ipv6[15] = 1;
        a.port = htons(uint16_t(CurrentPort("net_currentPort6")));
    }
    return a;
}

class NetSockets : public testing::Test {
protected:
    void SetUp() override {
        Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
        // Closes the sockets first; the settings below take effect at the test's own
        // NET_Configure(true). With "sv_running" at 0 the engine behaves as a client and takes
        // ports chosen by the system.
        NET_Configure(false);
        Set("sv_running", "0");
        Set("net_enabled", "3");
        Set("net_ip", "127.0.0.1");
        Set("net_ip6", "::1");
        Set("net_socksEnabled", "0");
        Set("net_mcast6addr", "");
    }
    // Runs after a failed ASSERT or a skip as well, so no socket stays open for the next test.
    void TearDown() override {
        NET_Configure(false);
        Set("sv_running", "0");
    }
};

TEST_F(NetSockets, ConnectionlessTextBothFamilies) {
    NET_Configure(true);
    ASSERT_NE(NetDetail::IPv4Socket(), -1);
    ASSERT_NE(NetDetail::IPv6Socket(), -1);
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        RawPeer peer(family);
        // The engine sends first, which lets the peer learn the engine's address from the
        // datagram.
        NET_OutOfBandPrint(NETSRC_CLIENT, peer.adr, "getinfo %s", "xyz");
        netadr_t engine;
        EXPECT_EQ(peer.Receive(&engine), OOB("getinfo xyz"));
        // This comparison includes the port, so it also proves that the packet left from the port
        // the cvar reports.
        EXPECT_TRUE(NET_CompareAdr(engine, EngineAddress(family == AF_INET ? NETADR_IP : NETADR_IP6)));

        peer.SendTo(engine, OOB("infoResponse\n\\a\\b"));
        Received r = EngineReceive();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data, OOB("infoResponse\n\\a\\b"));
        EXPECT_TRUE(NET_CompareAdr(r.from, peer.adr));
    }
    // Neither exchange may leave a second datagram behind.
    EXPECT_FALSE(EngineReceive(2).ok);
}

// A child process with sockets of its own sends "ping" and waits for "pong".
TEST_F(NetSockets, ReadPacketsHandsOverEveryWaitingDatagram) {
    NET_Configure(true);
    RawPeer peer4(AF_INET);
    RawPeer peer6(AF_INET6);
    for (int i = 0; i < 3; i++) peer4.SendTo(EngineAddress(NETADR_IP), "four" + std::to_string(i));
    peer6.SendTo(EngineAddress(NETADR_IP6), "six");
    ASSERT_TRUE(NET_Sleep(2000));
    struct Seen {
        std::vector<std::string> data;
        std::vector<netadrtype_t> types;
    } seen;
    // The lambda captures nothing, so that it can be passed as a plain function pointer; its state
    // travels through the context argument.
    auto handler = [](void* context, const netadr_t& from, const msg_t& msg) {
        auto* s = static_cast<Seen*>(context);
        s->data.emplace_back(reinterpret_cast<const char*>(msg.data), size_t(msg.length));
        s->types.push_back(from.type);
    };
    // Loopback delivery is immediate, so all four wait now; a limit stops early.
    EXPECT_EQ(NET_ReadPackets(handler, &seen, 2), 2);
    // Without a limit the rest is read: the first call took "four0" and "four1", leaving "four2"
    // and "six".
    EXPECT_EQ(NET_ReadPackets(handler, &seen), 2);
    EXPECT_EQ(seen.data, (std::vector<std::string>{"four0", "four1", "four2", "six"}));
    EXPECT_EQ(seen.types, (std::vector<netadrtype_t>{NETADR_IP, NETADR_IP, NETADR_IP, NETADR_IP6}));
    EXPECT_EQ(NET_ReadPackets(handler, &seen), 0);
    EXPECT_FALSE(NET_Sleep(0));
}

TEST_F(NetSockets, TwoProcessesExchangeConnectionlessText) {
    NET_Configure(true);
    // Built once before the forks: under the sanitizers the Huffman tables
    // take seconds, which both processes would otherwise spend apart.
    MSG_InitHuffman();
    // Generous waits: a loaded machine may be slow to schedule the child.
    const int tries = 400;
    for (netadrtype_t type : {NETADR_IP, NETADR_IP6}) {
        SCOPED_TRACE(type == NETADR_IP ? "IPv4" : "IPv6");
        // Read before the fork, because the child's own configuration changes the port cvars in
        // its copy.
        netadr_t parent = EngineAddress(type);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            NET_Configure(false);  // the parent's descriptors stay the parent's
            // The child gets new sockets on other system-chosen ports, so the two processes do not
            // read each other's datagrams.
            NET_Configure(true);
            NET_OutOfBandText(NETSRC_SERVER, parent, "ping");
            Received r = EngineReceive(tries);
            // A failed check in the child would not reach the parent's test result, so the outcome
            // travels as the exit status. _exit also skips the exit handlers and test teardown
            // inherited from the parent.
            _exit(r.ok && r.data == OOB("pong") && NET_CompareBaseAdr(r.from, parent) ? 0 : 1);
        }
        // With 400 tries of 50 ms this waits up to 20 seconds.
        Received r = EngineReceive(tries);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data, OOB("ping"));
        EXPECT_EQ(r.from.type, type);
        NET_OutOfBandText(NETSRC_SERVER, r.from, "pong");
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WIFEXITED comes first because a child killed by a signal has no valid exit status.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(NetSockets, ClientUsesSystemChosenPorts) {
    Set("net_port", "27960");
    Set("net_port6", "27960");
    NET_Configure(true);
    int port = CurrentPort("net_currentPort");
    int port6 = CurrentPort("net_currentPort6");
    EXPECT_NE(port, 0);
    // The configured port is for servers; a client must not take it.
    EXPECT_NE(port, 27960);
    EXPECT_NE(port6, 0);
    EXPECT_NE(port6, 27960);
}

TEST_F(NetSockets, DisabledFamilyReportsTheChosenPort) {
    int free4;
    {
        // The inner block closes the probe before the engine binds the same number.
        RawPeer probe(AF_INET);
        free4 = probe.Port();
    }
    Set("sv_running", "1");
    Set("net_enabled", "1");
    Set("net_port", std::to_string(free4).c_str());
    Set("net_port6", "40123");
    NET_Configure(true);
    EXPECT_EQ(NetDetail::IPv6Socket(), -1);
    EXPECT_EQ(CurrentPort("net_currentPort"), free4);
    // No IPv6 socket exists here, yet the cvar repeats the configured "net_port6".
    EXPECT_EQ(CurrentPort("net_currentPort6"), 40123);
}

TEST_F(NetSockets, ServerStepsPastABusyPort) {
    struct Case {
        int family;
        const char* enabled;
        const char* portCvar;
        const char* currentCvar;
        const char* failure;
    } cases[] = {
        {AF_INET, "1", "net_port", "net_currentPort", "NET_IPSocket: bind:"},
        {AF_INET6, "2", "net_port6", "net_currentPort6", "NET_IP6Socket: bind:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.portCvar);
        RawPeer blocker(c.family);
        Set("sv_running", "1");
        // Enables just the family under test, so the other one opens no socket and logs no
        // failure.
        Set("net_enabled", c.enabled);
        Set(c.portCvar, std::to_string(blocker.Port()).c_str());
        LogCapture log;
        NET_Configure(true);
        int bound = CurrentPort(c.currentCvar);
        EXPECT_GT(bound, blocker.Port());
        // The busy port is the first of ten tries, so a blocker on 40000 leaves 40001 to 40009.
        EXPECT_LE(bound, blocker.Port() + 9);
        EXPECT_TRUE(log.Has(c.failure));
        // Closed before the next row, which changes the family and the port.
        NET_Configure(false);
    }
}

TEST_F(NetSockets, EveryTriedPortBusy) {
    // Ten sockets on consecutive ports; skip when the range is not free.
    std::vector<std::unique_ptr<RawPeer>> blockers;
    RawPeer first(AF_INET);
    int base = first.Port();
    for (int i = 1; i < 10; i++) {
        // Held by pointer, as RawPeer closes its descriptor when destroyed and must not be copied
        // while the vector grows. Together with the first socket these cover base to base + 9, the
        // whole range the engine tries.
        auto peer = std::make_unique<RawPeer>(AF_INET, base + i);
        if (!peer->bound) GTEST_SKIP() << "port " << base + i << " is taken";
        blockers.push_back(std::move(peer));
    }
    Set("sv_running", "1");
    Set("net_enabled", "1");
    Set("net_port", std::to_string(base).c_str());
    LogCapture log;
    NET_Configure(true);
    std::string text = log.Text();
    EXPECT_EQ(NetDetail::IPv4Socket(), -1);
    EXPECT_EQ(CurrentPort("net_currentPort"), 0);
    EXPECT_NE(text.find("Couldn't bind to an IPv4 address."), std::string::npos);
}

TEST_F(NetSockets, NetRestartAppliesChangedSettings) {
    NET_Configure(true);
    int clientPort = CurrentPort("net_currentPort");
    // Nothing changed: the sockets stay.
    int before = NetDetail::IPv4Socket();
    Cmd::ExecuteCommand("net_restart");
    EXPECT_EQ(NetDetail::IPv4Socket(), before);
    // A second sign besides the descriptor, whose number can come back after a close and reopen.
    EXPECT_EQ(CurrentPort("net_currentPort"), clientPort);

    int free4;
    {
        RawPeer probe(AF_INET);
        free4 = probe.Port();
    }
    Set("net_port", std::to_string(free4).c_str());  // latched until the next configuration
    Set("sv_running", "1");
    // One command must apply both changes: the latched port and the switch to server behaviour.
    Cmd::ExecuteCommand("net_restart");
    EXPECT_EQ(CurrentPort("net_currentPort"), free4);
    EXPECT_STREQ(Cvar_StringValue("net_port"), std::to_string(free4).c_str());
}

TEST_F(NetSockets, ServerStartAloneReopensOnTheServerPort) {
    NET_Configure(true);
    int free4;
    {
        RawPeer probe(AF_INET);
        free4 = probe.Port();
    }
    Set("net_port", std::to_string(free4).c_str());
    NET_Configure(true);  // applies the latched port; without a server the system still chooses
    // Taken after the latched port has been applied, so that change cannot be mistaken for a
    // needless reopening.
    int before = NetDetail::IPv4Socket();
    NET_Configure(true);  // nothing changed
    EXPECT_EQ(NetDetail::IPv4Socket(), before);
    // The one setting that changes. A configuration that ignored it would keep the socket on its
    // system-chosen port.
    Set("sv_running", "1");
    NET_Configure(true);
    EXPECT_EQ(CurrentPort("net_currentPort"), free4);
}

TEST_F(NetSockets, UnresolvableBindAddressLeavesTheSocketClosed) {
    // Each row gives one family a numeric address of the other, which cannot be resolved for that
    // family.
    struct Case {
        const char* cvar;
        const char* value;
        const char* warning;
        const char* current;
    } cases[] = {
        {"net_ip6", "127.0.0.1", "Couldn't bind to an IPv6 address.", "net_currentPort6"},
        {"net_ip", "::1", "Couldn't bind to an IPv4 address.", "net_currentPort"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cvar);
        // Resets both addresses, so that the row before leaves just one bad value in play.
        Set("net_ip", "127.0.0.1");
        Set("net_ip6", "::1");
        Set(c.cvar, c.value);
        LogCapture log;
        NET_Configure(true);
        EXPECT_TRUE(log.Has(c.warning));
        EXPECT_EQ(CurrentPort(c.current), 0);
        NET_Configure(false);
    }
    Set("net_ip", "127.0.0.1");
    Set("net_ip6", "::1");
}

TEST_F(NetSockets, ShowIPListsLoopbackAddresses) {
    NET_Configure(true);
    // Starts after the configuration, so the lines checked below come from the command itself.
    LogCapture log;
    Cmd::ExecuteCommand("showip");
    EXPECT_TRUE(log.Has("IP: 127.0.0.1"));
    EXPECT_TRUE(log.Has("IP6: ::1"));
}

TEST_F(NetSockets, OversizeDatagramIsDroppedAndTheNextOneRead) {
    Set("net_enabled", "1");
    NET_Configure(true);
    RawPeer peer(AF_INET);
    netadr_t engine = EngineAddress(NETADR_IP);
    // One byte more than a message can hold.
    peer.SendTo(engine, std::string(MAX_MSGLEN + 1, 'x'));
    peer.SendTo(engine, OOB("after"));
    // Must start before the read, because the drop is reported while reading.
    LogCapture log;
    Received r = EngineReceive();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, OOB("after"));
    EXPECT_TRUE(log.Has("Oversize packet from 127.0.0.1"));

    // A datagram that exactly fills a message, as the server's longest
    // answers do, is valid.
    peer.SendTo(engine, std::string(MAX_MSGLEN, 'y'));
    r = EngineReceive();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, std::string(MAX_MSGLEN, 'y'));
}

TEST_F(NetSockets, SendingWithoutASocketDoesNothing) {
    Set("net_enabled", "1");
    NET_Configure(true);
    RawPeer peer(AF_INET6);
    // The type is valid but its family has no socket: the packet is dropped quietly, unlike the
    // unsupported types in NetSendDeath, which end the process.
    Sys_SendPacket(4, "abcd", peer.adr);
    EXPECT_FALSE(peer.Waiting());
    NET_Configure(false);
    RawPeer peer4(AF_INET);
    Sys_SendPacket(4, "abcd", peer4.adr);
    EXPECT_FALSE(peer4.Waiting());
}

TEST_F(NetSockets, DualAddressUsesTheChosenFamilysPort) {
    NET_Configure(true);
    RawPeer peer4(AF_INET);
    RawPeer peer6(AF_INET6);
    netadr_t dual = {};
    dual.type = NETADR_DUAL;
    std::memcpy(dual.ipv4, peer4.adr.ipv4, 4);
    std::memcpy(dual.ipv6, peer6.adr.ipv6, 16);
    // Copied without htons, as the peers' ports are already in network order.
    dual.dualPort4 = peer4.adr.port;
    dual.dualPort6 = peer6.adr.port;
    NET_SendPacket(NETSRC_CLIENT, 3, "one", dual);
    EXPECT_EQ(peer4.Receive(), "one");

    // Adds the bit that prefers IPv6. The cvar is latched, so the sockets must be configured again
    // before the same address goes to the other peer.
    Set("net_enabled", "7");
    NET_Configure(true);
    NET_SendPacket(NETSRC_CLIENT, 3, "two", dual);
    EXPECT_EQ(peer6.Receive(), "two");
    EXPECT_FALSE(peer4.Waiting());
}

TEST_F(NetSockets, DelayedSendsWaitForTheirTime) {
    // Static because a lambda without captures has to reach it. The test moves this clock by hand,
    // so the waits are exact and take no real time.
    static int now = 1000;
    NetDetail::SetClock([] { return now; });
    // Without this, setting the cheat cvar "cl_packetdelay" would be refused.
    Cvar::SetCheatsAllowed(true);
    Cvar_RegisterLegacy("cl_packetdelay", "0", CVAR_CHEAT);
    Cvar_RegisterLegacy("timescale", "1", 0);
    NET_Configure(true);
    RawPeer peer(AF_INET);

    // The delay is capped at 999 ms and divided by the timescale, so 100 at timescale 2 waits 50.
    struct Case {
        const char* delay;
        const char* timescale;
        int wait;
    } cases[] = {{"100", "1", 100}, {"5000", "1", 999}, {"100", "2", 50}};
    // The clock's readings wrap after 24.8 days: a wait across the wrap too.
    auto advance = [](int ms) { now = static_cast<int>(static_cast<uint32_t>(now) + static_cast<uint32_t>(ms)); };
    // From INT32_MAX - 20 a wait of 100 ends at -2147483569. Comparing the raw readings would find
    // that time already past and send at once.
    for (int start : {1000, INT32_MAX - 20}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.delay << " from " << start);
            now = start;
            Set("cl_packetdelay", c.delay);
            Set("timescale", c.timescale);
            NET_SendPacket(NETSRC_CLIENT, 5, "later", peer.adr);
            NET_SendPacket(NETSRC_SERVER, 3, "now", peer.adr);  // the server kind has no delay
            EXPECT_EQ(peer.Receive(), "now");
            // "later" was sent first but is still held, while "now" has gone through.
            EXPECT_EQ(NetDetail::DelayedPackets(), 1);
            // Stops one millisecond early to pin the exact moment: with a delay of 100 from 1000,
            // nothing leaves at 1099 and the packet leaves at 1100.
            advance(c.wait - 1);
            NET_FlushPacketQueue();
            EXPECT_FALSE(peer.Waiting());
            advance(1);
            NET_FlushPacketQueue();
            EXPECT_EQ(peer.Receive(), "later");
            EXPECT_EQ(NetDetail::DelayedPackets(), 0);
        }
    }
    // The cvars and the clock outlive the test, so they are put back.
    Set("cl_packetdelay", "0");
    Set("timescale", "1");
    NetDetail::SetClock(nullptr);
}

// No group (the default) or one that is no IPv6 address: said, and
// multicast stays off.
TEST_F(NetSockets, UnusableMulticastGroupIsReportedAndLeftOff) {
    for (const char* text : {"", "127.0.0.1"}) {
        SCOPED_TRACE(text);
        NET_Configure(false);
        Set("net_mcast6addr", text);
        // Created before the configuration, which is what logs the warning.
        LogCapture log;
        NET_Configure(true);
        EXPECT_TRUE(log.Has("^3Warn: NET_JoinMulticast6: Incorrect multicast address given, please set cvar "
                            "net_mcast6addr to a sane value."));
        NET_JoinMulticast6();
        EXPECT_EQ(NetDetail::MulticastSocket(), -1);
        netadr_t group = {};
        group.type = NETADR_MULTICAST6;
        group.port = htons(27960);
        NET_SendPacket(NETSRC_SERVER, 4, "scan", group);  // skipped, not sent
    }
}

TEST_F(NetSockets, MulticastJoinAndLeave) {
    Set("net_mcast6addr", "ff04::7a4b");
    Set("net_ip6", "");  // bound to the any-address: the IPv6 socket serves the group
    NET_Configure(true);
    ASSERT_NE(NetDetail::IPv6Socket(), -1);
    LogCapture log;
    NET_JoinMulticast6();
    // Joining depends on the machine's routes. A failure has to be logged and leave no multicast
    // socket; the rest is then skipped.
    if (NetDetail::MulticastSocket() == -1) {
        EXPECT_TRUE(log.Has("NET_JoinMulticast6: Couldn't join multicast group"));
        GTEST_SKIP() << "no multicast route here";
    }
    // Shares the IPv6 socket instead of opening another, so leaving the group must not close it,
    // as the last check confirms.
    EXPECT_EQ(NetDetail::MulticastSocket(), NetDetail::IPv6Socket());
    NET_LeaveMulticast6();
    EXPECT_EQ(NetDetail::MulticastSocket(), -1);
    EXPECT_NE(NetDetail::IPv6Socket(), -1);
}

TEST(NetSendDeath, BadAddressTypeIsFatal) {
    // Runs the statement in a newly started copy of the test program rather than a plain fork,
    // which stays reliable when other threads exist.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    netadr_t bot = {};
    bot.type = NETADR_BOT;
    EXPECT_EXIT(Sys_SendPacket(4, "abcd", bot), testing::ExitedWithCode(1), "Sys_SendPacket: bad address type");
    // NET_SendPacket puts loopback packets in a queue, so one that gets as far as the socket layer
    // is an error.
    netadr_t loop = {};
    loop.type = NETADR_LOOPBACK;
    EXPECT_EXIT(Sys_SendPacket(4, "abcd", loop), testing::ExitedWithCode(1), "Sys_SendPacket: bad address type");
}

// NET_SendPacket ignores bots and bad addresses instead.
TEST(NetSend, BotsAndBadAddressesAreIgnored) {
    netadr_t bot = {};
    NET_SendPacket(NETSRC_SERVER, 4, "abcd", bot);
    netadr_t bad = {};
    bad.type = NETADR_BAD;
    // Nothing is asserted: the test passes by getting this far, as Sys_SendPacket would exit on a
    // bad type.
    NET_SendPacket(NETSRC_SERVER, 4, "abcd", bad);
}

// Exercises the in-process queues, which need no sockets. They are shared by the whole process, so
// both directions are emptied before a test begins.
class Loopback : public testing::Test {
protected:
    void SetUp() override { Drain(); }
    void Drain() {
        for (netsrc_t kind : {NETSRC_CLIENT, NETSRC_SERVER})
            while (Get(kind).ok) {
            }
    }
    // The kind names the reader, not the sender. A smaller maxsize makes the message claim less
    // room than the buffer has.
    Received Get(netsrc_t kind, int maxsize = MAX_MSGLEN) {
        msg_t msg;
        MSG_InitOOB(&msg, buffer.data(), maxsize);
        Received r;
        r.ok = NET_GetLoopPacket(kind, &r.from, &msg);
        if (r.ok) r.data.assign(reinterpret_cast<char*>(msg.data), size_t(msg.length));
        return r;
    }
    // Spelled out because braces around the size would make a vector of one element.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(MAX_MSGLEN);
    // Filled by position, so it must follow the order of netadr_t's fields.
    netadr_t loop = {NETADR_LOOPBACK, {}, {}, 0, 0, 0, 0};
};

TEST_F(Loopback, PacketsCrossToTheOtherKind) {
    NET_SendPacket(NETSRC_CLIENT, 5, "hello", loop);
    Received r = Get(NETSRC_SERVER);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, "hello");
    EXPECT_EQ(r.from.type, NETADR_LOOPBACK);
    EXPECT_EQ(r.from.port, 0);
    EXPECT_EQ(r.from.ipv4[0] | r.from.ipv6[15] | r.from.scopeId, 0u);
    // The sender's own side stays empty.
    EXPECT_FALSE(Get(NETSRC_CLIENT).ok);

    NET_OutOfBandPrint(NETSRC_SERVER, loop, "print\n%s", "hi");
    r = Get(NETSRC_CLIENT);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, OOB("print\nhi"));
    EXPECT_FALSE(Get(NETSRC_SERVER).ok);
}

TEST_F(Loopback, SeventeenUnreadPacketsLoseTheFirst) {
    for (int i = 1; i <= 17; i++) {
        std::string text = "packet " + std::to_string(i);
        NET_SendPacket(NETSRC_CLIENT, int(text.size()), text.data(), loop);
    }
    // The seventeenth packet pushed out the oldest, leaving 2 to 17 in order, which is sixteen.
    for (int i = 2; i <= 17; i++) {
        Received r = Get(NETSRC_SERVER);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data, "packet " + std::to_string(i));
    }
    EXPECT_FALSE(Get(NETSRC_SERVER).ok);

    // Sixteen fit exactly.
    for (int i = 0; i < MAX_LOOPBACK; i++) NET_SendPacket(NETSRC_SERVER, 1, &"abcdefghijklmnop"[i], loop);
    std::string order;
    // Reads until the queue is empty; the joined letters show loss, repetition or a wrong order at
    // once.
    for (Received r = Get(NETSRC_CLIENT); r.ok; r = Get(NETSRC_CLIENT)) order += r.data;
    EXPECT_EQ(order, "abcdefghijklmnop");
}

TEST_F(Loopback, SizeLimits) {
    std::string largest(MAX_LOOPBACK_PACKET, 'L');
    NET_SendPacket(NETSRC_CLIENT, int(largest.size()), largest.data(), loop);
    Received r = Get(NETSRC_SERVER);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, largest);

    LogCapture log;
    std::string tooLarge(MAX_LOOPBACK_PACKET + 1, 'X');
    NET_SendPacket(NETSRC_CLIENT, int(tooLarge.size()), tooLarge.data(), loop);
    // One byte over the limit is dropped on sending and leaves nothing to read.
    EXPECT_FALSE(Get(NETSRC_SERVER).ok);

    // A reader with less room than the packet loses the packet, not memory.
    NET_SendPacket(NETSRC_CLIENT, 100, largest.data(), loop);
    // Offers 50 bytes of room for a packet of 100.
    EXPECT_FALSE(Get(NETSRC_SERVER, 50).ok);
    EXPECT_TRUE(log.Has("do not fit"));
}

} // namespace
