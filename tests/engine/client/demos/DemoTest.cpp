// Demo files: records written and read back, playback to its end messages,
// and the commands' refusals.
#include "engine/client/demos/cl_demo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/network/msg.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Builds demo files byte by byte and checks both the record reader and the console commands that
// record and play them. The record tests feed strings to Demo::ReadRecord through MemorySource.
// The playback tests write files below a temporary home path and drive CL_DemoFrame, with hooks
// that stand in for the message parser and the snapshot clock. Those hooks are free functions, so
// they share file-level variables that the fixture resets before a test. Playback normally ends in
// a thrown drop, whose text the tests compare.
class MemorySource : public Demo::Source {
public:
    explicit MemorySource(std::string data) : data_(std::move(data)) {}
    int Read(void* buffer, int length) override {
        // A request beyond the data is cut to what is left: 8 bytes asked with 2 left returns 2,
        // and at the end 0. ReadRecord's short-read cases depend on this.
        size_t n = std::min(static_cast<size_t>(length), data_.size() - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    std::string data_;
    size_t pos_ = 0;
};

// Lowest byte first, whatever the host's byte order. 32769 (0x8001) gives 01 80 00 00, and -1
// gives four 0xff bytes.
std::string Le32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return s;
}
// A record is its sequence number, its length and then the bytes, so "abc" takes 4 + 4 + 3 = 11
// bytes.
std::string RecordBytes(int32_t seq, const std::string& msg) { return Le32(seq) + Le32(int32_t(msg.size())) + msg; }

TEST(DemoRecords, ReadBackAsWrittenAndBadRecordsAreNamed) {
    struct Case {
        const char* name;
        std::string file;
        // Outcomes expected from successive ReadRecord calls on the same source, in order.
        std::vector<Demo::Record> results;
    };
    const std::string endMarker = Le32(-1) + Le32(-1);
    // A header cut short counts as a normal end, while a message cut short does not: "cut message"
    // keeps the 8 header bytes and 3 of 6 message bytes. The length limit is tested on both sides,
    // 32768 accepted and 32769 refused, and a negative length is refused as too long.
    const Case cases[] = {
        {"two and end", RecordBytes(5, "abc") + RecordBytes(6, "") + endMarker,
         {Demo::Record::MESSAGE, Demo::Record::MESSAGE, Demo::Record::END}},
        {"no marker", RecordBytes(5, "abc"), {Demo::Record::MESSAGE, Demo::Record::END}},
        {"half header", RecordBytes(5, "abc") + "\x01\x02", {Demo::Record::MESSAGE, Demo::Record::END}},
        {"cut message", RecordBytes(5, "abcdef").substr(0, 11), {Demo::Record::TRUNCATED}},
        {"too long", Le32(1) + Le32(32769), {Demo::Record::TOO_LONG}},
        {"negative", Le32(1) + Le32(-2), {Demo::Record::TOO_LONG}},
        {"largest", RecordBytes(1, std::string(32768, 'z')), {Demo::Record::MESSAGE, Demo::Record::END}},
    };
    for (const Case& c : cases) {
        MemorySource source(c.file);
        for (Demo::Record expected : c.results) {
            int32_t seq = 0;
            std::vector<uint8_t> msg;
            Demo::Record got = Demo::ReadRecord(source, seq, msg);
            EXPECT_EQ(static_cast<int>(got), static_cast<int>(expected)) << c.name;
            if (got == Demo::Record::MESSAGE && std::string(c.name) == "two and end" && seq == 5)
                EXPECT_EQ(std::string(msg.begin(), msg.end()), "abc");
        }
    }
}

TEST(DemoGameState, HoldsTextsAndBaselinesButNotEntityZero) {
    Demo::GameState state;
    state.reliableSequence = 7;
    state.serverCommandSequence = 9;
    // The two texts sit at the first slot and at 1023. The empty strings between them must not
    // appear in the message.
    state.configstrings.assign(Demo::MAX_CONFIGSTRINGS, "");
    state.configstrings[0] = "\\mapname\\plaza";
    state.configstrings[1023] = "last";
    state.baselines.assign(MAX_GENTITIES, entityState_t{});
    // The other baselines keep number 0, so entity 3 is the one baseline expected in the message.
    state.baselines[3].number = 3;
    state.baselines[3].eType = 2;
    state.clientNum = 1;
    state.checksumFeed = 0x1234;
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    Demo::WriteGameState(&msg, state);
    // Writing and reading share this buffer. Both read positions go back to the start before the
    // first read.
    msg.readOffset = 0;
    msg.bitPos = 0;
    EXPECT_EQ(MSG_ReadLong(&msg), 7);
    EXPECT_EQ(MSG_ReadByte(&msg), 2);
    EXPECT_EQ(MSG_ReadLong(&msg), 9);
    std::vector<std::pair<int, std::string>> texts;
    int op;
    // The loop also consumes the opcode that ends it, so op already holds the 4 checked below and
    // must not be read again.
    while ((op = MSG_ReadByte(&msg)) == 3) {
        int index = MSG_ReadShort(&msg);
        texts.emplace_back(index, MSG_ReadBigString(&msg));
    }
    EXPECT_EQ(texts, (std::vector<std::pair<int, std::string>>{{0, "\\mapname\\plaza"}, {1023, "last"}}));
    ASSERT_EQ(op, 4);
    entityState_t zero{}, read{};
    // The entity number comes first in the stream. It is read as an argument, so before the delta
    // itself, which is taken against an all-zero entity.
    MSG_ReadDeltaEntity(&msg, &zero, &read, MSG_ReadBits(&msg, GENTITYNUM_BITS));
    EXPECT_EQ(read.number, 3);
    EXPECT_EQ(read.eType, 2);
    // One end opcode closes the list of texts and baselines. The client number and checksum feed
    // follow it, then a second one closes the message.
    EXPECT_EQ(MSG_ReadByte(&msg), 8);
    EXPECT_EQ(MSG_ReadLong(&msg), 1);
    EXPECT_EQ(MSG_ReadLong(&msg), 0x1234);
    EXPECT_EQ(MSG_ReadByte(&msg), 8);
    EXPECT_FALSE(msg.overflowed);
}

TEST(DemoNames, AutomaticNameFromAddressMapAndLocalTime) {
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 26;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    // The map loses its folder and extension, and single-digit time fields are padded to two
    // digits.
    EXPECT_EQ(Demo::AutomaticName("loopback", "maps/plaza.bsp", t), "loopback-plaza_2026-12-26_090503");
}

// Advanced by RecordParse and read by playback through the SnapshotTime hook.
int snapshotTime = 0;
std::vector<std::string> parsed;
// A command typed while a record is parsed, and the record it comes with.
std::string commandAtRecord;
// Counted from 1, because it is compared with parsed.size() after the current record was added.
size_t commandRecord = 0;
// Stands in for the server message parser. The typed command runs before the state changes below:
// record 1 turns CONNECTED into PRIMED, record 2 makes it ACTIVE, so a command at record 3 is the
// earliest that finds an active client.
void RecordParse(msg_t* msg) {
    parsed.emplace_back(reinterpret_cast<char*>(msg->data), static_cast<size_t>(msg->length));
    if (!commandAtRecord.empty() && parsed.size() == commandRecord) Cmd::ExecuteCommand(commandAtRecord);
    // Each record stands for a snapshot 50 ms after the one before.
    snapshotTime += 50;
    // The first record is the game state: the module would prime the client.
    if (cls.state == CA_CONNECTED) cls.state = CA_PRIMED;
    else if (cls.state == CA_PRIMED) cls.state = CA_ACTIVE;
}
int SnapshotTime() { return snapshotTime; }
// Supplies the game state for a new recording. The sequence 11 set here shows up in the file as 10
// in the first record.
bool StateFor(Demo::GameState& state, int32_t& sequence) {
    state.reliableSequence = 1;
    sequence = 11;
    return true;
}

// Gives a test its own home folder, fresh hooks and a disconnected client, and puts the old home
// path back afterwards.
class Demos : public testing::Test {
protected:
    void SetUp() override {
        oldHome_ = FS::GetHomePath();
        FS::SetHomePath(home_.Path());
        for (const char* name : {"sv_killserver", "g_synchronousClients", "timescale", "cl_running"})
            Cvar_RegisterLegacy(name, "0", 0);
        // Hooks are cleared before three are set, so one left from an earlier test cannot stay in
        // place.
        Demo::GetHooks() = Demo::Hooks{};
        Demo::GetHooks().parseServerMessage = &RecordParse;
        Demo::GetHooks().snapshotServerTime = &SnapshotTime;
        Demo::GetHooks().gameState = &StateFor;
        parsed.clear();
        commandAtRecord.clear();
        snapshotTime = 0;
        cl.serverTime = 0;
        cls.state = CA_DISCONNECTED;
    }
    void TearDown() override {
        // Disconnecting comes first, while the hooks and the temporary home path are still in
        // place for whatever it closes.
        CL_Disconnect(true);
        Demo::GetHooks() = Demo::Hooks{};
        Cvar_SetString("demo.timedemo", "0");
        cls.state = CA_DISCONNECTED;
        FS::SetHomePath(oldHome_);
    }
    // The drop that ends the run, or "" when none came.
    std::string Run(const std::string& line, bool* isError = nullptr) {
        try {
            Cmd::ExecuteCommand(line);
            // A refused demo_play leaves the client disconnected, so the loop is skipped and the
            // result is "". Otherwise frames run until a drop is thrown or the state changes.
            while (cls.state == CA_PRIMED || cls.state == CA_ACTIVE) {
                // Moves the client clock by the same 50 ms that RecordParse adds per record, so
                // playback keeps needing new records.
                cl.serverTime += 50;
                if (frameSleep_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                CL_DemoFrame();
            }
        } catch (const Sys::DropErr& err) {
            // Left untouched when no drop comes, so callers preset the opposite of what they
            // expect.
            if (isError) *isError = err.error;
            CL_Disconnect(true);
            return err.message;
        }
        return "";
    }
    TestSupport::TempDir home_;
    std::string oldHome_;
    bool frameSleep_ = false;
};

TEST_F(Demos, RecordingIsPlayedBackToItsCompletion) {
    LogCapture log;
    // Recording needs a client in a level. The state is set by hand, as no server runs here.
    cls.state = CA_ACTIVE;
    Cmd::ExecuteCommand("demo_record one");
    EXPECT_TRUE(log.Has("recording to demos/one.dm_86."));
    EXPECT_EQ(Cvar_StringValue("demo.status.isrecording"), std::string("1"));
    EXPECT_EQ(Cvar_StringValue("demo.status.filename"), std::string("one"));
    Cmd::ExecuteCommand("demo_record two");
    EXPECT_TRUE(log.Has("Already recording."));
    // Cleared by hand so that the messages below go into the file.
    Demo::GetState().waiting = false;
    CL_WriteDemoMessage(12, reinterpret_cast<const uint8_t*>("snap1"), 5);
    CL_WriteDemoMessage(13, reinterpret_cast<const uint8_t*>("snap2"), 5);
    Cmd::ExecuteCommand("demo_record_stop");
    EXPECT_TRUE(log.Has("Stopped demo."));
    EXPECT_EQ(Cvar_StringValue("demo.status.isrecording"), std::string("0"));
    std::string file = TestSupport::ReadWholeFile(home_.Join("demos/one.dm_86"));
    ASSERT_GE(file.size(), 8u);
    // Stopping appends the end marker, sequence -1 and length -1, which is eight 0xff bytes.
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff'));
    EXPECT_EQ(file.substr(0, 4), Le32(10));

    cls.state = CA_DISCONNECTED;
    // Starts true, so the check for false proves that Run caught a drop and stored its flag.
    bool error = true;
    EXPECT_EQ(Run("demo_play one", &error), "Demo completed");
    EXPECT_FALSE(error);
    // The game state record and two snapshots. The end marker does not reach the parser.
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[1], "snap1");
    EXPECT_EQ(parsed[2], "snap2");
}

// Playback reads its file through the demo's one file slot: a recording
// started meanwhile (typed, or automatic at the first full snapshot) must
// neither take that slot nor write a new demo.
TEST_F(Demos, ARecordingIsRefusedWhileADemoPlays) {
    const std::string bytes = RecordBytes(1, "gs") + RecordBytes(2, "s1") + RecordBytes(3, "s2") +
                              RecordBytes(4, "s3") + RecordBytes(5, "s4") + Le32(-1) + Le32(-1);
    home_.WriteFile("demos/own.dm_86", bytes);
    struct Case {
        const char* command;
        size_t atRecord;
    };
    // The game state's record primes, the next one makes the client active.
    const Case cases[] = {{"demo_record again", 3}, {"demo_record", 3}, {"demo_record own", 4}};
    // The last case names the very file being played, so its bytes are compared as well as the
    // folder's listing.
    for (const Case& c : cases) {
        commandAtRecord = c.command;
        commandRecord = c.atRecord;
        parsed.clear();
        LogCapture log;
        EXPECT_EQ(Run("demo_play own"), "Demo completed") << c.command;
        // All five records still arrive, so the refused command did not cut playback short.
        EXPECT_EQ(parsed.size(), 5u) << c.command;
        EXPECT_TRUE(log.Has("Can't record a demo while playing one back.")) << c.command;
        EXPECT_FALSE(log.Has("recording to")) << c.command;
        EXPECT_EQ(TestSupport::ListDir(home_.Join("demos")), std::vector<std::string>{"own.dm_86"}) << c.command;
        EXPECT_EQ(TestSupport::ReadWholeFile(home_.Join("demos/own.dm_86")), bytes) << c.command;
    }
}

TEST_F(Demos, BadFilesEndPlaybackWithTheirMessage) {
    struct Case {
        const char* file;
        std::string bytes;
        const char* drop;
        const char* notice;
    };
    // The cut record announces 6 bytes and holds 3: playback completes, with a notice. A length of
    // 40000 is above the 32768 limit and ends in an error text instead. An empty file simply
    // completes.
    const Case cases[] = {
        {"cut", RecordBytes(1, "gs") + RecordBytes(2, "abcdef").substr(0, 11), "Demo completed",
         "Demo file was truncated."},
        {"long", RecordBytes(1, "gs") + Le32(2) + Le32(40000), "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN", ""},
        {"empty", "", "Demo completed", ""},
    };
    for (const Case& c : cases) {
        home_.WriteFile(std::string("demos/") + c.file + ".dm_86", c.bytes);
        LogCapture log;
        EXPECT_EQ(Run(std::string("demo_play ") + c.file), c.drop) << c.file;
        if (*c.notice) EXPECT_TRUE(log.Has(c.notice)) << c.file;
    }
    EXPECT_EQ(Run("demo_play missing"), "couldn't open demos/missing.dm_86");
}

TEST_F(Demos, PlayFindsProtocolFilesAndRefusesOtherFolders) {
    home_.WriteFile("demos/both.dm_85", RecordBytes(1, "p85"));
    home_.WriteFile("demos/both.dm_86", RecordBytes(1, "p86"));
    home_.WriteFile("demos/Caps.DM_86", RecordBytes(1, "caps"));
    home_.WriteFile("outside.dm_86", RecordBytes(1, "out"));
    // With both protocol files present, the bare name picks the dm_85 one. The drop text is
    // ignored, since the parsed bytes tell which file was opened.
    Run("demo_play both");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0], "p85");
    parsed.clear();
    // A full name with its extension in capitals is also found.
    Run("demo_play Caps.DM_86");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0], "caps");
    parsed.clear();
    LogCapture log;
    // The refusal throws no drop, so the evidence is an empty result, no parsed record and the log
    // line.
    for (const char* line : {"demo_play ../outside", "demo_play /tmp/x"}) {
        EXPECT_EQ(Run(line), "") << line;
        EXPECT_TRUE(parsed.empty()) << line;
    }
    EXPECT_TRUE(log.Has("not a plain file name"));
    // Made active so that the refusal comes from the name and not from the missing level.
    cls.state = CA_ACTIVE;
    Cmd::ExecuteCommand("demo_record ../../escape");
    EXPECT_FALSE(Demo::GetState().recording);
}

