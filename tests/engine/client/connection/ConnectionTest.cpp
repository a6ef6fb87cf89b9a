// The client's connection against a scripted server on 127.0.0.1: the
// handshake and its resends, refusals, the time-out, "disconnect",
// "reconnect" and "cmd", and the split configstring reassembly.
#include <gtest/gtest.h>

#include "engine/client/ClientHooks.h"
#include "engine/client/connection/ConnectionEnv.h"
#include "engine/client/connection/cl_parse.h"
#include "engine/core/InfoString.h"
#include "support/LogCapture.h"

namespace ClientTest {
namespace {

using Texts = std::vector<std::string>;

// The one reliable command of a goodbye packet: sequence and qport, then the
// client message of its three longs and the command.
std::string GoodbyeCommand(const Probe::Bytes& packet) {
    // The buffer is a full MAX_MSGLEN long because the reader works on the message's own storage.
    // Only the packet's body is copied in, and the rest stays zero.
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    // Six bytes are skipped: four of sequence number and two of qport. What follows is the client
    // message itself.
    std::copy(packet.begin() + 6, packet.end(), buffer.begin());
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    // MSG_Init leaves an empty message, so the length has to be set by hand before the first read.
    msg.length = static_cast<int>(packet.size()) - 6;
    for (int i = 0; i < 3; i++) MSG_ReadLong(&msg);
    // Only the first command is looked at, and it must be number 1. A packet whose first entry is
    // something else gives "", which fails the comparison with "disconnect" in the callers.
    if (MSG_ReadByte(&msg) != 4 || MSG_ReadLong(&msg) != 1) return "";
    return MSG_ReadString(&msg);
}

// Adds nothing to the environment. It gives these tests a suite name of their own, with the setup
// and teardown of ConnectionEnv around each one.
class ClientConnection : public ConnectionEnv {};

TEST_F(ClientConnection, ResendsGetchallengeEveryThreeSecondsToASilentPeer) {
    Cmd::ExecuteCommand("connect " + server->Address());
    ASSERT_EQ(cls.state, CA_CONNECTING);
    EXPECT_EQ(Cvar::GetValue("cl_currentServerAddress"), server->Address());
    // The first goes out at once, then one every 3000 ms.
    Frame(1);
    EXPECT_EQ(server->Take().texts, Texts{"getchallenge"});
    // Time moves only by the milliseconds handed to Frame, so the limit can be met to the
    // millisecond: 2999 ms after the first packet nothing is sent, and one more makes the 3000.
    Frame(2999);
    EXPECT_EQ(server->Take().texts, Texts{});
    Frame(1);
    EXPECT_EQ(server->Take().texts, Texts{"getchallenge"});
    // The interval adds up over several frames. Three of 1000 ms reach it on the last one and give
    // a single packet, the third of the attempt.
    for (int i = 0; i < 3; i++) Frame(1000);
    EXPECT_EQ(server->Take().texts, Texts{"getchallenge"});
    EXPECT_EQ(cls.state, CA_CONNECTING);
    EXPECT_EQ(clc.connectPacketCount, 3);
}

TEST_F(ClientConnection, ChallengeLeadsToConnectWithTheUserInfoAndItsResend) {
    Cvar_SetString("name", "Tester");
    Cmd::ExecuteCommand("connect " + server->Address());
    Frame(1);
    // Empties the server's socket of the "getchallenge", so that the next Take holds the "connect"
    // alone.
    server->Take();
    server->SendText("challengeResponse 77aa");
    Pump();
    ASSERT_EQ(cls.state, CA_CHALLENGING);
    Frame(1);
    Texts texts = server->Take().texts;
    ASSERT_EQ(texts.size(), 1u);
    // Take has already decompressed the packet. The info string is quoted, so the whole text
    // splits into just two arguments.
    Cmd::Args args(texts[0]);
    ASSERT_EQ(args.Argc(), 2);
    EXPECT_EQ(args.Argv(0), "connect");
    InfoMap info = InfoStringToMap(args.Argv(1));
    EXPECT_EQ(info["protocol"], "86");
    EXPECT_EQ(info["challenge"], "77aa");
    EXPECT_EQ(info["qport"], std::to_string(Cvar_IntegerValue("net_qport")));
    EXPECT_EQ(info["name"], "Tester");
    // The resend interval is counted from the "connect" sent in the frame above, and is the same
    // 3000 ms as for "getchallenge".
    Frame(2999);
    EXPECT_EQ(server->Take().texts.size(), 0u);
    Frame(1);
    EXPECT_EQ(server->Take().texts.size(), 1u);

    server->SendText("connectResponse");
    Pump();
    EXPECT_EQ(cls.state, CA_CONNECTED);
    // The first client message goes out in the next frame.
    Frame(1);
    EXPECT_EQ(server->Take().sequenced.size(), 1u);
}

// A plain print while connecting is only shown: the client goes on sending
// "connect" with its challenge, and the "connectResponse" that follows joins.
// An error dialog ends the attempt with its text as the reason.
TEST_F(ClientConnection, APlainPrintIsShownWhileTheAttemptGoesOnAndAnErrorDialogEndsIt) {
    Cmd::ExecuteCommand("connect " + server->Address());
    Frame(1);
    EXPECT_EQ(server->Take().texts, Texts{"getchallenge"});
    server->SendText("challengeResponse 1");
    Pump();
    Frame(1);
    ASSERT_EQ(server->Take().texts.size(), 1u);
    {
        LogCapture log;
        server->SendText("print\nWelcome to the plaza.\n");
        EXPECT_EQ(Pump(), "");
        EXPECT_TRUE(log.Has("Welcome to the plaza.")) << log.Text();
        EXPECT_FALSE(log.Has("Ignored")) << log.Text();
    }
    // The text is also kept after it was logged, with its line end but without the "print" line
    // before it.
    EXPECT_EQ(clc.serverMessage, "Welcome to the plaza.\n");
    EXPECT_EQ(cls.state, CA_CHALLENGING);
    // The print came between the two sends and must not have moved the resend: 2999 ms bring
    // nothing, the next one brings the "connect".
    Frame(2999);
    EXPECT_EQ(server->Take().texts, Texts{});
    Frame(1);
    Texts texts = server->Take().texts;
    ASSERT_EQ(texts.size(), 1u);
    // The resent packet still carries the challenge from before the print, so the attempt was
    // continued and not started over.
    EXPECT_EQ(InfoStringToMap(Cmd::Args(texts[0]).Argv(1))["challenge"], "1");
    {
        LogCapture log;
        server->SendText("connectResponse");
        EXPECT_EQ(Pump(), "");
        EXPECT_FALSE(log.Has("connectResponse packet while not connecting")) << log.Text();
    }
    EXPECT_EQ(cls.state, CA_CONNECTED);

    // The second attempt starts from a clean state and gets its error dialog while still waiting
    // for a challenge.
    Disconnect();
    Cmd::ExecuteCommand("connect " + server->Address());
    Frame(1);
    server->SendText("print\n[ERR_DIALOG]No or bad challenge for address.");
    // The mark in brackets is cut off and the rest becomes the drop's message. Pump returns it
    // after disconnecting, and "com_errorMessage" has to outlast that disconnect.
    EXPECT_EQ(Pump(), "No or bad challenge for address.");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(Cvar::GetValue("com_errorMessage"), "No or bad challenge for address.");
}

TEST_F(ClientConnection, AServerAnswerThatFillsAWholeDatagramIsShownWhole) {
    // The remote console's longest answer: 4 + 6 + 32758 = 32768 bytes.
    std::string text;
    // The loop overshoots the size, then the text is cut to 32757 characters and closed with "!".
    // With a last character of its own, a text that lost even one byte at the end is not found in
    // the log.
    for (int i = 0; text.size() < 32758; i++) text += "line " + std::to_string(i) + " of a long listing\n";
    text.resize(32757);
    text += "!";
    Cmd::ExecuteCommand("connect " + server->Address());
    Frame(1);
    // The same text comes once from the server being connected to and once from another socket,
    // whose port makes it a different address. Both must be shown whole.
    for (bool fromServer : {true, false}) {
        LogCapture log;
        ScriptedServer other(clientPort);
        (fromServer ? *server : other).SendText("print\n" + text);
        Pump();
        EXPECT_TRUE(log.Has(text)) << fromServer;
    }
    // The log gets the full text, but the kept copy is limited to MAX_SERVER_MESSAGE_CHARS - 1
    // characters.
    EXPECT_EQ(clc.serverMessage, text.substr(0, MAX_SERVER_MESSAGE_CHARS - 1));
}

TEST_F(ClientConnection, AnAddressThatNeverAnswersIsReportedAndGivenUp) {
    Cvar_SetString("cl_timeout", "20");
    Cmd::ExecuteCommand("connect " + server->Address());
    // Counts the log lines that hold the notice, so that a repeated notice shows as 2 and not
    // merely as present.
    auto told = [](LogCapture& log) {
        int n = 0;
        for (const std::string& line : log.Lines()) n += line.find("does not answer; trying again") != std::string::npos;
        return n;
    };
    LogCapture log;
    // Three unanswered packets are silence, not yet news.
    Frame(1);
    Frame(3000);
    Frame(3000);
    EXPECT_EQ(told(log), 0);
    // The packets went out at 1, 3001 and 6001 ms. This frame reaches 9001 ms with three of them
    // unanswered, which brings the notice.
    Frame(3000);
    EXPECT_EQ(told(log), 1);
    EXPECT_TRUE(log.Has(server->Address() + " does not answer")) << log.Text();
    EXPECT_EQ(cls.state, CA_CONNECTING);
    // Then it gives up once "cl_timeout" passed since the first packet.
    std::string dropped;
    // The count stops at the frame that drops, as the loop's first condition then fails before the
    // increment. The bound of 20 ends the loop if no drop comes.
    int frames = 0;
    while (dropped.empty() && frames++ < 20) dropped = Frame(1000);
    EXPECT_EQ(dropped, "Server does not answer.");
    EXPECT_EQ(told(log), 1);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(Cvar::GetValue("com_errorMessage"), "Server does not answer.");
    // 1 + 3 x 3000 ms, then 12 frames of 1000 ms: just past 20 s.
    EXPECT_EQ(frames, 12);
    // TearDown does not touch "cl_timeout", and the short value would otherwise carry over into
    // the tests that follow.
    Cvar_SetString("cl_timeout", "200");
}

TEST_F(ClientConnection, AnsweringStartsTheWaitForAConnectAgain) {
    Cvar_SetString("cl_timeout", "10");
    Cmd::ExecuteCommand("connect " + server->Address());
    Frame(1);
    Frame(9000);
    server->SendText("challengeResponse 1");
    Pump();
    ASSERT_EQ(cls.state, CA_CHALLENGING);
    // Ten seconds since the "getchallenge", but the server answered.
    EXPECT_EQ(Frame(1), "");
    // At 18002 ms the attempt is far more than ten seconds old, but only 9000 ms have passed since
    // the "connect". The 1001 ms of the next frame take that wait past the limit.
    EXPECT_EQ(Frame(9000), "");
    EXPECT_EQ(Frame(1001), "Server does not answer.");
    Cvar_SetString("cl_timeout", "200");
}

TEST_F(ClientConnection, ASilentServerIsReportedOnceBeforeItTimesOut) {
    Connect();
    auto told = [](LogCapture& log) {
        int n = 0;
        for (const std::string& line : log.Lines()) n += line.find("Server is not answering") != std::string::npos;
        return n;
    };
    LogCapture log;
    // Takes off the silence that has already built up since the last packet, so this frame ends
    // exactly on the limit, which is not yet reported.
    Frame(CL_SILENCE_NOTICE_MSEC - (cls.realtime - clc.lastPacketTime));
    EXPECT_EQ(told(log), 0);
    Frame(1);
    EXPECT_EQ(told(log), 1);
    for (int i = 0; i < 10; i++) Frame(1000);
    EXPECT_EQ(told(log), 1);
    EXPECT_EQ(cls.state, CA_CONNECTED);
    // A packet ends the silence; the next one is reported again.
    server->SendMessage([](msg_t* msg) { MSG_WriteByte(msg, 1); }); // svc_nop
    EXPECT_EQ(Pump(), "");
    // A frame with only 1 ms of silence runs before the long one, so the client sees the silence
    // ended before it grows past the limit again.
    Frame(1);
    Frame(CL_SILENCE_NOTICE_MSEC + 1);
    EXPECT_EQ(told(log), 2);
}

TEST_F(ClientConnection, TimesOutOnTheSixthSilentFrame) {
    Connect();
    Cvar_SetString("cl_timeout", "2");
    // Exactly two seconds of silence is not yet too long.
    Frame(2000 - (cls.realtime - clc.lastPacketTime));
    // The count stands for frames spent past the limit, not for time. Each 1 ms frame below adds
    // one, five are tolerated and the sixth drops.
    EXPECT_EQ(cls.timeoutCount, 0);
    for (int i = 1; i <= 5; i++) {
        ASSERT_EQ(Frame(1), "") << i;
        EXPECT_EQ(cls.timeoutCount, i);
    }
    EXPECT_EQ(Frame(1), "Server connection timed out.");
    EXPECT_EQ(Cvar::GetValue("com_errorMessage"), "Server connection timed out.");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    Cvar_SetString("cl_timeout", "200");
}

TEST_F(ClientConnection, DisconnectTellsTheServerAndReturnsToDisconnected) {
    Enter();
    // Clears away what the client sent while joining, so that the count of three below covers the
    // goodbye alone.
    server->Take();
    // The command ends in a drop, so it runs inside Guard, which disconnects once more as the
    // application would. That second disconnect must not raise the number of goodbye packets.
    EXPECT_EQ(Guard([] { Cmd::ExecuteCommand("disconnect"); }), "Disconnecting.");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(CL_GameStateText(0), "");
    // Three packets carry the goodbye.
    Received got = server->Take();
    ASSERT_EQ(got.sequenced.size(), 3u);
    for (const Probe::Bytes& packet : got.sequenced) EXPECT_EQ(GoodbyeCommand(packet), "disconnect");
    // The numbering starts over with the connection. GoodbyeCommand relies on this when it expects
    // the goodbye to be command 1.
    EXPECT_EQ(clc.reliableSequence, 0);
}

TEST_F(ClientConnection, ConnectFromAGameSaysGoodbyeFirst) {
    Enter();
    server->Take();
    // Unlike "disconnect", this leaves the running game without a drop, and the client goes
    // straight on to the new attempt.
    EXPECT_EQ(Guard([this] { Cmd::ExecuteCommand("connect " + server->Address()); }), "");
    EXPECT_EQ(cls.state, CA_CONNECTING);
    Received got = server->Take();
    ASSERT_EQ(got.sequenced.size(), 3u);
    for (const Probe::Bytes& packet : got.sequenced) EXPECT_EQ(GoodbyeCommand(packet), "disconnect");
}

TEST_F(ClientConnection, ReconnectAndCmdWhileDisconnectedSaySo) {
    LogCapture log;
    Cmd::ExecuteCommand("reconnect");
    EXPECT_TRUE(log.Has("Can't reconnect to nothing."));
    Cmd::ExecuteCommand("cmd say hello");
    EXPECT_TRUE(log.Has("Not connected to a server."));
    Cmd::ExecuteCommand("configstrings");
    // None of the three commands may leave a reliable command behind that a later connection would
    // send.
    EXPECT_EQ(clc.reliableSequence, 0);
}

TEST_F(ClientConnection, ReconnectRunsTheLastConnectAgain) {
    Cmd::ExecuteCommand("connect -4 " + server->Address());
    Frame(1);
    server->Take();
    Disconnect();
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    Cmd::ExecuteCommand("reconnect");
    // Runs what "reconnect" may have put into the command buffer, so that the state is checked
    // after the connect took effect.
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(cls.state, CA_CONNECTING);
    // The remembered text survives the disconnect and keeps the "-4" option as it was typed.
    EXPECT_EQ(cls.reconnectText, "connect -4 " + server->Address());
}

TEST_F(ClientConnection, ServerTextsSplitTheAddressPasswordAndPath) {
    // Quoted, as "//" would start a comment.
    Cmd::ExecuteCommand("connect \"KOR://secret@" + server->Address() + "/some/path\"");
    // Only host and port remain: the scheme, the password before "@" and the path after the port
    // are stripped.
    EXPECT_EQ(cls.servername, server->Address());
    EXPECT_EQ(Cvar::GetValue("password"), "secret");
    EXPECT_EQ(cls.state, CA_CONNECTING);
    // The password belonged to that connection only.
    Disconnect();
    EXPECT_EQ(Cvar::GetValue("password"), "");

    LogCapture log;
    // The top-level domain "invalid" is reserved and does not resolve, so the lookup fails on any
    // machine.
    Cmd::ExecuteCommand("connect no.such.host.invalid");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_TRUE(log.Has("Bad server address"));
    Cmd::ExecuteCommand("connect a b c");
    EXPECT_TRUE(log.Has("[-4|-6] <server>"));
}

TEST_F(ClientConnection, ServerCommandsAndUserInfoTravelReliably) {
    Enter();
    // In the game, as its first snapshot would put it.
    cls.state = CA_ACTIVE;
    // Without a valid snapshot the Frame call below would drop in this state.
    clGame.snap.valid = true;
    Cmd::ExecuteCommand("cmd say \"hi there\"");
    EXPECT_EQ(clc.reliableSequence, 1);
    // Commands are stored under their sequence number, so the first one is in slot 1. The quotes
    // are kept, so the server splits the text as it was typed.
    EXPECT_EQ(clc.reliableCommands[1], "say \"hi there\"");
    // Stands in for a changed user info variable. The next frame answers the flag with a
    // "userinfo" command.
    cvar_modifiedFlags |= CVAR_USERINFO;
    Frame(1);
    EXPECT_EQ(clc.reliableSequence, 2);
    EXPECT_EQ(clc.reliableCommands[2].compare(0, 9, "userinfo "), 0);
    // Leading blanks go; blank text is nothing.
    CL_AddReliableCommand("  \t ");
    EXPECT_EQ(clc.reliableSequence, 2);
}

// Waiting for the first snapshot is no fault; in the game, where the time
// follows the current snapshot, being without one is a drop.
TEST_F(ClientConnection, InTheGameTheTimeNeedsAValidSnapshot) {
    Enter();
    EXPECT_EQ(Frame(1), "");
    EXPECT_EQ(cls.state, CA_PRIMED);
    // Puts the client into the game by hand with no snapshot received, the one difference from the
    // frame that passed above.
    cls.state = CA_ACTIVE;
    EXPECT_EQ(Frame(1), "CL_SetCGameTime: !cl.snap.valid");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

TEST_F(ClientConnection, TheTwoHundredFiftySeventhUnacknowledgedCommandDrops) {
    Connect();
    // The server acknowledges nothing here, so each command stays in the ring. These 254 and the
    // next make 255, one more fills all 256 places, and the one after that has no room.
    for (int i = 0; i < 254; i++) CL_AddReliableCommand("c");
    EXPECT_EQ(TestSupport::DropMessage([] { CL_AddReliableCommand("c256"); }), "<no drop>");
    EXPECT_EQ(clc.reliableSequence, 255);
    CL_AddReliableCommand("c256");
    EXPECT_EQ(TestSupport::DropMessage([] { CL_AddReliableCommand("c257"); }), "Client command overflow");
    // The goodbye of a full ring is no second drop.
    EXPECT_EQ(Guard([] { CL_Disconnect(true); }), "");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

// The hooks below capture nothing, so they note their calls in a variable outside the test, in the
// order they run.
std::vector<std::string> moduleCalls;

TEST_F(ClientConnection, GameStateLoadsTheMapOnFreshSubsystemsAndDisconnectRestartsTheModule) {
    // A copy of the hooks, while the reference below is the live table. Both tables are put back
    // at the end, or later tests would run with these recorders.
    Client::Hooks saved = Client::GetHooks();
    CL_ConnectionHooks savedConnection = CL_GetConnectionHooks();
    Client::Hooks& hooks = Client::GetHooks();
    hooks = Client::Hooks{};
    moduleCalls.clear();
    hooks.cgameRunning = [] { return true; };
    hooks.shutdownCGame = [] { moduleCalls.push_back("cgame down"); };
    hooks.startCGame = [] { moduleCalls.push_back("cgame"); };
    hooks.shutdownRenderer = [](bool) { moduleCalls.push_back("renderer down"); };
    hooks.startRenderer = [] {
        moduleCalls.push_back("renderer");
        return true;
    };
    CL_GetConnectionHooks().initCGame = [] {
        // The text is read at the moment of the call, so "map plaza" also proves that the game
        // state was stored before the map is loaded.
        moduleCalls.push_back("map " + CL_GameStateText(CS_SERVERINFO));
        // Enter expects the primed state, and with this hook installed it is the hook that has to
        // set it.
        cls.state = CA_PRIMED;
    };
    Enter({{0, "plaza"}});
    EXPECT_EQ(moduleCalls, (Texts{"cgame down", "renderer down", "renderer", "map plaza"}));
    moduleCalls.clear();
    Disconnect();
    // Disconnecting restarts only the module; the renderer is left running.
    EXPECT_EQ(moduleCalls, (Texts{"cgame down", "cgame"}));
    hooks = saved;
    CL_GetConnectionHooks() = savedConnection;
}

struct PiecesCase {
    // The server commands of one case, handled in this order.
    std::vector<std::string> commands;
    // What the configstring must hold after the last command.
    std::string configstring;
    std::vector<std::string> module;
};

TEST(ClientServerCommands, SplitConfigstringsAreReassembled) {
    // In the first case "bcs0" begins the text, "bcs1" adds to it and "bcs2" ends it: abc, def and
    // ghi become one "cs 5 abcdefghi". The others do without a middle piece, carry quotes, a
    // backslash, "$" and ";", or give up on empty pieces for a plain "cs".
    const PiecesCase cases[] = {
        {{"bcs0 5 abc", "bcs1 5 def", "bcs2 5 ghi"}, "abcdefghi", {"cs 5 abcdefghi"}},
        {{"bcs0 7 \"a b\"", "bcs2 7 \" c\""}, "a b c", {"cs 7 \"a b c\""}},
        {{"bcs0 9 \\\\x", "bcs1 9 \"$y;\"", "bcs2 9 z"}, "\\x$y;z", {}},
        {{"bcs0 3", "bcs1 3", "cs 3 plain"}, "plain", {"cs 3 plain"}},
    };
    for (const PiecesCase& c : cases) {
        CL_ClearGameState();
        std::vector<std::string> seen;
        for (const std::string& command : c.commands) {
            std::string out;
            // True means that out holds a command for the game module. The pieces before the last
            // one are taken in silently, so each case ends with exactly one.
            if (CL_HandleServerCommand(command, out)) seen.push_back(out);
        }
        int index = std::atoi(Cmd::Args(c.commands[0]).Argv(1).c_str());
        EXPECT_EQ(CL_GameStateText(index), c.configstring) << c.commands[0];
        ASSERT_EQ(seen.size(), 1u) << c.commands[0];
        // The rebuilt command is split again instead of compared as text, which shows that blanks
        // and special characters survive the module's own parsing.
        EXPECT_EQ(Cmd::Args(seen[0]).Argv(2), c.configstring);
    }
}

TEST(ClientServerCommands, EngineCommandsAndTheirErrors) {
    std::string out;
    EXPECT_EQ(TestSupport::DropMessage([&] { CL_HandleServerCommand("disconnect \"kicked, bye\"", out); }),
              "Server disconnected: kicked, bye");
    // The reason stays for the game module's disconnected screen.
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Server disconnected: kicked, bye");
    EXPECT_EQ(TestSupport::DropMessage([&] { CL_HandleServerCommand("disconnect", out); }), "Server disconnected");
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Server disconnected");
    EXPECT_EQ(TestSupport::DropMessage([&] { CL_HandleServerCommand("cs 1024 x", out); }),
              "CL_ConfigstringModified: bad index 1024");
    EXPECT_EQ(TestSupport::DropMessage([&] { CL_HandleServerCommand("cs 3", out); }),
              "CL_ConfigstringModified: wrong command received");
    // The first piece fits with 20 characters to spare. The 40 of the second take the text 20 past
    // BIG_INFO_STRING, which must drop rather than cut it short.
    std::string big(BIG_INFO_STRING - 20, 'x');
    EXPECT_EQ(TestSupport::DropMessage([&] {
                  CL_HandleServerCommand("bcs0 4 " + big, out);
                  CL_HandleServerCommand("bcs1 4 " + std::string(40, 'y'), out);
              }),
              "bcs exceeded BIG_INFO_STRING");
    // A result of false keeps a command from the module, as with "popup"; a "print" is passed on
    // unchanged.
    EXPECT_FALSE(CL_HandleServerCommand("popup menu", out));
    EXPECT_TRUE(CL_HandleServerCommand("print \"hello\"", out));
    EXPECT_EQ(out, "print \"hello\"");
    {
        LogCapture log;
        // Without its argument the command is only logged: no drop, and nothing for the module.
        EXPECT_FALSE(CL_HandleServerCommand("pubkey_decrypt", out));
        EXPECT_TRUE(log.Has("sent nothing to decrypt"));
    }
}

} // namespace
} // namespace ClientTest
