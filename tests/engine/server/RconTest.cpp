// The remote console seen from outside by probes over UDP on 127.0.0.1:
// every security level with its refusals, the rate gate per sender, the
// output split into packets and kept to the sender, and "rconinfo".
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>

#include "engine/core/Crypto.h"
#include "engine/core/Cvar.h"
#include "engine/server/NetFrontEnv.h"
#include "engine/server/sv_rcon.h"
#include "support/LogCapture.h"

namespace {

using ServerTest::NetFrontEnv;

int rconNow = 0;
int RconNow() { return rconNow; }
// The clock's readings wrap after 24.8 days; so does the test's.
void AdvanceRcon(int ms) { rconNow = static_cast<int>(static_cast<uint32_t>(rconNow) + static_cast<uint32_t>(ms)); }

// Prints argument 1 lines of argument 2 characters each ('a', 'b', ...).
class LinesCmd : public Cmd::StaticCmd {
public:
    LinesCmd() : StaticCmd("rcontest_lines", Cmd::CMD_SYSTEM, "prints lines for the rcon tests") {}
    void Run(const Cmd::Args& args) const override {
        int count = std::stoi(args.Argv(1)), length = std::stoi(args.Argv(2));
        for (int i = 0; i < count; i++) Print(std::string(static_cast<size_t>(length), static_cast<char>('a' + i)));
    }
};
LinesCmd linesCmd;

// Queues a command to run next: its output belongs to the same request.
class NextCmd : public Cmd::StaticCmd {
public:
    NextCmd() : StaticCmd("rcontest_next", Cmd::CMD_SYSTEM, "queues an echo for the rcon tests") {}
    void Run(const Cmd::Args&) const override {
        Print("first");
        Cmd::GetEnv()->ExecuteNext("echo queued", false);
    }
};
NextCmd nextCmd;

// Queues a command, then fails: the queued command outlives the request.
class ThrowCmd : public Cmd::StaticCmd {
public:
    ThrowCmd() : StaticCmd("rcontest_throw", Cmd::CMD_SYSTEM, "fails after queueing for the rcon tests") {}
    void Run(const Cmd::Args&) const override {
        Cmd::GetEnv()->ExecuteNext("echo later", false);
        Sys::ThrowDropError("rcontest_throw failed");
    }
};
ThrowCmd throwCmd;

// Prints its count and queues itself with one less, down to 0.
class ChainCmd : public Cmd::StaticCmd {
public:
    ChainCmd() : StaticCmd("rcontest_chain", Cmd::CMD_SYSTEM, "counts down through the buffer for the rcon tests") {}
    void Run(const Cmd::Args& args) const override {
        int n = std::stoi(args.Argv(1));
        Print("chain %d", n);
        if (n > 0) Cmd::GetEnv()->ExecuteNext(Str::Format("rcontest_chain %d", n - 1), false);
    }
};
ChainCmd chainCmd;

std::string Srcon(const std::string& method, const std::string& plain, const std::string& password = "pw") {
    std::string payload;
    EXPECT_TRUE(Rcon::EncryptPayload(plain, password, payload));
    return Rcon::SrconText(method, payload);
}

// The first command "echo <prefix>N" whose payload (after the challenge,
// when there is one, and a blank) holds the given characters.
std::string CommandWhosePayloadHolds(const std::string& characters, const std::string& challenge,
                                     const std::string& prefix) {
    for (int n = 0; n < 100000; n++) {
        std::string command = "echo " + prefix + std::to_string(n);
        std::string payload;
        EXPECT_TRUE(Rcon::EncryptPayload(challenge.empty() ? command : challenge + " " + command, "pw", payload));
        if (payload.find(characters) != std::string::npos) return command;
    }
    ADD_FAILURE() << "no payload holds " << characters;
    return "echo none";
}

class RconFront : public NetFrontEnv {
protected:
    void SetUp() override {
        NetFrontEnv::SetUp();
        rconNow = 100000;
        SV_SetRconClock(&RconNow);
        SV_ClearRconGate();
        Cvar::SetValue("rcon.server.password", "pw");
        Cvar::SetValue("rcon.server.secure", "0");
        Cvar::SetValueForce("server.private", "0");
    }
    void TearDown() override {
        SV_SetRconClock(nullptr);
        Cvar::SetValue("rcon.server.password", "");
        Cvar::SetValue("rcon.server.secure", "0");
        NetFrontEnv::TearDown();
    }

