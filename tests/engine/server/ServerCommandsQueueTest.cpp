// Configstrings and the reliable server-command queue of a running server,
// slot choice for a new client, and what the game sees of a client.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "common/SGameMessages.h"
#include "engine/server/ServerTestEnv.h"
#include "support/LogCapture.h"

namespace {

using ServerTest::ServerEnv;

// A fixture with a running map whose client slots are filled by hand: no client really connects,
// so the tests pick a slot's state and address type and then read what the server queued for it.
class ServerQueue : public ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        StartMap();
    }
    // Sets just the state and the kind of address; whatever else the slot held stays. The
    // reference points into svs.clients, so later changes by the server show through it.
    client_t& Slot(int num, clientState_t state, netadrtype_t type = NETADR_LOOPBACK) {
        client_t& cl = svs.clients[num];
        cl.state = state;
        cl.netchan.remote.type = type;
        return cl;
    }
    // The commands queued and not acknowledged, in order.
    static std::vector<std::string> Pending(const client_t& cl) {
        std::vector<std::string> out;
        // Sequence numbers keep growing while the texts sit in a ring, so the mask turns a number
        // into its place: with 256 places, command 257 is at index 1. Equal counters give an empty
        // list.
        for (int i = cl.reliableAcknowledge + 1; i <= cl.reliableSequence; i++)
            out.push_back(cl.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        return out;
    }
    // Empties what Pending returns without erasing any text, so that the next check sees only
    // newer commands.
    static void Acknowledge(client_t& cl) { cl.reliableAcknowledge = cl.reliableSequence; }
};

TEST_F(ServerQueue, LongConfigstringsTravelInPieces) {
    client_t& cl = Slot(1, CS_ACTIVE);
    // A text of up to 959 characters goes out as one "cs". A longer one is cut every 959
    // characters: "bcs0" opens it, "bcs2" closes it and "bcs1" carries what lies between. So 960
    // gives 959 + 1, and 2877 = 3 * 959 is the first case here with a middle piece.
    const struct {
        size_t length;
        std::vector<std::pair<std::string, size_t>> pieces;
    } cases[] = {
        {959, {{"cs", 959}}},
        {960, {{"bcs0", 959}, {"bcs2", 1}}},
        {1918, {{"bcs0", 959}, {"bcs2", 959}}},
        {2877, {{"bcs0", 959}, {"bcs1", 959}, {"bcs2", 959}}},
        {0, {{"cs", 0}}},
    };
    char fill = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Acknowledge(cl);
        // A text unlike the one before, so that it counts as changed.
        std::string text(c.length, fill++);
        SV_SetConfigstring(5, text.c_str());
        SV_UpdateConfigstrings();
        std::vector<std::string> sent = Pending(cl);
        ASSERT_EQ(sent.size(), c.pieces.size());
        std::string joined;
        size_t at = 0;
        for (size_t i = 0; i < sent.size(); i++) {
            std::string piece = text.substr(at, c.pieces[i].second);
            at += piece.size();
            // Each piece is quoted on its own after the cut, so the 959 characters are counted
            // before quoting. The empty text still sends one command.
            EXPECT_EQ(sent[i], c.pieces[i].first + " 5 " + Cmd_QuoteString(piece.c_str()) + "\n");
            joined += piece;
        }
        EXPECT_EQ(joined, text);
    }
}

