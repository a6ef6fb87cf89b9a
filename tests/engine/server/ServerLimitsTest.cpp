// The server's tables behind its answers, driven without sockets: the query
// limiter, the challenge queue on an injected clock, and the rates derived
// from the user info.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/Crypto.h"
#include "engine/core/Cvar.h"
#include "engine/network/net.h"
#include "engine/server/ServerTestEnv.h"
#include "support/LogCapture.h"

namespace {

using ServerTest::ServerEnv;

netadr_t V4(int a, int b, int c, int d, int port = 27960) {
    netadr_t adr{};
    adr.type = NETADR_IP;
    adr.ipv4[0] = uint8_t(a);
    adr.ipv4[1] = uint8_t(b);
    adr.ipv4[2] = uint8_t(c);
    adr.ipv4[3] = uint8_t(d);
    adr.port = uint16_t(port);
    return adr;
}

std::chrono::steady_clock::time_point fakeNow{};
std::chrono::steady_clock::time_point FakeClock() { return fakeNow; }

uint8_t nextByte = 0;
void CountingBytes(void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < size; i++) out[i] = nextByte++;
}

class ServerLimits : public ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        StartMap();
        SV_ClearQueryRecords();
        SV_ClearChallenges();
        SV_SetChallengeClock(&FakeClock);
        Crypto::SetRandomSource(&CountingBytes);
        fakeNow = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        nextByte = 0;
        Cvar::SetValueForce("server.private", "3");
    }
    void TearDown() override {
        SV_SetChallengeClock(nullptr);
        Crypto::SetRandomSource(nullptr);
        Cvar::SetValue("server.challenge.length", "8");
        Cvar::SetValue("server.challenge.count", "1024");
        Cvar::SetValue("server.challenge.timeout", "5");
        ServerEnv::TearDown();
    }

    // Asks for a challenge as from; no socket is open, so nothing is sent.
    // Returns the text the answer carried (the counting bytes).
    std::string Challenge(const netadr_t& from) {
        size_t length = std::min<size_t>(std::stoul(Cvar::GetValue("server.challenge.length")), MAX_CHALLENGE_BYTES);
        std::string text;
        static const char digits[] = "0123456789abcdef";
        uint8_t b = nextByte;
        for (size_t i = 0; i < length; i++, b++) {
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        std::memcpy(buffer, "\xff\xff\xff\xffgetchallenge", 16);
        msg.length = 16;
        SV_PacketEvent(from, &msg);
        return text;
    }
};

TEST_F(ServerLimits, QueriesAreLimitedPerSubnetAndInTotal) {
    LogCapture log;
    svs.time = 10000;
    // Five from one /24 pass, the sixth does not; other ports and hosts of
    // the subnet count alike.
    for (int i = 0; i < 5; i++) EXPECT_FALSE(SV_QueryRateLimited(V4(203, 0, 113, 1 + i, 1000 + i))) << i;
    EXPECT_TRUE(SV_QueryRateLimited(V4(203, 0, 113, 9)));
    EXPECT_TRUE(SV_QueryRateLimited(V4(203, 0, 113, 9)));
    std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Possible DRDoS attack to address 203.0.113.9, ignoring getinfo/getstatus connectionless packet"),
              1);
    // Another subnet is not affected; LAN senders are spared the subnet limit.
    EXPECT_FALSE(SV_QueryRateLimited(V4(198, 51, 100, 1)));
    for (int i = 0; i < 10; i++) EXPECT_FALSE(SV_QueryRateLimited(V4(192, 168, 1, 1)));
    // After the window the subnet is welcome again.
    svs.time += 2000;
    EXPECT_FALSE(SV_QueryRateLimited(V4(203, 0, 113, 9)));

    // 48 recent queries from 48 subnets refuse everyone else.
    SV_ClearQueryRecords();
    svs.time += 5000;
    for (int i = 0; i < 48; i++) EXPECT_FALSE(SV_QueryRateLimited(V4(100, 64, i, 1))) << i;
    EXPECT_TRUE(SV_QueryRateLimited(V4(100, 65, 0, 1)));
    EXPECT_TRUE(log.Has("Detected flood of getinfo/getstatus connectionless packets"));
    svs.time += 2000;
    EXPECT_FALSE(SV_QueryRateLimited(V4(100, 65, 0, 1)));

    // LAN senders and the local client count against that limit like anyone:
    // a forged LAN address reflects no more than the limit allows.
    SV_ClearQueryRecords();
    svs.time += 5000;
    for (int i = 0; i < 24; i++) EXPECT_FALSE(SV_QueryRateLimited(V4(10, 0, 0, 1 + i))) << i;
    for (int i = 0; i < 24; i++) EXPECT_FALSE(SV_QueryRateLimited(netadr_t{NETADR_LOOPBACK})) << i;
    EXPECT_TRUE(SV_QueryRateLimited(V4(192, 168, 1, 1)));
    EXPECT_TRUE(SV_QueryRateLimited(V4(203, 0, 113, 1)));

    // IPv6 senders share a /56; other types are refused.
    SV_ClearQueryRecords();
    svs.time += 5000;
    netadr_t six{};
    six.type = NETADR_IP6;
    six.ipv6[0] = 0x20;
    six.ipv6[1] = 0x01;
    for (int i = 0; i < 5; i++) {
        six.ipv6[15] = uint8_t(i);
        six.ipv6[7] = uint8_t(i);
        EXPECT_FALSE(SV_QueryRateLimited(six));
    }
    EXPECT_TRUE(SV_QueryRateLimited(six));
    netadr_t bot{};
    bot.type = NETADR_BOT;
    EXPECT_TRUE(SV_QueryRateLimited(bot));
}

