// The server seen from outside by probe clients over UDP on 127.0.0.1:
// connectionless answers, challenges, admission, game state and snapshots,
// client commands and moves, drops and time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/SGameMessages.h"
#include "engine/core/Cvar.h"
#include "engine/server/NetFrontEnv.h"
#include "engine/network/NetTestUtil.h"
#include "support/CommandOutput.h"
#include "support/LogCapture.h"

namespace {

using ServerTest::NetFrontEnv;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
        if (StartsWith(l, prefix)) return true;
    return false;
}

class NetFront : public NetFrontEnv {};

TEST_F(NetFront, AnswersFollowTheAdvertisingLevel) {
    Probe::Client& probe = NewProbe();
    const struct {
        int level;
        bool info, status, ping, challenge;
    } cases[] = {
        {0, true, true, true, true},
        {1, true, true, true, true},
        {2, false, false, false, true},
        // 127.0.0.1 is on the LAN: level 3 still hands it challenges.
        {3, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Cvar::SetValueForce("server.private", std::to_string(c.level));
        EXPECT_EQ(AnyStartsWith(Ask(probe, "getinfo xxx"), "infoResponse\n"), c.info);
        EXPECT_EQ(AnyStartsWith(Ask(probe, "getstatus"), "statusResponse\n"), c.status);
        EXPECT_EQ(AnyStartsWith(Ask(probe, "ping"), "ack\n"), c.ping);
        EXPECT_EQ(AnyStartsWith(Ask(probe, "getchallenge"), "challengeResponse "), c.challenge);
    }
    Cvar::SetValueForce("server.private", "0");
    std::vector<std::string> info = Ask(probe, "getinfo xxx");
    ASSERT_EQ(info.size(), 1u);
    InfoMap map = InfoStringToMap(info[0].substr(13));
    EXPECT_EQ(map["challenge"], "xxx");
    EXPECT_EQ(map["protocol"], "86");
    EXPECT_EQ(map["mapname"], "plaza");
    EXPECT_EQ(map["gamename"], "kor");
    EXPECT_EQ(map["clients"], "0");
    info = Ask(probe, "getinfo a\\\\b");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(InfoStringToMap(info[0].substr(13)).count("challenge"), 0u);
    std::vector<std::string> status = Ask(probe, "getstatus abc");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("\\challenge\\abc"), std::string::npos);
    EXPECT_NE(status[0].find("\\sv_hostname\\"), std::string::npos);
    // Unknown and answer-only commands get nothing.
    EXPECT_TRUE(Ask(probe, "disconnect").empty());
    EXPECT_TRUE(Ask(probe, "whatever 1 2").empty());
}

TEST_F(NetFront, GarbageIsDroppedAndTheServerKeepsAnswering) {
    Cvar::SetValueForce("server.private", "0");
    Probe::Client& probe = NewProbe();
    Probe::UdpLink& link = *probes.back()->link;
    std::mt19937 random(7);
    for (int i = 0; i < 200; i++) {
        Probe::Bytes junk(random() % 1400);
        for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
        link.Send(junk);
    }
    // Connectionless packets too short, too long, or a connect of junk.
    link.Send({0xff, 0xff, 0xff});
    link.Send(Probe::OutOfBand(std::string(5000, 'x')));
    Probe::Bytes connect = Probe::OutOfBand("connect ");
    for (int i = 0; i < 600; i++) connect.push_back(static_cast<uint8_t>(random()));
    link.Send(connect);
    // A truncated sequenced packet.
    link.Send({1, 0});
    Pump();
    std::vector<std::string> answers = Ask(probe, "ping");
    EXPECT_TRUE(AnyStartsWith(answers, "ack\n"));
    EXPECT_TRUE(SV_Running());
    // Sequenced packets from nobody known are told to go away.
    EXPECT_TRUE(AnyStartsWith(probe.OutOfBandAnswers(), "disconnect"));
}

