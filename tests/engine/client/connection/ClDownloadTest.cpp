// Package downloads on the client against scripted server messages and a
// small HTTP server on 127.0.0.1: block reassembly, the redirect, the
// failure table and the names a server may not make the client write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/client/Client.h"
#include "engine/client/connection/ClDownloadReset.h"
#include "engine/client/connection/cl_download.h"
#include "engine/client/connection/cl_main.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "engine/network/netchan.h"
#include "engine/vm/VMBase.h"
#include "engine/vm/VMEnvironment.h"
#include "support/Drops.h"
#include "support/HttpServer.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

using TestSupport::HttpServer;

// A server message holding svc_download fields, read back from the start.
class Message {
public:
    // The buffer has its full MAX_MSGLEN bytes by now, because members are initialised before the
    // constructor body runs.
    Message() { MSG_Init(&msg_, buffer_.data()); }
    // The comma operator discards the result of the write and returns the message, so that fields
    // can be chained in wire order.
    Message& Short(int v) { return MSG_WriteShort(&msg_, v), *this; }
    Message& Long(int v) { return MSG_WriteLong(&msg_, v), *this; }
    Message& String(const std::string& s) { return MSG_WriteString(&msg_, s.c_str()), *this; }
    Message& Data(const std::string& d) {
        MSG_WriteData(&msg_, d.data(), static_cast<int>(d.size()));
        return *this;
    }
    // A block: number, size for block 0, length and bytes.
    Message& Block(int number, const std::string& data, int size = 0) {
        Short(number);
        // The total size travels with block 0 alone; for a later block the size argument is
        // ignored. Empty data still writes a length of 0, which is how the tests mark the end of a
        // file.
        if (number == 0) Long(size);
        return Short(static_cast<int>(data.size())).Data(data);
    }
    // Rewinds both read positions, so calling it again delivers the same message a second time. To
    // parse several blocks out of one message, call it once and pass the returned pointer to each
    // CL_ParseDownload.
    msg_t* Read() {
        msg_.readOffset = 0;
        msg_.bitPos = 0;
        return &msg_;
    }

private:
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(MAX_MSGLEN);
    msg_t msg_;
};

// Plays the server for the client's download code. A test names a missing package with Missing,
// feeds blocks to CL_ParseDownload, and checks three things: the commands the client sent back,
// the files in the temporary home, and the drop if there was one. The hooks collect the commands
// and count the map loads, so no server has to run.
class ClDownload : public testing::Test {
protected:
    void SetUp() override {
        // The failure tables drop many times in a row.
        TestSupport::SpaceOutDrops();
        FS::SetHomePath(home.Path());
        home.MakeDir("pkg");
        // The folder that receives the downloads is also the one searched for packages, so a
        // finished download can be found after a reload.
        FS::SetPakSearchPaths({home.Join("pkg")});
        FS::RefreshPaks();
        Cvar_RegisterLegacy("cl_allowDownload", "1", 0);
        Cvar_RegisterLegacy("sv_paks", "", 0);
        Cvar::SetValueForce("sv_paks", "");
        // Test transfers stay on this machine whatever the environment says.
        setenv("no_proxy", "*", 1);
        // The hooks capture this fixture, so TearDown has to remove them before it is destroyed.
        // The packet hook stays unset here.
        CL_DownloadHooks hooks;
        hooks.addReliableCommand = [this](Str::StringRef text) { commands.push_back(text.str()); };
        hooks.loadMap = [this] { loads++; };
        CL_SetDownloadHooks(hooks);
        CL_SetDownloadLimits(CL_DefaultDownloadLimits());
        cls.state = CA_CONNECTED;
    }
    void TearDown() override {
        // Ends transfers and removes the hooks while the fixture's members still exist. The
        // packages are unloaded after that, and the search path is emptied before the temporary
        // folder goes away.
        ClientTest::ResetDownloads();
        FS::UnloadAllPaks();
        FS::SetPakSearchPaths({});
        FS::RefreshPaks();
    }

