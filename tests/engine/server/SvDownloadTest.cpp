// Downloads to clients, driven by a scripted client over UDP on 127.0.0.1:
// blocks and their window, the redirect, refusals and the commands.
#include <gtest/gtest.h>

#include <random>

#include "engine/server/NetFrontEnv.h"
#include "engine/server/sv_download.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"

namespace ServerTest {
namespace {

// Seed 0: a plain fill, quick to make in any size.
std::string RandomBytes(size_t n, uint32_t seed) {
    if (seed == 0) return std::string(n, 'z');
    // A fixed seed gives the same bytes on each run, and varied bytes make a swapped or repeated
    // block visible when the joined data is compared with the file.
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// A zip package of exactly `size` bytes (one stored member).
std::string PakOfSize(size_t size, uint32_t seed) {
    // Measures the archive around an empty member. The member is stored, not compressed, so each
    // data byte adds exactly one byte, and filling with size - overhead bytes hits the wanted
    // size. The size must not be below the overhead, since the subtraction is unsigned.
    size_t overhead = TestSupport::ZipBytes({[] {
                          TestSupport::ZipEntry e = TestSupport::ZipFile("data.bin", "");
                          e.stored = true;
                          return e;
                      }()})
                          .size();
    TestSupport::ZipEntry entry = TestSupport::ZipFile("data.bin", RandomBytes(size - overhead, seed));
    entry.stored = true;
    std::string bytes = TestSupport::ZipBytes({entry});
    EXPECT_EQ(bytes.size(), size);
    return bytes;
}

// Serves a set of packages whose sizes sit around the 2048-byte block, and gives the tests helpers
// to request them and to look into the server's slot for the client. Server and probe share the
// process, so a test can check both what was received and what the server still remembers.
class SvDownload : public NetFrontEnv {
protected:
    void SetUp() override {
        NetFrontEnv::SetUp();
        paks.WriteFile("dl-small_1.0.dpk", TestSupport::ZipBytes({TestSupport::ZipFile("a.txt", "small package")}));
        // Four full blocks and a part, so the window of 8 is not needed whole.
        paks.WriteFile("dl-multi_1.0.dpk", PakOfSize(4 * 2048 + 700, 1));
        // Exactly three blocks: three full blocks and the empty end block.
        paks.WriteFile("dl-exact_1.0.dpk", PakOfSize(3 * 2048, 2));
        // Twelve blocks: more than one window.
        paks.WriteFile("dl-large_1.0.dpk", PakOfSize(11 * 2048 + 5, 3));
        // On disk, but not in the server's list.
        paks.WriteFile("dl-unlisted_1.0.dpk", TestSupport::ZipBytes({TestSupport::ZipFile("b.txt", "not served")}));
        // The build's packages stay on the path because the map comes from there. The files above
        // have to be written before the refresh finds them, and fs_extrapaks has to be set before
        // the map starts for them to get into the served list.
        FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg", paks.Path()});
        FS::RefreshPaks();
        Cvar::SetValue("fs_extrapaks", "dl-small dl-multi dl-exact dl-large");
        StartMap();
    }
    void TearDown() override {
        NetFrontEnv::TearDown();
        Cvar::SetValue("fs_extrapaks", "");
        // Cvars outlive the fixture, so a redirect or rate left set here would change how the next
        // test's downloads are sent.
        for (const char* name : {"sv_wwwDownload", "sv_wwwBaseURL", "sv_wwwFallbackURL", "sv_allowDownload",
                                 "sv_dl_maxRate", "sv_lanForceRate"})
            Cvar_ResetByName(name);
    }

    // The list name of a package of the test, as "sv_paks" has it.
    std::string ListName(const std::string& name) {
        // Compares the bare name, without version, and lets the server's own function build the
        // list name. A missing package is recorded as a failure and gives an empty name, so the
        // test goes on.
        for (const FS::LoadedPakInfo& pak : FS::GetLoadedPaks())
            if (pak.name == name) return SV_PakReference(pak);
        ADD_FAILURE() << name << " is not loaded";
        return "";
    }
    std::string FileOf(const std::string& name) { return TestSupport::ReadWholeFile(paks.Join(name + "_1.0.dpk")); }

    // A probe that is connected and has its game state, not in the world.
    Probe::Client& Connected(const std::string& userinfo = "\\name\\probe") {
        Probe::Client& probe = WithGameState(userinfo);
        // An ASSERT cannot be used in a function that returns a value, so a missing game state is
        // only recorded here.
        EXPECT_TRUE(probe.HasGameState());
        return probe;
    }
    // A reference into the server's client table, not a copy: it shows the state at the time of
    // reading, and the probe must have been given its client number.
    client_t& Slot(Probe::Client& probe) { return svs.clients[static_cast<size_t>(probe.ClientNum())]; }

    void Request(Probe::Client& probe, const std::string& text) {
        // Blocks of an earlier request are dropped first, so Downloads()[0] in a test belongs to
        // this request. The command only leaves with the message sent below.
        probe.ClearDownloads();
        probe.AddCommand(text);
        probe.SendMessage({});
    }

    // Acknowledges blocks in order until the empty end block; the blocks
    // as received (in order, each once).
    std::vector<Probe::DownloadBlock> FetchByBlocks(Probe::Client& probe, const std::string& name) {
        Request(probe, "download " + name);
        std::vector<Probe::DownloadBlock> got;
        // The bound ends a download that never finishes; the caller then sees too few blocks
        // instead of a hang.
        for (int frame = 0; frame < 400; frame++) {
            Frames(1);
            bool ended = false;
            for (const Probe::DownloadBlock& d : probe.Downloads()) {
                // Takes only the next number in order: with three blocks held, just block 3 is
                // accepted. Repeats from a resent window, blocks ahead of a gap, redirects (block
                // -1) and errors are passed over without an acknowledgement.
                if (d.block != static_cast<int>(got.size()) || !d.error.empty()) continue;
                got.push_back(d);
                probe.AddCommand("nextdl " + std::to_string(d.block));
                if (d.data.empty()) ended = true;
            }
            probe.ClearDownloads();
            probe.SendMessage({});
            if (ended) break;
        }
        // The acknowledgement of the end block has just been sent; these frames let the server
        // read it and close the download.
        Frames(2);
        return got;
    }

    TestSupport::TempDir paks;
};

TEST_F(SvDownload, BlocksCarryTheWholePackageAndEndWithAnEmptyBlock) {
    for (const char* name : {"dl-small", "dl-multi", "dl-exact", "dl-large"}) {
        SCOPED_TRACE(name);
        Probe::Client& probe = Connected();
        LogCapture log;
        std::string file = FileOf(name);
        std::vector<Probe::DownloadBlock> blocks = FetchByBlocks(probe, ListName(name));
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks[0].size, static_cast<int>(file.size()));
        EXPECT_TRUE(blocks.back().data.empty());
        // Data blocks rounded up, plus the end block. dl-multi has 8892 bytes: (8892 + 2047) /
        // 2048 is 5, so 6 blocks. dl-exact has 6144 bytes: 8191 / 2048 is 3, so 4, with no extra
        // part block.
        EXPECT_EQ(blocks.size(), (file.size() + 2047) / 2048 + 1);
        std::string joined;
        for (const Probe::DownloadBlock& b : blocks) {
            EXPECT_LE(b.data.size(), 2048u);
            joined.append(b.data.begin(), b.data.end());
        }
        EXPECT_EQ(joined, file);
        EXPECT_TRUE(log.Has("beginning \"" + ListName(name) + "\""));
        EXPECT_TRUE(log.Has("file \"" + ListName(name) + "\" completed"));
        // A finished download frees the name for the next request and leaves the client primed:
        // fetching files does not put it into the world.
        EXPECT_STREQ(Slot(probe).downloadName, "");
        EXPECT_EQ(Slot(probe).state, CS_PRIMED);
    }
}

TEST_F(SvDownload, BlocksPerMessageFollowTheRate) {
    // Away from the LAN rate, the client's own rate and the cap decide.
    Cvar_SetString("sv_lanForceRate", "0");
    struct Case {
        const char* rate;
        int blocks;
    } cases[] = {{"4000", 1}, {"90000", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Probe::Client& probe = Connected(std::string("\\name\\probe\\rate\\") + c.rate);
        Request(probe, "download " + ListName("dl-large"));
        int firstMessage = -1;
        int count = 0;
        // Stops after the first frame that brings a block, but counts that whole frame, so blocks
        // sharing the first message number are counted together and later messages are left out.
        // If nothing arrives, the count stays 0 and the case fails.
        for (int frame = 0; frame < 80 && firstMessage < 0; frame++) {
            Frames(1);
            for (const Probe::DownloadBlock& d : probe.Downloads()) {
                if (firstMessage < 0) firstMessage = d.message;
                if (d.message == firstMessage) count++;
            }
        }
        EXPECT_EQ(count, c.blocks);
    }
}

TEST_F(SvDownload, ASilentClientGetsTheWindowAgainAndAStalledOneAnError) {
    Probe::Client& probe = Connected();
    std::string name = ListName("dl-large");
    Request(probe, "download " + name);
    Frames(30);
    // Sent once up to the window, block 0 with the size.
    std::vector<int> numbers;
    for (const Probe::DownloadBlock& d : probe.Downloads()) numbers.push_back(d.block);
    // The package needs 13 blocks with its end block, so stopping at 7 shows the window of 8
    // holding the rest back.
    ASSERT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Without this the block 0 checked below could be the first sending rather than the repeat.
    probe.ClearDownloads();
    probe.SendMessage({});
    // More than a second without acknowledgement: from the oldest again.
    Frames(60);
    ASSERT_FALSE(probe.Downloads().empty());
    EXPECT_EQ(probe.Downloads()[0].block, 0);
    EXPECT_EQ(probe.Downloads()[0].size, static_cast<int>(FileOf("dl-large").size()));

    LogCapture log;
    // Moves the server's time a second past the limit instead of running that many frames.
    svs.time += DOWNLOAD_STALL_MSEC + 1000;
    probe.ClearDownloads();
    probe.SendMessage({});
    Frames(3);
    ASSERT_FALSE(probe.Downloads().empty());
    // Size -1 marks an error. The last entry is read because resent blocks may come before it.
    EXPECT_EQ(probe.Downloads().back().size, -1);
    EXPECT_EQ(probe.Downloads().back().error, "Download of \"" + name + "\" stalled: no block was acknowledged.\n");
    EXPECT_TRUE(log.Has("stalled"));
    EXPECT_STREQ(Slot(probe).downloadName, "");
}

TEST_F(SvDownload, OnlyTheZipPackagesOfTheListAreServed) {
    Probe::Client& probe = Connected();
    // Even the file name of dl-small on disk is refused, as is one with zeros added: a request has
    // to match the list name exactly. One client makes all six requests, so a refusal must leave
    // it connected.
    for (const char* name : {"dl-unlisted_1.0.dpk", "map-plaza_0.1.dpk", "../../etc/passwd", "dl-small_1.0.dpk",
                             "dl-small_1.0_00000000.dpk", "korvessa_0.52.1.dpk"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        Request(probe, std::string("download ") + name);
        Frames(3);
        ASSERT_EQ(probe.Downloads().size(), 1u);
        EXPECT_EQ(probe.Downloads()[0].size, -1);
        EXPECT_EQ(probe.Downloads()[0].error,
                  std::string("File \"") + name + "\" not found on server for autodownloading.\n");
        EXPECT_TRUE(log.Has("file not found on server"));
        EXPECT_STREQ(Slot(probe).downloadName, "");
    }
    // Loaded, but not in the list the clients were told about.
    const std::string listed = Cvar_StringValue("sv_paks");
    const std::string small = ListName("dl-small");
    size_t at = listed.find(small);
    ASSERT_NE(at, std::string::npos) << listed;
    // Cuts the name out of the list while the package stays loaded, so the list alone decides the
    // refusal.
    Cvar_SetString("sv_paks", (listed.substr(0, at) + listed.substr(at + small.size())).c_str());
    Request(probe, "download " + small);
    Frames(3);
    ASSERT_EQ(probe.Downloads().size(), 1u);
    EXPECT_EQ(probe.Downloads()[0].error, "File \"" + small + "\" not found on server for autodownloading.\n");
    // With the list whole again the package would be served, so the next refusal can only come
    // from sv_allowDownload.
    Cvar_SetString("sv_paks", listed.c_str());
    Cvar_SetString("sv_allowDownload", "0");
    Request(probe, "download " + ListName("dl-small"));
    Frames(3);
    ASSERT_EQ(probe.Downloads().size(), 1u);
    EXPECT_EQ(probe.Downloads()[0].error,
              "Could not download \"" + ListName("dl-small") +
                  "\" because autodownloading is disabled on the server.\n\nYou will need to get this file elsewhere "
                  "before you can connect to this server.\n");
}

TEST_F(SvDownload, WithoutABaseOfItsOwnTheRedirectNamesTheMakersHost) {
    Cvar_SetString("sv_wwwDownload", "1");
    Probe::Client& probe = Connected();
    Request(probe, "download " + ListName("dl-small"));
    Frames(3);
    // Only the redirect is sent: nothing here fetches from that host.
    ASSERT_FALSE(probe.Downloads().empty());
    const Probe::DownloadBlock& redirect = probe.Downloads()[0];
    // Block -1 tells a redirect from data, whose blocks count from 0.
    EXPECT_EQ(redirect.block, -1);
    EXPECT_EQ(redirect.url, "dl.korvessa.org/pkg/dl-small_1.0.dpk");
    // The length of the part before the file name, with its slash: 15 for the host and 5 for
    // "/pkg/".
    EXPECT_EQ(redirect.prefixLength, 20);
}

TEST_F(SvDownload, TheRedirectNamesTheFileUnderTheBaseAndThenStaysQuiet) {
    Cvar_SetString("sv_wwwDownload", "1");
    Cvar_SetString("sv_wwwBaseURL", "http://127.0.0.1:9/pkg");
    Probe::Client& probe = Connected();
    std::string name = ListName("dl-small");
    LogCapture log;
    Request(probe, "download " + name);
    Frames(3);
    ASSERT_FALSE(probe.Downloads().empty());
    const Probe::DownloadBlock& redirect = probe.Downloads()[0];
    EXPECT_EQ(redirect.block, -1);
    EXPECT_EQ(redirect.url, "http://127.0.0.1:9/pkg/dl-small_1.0.dpk");
    EXPECT_EQ(redirect.size, static_cast<int>(FileOf("dl-small").size()));
    EXPECT_EQ(redirect.prefixLength, 23);
    EXPECT_TRUE(log.Has("Redirecting client 'probe' to http://127.0.0.1:9/pkg/dl-small_1.0.dpk"));

    probe.AddCommand("wwwdl ack");
    probe.SendMessage({});
    Frames(2);
    // Cleared only after the server has had frames to read the ack, so a redirect sent before that
    // does not count against the silence checked next.
    probe.ClearDownloads();
    Frames(3);
    EXPECT_TRUE(probe.Downloads().empty());
    probe.AddCommand("wwwdl ack");
    probe.SendMessage({});
    Frames(2);
    // A second ack is logged and otherwise harmless to the client, which goes on to report a
    // failure below.
    EXPECT_TRUE(log.Has("dupe wwwdl ack from client 'probe'"));

    // A failure brings the game state again; the next request falls back
    // to blocks when there is no fallback URL.
    int states = probe.GameStateCount();
    probe.AddCommand("wwwdl fail");
    probe.SendMessage({});
    Frames(3);
    EXPECT_EQ(probe.GameStateCount(), states + 1);
    EXPECT_STREQ(Slot(probe).downloadName, "");
    std::vector<Probe::DownloadBlock> blocks = FetchByBlocks(probe, name);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].block, 0);
    EXPECT_TRUE(log.Has("falling back to regular downloading for failed file " + name));

    // With a fallback URL the failed client goes there once.
    probe.ClearDownloads();
    // The fall back to blocks held for one download: this request is redirected again, which gives
    // the client something to report as having a wrong checksum.
    Request(probe, "download " + name);
    Frames(3);
    probe.AddCommand("wwwdl ack");
    probe.AddCommand("wwwdl chkfail");
    probe.SendMessage({});
    Frames(3);
    EXPECT_TRUE(log.Has("reports that the redirect download for '" + name + "' had wrong checksum"));
    // Set only now, so that the first failure above met an empty fallback and this one finds a
    // URL.
    Cvar_SetString("sv_wwwFallbackURL", "http://127.0.0.1:9/other");
    Request(probe, "download " + name);
    Frames(3);
    ASSERT_FALSE(probe.Downloads().empty());
    EXPECT_EQ(probe.Downloads()[0].url, "http://127.0.0.1:9/other/dl-small_1.0.dpk");
    EXPECT_EQ(probe.Downloads()[0].prefixLength, 0);
    probe.AddCommand("wwwdl ack");
    probe.AddCommand("wwwdl done");
    probe.SendMessage({});
    Frames(2);
    EXPECT_STREQ(Slot(probe).downloadName, "");
    EXPECT_EQ(Slot(probe).state, CS_PRIMED);
}

TEST_F(SvDownload, WrongAnswersDropTheClient) {
    struct Case {
        std::vector<std::string> commands;
        std::string reason;
        const char* www = "0";
    } cases[] = {
        {{"download DLNAME", "nextdl 5"}, "broken download"},
        // A block that was never sent cannot be acknowledged.
        {{"nextdl 0"}, "broken download"},
        {{"wwwdl done"}, "SV_WWWDownload: unexpected wwwdl done"},
        {{"download DLNAME", "wwwdl ack", "wwwdl maybe"}, "SV_WWWDownload: unknown wwwdl subcommand 'maybe'", "1"},
        {{"download DLNAME", "wwwdl done"}, "SV_WWWDownload: unexpected wwwdl done", "1"},
    };
    // Gives the redirect cases a local base, in place of the built-in host used when none is set.
    Cvar_SetString("sv_wwwBaseURL", "http://127.0.0.1:9/pkg");
    for (const Case& c : cases) {
        Cvar_SetString("sv_wwwDownload", c.www);
        // Each case ends with its client dropped, so the next one needs a new connection.
        Probe::Client& probe = Connected();
        for (const std::string& command : c.commands) {
            std::string text = command;
            size_t at = text.find("DLNAME");
            if (at != std::string::npos) text.replace(at, 6, ListName("dl-multi"));
            probe.AddCommand(text);
            // One message per command, with frames between, so the server has started the download
            // or sent its redirect before the wrong answer arrives.
            probe.SendMessage({});
            Frames(2);
        }
        Frames(2);
        // A dropped client's slot turns into a zombie rather than free at once, which is what
        // tells a drop from a mere refusal.
        EXPECT_EQ(Slot(probe).state, CS_ZOMBIE) << c.reason;
        bool told = false;
        // The reason is looked for inside the command text, as the server wraps it in a command of
        // its own.
        for (const std::string& command : probe.ServerCommands())
            if (command.find(c.reason) != std::string::npos) told = true;
        EXPECT_TRUE(told) << c.reason;
    }
}

TEST_F(SvDownload, StopAndDoneCommands) {
    Probe::Client& probe = Connected();
    Request(probe, "download " + ListName("dl-large"));
    // No block is acknowledged and the package is larger than the window, so the download is
    // surely unfinished when the stop arrives.
    Frames(10);
    EXPECT_FALSE(probe.Downloads().empty());
    probe.AddCommand("stopdl");
    probe.SendMessage({});
    Frames(2);
    // Drops blocks that were sent before the stop took effect; after it, the window must neither
    // move on nor be repeated.
    probe.ClearDownloads();
    Frames(50);
    EXPECT_TRUE(probe.Downloads().empty());
    EXPECT_STREQ(Slot(probe).downloadName, "");

    // No download is running by now: "donedl" alone makes the server send the game state again.
    int states = probe.GameStateCount();
    probe.AddCommand("donedl");
    probe.SendMessage({});
    Frames(3);
    EXPECT_EQ(probe.GameStateCount(), states + 1);
}

TEST_F(SvDownload, APackageBeyondTheBlockNumbersIsRefused) {
    // (32766 + 1) blocks with the end block: one too many.
    paks.WriteFile("dl-huge_1.0.dpk", PakOfSize(static_cast<size_t>(MAX_DOWNLOAD_BLOCKS - 1) * 2048 + 1, 0));
    FS::RefreshPaks();
    Cvar::SetValue("fs_extrapaks", "dl-huge");
    // The fixture's map is already running with the old list, so it is started again for the new
    // package to be listed; otherwise the answer would be "not found".
    StartMap();
    Probe::Client& probe = Connected();
    std::string name = ListName("dl-huge");
    Request(probe, "download " + name);
    Frames(3);
    // One answer and no data: the size is checked before the first block goes out.
    ASSERT_EQ(probe.Downloads().size(), 1u);
    EXPECT_EQ(probe.Downloads()[0].error, "File \"" + name + "\" is too large to download from this server in blocks.\n");
}

} // namespace
} // namespace ServerTest