TEST_F(NetFront, ConnectRefusals) {
    Probe::Client& probe = NewProbe();
    probes.back()->link->Send(Probe::ConnectPacket("\\protocol\\85\\qport\\5"));
    Pump();
    Pump();
    EXPECT_EQ(probe.OutOfBandAnswers(), std::vector<std::string>{"print\nServer uses protocol version 86 (yours is 85)."});
    {
        probes.back()->link->Send(Probe::ConnectPacket("\\protocol\\86\\qport\\5\\challenge\\0011"));
        Pump();
        Pump();
        EXPECT_EQ(probe.OutOfBandAnswers().back(), "print\n[err_dialog]No or bad challenge for address.");
    }
    // The game's own refusal.
    probe.StartConnect("\\name\\x\\refuse\\1");
    Pump();
    Pump();
    Pump();
    EXPECT_EQ(probe.OutOfBandAnswers().back(), "print\n[err_dialog]refused by the game");
    for (const client_t& cl : svs.clients) EXPECT_EQ(cl.state, CS_FREE);
}

TEST_F(NetFront, AdmissionStoresTheUserinfoWithoutSecrets) {
    Cvar_SetString("sv_privatePassword", "secret");
    Cvar::SetValue("sv_privateClients", "2");
    Probe::Client& open = NewProbe();
    open.StartConnect("\\name\\open\\pubkey\\abcdef\\password\\wrong");
    Probe::Client& privileged = NewProbe();
    privileged.StartConnect("\\name\\vip\\password\\secret");
    for (int i = 0; i < 3; i++) Pump();
    ASSERT_TRUE(open.Connected());
    ASSERT_TRUE(privileged.Connected());
    const client_t& a = svs.clients[2];
    const client_t& b = svs.clients[0];
    EXPECT_STREQ(a.name, "open");
    EXPECT_STREQ(b.name, "vip");
    EXPECT_STREQ(a.pubkey, "abcdef");
    for (const client_t* cl : {&a, &b}) {
        std::string info = cl->userinfo;
        EXPECT_EQ(info.find("pubkey"), std::string::npos) << info;
        EXPECT_EQ(info.find("password"), std::string::npos) << info;
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "127.0.0.1");
        EXPECT_EQ(cl->state, CS_CONNECTED);
        // LAN clients of a LAN server get the LAN rate.
        EXPECT_EQ(cl->rate, 99999);
    }
    Cvar_SetString("sv_privatePassword", "");
    Cvar::SetValue("sv_privateClients", "0");
}

TEST_F(NetFront, AFullServerRefusesAndTheChallengeIsSpent) {
    Cvar_SetString("sv_maxclients", "1");
    StartMap();
    Probe::Client& first = NewProbe();
    first.StartConnect("\\name\\one");
    for (int i = 0; i < 3; i++) Pump();
    ASSERT_TRUE(first.Connected());
    Probe::Client& second = NewProbe();
    second.StartConnect("\\name\\two");
    for (int i = 0; i < 3; i++) Pump();
    EXPECT_EQ(second.OutOfBandAnswers().back(), "print\n[err_dialog]Server is full.");
    // The refused connect used its challenge up.
    std::string challenge;
    for (const std::string& a : second.OutOfBandAnswers())
        if (StartsWith(a, "challengeResponse ")) challenge = a.substr(18);
    ASSERT_EQ(challenge.size(), 16u);
    probes.back()->link->Send(Probe::ConnectPacket("\\name\\two\\protocol\\86\\qport\\77\\challenge\\" + challenge));
    Pump();
    Pump();
    EXPECT_EQ(second.OutOfBandAnswers().back(), "print\n[err_dialog]No or bad challenge for address.");
    Cvar_SetString("sv_maxclients", "20");
}

