// A scripted hostile server (and a second host posing as one) against the
// client: answers from the wrong sender, system-info keys aimed at the
// engine's own cvars, oversized and disordered data, and text meant to run
// as commands. The client stays up and, where it must, unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "engine/client/connection/ConnectionEnv.h"
#include "engine/client/connection/cl_parse.h"
#include "support/LogCapture.h"

namespace ClientTest {
namespace {

using Texts = std::vector<std::string>;

int hostileCommandRuns = 0;
class HostileProbeCmd : public Cmd::StaticCmd {
public:
    HostileProbeCmd() : StaticCmd("hostile_probe", 0, "counts its runs") {}
    void Run(const Cmd::Args&) const override { hostileCommandRuns++; }
};
HostileProbeCmd hostileProbeCmd;

void WriteEntity(msg_t* msg, int number) {
    entityState_t zero{}, ent{};
    ent.number = number;
    ent.eType = 1;
    MSG_WriteDeltaEntity(msg, &zero, &ent, true);
}

// A snapshot whose entities the caller writes (numbers, then the end mark).
void WriteSnapshot(msg_t* msg, int serverTime, int delta, int areaBytes, int count,
                   const std::function<void(msg_t*)>& entities) {
    MSG_WriteByte(msg, 7);
    MSG_WriteLong(msg, serverTime);
    MSG_WriteByte(msg, delta);
    MSG_WriteByte(msg, 0);
    MSG_WriteByte(msg, areaBytes);
    for (int i = 0; i < areaBytes; i++) MSG_WriteByte(msg, 0xff);
    playerState_t ps{};
    ps.words[PS_COMMANDTIME_OFFSET / 4] = serverTime;
    MSG_WriteDeltaPlayerstate(msg, PS_TABLE_CLIENT, nullptr, &ps);
    MSG_WriteShort(msg, count);
    entities(msg);
    MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
}

class HostileServer : public ConnectionEnv {
protected:
    void SetUp() override {
        ConnectionEnv::SetUp();
        impostor = std::make_unique<ScriptedServer>(clientPort);
        MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, {{"commandTime", PS_COMMANDTIME_OFFSET, 32, 0}},
                                    MIN_PLAYERSTATE_SIZE);
        hostileCommandRuns = 0;
    }
    void TearDown() override {
        impostor.reset();
        MSG_ClearPlayerStateTable(PS_TABLE_CLIENT);
        ConnectionEnv::TearDown();
    }
    std::unique_ptr<ScriptedServer> impostor;
};

TEST_F(HostileServer, HandshakeAnswersCountOnlyFromTheServerBeingConnectedTo) {
    Cmd::ExecuteCommand("connect " + server->Address());
    Frame(1);
    server->Take();
    {
        LogCapture log;
        impostor->SendText("challengeResponse evil");
        Pump();
        EXPECT_TRUE(log.Has("Unwanted challenge response received."));
    }
    EXPECT_EQ(cls.state, CA_CONNECTING);
    EXPECT_EQ(clc.challenge, "");

    server->SendText("challengeResponse good");
    Pump();
    ASSERT_EQ(cls.state, CA_CHALLENGING);
    {
        LogCapture log;
        impostor->SendText("connectResponse");
        Pump();
        EXPECT_TRUE(log.Has("connectResponse from a different address. Ignored."));
    }
    EXPECT_EQ(cls.state, CA_CHALLENGING);

    // An error dialog or a disconnect from elsewhere ends nothing.
    impostor->SendText("print\n[err_dialog]You are banned.");
    EXPECT_EQ(Pump(), "");
    impostor->SendText("disconnect");
    EXPECT_EQ(Pump(), "");
    EXPECT_EQ(cls.state, CA_CHALLENGING);
    EXPECT_EQ(clc.serverMessage, "");

    // Echo answers only the server, so the client reflects nothing to others.
    impostor->SendText("echo \"getinfo x\"");
    server->SendText("echo pong");
    Pump();
    EXPECT_EQ(impostor->Take().texts, Texts{});
    EXPECT_EQ(server->Take().texts, Texts{"pong"});

    server->SendText("connectResponse");
    Pump();
    EXPECT_EQ(cls.state, CA_CONNECTED);
    // Sequenced packets from elsewhere are not the connection's.
    impostor->SendMessage([](msg_t* msg) { WriteGameState(msg, 0, {{0, "\\mapname\\evil"}}); });
    EXPECT_EQ(Pump(), "");
    EXPECT_EQ(cls.state, CA_CONNECTED);
}

TEST_F(HostileServer, SystemInfoSetsOnlyCvarsAServerMaySet) {
    // The module host registers "vm.cgame.type" itself: a flag added here
    // would outlive the test and bind the cgame tests' own setting.
    std::string cgameType = Cvar::GetValue("vm.cgame.type");
    Cvar::SetValue("vm.cgame.type", "2");
    Cvar_RegisterLegacy("hostile.rom", "kept", CVAR_ROM);
    Cvar_RegisterLegacy("hostile.cheat", "kept", CVAR_CHEAT);
    Cvar_RegisterLegacy("hostile.init", "kept", CVAR_INIT);
    Cvar_RegisterLegacy("hostile.systeminfo", "old", CVAR_SYSTEMINFO);
    Cvar_SetString("activeAction", "");
    std::string systemInfo =
        "\\sv_serverid\\77\\vm.cgame.type\\0\\rcon.client.password\\x\\developer\\1\\activeAction\\hostile_probe"
        "\\sv_master1\\evil.example\\cl_allowDownload\\0\\cl_timeout\\1\\hostile.rom\\new\\hostile.cheat\\new"
        "\\hostile.init\\new\\hostile.systeminfo\\new\\hostile.unknown\\created";
    Enter({{0, "\\mapname\\plaza"}, {1, systemInfo}});
    EXPECT_EQ(clGame.serverId, 77);
    EXPECT_EQ(Cvar::GetValue("hostile.systeminfo"), "new");
    EXPECT_EQ(Cvar::GetValue("hostile.unknown"), "created");
    for (const char* name : {"hostile.rom", "hostile.cheat", "hostile.init"}) EXPECT_EQ(Cvar::GetValue(name), "kept");
    EXPECT_EQ(Cvar::GetValue("vm.cgame.type"), "2");
    Cvar::SetValue("vm.cgame.type", cgameType);
    EXPECT_EQ(Cvar::GetValue("rcon.client.password"), "");
    EXPECT_EQ(Cvar::GetValue("developer"), "");
    EXPECT_EQ(Cvar::GetValue("activeAction"), "");
    EXPECT_EQ(Cvar::GetValue("sv_master1"), "");
    EXPECT_EQ(Cvar::GetValue("cl_allowDownload"), "1");
    EXPECT_EQ(Cvar::GetValue("cl_timeout"), "200");

    // The same through a configstring change.
    server->SendMessage([](msg_t* msg) {
        WriteServerCommand(msg, 1, "cs 1 \"\\\\sv_serverid\\\\78\\\\activeAction\\\\hostile_probe\"");
        WriteSnapshot(msg, 100, 0, 0, 0, [](msg_t*) {});
    });
    EXPECT_EQ(Pump(), "");
    EXPECT_EQ(Frame(1), "");
    EXPECT_EQ(clGame.serverId, 78);
    EXPECT_EQ(cls.state, CA_ACTIVE);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(hostileCommandRuns, 0);
    EXPECT_EQ(Cvar::GetValue("activeAction"), "");
}

TEST_F(HostileServer, ServerTextIsDataNeverAFormatNorACommand) {
    Connect();
    {
        LogCapture log;
        server->SendText("print\n%s%n%x ^1;hostile_probe\n");
        EXPECT_EQ(Pump(), "");
        EXPECT_TRUE(log.Has("%s%n%x ^1;hostile_probe"));
    }
    server->SendMessage([](msg_t* msg) {
        WriteGameState(msg, 0, {{0, "\\mapname\\x;hostile_probe"}, {5, "\";hostile_probe;\""}});
        WriteServerCommand(msg, 1, "print \"%s;hostile_probe\"");
        WriteServerCommand(msg, 2, "cs 6 \"a\\\";hostile_probe;\"");
        WriteSnapshot(msg, 100, 0, 0, 0, [](msg_t*) {});
    });
    EXPECT_EQ(Pump(), "");
    EXPECT_EQ(Frame(1), "");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(hostileCommandRuns, 0);
    EXPECT_EQ(CL_GameStateText(5), "\";hostile_probe;\"");
    EXPECT_EQ(CL_GameStateText(6), "a\";hostile_probe;");
}

struct OversizeCase {
    const char* what;
    std::function<void(msg_t*)> write;
    std::string drop;
};

void WriteRawString(msg_t* msg, size_t length) {
    for (size_t i = 0; i < length; i++) MSG_WriteByte(msg, 'x');
    MSG_WriteByte(msg, 0);
}

TEST_F(HostileServer, OversizedOrDisorderedDataIsADropWithAReason) {
    const OversizeCase cases[] = {
        {"configstring index",
         [](msg_t* m) { WriteGameState(m, 0, {{MAX_CONFIGSTRINGS, "x"}}); },
         "configstring > MAX_CONFIGSTRINGS"},
        {"configstring text",
         [](msg_t* m) {
             MSG_WriteByte(m, 2);
             MSG_WriteLong(m, 0);
             MSG_WriteByte(m, 3);
             MSG_WriteShort(m, 4);
             WriteRawString(m, BIG_INFO_STRING + 10);
         },
         "CL_ParseServerMessage: configstring longer than 8191 characters"},
        {"server command",
         [](msg_t* m) {
             MSG_WriteByte(m, 5);
             MSG_WriteLong(m, 1);
             WriteRawString(m, MAX_STRING_CHARS + 5);
         },
         "CL_ParseServerMessage: server command longer than 1023 characters"},
        {"bad game-state byte",
         [](msg_t* m) {
             MSG_WriteByte(m, 2);
             MSG_WriteLong(m, 0);
             MSG_WriteByte(m, 77);
         },
         "CL_ParseGamestate: bad command byte"},
        {"unknown opcode", [](msg_t* m) { MSG_WriteByte(m, 9); }, "CL_ParseServerMessage: Illegible server message 9"},
        {"area mask",
         [](msg_t* m) { WriteSnapshot(m, 10, 0, 33, 0, [](msg_t*) {}); },
         "CL_ParseSnapshot: Invalid size 33 for areamask."},
        {"entity count",
         [](msg_t* m) { WriteSnapshot(m, 10, 0, 0, 2000, [](msg_t*) {}); },
         "CL_ParsePacketEntities: 2000 entities is more than 1024"},
        {"entity order",
         [](msg_t* m) {
             WriteSnapshot(m, 10, 0, 0, 2, [](msg_t* e) {
                 WriteEntity(e, 5);
                 WriteEntity(e, 3);
             });
         },
         "CL_ParsePacketEntities: entity 3 after 5"},
        {"repeated entity",
         [](msg_t* m) {
             WriteSnapshot(m, 10, 0, 0, 2, [](msg_t* e) {
                 WriteEntity(e, 5);
                 WriteEntity(e, 5);
             });
         },
         "CL_ParsePacketEntities: entity 5 after 5"},
    };
    for (const OversizeCase& c : cases) {
        Enter();
        server->SendMessage(c.write);
        EXPECT_EQ(Pump(), c.drop) << c.what;
        EXPECT_EQ(cls.state, CA_DISCONNECTED) << c.what;
        server = std::make_unique<ScriptedServer>(clientPort);
    }
}

TEST_F(HostileServer, WellFormedSnapshotsBuildTheEntityListAndMakeTheClientActive) {
    Enter();
    server->SendMessage([](msg_t* msg) {
        WriteSnapshot(msg, 100, 0, 1, 2, [](msg_t* e) {
            WriteEntity(e, 3);
            WriteEntity(e, 5);
        });
    });
    ASSERT_EQ(Pump(), "");
    ASSERT_TRUE(clGame.snap.valid);
    int first = clGame.snap.messageNum;
    ASSERT_EQ(clGame.snap.entities.size(), 2u);
    // Against the first: 3 removed, 7 added, 5 unchanged.
    server->SendMessage([](msg_t* msg) {
        WriteSnapshot(msg, 150, 1, 1, 2, [](msg_t* e) {
            entityState_t three{};
            three.number = 3;
            three.eType = 1;
            MSG_WriteDeltaEntity(e, &three, nullptr, true);
            WriteEntity(e, 7);
        });
    });
    ASSERT_EQ(Pump(), "");
    ASSERT_EQ(clGame.snap.messageNum, first + 1);
    ASSERT_EQ(clGame.snap.entities.size(), 2u);
    EXPECT_EQ(clGame.snap.entities[0].number, 5);
    EXPECT_EQ(clGame.snap.entities[1].number, 7);
    EXPECT_EQ(clGame.snap.deltaNum, first);
    Frame(1);
    EXPECT_EQ(cls.state, CA_ACTIVE);

    clSnapshot_t snap;
    std::vector<std::string> commands;
    EXPECT_TRUE(CL_GetSnapshot(first, snap, commands));
    EXPECT_EQ(TestSupport::DropMessage([&] { CL_GetSnapshot(first + 2, snap, commands); }),
              "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");

    // A delta against a base the client no longer has is read and dropped.
    {
        LogCapture log;
        server->SendMessage([](msg_t* msg) { WriteSnapshot(msg, 200, 40, 0, 0, [](msg_t*) {}); });
        EXPECT_EQ(Pump(), "");
        EXPECT_TRUE(log.Has("Delta from invalid frame"));
    }
    EXPECT_EQ(clGame.snap.serverTime, 150);
}

// A server's last words to a client not in its game come without a
// snapshot: the "disconnect" among them ends the connection as it arrives,
// with the server's reason; other commands, and a disconnect that comes with
// a snapshot, wait for the snapshot that carries them.
TEST_F(HostileServer, ADisconnectWithoutASnapshotEndsTheConnectionAsItArrives) {
    const std::string reason = "Server crashed: VM: Failed to exec";
    const std::string dropped = "Server disconnected: " + reason;
    for (bool primed : {false, true}) {
        SCOPED_TRACE(primed ? "primed" : "connected");
        if (primed) Enter();
        else Connect();
        server->SendMessage([](msg_t* msg) { WriteServerCommand(msg, 1, "print \"hello\""); });
        EXPECT_EQ(Pump(), "");
        EXPECT_EQ(cls.state, primed ? CA_PRIMED : CA_CONNECTED);
        server->SendMessage([&](msg_t* msg) {
            WriteServerCommand(msg, 1, "print \"hello\"");
            WriteServerCommand(msg, 2, std::string("print ") + Cmd_QuoteString(reason.c_str()));
            WriteServerCommand(msg, 3, std::string("disconnect ") + Cmd_QuoteString(reason.c_str()));
        });
        EXPECT_EQ(Pump(), dropped);
        EXPECT_EQ(cls.state, CA_DISCONNECTED);
        EXPECT_EQ(Cvar::GetValue("com_errorMessage"), dropped);
        Cvar_SetString("com_errorMessage", "");
        server = std::make_unique<ScriptedServer>(clientPort);
    }

    Enter();
    server->SendMessage([&](msg_t* msg) {
        WriteServerCommand(msg, 1, std::string("disconnect ") + Cmd_QuoteString(reason.c_str()));
        WriteSnapshot(msg, 100, 0, 0, 0, [](msg_t*) {});
    });
    EXPECT_EQ(Pump(), "");
    EXPECT_EQ(cls.state, CA_PRIMED);
    // Without a module the client runs the snapshot's commands itself.
    EXPECT_EQ(Frame(1), dropped);
    Cvar_SetString("com_errorMessage", "");

    // A server that moves the sequence far on, to the top of its range:
    // only the commands held are looked at, at once.
    for (int sequence : {0x7f7f7f7f, 0x7fffffff}) {
        SCOPED_TRACE(sequence);
        server = std::make_unique<ScriptedServer>(clientPort);
        Connect();
        server->SendMessage([&](msg_t* msg) { WriteServerCommand(msg, sequence - 1, "print \"hello\""); });
        EXPECT_EQ(Pump(), "");
        server->SendMessage([&](msg_t* msg) {
            WriteServerCommand(msg, sequence, std::string("disconnect ") + Cmd_QuoteString(reason.c_str()));
        });
        EXPECT_EQ(Pump(), dropped);
        EXPECT_EQ(cls.state, CA_DISCONNECTED);
        Cvar_SetString("com_errorMessage", "");
    }
}

// A server message of one empty snapshot, parsed as message number.
void ParseSnapshotMessage(int number, int delta) {
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    MSG_WriteLong(&msg, 0);
    WriteSnapshot(&msg, 100, delta, 0, 0, [](msg_t*) {});
    MSG_WriteByte(&msg, 8);
    msg.readOffset = 0;
    msg.bitPos = 0;
    clc.serverMessageSequence = number;
    CL_ParseServerMessage(&msg);
}

// A played demo gives the message number of each record, any 32-bit value:
// differences of message numbers wrap at the ends of the range.
TEST_F(HostileServer, MessageNumbersAtTheEndsOfTheirRangeWrap) {
    Enter();
    auto parse = &ParseSnapshotMessage;
    struct Case {
        int number, delta;
        int deltaNum;
        bool valid;
    };
    const Case cases[] = {
        // A delta below the lowest number: the base would be near the top.
        {INT_MIN + 1, 7, INT_MAX - 5, false},
        {INT_MAX, 0, -1, true},
        // The next number after the top, against the top.
        {INT_MIN, 1, INT_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        LogCapture log;
        EXPECT_EQ(TestSupport::DropMessage([&] { parse(c.number, c.delta); }), "<no drop>");
        EXPECT_EQ(clGame.snap.messageNum == c.number, c.valid);
        if (c.valid) EXPECT_EQ(clGame.snap.deltaNum, c.deltaNum);
        if (!c.valid) EXPECT_TRUE(log.Has("Delta from invalid frame"));
    }
    clSnapshot_t snap;
    std::vector<std::string> commands;
    EXPECT_TRUE(CL_GetSnapshot(INT_MIN, snap, commands));
    // A module's number far below the current one is too old, not an overflow.
    clGame.snap.messageNum = INT_MAX;
    EXPECT_FALSE(CL_GetSnapshot(INT_MIN, snap, commands));
}

// A snapshot after a gap marks the ring's slots of the skipped numbers as
// holding nothing, also where the gap spans the top of the range, and a gap
// longer than the ring clears all of it; the other slots keep what they hold.
TEST_F(HostileServer, SkippedMessagesAcrossTheWrapLeaveNoValidSlot) {
    Enter();
    const struct {
        int before, after;
        int skipped; // slots left holding nothing: the numbers between, at most all but the new one
    } cases[] = {
        {INT_MAX - 2, INT_MIN + 1, 3},
        {INT_MAX, INT_MIN + 2, 2},
        {INT_MAX - 5, INT_MIN + 40, PACKET_BACKUP - 1},
        {-3, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.after);
        ParseSnapshotMessage(c.before, 0);
        ASSERT_EQ(clGame.snap.messageNum, c.before);
        // Every slot holding something, as after a long run of snapshots.
        for (clSnapshot_t& slot : clGame.snapshots) slot.valid = true;
        ParseSnapshotMessage(c.after, 0);
        ASSERT_EQ(clGame.snap.messageNum, c.after);
        int invalid = 0;
        for (const clSnapshot_t& slot : clGame.snapshots) invalid += !slot.valid;
        EXPECT_EQ(invalid, c.skipped);
        EXPECT_TRUE(clGame.snapshots[c.after & PACKET_MASK].valid);
        EXPECT_TRUE(clGame.snapshots[c.before & PACKET_MASK].valid || c.skipped == PACKET_BACKUP - 1);
        // The skipped numbers the ring still spans, counting down from the new one.
        for (int back = 1; back <= std::min(c.skipped, PACKET_BACKUP - 1); back++) {
            const unsigned n = static_cast<unsigned>(c.after) - static_cast<unsigned>(back);
            EXPECT_FALSE(clGame.snapshots[n & PACKET_MASK].valid) << static_cast<int>(n);
        }
    }
}

// The ping is the age of the newest packet the snapshot's command time has
// caught up with: a packet sent for exactly that time counts.
TEST_F(HostileServer, PingComesFromTheNewestPacketTheCommandTimeReached) {
    Enter();
    // Packet i back was sent for server time 300 - 10 i, 7 i ms ago.
    auto recordPackets = [] {
        for (int i = 0; i < PACKET_BACKUP; i++) {
            outPacket_t& p = clGame.outPackets[(clc.netchan.outSequence - 1 - i) & PACKET_MASK];
            p.serverTime = 300 - 10 * i;
            p.realtime = cls.realtime - 7 * i;
        }
    };
    const struct {
        int commandTime, ping;
    } cases[] = {{300, 0}, {250, 35}, {255, 35}, {300 - 10 * (PACKET_BACKUP - 1), 7 * (PACKET_BACKUP - 1)},
                 {300 - 10 * PACKET_BACKUP, 999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandTime);
        recordPackets();
        server->SendMessage([&](msg_t* msg) { WriteSnapshot(msg, c.commandTime, 0, 0, 0, [](msg_t*) {}); });
        ASSERT_EQ(Pump(), "");
        ASSERT_TRUE(clGame.snap.valid);
        EXPECT_EQ(clGame.snap.ping, c.ping);
    }
}

} // namespace
} // namespace ClientTest
