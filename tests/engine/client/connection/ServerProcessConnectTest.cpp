// The client joins a server running in a second process over UDP on
// 127.0.0.1 (no IPv6, no LAN group, no masters): the program started with a
// map, and this process's client connecting to its port.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "engine/client/Client.h"
#include "engine/client/connection/ClDownloadReset.h"
#include "engine/client/connection/ConnectionEnv.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/network/net.h"
#include "engine/server/ServerTestEnv.h"
#include "support/PakWriter.h"
#include "support/ProgramRun.h"
#include "support/Progress.h"
#include "support/ServerPackets.h"
#include "support/TempDir.h"

namespace {

class ServerProcessConnect : public ServerTest::ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        Cvar_SetString("sv_killserver", "0");
        // The player-state table of our sgame, as the client's module would
        // install it: from a map start of our own, ended before connecting.
        StartMap();
        MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, MSG_PlayerStateFields(PS_TABLE_SERVER),
                                    MSG_PlayerStateSize(PS_TABLE_SERVER));
        SV_Shutdown("table taken");

        Cvar::SetValueForce("cl_running", "1");
        ASSERT_GT(ClientTest::OpenClientSocket(), 0);
        // Our packages are directories in the build tree.
        Cvar::SetValue("client.allowRemotePakDir", "1");
        CL_InitCommands();
        CL_RemoveCGameHost();
        CL_Init();
    }
    void TearDown() override {
        try {
            CL_Disconnect(true);
        } catch (const Sys::DropErr&) {
        }
        // A download leaves its progress cvars behind.
        ClientTest::ResetDownloads();
        server.reset();
        CL_RemoveCommands();
        Cvar::SetValue("client.allowRemotePakDir", "0");
        MSG_ClearPlayerStateTable(PS_TABLE_CLIENT);
        Cvar_SetString("net_enabled", "0");
        NET_Configure(true);
        Cvar::SetValueForce("cl_running", "0");
        ServerEnv::TearDown();
    }

    // The server is the program itself on the tests' display; building
    // every GLSL program is no part of these tests.
    void StartServer(int port, const std::vector<std::string>& extra = {}) {
        std::string portText = std::to_string(port);
        std::vector<std::string> args = {ORVANE_BINARY_DIR "/korvessa", "-homepath", home.Join("server"),
                                         "-set", "net_enabled", "9", "-set", "net_ip", "127.0.0.1",
                                         "-set", "net_port", portText, "-set", "sv_master1", "", "-set", "sv_master2", "",
                                         "-set", "vm.sgame.type", "3", "-set", "vm.cgame.type", "3",
                                         "-set", "sgame.logClients", "1", "-set", "r_lazyShaders", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("+devmap");
        args.push_back("plaza");
        server = std::make_unique<TestSupport::ProgramRun>(home.Join("server.log"));
        ASSERT_TRUE(server->Start(args, {"HOME=" + home.Path()}));
    }
    std::string Log() { return server ? server->Log() : std::string(); }
    testing::AssertionResult WaitForLog(const std::string& needle) { return server->WaitFor(needle); }
    // Client frames until done() holds; "" then, else the drop or the step
    // (what) that did not come while neither the server's output nor the
    // client's state moved.
    template <typename Done> std::string FramesUntil(const std::string& what, Done done) {
        TestSupport::ProgressWait wait(what);
        while (!done()) {
            std::string drop = Frame();
            if (!drop.empty()) return drop;
            if (!wait.GoOn(TestSupport::FileSize(home.Join("server.log")) * 16 + cls.state))
                return wait.Failure();
        }
        return "";
    }

    // One real-time client frame with the datagrams that arrived.
    std::string Frame() {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        try {
            TestSupport::DeliverPackets(&CL_PacketEvent);
            clock.now += 10;
            Sys::RecordFrameTime(clock);
            // In place of the client game module's time step.
            if (clGame.snap.valid) cl.serverTime = clGame.snap.serverTime;
            CL_Frame(10);
        } catch (const Sys::DropErr& err) {
            return err.message;
        }
        return "";
    }

    std::unique_ptr<TestSupport::ProgramRun> server;
};

