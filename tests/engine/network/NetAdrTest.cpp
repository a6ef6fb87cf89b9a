// Network addresses: parsing and printing, comparisons, the LAN test and the
// chosen family of dual addresses. Only numeric texts and names from the
// hosts file are resolved, so nothing asks a name server.
#include "engine/network/net.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

#include "engine/core/LegacyCvar.h"
#include "support/LogCapture.h"

namespace {

// Feeds addresses to the engine's parsing, printing, comparison, LAN and sockaddr functions and
// checks the results, mostly row by row from tables. Some addresses come from the parser through
// Parse; the others are built by hand with IPv4, IPv6 and Dual, so a parser error does not spread
// to the tests of the other functions. Ports are kept in network byte order. The shared state is
// the "net_enabled" cvar, which outlives a test, so the tests set it through SetEnabled before
// they parse or convert.
netadr_t Parse(const char* text, netadrtype_t family = NETADR_ANY, int* result = nullptr) {
    netadr_t a;
    int r = NET_StringToAdr(text, &a, family);
    if (result) *result = r;
    return a;
}

// Takes the port in host order and stores it in network order. The zeroed start matters to
// SameFields, which also looks at the IPv6 bytes, the dual ports and the scope.
netadr_t IPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
    netadr_t adr = {};
    adr.type = NETADR_IP;
    adr.ipv4[0] = a;
    adr.ipv4[1] = b;
    adr.ipv4[2] = c;
    adr.ipv4[3] = d;
    adr.port = htons(port);
    return adr;
}

netadr_t IPv6(const char* text, uint16_t port = 0) {
    netadr_t adr = {};
    adr.type = NETADR_IP6;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A text that
    // cannot be read fails the test under its own name.
    EXPECT_EQ(inet_pton(AF_INET6, text, adr.ipv6), 1) << text;
    adr.port = htons(port);
    return adr;
}

// A dual address of 127.0.0.1 port 1111 and ::1 port 2222.
netadr_t Dual() {
    netadr_t adr = {};
    adr.type = NETADR_DUAL;
    adr.ipv4[0] = 127;
    adr.ipv4[3] = 1;
    adr.ipv6[15] = 1;
    // The plain port field stays 0, as a dual address keeps one port per family. The two differ,
    // so a printed or converted port shows which family was taken.
    adr.dualPort4 = htons(1111);
    adr.dualPort6 = htons(2222);
    return adr;
}

// Field by field: the struct has padding.
bool SameFields(const netadr_t& a, const netadr_t& b) {
    // Stricter than NET_CompareAdr: the scope counts here, which lets the round trip test notice a
    // lost scopeId.
    return a.type == b.type && std::memcmp(a.ipv4, b.ipv4, 4) == 0 && std::memcmp(a.ipv6, b.ipv6, 16) == 0 &&
           a.port == b.port && a.dualPort4 == b.dualPort4 && a.dualPort6 == b.dualPort6 && a.scopeId == b.scopeId;
}

// Sets "net_enabled" and applies it (the cvar is latched once registered).
void SetEnabled(const char* bits) {
    // The value must be set before the registration that applies it. The "3" below is a default
    // and does not replace the value: after SetEnabled("2") a dual address resolves to IPv6, which
    // "3" would not give.
    Cvar_SetString("net_enabled", bits);
    Cvar_RegisterLegacy("net_enabled", "3", CVAR_LATCH);
}

// In the rows, result 0 means refused, 1 an address with its port given (or "loopback"), and 2 an
// address without one, which then gets 27960.
struct ParseCase {
    const char* text;
    netadrtype_t family;
    int result;
    netadrtype_t type;
    const char* withPort;  // NET_AdrToStringwPort of the result
};

