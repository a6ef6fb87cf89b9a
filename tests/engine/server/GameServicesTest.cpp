// The sgame's service calls, made by our sgame in script mode: each row is a
// script, its printed answers or the drop that refuses it.
#include <gtest/gtest.h>

#include <cstring>

#include "common/SGameMessages.h"
#include "engine/collision/CollisionModel.h"
#include "engine/core/Crypto.h"
#include "engine/server/ServerTestEnv.h"
#include "support/BspWriter.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"
#include "support/ScriptRows.h"

namespace {

using ServerTest::ServerEnv;

// Drives the server's game services from inside a started map: each script line makes one call,
// and its printed answer, named after the call, is compared with the expected text. Calls that
// must be refused are checked by the message of the drop they cause. Tables of scripts go through
// Check, while tests that look at the host's own state start the map themselves, run a script and
// then read the globals such as svs, sv and the collision areas. Those globals and the cvars
// outlive a single script, so tests that change a setting or install a sink put it back.
class GameServices : public ServerEnv {
protected:
    using Row = TestSupport::ScriptRow;

    // A row holds a script, its expected answers and, for a refusal, the drop message with the
    // answers left empty. The last callback ignores its flag, so the shutdown is the same
    // whichever value it gets.
    void Check(const std::vector<Row>& rows) {
        TestSupport::CheckScriptRows(
            rows, [&] { StartMap(); }, [&](const char* script) { return Script(script); },
            // A refused module is ended by the drop's handling.
            [](bool) { SV_Shutdown("next row"); });
    }

    static std::string Repeat(char c, size_t n) { return std::string(n, c); }
};

TEST_F(GameServices, ConfigstringsAndInfoTexts) {
    // A buffer size counts the terminating zero: size 3 leaves two characters of "hello", size 1
    // leaves none. Index 1023 is the last one accepted and 1024 the first refused. In the last row
    // no script line sets string 2, so its text must come from the map's start.
    Check({
        {"setcs 5 hello\ngetcs 5 3\ngetcs 5 1\ngetcs 5 100", {"setcs: ", "getcs: he", "getcs: ", "getcs: hello"}},
        {"getcs 1023 10", {"getcs: "}},
        {"getcs 1024 10", {}, "SV_GetConfigstring: bad index 1024"},
        {"getcs -1 10", {}, "SV_GetConfigstring: bad index -1"},
        {"getcs 5000 0", {}, "SV_GetConfigstring: bufferSize == 0"},
        {"setcs 1024 x", {}, "SV_SetConfigstring: bad index 1024"},
        {"setuserinfo 3 \\name\\bob\\rate\\25000\ngetuserinfo 3 1024\ngetuserinfo 3 10",
         {"setuserinfo: ", "getuserinfo: \\name\\bob\\rate\\25000", "getuserinfo: \\name\\bob"}},
        {"getuserinfo 20 10", {}, "SV_GetUserinfo: bad index 20"},
        {"getuserinfo 0 -1", {}, "SV_GetUserinfo: bufferSize == -1"},
        {"setuserinfo -1 x", {}, "SV_SetUserinfo: bad index -1"},
        {"getserverinfo 0", {}, "SV_GetServerinfo: bufferSize == 0"},
        {"noop\ngetcs 2 64", {"noop: ", "getcs: sgame 6 spawn points"}},
    });
}

TEST_F(GameServices, ServerInfoIsCutToTheBuffer) {
    StartMap();
    std::string info = Cvar_InfoString(CVAR_SERVERINFO, false);
    // More than 8 characters are needed, or the buffer of 9 below would hold the whole text and
    // nothing would be cut.
    ASSERT_GT(info.size(), 8u);
    EXPECT_EQ(Script("getserverinfo 9\ngetserverinfo 100000"),
              (std::vector<std::string>{"getserverinfo: " + info.substr(0, 8), "getserverinfo: " + info}));
}

TEST_F(GameServices, TheModuleSizesNoReplyBeyondOurCap) {
    StartMap();
    std::string big = Repeat('x', 1000);
    // Set from the host's side, so the string exists before the script runs. The script then asks
    // with the largest 32-bit int as buffer size and must still get just these 1000 characters.
    SV_SetConfigstring(7, big.c_str());
    std::vector<std::string> out = Script("getcs 7 2147483647");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "getcs: " + big);
}