TEST_F(NetFront, AReconnectWaitsForTheLimitAndFreesTheOldQueue) {
    Probe::Client& probe = NewProbe();
    probe.StartConnect("\\name\\again");
    for (int i = 0; i < 3; i++) Pump();
    ASSERT_TRUE(probe.Connected());
    client_t& slot = svs.clients[0];
    // A message waits behind unsent fragments.
    slot.netchan.pendingFragments = true;
    slot.netchan.pendingLength = 10;
    uint8_t data[MAX_MSGLEN] = {};
    msg_t waiting;
    MSG_Init(&waiting, data);
    MSG_WriteLong(&waiting, 1);
    SV_ClientQueue(slot).Transmit(&slot.netchan, &waiting);
    ASSERT_EQ(SV_ClientQueue(slot).Size(), 1u);

    size_t before = probe.OutOfBandAnswers().size();
    probe.StartConnect("\\name\\again");
    for (int i = 0; i < 3; i++) Pump();
    // Too soon: no answer to the connect at all.
    EXPECT_FALSE(AnyStartsWith({probe.OutOfBandAnswers().begin() + static_cast<long>(before), probe.OutOfBandAnswers().end()},
                               "connectResponse"));
    svs.time += 3000;
    LogCapture log;
    probe.StartConnect("\\name\\again");
    for (int i = 0; i < 3; i++) Pump();
    EXPECT_EQ(probe.OutOfBandAnswers().back(), "connectResponse");
    EXPECT_TRUE(log.Has("127.0.0.1:reconnect")) << log.Text();
    EXPECT_EQ(SV_ClientQueue(svs.clients[0]).Size(), 0u);
    EXPECT_EQ(svs.clients[1].state, CS_FREE);
}

// A reconnecting client is known by its address and either its qport or its
// port: behind a NAT the port may change, and a client restarted on the same
// port draws a new qport.
TEST_F(NetFront, AReconnectIsKnownByQportOrByPort) {
    const struct {
        const char* what;
        bool newLink;
        int qport;
    } cases[] = {{"port changed, same qport", true, 1000}, {"same port, new qport", false, 4321}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Probe::Client& first = NewProbe();
        first.StartConnect("\\name\\first");
        for (int i = 0; i < 3; i++) Pump();
        ASSERT_TRUE(first.Connected());
        ASSERT_EQ(svs.clients[0].state, CS_CONNECTED);
        svs.time += 3000;

        auto again = std::make_unique<Peer>();
        again->link = c.newLink ? std::make_unique<Probe::UdpLink>(port) : std::move(probes.back()->link);
        Probe::UdpLink* link = again->link.get();
        again->client = std::make_unique<Probe::Client>([link](const Probe::Bytes& p) { link->Send(p); }, c.qport);
        Probe::Client& second = *again->client;
        probes.clear();
        probes.push_back(std::move(again));
        LogCapture log;
        second.StartConnect("\\name\\second");
        for (int i = 0; i < 3; i++) Pump();
        ASSERT_TRUE(second.Connected());
        EXPECT_TRUE(log.Has("127.0.0.1:reconnect")) << log.Text();
        EXPECT_STREQ(svs.clients[0].name, "second");
        EXPECT_EQ(svs.clients[1].state, CS_FREE);
        EXPECT_EQ(svs.clients[0].netchan.qport, c.qport);
        SV_DropClientSlot(svs.clients[0], "next case");
        svs.clients[0] = client_t{};
        probes.clear();
    }
}

TEST_F(NetFront, AProbePlaysGetsSnapshotsAndItsMovesReachTheGame) {
    Cvar::SetValue("sgame.logClients", "1");
    Probe::Client& probe = Joined();
    ASSERT_TRUE(probe.HasGameState());
    EXPECT_EQ(probe.ClientNum(), 0);
    EXPECT_NE(probe.Configstrings().at(0).find("\\mapname\\plaza"), std::string::npos);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);

    LogCapture log;
    int before = probe.SnapshotCount();
    for (int i = 0; i < 40; i++) {
        usercmd_t cmd{};
        cmd.serverTime = sv.time;
        cmd.forwardmove = 100;
        probe.SendMessage({cmd});
        Frames(1);
    }
    // One second of a LAN client: a snapshot every server frame.
    EXPECT_GE(probe.SnapshotCount() - before, 40);
    EXPECT_GT(probe.DeltaSnapshotCount(), 30);
    EXPECT_EQ(probe.BadDeltas(), 0);
    EXPECT_TRUE(log.Has("sgame: client 0 think " + std::to_string(sv.time - 25) + " forward 100")) << log.Text();

    probe.AddCommand("say hello");
    probe.SendMessage({});
    Frames(1);
    EXPECT_TRUE(log.Has("sgame: client 0 command say hello")) << log.Text();
    // The server acknowledged it: the next message does not carry it again.
    probe.SendMessage({});
    Frames(2);
    std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "sgame: client 0 command say hello"), 1);
    Cvar::SetValue("sgame.logClients", "0");
}