    // One request a second after the previous one, past the gate.
    std::vector<std::string> Request(Probe::Client& probe, const std::string& text, int afterMsec = 1000) {
        AdvanceRcon(afterMsec);
        return Ask(probe, text);
    }

    // A connectionless packet from another host of the loopback net, whose
    // answers go nowhere; what the server did shows in its log.
    void FromOtherHost(const std::string& text, int afterMsec = 1000) {
        AdvanceRcon(afterMsec);
        netadr_t from{NETADR_IP};
        from.ipv4[0] = 127;
        from.ipv4[3] = 2;
        from.port = htons(27999);
        Probe::Bytes packet = Probe::OutOfBand(text);
        static uint8_t buffer[MAX_MSGLEN];
        std::copy(packet.begin(), packet.end(), buffer);
        msg_t msg;
        MSG_Init(&msg, buffer);
        msg.length = static_cast<int>(packet.size());
        SV_PacketEvent(from, &msg);
    }

    // A challenge for the probe from the server's challenge queue.
    std::string Challenge(Probe::Client& probe) {
        std::vector<std::string> answers = Ask(probe, "getchallenge");
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? "" : answers[0].substr(std::string("challengeResponse ").size());
    }
};

// "echo" prints its words each followed by a blank.
using Answers = std::vector<std::string>;

TEST_F(RconFront, EveryLevelAcceptsItsOwnFormAndRefusesWeakerOnes) {
    Probe::Client& probe = NewProbe();
    struct Case {
        int level;
        std::string request;
        Answers answers;
    };
    const Case cases[] = {
        {0, "rcon pw echo hi there", {"print\nhi there \n"}},
        {0, Srcon("PLAIN", "echo plain"), {"print\nplain \n"}},
        {0, "rcon wrong echo hi", {"error\nBad password"}},
        // The wrong key leaves padding that does not check out.
        {0, Srcon("PLAIN", "echo hi", "wrong"), {"error\nError during decryption"}},
        {0, "rcon pw", {"error\nInvalid command"}},
        {0, "srcon PLAIN", {"error\nInvalid command"}},
        {0, "srcon PLAIN !!notbase64", {"error\nInvalid Base64 string"}},
        {0, "srcon PLAIN QUJD", {"error\nError during decryption"}},
        {0, Srcon("ROT13", "echo hi"), {"error\nUnknown secure protocol"}},
        {0, Srcon("PLAIN", ""), {"error\nMissing command"}},
        {0, Srcon("CHALLENGE", "0011"), {"error\nMissing command"}},
        {0, Srcon("CHALLENGE", " echo hi"), {"error\nMissing challenge"}},
        {1, "rcon pw echo hi", {"error\nWeak security"}},
        {1, Srcon("PLAIN", "echo one"), {"print\none \n"}},
        {2, Srcon("PLAIN", "echo one"), {"error\nWeak security"}},
        {2, Srcon("CHALLENGE", "00ff echo two"), {"error\nMismatched challenge"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Cvar::SetValue("rcon.server.secure", std::to_string(c.level));
        EXPECT_EQ(Request(probe, c.request), c.answers);
    }
    Cvar::SetValue("rcon.server.password", "");
    EXPECT_EQ(Request(probe, "rcon pw echo hi"), Answers{"error\nrcon.server.password not set"});
}

TEST_F(RconFront, AChallengeAdmitsOneRequestFromItsOwnAddress) {
    Cvar::SetValue("rcon.server.secure", "2");
    Probe::Client& operatorProbe = NewProbe();
    std::string challenge = Challenge(operatorProbe);
    // Blanks and line ends between the challenge and the command are skipped;
    // the command ends at the next line feed.
    std::string request = Srcon("CHALLENGE", challenge + " \t\r\necho admitted\necho never");
    {
        LogCapture log;
        FromOtherHost(request);
        EXPECT_TRUE(log.Has("Bad rcon from 127.0.0.2:\nMismatched challenge"));
    }
    EXPECT_EQ(Request(operatorProbe, request), Answers{"print\nadmitted \n"});
    EXPECT_EQ(Request(operatorProbe, request), Answers{"error\nMismatched challenge"});
    // Upper-case hexadecimal names the same challenge.
    std::string upper = Challenge(operatorProbe);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(Request(operatorProbe, Srcon("CHALLENGE", upper + " echo upper")), Answers{"print\nupper \n"});
}

// A random challenge sometimes gives a Base64 text holding "//", which the
// command tokenizer reads as a comment: the request still runs whole.
TEST_F(RconFront, APayloadThatLooksLikeACommentStillArrivesWhole) {
    Probe::Client& probe = NewProbe();
    Cvar::SetValue("rcon.server.secure", "1");
    std::string command = CommandWhosePayloadHolds("//", "", "plain");
    EXPECT_EQ(Request(probe, Srcon("PLAIN", command)), Answers{"print\n" + command.substr(5) + " \n"});
    Cvar::SetValue("rcon.server.secure", "2");
    std::string challenge = Challenge(probe);
    command = CommandWhosePayloadHolds("//", challenge, "challenge");
    EXPECT_EQ(Request(probe, Srcon("CHALLENGE", challenge + " " + command)),
              Answers{"print\n" + command.substr(5) + " \n"});
}

TEST_F(RconFront, TheGateCountsEachSenderOnItsOwn) {
    Probe::Client& first = NewProbe();
    // Also with the requests on both sides of the clock's wrap.
    for (int start : {rconNow, INT32_MAX - 1500}) {
        SCOPED_TRACE(start);
        rconNow = start;
        LogCapture log;
        EXPECT_EQ(Request(first, "rcon pw echo one"), Answers{"print\none \n"});
        // 100 ms later: dropped unread, even with the right password.
        EXPECT_TRUE(Request(first, "rcon pw echo two", 100).empty());
        // Another sender is not held back by the first.
        FromOtherHost("rcon pw echo three", 10);
        EXPECT_TRUE(log.Has("Rcon from 127.0.0.2:\necho three"));
        EXPECT_FALSE(log.Has("echo two"));
        // A refusal 300 ms after the previous packet is neither answered nor logged.
        EXPECT_TRUE(Request(first, "rcon wrong echo four", 300).empty());
        EXPECT_FALSE(log.Has("Bad rcon"));
        EXPECT_EQ(Request(first, "rcon wrong echo five", 600), Answers{"error\nBad password"});
        EXPECT_TRUE(log.Has("Bad rcon from 127.0.0.1:\nBad password\necho five"));
        // The password itself is never logged.
        EXPECT_FALSE(log.Has("wrong"));
        EXPECT_TRUE(log.Has("Rcon from 127.0.0.1:\necho one"));
        AdvanceRcon(5000);
    }
}

TEST_F(RconFront, AQuietServerRunsCommandsButExplainsNoRefusal) {
    Cvar::SetValueForce("server.private", "2");
    Probe::Client& probe = NewProbe();
    EXPECT_EQ(Request(probe, "rcon pw echo quiet"), Answers{"print\nquiet \n"});
    EXPECT_TRUE(Request(probe, "rcon wrong echo quiet").empty());
    EXPECT_TRUE(Request(probe, "rconinfo").empty());
}

TEST_F(RconFront, OutputComesInWholeLinesToTheSenderOnly) {
    Probe::Client& probe = NewProbe();
    Probe::Client& bystander = Joined("\\name\\bystander");
    size_t bystanderAnswers = bystander.OutOfBandAnswers().size();
    size_t bystanderCommands = bystander.ServerCommands().size();

    Answers answers = Request(probe, "rcon pw rcontest_lines 3 20000");
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(answers[i], "print\n" + std::string(20000, static_cast<char>('a' + i)) + "\n") << i;
    answers = Request(probe, "rcon pw rcontest_lines 5 8000");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].size(), 6 + 4 * 8001u);
    EXPECT_EQ(answers[1], "print\n" + std::string(8000, 'e') + "\n");
    // A line longer than a datagram arrives in pieces that add up to it.
    answers = Request(probe, "rcon pw rcontest_lines 1 40000");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].substr(6) + answers[1].substr(6), std::string(40000, 'a') + "\n");
    // Commands queued to run next print into the same answer.
    EXPECT_EQ(Request(probe, "rcon pw rcontest_next"), Answers{"print\nfirst\nqueued \n"});

    Frames(2);
    EXPECT_EQ(bystander.OutOfBandAnswers().size(), bystanderAnswers);
    for (size_t i = bystanderCommands; i < bystander.ServerCommands().size(); i++)
        EXPECT_EQ(bystander.ServerCommands()[i].find("aaaa"), std::string::npos);
}