TEST_F(GameServices, ClientsAndTheirCommands) {
    // Bad client numbers are not treated alike: getusercmd and pubkey drop, while servercmd and
    // drop answer as usual for numbers such as 20, 25 or -3.
    Check({
        {"getusercmd 64", {}, "SV_GetUsercmd: bad clientNum:64"},
        {"getusercmd 0", {"getusercmd: 0 0"}},
        {"servercmd -3 x\nservercmd 20 x\nservercmd 1 x", {"servercmd: ", "servercmd: ", "servercmd: "}},
        {"pubkey 0 0", {}, "SV_GetPlayerPubkey: size == 0"},
        {"pubkey 99 10", {}, "SV_GetPlayerPubkey: bad clientNum 99"},
        {"pubkey 2 10", {"pubkey: "}},
        {"drop 25 gone\ndrop -1 gone", {"drop: ", "drop: "}},
    });
}

TEST_F(GameServices, CommandsForTheServerItselfAreLogged) {
    StartMap();
    LogCapture log;
    // Client -2 addresses the server itself and -1 everybody. The two spaces in "all of  you" come
    // out as one in the logged broadcast.
    EXPECT_EQ(Script("servercmd -2 \"print_tr the_game_is_here\"\nservercmd -1 \"print all of  you\""),
              (std::vector<std::string>{"servercmd: ", "servercmd: "}));
    EXPECT_TRUE(log.Has("the_game_is_here")) << log.Text();
    EXPECT_FALSE(log.Has("Broadcast: the_game_is_here")) << log.Text();
    EXPECT_TRUE(log.Has("Broadcast: all of you")) << log.Text();
}

TEST_F(GameServices, BotsTakeSlotsAndReadTheirCommands) {
    // botcmd answers 1 and the text when a command was waiting, otherwise 0. A read uses up its
    // command even when the buffer cuts it: size 4 returns "sec" of "second", and the next read
    // finds nothing, not the rest. Both botfree and drop make slot 1 available again.
    Check({
        {"botalloc\nbotalloc", {"botalloc: 1", "botalloc: 2"}},
        {"botcmd 1 1024", {"botcmd: 0 "}},
        {"botalloc\nservercmd 1 hello\nservercmd 1 second\nbotcmd 1 1024\nbotcmd 1 4\nbotcmd 1 1024",
         {"botalloc: 1", "servercmd: ", "servercmd: ", "botcmd: 1 hello", "botcmd: 1 sec", "botcmd: 0 "}},
        {"botalloc\nservercmd 1 hello\nbotcmd 1 0", {"botalloc: 1", "servercmd: ", "botcmd: 1 "}},
        {"botcmd 64 1024", {}, "SV_BotGetConsoleMessage: bad clientNum 64"},
        {"botcmd -1 1024", {}, "SV_BotGetConsoleMessage: bad clientNum -1"},
        {"botalloc\nbotfree 1\nbotalloc", {"botalloc: 1", "botfree: ", "botalloc: 1"}},
        {"botalloc\ndrop 1 bye\nbotalloc", {"botalloc: 1", "drop: ", "botalloc: 1"}},
        {"botfree 70", {}, "SV_BotFreeClient: bad clientNum: 70"},
    });
}

