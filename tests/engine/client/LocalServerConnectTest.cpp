// The client joins the local server of its own process through the loopback
// queues: the map start moves it to challenging, and the handshake, the game
// state and the snapshots carry it into the world; "disconnect" frees its slot.
#include <gtest/gtest.h>

#include "engine/client/Client.h"
#include "engine/client/ClientApplication.h"
#include "engine/client/cl_cgame_state.h"
#include "engine/client/cl_main.h"
#include "engine/network/net.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/ServerTestEnv.h"

namespace {

class LocalServerConnect : public ServerTest::ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        // A demo started without a client asks for the end of a server that
        // never ran; that request must not end this test's server.
        Cvar_SetString("sv_killserver", "0");
        Cvar::SetValueForce("cl_running", "1");
        CL_InitCommands();
        CL_Init();
        SV_SetMapLoadingHook(&CL_MapLoading);
    }
    void TearDown() override {
        try {
            CL_Disconnect(true);
        } catch (const Sys::DropErr&) {
        }
        SV_SetMapLoadingHook(nullptr);
        CL_RemoveCommands();
        MSG_ClearPlayerStateTable(PS_TABLE_CLIENT);
        ServerEnv::TearDown();
        Cvar::SetValueForce("cl_running", "0");
    }

    // The event loop's loopback step, client side first.
    void DeliverLoopback() { Application::GetClientApplication().DeliverLoopbackPackets(); }
    void Frames(int count) {
        for (int i = 0; i < count; i++) {
            DeliverLoopback();
            clock.now += 25;
            Sys::RecordFrameTime(clock);
            SV_Frame(25);
            DeliverLoopback();
            CL_Frame(25);
        }
    }
};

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

} // namespace