TEST_F(RconFront, ACommandThatFailsLeavesNoDanglingOutput) {
    Probe::Client& probe = NewProbe();
    EXPECT_THROW(Request(probe, "rcon pw rcontest_throw"), Sys::DropErr);
    // The command it queued still runs later, and its output still reaches the sender.
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Request(probe, "rcon pw echo next"), (Answers{"print\nnext \n", "print\nlater \n"}));
}

TEST_F(RconFront, AChainPastTheBuffersBudgetGoesOnInTheServersLog) {
    Probe::Client& probe = NewProbe();
    // The request runs at once, then the buffer runs two commands of it.
    Cmd::SetBufferLimits({2, 0, 0});
    Answers answers = Request(probe, "rcon pw rcontest_chain 5");
    Cmd::SetBufferLimits({0, 0, 0});
    // The request's environment is gone; what waited reports to the log.
    LogCapture log;
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(answers, Answers{"print\nchain 5\nchain 4\nchain 3\n"});
    EXPECT_TRUE(log.Has("chain 2\nchain 1\nchain 0\n")) << log.Text();
    EXPECT_EQ(Cmd::CommandBufferSize(), 0u);
}

TEST_F(RconFront, InfoNamesTheRequiredLevel) {
    Probe::Client& probe = NewProbe();
    for (int level : {0, 2}) {
        Cvar::SetValue("rcon.server.secure", std::to_string(level));
        Answers answers = Ask(probe, "rconinfo");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], Str::Format("rconInfoResponse\n\\challenge\\%d\\encryption\\AES256\\key\\SHA256\\secure\\%d"
                                          "\\timeout\\5\n",
                                          level == 2 ? 1 : 0, level));
    }
}