TEST_F(GameServices, BotSlotsSkipThePrivateOnes) {
    const struct {
        const char* privateClients;
        // The first bot slot is the larger of 1 and the private count: 0 and 1 both give slot 1, 5
        // gives slot 5. With all 20 slots private none is left and the answer is -1.
        const char* answer;
    } cases[] = {{"0", "botalloc: 1"}, {"1", "botalloc: 1"}, {"5", "botalloc: 5"}, {"20", "botalloc: -1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.privateClients);
        Cvar::SetValue("sv_privateClients", c.privateClients);
        StartMap();
        EXPECT_EQ(Script("botalloc"), std::vector<std::string>{c.answer});
        SV_Shutdown("next");
    }
    // The last case leaves every slot private, which would refuse bots to a later test.
    Cvar::SetValue("sv_privateClients", "0");
}

TEST_F(GameServices, TheBotSlotIsAnActiveBotWithItsEntity) {
    StartMap();
    ASSERT_EQ(Script("botalloc"), std::vector<std::string>{"botalloc: 1"});
    const client_t& bot = svs.clients[1];
    EXPECT_EQ(bot.state, CS_ACTIVE);
    EXPECT_TRUE(SV_IsActiveBot(bot));
    EXPECT_EQ(bot.rate, 16384);
    ASSERT_EQ(bot.gentity, SV_GentityNum(1));
    // Read from the entity's own memory, so it checks that the game filled in the entity, not just
    // that the host's pointer fits the slot.
    EXPECT_EQ(SV_ReadInt(bot.gentity, SGame::ENTITY_NUMBER_OFFSET), 1);
    // Broadcasts skip active bots.
    int sequence = bot.reliableSequence;
    SV_SendServerCommand(nullptr, "print hello");
    // A reliable command queued for this client would have raised its counter.
    EXPECT_EQ(svs.clients[1].reliableSequence, sequence);
}

TEST_F(GameServices, DigestsAndTimes) {
    // fingerprint takes a length, a text and a buffer size: length 100 is held to the three
    // characters there are, and size 5 leaves four digits. The time fields run from seconds up to
    // the year, with months from 0 and years from 1900, so 11 prints as 12 and 126 as 2026. A time
    // that does not fit gives an empty answer, not a cut one. The refused records have month 12,
    // second 61, day 0 and weekday 7.
    Check({
        {"fingerprint 3 abcdef 33\nfingerprint 100 abc 33\nfingerprint 3 abc 5\nfingerprint -5 abc 33\n"
         "fingerprint 3 abc 0",
         {"fingerprint: 900150983CD24FB0D6963F7D28E17F72", "fingerprint: 900150983CD24FB0D6963F7D28E17F72",
          "fingerprint: 9001", "fingerprint: D41D8CD98F00B204E9800998ECF8427E", "fingerprint: "}},
        {"time 64 \"%Y-%m-%d %H:%M:%S\" 7 5 2 26 11 126 6 359 0\ntime 5 \"%Y-%m-%d\" 7 5 2 26 11 126 6 359 0\n"
         "time 0 \"%Y\" 7 5 2 26 11 126 6 359 0\ntime 2147483647 \"%Y\" 7 5 2 26 11 126 6 359 0",
         {"time: 2026-12-26 02:05:07", "time: ", "time: ", "time: 2026"}},
        {"time 64 %Y 7 5 2 26 12 126 6 359 0", {}, "SV_GetTimeString: time record out of range"},
        {"time 64 %Y 61 5 2 26 11 126 6 359 0", {}, "SV_GetTimeString: time record out of range"},
        {"time 64 %Y 0 0 0 0 0 126 0 0 0", {}, "SV_GetTimeString: time record out of range"},
        {"time 64 %Y 0 0 0 1 0 126 7 0 0", {}, "SV_GetTimeString: time record out of range"},
    });
}

// A 2048-bit modulus and one of 2044 bits.
std::string Modulus(int hexDigits) { return "c" + std::string(static_cast<size_t>(hexDigits - 2), '0') + "1"; }

TEST_F(GameServices, RsaChallengesNeedAUsableKey) {
    // The temporary string behind c_str() lives until this whole statement ends. Moving the rows
    // into a variable first would leave that pointer dangling.
    Check({
        {"rsa nothex", {"rsa: 0 0 0 same"}},
        {"rsa \"\"", {"rsa: 0 0 0 same"}},
        {("rsa " + Modulus(511)).c_str(), {"rsa: 0 0 0 same"}},
    });
}

TEST_F(GameServices, RsaChallengeEncryptsTheClearText) {
    RsaChallenge ok = SV_GenerateRsaChallenge(Modulus(512));
    EXPECT_EQ(ok.status, 1);
    EXPECT_FALSE(ok.clear.empty());
    EXPECT_FALSE(ok.encrypted.empty());
    EXPECT_NE(ok.clear, ok.encrypted);
    EXPECT_EQ(ok.clear.find_first_not_of("0123456789abcdef"), std::string::npos);
    // 490 hex digits are 245 bytes, which stays below the 256 bytes of a 2048-bit modulus.
    EXPECT_LE(ok.clear.size(), 490u);
    // Key length is judged by value, not by digits: "0000" and 511 digits make 515 characters but
    // still only 2044 bits. A minus sign spoils a key whose digits alone are accepted.
    const struct {
        std::string key;
    } refused[] = {{"zz"}, {Modulus(511)}, {"0000" + Modulus(511)}, {""}, {"-" + Modulus(512)}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.key);
        RsaChallenge r = SV_GenerateRsaChallenge(c.key);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.clear.empty());
        EXPECT_TRUE(r.encrypted.empty());
    }
    StartMap();
    std::vector<std::string> out = Script("rsa " + Modulus(512));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].substr(0, 7), "rsa: 1 ");
    EXPECT_EQ(out[0].substr(out[0].size() - 7), " differ");
}

