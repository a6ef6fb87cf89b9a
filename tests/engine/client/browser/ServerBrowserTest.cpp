// The server browser: master queries and crafted master answers (headers,
// address pairs, duplicates, masters not asked), pings and their slots,
// "serverstatus", the module's entry request, and the client's remote
// console against a fake server on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>

#include "engine/client/Client.h"
#include "engine/client/browser/cl_serverlist.h"
#include "engine/client/connection/cl_rcon.h"
#include "engine/core/Cvar.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/server/Server.h"
#include "engine/server/sv_rcon.h"
#include "support/ClientPackets.h"
#include "support/CommandOutput.h"
#include "support/LogCapture.h"
#include "support/Probe.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// The clock handed to the browser through CL_SetBrowserClock. It moves only when a test assigns
// it, so ping times and time limits come out exact, whatever the real time a test takes.
int browserNow = 0;
int BrowserNow() { return browserNow; }

// Takes the port in host order and stores it in network order, as netadr_t holds it; read it back
// with ntohs. Fields not set here stay zero.
netadr_t Ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int port) {
    netadr_t adr{NETADR_IP};
    adr.ipv4[0] = a;
    adr.ipv4[1] = b;
    adr.ipv4[2] = c;
    adr.ipv4[3] = d;
    adr.port = htons(static_cast<uint16_t>(port));
    return adr;
}

// Copies by the string's length, so zero bytes inside survive if the caller built the string with
// an explicit length. A bare literal with zeros in it ends at the first one.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An IPv4 entry: backslash, four address bytes, the port high byte first.
Bytes Entry4(const netadr_t& a) {
    // The port is already in network order, so its bytes in memory are the high byte and then the
    // low one on any host: 27960 is 0x6d38 and gives 0x6d, 0x38.
    const uint8_t* port = reinterpret_cast<const uint8_t*>(&a.port);
    return {'\\', a.ipv4[0], a.ipv4[1], a.ipv4[2], a.ipv4[3], port[0], port[1]};
}

// An IPv6 entry starts with a slash where an IPv4 one has a backslash, then come 16 address bytes
// and the port. The port is in host order here, so the shifts put the high byte first.
Bytes Entry6(const uint8_t (&ip)[16], int port) {
    Bytes b = {'/'};
    b.insert(b.end(), ip, ip + 16);
    b.push_back(static_cast<uint8_t>(port >> 8));
    b.push_back(static_cast<uint8_t>(port));
    return b;
}

// An address of the 2001:db8::/32 documentation range, 2001:db8::1.
const uint8_t DOC6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// Its leading backslash also serves as the separator that the entry before it needs to count as
// whole.
const Bytes END = Text("\\EOT\0\0\0");

bool Same(const netadr_t& a, const netadr_t& b) { return NET_CompareAdr(a, b); }

// Sets "net_enabled" and applies it (the cvar is latched once registered);
// sockets follow only with NET_Configure.
void SetEnabled(const char* bits) {
    Cvar_SetString("net_enabled", bits);
    Cvar_RegisterLegacy("net_enabled", "3", CVAR_LATCH);
}

// What the client's dispatcher does with a crafted datagram.
void Deliver(const netadr_t& from, const Bytes& payload) {
    // The four 0xff bytes mark a datagram as connectionless. Together with the payload they must
    // fit in MAX_MSGLEN. The length is set by hand because the bytes are copied in, not written
    // through the MSG functions.
    static uint8_t buffer[MAX_MSGLEN];
    Bytes packet = Bytes{0xff, 0xff, 0xff, 0xff} + payload;
    std::copy(packet.begin(), packet.end(), buffer);
    msg_t msg;
    MSG_Init(&msg, buffer);
    msg.length = static_cast<int>(packet.size());
    TestSupport::DeliverBrowserPacket(from, &msg, nullptr);
}

// Runs the browser without a socket: answers are handed straight to its packet handler by Deliver,
// and time comes from browserNow. The browser's state is global, so both SetUp and TearDown reset
// it.
class Browser : public testing::Test {
protected:
    void SetUp() override {
        // IPv4 names resolve; no socket opens until NET_Configure.
        SetEnabled("1");
        SV_RegisterCvars();
        // The browser registers its commands through a function it is given; this one adds each as
        // a plain callback command, which TearDown removes again by name.
        CL_RegisterServerBrowserCommands([](const char* name, xcommand_t handler) {
            Cmd_AddCallbackCommand(name, handler);
        });
        CL_ResetServerBrowser();
        browserNow = 5000;
        CL_SetBrowserClock(&BrowserNow);
        Cvar::SetValue("logs.suppression.enabled", "0");
        Cvar::SetValue("logs.logLevel.default", "debug");
        cls.state = CA_DISCONNECTED;
    }
    // Undoes what would otherwise leak into the next test through globals. The command names are
    // listed by hand, so a browser command added later needs its name here too. The emptied
    // masters matter to CommandUsage, which expects a master number without an address.
    void TearDown() override {
        for (const char* name : {"localservers", "globalservers", "ping", "serverstatus"}) Cmd_RemoveCallbackCommand(name);
        for (int i = 1; i <= 5; i++) Cvar_SetString(Str::Format("sv_master%d", i).c_str(), "");
        SetEnabled("0");
        Cvar::SetValue("logs.logLevel.default", "notice");
        CL_SetBrowserClock(nullptr);
        CL_ResetServerBrowser();
        cls = clientStatic_t{};
    }