    // Starts downloading one package the server lists.
    void Missing(const std::string& name, const std::string& version, uint32_t checksum) {
        CL_InitDownloads({FS::MissingPak{name, version, checksum}});
    }
    // Finds an exact match anywhere in the list. Where the order matters, the tests look at
    // commands by index or at its last entry.
    bool Sent(const std::string& command) const {
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    // Parses a single block and returns the text of the drop, or an empty string if there was
    // none.
    std::string DropOf(Message& m) {
        try {
            CL_ParseDownload(m.Read());
        } catch (const Sys::DropErr& e) {
            return e.what();
        }
        return "";
    }
    bool HomeHas(const std::string& path) { return FS::HomePath::FileExists(path); }

    TestSupport::TempDir home;
    std::vector<std::string> commands;
    int loads = 0;
};

// Stored, so that contents of one length give packages of one size.
TestSupport::ZipEntry Member(const std::string& content) {
    TestSupport::ZipEntry entry = TestSupport::ZipFile("a.txt", content);
    entry.stored = true;
    return entry;
}
// PakBytes and PakSum build the same single member, so for equal content the checksum belongs to
// the bytes. Tests cause a mismatch by giving the two different contents.
std::string PakBytes(const std::string& content) { return TestSupport::ZipBytes({Member(content)}); }
uint32_t PakSum(const std::string& content) { return TestSupport::PakChecksum({Member(content)}); }

// With no version and a checksum of 0 the package is requested as a plain zero.pk3. Its block 0
// announces size 0 and carries no bytes, so it is the first and the last block at once: the client
// answers it, moves the file to its final name and sends donedl, all within one parse call.
TEST_F(ClDownload, AnEmptyFileArrivesInOneBlockAndTheClientReloads) {
    Missing("zero", "", 0);
    EXPECT_EQ(cls.state, CA_DOWNLOADING);
    EXPECT_EQ(commands, std::vector<std::string>{"download zero.pk3"});
    EXPECT_TRUE(CL_DownloadRequested());
    Message m;
    m.Block(0, "", 0);
    CL_ParseDownload(m.Read());
    EXPECT_TRUE(Sent("nextdl 0"));
    EXPECT_TRUE(HomeHas("pkg/zero.pk3"));
    EXPECT_FALSE(HomeHas("pkg/zero.pk3.tmp"));
    EXPECT_EQ(TestSupport::ReadWholeFile(home.Join("pkg/zero.pk3")), "");
    // Something came: the packages load again and the server hears it.
    EXPECT_EQ(commands.back(), "donedl");
    EXPECT_FALSE(CL_DownloadRequested());
    // The next game state has nothing missing: the map loads.
    CL_InitDownloads({});
    EXPECT_EQ(cls.state, CA_LOADING);
    EXPECT_EQ(loads, 1);
}

TEST_F(ClDownload, TheLastBlockIsAnsweredWithTwoPacketsToTheServer) {
    // The connection's own channel, to the server of this process.
    netadr_t loopback{};
    loopback.type = NETADR_LOOPBACK;
    Netchan_Start(&clc.netchan, NETSRC_CLIENT, loopback, 7);
    // Empties the server side of the loopback queue and returns how many packets were in it.
    auto serverPackets = [] {
        static uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        netadr_t from;
        int n = 0;
        while (NET_GetLoopPacket(NETSRC_SERVER, &from, &msg)) n++;
        return n;
    };
    // Throws away packets that were already queued, so the count below covers this download alone.
    serverPackets();
    Missing("zero", "", 0);
    Message m;
    m.Block(0, "", 0);
    CL_ParseDownload(m.Read());
    EXPECT_EQ(serverPackets(), 2);
    // Clears the channel opened above, because clc is global and would carry it into the next
    // test.
    clc = clientConnection_t{};
}

// The 5004 stored bytes plus the zip headers fill blocks 0, 1 and 2, the last one shorter than
// 2048 bytes. The empty block 3 then ends the file.
TEST_F(ClDownload, BlocksAreJoinedInOrderAndCheckedAgainstTheChecksum) {
    std::string bytes = PakBytes(std::string(5000, 'x') + "tail");
    uint32_t sum = PakSum(std::string(5000, 'x') + "tail");
    Missing("multi", "1.0", sum);
    // The name used towards the server is built with the checksum, while the file checked on disk
    // below is named by package and version alone.
    std::string remote = FS::MakePakName("multi", "1.0", sum);
    EXPECT_EQ(commands[0], "download " + remote);
    EXPECT_EQ(CL_GetDownloadProgress().name, remote);
    int block = 0;
    // substr stops at the end of the data, so the last block simply comes out shorter.
    for (size_t at = 0; at < bytes.size(); at += 2048, block++) {
        Message m;
        m.Block(block, bytes.substr(at, 2048), static_cast<int>(bytes.size()));
        CL_ParseDownload(m.Read());
        // A repeat of the same block is not taken twice.
        CL_ParseDownload(m.Read());
    }
    // Each block was delivered twice; a count equal to the file size shows that the repeats were
    // not added.
    EXPECT_EQ(CL_GetDownloadProgress().count, static_cast<int>(bytes.size()));
    EXPECT_EQ(CL_GetDownloadProgress().size, static_cast<int>(bytes.size()));
    EXPECT_NE(CL_DownloadProgressText().find("Downloading " + remote), std::string::npos);
    Message end;
    end.Block(block, "");
    CL_ParseDownload(end.Read());
    // The bound includes the empty end block, which is acknowledged like the others.
    for (int b = 0; b <= block; b++) EXPECT_TRUE(Sent("nextdl " + std::to_string(b)));
    EXPECT_EQ(TestSupport::ReadWholeFile(home.Join("pkg/multi_1.0.dpk")), bytes);
    EXPECT_EQ(commands.back(), "donedl");
    // The downloaded package is what the reload loads.
    ASSERT_NE(FS::FindPakByVersion("multi", "1.0"), nullptr);
}

// Each case writes one broken message and names a part of the expected drop text. The package is
// always requested with the checksum of "good", so the "evil" package has a consistent size and
// fails at the checksum alone.
TEST_F(ClDownload, ABlockDownloadThatGoesWrongDropsAndLeavesNothing) {
    struct Case {
        const char* what;
        std::function<void(Message&)> write;
        std::string drop;
        // How many times the message is parsed. The cases with 2 go wrong at the empty end block,
        // after a first block that was accepted.
        int blocks = 1;
    } cases[] = {
        {"server error", [](Message& m) { m.Short(0).Long(-1).String("File \"x\" not found on server.\n"); },
         "File \"x\" not found on server.\n"},
        {"negative chunk", [](Message& m) { m.Short(0).Long(10).Short(-5); },
         "CL_ParseDownload: Invalid size -5 for download chunk."},
        {"past the announced size", [](Message& m) { m.Block(0, std::string(20, 'a'), 10); },
         "The server sent more than the announced 10 bytes of"},
        {"short", [](Message& m) { m.Block(0, std::string(50, 'a'), 100).Block(1, ""); }, "ended after 50 of 100 bytes",
         2},
        {"checksum",
         [](Message& m) { m.Block(0, PakBytes("evil"), static_cast<int>(PakBytes("evil").size())).Block(1, ""); },
         "has the wrong checksum", 2},
        {"chunk beyond the message", [](Message& m) { m.Short(0).Long(100).Short(100).Data("0123456789"); },
         "read past end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commands.clear();
        Missing("pak", "1.0", PakSum("good"));
        Message m;
        c.write(m);
        std::string drop;
        try {
            // Read is called once, outside the loop, so that the second parse goes on with the
            // next block and does not see the first one again.
            msg_t* msg = m.Read();
            for (int i = 0; i < c.blocks; i++) CL_ParseDownload(msg);
        } catch (const Sys::DropErr& e) {
            drop = e.what();
        }
        // If nothing was thrown, drop is empty and the search fails, so a case that wrongly passes
        // is caught here too.
        EXPECT_NE(drop.find(c.drop), std::string::npos) << drop;
        EXPECT_FALSE(HomeHas("pkg/pak_1.0.dpk"));
        EXPECT_FALSE(HomeHas("pkg/pak_1.0.dpk.tmp"));
        EXPECT_FALSE(CL_DownloadRequested());
        // Clears the state that the failed download left, so that the next case starts a fresh
        // request.
        CL_ClearDownloadInfo();
    }
}

TEST_F(ClDownload, TheGlobalCapRefusesAnAnnouncedSize) {
    // The first limit is the size cap. Block 0 announces 5000 bytes against a cap of 1000 but
    // carries only three, so the announcement itself is what gets refused.
    CL_SetDownloadLimits({1000, 30, 100, 30});
    Missing("pak", "1.0", 1);
    Message m;
    m.Block(0, "abc", 5000);
    EXPECT_NE(DropOf(m).find("above the limit"), std::string::npos);
    EXPECT_TRUE(Sent("stopdl"));
    EXPECT_FALSE(HomeHas("pkg/pak_1.0.dpk.tmp"));
}

// The names try parent folders, slashes, a leading dot, spaces, a semicolon and an empty name, in
// the package name or in the version. The base package's name is well formed but refused as well.
// The last case has no version and a checksum of 0, which takes the plain .pk3 form of the name.
TEST_F(ClDownload, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        FS::MissingPak pak;
    } cases[] = {
        {{"../escape", "1.0", 1}}, {{"sub/pak", "1.0", 1}},    {{".hidden", "1.0", 1}},  {{"pak", "1.0/../x", 1}},
        {{"pak", "..", 1}},        {{"p a k", "1.0", 1}},      {{"pak;rm", "1.0", 1}},   {{"", "1.0", 1}},
        {{"korvessa", "0.52.2", 1}}, {{"../x_y", "", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pak.name + " " + c.pak.version);
        commands.clear();
        std::string drop;
        try {
            CL_InitDownloads({c.pak});
        } catch (const Sys::DropErr& e) {
            drop = e.what();
        }
        EXPECT_NE(drop.find("Refusing to download"), std::string::npos) << drop;
        // The refusal comes before the request: the server has not been asked for anything.
        EXPECT_TRUE(commands.empty());
        EXPECT_FALSE(CL_DownloadRequested());
    }
}

TEST_F(ClDownload, ListsUnrequestedAndStrayBlocks) {
    // Nothing requested: each kind of block is skipped whole.
    Message stray;
    // The four kinds in order are a redirect, a server error, a first block and a later block.
    // They share one message, so if one were not read to its end, the next would be parsed from
    // the wrong place.
    stray.Short(-1).String("http://x/y").Long(3).Long(9);
    stray.Short(0).Long(-1).String("error");
    stray.Block(0, "abc", 3);
    stray.Block(4, "defg");
    msg_t* msg = stray.Read();
    for (int i = 0; i < 4; i++) CL_ParseDownload(msg);
    // One stopdl for each of the four tells the server to give up on a transfer the client did not
    // ask for.
    EXPECT_EQ(commands, std::vector<std::string>(4, "stopdl"));

    // Two packages: the first is requested, the second after it.
    commands.clear();
    CL_InitDownloads({{"alpha", "1", PakSum("a")}, {"beta", "2", PakSum("b")}});
    EXPECT_EQ(commands, std::vector<std::string>{"download " + FS::MakePakName("alpha", "1", PakSum("a"))});
    // The list holds what is still to come, as pairs of remote name and local path. The package
    // already requested is no longer in it.
    EXPECT_EQ(CL_DownloadList(), "@" + FS::MakePakName("beta", "2", PakSum("b")) + "@pkg/beta_2.dpk");
    // A block from later in the file is dropped without an answer.
    Message later;
    later.Block(3, "zzz");
    CL_ParseDownload(later.Read());
    // The count is still the single download request, so block 3, arriving before block 0, was
    // neither acknowledged nor refused.
    EXPECT_EQ(commands.size(), 1u);
    Message whole;
    whole.Block(0, PakBytes("a"), static_cast<int>(PakBytes("a").size())).Block(1, "");
    msg = whole.Read();
    CL_ParseDownload(msg);
    CL_ParseDownload(msg);
    // The end block of the first package starts the request for the second, in the same parse
    // call.
    EXPECT_EQ(commands.back(), "download " + FS::MakePakName("beta", "2", PakSum("b")));
    EXPECT_TRUE(HomeHas("pkg/alpha_1.dpk"));
}

// With the folder and the version, the local path is 4 + 90 + 8 = 102 characters long, and the
// name sent to the server adds the checksum to that.
TEST_F(ClDownload, ALongNameIsKeptWhole) {
    std::string name(90, 'n');
    Missing(name, "1.0", PakSum("long"));
    Message m;
    m.Block(0, PakBytes("long"), static_cast<int>(PakBytes("long").size())).Block(1, "");
    msg_t* msg = m.Read();
    CL_ParseDownload(msg);
    CL_ParseDownload(msg);
    EXPECT_TRUE(HomeHas("pkg/" + name + "_1.0.dpk"));
}

TEST_F(ClDownload, AFileThatCannotTakeItsNameIsAFailedDownload) {
    // Both names the client may choose are taken by directories.
    uint32_t sum = PakSum("blocked");
    std::string full = FS::MakePakName("blocked", "1.0", sum);
    // A file cannot be renamed onto a directory, so the move at the end of the download has to
    // fail even though the content is correct.
    home.MakeDir("pkg/blocked_1.0.dpk/inside");
    home.MakeDir("pkg/" + full + "/inside");
    Missing("blocked", "1.0", sum);
    Message m;
    m.Block(0, PakBytes("blocked"), static_cast<int>(PakBytes("blocked").size())).Block(1, "");
    msg_t* msg = m.Read();
    // This call stores the content. The drop is expected from the next one, where the end block
    // leads to the move.
    CL_ParseDownload(msg);
    std::string drop;
    try {
        CL_ParseDownload(msg);
    } catch (const Sys::DropErr& e) {
        drop = e.what();
    }
    EXPECT_NE(drop.find("Could not move the download of " + full), std::string::npos) << drop;
    EXPECT_FALSE(HomeHas("pkg/" + full + ".tmp"));
    EXPECT_FALSE(Sent("donedl"));
}

// A module host that serves nothing: only its start is looked at.
class IdleVM : public VM::VMBase {
public:
    // The name "dlmod" ties this host to the vm.dlmod.type cvar and to the module files named
    // after it in the package below.
    IdleVM() : VMBase("dlmod", 0) {}
    void Syscall(uint32_t, IPC::Reader&, IPC::Channel&) override {}
};

// Delivers a valid package with both kinds of native module, loads it, and then tries to start
// each kind. Both starts must fail, since the library path is an empty folder.
TEST_F(ClDownload, ADownloadedPackageNeverSuppliesANativeModule) {
    // If it were run, the script would create a file named ran.
    std::vector<TestSupport::ZipEntry> members = {TestSupport::ZipFile("dlmod-native-exe", "#!/bin/sh\ntouch ran\n"),
                                                  TestSupport::ZipFile("dlmod-native-dll.so", "not a library")};
    std::string bytes = TestSupport::ZipBytes(members);
    Missing("dlmod", "1.0", TestSupport::PakChecksum(members));
    Message m;
    m.Block(0, bytes, static_cast<int>(bytes.size())).Block(1, "");
    msg_t* msg = m.Read();
    CL_ParseDownload(msg);
    CL_ParseDownload(msg);
    ASSERT_TRUE(HomeHas("pkg/dlmod_1.0.dpk"));
    FS::LoadPak(*FS::FindPakByVersion("dlmod", "1.0"));
    // Native modules come from the library path only, whatever the loaded
    // packages hold.
    TestSupport::TempDir libPath;
    // The library path is global to the process, so it is saved here and put back at the end.
    std::string savedLibPath = VM::GetLibPath();
    VM::SetLibPath(libPath.Path());
    IdleVM vm;
    for (int type : {VM::TYPE_NATIVE_EXE, VM::TYPE_NATIVE_DLL}) {
        Cvar::SetValue("vm.dlmod.type", std::to_string(type));
        std::string drop = TestSupport::DropMessage([&] { vm.Create(); });
        // The expected text differs by type: a failed exec for the executable, and for the library
        // the path inside the empty folder, which shows where it was looked for.
        EXPECT_NE(drop.find(type == VM::TYPE_NATIVE_EXE ? "Failed to exec" : libPath.Join("dlmod-native-dll.so")),
                  std::string::npos)
            << drop;
        EXPECT_FALSE(vm.IsActive());
    }
    EXPECT_FALSE(HomeHas("ran"));
    VM::SetLibPath(savedLibPath);
}

// Adds a web server to the scripted game server. Redirect sends the client to a URL, and Run then
// drives CL_DownloadFrame until the client reports how the transfer ended. The client first
// fetches the PAKSERVER file beside the package and goes on to the package itself if the marker is
// right.
class ClDownloadHttp : public ClDownload {
protected:
    // A redirect for the requested package to the test server's /pkg/.
    void Redirect(const std::string& url, int size, int prefix) {
        Message m;
        // The -1 stands where a block number would be and marks a redirect. The URL follows, then
        // the announced file size and the length of the URL's base part, counted up to and
        // including its last slash.
        m.Short(-1).String(url).Long(size).Long(prefix);
        CL_ParseDownload(m.Read());
    }
    // Frames until the transfer answers the server, within the bound.
    std::string Run(std::chrono::seconds bound = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            CL_DownloadFrame();
            // Searches the whole list, so an answer left from an earlier transfer would end the
            // wait at once. Clear commands before running a second transfer in the same test.
            for (const std::string& c : commands)
                if (c == "wwwdl done" || c == "wwwdl fail" || c == "wwwdl chkfail") return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return "timed out";
    }
    // The default body goes on after the marker, so accepted replies also show that extra text
    // behind it does no harm.
    HttpServer::Response Marker(std::string body = std::string(CL_PAKSERVER_MARKER) + "more text is fine") {
        HttpServer::Response r;
        r.body = std::move(body);
        return r;
    }
    // Outlives the transfers: TearDown shuts downloads down before the members are destroyed.
    HttpServer server;
};

TEST_F(ClDownloadHttp, AMarkedServerDeliversThePackage) {
    std::string bytes = PakBytes("over http");
    server.Set("/pkg/PAKSERVER", Marker());
    HttpServer::Response file;
    file.body = bytes;
    server.Set("/pkg/web_1.0.dpk", file);
    Missing("web", "1.0", PakSum("over http"));
    std::string base = server.Url("/pkg");
    // The + 1 counts the slash after /pkg, so the base ends in a slash and PAKSERVER can be put
    // directly behind it.
    Redirect(base + "/web_1.0.dpk", static_cast<int>(bytes.size()), static_cast<int>(base.size()) + 1);
    // Entry 0 is the download request, so the acknowledgement is the second command.
    EXPECT_EQ(commands[1], "wwwdl ack");
    EXPECT_TRUE(CL_HttpDownloadActive());
    // A repeat of the redirect after the acknowledgement is ignored.
    Redirect(base + "/other.dpk", 1, 5);
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_EQ(Run(), "wwwdl done");
    // The marker comes first, then the package, once each. The ignored second redirect caused no
    // request.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/pkg/PAKSERVER", "/pkg/web_1.0.dpk"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(home.Join("pkg/web_1.0.dpk")), bytes);
    EXPECT_EQ(commands.back(), "donedl");
    EXPECT_FALSE(CL_HttpDownloadActive());
}

// The first half fetches a package with an 80-character name. The second half fetches it again
// when it can no longer be moved into place, which over HTTP is reported as a failed transfer and
// not as a drop.
TEST_F(ClDownloadHttp, ALongNameOverHttpAndARenameThatFails) {
    std::string name(80, 'w');
    std::string bytes = PakBytes("long web");
    server.Set("/pkg/PAKSERVER", Marker());
    HttpServer::Response file;
    file.body = bytes;
    server.Set("/pkg/" + name + "_1.0.dpk", file);
    std::string base = server.Url("/pkg");
    Missing(name, "1.0", PakSum("long web"));
    Redirect(base + "/" + name + "_1.0.dpk", static_cast<int>(bytes.size()), static_cast<int>(base.size()) + 1);
    EXPECT_EQ(Run(), "wwwdl done");
    EXPECT_EQ(TestSupport::ReadWholeFile(home.Join("pkg/" + name + "_1.0.dpk")), bytes);

    // The same file again, with its names taken by directories.
    commands.clear();
    std::string full = FS::MakePakName(name, "1.0", PakSum("long web"));
    // The file from the first half still holds the name without the checksum, and this directory
    // takes the full one.
    home.MakeDir("pkg/" + full + "/inside");
    Missing(name, "1.0", PakSum("long web"));
    Redirect(base + "/" + name + "_1.0.dpk", static_cast<int>(bytes.size()), static_cast<int>(base.size()) + 1);
    EXPECT_EQ(Run(), "wwwdl fail");
    EXPECT_FALSE(HomeHas("pkg/" + full + ".tmp"));
}

// Each case changes one thing about the marker or the file, then checks the answer to the server,
// the log line and that no file stays behind.
TEST_F(ClDownloadHttp, TheFailureTable) {
    std::string bytes = PakBytes("over http");
    auto ok = [&bytes] {
        HttpServer::Response r;
        r.body = bytes;
        return r;
    };
    struct Case {
        const char* what;
        HttpServer::Response marker;
        HttpServer::Response file;
        std::string answer;
        std::string log;
    };
    // Takes the response by value, so each case changes its own copy and the good response stays
    // intact for the others.
    auto with = [](HttpServer::Response r, auto change) {
        change(r);
        return r;
    };
    // The marker cases fail before the package is asked for. The short and the long file miss the
    // announced size in either direction. The checksum case swaps "http" for "HTTP": stored
    // content of equal length gives a package of equal size, so the checksum is all that differs,
    // and the answer is chkfail instead of fail.
    std::vector<Case> cases = {
        {"no marker", with(Marker(), [](auto& r) { r.status = 404; }), ok(), "wwwdl fail", "PAKSERVER check"},
        {"bad marker", Marker("Some other web server, not ours"), ok(), "wwwdl fail", "PAKSERVER check"},
        {"short marker", Marker("Korvessa package"), ok(), "wwwdl fail", "PAKSERVER check"},
        {"not found", Marker(), with(ok(), [](auto& r) { r.status = 404; }), "wwwdl fail", "failure status"},
        {"server error", Marker(), with(ok(), [](auto& r) { r.status = 500; }), "wwwdl fail", "failure status"},
        {"moved", Marker(),
         with(ok(), [](auto& r) { r.status = 301;
             // The target is not followed: the expected log line reports the 301 itself.
             r.headers = "Location: http://127.0.0.1:1/x\r\n"; }), "wwwdl fail",
         "returned HTTP 301"},
        {"short file", Marker(), with(ok(), [](auto& r) { r.body.resize(r.body.size() - 10); }), "wwwdl fail",
         "Download ended after"},
        {"cut off", Marker(), with(ok(), [](auto& r) { r.sendBytes = 20; }), "wwwdl fail", "failure status"},
        {"too long", Marker(), with(ok(), [](auto& r) { r.body += "trailing"; }), "wwwdl fail",
         "larger than the announced"},
        {"checksum", Marker(), with(ok(), [](auto& r) { r.body = PakBytes("over HTTP"); }), "wwwdl chkfail",
         "wrong checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commands.clear();
        // Made anew for each case, so a log line from an earlier case cannot satisfy this one.
        LogCapture log;
        server.Set("/pkg/PAKSERVER", c.marker);
        server.Set("/pkg/web_1.0.dpk", c.file);
        Missing("web", "1.0", PakSum("over http"));
        std::string base = server.Url("/pkg");
        Redirect(base + "/web_1.0.dpk", static_cast<int>(bytes.size()), static_cast<int>(base.size()) + 1);
        EXPECT_EQ(Run(), c.answer);
        EXPECT_TRUE(log.Has(c.log)) << log.Text();
        // A wrong checksum is left out, because its answer is chkfail and not a failed transfer.
        if (c.answer == "wwwdl fail") EXPECT_TRUE(log.Has("Download failure while getting '" + base + "/web_1.0.dpk'"));
        EXPECT_FALSE(HomeHas("pkg/web_1.0.dpk"));
        EXPECT_FALSE(HomeHas("pkg/web_1.0.dpk.tmp"));
        // Aborting: nothing more happens until the server's new game state.
        size_t sent = commands.size();
        CL_DownloadFrame();
        EXPECT_EQ(commands.size(), sent);
    }
}

TEST_F(ClDownloadHttp, BadBaseSpecificationsFailAtOnce) {
    std::string url = server.Url("/pkg/web_1.0.dpk");
    // One past the last slash, which is the correct prefix length. The prefixes tried below all
    // differ from it.
    size_t slash = url.rfind('/') + 1;
    for (int prefix : {0, 1, static_cast<int>(slash) - 1, static_cast<int>(url.size()) - 1}) {
        SCOPED_TRACE(prefix);
        commands.clear();
        LogCapture log;
        Missing("web", "1.0", 1);
        // The last prefix would end inside the file name. Here the URL loses its final k and gains
        // "/x", so the prefix ends on "dp", right before a slash but not including it, just as the
        // third one ends on "pkg".
        Redirect(prefix == static_cast<int>(url.size()) - 1 ? url.substr(0, url.size() - 1) + "/x" : url, 10, prefix);
        // All three commands are there without a single CL_DownloadFrame: the redirect is
        // acknowledged and failed within the same parse call.
        EXPECT_EQ(commands, (std::vector<std::string>{"download " + FS::MakePakName("web", "1.0", 1u), "wwwdl ack",
                                                      "wwwdl fail"}));
        EXPECT_TRUE(log.Has("Bad download base path specification"));
    }
    // The base is checked before any connection is made, so not even the marker was requested.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClDownloadHttp, StalledAndUnansweredTransfersTimeOut) {
    // The largest possible size cap keeps size out of this test, leaving time as the reason for a
    // failure.
    CL_SetDownloadLimits({std::numeric_limits<int32_t>::max(), 1, 1000, 1});
    std::string bytes = PakBytes("slow");
    server.Set("/pkg/PAKSERVER", Marker());
    HttpServer::Response stall;
    stall.body = bytes;
    // The body stops after 10 bytes and the connection then stalls, so the transfer has begun but
    // makes no progress.
    stall.sendBytes = 10;
    stall.stall = true;
    server.Set("/pkg/web_1.0.dpk", stall);
    Missing("web", "1.0", PakSum("slow"));
    std::string base = server.Url("/pkg");
    auto start = std::chrono::steady_clock::now();
    Redirect(base + "/web_1.0.dpk", static_cast<int>(bytes.size()), static_cast<int>(base.size()) + 1);
    // libcurl measures the speed over its last seconds: about 5 of them.
    EXPECT_EQ(Run(std::chrono::seconds(40)), "wwwdl fail");
    // Run may wait 40 seconds, which is longer than this limit, so a transfer that ends late fails
    // here although its answer is right.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // Needed because Run would otherwise find the "wwwdl fail" of the first transfer and return at
    // once.
    commands.clear();
    TestSupport::FullListener full;
    Missing("web", "1.0", PakSum("slow"));
    // The second transfer goes to a port that gives no answer, so it hangs before the marker
    // arrives, where the first one hung in the package. The clock is started again for it.
    std::string dead = "http://127.0.0.1:" + std::to_string(full.Port()) + "/pkg";
    start = std::chrono::steady_clock::now();
    Redirect(dead + "/web_1.0.dpk", static_cast<int>(bytes.size()), static_cast<int>(dead.size()) + 1);
    // libcurl measures the speed over its last seconds: about 5 of them.
    EXPECT_EQ(Run(std::chrono::seconds(40)), "wwwdl fail");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

} // namespace