TEST(NetAdr, ParseAndPrintTable) {
    SetEnabled("3");
    // An explicit port is reduced modulo 65536, so 65537 becomes 1. "localhost:" counts as having
    // a port and yields 0, while "[::1]1234" counts as having none and yields 27960 with result 2.
    const ParseCase cases[] = {
        {"loopback", NETADR_ANY, 1, NETADR_LOOPBACK, "loopback"},
        {"127.0.0.1", NETADR_ANY, 2, NETADR_IP, "127.0.0.1:27960"},
        {"127.0.0.1:1234", NETADR_ANY, 1, NETADR_IP, "127.0.0.1:1234"},
        {"10.1.2.3:65535", NETADR_ANY, 1, NETADR_IP, "10.1.2.3:65535"},
        {"10.1.2.3:65537", NETADR_ANY, 1, NETADR_IP, "10.1.2.3:1"},  // cut to 16 bits
        {"localhost", NETADR_IP, 2, NETADR_IP, "127.0.0.1:27960"},
        {"localhost:5000", NETADR_ANY, 1, NETADR_IP, "127.0.0.1:5000"},
        {"localhost:", NETADR_ANY, 1, NETADR_IP, "127.0.0.1:0"},  // a bare colon is port 0
        {"[::1]:1234", NETADR_ANY, 1, NETADR_IP6, "[::1]:1234"},
        {"[::1]", NETADR_ANY, 2, NETADR_IP6, "[::1]:27960"},
        {"::1", NETADR_ANY, 2, NETADR_IP6, "[::1]:27960"},
        {"[::1]1234", NETADR_ANY, 2, NETADR_IP6, "[::1]:27960"},  // no colon after the bracket: no port
        {"fe80::1:2:3", NETADR_ANY, 2, NETADR_IP6, "[fe80::1:2:3]:27960"},
        {"[2001:db8::7]:80", NETADR_ANY, 1, NETADR_IP6, "[2001:db8::7]:80"},
        {"::1", NETADR_IP, 0, NETADR_BAD, ""},  // numeric, wrong family: refused without a lookup
        {"127.0.0.1", NETADR_IP6, 0, NETADR_BAD, ""},
        {"[::1", NETADR_ANY, 2, NETADR_IP6, "[::1]:27960"},  // without ']' the rest is the host
    };
    for (const ParseCase& c : cases) {
        // Names the row in a failure message. The checks below do not stop the loop, so one run
        // shows the failing rows together.
        SCOPED_TRACE(c.text);
        int result = -1;
        netadr_t a = Parse(c.text, c.family, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(a.type, c.type);
        EXPECT_STREQ(NET_AdrToStringwPort(a), c.withPort);
    }
}

TEST(NetAdr, ParsedBytesAndPortOrder) {
    SetEnabled("3"); // earlier tests may have left one family only
    netadr_t a = Parse("192.168.10.20:27961");
    // The bytes stand in reading order: 192 is C0, 168 is A8, 10 is 0A and 20 is 14.
    EXPECT_EQ(0, std::memcmp(a.ipv4, "\xC0\xA8\x0A\x14", 4));
    EXPECT_EQ(a.port, htons(27961));
    netadr_t b = Parse("[::1]:1234");
    netadr_t expected = IPv6("::1", 1234);
    EXPECT_EQ(0, std::memcmp(b.ipv6, expected.ipv6, 16));
    EXPECT_EQ(b.port, htons(1234));
    netadr_t loop = Parse("loopback");
    netadr_t zero = {};
    zero.type = NETADR_LOOPBACK;
    // A parsed "loopback" must have zero in the remaining fields, ports and scope included.
    EXPECT_TRUE(SameFields(loop, zero));
}

TEST(NetAdr, TextForms) {
    SetEnabled("3"); // earlier tests may have left one family only
    SetEnabled("3");
    netadr_t bot = {};
    bot.type = NETADR_BOT;
    netadr_t bad = {};
    bad.type = NETADR_BAD;
    netadr_t broadcast = {};
    broadcast.type = NETADR_BROADCAST;
    // An IPv6 address gets brackets only together with a port, since its own colons would
    // otherwise run into the one before the port. Bots and loopback print no port, and types
    // without a text form give an empty string.
    struct Case {
        netadr_t address;
        const char* bare;
        const char* withPort;
    } cases[] = {
        {bot, "bot", "bot"},
        {Parse("loopback"), "loopback", "loopback"},
        {IPv4(1, 2, 3, 4, 500), "1.2.3.4", "1.2.3.4:500"},
        {IPv6("2001:db8::1", 27960), "2001:db8::1", "[2001:db8::1]:27960"},
        {bad, "", ""},
        {broadcast, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(NET_AdrToString(c.address), c.bare);
        EXPECT_STREQ(NET_AdrToStringwPort(c.address), c.withPort);
        EXPECT_EQ(NET_AddressToString(c.address), c.bare);
        EXPECT_EQ(NET_AddressToString(c.address, true), c.withPort);
    }
}

TEST(NetAdr, DualAddressFollowsTheChosenFamily) {
    // The value is a set of bits: 1 enables IPv4, 2 enables IPv6 and 4 prefers IPv6. So 7 picks
    // IPv6, 3 picks IPv4, and 5 stays with IPv4 because bit 2 is missing.
    struct Case {
        const char* enabled;
        netadrtype_t family;
        const char* text;
    } cases[] = {
        {"3", NETADR_IP, "127.0.0.1:1111"},
        {"7", NETADR_IP6, "[::1]:2222"},
        {"2", NETADR_IP6, "[::1]:2222"},  // IPv4 off
        {"1", NETADR_IP, "127.0.0.1:1111"},
        {"5", NETADR_IP, "127.0.0.1:1111"},  // IPv6 preferred but not enabled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled);
        SetEnabled(c.enabled);
        EXPECT_EQ(NET_DualFamily(), c.family);
        EXPECT_STREQ(NET_AdrToStringwPort(Dual()), c.text);
        sockaddr_storage sadr;
        NetadrToSockaddr(Dual(), &sadr);
        // The family decides which sockaddr layout the storage holds, so the cast has to follow
        // it.
        if (c.family == NETADR_IP) {
            EXPECT_EQ(sadr.ss_family, AF_INET);
            EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&sadr)->sin_port, htons(1111));
        } else {
            EXPECT_EQ(sadr.ss_family, AF_INET6);
            EXPECT_EQ(reinterpret_cast<sockaddr_in6*>(&sadr)->sin6_port, htons(2222));
        }
        // A dual address compares as its chosen family, host only.
        EXPECT_TRUE(NET_CompareAdr(Dual(), c.family == NETADR_IP ? IPv4(127, 0, 0, 1, 9) : IPv6("::1", 9)));
    }
    // Leaves both families enabled for whatever runs next in this process.
    SetEnabled("3");
}