TEST(RconPayload, KnownAnswersAndPadding) {
    // Cipher texts written by an independent AES (openssl enc -aes-256-ecb)
    // under the SHA-256 key of the password.
    struct Case {
        const char* password;
        const char* plain;
        const char* base64;
    } cases[] = {
        {"secret", "status", "f5Rz+dOTkasisz6sp81y1Q=="},
        {"secret", "0123456789abcdef", "OJAkBoGtiq/0F++FeKjCAOXXvOt1Ntjc0rB6Mb+c230="},
        {"pw", "c0ffee echo hi", "9/rE8HJ0nztM1l22YKWDww=="},
    };
    for (const Case& c : cases) {
        std::string payload, plain, error;
        ASSERT_TRUE(Rcon::EncryptPayload(c.plain, c.password, payload));
        EXPECT_EQ(payload, c.base64);
        ASSERT_TRUE(Rcon::DecryptPayload(c.base64, c.password, plain, error)) << error;
        EXPECT_EQ(plain, c.plain);
    }
    // Every padding count round-trips.
    for (size_t length = 0; length <= 33; length++) {
        std::string text(length, 'x'), payload, plain, error;
        ASSERT_TRUE(Rcon::EncryptPayload(text, "k", payload));
        ASSERT_TRUE(Rcon::DecryptPayload(payload, "k", plain, error)) << length;
        EXPECT_EQ(plain, text);
    }
    // Blocks whose padding is not 1..16 bytes all of their own value.
    std::vector<uint8_t> key = Rcon::PasswordKey("k");
    struct Bad {
        std::vector<uint8_t> tail;
    } bad[] = {{{0}}, {{17}}, {{3, 3, 4}}, {{1, 2}}, {std::vector<uint8_t>(16, 32)}};
    for (const Bad& b : bad) {
        std::vector<uint8_t> block(32, 'a');
        std::copy(b.tail.begin(), b.tail.end(), block.end() - static_cast<long>(b.tail.size()));
        std::vector<uint8_t> cipher, plainBytes;
        // Encrypt the raw blocks: pad a whole block on and cut it off again.
        ASSERT_TRUE(AES256_EncryptBuffer(block, key, cipher));
        cipher.resize(32);
        std::string plain, error;
        EXPECT_FALSE(Rcon::DecryptPayload(Crypto::Base64Encode(cipher), "k", plain, error));
        EXPECT_EQ(error, "Error during decryption");
    }
}

TEST(RconMessage, ValidateNamesTheFirstFault) {
    netadr_t to{NETADR_LOOPBACK};
    struct Case {
        int secure;
        const char *command, *password, *challenge, *reason;
    } cases[] = {
        {3, "", "", "", "Unknown secure protocol"}, {0, "", "", "", "Missing password"},
        {1, "", "pw", "", "Missing command"},        {2, "status", "pw", "", "Missing challenge"},
        {2, "status", "pw", "00", ""},               {0, "status", "pw", "", ""},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(Rcon::Message(to, c.command, c.secure, c.password, c.challenge).Validate(reason), !*c.reason);
        EXPECT_EQ(reason, c.reason);
    }
}

} // namespace
