// Heartbeats to a fake master on 127.0.0.1: at start, on the operator's
// command, never when the server does not advertise, and the dead
// heartbeat at shutdown; master names and their resolution.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "engine/core/Cvar.h"
#include "engine/server/NetFrontEnv.h"
#include "engine/server/sv_master.h"
#include "support/LogCapture.h"

namespace {

using ServerTest::NetFrontEnv;

class Masters : public NetFrontEnv {
protected:
    void SetUp() override {
        NetFrontEnv::SetUp();
        master = std::make_unique<Probe::UdpLink>(port);
        Cvar::SetValueForce("server.private", "0");
        Cvar_SetString("sv_master1", Str::Format("127.0.0.1:%d", master->Port()).c_str());
    }
    void TearDown() override {
        for (int i = 1; i <= 5; i++) Cvar_SetString(Str::Format("sv_master%d", i).c_str(), "");
        NetFrontEnv::TearDown();
        master.reset();
    }

    std::vector<std::string> Heard() {
        std::vector<std::string> texts;
        for (const Probe::Bytes& p : master->Receive()) texts.push_back(Probe::OutOfBandText(p));
        return texts;
    }

    std::unique_ptr<Probe::UdpLink> master;
};

using Texts = std::vector<std::string>;

TEST_F(Masters, AStartedServerBeatsOnceThenOnCommandAndDiesAtShutdown) {
    Frames(1);
    EXPECT_EQ(Heard(), Texts{"heartbeat Korvessa\n"});
    // Within five minutes nothing more, unless the timer is reset.
    Frames(4);
    EXPECT_TRUE(Heard().empty());
    Run("heartbeat");
    Frames(1);
    EXPECT_EQ(Heard(), Texts{"heartbeat Korvessa\n"});
    // The first client to connect resets it too.
    Joined();
    EXPECT_EQ(Heard(), Texts{"heartbeat Korvessa\n"});
    SV_Shutdown("bye");
    EXPECT_EQ(Heard(), Texts{"heartbeat Korvessa-dead\n"});
}

TEST_F(Masters, AServerThatDoesNotAdvertiseSendsNoHeartbeat) {
    Cvar::SetValueForce("server.private", "1");
    Frames(1);
    Run("heartbeat");
    Frames(1);
    SV_Shutdown("bye");
    EXPECT_TRUE(Heard().empty());
}

TEST_F(Masters, NamesGetTheMasterPortAndUnresolvableOnesAreCleared) {
    Cvar_SetString("sv_master3", "127.0.0.1");
    Cvar_SetString("sv_master4", "127.0.0.1:27951");
    // An IPv6 name with only IPv4 enabled resolves for neither family.
    Cvar_SetString("sv_master5", "::1");
    LogCapture log;
    SV_ResolveMasters();
    EXPECT_EQ(SV_MasterAddress(2, false).port, htons(27950));
    EXPECT_EQ(SV_MasterAddress(3, false).port, htons(27951));
    EXPECT_EQ(SV_MasterAddress(0, false).port, htons(static_cast<uint16_t>(master->Port())));
    EXPECT_EQ(SV_MasterAddress(0, true).type, NETADR_BAD);
    EXPECT_EQ(SV_MasterAddress(4, false).type, NETADR_BAD);
    EXPECT_TRUE(log.Has("Couldn't resolve address: ::1"));
    EXPECT_STREQ(Cvar_StringValue("sv_master5"), "");
    EXPECT_STREQ(Cvar_StringValue("sv_master3"), "127.0.0.1");
}

TEST_F(Masters, OnlyTheEnabledFamiliesAreResolved) {
    struct Case {
        const char* enabled;
        const char* name;
        bool v4, v6;
    } cases[] = {
        {"1", "127.0.0.1", true, false}, {"1", "::1", false, false}, {"2", "::1", false, true},
        {"2", "127.0.0.1", false, false}, {"3", "::1", false, true}, {"3", "127.0.0.1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Str::Format("%s %s", c.enabled, c.name));
        // Applied to the value the resolution reads; the sockets stay as they are.
        Cvar_SetString("net_enabled", c.enabled);
        Cvar_RegisterLegacy("net_enabled", "3", CVAR_LATCH);
        Cvar_SetString("sv_master2", c.name);
        SV_ResolveMasters();
        EXPECT_EQ(SV_MasterAddress(1, false).type == NETADR_IP, c.v4);
        EXPECT_EQ(SV_MasterAddress(1, true).type == NETADR_IP6, c.v6);
        EXPECT_EQ(std::string(Cvar_StringValue("sv_master2")).empty(), !c.v4 && !c.v6);
    }
    Cvar_SetString("net_enabled", "9");
    Cvar_RegisterLegacy("net_enabled", "3", CVAR_LATCH);
}

TEST_F(Masters, AMasterAsksForInfoWithItsChallenge) {
    master->Send(Probe::OutOfBand("getinfo 1a2b"));
    Pump();
    Texts heard = Heard();
    ASSERT_EQ(heard.size(), 1u);
    InfoMap info = InfoStringToMap(heard[0].substr(std::string("infoResponse\n").size()));
    EXPECT_EQ(info["challenge"], "1a2b");
    // The master's earlier challenge came from the same family: no second one.
    EXPECT_EQ(info.count("challenge2"), 0u);
}

TEST_F(Masters, NamesAreResolvedAtStartAndOnChangeNotForEveryQuery) {
    Cvar::SetValue("logs.logLevel.server.net", "verbose");
    auto resolutions = [](LogCapture& log) {
        int n = 0;
        for (const std::string& line : log.Lines()) n += line.compare(0, 10, "Resolving ") == 0;
        return n;
    };
    {
        LogCapture log;
        Frames(1);
        EXPECT_EQ(resolutions(log), 1);
        EXPECT_EQ(Heard(), Texts{"heartbeat Korvessa\n"});
    }
    {
        LogCapture log;
        for (int i = 0; i < 3; i++) master->Send(Probe::OutOfBand("getinfo 1a2b"));
        Pump();
        EXPECT_EQ(Heard().size(), 3u);
        EXPECT_EQ(resolutions(log), 0);
    }
    {
        LogCapture log;
        // A changed name is resolved with the next query.
        Cvar_SetString("sv_master1", "");
        master->Send(Probe::OutOfBand("getinfo 1a2b"));
        Pump();
        EXPECT_EQ(SV_MasterAddress(0, false).type, NETADR_BAD);
        Cvar_SetString("sv_master1", Str::Format("127.0.0.1:%d", master->Port()).c_str());
        master->Send(Probe::OutOfBand("getinfo 1a2b"));
        Pump();
        EXPECT_EQ(resolutions(log), 1);
        EXPECT_EQ(SV_MasterAddress(0, false).type, NETADR_IP);
    }
    Cvar::SetValue("logs.logLevel.server.net", "notice");
}

TEST_F(Masters, ADualStackMasterGetsItsOtherFamilysChallengeBack) {
    netadr_t v4{NETADR_IP}, v6{NETADR_IP6}, stranger{NETADR_IP};
    v4.ipv4[0] = 198;
    v4.ipv4[3] = 1;
    v6.ipv6[0] = 0x20;
    v6.ipv6[15] = 1;
    stranger.ipv4[0] = 198;
    stranger.ipv4[3] = 2;
    // An empty name forgets the slot's challenge; then the slot gets a host.
    SV_ResolveMasters();
    SV_SetMasterAddresses(1, v4, v6);
    EXPECT_EQ(SV_MasterChallenge2(v4, "four"), "");
    EXPECT_EQ(SV_MasterChallenge2(v4, "four again"), "");
    // The same master from its IPv6 address: the IPv4 challenge comes back.
    EXPECT_EQ(SV_MasterChallenge2(v6, "six"), "four again");
    EXPECT_EQ(SV_MasterChallenge2(v4, "four"), "six");
    EXPECT_EQ(SV_MasterChallenge2(stranger, "x"), "");
    SV_SetMasterAddresses(1, netadr_t{NETADR_BAD}, netadr_t{NETADR_BAD});
}

} // namespace