    // Asks a master on the loopback net that nobody runs, so that its
    // answers count.
    netadr_t AskMaster() {
        // Number 0 selects sv_master1. The address returned must equal the cvar's, port included,
        // since an answer from the same host on another port is dropped. Asking also sets the
        // global count to -1 until an answer comes.
        Cvar_SetString("sv_master1", "127.0.0.50:27950");
        TestSupport::RunCommand("globalservers 0 86");
        return Ip4(127, 0, 0, 50, 27950);
    }

    // Gives an empty list while the count is still -1, as the loop then never runs.
    std::vector<netadr_t> Global() {
        std::vector<netadr_t> out;
        for (int i = 0; i < clBrowser.numGlobalServers; i++) out.push_back(clBrowser.globalServers[i].adr);
        return out;
    }
};


// An entry counts only when a separator follows it. Without the end marker, the second of two
// entries has nothing behind it and is dropped, leaving 1. In the "\123456" case the backslash
// closes the first entry, but the six bytes after it end the packet, so the count is again 1.
TEST_F(Browser, MasterPacketsGiveEntriesUpToTheLastWholeOne) {
    netadr_t master = AskMaster();
    // -1 means asked but not answered yet, which differs from an answer that lists nothing: the
    // case with only a name ends at 0.
    EXPECT_EQ(clBrowser.numGlobalServers, -1);
    netadr_t a = Ip4(203, 0, 113, 1, 27960), b = Ip4(203, 0, 113, 2, 27961);
    struct Case {
        const char* what;
        Bytes payload;
        size_t entries;
    } cases[] = {
        {"two entries and the end marker", Text("getserversResponse") + Entry4(a) + Entry4(b) + END, 2},
        {"an entry not followed by a separator", Text("getserversResponse") + Entry4(a) + Entry4(b), 1},
        {"a backslash and six bytes at the end", Text("getserversResponse") + Entry4(a) + Text("\\123456"), 1},
        {"IPv6 only in the extended answer", Text("getserversResponse") + Entry6(DOC6, 27960) + END, 0},
        {"IPv6 entry", Text("getserversExtResponse") + Entry6(DOC6, 27960) + Entry4(a) + END, 2},
        {"header 2 of 1 is ignored", Text(std::string("getserversResponse\0" "2\0" "1\0", 23)) + Entry4(a) + END, 1},
        {"nothing but a name", Text("getserversResponse"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty list. Otherwise the address that most cases share would
        // be a duplicate of the case before and not be counted.
        CL_ResetServerBrowser();
        master = AskMaster();
        Deliver(master, c.payload);
        EXPECT_EQ(static_cast<size_t>(clBrowser.numGlobalServers), c.entries);
    }
    // The extended answer's IPv6 entry keeps its bytes and port.
    CL_ResetServerBrowser();
    master = AskMaster();
    Deliver(master, Text("getserversExtResponse") + Entry6(DOC6, 27962) + END);
    ASSERT_EQ(clBrowser.numGlobalServers, 1);
    const serverInfo_t& e = clBrowser.globalServers[0];
    EXPECT_EQ(e.adr.type, NETADR_IP6);
    EXPECT_EQ(std::memcmp(e.adr.ipv6, DOC6, 16), 0);
    EXPECT_EQ(ntohs(e.adr.port), 27962);
    // A ping of -1 marks an entry that has not been pinged; 0 means asked without an answer so
    // far.
    EXPECT_EQ(e.ping, -1);
}

// Follows one list through three packets. The header after the name is the packet's number, the
// packet count and a label, each ended by a zero byte, and received packets are kept as a bit mask
// with packet n at bit n - 1.
TEST_F(Browser, HeadersLabelsAndAChangeOfMind) {
    netadr_t master = AskMaster();
    netadr_t a = Ip4(203, 0, 113, 1, 27960), b = Ip4(203, 0, 113, 2, 27960), c = Ip4(203, 0, 113, 3, 27960);
    LogCapture log;
    // The explicit length keeps the zero bytes: 21 for the name and 1 for its zero, 2 + 2 for the
    // numbers and 8 for the label make 34. The next packet's 27 is 22 + 4 plus the literal's own
    // terminator, which makes an empty label.
    Deliver(master, Text(std::string("getserversExtResponse\0" "1\0" "2\0" "featured", 34)) + Entry4(a) + END);
    EXPECT_EQ(clBrowser.numMasterPackets, 2);
    EXPECT_EQ(clBrowser.receivedMasterPackets, 1u);
    ASSERT_EQ(clBrowser.numGlobalServers, 1);
    EXPECT_STREQ(clBrowser.globalServers[0].label, "featured");
    // Packet 2 of 3: the master changed its mind, the list starts again.
    Deliver(master, Text(std::string("getserversExtResponse\0" "2\0" "3\0", 27)) + Entry4(b) + END);
    EXPECT_TRUE(log.Has("Master changed its mind about packet count!"));
    EXPECT_EQ(clBrowser.numMasterPackets, 3);
    // Only packet 2's bit is set: the bit of packet 1 went with the old list, as did its entry and
    // its label.
    EXPECT_EQ(clBrowser.receivedMasterPackets, 2u);
    ASSERT_EQ(Global().size(), 1u);
    EXPECT_TRUE(Same(Global()[0], b));
    EXPECT_STREQ(clBrowser.globalServers[0].label, "");
    // A label of 40 characters keeps 31 and warns.
    Deliver(master, Text(std::string("getserversExtResponse\0" "3\0" "3\0", 26) + std::string(40, 'L')) + Entry4(c) + END);
    EXPECT_TRUE(log.Has("CL_GSRFeaturedLabel: overflow"));
    // Index 1, because this packet agrees on the count of 3 and so adds to the list after the
    // entry of packet 2.
    EXPECT_EQ(std::string(clBrowser.globalServers[1].label), std::string(31, 'L'));
    // Packets 2 and 3 give 2 + 4 = 6; packet 1 of the new count never came.
    EXPECT_EQ(clBrowser.receivedMasterPackets, 6u);
}

TEST_F(Browser, DuplicatesAndMastersNotAsked) {
    netadr_t master = AskMaster();
    netadr_t a = Ip4(203, 0, 113, 1, 27960);
    // Twice in one packet: taken twice. In a later packet: a duplicate.
    Deliver(master, Text("getserversResponse") + Entry4(a) + Entry4(a) + END);
    // Entries are compared with what earlier packets listed, not with their own packet, so the
    // pair counts as 2 and the repeat in the next packet adds nothing.
    EXPECT_EQ(clBrowser.numGlobalServers, 2);
    Deliver(master, Text("getserversResponse") + Entry4(a) + END);
    EXPECT_EQ(clBrowser.numGlobalServers, 2);
    // The same master on another port, or anyone else, was not asked.
    Deliver(Ip4(127, 0, 0, 50, 27951), Text("getserversResponse") + Entry4(Ip4(198, 51, 100, 7, 1)) + END);
    // This sender differs in the host and the one before only in the port. The address they name
    // is new, so had either been accepted the count would be 3.
    Deliver(Ip4(198, 51, 100, 9, 27950), Text("getserversResponse") + Entry4(Ip4(198, 51, 100, 7, 1)) + END);
    EXPECT_EQ(clBrowser.numGlobalServers, 2);
}

// A links packet pairs an IPv4 address with an IPv6 one of the same host, and of a pair only one
// entry is listed. With net_enabled 3 the IPv4 entry stays, with 7 the IPv6 one.
TEST_F(Browser, AddressPairsMergeOneHostsTwoFamilies) {
    for (const auto& c : {std::make_pair(3, NETADR_IP), std::make_pair(7, NETADR_IP6)}) {
        SCOPED_TRACE(c.first);
        CL_ResetServerBrowser();
        netadr_t master = AskMaster();
        SetEnabled(std::to_string(c.first).c_str());
        netadr_t v4 = Ip4(192, 0, 2, 1, 27960);
        // One record is 24 bytes: 4 of IPv4 address, 2 of port, 16 of IPv6 address, 2 of port.
        // Both ports are 0x6d38, which is 27960, and so match the entries sent afterwards.
        Bytes links = Text(std::string("getserversExtResponseLinks\0", 27)) + Bytes{192, 0, 2, 1, 0x6d, 0x38};
        links.insert(links.end(), DOC6, DOC6 + 16);
        links = links + Bytes{0x6d, 0x38};
        Deliver(master, links);
        ASSERT_EQ(clBrowser.numMasterPairs, 1);
        Deliver(master, Text("getserversExtResponse") + Entry4(v4) + Entry6(DOC6, 27960) + END);
        ASSERT_EQ(clBrowser.numGlobalServers, 1);
        // The answer names the IPv4 entry first in both rounds, so it is the setting and not the
        // order of arrival that decides which family stays.
        EXPECT_EQ(clBrowser.globalServers[0].adr.type, c.second);
        EXPECT_EQ(ntohs(clBrowser.globalServers[0].adr.port), 27960);
    }
    SetEnabled("1");
    // Links from a master nobody asked are ignored.
    CL_ResetServerBrowser();
    // 24 bytes make exactly one whole record, so it is the sender and not the size that gets this
    // packet ignored.
    Deliver(Ip4(198, 51, 100, 9, 27950), Text(std::string("getserversExtResponseLinks\0", 27)) + Bytes(24, 1));
    EXPECT_EQ(clBrowser.numMasterPairs, 0);
}

TEST_F(Browser, AFullListOverflowsAndTheOverflowRefillsUnansweredEntries) {
    netadr_t master = AskMaster();
    // 17 packets of 256 new addresses: 4096 listed, 256 waiting.
    for (int p = 0; p < 17; p++) {
        Bytes payload = Text("getserversResponse");
        // The packet and entry numbers go into the address, 10.p.i.1, so no two of the 17 * 256 =
        // 4352 addresses are duplicates.
        for (int i = 0; i < 256; i++) payload = payload + Entry4(Ip4(10, static_cast<uint8_t>(p), static_cast<uint8_t>(i), 1, 27960));
        // A 257th entry in one packet is not read.
        payload = payload + Entry4(Ip4(10, 200, 0, 1, 27960)) + END;
        Deliver(master, payload);
    }
    EXPECT_EQ(clBrowser.numGlobalServers, MAX_GLOBAL_SERVERS);
    EXPECT_EQ(clBrowser.numGlobalServerOverflow, 256);
    // A shown entry whose ping went unanswered makes room for the last waiting address.
    serverInfo_t& e = clBrowser.globalServers[7];
    // Visible with a ping of 0 is the state of an entry that was asked and never answered; the
    // refresh gives up such an entry when addresses are waiting.
    e.visible = true;
    e.ping = 0;
    CL_RefreshVisiblePings(AS_GLOBAL);
    EXPECT_EQ(clBrowser.numGlobalServerOverflow, 255);
    // Waiting addresses are taken from the end: the last one added was entry 255 of packet 16,
    // 10.16.255.1. It replaces the old address in place, with the ping back at -1 so that it can
    // be asked in turn.
    EXPECT_TRUE(Same(e.adr, Ip4(10, 16, 255, 1, 27960)));
    EXPECT_EQ(e.ping, -1);
    EXPECT_TRUE(e.visible);
}

// A status query takes the slot that holds its address, else the first
// answered one, else the one asked longest ago: on a clock that wrapped,
// the oldest reading is not the smallest number.
TEST_F(Browser, AStatusQueryTakesItsOwnSlotThenAnAnsweredOneThenTheOldest) {
    // With steps of 100 ms, slot 8 reads exactly the largest int and slot 9 wraps to INT_MIN + 99.
    // Slots 9 to 15 are then negative although they were asked last, so a plain search for the
    // smallest number would pick slot 9 instead of slot 0.
    constexpr int wrap = std::numeric_limits<int>::max() - 8 * 100;
    const struct {
        const char* name;
        // Start time by slot index. The wrapping cases add as unsigned, because overflow of a
        // signed int is undefined.
        std::function<int(int)> startTime;
        // Index of the one answered slot, or -1 when every slot is still pending.
        int retrieved;
        // Index of the slot whose address is asked for again, or -1 for an address that no slot
        // holds.
        int own;
        int expected;
    } cases[] = {
        {"ascending", [](int i) { return 1000 + i * 100; }, -1, -1, 0},
        {"one oldest", [](int i) { return i == 9 ? 500 : 1000 + i * 100; }, -1, -1, 9},
        {"equals", [](int) { return 1000; }, -1, -1, 0},
        {"across the wrap", [](int i) { return static_cast<int>(static_cast<unsigned>(wrap) + i * 100u); }, -1,
         -1, 0},
        {"wrapped first", [](int i) { return static_cast<int>(static_cast<unsigned>(wrap) + (15 - i) * 100u); },
         -1, -1, 15},
        {"answered", [](int i) { return 1000 + i * 100; }, 6, -1, 6},
        {"its own", [](int i) { return 1000 + i * 100; }, 6, 11, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < MAX_SERVERSTATUSREQUESTS; i++) {
            serverStatus_t& slot = clBrowser.serverStatus[i];
            slot = serverStatus_t{};
            slot.address = Ip4(203, 0, 113, static_cast<uint8_t>(i + 1), 27960);
            slot.startTime = c.startTime(i);
            // Each slot is either pending or retrieved; with -1 no index matches and all of them
            // are pending.
            slot.pending = i != c.retrieved;
            slot.retrieved = i == c.retrieved;
        }
        netadr_t asked = c.own >= 0 ? clBrowser.serverStatus[c.own].address : Ip4(198, 51, 100, 1, 27960);
        // The function returns a reference into the array, so the pointer difference is the slot's
        // index.
        EXPECT_EQ(&CL_ServerStatusSlot(asked) - clBrowser.serverStatus, c.expected);
    }
}

TEST_F(Browser, TheModuleReadsOneEntryAsAnInfoString) {
    netadr_t master = AskMaster();
    Deliver(master, Text("getserversResponse") + Entry4(Ip4(203, 0, 113, 1, 27960)) + END);
    CL_FillServerEntry(clBrowser.globalServers[0], "\\hostname\\Plaza\\clients\\3\\sv_maxclients\\8\\gamename\\kor", 42);
    std::string info = CL_GetServerInfo(AS_GLOBAL, 0, 1024);
    InfoMap map = InfoStringToMap(info);
    EXPECT_EQ(map["hostname"], "Plaza");
    EXPECT_EQ(map["clients"], "3");
    EXPECT_EQ(map["sv_maxclients"], "8");
    EXPECT_EQ(map["ping"], "42");
    EXPECT_EQ(map["addr"], "203.0.113.1:27960");
    EXPECT_EQ(map["gamename"], "kor");
    EXPECT_EQ(info.rfind("\\hostname\\Plaza", 0), 0u) << info;
    // The size counts the terminator, as for a C buffer: 10 leaves 9 characters.
    EXPECT_EQ(CL_GetServerInfo(AS_GLOBAL, 0, 10), info.substr(0, 9));
    // An index past the end of a list, like a size of zero or less, gives an empty string and no
    // error.
    EXPECT_EQ(CL_GetServerInfo(AS_GLOBAL, 4096, 1024), "");
    EXPECT_EQ(CL_GetServerInfo(AS_LOCAL, 128, 1024), "");
    EXPECT_EQ(CL_GetServerInfo(3, 0, 1024), "");
    EXPECT_EQ(CL_GetServerInfo(AS_GLOBAL, 0, 0), "");
    EXPECT_EQ(CL_GetServerInfo(AS_GLOBAL, 0, -5), "");
}

TEST_F(Browser, CommandUsage) {
    LogCapture log;
    // Master numbers run from 0 to 4, so 5 is the first one refused.
    for (const char* command : {"globalservers", "globalservers 5", "globalservers x"}) {
        TestSupport::RunCommand(command);
        EXPECT_TRUE(log.Has("usage: globalservers (<master# 0-5 - 1> | *) [<protocol>] [<keywords>]")) << command;
    }
    // A valid number, but its cvar holds no address, which is reported apart from wrong usage.
    TestSupport::RunCommand("globalservers 2");
    EXPECT_TRUE(log.Has("CL_GlobalServers_f: No master server address given."));
    TestSupport::RunCommand("ping");
    EXPECT_TRUE(log.Has("usage: ping [-4|-6] <server>"));
    TestSupport::RunCommand("serverstatus");
    EXPECT_TRUE(log.Has("Not connected to a server."));
    TestSupport::RunCommand("ping -5 127.0.0.1");
    EXPECT_TRUE(log.Has("only -4 or -6 as address type understood."));
}

// A client with its socket on 127.0.0.1 and fake peers (masters, servers)
// on links of their own.
class BrowserNet : public Browser {
protected:
    // The order matters: the cvars are registered and set first, and NET_Configure then opens the
    // socket from them. Port 0 lets the system pick a free one, so the real port is read back from
    // net_currentPort. If that fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        Browser::SetUp();
        SetEnabled("9");
        Cvar_RegisterLegacy("net_ip", "0.0.0.0", CVAR_LATCH);
        Cvar_SetString("net_ip", "127.0.0.1");
        Cvar_RegisterLegacy("net_port", "27960", CVAR_LATCH);
        Cvar_SetString("net_port", "0");
        NET_Configure(true);
        port = Cvar_IntegerValue("net_currentPort");
        ASSERT_GT(port, 0);
        MSG_InitHuffman();
    }
    // Disabling the net and configuring it again closes the socket before the base class resets
    // the browser. The waiting console requests and their clock live outside the browser's state
    // and are cleared on their own.
    void TearDown() override {
        SetEnabled("0");
        NET_Configure(true);
        Rcon::ClearWaitingRequests();
        Rcon::SetClock(nullptr);
        Browser::TearDown();
    }

    // What a peer hears within a second, once something arrived.
    Texts Heard(Probe::UdpLink& peer, size_t atLeast = 1) {
        // Polls up to 100 times 10 ms until enough texts came, then reads once more, so that a
        // surplus packet already there shows up in a comparison with the exact list. With atLeast
        // 0 it does not wait and returns only what has arrived.
        Texts texts;
        for (int i = 0; i < 100 && texts.size() < atLeast; i++) {
            for (const Bytes& p : peer.Receive()) texts.push_back(Probe::OutOfBandText(p));
            if (texts.size() < atLeast) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const Bytes& p : peer.Receive()) texts.push_back(Probe::OutOfBandText(p));
        return texts;
    }
    // Delivers what reached the client.
    void Pump() {
        // Waits up to 200 ms and returns after the first poll that delivered something. Packets
        // sent in a row may need a second call if they arrive apart.
        for (int i = 0; i < 20; i++) {
            if (TestSupport::DeliverClientPackets(
                    [this](const netadr_t&, const std::string& command, msg_t*) { unhandled.push_back(command); }))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string Address(const Probe::UdpLink& peer) { return Str::Format("127.0.0.1:%d", peer.Port()); }

    // The client's real port, which fake peers take as their destination.
    int port = 0;
    Texts unhandled;
};

TEST_F(BrowserNet, GlobalServersAsksTheSelectedMasters) {
    Probe::UdpLink first(port), second(port);
    Cvar_SetString("sv_master1", Address(first).c_str());
    Cvar_SetString("sv_master2", Address(second).c_str());
    TestSupport::RunCommand("globalservers 0");
    EXPECT_EQ(Heard(first), Texts{"getserversExt KORVESSA 0 dual"});
    // The first master has been heard by now, so a query sent to the second would normally be
    // there too. One that came late would appear as an extra text in the exact comparison further
    // down.
    EXPECT_TRUE(Heard(second, 0).empty());
    TestSupport::RunCommand("globalservers * 86 full empty");
    EXPECT_EQ(Heard(first), Texts{"getserversExt KORVESSA 86 dual full empty"});
    EXPECT_EQ(Heard(second), Texts{"getserversExt KORVESSA 86 dual full empty"});
    EXPECT_EQ(clBrowser.pingUpdateSource, AS_GLOBAL);
    // The answer through the socket.
    first.Send(Probe::OutOfBand("getserversResponse") + Entry4(Ip4(203, 0, 113, 1, 27960)) + END);
    Pump();
    EXPECT_EQ(clBrowser.numGlobalServers, 1);
}

TEST_F(BrowserNet, APingFillsItsSlotAndTheEntry) {
    Probe::UdpLink server(port), other(port);
    netadr_t serverAdr = Ip4(127, 0, 0, 1, server.Port());
    clBrowser.localServers[0].adr = serverAdr;
    clBrowser.numLocalServers = 1;
    clBrowser.pingUpdateSource = AS_GLOBAL;
    // The answer comes after the 32-bit clock's wrap (24.8 days of running).
    browserNow = INT32_MAX - 10;
    TestSupport::RunCommand("ping " + Address(server));
    EXPECT_EQ(Heard(server), Texts{"getinfo xxx"});
    // Sending the ping moves the matching list entry to 0, asked but unanswered.
    EXPECT_EQ(clBrowser.localServers[0].ping, 0);
    // Added as unsigned so that the wrap is well defined: INT32_MAX - 10 + 37 becomes INT32_MIN +
    // 26. The ping must still be the difference of 37.
    browserNow = static_cast<int>(static_cast<uint32_t>(browserNow) + 37);
    // Another protocol or game does not count; the right answer does.
    server.Send(Probe::OutOfBand("infoResponse\n\\protocol\\85\\gamename\\kor"));
    server.Send(Probe::OutOfBand("infoResponse\n\\protocol\\86\\gamename\\other"));
    server.Send(Probe::OutOfBand("infoResponse\n\\protocol\\86\\gamename\\KOR\\hostname\\Plaza\\clients\\2"));
    // Three datagrams are on the way and one call may return after the first, hence two calls. The
    // refused answers must leave the slot waiting for the third, whose game name matches although
    // its case differs.
    Pump();
    Pump();
    const ping_t& slot = clBrowser.pingList[0];
    EXPECT_EQ(slot.time, 37);
    // The answer has no such key; the client adds it to the stored info string.
    EXPECT_STREQ(Info_ValueForKey(slot.info, "nettype"), "1");
    EXPECT_EQ(clBrowser.localServers[0].ping, 37);
    EXPECT_STREQ(clBrowser.localServers[0].hostName, "Plaza");
    EXPECT_EQ(clBrowser.localServers[0].clients, 2);
    // Answered: the next refresh frees the slot.
    clBrowser.localServers[0].visible = true;
    EXPECT_TRUE(CL_RefreshVisiblePings(AS_LOCAL));
    // Port 0 marks a free slot.
    EXPECT_EQ(clBrowser.pingList[0].adr.port, 0);
    // While the local list is shown, an unknown answer joins it.
    other.Send(Probe::OutOfBand("infoResponse\n\\protocol\\86\\gamename\\kor"));
    Pump();
    ASSERT_EQ(clBrowser.numLocalServers, 2);
    EXPECT_TRUE(Same(clBrowser.localServers[1].adr, Ip4(127, 0, 0, 1, other.Port())));
    EXPECT_EQ(clBrowser.localServers[1].netType, NETADR_IP);
    // Text after the info string is shown with the sender.
    LogCapture log;
    // A zero byte ends the info string, and what follows it in the datagram is the free text.
    Probe::Bytes withText = Probe::OutOfBand("infoResponse\n\\protocol\\86\\gamename\\kor");
    withText.push_back(0);
    for (char ch : std::string("welcome")) withText.push_back(static_cast<uint8_t>(ch));
    Probe::UdpLink third(port);
    third.Send(withText);
    Pump();
    EXPECT_TRUE(log.Has("127.0.0.1: welcome"));
    EXPECT_EQ(clBrowser.numLocalServers, 3);
}

TEST_F(BrowserNet, UnansweredPingsFreeTheirSlotAfterTheLimit) {
    Probe::UdpLink silent(port);
    netadr_t adr = Ip4(127, 0, 0, 1, silent.Port());
    // Each pair is the cvar's value and the limit in effect: 800 is used as it is, while 50 still
    // waits 100 ms.
    for (const auto& c : {std::make_pair("800", 800), std::make_pair("50", 100)}) {
        SCOPED_TRACE(c.first);
        Cvar_SetString("cl_maxPing", c.first);
        clBrowser.localServers[0] = serverInfo_t{};
        clBrowser.localServers[0].adr = adr;
        clBrowser.localServers[0].visible = true;
        clBrowser.localServers[0].ping = -1;
        clBrowser.numLocalServers = 1;
        EXPECT_TRUE(CL_RefreshVisiblePings(AS_LOCAL));
        EXPECT_EQ(Heard(silent), Texts{"getinfo xxx"});
        int start = browserNow;
        // The slot is held one millisecond before the limit and freed exactly at it: for the
        // second case at 99 and 100 ms after the ping.
        browserNow = start + c.second - 1;
        CL_RefreshVisiblePings(AS_LOCAL);
        EXPECT_NE(clBrowser.pingList[0].adr.port, 0);
        browserNow = start + c.second;
        EXPECT_TRUE(CL_RefreshVisiblePings(AS_LOCAL));
        EXPECT_EQ(clBrowser.pingList[0].adr.port, 0);
        EXPECT_EQ(clBrowser.localServers[0].ping, 0);
        // The entry now has a ping of 0 and not -1, so it is not asked again, and with no slot in
        // use the refresh has nothing left to do.
        EXPECT_FALSE(CL_RefreshVisiblePings(AS_LOCAL));
    }
    Cvar_SetString("cl_maxPing", "800");
}

TEST_F(BrowserNet, PingSlotsAreSixteenAndTheOldestGivesWay) {
    Probe::UdpLink server(port);
    for (int i = 0; i < MAX_PINGREQUESTS + 1; i++) {
        browserNow += 1;
        TestSupport::RunCommand(Str::Format("ping 127.0.0.%d:9", i + 2));
    }
    // The seventeenth took the oldest slot.
    EXPECT_TRUE(Same(clBrowser.pingList[0].adr, Ip4(127, 0, 0, 18, 9)));
    EXPECT_TRUE(Same(clBrowser.pingList[1].adr, Ip4(127, 0, 0, 3, 9)));
    // A slot waiting for more than 499 ms is taken before the oldest.
    browserNow += 490;
    // Slot 0 was reused last and has waited 490 ms, too short to be given up. Slot 1, pinged 15 ms
    // before it, has waited 505 and is taken.
    TestSupport::RunCommand(Str::Format("ping %s", Address(server)));
    EXPECT_TRUE(Same(clBrowser.pingList[1].adr, Ip4(127, 0, 0, 1, server.Port())));
}

TEST_F(BrowserNet, ServerStatusPrintsTheAnswerAndKeepsItInItsSlot) {
    Probe::UdpLink server(port);
    LogCapture log;
    TestSupport::RunCommand("serverstatus -4 " + Address(server));
    EXPECT_EQ(Heard(server), Texts{"getstatus"});
    server.Send(Probe::OutOfBand("statusResponse\n\\sv_hostname\\Plaza\\mapname\\plaza\n5 30 \"bob\"\n7 12 \"al ice\"\n"));
    Pump();
    // The lookup finds the slot by address, so this is the one the answer was stored in.
    const serverStatus_t& slot = CL_ServerStatusSlot(Ip4(127, 0, 0, 1, server.Port()));
    // Line ends are stored as backslashes. Two of them in a row separate the settings from the
    // players, and each player's line ends with one.
    EXPECT_STREQ(slot.string, "\\sv_hostname\\Plaza\\mapname\\plaza\\\\5 30 \"bob\"\\7 12 \"al ice\"\\");
    EXPECT_FALSE(slot.pending);
    EXPECT_TRUE(slot.retrieved);
    EXPECT_TRUE(log.Has("Server settings:"));
    EXPECT_TRUE(log.Has(Str::Format("%-24s%s", "sv_hostname", "Plaza")));
    EXPECT_TRUE(log.Has("num: score: ping: name:"));
    // Players are numbered from 0 in the order of the answer; the first column is not sent by the
    // server.
    EXPECT_TRUE(log.Has("0    5      30    \"bob\""));
    EXPECT_TRUE(log.Has("1    7      12    \"al ice\""));
    // An answer from an address no slot waits for is ignored.
    Probe::UdpLink stranger(port);
    stranger.Send(Probe::OutOfBand("statusResponse\n\\x\\y\n"));
    Pump();
    for (const serverStatus_t& s : clBrowser.serverStatus) EXPECT_EQ(std::string(s.string).find("\\x\\y"), std::string::npos);
}

// The remote console's client side against a fake server that decrypts.
TEST_F(BrowserNet, RconSendsEachLevelsFormAndWaitsForChallenges) {
    Probe::UdpLink server(port);
    Cvar::SetValue("rcon.client.destination", Address(server));
    Cvar::SetValue("rcon.client.password", "pw");
    // A command whose Base64 payload holds "//", which a server's tokenizer
    // would read as the start of a comment.
    std::string slashes;
    // Tries numbered commands until one encrypts to a payload with the two slashes. The bound ends
    // the search if none does, and the assertion after the loop reports it.
    for (int n = 0; slashes.empty() && n < 100000; n++) {
        std::string payload;
        ASSERT_TRUE(Rcon::EncryptPayload("echo " + std::to_string(n), "pw", payload));
        if (payload.find("//") != std::string::npos) slashes = "echo " + std::to_string(n);
    }
    ASSERT_FALSE(slashes.empty());
    struct Case {
        int level;
        std::string prefix;
        std::string command;
    } cases[] = {{0, "rcon pw ", "say \"a b\""}, {1, "srcon PLAIN ", "say \"a b\""}, {1, "srcon PLAIN ", slashes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Cvar::SetValue("rcon.client.secure", std::to_string(c.level));
        TestSupport::RunCommand("rcon " + c.command);
        Texts heard = Heard(server);
        ASSERT_EQ(heard.size(), 1u);
        ASSERT_EQ(heard[0].rfind(c.prefix, 0), 0u) << heard[0];
        std::string rest = heard[0].substr(c.prefix.size()), plain, error;
        // At level 0 the password and the command travel as plain text. At level 1 the command is
        // the encrypted third word, so it is decrypted before the comparison.
        if (c.level == 0) {
            EXPECT_EQ(rest, c.command);
        } else {
            // Read as the server reads it: the packet's words.
            ASSERT_TRUE(Rcon::DecryptPayload(Cmd::Args(heard[0]).Argv(2), "pw", plain, error)) << error;
            EXPECT_EQ(plain, c.command);
        }
    }
    // Level 2 asks for a challenge first and sends only once it comes.
    Cvar::SetValue("rcon.client.secure", "2");
    TestSupport::RunCommand("rcon status");
    EXPECT_EQ(Heard(server), Texts{"getchallenge"});
    // The command is held back here: only the challenge request has gone out.
    EXPECT_EQ(Rcon::WaitingRequests(), 1u);
    LogCapture log;
    Probe::UdpLink stranger(port);
    stranger.Send(Probe::OutOfBand("challengeResponse 99"));
    Pump();
    // A challenge from an address that was not asked neither uses up the request nor triggers the
    // command.
    EXPECT_TRUE(log.Has("Unwanted challenge response received.  Ignored."));
    server.Send(Probe::OutOfBand("challengeResponse 0a1b"));
    Pump();
    Texts heard = Heard(server);
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(heard[0].rfind("srcon CHALLENGE ", 0), 0u);
    std::string plain, error;
    // 16 is the length of "srcon CHALLENGE ". The decrypted text starts with the server's
    // challenge, followed by a space and the command.
    ASSERT_TRUE(Rcon::DecryptPayload(heard[0].substr(16), "pw", plain, error));
    EXPECT_EQ(plain, "0a1b status");
    EXPECT_EQ(Rcon::WaitingRequests(), 0u);

    // A request whose challenge never comes is forgotten after a while.
    Rcon::SetClock([] { return 1000; });
    TestSupport::RunCommand("rcon status");
    EXPECT_EQ(Rcon::WaitingRequests(), 1u);
    // Exactly the wait time after the request was made, which already counts as too late.
    Rcon::SetClock([] { return 1000 + Rcon::CHALLENGE_WAIT_MSEC; });
    server.Send(Probe::OutOfBand("challengeResponse 0a1b"));
    Pump();
    EXPECT_EQ(Rcon::WaitingRequests(), 0u);
    // Also when the clock wraps while it waits (after 24.8 days of running).
    Rcon::SetClock([] { return INT32_MAX - 100; });
    TestSupport::RunCommand("rcon status");
    EXPECT_EQ(Rcon::WaitingRequests(), 1u);
    // Also exactly the wait time later: INT32_MAX - 100 plus the wait passes the largest int and
    // lands on INT32_MIN + wait - 101. The age has to be taken as a wrapped difference, since the
    // later reading is the smaller number.
    Rcon::SetClock([] { return INT32_MIN + Rcon::CHALLENGE_WAIT_MSEC - 101; });
    server.Send(Probe::OutOfBand("challengeResponse 0a1b"));
    Pump();
    EXPECT_EQ(Rcon::WaitingRequests(), 0u);
    // The fixture does not reset these cvars, so the test does it to keep them from the next one.
    Cvar::SetValue("rcon.client.destination", "");
    Cvar::SetValue("rcon.client.password", "");
    Cvar::SetValue("rcon.client.secure", "0");
}

TEST_F(BrowserNet, RconInfoRaisesTheLevelButNeverLowersIt) {
    Probe::UdpLink server(port);
    Cvar::SetValue("rcon.client.destination", Address(server));
    TestSupport::RunCommand("rconDiscover");
    EXPECT_EQ(Heard(server), Texts{"rconinfo"});
    LogCapture log;
    // Raises the client from level 0 to the 2 that the server names.
    server.Send(Probe::OutOfBand("rconInfoResponse\n\\challenge\\1\\secure\\2\\timeout\\5\n"));
    Pump();
    EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), "2");
    // A reply naming level 0 must not take effect: at that level the password goes out in plain
    // text. The client stays at 2 and logs that it does.
    server.Send(Probe::OutOfBand("rconInfoResponse\n\\challenge\\0\\secure\\0\\timeout\\5\n"));
    Pump();
    EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), "2");
    EXPECT_TRUE(log.Has("keeping 'rcon.client.secure' at 2"));
    Cvar::SetValue("rcon.client.destination", "");
    Cvar::SetValue("rcon.client.secure", "0");
}

} // namespace