TEST_F(NetFront, TheGameAnswersSayToEveryoneAndUnknownCommandsToTheSender) {
    Probe::Client& first = Joined("\\name\\first");
    Probe::Client& second = Joined("\\name\\second");
    LogCapture log;
    first.AddCommand("say \"hello \\\"all\\\"\"");
    first.AddCommand("dance wildly");
    for (int i = 0; i < 3; i++) {
        first.SendMessage({});
        second.SendMessage({});
        Frames(1);
    }
    auto has = [](const Probe::Client& probe, const std::string& command) {
        const std::vector<std::string>& commands = probe.ServerCommands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    };
    // The game's own quotes cannot end the printed text; the name's colours
    // end before the text.
    const std::string chat = "print \"first^*: hello 'all'\n\"";
    EXPECT_TRUE(has(first, chat));
    EXPECT_TRUE(has(second, chat));
    EXPECT_TRUE(has(first, "print \"unknown command dance\n\""));
    EXPECT_FALSE(has(second, "print \"unknown command dance\n\""));
    // The server's console shows both (no player sits in this process).
    EXPECT_TRUE(log.Has("first^*: hello 'all'")) << log.Text();
    EXPECT_TRUE(log.Has("client 0: unknown command dance")) << log.Text();
}

TEST_F(NetFront, AUserinfoCommandChangesTheSlotButKeepsNoSecrets) {
    Probe::Client& probe = Joined();
    probe.AddCommand("userinfo \"\\\\name\\\\renamed\\\\rate\\\\3000\\\\password\\\\pw\\\\pubkey\\\\k\"");
    probe.SendMessage({});
    Frames(1);
    const client_t& cl = svs.clients[0];
    EXPECT_STREQ(cl.name, "renamed");
    std::string info = cl.userinfo;
    EXPECT_EQ(info.find("password"), std::string::npos) << info;
    EXPECT_EQ(info.find("pubkey"), std::string::npos) << info;
    EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "ip"), "127.0.0.1");
}

// Our game tells everyone who entered and who took another name.
TEST_F(NetFront, TheGameAnnouncesJoinsAndRenames) {
    Probe::Client& first = Joined("\\name\\first");
    Probe::Client& second = Joined("\\name\\second");
    first.AddCommand("userinfo \"\\\\name\\\\renamed\"");
    for (int i = 0; i < 3; i++) {
        first.SendMessage({});
        second.SendMessage({});
        Frames(1);
    }
    for (const Probe::Client* probe : {&first, &second}) {
        EXPECT_TRUE(AnyStartsWith(probe->ServerCommands(), "print \"second^* entered the game\n\""));
        EXPECT_TRUE(AnyStartsWith(probe->ServerCommands(), "print \"first^* renamed to renamed\n\""));
    }
    // The join of the first came before the second was there to hear it.
    EXPECT_TRUE(AnyStartsWith(first.ServerCommands(), "print \"first^* entered the game\n\""));
    EXPECT_FALSE(AnyStartsWith(second.ServerCommands(), "print \"first^* entered the game\n\""));
}

// A new name before the player is in the game is no rename to tell of: the
// player enters under it.
TEST_F(NetFront, ARenameBeforeEnteringIsNotAnnounced) {
    Probe::Client& other = Joined("\\name\\other");
    Probe::Client& early = WithGameState("\\name\\early");
    ASSERT_LT(svs.clients[1].state, CS_ACTIVE);
    early.AddCommand("userinfo \"\\\\name\\\\later\"");
    for (int i = 0; i < 2; i++) {
        early.SendMessage({});
        other.SendMessage({});
        Frames(1);
    }
    EXPECT_STREQ(svs.clients[1].name, "later");
    usercmd_t cmd{};
    cmd.serverTime = sv.time;
    early.SendMessage({cmd});
    other.SendMessage({});
    Frames(2);
    ASSERT_EQ(svs.clients[1].state, CS_ACTIVE);
    for (const Probe::Client* probe : {&other, &early}) {
        EXPECT_TRUE(AnyStartsWith(probe->ServerCommands(), "print \"later^* entered the game\n\""));
        for (const std::string& command : probe->ServerCommands())
            EXPECT_EQ(command.find("renamed to"), std::string::npos) << command;
    }
}

