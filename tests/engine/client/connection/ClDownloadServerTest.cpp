// The client's downloads against the real server over UDP on 127.0.0.1:
// packages in blocks, by a redirect to an HTTP server the test starts, a
// failed redirect that falls back to blocks, then a new game state and the
// map load. The server's packages live in a folder the client does not see.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "engine/client/Client.h"
#include "engine/client/connection/ClDownloadReset.h"
#include "engine/client/connection/cl_download.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/server/NetFrontEnv.h"
#include "engine/server/sv_download.h"
#include "support/HttpServer.h"
#include "support/PakWriter.h"

namespace {

std::string PakWithBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(random());
    TestSupport::ZipEntry entry = TestSupport::ZipFile("data.bin", data);
    entry.stored = true;
    return TestSupport::ZipBytes({entry});
}

class ClDownloadServer : public ServerTest::NetFrontEnv {
protected:
    void SetUp() override {
        // Other client tests may leave a stopped clock or a pending kill.
        Cvar::SetValue("timescale", "1");
        Cvar::SetValue("sv_killserver", "0");
        NetFrontEnv::SetUp();
        // Several windows of blocks, and one small package.
        serverPaks.WriteFile("dl-big_1.0.dpk", PakWithBytes(20 * 2048 + 77, 7));
        serverPaks.WriteFile("dl-little_2.0.dpk", PakWithBytes(300, 8));
        FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg", serverPaks.Path()});
        FS::RefreshPaks();
        Cvar::SetValue("fs_extrapaks", "dl-big dl-little");
        StartMap();
        Cvar::SetValue("client.allowRemotePakDir", "1");
        Cvar_RegisterLegacy("cl_allowDownload", "1", 0);
        setenv("no_proxy", "*", 1);
        home.MakeDir("pkg");
        cls.state = CA_CONNECTED;
    }
    void TearDown() override {
        ClientTest::ResetDownloads();
        Cvar::SetValue("fs_extrapaks", "");
        Cvar::SetValue("client.allowRemotePakDir", "0");
        for (const char* name : {"sv_wwwDownload", "sv_wwwBaseURL"}) Cvar_ResetByName(name);
        NetFrontEnv::TearDown();
    }

    // A probe connected with its game state whose downloads the client's
    // download logic handles.
    Probe::Client& Client() {
        Probe::Client& probe = WithGameState("\\name\\downloader");
        EXPECT_TRUE(probe.HasGameState());
        probe.SetDownloadReader([](msg_t* msg) { CL_ParseDownload(msg); });
        CL_DownloadHooks hooks;
        hooks.addReliableCommand = [&probe](Str::StringRef text) { probe.AddCommand(text.str()); };
        hooks.writePacket = [&probe] { probe.SendMessage({}); };
        hooks.loadMap = [this] { loads++; };
        CL_SetDownloadHooks(hooks);
        // From here on the file system shows what the client has.
        FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg", home.Join("pkg")});
        FS::RefreshPaks();
        return probe;
    }

    // The game state's package step as the connection runs it (without
    // unloading: the server in this process still serves its packages).
    void GameState() {
        FS_LoadServerPaks(Cvar_StringValue("sv_paks"), false);
        CL_InitDownloads(FS::GetMissingPaks());
    }

    // Frames with the client's own step until the map loads, each new game
    // state handled; at most 20 seconds.
    void RunUntilLoaded(Probe::Client& probe) {
        int states = probe.GameStateCount();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (loads == 0 && std::chrono::steady_clock::now() < end) {
            Frames(1);
            CL_DownloadFrame();
            probe.SendMessage({});
            if (probe.GameStateCount() != states) {
                states = probe.GameStateCount();
                GameState();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(loads, 1);
        EXPECT_EQ(cls.state, CA_LOADING);
    }

    void ExpectFetched() {
        for (const char* file : {"dl-big_1.0.dpk", "dl-little_2.0.dpk"})
            EXPECT_TRUE(TestSupport::ReadWholeFile(home.Join(std::string("pkg/") + file)) ==
                        TestSupport::ReadWholeFile(serverPaks.Join(file)))
                << file;
        // The client's packages now load from its own copies.
        EXPECT_TRUE(FS::GetMissingPaks().empty());
        bool loaded = false;
        for (const FS::LoadedPakInfo& pak : FS::GetLoadedPaks())
            if (pak.path == home.Join("pkg/dl-big_1.0.dpk")) loaded = true;
        EXPECT_TRUE(loaded);
    }

    TestSupport::TempDir serverPaks;
    int loads = 0;
};

TEST_F(ClDownloadServer, MissingPackagesComeInBlocksThenTheMapLoads) {
    Probe::Client& probe = Client();
    GameState();
    EXPECT_EQ(cls.state, CA_DOWNLOADING);
    RunUntilLoaded(probe);
    ExpectFetched();
    EXPECT_EQ(probe.GameStateCount(), 2);
}

TEST_F(ClDownloadServer, ARedirectFetchesOverHttpAndAFailedOneFallsBackToBlocks) {
    TestSupport::HttpServer web;
    TestSupport::HttpServer::Response marker;
    marker.body = CL_PAKSERVER_MARKER;
    web.Set("/pkg/PAKSERVER", marker);
    TestSupport::HttpServer::Response little;
    little.body = TestSupport::ReadWholeFile(serverPaks.Join("dl-little_2.0.dpk"));
    web.Set("/pkg/dl-little_2.0.dpk", little);
    // dl-big is not on the web server: that redirect fails.
    Cvar_SetString("sv_wwwDownload", "1");
    Cvar_SetString("sv_wwwBaseURL", web.Url("/pkg").c_str());

    Probe::Client& probe = Client();
    GameState();
    RunUntilLoaded(probe);
    ExpectFetched();
    std::vector<std::string> requests = web.Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "/pkg/dl-little_2.0.dpk"), requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(), "/pkg/dl-big_1.0.dpk"), requests.end());
}

} // namespace
