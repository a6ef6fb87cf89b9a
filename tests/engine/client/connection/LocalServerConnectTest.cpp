// The client joins the local server of its own process through the loopback
// queues: the map start moves it to challenging, and the handshake, the game
// state and the snapshots carry it into the world; "disconnect" frees its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "engine/client/LocalGameEnv.h"
#include "engine/core/Cvar.h"
#include "support/LogCapture.h"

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
    // The restart says nothing of its own; our game greets the player again.
    for (const std::string& line : Run("map_restart"))
        EXPECT_NE(line.find(" entered the game"), std::string::npos) << line;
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

// Chat lines around the limits on their way: the client keeps a command of
// at most 1023 characters and its writer sends it, the server reads it whole
// and the message after it stays in step (no "bad command byte"), and our
// game's announcement of it fits one server command, cut where it must be.
TEST_F(LocalServerConnect, CommandsUpToTheLimitArriveWholeAndLongerOnesCut) {
    EnterMap();
    ASSERT_EQ(cls.state, CA_ACTIVE);
    const int limit = MAX_STRING_CHARS - 1;
    const std::string prefix = "print \"" + Cvar::GetValue("name") + "^*: ";
    for (int length : {1000, 1013, 1017, 1018, 1019, 1022, 1023, 1024, 1025, 1100, 4000}) {
        SCOPED_TRACE(length);
        const std::string command = "say " + std::string(static_cast<size_t>(length) - 4, 'x');
        const std::string expected = command.substr(0, static_cast<size_t>(limit));
        LogCapture log;
        const int commandsBefore = CL_ServerCommandSequence();
        CL_AddReliableCommand(command);
        CL_AddReliableCommand("say next");
        for (int i = 0; i < 40 && svs.clients[0].lastClientCommand < clc.reliableSequence; i++) Frames(1);
        ASSERT_EQ(svs.clients[0].lastClientCommand, clc.reliableSequence);
        EXPECT_FALSE(log.Has("bad command byte"));
        EXPECT_FALSE(log.Has("missing clc_EOF"));
        Frames(2);
        std::vector<std::string> prints;
        for (int n = commandsBefore + 1; n <= CL_ServerCommandSequence(); n++)
            if (CL_ServerCommandText(n).compare(0, prefix.size(), prefix) == 0) prints.push_back(CL_ServerCommandText(n));
        ASSERT_EQ(prints.size(), 2u);
        const size_t room = 1022 - prefix.size() - 2;
        EXPECT_EQ(prints[0], prefix + expected.substr(4, room) + "\n\"");
        EXPECT_EQ(prints[1], prefix + "next\n\"");
    }
    EXPECT_EQ(cls.state, CA_ACTIVE);
}

// The server's reports over the frames it serves to the client of this
// process: the bandwidth report of "sv_showAverageBPS" against the sizes of
// the messages the client's slot recorded, and the load behind "serverload".
class ServedFrames : public ClientTest::LocalGameEnv {
protected:
    void TearDown() override {
        Cvar_SetString("sv_showAverageBPS", "0");
        Cvar::SetValue("sgame.entities", "0");
        Cvar::SetValue("logs.logLevel.default", "notice");
        LocalGameEnv::TearDown();
    }
    // One frame; the bytes the server counted for it, which must be those
    // of the one message the client's slot was sent in it: its recorded
    // size, and the end byte, which may take one more byte.
    int ServedFrame() {
        const client_t& cl = svs.clients[0];
        int before = cl.netchan.outSequence;
        Frames(1);
        EXPECT_EQ(cl.netchan.outSequence - before, 1) << "a loopback client is served every frame";
        int size = cl.frames[(cl.netchan.outSequence - 1) & PACKET_MASK].messageSize;
        int counted = sv.bandwidth.frameTotal;
        EXPECT_GE(counted, size);
        EXPECT_LE(counted, size + 1);
        return counted;
    }
};

TEST_F(ServedFrames, TheBandwidthReportAveragesTheLastTwentyServedFrames) {
    // Entities that move give messages of changing sizes.
    Cvar::SetValue("sgame.entities", "4");
    EnterMap();
    ASSERT_EQ(cls.state, CA_ACTIVE);
    Cvar_SetString("sv_showAverageBPS", "1");
    Cvar::SetValue("logs.logLevel.default", "debug");
    LogCapture log;
    // The report counts frames from the setting on; the first of its
    // window may have come before.
    std::vector<int> sizes;
    const std::regex report(
        "bpspc\\(([0-9]+)\\) bps\\(([0-9]+)\\) pk\\(([0-9]+)\\) ubps\\(([0-9]+)\\) upk\\(([0-9]+)\\)");
    std::vector<std::string> lines;
    for (int i = 0; i < 60; i++) sizes.push_back(ServedFrame());
    for (const std::string& line : log.Lines())
        if (line.find("bpspc(") != std::string::npos) lines.push_back(line);
    // Every twentieth served frame, each over the twenty frames before it.
    ASSERT_EQ(lines.size(), 3u) << log.Text();
    int highest = 0;
    for (size_t r = 0; r < lines.size(); r++) {
        SCOPED_TRACE(lines[r]);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[r], m, report));
        int sum = 0;
        for (size_t i = 20 * r; i < 20 * (r + 1); i++) {
            sum += sizes[i];
            highest = std::max(highest, sizes[i]);
        }
        char average[32];
        std::snprintf(average, sizeof(average), "%.0f", static_cast<float>(sum) * 0.05f);
        EXPECT_EQ(m[2].str(), std::string(average));
        // One client served: per client is all of it.
        EXPECT_EQ(m[1].str(), m[2].str());
        EXPECT_EQ(std::stoi(m[3]), highest);
        // Coding saves little on these messages: uncompressed totals many
        // times the sent ones would add up more than one frame each.
        EXPECT_GE(std::stoi(m[4]), std::stoi(m[2]) / 2);
        EXPECT_LE(std::stoi(m[4]), 3 * std::stoi(m[2]));
        EXPECT_LE(std::stoi(m[5]), 3 * highest);
    }
}