// Commands in a message from before a level change run as the earlier
// level's: the engine leaves a user info among them to the game, which has
// nothing left to change with it and says nothing, while it answers any
// other command as usual.
TEST_F(NetFront, AUserinfoFromAnEarlierLevelReachesTheGameAndIsIgnored) {
    Probe::Client& probe = Joined("\\name\\probe");
    NextFrame();
    ASSERT_EQ(Run("map plaza"), std::vector<std::string>{});
    LogCapture log;
    // Sent before the probe has heard of the new level.
    probe.AddCommand("userinfo \"\\\\name\\\\renamed\"");
    probe.AddCommand("frobnicate");
    probe.SendMessage({});
    Frames(2);
    EXPECT_TRUE(log.Has("client 0: unknown command frobnicate")) << log.Text();
    EXPECT_FALSE(log.Has("unknown command userinfo")) << log.Text();
    EXPECT_STREQ(svs.clients[0].name, "probe");
}

// "kick" takes a slot number or a name (letter case and colours aside); the
// player gets the reason, everyone hears of it, and a wrong name kicks nobody.
// A name two players share kicks neither: the slot number tells them apart,
// and once one of them is gone the name is the other's alone.
TEST_F(NetFront, TheOperatorKicksByNumberOrName) {
    Probe::Client& first = Joined("\\name\\^1Fir^7st");
    Probe::Client& second = Joined("\\name\\second");
    Probe::Client& third = Joined("\\name\\third");
    Probe::Client& fourth = Joined("\\name\\^3THIRD");
    Probe::Client* const all[] = {&first, &second, &third, &fourth};
    const struct {
        const char* command;
        int dropped; // -1: none
        const char* said;
    } cases[] = {
        {"kick nobody", -1, "kick: no player nobody"},
        {"kick 7", -1, "kick: no player 7"},
        {"kick", -1, "usage: kick <slot number or name>"},
        {"kick FIRST", 0, "kick: First (slot 0)"},
        {"kick third", -1, "kick: more than one player is called third; kick by slot number (see status)"},
        {"kick 2", 2, "kick: third (slot 2)"},
        {"kick Third", 3, "kick: THIRD (slot 3)"},
    };
    bool kicked[4] = {false, false, false, false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> said = TestSupport::RunCommand(c.command);
        EXPECT_NE(std::find(said.begin(), said.end(), c.said), said.end()) << (said.empty() ? "" : said[0]);
        if (c.dropped >= 0) kicked[c.dropped] = true;
        for (Probe::Client* probe : all) probe->SendMessage({});
        Frames(2);
        for (int slot = 0; slot < 4; slot++) EXPECT_EQ(svs.clients[slot].state == CS_ZOMBIE, kicked[slot]) << slot;
    }
    const std::string reason = "disconnect \"was kicked by the server operator\"";
    EXPECT_TRUE(AnyStartsWith(first.ServerCommands(), reason));
    EXPECT_TRUE(AnyStartsWith(third.ServerCommands(), reason));
    EXPECT_TRUE(AnyStartsWith(fourth.ServerCommands(), reason));
    EXPECT_FALSE(AnyStartsWith(second.ServerCommands(), reason));
    // The one left hears of all three.
    for (const char* name : {"^1Fir^7st", "third", "^3THIRD"}) {
        const std::vector<std::string>& heard = second.ServerCommands();
        bool told = std::any_of(heard.begin(), heard.end(), [name](const std::string& command) {
            return command.compare(0, 6, "print ") == 0 && command.find(name) != std::string::npos &&
                   command.find("was kicked by the server operator") != std::string::npos;
        });
        EXPECT_TRUE(told) << name;
    }
}

TEST_F(NetFront, AGapInReliableCommandsDropsTheClient) {
    Probe::Client& probe = Joined();
    LogCapture log;
    probe.SendRawCommand(1, "say one");
    probe.SendRawCommand(3, "say three");
    Frames(1);
    EXPECT_TRUE(log.Has("Client probe lost 1 clientCommands")) << log.Text();
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(AnyStartsWith(probe.ServerCommands(), "disconnect \"Lost reliable commands\""));
    // A zombie is freed after sv_zombietime.
    Frames(2000 / 25 + 2);
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
}

