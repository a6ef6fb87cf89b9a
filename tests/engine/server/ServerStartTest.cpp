// A server on our map with our sgame: the start and its banner, the two info
// configstrings, frames, failed starts, restarts, the operator commands and
// shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/collision/CollisionModel.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/server/ServerTestEnv.h"
#include "support/LogCapture.h"

namespace {

using ServerTest::ServerEnv;
using TestSupport::DropMessage;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each line keeps its own newline, so a text searched for in the result cannot match across the
// end of one line and the start of the next.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Adds nothing to ServerEnv: no map runs when a test begins, so each test picks when to call
// StartMap or run a map command, and can check what holds before the first start.
class ServerStart : public ServerEnv {};

TEST_F(ServerStart, MapStartsTheGameAndPublishesTheInfoStrings) {
    // Captures from before the start, since the banner is printed while StartMap runs.
    LogCapture log;
    StartMap();
    std::vector<std::string> lines = log.Lines();
    auto banner = std::find(lines.begin(), lines.end(), "----- Server Initialization -----");
    ASSERT_NE(banner, lines.end()) << log.Text();
    // Guards the dereference below: the banner could be the last captured line.
    ASSERT_NE(banner + 1, lines.end());
    EXPECT_EQ(*(banner + 1), "Map: plaza");
    EXPECT_TRUE(log.Has("-----------------------------------")) << log.Text();

    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_TRUE(SV_GameVM().IsActive());
    EXPECT_TRUE(Contains(sv.configstrings[CS_SERVERINFO], "\\mapname\\plaza")) << sv.configstrings[CS_SERVERINFO];
    EXPECT_TRUE(Contains(sv.configstrings[CS_SYSTEMINFO], "map-plaza_0.1")) << sv.configstrings[CS_SYSTEMINFO];
    EXPECT_TRUE(Contains(sv.configstrings[CS_SYSTEMINFO], "korvessa_0.52.1"));
    EXPECT_EQ(Cvar::GetValue("pakname"), "map-plaza");
    // The game read the map's six spawn points through the entity tokens.
    EXPECT_EQ(sv.configstrings[2], "sgame 6 spawn points");
    // Seven settle frames of 100 ms.
    EXPECT_EQ(sv.time, 700);
    // The 20 player slots and the map's door.
    EXPECT_EQ(sv.numEntities, 21);
    ASSERT_NE(sv.gentities, nullptr);
    EXPECT_EQ(sv.gentitySize, 512);
    // The collision map of the package: a solid floor under an open room.
    const vec3_t floor = {-128, 0, -260}, room = {-128, 0, 0};
    // Only the lowest bit, solid, is tested for the floor, so other content bits may be set there;
    // the room must have no contents at all.
    EXPECT_EQ(CM_PointContents(floor, 0) & 1, 1);
    EXPECT_EQ(CM_PointContents(room, 0), 0);
}

TEST_F(ServerStart, FramesRunTheGameAtTheServerRate) {
    StartMap();
    // The cases build on each other, starting from time 700 with nothing left over. At 40 fps a
    // frame is 25 ms: 10 ms only adds to the residual, and the next 15 ms complete a frame, giving
    // 750. At 20 fps, 120 ms hold two frames of 50 and leave 20. With sv_fps 0 a frame is 100 ms:
    // 20 + 100 runs one frame and leaves 20 again. Reordering the cases changes every expected
    // value.
    const struct {
        int fps, msec, timeAfter, residualAfter;
    } cases[] = {{40, 25, 725, 0}, {40, 10, 725, 10}, {40, 15, 750, 0}, {20, 120, 850, 20}, {0, 100, 950, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msec);
        Cvar_SetString("sv_fps", std::to_string(c.fps).c_str());
        SV_Frame(c.msec);
        EXPECT_EQ(sv.time, c.timeAfter);
        EXPECT_EQ(sv.timeResidual, c.residualAfter);
    }
    // sv_fps 0 became 10.
    EXPECT_EQ(Cvar_IntegerValue("sv_fps"), 10);
    Cvar_SetString("sv_fps", "40");
    std::vector<std::string> status = Run("sgame_status");
    ASSERT_EQ(status.size(), 1u);
    // Only the first 15 characters are compared, up to the time. They show that the game's own
    // clock followed sv.time through the frames above.
    EXPECT_EQ(status[0].substr(0, 15), "sgame: time 950");
}

TEST_F(ServerStart, AMapNoPackageHoldsChangesNothing) {
    StartMap();
    // A new start or a restart would change the id, so an equal id afterwards shows that the
    // running map was never touched.
    int serverId = sv.serverId;
    EXPECT_EQ(Run("map nosuchmap"), std::vector<std::string>{"Can't find map nosuchmap"});
    // A path that climbs out of the maps directory is refused like an unknown name, even though it
    // ends in the name of a map that exists.
    EXPECT_EQ(Run("devmap ../plaza"), std::vector<std::string>{"Can't find map ../plaza"});
    EXPECT_EQ(sv.serverId, serverId);
    EXPECT_EQ(Cvar::GetValue("mapname"), "plaza");
    EXPECT_TRUE(SV_GameVM().IsActive());
}

TEST_F(ServerStart, CheatsAndLayoutsFollowTheCommand) {
    Cvar::SetValue("g_layouts", "old");
    const struct {
        const char* command;
        const char* cheats;
        const char* layouts;
    } cases[] = {
        {"devmap plaza", "1", "old"},
        {"map plaza first second", "0", "first second"},
        {"devmap plaza", "1", "first second"},
        {"map plaza", "0", "first second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run(c.command), std::vector<std::string>{});
        NextFrame();
        EXPECT_EQ(Cvar::GetValue("sv_cheats"), c.cheats);
        EXPECT_EQ(Cvar::GetValue("g_layouts"), c.layouts);
        EXPECT_EQ(sv.state, SS_GAME);
    }
}

TEST_F(ServerStart, MapRestartRestartsInPlaceOncePerFrame) {
    StartMap();
    // The id of the full map start. A restart in place gives sv.serverId a new value but leaves
    // this one, so the two differ afterwards.
    int mapStartId = sv.restartedServerId;
    int bit = svs.snapFlagServerBit;
    int time = sv.time;
    Run("map_restart");
    int restartId = sv.serverId;
    EXPECT_NE(restartId, mapStartId);
    EXPECT_EQ(sv.restartedServerId, mapStartId);
    // The restart flips this bit, which snapshots carry so that clients can tell a restart
    // happened.
    EXPECT_EQ(svs.snapFlagServerBit, bit ^ 4);
    // The clock runs on through a restart in place: 700 from the start plus 700 more is 1400. A
    // full start would show 700 again.
    EXPECT_EQ(sv.time, time + 700);
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_TRUE(SV_GameVM().IsActive());
    // The restarted game located its data and read the map again.
    EXPECT_EQ(sv.configstrings[2], "sgame 6 spawn points");
    // Still in the same frame, so this restart is ignored. A second one would have moved the time
    // on and flipped the bit back to its first value.
    Run("map_restart");
    EXPECT_EQ(sv.time, time + 700);
    EXPECT_EQ(svs.snapFlagServerBit, bit ^ 4);
    // Lets the next restart through. It adds no server time itself: the total below is exactly two
    // restarts of 700 ms.
    NextFrame();
    Run("map_restart");
    EXPECT_EQ(sv.time, time + 1400);
}

TEST_F(ServerStart, RestartWithChangedSlotCountStartsTheMapAgain) {
    StartMap();
    Cvar_SetString("sv_maxclients", "8");
    // Created after StartMap, so the banner found below can only come from the restart.
    LogCapture log;
    Run("map_restart");
    EXPECT_TRUE(log.Has("sv_maxclients variable change — restarting.")) << log.Text();
    EXPECT_TRUE(log.Has("----- Server Initialization -----"));
    EXPECT_EQ(svs.clients.size(), 8u);
    // 700 and not 1400: the changed slot count turned the restart in place into a full start with
    // a new clock.
    EXPECT_EQ(sv.time, 700);
}

TEST_F(ServerStart, SlotCountStaysWithinBoundsAndAboveTheSlotsInUse) {
    StartMap();
    svs.clients[11].state = CS_CONNECTED;
    // Slot 11 is in use, so a setting of 4 is raised to 11 + 1 = 12; 100 is cut to 64; 30 lies
    // between the bounds and is taken as it is.
    const struct {
        const char* set;
        size_t slots;
    } cases[] = {{"4", 12}, {"100", 64}, {"30", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        Cvar_SetString("sv_maxclients", c.set);
        Run("map plaza");
        NextFrame();
        EXPECT_EQ(svs.clients.size(), c.slots);
        EXPECT_EQ(SV_MaxClients(), static_cast<int>(c.slots));
        // The connected slot was asked again and stays.
        EXPECT_EQ(svs.clients[11].state, CS_CONNECTED);
    }
}

TEST_F(ServerStart, ShutdownEndsTheGameAndTheRunningCommands) {
    StartMap();
    ASSERT_TRUE(Cmd::CommandExists("map_restart"));
    LogCapture log;
    SV_Shutdown("Server quit");
    EXPECT_TRUE(log.Has("----- Server Shutdown -----"));
    EXPECT_FALSE(SV_Running());
    EXPECT_FALSE(SV_GameVM().IsActive());
    EXPECT_EQ(sv.gentities, nullptr);
    EXPECT_TRUE(svs.clients.empty());
    // These commands exist only while a server runs, whereas status stays registered after the
    // shutdown.
    for (const char* name : {"fieldinfo", "heartbeat", "map_restart", "serverinfo", "systeminfo"})
        EXPECT_FALSE(Cmd::CommandExists(name)) << name;
    EXPECT_TRUE(Cmd::CommandExists("status"));
    // With the entity records gone, asking for one raises a drop error instead of returning a
    // pointer into nothing.
    EXPECT_THROW(SV_GentityNum(0), Sys::DropErr);
    // A second shutdown has nothing to do.
    LogCapture again;
    SV_Shutdown("again");
    EXPECT_FALSE(again.Has("Server Shutdown"));
}

TEST_F(ServerStart, StatusListsSlotsAndTheServerTime) {
    StartMap();
    svs.clients[4].state = CS_CONNECTED;
    svs.clients[4].netchan.remote.type = NETADR_LOOPBACK;
    svs.clients[4].netchan.qport = 1234;
    std::strcpy(svs.clients[4].name, "player");
    svs.clients[6].state = CS_ZOMBIE;
    svs.clients[6].netchan.remote.type = NETADR_LOOPBACK;
    // The shown time comes from svs.time, and the hours appear only when there are some: 7,507,000
    // ms is 02:05:07, while 249,000 ms is 04:09.
    const struct {
        int time;
        const char* shown;
    } cases[] = {{(2 * 3600 + 5 * 60 + 7) * 1000, "time:     02:05:07"}, {(4 * 60 + 9) * 1000, "time:     04:09"}};
    for (const auto& c : cases) {
        svs.time = c.time;
        std::string out = Joined(Run("status"));
        EXPECT_TRUE(Contains(out, c.shown)) << out;
        EXPECT_TRUE(Contains(out, "map:      plaza")) << out;
        // The zombie in slot 6 counts as a player here along with the connected slot 4.
        EXPECT_TRUE(Contains(out, "players:  2 / 20")) << out;
        EXPECT_TRUE(Contains(out, "  4     0  CONNECTED loopback               1234   player")) << out;
        EXPECT_TRUE(Contains(out, "  6     0     ZOMBIE")) << out;
        EXPECT_TRUE(Contains(out, "(end server status)")) << out;
    }
}

TEST_F(ServerStart, InfoCommandsPrintTheirSettings) {
    {
        LogCapture log;
        // Before any map has started the command is not registered yet.
        Run("serverinfo");
        EXPECT_TRUE(log.Has("Unknown command")) << log.Text();
    }
    StartMap();
    const struct {
        const char* command;
        const char* title;
        const char* line;
    } cases[] = {{"serverinfo", "Server info settings:", "mapname             plaza"},
                 {"systeminfo", "System info settings:", "sv_paks             "}};
    for (const auto& c : cases) {
        // Command output: to the running command's environment, all of it.
        std::vector<std::string> lines = Run(c.command);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.title);
        bool found = false;
        // Compares only the start of each line, because the value after sv_paks depends on the
        // packages loaded.
        for (const std::string& line : lines) found = found || line.compare(0, strlen(c.line), c.line) == 0;
        EXPECT_TRUE(found) << c.line;
        // One line per pair, every pair: as many lines as the info string has values.
        const char* info = Cvar_InfoString(c.command == std::string("serverinfo") ? CVAR_SERVERINFO : CVAR_SYSTEMINFO,
                                           false);
        // The extra one is the title line.
        EXPECT_EQ(lines.size(), 1 + InfoStringToMap(info).size());
    }
}

TEST_F(ServerStart, ACorruptMapDropsTheStart) {
    TestSupport::TempDir paks;
    // The file begins with IBSP, the magic of a real map, so the magic alone does not give it
    // away; what follows is no valid header.
    paks.WriteFile("map-broken_1.0.dpkdir/maps/broken.bsp", "IBSP not a map");
    // The built packages stay in the search path next to the temporary one, and the refresh makes
    // the new package known before the map command looks for it.
    FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg", paks.Path()});
    FS::RefreshPaks();
    std::string message = DropMessage([&] { Run("map broken"); });
    // DropMessage gives this text when nothing was dropped. Any other message passes, so the test
    // does not depend on the loader's wording.
    EXPECT_NE(message, "<no drop>");
    EXPECT_FALSE(SV_GameVM().IsActive());
}

TEST_F(ServerStart, AGameOfAnotherVersionIsRefused) {
    // The versions just below and just above the expected 3, so neither an older nor a newer game
    // is accepted.
    for (const char* version : {"2", "4"}) {
        SCOPED_TRACE(version);
        setenv("ORVANE_SGAME_TEST_ABI", version, 1);
        std::string message = DropMessage([&] { Run("map plaza"); });
        // Cleared before anything else starts a game, or the StartMap at the end would be refused
        // as well.
        unsetenv("ORVANE_SGAME_TEST_ABI");
        EXPECT_EQ(message, std::string("SGame ABI mismatch, expected 3, got ") + version);
        SV_Shutdown("refused");
        EXPECT_FALSE(SV_GameVM().IsActive());
        NextFrame();
    }
    // A refused game leaves nothing behind that stops a normal start in the same process.
    StartMap();
    EXPECT_EQ(sv.state, SS_GAME);
}

TEST_F(ServerStart, TheSyscallLogRecordsEveryMessageToTheGame) {
    // Set before the start, so that the first messages to the game are in the log too.
    Cvar::SetValue("vm.sgame.logSyscalls", "1");
    StartMap();
    SV_Frame(25);
    // The shutdown comes before the file is read, so the log also holds the messages of the game's
    // end.
    SV_Shutdown("done");
    Cvar::SetValue("vm.sgame.logSyscalls", "0");
    std::string log = TestSupport::ReadWholeFile(home.Join("sgame.syscallLog"));
    // Each record is looked for anywhere in the log; their order is not checked.
    for (const char* record : {"E->V start 0 0 ", "E->V end 0 0 ", "E->V start 0 1 ", "E->V start 2 0 ",
                               "E->V start 0 9 ", "E->V end 0 9 ", "V->E start 0 0 ", "V->E start 0 12 ",
                               "E->V start 0 2 "})
        EXPECT_TRUE(Contains(log, record)) << record;
}

TEST_F(ServerStart, MapCompletionOffersTheAvailableMaps) {
    Cmd::CompletionResult all = Cmd::CompleteArgument(Cmd::Args("map pl"), 1);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "plaza");
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("map x"), 1).empty());
    home.WriteFile("game/layouts/plaza/one.dat", "");
    // Only the .dat file is a layout: it is offered without its extension, and this one is left
    // out.
    home.WriteFile("game/layouts/plaza/two.txt", "");
    // The trailing space begins an empty second argument, which every layout of the map matches.
    Cmd::CompletionResult layouts = Cmd::CompleteArgument(Cmd::Args("devmap plaza "), 2);
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0].first, "one");
}

} // namespace
