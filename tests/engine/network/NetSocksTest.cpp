// The SOCKS 5 relay against a small stub on 127.0.0.1 (a TCP control
// connection on a thread of the test and a UDP relay socket), and the GeoIP
// country lookup with the system databases.
#include "engine/network/net.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Set(const char* name, const char* value) { Cvar_SetString(name, value); }

// The port is given in host order. Port 0 lets bind pick a free one, which PortOf then reads back.
sockaddr_in Loopback4(uint16_t port = 0) {
    sockaddr_in s = {};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s.sin_port = htons(port);
    return s;
}

// getsockname reports the address the kernel assigned at bind, so this also works for sockets
// bound to port 0. The result is in host order.
uint16_t PortOf(int fd) {
    sockaddr_in s;
    socklen_t length = sizeof(s);
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &length);
    return ntohs(s.sin_port);
}

// Bytes from fd within two seconds; empty on time-out or end of stream.
Bytes ReadSome(int fd) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return {};
    // recv cuts a longer datagram to this size, so the buffer has to hold MAX_SOCKS_DATA plus the
    // 10-byte relay header for the size check in DatagramsGoThroughTheRelay to work.
    uint8_t buffer[5000];
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) return {};
    return Bytes(buffer, buffer + got);
}

// What the stub answers at each step of the negotiation.
struct Script {
    Bytes method;               // reply to the greeting
    Bytes auth;                 // reply to the credentials (when asked)
    Bytes associate;            // reply to the UDP associate request; empty: the relay's own address
};

// A single-use SOCKS server: Serve takes one connection on its own thread and keeps the bytes the
// engine sent at each step for the test to compare. Close the engine's side before the stub goes
// out of scope, or the destructor waits for the last poll in Serve to time out.
struct SocksStub {
    int listener = -1;
    int relay = -1;
    std::thread thread;
    Bytes greeting, credentials, request;

    explicit SocksStub(Script script) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback4();
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        // Listening before the thread starts lets the engine connect at once; the kernel holds the
        // connection until Serve accepts it.
        listen(listener, 1);
        relay = socket(AF_INET, SOCK_DGRAM, 0);
        bind(relay, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        if (script.associate.empty()) {
            uint16_t port = PortOf(relay);
            script.associate = {5, 0, 0, 1, 127, 0, 0, 1, uint8_t(port >> 8), uint8_t(port)};
        }
        // The script is captured by copy because the constructor's parameter is gone while the
        // thread still runs.
        thread = std::thread([this, script] { Serve(script); });
    }
    ~SocksStub() {
        // Serve still uses the listener until it returns, so the join has to come before the
        // closes.
        thread.join();
        close(listener);
        close(relay);
    }

    void Serve(const Script& script) {
        pollfd p = {listener, POLLIN, 0};
        // Without this limit a test whose engine never connects would hang in the destructor's
        // join.
        if (poll(&p, 1, 5000) != 1) return;
        int control = accept(listener, nullptr, nullptr);
        greeting = ReadSome(control);
        // The engine may already have closed its end; MSG_NOSIGNAL turns the SIGPIPE that would
        // kill the test program into a plain error.
        send(control, script.method.data(), script.method.size(), MSG_NOSIGNAL);
        // Method 2 is user name and password, the one choice that adds a credentials step before
        // the associate request.
        if (script.method.size() == 2 && script.method[1] == 2) {
            credentials = ReadSome(control);
            send(control, script.auth.data(), script.auth.size(), MSG_NOSIGNAL);
        }
        request = ReadSome(control);
        // The request is empty when the engine gave up during the negotiation, and then there is
        // nothing to answer.
        if (!request.empty()) send(control, script.associate.data(), script.associate.size(), MSG_NOSIGNAL);
        // Hold the association until the engine closes the connection (or 5 s pass).
        pollfd c = {control, POLLIN, 0};
        poll(&c, 1, 5000);
        close(control);
    }
    uint16_t Port() const { return PortOf(listener); }
};

class NetSocks : public testing::Test {
protected:
    // The settings are made with networking off and take effect at the NET_Configure(true) in
    // Start.
    void SetUp() override {
        Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
        NET_Configure(false);
        Set("sv_running", "0");
        Set("net_enabled", "1");
        Set("net_ip", "127.0.0.1");
        Set("net_mcast6addr", "");
        Set("net_socksEnabled", "1");
        Set("net_socksServer", "127.0.0.1");
        Set("net_socksUsername", "");
        Set("net_socksPassword", "");
    }
    void TearDown() override {
        NET_Configure(false);
        // Cleared before networking comes back on, so that the next call does not look for a stub
        // that is gone.
        Set("net_socksEnabled", "0");
        NET_Configure(true);  // applies the latched values for later tests
        NET_Configure(false);
    }
    // The port is known only once the stub has bound its listener. The tests check RelayInUse
    // right after this call, so the negotiation runs inside it and the stub must answer from
    // another thread.
    void Start(SocksStub& stub) {
        Set("net_socksPort", std::to_string(stub.Port()).c_str());
        NET_Configure(true);
    }
    uint16_t EnginePort() { return uint16_t(std::atoi(Cvar_StringValue("net_currentPort"))); }
};