TEST_F(ServerQueue, OnlyChangesReachPrimedAndActiveClientsInTheGame) {
    client_t& active = Slot(1, CS_ACTIVE);
    client_t& primed = Slot(2, CS_PRIMED);
    // Connected but not yet primed: this client gets no configstring updates.
    client_t& connected = Slot(3, CS_CONNECTED);
    SV_SetConfigstring(9, "first");
    SV_UpdateConfigstrings();
    EXPECT_EQ(Pending(active), std::vector<std::string>{"cs 9 first\n"});
    EXPECT_EQ(Pending(primed), std::vector<std::string>{"cs 9 first\n"});
    EXPECT_TRUE(Pending(connected).empty());
    Acknowledge(active);
    // The same text again is no change.
    SV_SetConfigstring(9, "first");
    EXPECT_FALSE(sv.configstringModified[9]);
    SV_UpdateConfigstrings();
    EXPECT_TRUE(Pending(active).empty());
    // While loading, changes are forgotten.
    sv.state = SS_LOADING;
    SV_SetConfigstring(9, "second");
    SV_UpdateConfigstrings();
    EXPECT_FALSE(sv.configstringModified[9]);
    sv.state = SS_GAME;
    // The text set while loading was stored without a modified mark, so going back to SS_GAME
    // leaves nothing to send, although the stored value is now "second".
    SV_UpdateConfigstrings();
    EXPECT_TRUE(Pending(active).empty());
    EXPECT_EQ(sv.configstrings[9], "second");
    // A null text is the empty one.
    SV_SetConfigstring(9, nullptr);
    EXPECT_EQ(sv.configstrings[9], "");
}

TEST_F(ServerQueue, ServerInfoSkipsClientsThatAskedForNone) {
    client_t& quiet = Slot(1, CS_ACTIVE);
    client_t& normal = Slot(2, CS_ACTIVE);
    // The flag lives in the game's entity, so the slot must point at its entity before the server
    // can find it there.
    quiet.gentity = SV_GentityNum(1);
    SV_WriteInt(quiet.gentity, SGame::ENTITY_SVFLAGS_OFFSET, SGame::SVF_NOSERVERINFO);
    SV_SetConfigstring(CS_SERVERINFO, "\\a\\b");
    SV_SetConfigstring(CS_SYSTEMINFO, "\\c\\d");
    SV_UpdateConfigstrings();
    std::string systemInfo = std::string("cs 1 ") + Cmd_QuoteString("\\c\\d") + "\n";
    std::string serverInfo = std::string("cs 0 ") + Cmd_QuoteString("\\a\\b") + "\n";
    // Only configstring 0, the server info, is held back from this client; number 1 still arrives.
    EXPECT_EQ(Pending(quiet), std::vector<std::string>{systemInfo});
    EXPECT_EQ(Pending(normal), (std::vector<std::string>{serverInfo, systemInfo}));
}

TEST_F(ServerQueue, TheQueueHoldsTwoHundredFiftySixCommands) {
    client_t& cl = Slot(1, CS_ACTIVE);
    // Nothing is acknowledged, so the commands cmd0 to cmd255 fill the ring exactly and the client
    // is still in the game.
    for (int i = 0; i < MAX_RELIABLE_COMMANDS; i++) SV_SendServerCommand(&cl, "cmd%d", i);
    EXPECT_EQ(cl.state, CS_ACTIVE);
    EXPECT_EQ(Pending(cl).back(), "cmd255");
    LogCapture log;
    SV_SendServerCommand(&cl, "one too many");
    EXPECT_EQ(cl.state, CS_ZOMBIE);
    // A 257th command shares its place in the ring with the oldest pending one. Had it been
    // stored, the front of the list would now read as the new text.
    EXPECT_NE(Pending(cl).front(), "one too many");
    // A slot already dropped is not dropped again.
    SV_DropLiveClient(cl, "again");
    EXPECT_EQ(cl.state, CS_ZOMBIE);
}

TEST_F(ServerQueue, OverlongCommandsReachNobody) {
    client_t& a = Slot(1, CS_ACTIVE);
    client_t& b = Slot(2, CS_PRIMED, NETADR_IP);
    // A null client addresses everyone. A text of 1023 characters is refused for all of them,
    // while 1022 still goes out.
    SV_SendServerCommand(nullptr, "%s", std::string(1023, 'x'));
    EXPECT_TRUE(Pending(a).empty());
    EXPECT_TRUE(Pending(b).empty());
    SV_SendServerCommand(nullptr, "%s", std::string(1022, 'x'));
    EXPECT_EQ(Pending(a).size(), 1u);
    EXPECT_EQ(Pending(b).size(), 1u);
    LogCapture log;
    // The log shows the command after tokenizing: the quotes are gone, the two blanks inside them
    // stay, and the comment at the end is dropped.
    SV_SendServerCommand(nullptr, "print \"hello  there\" again // not this");
    EXPECT_TRUE(log.Has("Broadcast: hello  there again")) << log.Text();
}