TEST_F(GameServices, GameDataDescriptions) {
    // Room for 1024 entities of 512 bytes and 20 players of 120: 524288 + 2400 = 526688 bytes. The
    // rows below announce only 30 entities, yet one byte less is refused, so the full entity table
    // counts and not the announced number.
    const std::string exact = std::to_string(512 * 1024 + 120 * 20);
    const std::string short1 = std::to_string(512 * 1024 + 120 * 20 - 1);
    // Sizes 444 and 84 lie just under the accepted 448 and 88. 514 is refused although 512 passes,
    // so being large enough is not sufficient. An entity size of 1024 passes the parameter check
    // and fails on the region's size instead.
    Check({
        {"locate 1024 512 120\nlocate 0 448 88", {"locate: ", "locate: "}},
        {"locate 1025 512 120", {}, "SV_LocateGameData: Invalid game data parameters"},
        {"locate -1 512 120", {}, "SV_LocateGameData: Invalid game data parameters"},
        {"locate 10 6 120", {}, "SV_LocateGameData: Invalid game data parameters"},
        {"locate 10 514 120", {}, "SV_LocateGameData: Invalid game data parameters"},
        {"locate 10 444 120", {}, "SV_LocateGameData: Invalid game data parameters"},
        {"locate 10 512 84", {}, "SV_LocateGameData: Invalid game data parameters"},
        {"locate 10 512 -4", {}, "SV_LocateGameData: Invalid game data parameters"},
        {"locate 10 1024 120", {}, "SV_LocateGameData: Shared memory region too small"},
        {("locate_shm " + exact + " 30 512 120").c_str(), {"locate_shm: "}},
        {("locate_shm " + short1 + " 30 512 120").c_str(), {}, "SV_LocateGameData: Shared memory region too small"},
    });
}

TEST_F(GameServices, ARefusedRegionLeavesNoPointerIntoTheOldOne) {
    StartMap();
    ASSERT_NE(sv.gentities, nullptr);
    std::string message = TestSupport::DropMessage([&] { Script("locate_shm 4096 30 512 120"); });
    EXPECT_EQ(message, "SV_LocateGameData: Shared memory region too small");
    // The pointers set at the map's start led into the region being replaced, so a refusal has to
    // clear them, in each client too. Entity lookups then drop even for number 0.
    EXPECT_EQ(sv.gentities, nullptr);
    EXPECT_EQ(sv.gameClients, nullptr);
    for (const client_t& cl : svs.clients) EXPECT_EQ(cl.gentity, nullptr);
    EXPECT_THROW(SV_GentityNum(0), Sys::DropErr);
}

TEST_F(GameServices, AreaPortalsOfTheMap) {
    struct PortalRow {
        const char* script;
        bool connected;
        const char* drop;
    };
    // A negative area leaves the portal without effect, while area 2, beyond the map's two, drops.
    // In the fifth row a close comes before any open: it must not count below zero, or the open
    // after it would only bring the count back to zero and leave the areas apart.
    const PortalRow rows[] = {
        {"setarea 30 0 1\nportal 30 1", true, nullptr},
        {"setarea 30 0 -1\nportal 30 1", false, nullptr},
        {"setarea 30 -3 1\nportal 30 1", false, nullptr},
        {"setarea 30 0 1\nportal 30 1\nportal 30 0", false, nullptr},
        {"setarea 30 0 1\nportal 30 0\nportal 30 1", true, nullptr},
        {"setarea 30 0 2\nportal 30 1", false, "CM_AdjustAreaPortalState: bad area number"},
        {"portal 1024 1", false, "SV_GentityNum: bad num 1024"},
    };
    for (const PortalRow& row : rows) {
        SCOPED_TRACE(row.script);
        StartMap();
        // The game's door, the entity after the 20 player slots, stands open
        // in the doorway: closed first, the rooms are apart.
        ASSERT_TRUE(CM_AreaPairConnected(0, 1));
        Script("portal 20 0");
        ASSERT_FALSE(CM_AreaPairConnected(0, 1));
        std::string drop = TestSupport::DropMessage([&] { Script(row.script); });
        EXPECT_EQ(drop, row.drop ? row.drop : "<no drop>");
        // After an expected drop the connection is not checked, so the flag in those rows has no
        // meaning.
        if (!row.drop) EXPECT_EQ(CM_AreaPairConnected(0, 1), row.connected);
        SV_Shutdown("next");
    }
}