TEST_F(ServerProcessConnect, ConnectsOverUdpIntoTheWorld) {
    std::random_device seed;
    int port = 40000 + static_cast<int>(seed() % 20000);
    StartServer(port);
    std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(WaitForLog("Opening IP socket: " + address)) << Log();
    ASSERT_TRUE(WaitForLog("-----------------------------------")) << Log();

    Cmd::ExecuteCommand("connect " + address);
    ASSERT_EQ(cls.state, CA_CONNECTING);
    bool wasChallenging = false, wasConnected = false;
    ASSERT_EQ(FramesUntil("the client's entry into the game", [&] {
                  wasChallenging |= cls.state == CA_CHALLENGING;
                  wasConnected |= cls.state >= CA_CONNECTED;
                  return cls.state == CA_ACTIVE;
              }),
              "")
        << Log();
    ASSERT_EQ(cls.state, CA_ACTIVE) << Log();
    EXPECT_TRUE(wasChallenging);
    EXPECT_TRUE(wasConnected);
    EXPECT_NE(CL_GameStateText(CS_SERVERINFO).find("\\mapname\\plaza"), std::string::npos);
    for (int i = 0; i < 20; i++) ASSERT_EQ(Frame(), "");
    EXPECT_TRUE(clGame.snap.valid);
    EXPECT_EQ(clGame.snap.ps.words[PS_CLIENTNUM_OFFSET / 4], CL_ClientNum());
    // The client's moves reach the game in the other process (whose own
    // client holds slot 0).
    ASSERT_EQ(FramesUntil("the client's moves in the server's game",
                          [&] { return Log().find("sgame: client 1 think") != std::string::npos; }),
              "");
    EXPECT_NE(Log().find("sgame: client 1 think"), std::string::npos) << Log();
}

// A package only the server has comes to the client in blocks inside the
// server messages; then the game state comes again and the client enters.
TEST_F(ServerProcessConnect, AMissingPackageComesInBlocksAndTheClientEnters) {
    std::string data(9000, '\0');
    std::mt19937 random(11);
    for (char& c : data) c = static_cast<char>(random());
    TestSupport::ZipEntry entry = TestSupport::ZipFile("data.bin", data);
    entry.stored = true;
    std::string pak = TestSupport::ZipBytes({entry});
    home.MakeDir("serverpaks");
    home.WriteFile("serverpaks/dl-extra_1.0.dpk", pak);
    home.MakeDir("pkg");
    FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg", home.Join("pkg")});
    FS::RefreshPaks();
    Cvar_RegisterLegacy("cl_allowDownload", "1", 0);
    Cvar_SetString("cl_allowDownload", "1");

    std::random_device seed;
    int port = 40000 + static_cast<int>(seed() % 20000);
    StartServer(port, {"-pakpath", home.Join("serverpaks"), "-set", "fs_extrapaks", "dl-extra"});
    std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(WaitForLog("Opening IP socket: " + address)) << Log();
    ASSERT_TRUE(WaitForLog("-----------------------------------")) << Log();

    Cmd::ExecuteCommand("connect " + address);
    bool downloaded = false;
    ASSERT_EQ(FramesUntil("the client's entry into the game after the download", [&] {
                  downloaded |= cls.state == CA_DOWNLOADING;
                  return cls.state == CA_ACTIVE;
              }),
              "")
        << Log();
    ASSERT_EQ(cls.state, CA_ACTIVE) << Log();
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(TestSupport::ReadWholeFile(home.Join("pkg/dl-extra_1.0.dpk")) == pak);
    EXPECT_TRUE(FS::GetMissingPaks().empty());
}

} // namespace