// Each row plays one script against a new stub and checks the relay state, the bytes the engine
// sent and the notice it logged. An empty associate script means the stub's own relay address.
TEST_F(NetSocks, NegotiationTable) {
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        Script script;
        bool relay;
        const char* notice;
    } cases[] = {
        {"no authentication", "", "", {{5, 0}, {}, {}}, true, "Opening connection to SOCKS server."},
        {"user and password", "kim", "hunter2", {{5, 2}, {1, 0}, {}}, true, "Opening connection to SOCKS server."},
        {"authentication refused", "kim", "wrong", {{5, 2}, {1, 1}, {}}, false, "NET_OpenSocks: authentication failed"},
        {"bad authentication reply", "kim", "s3cr3tpw", {{5, 2}, {2, 0}, {}}, false, "NET_OpenSocks: bad response"},
        {"no acceptable method", "", "", {{5, 0xFF}, {}, {}}, false, "NET_OpenSocks: request denied"},
        {"bad greeting reply", "", "", {{4, 0}, {}, {}}, false, "NET_OpenSocks: bad response"},
        {"long greeting reply", "", "", {{5, 0, 0}, {}, {}}, false, "NET_OpenSocks: bad response"},
        {"associate denied", "", "", {{5, 0}, {}, {5, 2, 0, 1}}, false, "NET_OpenSocks: request denied: 2"},
        {"relay not IPv4", "", "", {{5, 0}, {}, {5, 0, 0, 4, 0, 0}}, false, "relay address is not IPV4: 4"},
        {"short IPv4 reply", "", "", {{5, 0}, {}, {5, 0, 0, 1, 127}}, false, "NET_OpenSocks: bad response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set("net_socksUsername", c.user);
        Set("net_socksPassword", c.password);
        LogCapture log;
        {
            // The block ends the stub, and so joins its thread, before the log is examined.
            SocksStub stub(c.script);
            Start(stub);
            EXPECT_EQ(NetDetail::RelayInUse(), c.relay);
            EXPECT_NE(NetDetail::IPv4Socket(), -1);  // a failed relay keeps the socket
            // Closing the connection wakes the stub's final poll, so the join need not wait five
            // seconds.
            NET_Configure(false);
            bool auth = c.user[0] || c.password[0];
            // Version 5, the number of methods offered, then the methods: 2 and 0 when a name or
            // password is set, otherwise just 0 for no authentication.
            EXPECT_EQ(stub.greeting, auth ? Bytes({5, 2, 2, 0}) : Bytes({5, 1, 0}));
            if (c.script.method == Bytes{5, 2}) {
                // Version 1, then each string behind its length byte. For "kim" and "hunter2" that
                // is 1, 3, the name, 7, the password: 13 bytes.
                Bytes expected = {1, uint8_t(std::strlen(c.user))};
                expected.insert(expected.end(), c.user, c.user + std::strlen(c.user));
                expected.push_back(uint8_t(std::strlen(c.password)));
                expected.insert(expected.end(), c.password, c.password + std::strlen(c.password));
                EXPECT_EQ(stub.credentials, expected);
            }
        }
        std::string text = log.Text();
        EXPECT_NE(text.find(c.notice), std::string::npos) << text;
        // An empty password would be found in every text, so those rows look for a control
        // character instead.
        EXPECT_EQ(text.find(c.password[0] ? c.password : "\x01"), std::string::npos) << "password logged";
    }
}

TEST_F(NetSocks, AssociateRequestCarriesTheBoundPort) {
    SocksStub stub({{5, 0}, {}, {}});
    Start(stub);
    ASSERT_TRUE(NetDetail::RelayInUse());
    uint16_t port = EnginePort();
    NET_Configure(false);
    // Command 3 asks for a UDP association. The address is left as zeros, and the port is the
    // engine's own, high byte first.
    EXPECT_EQ(stub.request, Bytes({5, 3, 0, 1, 0, 0, 0, 0, uint8_t(port >> 8), uint8_t(port)}));
}

TEST_F(NetSocks, TooLongCredentialsAreRefused) {
    std::string user(40, 'u');
    std::string password(22, 'p');  // 62 bytes together, one too many
    Set("net_socksUsername", user.c_str());
    Set("net_socksPassword", password.c_str());
    LogCapture log;
    {
        SocksStub stub({{5, 2}, {1, 0}, {}});
        Start(stub);
        EXPECT_FALSE(NetDetail::RelayInUse());
        NET_Configure(false);
        EXPECT_TRUE(stub.credentials.empty());
    }
    EXPECT_TRUE(log.Has("NET_OpenSocks: user name and password are too long"));
}