TEST_F(ServerQueue, DroppingAHumanTellsEveryone) {
    client_t& leaving = Slot(1, CS_ACTIVE, NETADR_IP);
    client_t& staying = Slot(2, CS_ACTIVE, NETADR_IP);
    // The name in the announcement comes from the userinfo, which a slot filled by hand does not
    // have yet.
    SV_SetUserinfo(1, "\\name\\Bob");
    EXPECT_STREQ(leaving.name, "Bob");
    SV_DropLiveClient(leaving, "kicked");
    EXPECT_EQ(leaving.state, CS_ZOMBIE);
    // The exact list also shows that the staying player gets one announcement and no disconnect.
    EXPECT_EQ(Pending(staying), std::vector<std::string>{"print Bob\"^* \"kicked\"\n\""});
    EXPECT_EQ(Pending(leaving).back(), "disconnect kicked\n");
    EXPECT_STREQ(leaving.userinfo, "");
}

TEST_F(ServerQueue, TheFinalMessageReachesRemoteClients) {
    client_t& remote = Slot(1, CS_CONNECTED, NETADR_IP);
    client_t& local = Slot(2, CS_ACTIVE, NETADR_LOOPBACK);
    client_t& zombie = Slot(3, CS_ZOMBIE, NETADR_IP);
    SV_FinalMessage("Server quit");
    std::string print = std::string("print ") + Cmd_QuoteString("Server quit");
    // The disconnect carries the reason: the client may end the connection
    // before it shows the print.
    std::string disconnect = std::string("disconnect ") + Cmd_QuoteString("Server quit");
    // The pair is queued twice, and being CS_CONNECTED is enough to get it, unlike with
    // configstrings.
    EXPECT_EQ(Pending(remote), (std::vector<std::string>{print, disconnect, print, disconnect}));
    EXPECT_TRUE(Pending(local).empty());
    EXPECT_TRUE(Pending(zombie).empty());
    EXPECT_EQ(remote.nextSnapshotTime, -1);
    // The loopback client gets no command, yet its snapshot time is set like the remote one's; the
    // zombie is left alone altogether.
    EXPECT_EQ(local.nextSnapshotTime, -1);
    EXPECT_EQ(zombie.nextSnapshotTime, 0);

    // "quit" alone has no reason: its disconnect is a bare one, which the
    // client shows as "Server disconnected" with nothing after it.
    Acknowledge(remote);
    SV_FinalMessage("");
    EXPECT_EQ(Pending(remote), (std::vector<std::string>{"print \"\"", "disconnect", "print \"\"", "disconnect"}));
}

TEST_F(ServerQueue, AFullServerRefusesItsLocalPlayerLikeAnyOther) {
    // With remote players in all slots there is no bot to push out, so being local does not help.
    for (size_t i = 0; i < svs.clients.size(); i++) Slot(static_cast<int>(i), CS_ACTIVE, NETADR_IP);
    std::string refusal;
    EXPECT_EQ(SV_ChooseClientSlot(true, "", refusal), -1);
    EXPECT_EQ(refusal, "Server is full.");
    // Cleared so that the next check proves the second call wrote the text itself.
    refusal.clear();
    EXPECT_EQ(SV_ChooseClientSlot(false, "", refusal), -1);
    EXPECT_EQ(refusal, "Server is full.");
}

TEST_F(ServerQueue, ALocalPlayerPushesOutABot) {
    for (size_t i = 0; i < svs.clients.size(); i++) Slot(static_cast<int>(i), CS_ACTIVE, NETADR_BOT);
    std::string refusal;
    // Every slot holds a bot, and the one in slot 19 has to go. The choice itself frees the slot,
    // which is then the only free one, so the remote player asked about next is given 19 as well.
    EXPECT_EQ(SV_ChooseClientSlot(true, "", refusal), 19);
    EXPECT_EQ(svs.clients[19].state, CS_FREE);
    EXPECT_EQ(SV_ChooseClientSlot(false, "", refusal), 19);
}