TEST_F(ServerLimits, ChallengesAdmitOnceFromTheirAddressUntilTheyExpire) {
    netadr_t from = V4(127, 0, 0, 9, 5000);
    std::string text = Challenge(from);
    ASSERT_EQ(text.size(), 16u);
    EXPECT_EQ(SV_ChallengeCount(), 1u);
    // Another address (the port does not count) or a bad text do not match.
    EXPECT_FALSE(SV_ConsumeChallenge(V4(127, 0, 0, 8, 5000), text));
    EXPECT_FALSE(SV_ConsumeChallenge(from, text.substr(1)));
    EXPECT_FALSE(SV_ConsumeChallenge(from, text.substr(0, 14) + "zz"));
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(SV_ConsumeChallenge(V4(127, 0, 0, 9, 6000), upper));
    EXPECT_FALSE(SV_ConsumeChallenge(from, text));

    // Each record keeps the timeout it was issued with.
    Cvar::SetValue("server.challenge.timeout", "5");
    std::string first = Challenge(from);
    Cvar::SetValue("server.challenge.timeout", "100");
    fakeNow += std::chrono::seconds(6);
    EXPECT_FALSE(SV_ConsumeChallenge(from, first));
    EXPECT_EQ(SV_ChallengeCount(), 0u);
    std::string second = Challenge(from);
    fakeNow += std::chrono::seconds(99);
    EXPECT_TRUE(SV_ConsumeChallenge(from, second));
}