TEST(NetAdr, Comparisons) {
    SetEnabled("3"); // earlier tests may have left one family only
    netadr_t scoped = IPv6("fe80::1", 5);
    scoped.scopeId = 3;
    // "base" is the result for the host alone, "full" the one that includes the port. Rows that
    // differ just in port therefore expect true and false.
    struct Case {
        netadr_t a, b;
        bool base, full;
    } cases[] = {
        {IPv4(1, 2, 3, 4, 5), IPv4(1, 2, 3, 4, 5), true, true},
        {IPv4(1, 2, 3, 4, 5), IPv4(1, 2, 3, 4, 6), true, false},
        {IPv4(1, 2, 3, 4, 5), IPv4(1, 2, 3, 5, 5), false, false},
        {IPv6("::1", 5), IPv6("::1", 5), true, true},
        {IPv6("::1", 5), IPv6("::1", 7), true, false},
        {IPv6("fe80::1", 5), scoped, true, true},  // the scope is not compared
        {IPv6("::1", 5), IPv4(127, 0, 0, 1, 5), false, false},
        {Parse("loopback"), Parse("loopback"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NET_AddressToString(c.a, true) + " vs " + NET_AddressToString(c.b, true));
        EXPECT_EQ(NET_CompareBaseAdr(c.a, c.b), c.base);
        EXPECT_EQ(NET_CompareAdr(c.a, c.b), c.full);
    }
}

TEST(NetAdr, BotsNeverCompareEqual) {
    SetEnabled("3"); // earlier tests may have left one family only
    netadr_t bot = {};
    bot.type = NETADR_BOT;
    // Has to exist before the comparisons, as their message is what it captures.
    LogCapture log;
    EXPECT_FALSE(NET_CompareBaseAdr(bot, bot));
    EXPECT_FALSE(NET_CompareAdr(bot, bot));
    EXPECT_TRUE(log.Has("NET_CompareBaseAdr: bad address type"));
}

TEST(NetAdr, LANTable) {
    SetEnabled("3"); // earlier tests may have left one family only
    struct Case {
        netadr_t address;
        bool lan;
    } cases[] = {
        {Parse("loopback"), true},
        {IPv4(10, 200, 1, 1), true},
        {IPv4(127, 9, 9, 9), true},
        {IPv4(172, 16, 0, 0), true},
        {IPv4(172, 31, 255, 255), true},
        {IPv4(172, 32, 0, 0), false},
        {IPv4(172, 15, 255, 255), false},
        {IPv4(192, 168, 4, 4), true},
        {IPv4(192, 169, 0, 1), false},
        {IPv4(8, 8, 8, 8), false},
        {IPv6("fe80::1"), true},
        {IPv6("febf::1"), true},
        {IPv6("fec0::1"), false},  // site-local is not LAN by prefix
        {IPv6("fc00::5"), true},
        {IPv6("fdff::5"), true},
        {IPv6("2001:db8::1"), false},
        {Dual(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NET_AddressToString(c.address));
        EXPECT_EQ(Sys_IsLANAddress(c.address), c.lan);
    }
}

TEST(NetAdr, SockaddrRoundTrip) {
    SetEnabled("3"); // earlier tests may have left one family only
    netadr_t six = IPv6("fe80::99", 4321);
    // The scope must survive both conversions.
    six.scopeId = 2;
    for (const netadr_t& a : {IPv4(9, 8, 7, 6, 1234), six}) {
        sockaddr_storage sadr;
        // Stops here on failure, because the storage has no initial value and would be read back
        // below.
        ASSERT_GT(NetadrToSockaddr(a, &sadr), 0);
        netadr_t back;
        NET_SockaddrToNetadr(reinterpret_cast<sockaddr*>(&sadr), &back);
        EXPECT_TRUE(SameFields(a, back));
    }
    netadr_t broadcast = {};
    broadcast.type = NETADR_BROADCAST;
    broadcast.port = htons(27960);
    sockaddr_storage sadr;
    ASSERT_EQ(NetadrToSockaddr(broadcast, &sadr), int(sizeof(sockaddr_in)));
    EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&sadr)->sin_addr.s_addr, INADDR_BROADCAST);
    netadr_t bot = {};
    // A length of 0 says that the type has no socket address.
    EXPECT_EQ(NetadrToSockaddr(bot, &sadr), 0);
}

} // namespace