TEST_F(ServerQueue, PrivateSlotsNeedThePassword) {
    Cvar::SetValue("sv_privateClients", "2");
    Cvar::SetValue("sv_privatePassword", "secret");
    std::string refusal;
    // Slots 0 and 1 are private, so a player without the password starts at 2. Choosing does not
    // occupy a slot, which is why the calls can follow each other on the same free server.
    EXPECT_EQ(SV_ChooseClientSlot(false, "", refusal), 2);
    EXPECT_EQ(SV_ChooseClientSlot(false, "secret", refusal), 0);
    // An empty password on the server opens nothing: the empty one offered does not count as a
    // match.
    Cvar::SetValue("sv_privatePassword", "");
    EXPECT_EQ(SV_ChooseClientSlot(false, "", refusal), 2);
    Cvar::SetValue("sv_privateClients", "0");
}

TEST_F(ServerQueue, TheGameMovesAPlayerFromItsCommands) {
    client_t& cl = Slot(0, CS_PRIMED);
    usercmd_t cmd = {};
    cmd.serverTime = 100;
    SV_ClientEnterWorld(cl, &cmd);
    EXPECT_EQ(cl.state, CS_ACTIVE);
    ASSERT_EQ(cl.gentity, SV_GentityNum(0));
    // The client's data begins with its origin. This pointer looks into live game memory and
    // follows the move, so the start has to be copied out first.
    const float* origin = reinterpret_cast<const float*>(SV_GameClientNum(0));
    float start[3] = {origin[0], origin[1], origin[2]};
    // The first spawn point of the map, which faces 40 degrees.
    EXPECT_EQ(start[0], -224.0f);
    EXPECT_EQ(start[1], -192.0f);
    // 600 is 500 ms after the command the player entered with, well over the limit for one
    // command.
    cl.lastUsercmd.serverTime = 600;
    cl.lastUsercmd.forwardmove = 127;
    cl.lastUsercmd.rightmove = -127;
    SV_GameVM().SendClientThinkMsg(0);
    // 200 ms at most per command, 320 units a second, forward and to the
    // left (45 degrees left of the facing) as fast as straight on.
    const double heading = (40.0 + 45.0) * M_PI / 180.0;
    // 200 ms at 320 units a second make 64 units. At 85 degrees that is about 5.6 in x and 63.8 in
    // y, ending near (-218.4, -128.2).
    EXPECT_NEAR(origin[0], start[0] + 64.0 * std::cos(heading), 0.02);
    EXPECT_NEAR(origin[1], start[1] + 64.0 * std::sin(heading), 0.02);
    // The command time jumps the full way to 600, so the 300 ms above the limit are not made up by
    // a later command.
    EXPECT_EQ(SV_ReadInt(SV_GameClientNum(0), PS_COMMANDTIME_OFFSET), 600);
    const entityState_t* s = SV_EntityState(cl.gentity);
    EXPECT_FLOAT_EQ(s->origin[0], origin[0]);
}

TEST_F(ServerQueue, MapChangeAsksConnectedClientsAgain) {
    client_t& human = Slot(1, CS_ACTIVE, NETADR_IP);
    client_t& refused = Slot(2, CS_ACTIVE, NETADR_IP);
    // The test game turns away a client with this key when the new map asks it again.
    std::strcpy(refused.userinfo, "\\name\\x\\refuse\\1");
    ASSERT_EQ(Script("botalloc"), std::vector<std::string>{"botalloc: 3"});
    NextFrame();
    Run("map plaza");
    // A human has to enter the new map afresh, while the bot below is active at once and tied to
    // its entity there.
    EXPECT_EQ(human.state, CS_CONNECTED);
    EXPECT_EQ(refused.state, CS_ZOMBIE);
    EXPECT_EQ(Pending(refused).back(), std::string("disconnect ") + Cmd_QuoteString("refused by the game") + "\n");
    EXPECT_EQ(svs.clients[3].state, CS_ACTIVE);
    EXPECT_EQ(svs.clients[3].gentity, SV_GentityNum(3));
    NextFrame();
    // Acknowledged so that the front of the list is the first command of the restart, and made
    // active by hand since no real client is there to enter.
    Acknowledge(human);
    human.state = CS_ACTIVE;
    Run("map_restart");
    EXPECT_EQ(human.state, CS_ACTIVE);
    EXPECT_EQ(Pending(human).front(), "map_restart\n");
}

} // namespace

