// The client joins the local server of its own process through the loopback
// queues: the map start moves it to challenging, and the handshake, the game
// state and the snapshots carry it into the world; "disconnect" frees its slot.
#include <gtest/gtest.h>

#include "engine/client/LocalGameEnv.h"

namespace {

using LocalServerConnect = ClientTest::LocalGameEnv;

TEST_F(LocalServerConnect, MapStartCarriesTheClientIntoTheWorldAndDisconnectFreesItsSlot) {
    StartMap();
    EXPECT_EQ(cls.state, CA_CHALLENGING);
    EXPECT_EQ(cls.servername, "loopback");
    // The module of the client would install the table the game gave the server.
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, MSG_PlayerStateFields(PS_TABLE_SERVER),
                                MSG_PlayerStateSize(PS_TABLE_SERVER));
    for (int i = 0; i < 100 && cls.state != CA_ACTIVE; i++) Frames(1);
    ASSERT_EQ(cls.state, CA_ACTIVE);
    EXPECT_NE(CL_GameStateText(CS_SERVERINFO).find("\\mapname\\plaza"), std::string::npos);
    EXPECT_NE(CL_GameStateText(CS_SYSTEMINFO).find("sv_serverid"), std::string::npos);
    EXPECT_EQ(CL_ClientNum(), 0);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    Frames(10);
    EXPECT_TRUE(clGame.snap.valid);
    EXPECT_GT(clGame.snap.serverTime, 0);
    EXPECT_GE(clGame.snap.deltaNum, 0) << "later snapshots come as deltas";
    EXPECT_EQ(clGame.snap.ps.words[PS_CLIENTNUM_OFFSET / 4], CL_ClientNum());

    CL_Disconnect(true);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    Frames(2);
    EXPECT_NE(svs.clients[0].state, CS_ACTIVE);
}

// A restart in place, then the same map loaded again: the commands of the
// restart (its "map_restart" and the system info with the restart's server
// id) must not run again under the new game state, or the client keeps
// naming an old server id and the server keeps sending it game states.
TEST_F(LocalServerConnect, AMapLoadedAfterARestartTakesTheClientBackIntoTheGameOnce) {
    EnterMap();
    ASSERT_EQ(cls.state, CA_ACTIVE);
    Frames(4);
    EXPECT_EQ(Run("map_restart"), std::vector<std::string>{});
    Frames(10);
    ASSERT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(clGame.serverId, sv.serverId) << "the restart's system info reached the client";

    StartMap();
    for (int i = 0; i < 100 && cls.state != CA_ACTIVE; i++) Frames(1);
    ASSERT_EQ(cls.state, CA_ACTIVE);
    // From here on the client stays in the game: no game state comes again.
    const int gameStateSent = svs.clients[0].gamestateMessageNum;
    int framesOutOfGame = 0;
    for (int i = 0; i < 40; i++) {
        Frames(1);
        if (cls.state != CA_ACTIVE) framesOutOfGame++;
    }
    EXPECT_EQ(framesOutOfGame, 0);
    EXPECT_EQ(svs.clients[0].gamestateMessageNum, gameStateSent);
    EXPECT_EQ(clGame.serverId, sv.serverId);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_LT(svs.clients[0].ping, 999) << "the client's moves reach the new map";
}

} // namespace