// A map start whose module fails, or a drop right after a map start (the
// host's own cgame failing), ends the server as the host's drop handling
// does. The player gets no snapshot any more (none can be built without the
// module, or it awaits the new game state), yet gets the final words, all
// of them (unacknowledged commands fill more than one fragment here), with
// the reason in the disconnect.
class NetFrontShutdown : public NetFrontEnv {
protected:
    void ExpectPlayerToldWhy(bool moduleFails) {
        Probe::Client& probe = Joined();
        ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
        if (moduleFails) Cvar::SetValue("vm.sgame.type", "0");
        std::string drop = TestSupport::DropMessage([&] { Run("map plaza"); });
        Cvar::SetValue("vm.sgame.type", "3");
        ASSERT_EQ(drop == "<no drop>", !moduleFails) << drop;
        ASSERT_EQ(svs.clients[0].state, moduleFails ? CS_ACTIVE : CS_CONNECTED);
        const std::string reason = "Server crashed: " + (moduleFails ? drop : std::string("VM: Failed to exec"));
        SV_Shutdown(reason);
        Pump();
        const std::string disconnect = std::string("disconnect ") + Cmd_QuoteString(reason.c_str());
        EXPECT_TRUE(AnyStartsWith(probe.ServerCommands(), disconnect)) << testing::PrintToString(probe.ServerCommands());
    }
};

TEST_F(NetFrontShutdown, APlayerIsToldWhyWhenTheModuleOfAMapStartFails) { ExpectPlayerToldWhy(true); }

TEST_F(NetFrontShutdown, APlayerAwaitingTheNewGameStateIsToldWhyTheServerEnds) { ExpectPlayerToldWhy(false); }

TEST_F(NetFront, ASilentClientTimesOutAndItsSlotIsFreed) {
    Cvar_SetString("sv_timeout", "1");
    Probe::Client& probe = Joined();
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
    (void)probe;
    probes.clear();
    for (int i = 0; i < 60 && svs.clients[0].state != CS_FREE; i++) Frames(1);
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    Cvar_SetString("sv_timeout", "240");
}

TEST_F(NetFront, AnAcknowledgeAheadOfTheServerGetsAFullSnapshot) {
    Probe::Client& probe = Joined();
    usercmd_t cmd{};
    cmd.serverTime = sv.time;
    probe.OverrideAcknowledge(svs.clients[0].netchan.outSequence + 5);
    probe.SendMessage({cmd});
    Frames(1);
    EXPECT_EQ(probe.Latest().deltaNum, 0);
    EXPECT_EQ(probe.BadDeltas(), 0);
}

TEST_F(NetFront, FloodProtectionSparesOnlyTheLocalPlayer) {
    Cvar::SetValue("sgame.logClients", "1");
    Cvar_SetString("sv_floodProtect", "1");
    // A client in this process does not make remote clients trusted.
    Cvar_SetString("cl_running", "1");
    Probe::Client& probe = Joined();
    LogCapture log;
    probe.AddCommand("say first");
    probe.SendMessage({});
    Frames(1);
    probe.AddCommand("say second");
    probe.AddCommand("team humans");
    probe.SendMessage({});
    Frames(1);
    EXPECT_TRUE(log.Has("sgame: client 0 command say first"));
    EXPECT_FALSE(log.Has("sgame: client 0 command say second")) << log.Text();
    EXPECT_TRUE(log.Has("sgame: client 0 command team humans"));
    Cvar_SetString("cl_running", "0");
    Cvar_SetString("sv_floodProtect", "0");
    Cvar::SetValue("sgame.logClients", "0");
}

} // namespace