TEST_F(ServedFrames, TheLoadIsKnownAfterSixSamplesOfServedFrames) {
    EnterMap();
    ASSERT_EQ(cls.state, CA_ACTIVE);
    const int before = svs.frameTimeCount + svs.loadSampleCount * LOAD_SAMPLE_FRAMES;
    // Seven samples of frames make the first load.
    const int needed = (LOAD_SAMPLES + 1) * LOAD_SAMPLE_FRAMES - before;
    ASSERT_GT(needed, 0);
    for (int i = 0; i < needed - 1; i++) {
        clock.now += 25;
        Sys::RecordFrameTime(clock);
        SV_Frame(25);
    }
    EXPECT_EQ(svs.serverLoad, -1);
    EXPECT_EQ(svs.loadSampleCount, LOAD_SAMPLES);
    SV_Frame(25);
    EXPECT_EQ(svs.loadSampleCount, LOAD_SAMPLES + 1);
    EXPECT_GE(svs.serverLoad, 0);
    EXPECT_LE(svs.serverLoad, 100 * 1000) << "frames of 25 ms at most a second long";
}

// How far back a snapshot may be coded against what the client has: 28
// messages, and only against a message the client acknowledged.
TEST_F(ServedFrames, ASnapshotIsCodedAgainstAtMostTheTwentyEighthMessageBack) {
    Cvar::SetValue("sgame.entities", "2");
    EnterMap();
    ASSERT_EQ(cls.state, CA_ACTIVE);
    // Every message of the last 32 reached the client.
    Frames(40);
    client_t& cl = svs.clients[0];
    const struct {
        const char* what;
        int back; // the acknowledged message, counted back from the next one
        int delta; // 0: a full snapshot
    } cases[] = {
        {"the message before", 1, 1},
        {"28 back", 28, 28},
        {"29 back", 29, 0},
        {"the next message itself", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frames(2);
        int sequence = cl.netchan.outSequence;
        cl.deltaMessage = sequence - c.back;
        SV_SendClientSnapshot(cl);
        DeliverLoopback();
        ASSERT_EQ(clGame.snap.messageNum, sequence) << "the client took the snapshot";
        EXPECT_EQ(clGame.snap.deltaNum, c.delta ? sequence - c.delta : -1);
    }
    // Nothing acknowledged: full.
    Frames(2);
    cl.deltaMessage = -1;
    SV_SendClientSnapshot(cl);
    DeliverLoopback();
    EXPECT_EQ(clGame.snap.deltaNum, -1);
}

// A server that has run long: its time, or its count of entity states
// copied into snapshots, just below the limit at which it starts its map
// again. The game goes on, in deltas, up to the limit; then the frame drops
// with the reason and leaves the map's start queued, and the client is in
// the game again once the host has handled the drop and run the queue.
TEST_F(ServedFrames, NearItsLimitsTheServerPlaysOnThenStartsItsMapAgain) {
    const struct {
        const char* reason;
        bool time;
        const char* start;
        const char* cheats;
    } cases[] = {
        {"Restarting server due to time wrapping", true, "devmap plaza", "1"},
        {"Restarting server due to numSnapshotEntities wrapping", false, "map plaza", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        Cvar::SetValue("sgame.entities", "4");
        Run(c.start);
        NextFrame();
        MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, MSG_PlayerStateFields(PS_TABLE_SERVER),
                                    MSG_PlayerStateSize(PS_TABLE_SERVER));
        for (int i = 0; i < 100 && cls.state != CA_ACTIVE; i++) Frames(1);
        ASSERT_EQ(cls.state, CA_ACTIVE);
        Frames(10);
        // About a second of frames from the limit: 25 ms frames, and each
        // snapshot copies the four entities.
        if (c.time)
            svs.time = 0x70000000 - 1000;
        else
            svs.nextSnapshotEntities = 0x7ffffffe - svs.numSnapshotEntities - 40 * 4;
        std::string drop;
        int frames = 0, deltas = 0;
        for (; frames < 400 && drop.empty(); frames++) {
            try {
                Frames(1);
            } catch (const Sys::DropErr& err) {
                drop = err.message;
                break;
            }
            if (clGame.snap.deltaNum > 0) deltas++;
        }
        EXPECT_EQ(drop, c.reason);
        EXPECT_GE(frames, 30) << "the game went on up to the limit";
        EXPECT_GE(deltas, frames - 2) << "snapshots near the limit are coded against the ones before";

        // What the host's handling of the drop does to the server and client.
        SV_Shutdown("Server crashed: " + drop);
        CL_Disconnect(true);
        Cmd::ExecuteCommandBuffer();
        ASSERT_TRUE(SV_Running()) << "the queued map start";
        EXPECT_EQ(Cvar::GetValue("sv_cheats"), c.cheats) << "the same game again";
        EXPECT_EQ(svs.nextSnapshotEntities, 0);
        EXPECT_LT(svs.time, 1000);
        // The client's module would install the game's table again.
        MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, MSG_PlayerStateFields(PS_TABLE_SERVER),
                                    MSG_PlayerStateSize(PS_TABLE_SERVER));
        for (int i = 0; i < 100 && cls.state != CA_ACTIVE; i++) Frames(1);
        EXPECT_EQ(cls.state, CA_ACTIVE);
        CL_Disconnect(true);
        SV_Shutdown("next case");
    }
}

} // namespace