TEST_F(NetSocks, DatagramsGoThroughTheRelay) {
    SocksStub stub({{5, 0}, {}, {}});
    Start(stub);
    ASSERT_TRUE(NetDetail::RelayInUse());

    netadr_t far = {};
    far.type = NETADR_IP;
    far.ipv4[0] = 10;
    far.ipv4[1] = 1;
    far.ipv4[2] = 2;
    far.ipv4[3] = 3;
    // Stored in network order, so the header below shows 0x12 before 0x34 on any host.
    far.port = htons(0x1234);
    NET_SendPacket(NETSRC_CLIENT, 5, "hello", far);
    Bytes wrapped = ReadSome(stub.relay);
    // Two reserved bytes, fragment number 0, address type 1, four address bytes and two port bytes
    // make the 10-byte header; the payload follows unchanged.
    EXPECT_EQ(wrapped, Bytes({0, 0, 0, 1, 10, 1, 2, 3, 0x12, 0x34, 'h', 'e', 'l', 'l', 'o'}));

    // Datagrams from the relay are unwrapped; malformed ones are dropped.
    sockaddr_in engine = Loopback4(EnginePort());
    auto fromRelay = [&](const Bytes& b) {
        sendto(stub.relay, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&engine), sizeof(engine));
    };
    fromRelay({0, 0, 0, 1, 10});                             // shorter than the header
    fromRelay({0, 0, 0, 3, 10, 1, 2, 3, 0x12, 0x34, 'x'});   // not an IPv4 header
    // Sent last on purpose: the loop below stops at the first packet it gets, so "ok" arriving
    // there shows that the two before it were dropped. Port bytes 0x00, 0x50 are 80.
    fromRelay({0, 0, 0, 1, 10, 9, 9, 9, 0x00, 0x50, 'o', 'k'});
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), MAX_MSGLEN);
    netadr_t from;
    bool got = false;
    for (int i = 0; i < 40 && !got; i++) {
        NET_Sleep(50);
        got = NET_GetPacket(&from, &msg);
    }
    // Without a packet, from and msg hold nothing worth comparing, so the test stops here.
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.data), size_t(msg.length)), "ok");
    // The sender is the address in the relay header, not the relay's own 127.0.0.1.
    EXPECT_STREQ(NET_AdrToStringwPort(from), "10.9.9.9:80");

    // Sizes beyond the relay's limit are refused, not cut.
    std::string large(MAX_SOCKS_DATA + 1, 'z');
    NET_SendPacket(NETSRC_CLIENT, int(large.size()), large.data(), far);
    // Exactly MAX_SOCKS_DATA bytes are still allowed; the relay sees them with the 10-byte header
    // in front.
    std::string largest(MAX_SOCKS_DATA, 'z');
    NET_SendPacket(NETSRC_CLIENT, int(largest.size()), largest.data(), far);
    EXPECT_EQ(ReadSome(stub.relay).size(), size_t(10 + MAX_SOCKS_DATA));

    // IPv6 never goes through the relay (and has no socket here).
    NET_Configure(false);
}

TEST(NetSecrets, SocksPasswordIsSecret) {
    NET_Configure(false);
    EXPECT_TRUE(Cvar::IsSecret("net_socksPassword"));
    EXPECT_FALSE(Cvar::IsSecret("net_socksUsername"));
}

// The result depends on the country databases installed on the machine, so the rows hold only
// where those give the same names.
TEST(GeoIP, CountriesFromTheSystemDatabases) {
    // Both families, whatever earlier tests left in "net_enabled".
    Cvar_SetString("net_enabled", "3");
    Cvar_RegisterLegacy("net_enabled", "3", CVAR_LATCH);
    NET_GeoIPInit("");
    struct Case {
        const char* address;
        const char* country;  // null: none
    } cases[] = {
        {"193.0.6.139", "Netherlands"},
        {"8.8.8.8", "United States"},
        {"2001:4860:4860::8888", "United States"},
        {"127.0.0.1", nullptr},
        {"loopback", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        netadr_t a;
        // A colon marks an IPv6 address; the other rows, "loopback" included, leave the family
        // open.
        netadrtype_t family = std::strchr(c.address, ':') ? NETADR_IP6 : NETADR_ANY;
        ASSERT_NE(NET_StringToAdr(c.address, &a, family), 0);
        const char* country = NET_GeoIPCountry(a);
        if (!c.country) {
            EXPECT_EQ(country, nullptr);
        } else {
            ASSERT_NE(country, nullptr);
            EXPECT_STREQ(country, c.country);
        }
    }
    NET_GeoIPShutdown();
    netadr_t a;
    NET_StringToAdr("8.8.8.8", &a, NETADR_ANY);
    // The same address had a country in the table above, so null here shows that the shutdown
    // dropped the databases.
    EXPECT_EQ(NET_GeoIPCountry(a), nullptr);
}

} // namespace