TEST_F(ServerLimits, ChallengesFollowTheAdvertisingLevelForOutsideSenders) {
    // No socket is open: the answers go nowhere, the records show what was issued.
    const netadr_t outside = V4(203, 0, 113, 7);
    const netadr_t lan = V4(127, 0, 0, 9);
    ASSERT_FALSE(Sys_IsLANAddress(outside));
    ASSERT_TRUE(Sys_IsLANAddress(lan));
    const struct {
        int level;
        bool outside, lan;
    } cases[] = {{0, true, true}, {1, true, true}, {2, true, true}, {3, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Cvar::SetValueForce("server.private", std::to_string(c.level));
        SV_ClearChallenges();
        Challenge(outside);
        EXPECT_EQ(SV_ChallengeCount(), c.outside ? 1u : 0u);
        SV_ClearChallenges();
        Challenge(lan);
        EXPECT_EQ(SV_ChallengeCount(), c.lan ? 1u : 0u);
    }
}

TEST_F(ServerLimits, ChallengeSizesAndCountsHaveCaps) {
    netadr_t from = V4(127, 0, 0, 9);
    Cvar::SetValue("server.challenge.count", "1");
    std::string first = Challenge(from);
    std::string second = Challenge(from);
    EXPECT_FALSE(SV_ConsumeChallenge(from, first));
    EXPECT_TRUE(SV_ConsumeChallenge(from, second));

    // Absurd settings are held to 64 bytes and 65,536 records.
    Cvar::SetValue("server.challenge.length", "1000000000");
    Cvar::SetValue("server.challenge.count", "100000000");
    std::string big = Challenge(from);
    EXPECT_EQ(big.size(), 2 * MAX_CHALLENGE_BYTES);
    EXPECT_TRUE(SV_ConsumeChallenge(from, big));
    Cvar::SetValue("server.challenge.length", "1");
    for (size_t i = 0; i < MAX_CHALLENGE_RECORDS + 10; i++) Challenge(from);
    EXPECT_EQ(SV_ChallengeCount(), MAX_CHALLENGE_RECORDS);
    // The shutdown forgets them all.
    SV_Shutdown("test");
    EXPECT_EQ(SV_ChallengeCount(), 0u);
}

TEST_F(ServerLimits, PasswordsCompareWhole) {
    const struct {
        const char* presented;
        const char* stored;
        bool match;
    } cases[] = {{"secret", "secret", true}, {"secre", "secret", false}, {"secrets", "secret", false},
                 {"", "", true},             {"Secret", "secret", false}, {"", "secret", false}};
    for (const auto& c : cases) EXPECT_EQ(SV_PasswordMatches(c.presented, c.stored), c.match) << c.presented;
}

TEST_F(ServerLimits, RatesAndSnapshotIntervalsFromTheUserinfo) {
    client_t& cl = svs.clients[0];
    cl.netchan.remote = V4(198, 51, 100, 20);
    const struct {
        const char* userinfo;
        int rate, msec;
    } cases[] = {
        {"\\name\\a", 5000, 50},
        {"\\rate\\500", 1000, 50},
        {"\\rate\\100000", 90000, 50},
        {"\\rate\\25000\\snaps\\20", 25000, 50},
        {"\\snaps\\100", 5000, 25},
        {"\\snaps\\0", 5000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userinfo);
        std::strcpy(cl.userinfo, c.userinfo);
        SV_ApplyUserinfo(cl);
        EXPECT_EQ(cl.rate, c.rate);
        EXPECT_EQ(cl.snapshotMsec, c.msec);
        EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "ip"), "198.51.100.20");
    }
    // Message times at a rate: at most 1500 bytes count, plus 48 of headers.
    const struct {
        int rate, maxRate, size, msec;
    } rates[] = {{25000, 0, 2000, 61}, {25000, 0, 100, 5}, {25000, 10000, 952, 100}, {25000, 500, 952, 1000}};
    for (const auto& r : rates) {
        cl.rate = r.rate;
        Cvar_SetString("sv_maxRate", std::to_string(r.maxRate).c_str());
        EXPECT_EQ(SV_RateMsec(cl, r.size), r.msec) << r.size;
    }
    EXPECT_EQ(Cvar_IntegerValue("sv_maxRate"), 1000);
    Cvar_SetString("sv_maxRate", "0");
    cl = client_t{};
}

TEST(UsercmdCoding, CommandsRoundTripAgainstThePreviousOne) {
    usercmd_t a{}, b{}, c{};
    a.serverTime = 1000;
    a.angles[1] = 0x1234;
    a.forwardmove = 127;
    a.buttons = 0x8101;
    b = a;
    b.serverTime = 1010;
    c = b;
    c.serverTime = 100000;
    c.rightmove = -128;
    c.doubleTap = 5;
    c.cgameValueB = 9;
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    MSG_WriteDeltaUsercmd(&msg, nullptr, &a);
    MSG_WriteDeltaUsercmd(&msg, &a, &b);
    MSG_WriteDeltaUsercmd(&msg, &b, &c);
    msg.readOffset = 0;
    msg.bitPos = 0;
    usercmd_t ra, rb, rc;
    MSG_ReadDeltaUsercmd(&msg, nullptr, &ra);
    MSG_ReadDeltaUsercmd(&msg, &ra, &rb);
    MSG_ReadDeltaUsercmd(&msg, &rb, &rc);
    EXPECT_EQ(std::memcmp(&ra, &a, sizeof(a)), 0);
    EXPECT_EQ(std::memcmp(&rb, &b, sizeof(b)), 0);
    EXPECT_EQ(rc.serverTime, 100000);
    // A movement of -128 arrives as -127.
    EXPECT_EQ(rc.rightmove, -127);
    EXPECT_EQ(rc.doubleTap, 5);
    EXPECT_EQ(rc.cgameValueB, 9);
    EXPECT_EQ(rc.buttons, 0x8101);
}

} // namespace