// A door whose brush model ends exactly on a plane the tree splits at: its
// box, taken as it is, would reach the leaves on one side only. The game
// links it a little wider, so it lies in both areas and opens the portal.
TEST_F(GameServices, ADoorEndingOnASplitPlaneOpensItsPortal) {
    // Two rooms behind the wall x in [-8, 8], the doorway's portal brush
    // filling [-8, 8] x [-64, 64] x [-64, 64]; the tree splits at x = -8 and
    // x = 8, and the brush's leaf is the east room's area.
    Bsp::MapBuilder map = Bsp::TwoAreaMap();
    // Stays -1 if no brush uses shader 1, which the assertion below catches before the number is
    // used.
    int portalBrush = -1;
    for (size_t b = 0; b < map.file.brushes.size(); b++)
        if (map.file.brushes[b].shaderNum == 1) portalBrush = static_cast<int>(b);
    ASSERT_GE(portalBrush, 0);
    // The model has the portal brush's exact box, no surfaces and that single brush.
    map.AddModel({-8, -64, -64}, {8, 64, 64}, static_cast<int>(map.file.surfaces.size()), 0, portalBrush, 1);
    // "*1" names the map's inline model 1, model 0 being the world, so the model added above must
    // have that index.
    map.file.entities += "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n";
    TestSupport::TempDir paks;
    TestSupport::WriteDirPak(paks.Join("map-doorway_1.0.dpkdir"), {{"maps/doorway.bsp", map.Bytes()}, {"DEPS", ""}});
    FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg", paks.Path()});
    FS::RefreshPaks();
    Run("map doorway");
    ASSERT_TRUE(SV_Running());
    // No script opens the door here: the game's own spawning of it has to connect the areas.
    EXPECT_TRUE(CM_AreaPairConnected(0, 1));
    SV_Shutdown("next");
    // Done while the temporary directory object still exists, as it is destroyed at the end of the
    // scope.
    FS::UnloadAllPaks();
}

TEST_F(GameServices, EntityTokensEndOnceTheMapIsRead) {
    // The game read every token at its start: the next says there are no more.
    Check({
        {"token\ntoken", {"token: 0 ", "token: 0 "}},
        {"debugdraw 100\ndebugdraw 0", {"debugdraw: ", "debugdraw: "}},
    });
}

// Kept outside the test because the sink is a plain function, which cannot capture a local. It
// outlives the test, which therefore clears it first.
std::vector<size_t> debugDrawSizes;
void RecordDebugDraw(std::vector<uint8_t> bytes) { debugDrawSizes.push_back(bytes.size()); }

TEST_F(GameServices, DebugDrawBytesGoToTheRenderersTaker) {
    StartMap();
    debugDrawSizes.clear();
    SV_GameVM().SetDebugDrawSink(&RecordDebugDraw);
    Script("debugdraw 100\ndebugdraw 0");
    SV_GameVM().SetDebugDrawSink(nullptr);
    // The empty call must arrive as well, as an entry of size 0.
    EXPECT_EQ(debugDrawSizes, (std::vector<size_t>{100, 0}));
}

TEST_F(GameServices, UnknownAndMalformedCalls) {
    // The upper 16 bits are the major number and the lower ones the call: 0x80000 is major 8, 0x15
    // is call 21. 0x0 and 0x6 are known calls sent without their arguments, so reading those
    // fails.
    Check({
        {"raw 0x15", {}, "Bad game system trap: 21"},
        {"raw 0x80000", {}, "Bad major game syscall number: 8"},
        {"raw 0x0", {}, "Reader: Unexpected end of message"},
        {"raw 0x6", {}, "IPC: Unexpected end of message"},
    });
}

TEST_F(GameServices, RefusalsOfNotAnsweredCallsStillEndTheGame) {
    StartMap();
    std::string message = TestSupport::DropMessage([&] { Script("raw 0x5"); });
    EXPECT_EQ(message, "IPC: Unexpected end of message");
    // The host can always shut the game down afterwards.
    SV_Shutdown("after a refusal");
    // The drop must not leave a half-ended module behind: after the shutdown the host counts it as
    // inactive.
    EXPECT_FALSE(SV_GameVM().IsActive());
}

} // namespace
