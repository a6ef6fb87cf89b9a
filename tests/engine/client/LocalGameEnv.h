// The client of this process and the local server on our map with our sgame,
// joined through the loopback queues, for the client's in-process game tests;
// the frame clock is the test's.
#pragma once

#include <gtest/gtest.h>

#include "engine/client/Client.h"
#include "engine/client/ClientApplication.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/network/net.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/ServerTestEnv.h"

namespace ClientTest {

class LocalGameEnv : public ServerTest::ServerEnv {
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

    // The map started and the client in it, with the table the game gave the
    // server installed as the client's module would.
    void EnterMap() {
        StartMap();
        MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, MSG_PlayerStateFields(PS_TABLE_SERVER),
                                    MSG_PlayerStateSize(PS_TABLE_SERVER));
        for (int i = 0; i < 100 && cls.state != CA_ACTIVE; i++) Frames(1);
    }

    // The event loop's loopback step, client side first.
    void DeliverLoopback() { Application::GetClientApplication().DeliverLoopbackPackets(); }
    // Frames of 25 ms: server, loopback, client. With moduleClock the
    // client's server time follows the snapshots, as the module's clock would.
    void Frames(int count, bool moduleClock = false) {
        for (int i = 0; i < count; i++) {
            DeliverLoopback();
            clock.now += 25;
            Sys::RecordFrameTime(clock);
            SV_Frame(25);
            DeliverLoopback();
            if (moduleClock && clGame.snap.valid) cl.serverTime = clGame.snap.serverTime;
            CL_Frame(25);
        }
    }
};

} // namespace ClientTest