TEST_F(Demos, CommandTextsOutsideAGame) {
    LogCapture log;
    Cmd::ExecuteCommand("demo_record_stop");
    EXPECT_TRUE(log.Has("Not recording a demo."));
    Cmd::ExecuteCommand("demo_record a b");
    EXPECT_TRUE(log.Has("[demoname]"));
    Cmd::ExecuteCommand("demo_record a");
    EXPECT_TRUE(log.Has("You must be in a level to record."));
    EXPECT_FALSE(FS::HomePath::FileExists("demos/a.dm_86"));
}

TEST_F(Demos, TimeDemoPrintsItsLine) {
    home_.WriteFile("demos/t.dm_86", RecordBytes(1, "gs") + RecordBytes(2, "s1") + RecordBytes(3, "s2") +
                                         RecordBytes(4, "s3") + Le32(-1) + Le32(-1));
    Cvar_SetString("demo.timedemo", "1");
    // The 2 ms sleep per frame gives the timed run a measurable duration to divide by.
    frameSleep_ = true;
    LogCapture log;
    EXPECT_EQ(Run("demo_play t"), "Demo completed");
    std::string line;
    for (const std::string& l : log.Lines())
        if (l.find(" frames, ") != std::string::npos) line = l;
    // The frame count must not start with 0; seconds and rate carry one decimal.
    EXPECT_TRUE(std::regex_match(line, std::regex("[1-9][0-9]* frames, [0-9]+\\.[0-9]s: [0-9]+\\.[0-9] fps"))) << line;
}

TEST_F(Demos, PlaybackEndsTheRecordingThatRuns) {
    cls.state = CA_ACTIVE;
    Cmd::ExecuteCommand("demo_record one");
    Demo::GetState().waiting = false;
    CL_WriteDemoMessage(12, reinterpret_cast<const uint8_t*>("snap1"), 5);
    Cmd::ExecuteCommand("demo_record_stop");
    // This second recording is left running on purpose; demo_play has to end it.
    Cmd::ExecuteCommand("demo_record two");
    Demo::GetState().waiting = false;
    CL_WriteDemoMessage(13, reinterpret_cast<const uint8_t*>("snap2"), 5);

    EXPECT_EQ(Run("demo_play one"), "Demo completed");
    EXPECT_EQ(Cvar_StringValue("demo.status.isrecording"), std::string("0"));
    // The recording was closed with its end marker before playback began.
    std::string file = TestSupport::ReadWholeFile(home_.Join("demos/two.dm_86"));
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff'));
    // The game state and snap1 of the first demo. A snap2 here would mean the wrong file was read.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1], "snap1");
}

} // namespace