namespace {

using ServerTest::ServerEnv;

class GameDataAccess : public ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        StartMap();
    }
};

TEST_F(GameDataAccess, EntitiesJoinASnapshotListOnce) {
    static snapshotEntityNumbers_t list;
    list.numSnapshotEntities = 0;
    // An entity counts as added when its own counter equals this one, so each step up starts a new
    // snapshot.
    sv.snapshotCounter++;
    uint8_t* gent = SV_GentityNum(40);
    // The server finds its side of an entity by the number stored in the game's data, so the
    // number must be there before the lookup.
    SV_WriteInt(gent, SGame::ENTITY_NUMBER_OFFSET, 40);
    svEntity_t* svEnt = SV_SvEntityForGentity(gent);
    EXPECT_EQ(svEnt, &sv.svEntities[40]);
    SV_AppendSnapshotEntity(svEnt, gent, &list);
    SV_AppendSnapshotEntity(svEnt, gent, &list);
    ASSERT_EQ(list.numSnapshotEntities, 1);
    EXPECT_EQ(list.snapshotEntities[0], 40);
    // A full list takes no more, and the entity counts as added.
    sv.snapshotCounter++;
    list.numSnapshotEntities = MAX_SNAPSHOT_ENTITIES;
    SV_AppendSnapshotEntity(svEnt, gent, &list);
    EXPECT_EQ(list.numSnapshotEntities, MAX_SNAPSHOT_ENTITIES);
    EXPECT_EQ(svEnt->snapshotCounter, sv.snapshotCounter);
    sv.snapshotCounter++;
    list.numSnapshotEntities = 0;
    // The new counter and the emptied list make sure that neither a repeat nor a full list ends
    // the call before this flag is looked at.
    gent[SGame::ENTITY_SNAPSHOT_CALLBACK_OFFSET] = 1;
    EXPECT_EQ(TestSupport::DropMessage([&] { SV_AppendSnapshotEntity(svEnt, gent, &list); }),
              "GameVM::GameSnapshotCallback not implemented");
}

TEST_F(GameDataAccess, NumbersOutsideTheRegionAreRefused) {
    const struct {
        std::function<void()> call;
        const char* drop;
    } cases[] = {
        {[] { SV_GentityNum(1024); }, "SV_GentityNum: bad num 1024"},
        {[] { SV_GentityNum(-1); }, "SV_GentityNum: bad num -1"},
        {[] { SV_GameClientNum(20); }, "SV_GameClientNum: bad num"},
        {[] { SV_SvEntityForGentity(nullptr); }, "SV_SvEntityForGentity: bad gEnt"},
        {[] {
             uint8_t* gent = SV_GentityNum(5);
             // The pointer is a good one here; it is the number stored in the entity that lies
             // outside the range.
             SV_WriteInt(gent, SGame::ENTITY_NUMBER_OFFSET, 5000);
             SV_SvEntityForGentity(gent);
         },
         "SV_SvEntityForGentity: bad gEnt"},
        {[] { SV_SetUserinfo(20, "x"); }, "SV_SetUserinfo: bad index 20"},
        {[] { SV_BotFreeClient(-1); }, "SV_BotFreeClient: bad clientNum: -1"},
    };
    for (const auto& c : cases) EXPECT_EQ(TestSupport::DropMessage(c.call), c.drop);
    // The last valid client number, next to the refused 20 above.
    EXPECT_NE(SV_GameClientNum(19), nullptr);
}

} // namespace