namespace {

// Between a probe and the server, in both directions: drops, duplicates and
// holds back packets, each at a rate. A held packet comes out right behind
// the next one that passes, as reordering on a real path does; nothing is
// held for seconds.
class LossyRelay {
public:
    LossyRelay(uint32_t seed, int percent) : random_(seed), percent_(percent) {}
    void Pass(const Probe::Bytes& packet, const std::function<void(const Probe::Bytes&)>& deliver) {
        if (Roll()) return;
        if (held_.empty() && Roll()) {
            held_.push_back(packet);
            return;
        }
        deliver(packet);
        if (Roll()) deliver(packet);
        for (const Probe::Bytes& late : held_) deliver(late);
        held_.clear();
    }

private:
    bool Roll() { return static_cast<int>(random_() % 100) < percent_; }
    std::mt19937 random_;
    int percent_;
    std::vector<Probe::Bytes> held_;
};

// The latest snapshot the probe holds is exactly what the server put into
// that snapshot of the slot (ring states and the player state's fields);
// false when there is none to check. With lastSentOnly, only the last
// message sent is checked, with nothing sent or queued behind it.
bool HoldsWhatWasSent(const Probe::Client& probe, int& lastChecked, bool lastSentOnly) {
    const Probe::Snapshot& latest = probe.Latest();
    int slot = probe.ClientNum();
    if (slot < 0 || slot >= static_cast<int>(svs.clients.size()) || !latest.valid || latest.sequence == lastChecked)
        return false;
    client_t& cl = svs.clients[static_cast<size_t>(slot)];
    if (cl.state != CS_ACTIVE) return false;
    if (cl.netchan.outSequence - latest.sequence >= PACKET_BACKUP) return false;
    if (lastSentOnly &&
        (latest.sequence != cl.netchan.outSequence - 1 || cl.netchan.pendingFragments || SV_ClientQueue(cl).Size()))
        return false;
    const clientSnapshot_t& sent = cl.frames[latest.sequence & PACKET_MASK];
    EXPECT_EQ(static_cast<int>(latest.entities.size()), sent.numEntities) << "sequence " << latest.sequence;
    int i = 0;
    for (const auto& entry : latest.entities) {
        const entityState_t& expected =
            svs.snapshotEntities[static_cast<size_t>((sent.firstEntity + i++) % svs.numSnapshotEntities)];
        EXPECT_EQ(std::memcmp(&entry.second, &expected, sizeof(expected)), 0)
            << "slot " << slot << " entity " << entry.first << " sequence " << latest.sequence;
    }
    for (const netField_t& field : MSG_PlayerStateFields(PS_TABLE_SERVER)) {
        uint32_t got, want;
        std::memcpy(&got, reinterpret_cast<const uint8_t*>(&latest.ps) + field.offset, 4);
        std::memcpy(&want, reinterpret_cast<const uint8_t*>(&sent.ps) + field.offset, 4);
        int width = std::abs(field.bits);
        uint32_t mask = width == 0 || width >= 32 ? 0xffffffffu : (1u << width) - 1;
        EXPECT_EQ(got & mask, want & mask) << field.name;
    }
    lastChecked = latest.sequence;
    return true;
}

// The server codes a change of an entity once for all clients whose delta
// base holds the same state of it. Probes that answer every frame, every
// second and every third frame share some bases and not others; between two
// of their snapshots the test moves an entity itself, and puts one back, so
// the same frame sends two states of it and a state seen before. Each probe
// must hold exactly what was sent to it.
TEST_F(NetFront, ClientsSharingDeltaBasesEachGetTheirOwnSnapshots) {
    // Few enough for a snapshot to go out in one datagram.
    Cvar::SetValue("sgame.entities", "30");
    Cvar::SetValue("sgame.broadcast", "1");
    StartMap();
    constexpr int PROBES = 4;
    const int answerEvery[PROBES] = {1, 1, 2, 3};
    std::vector<Probe::Client*> joined;
    for (int i = 0; i < PROBES; i++) joined.push_back(&Joined("\\name\\p" + std::to_string(i)));
    for (Probe::Client* probe : joined) ASSERT_EQ(svs.clients[static_cast<size_t>(probe->ClientNum())].state, CS_ACTIVE);
    constexpr int MOVED = 40;
    uint8_t* moved = SV_GentityNum(MOVED);
    ASSERT_TRUE(moved[SGame::ENTITY_LINKED_OFFSET]);
    int lastChecked[PROBES] = {-1, -1, -1, -1}, checked[PROBES] = {};
    for (int frame = 0; frame < 120; frame++) {
        for (int i = 0; i < PROBES; i++) {
            if (frame % answerEvery[i]) continue;
            usercmd_t cmd{};
            cmd.serverTime = sv.time;
            cmd.forwardmove = static_cast<signed char>(20 * i);
            joined[static_cast<size_t>(i)]->SendMessage({cmd});
        }
        Frames(1);
        if (frame % 10 == 5) {
            // Two more snapshots this frame, with the entity moved between
            // them and then back: one state new, one seen before.
            entityState_t kept = *SV_EntityState(moved);
            client_t& first = svs.clients[static_cast<size_t>(joined[0]->ClientNum())];
            client_t& second = svs.clients[static_cast<size_t>(joined[1]->ClientNum())];
            SV_SendClientSnapshot(first);
            SV_EntityState(moved)->origin[0] += 64;
            SV_EntityState(moved)->eFlags ^= 4;
            SV_SendClientSnapshot(second);
            *SV_EntityState(moved) = kept;
            SV_SendClientSnapshot(first);
            Pump();
        }
        for (int i = 0; i < PROBES; i++)
            if (HoldsWhatWasSent(*joined[static_cast<size_t>(i)], lastChecked[i], true)) checked[i]++;
        if (HasFailure()) return;
    }
    for (int i = 0; i < PROBES; i++) {
        const Probe::Client& probe = *joined[static_cast<size_t>(i)];
        EXPECT_EQ(probe.BadDeltas(), 0) << i;
        EXPECT_EQ(probe.ParseErrors(), 0) << i;
        EXPECT_GT(checked[i], 30) << i;
        EXPECT_GT(probe.DeltaSnapshotCount(), 30) << i;
    }
    Cvar::SetValue("sgame.entities", "0");
    Cvar::SetValue("sgame.broadcast", "0");
}

class NetFrontLossy : public NetFrontEnv {};

TEST_F(NetFrontLossy, ChannelAndSnapshotsHoldUnderLossDuplicationAndReordering) {
    Cvar::SetValue("sgame.entities", "40");
    StartMap();
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE(seed);
    LossyRelay up(seed, 20), down(seed + 1, 20);
    Probe::UdpLink link(port);
    Probe::Client probe([&](const Probe::Bytes& p) { up.Pass(p, [&](const Probe::Bytes& q) { link.Send(q); }); },
                        4242);
    auto exchange = [&] {
        Pump();
        for (const Probe::Bytes& packet : link.Receive())
            down.Pass(packet, [&](const Probe::Bytes& q) { probe.Receive(q); });
    };
    int checked = 0, lastChecked = -1;
    // A lost answer to "connect" costs the reconnect limit (3 s, 120 frames)
    // and a lost game state fragment a round more, so some seeds lose many
    // rounds: the run goes on until enough snapshots were checked, bounded.
    for (int frame = 0; frame < 4000 && (checked <= 100 || probe.DeltaSnapshotCount() <= 80); frame++) {
        if (!probe.Connected()) {
            if (frame % 10 == 0) probe.StartConnect("\\name\\lossy");
        } else {
            usercmd_t cmd{};
            cmd.serverTime = sv.time;
            cmd.forwardmove = 50;
            probe.SendMessage({cmd});
        }
        exchange();
        clock.now += 25;
        SV_Frame(25);
        exchange();
        // Whatever the probe holds as its latest snapshot is exactly what
        // the server put into that snapshot.
        if (HoldsWhatWasSent(probe, lastChecked, false)) checked++;
        if (HasFailure()) return;
    }
    EXPECT_TRUE(probe.HasGameState());
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(probe.BadDeltas(), 0);
    EXPECT_EQ(probe.ParseErrors(), 0);
    // Snapshots kept coming, most of them as deltas, and the view is current.
    EXPECT_GT(checked, 100);
    EXPECT_GT(probe.DeltaSnapshotCount(), 80);
    EXPECT_LT(svs.clients[0].netchan.outSequence - probe.Latest().sequence, 8);
    Cvar::SetValue("sgame.entities", "0");
}

} // namespace
