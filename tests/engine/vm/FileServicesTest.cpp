// A game module's file calls over the real protocol with the test module:
// the open modes, handle calls and their owner checks, listings, the
// file-system calls, the package state and the "game/" confinement.
#include "engine/vm/FileServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

#include "common/IPCCommonCalls.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/filesystem/FsTestHelpers.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/filesystem/PakPath.h"
#include "engine/vm/VMBase.h"
#include "support/Drops.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"
#include "support/ServicesHost.h"
#include "test/TestModuleMessages.h"

namespace {

using namespace TestModule;
using TestSupport::DropMessage;
using TestSupport::ReadWholeFile;

// ORVANE_BINARY_DIR has to expand to a string literal, since the folder is joined to it by literal
// concatenation at compile time.
const std::string MODULE_DIR = ORVANE_BINARY_DIR "/game";

using TestSupport::Payload;

// A host with common services and file services, as the game hosts have.
class FileVM : public TestSupport::ServicesHost {
public:
    // "test" runs in-process; "other", a second module beside it, as a
    // process of its own.
    FileVM(const std::string& servicesName, int owner, const std::string& module = "test")
        : ServicesHost(module, module == "test" ? VM::TYPE_NATIVE_DLL : VM::TYPE_NATIVE_EXE) {
        // The same owner number goes to the common services and, on the next line, to the file
        // services. It is the number under which this module's handles are counted, checked and
        // closed; OWNER_SGAME shows up as 3 in the drop and log texts.
        services = std::make_unique<VM::CommonVMServices>(*this, servicesName, owner, Cmd::CMD_SGAME_VM);
        services->SetFileServices(std::make_unique<VM::FileServices>(servicesName, owner));
        // Starting comes last, because Syscall uses the services pointer for whatever the module
        // sends.
        Start();
    }
    // Ending here, while the object is still a FileVM, keeps the Syscall override reachable;
    // inside a base destructor virtual calls no longer arrive at it. A test may have called End
    // already, so a second End must do no harm.
    ~FileVM() override { End(); }
    // The major half of the id selects a group of calls and the minor half the call within it.
    // That is why the drop for an unknown call quotes just the minor number, such as '15' or '9'.
    void Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) override {
        services->Syscall(IPC::IdMajor(id), IPC::IdMinor(id), reader, channel);
    }
    // A synchronous call made by the module; the reply's values.
    template <typename Msg, typename... Args>
    typename Msg::Outputs Ask(const Args&... args) {
        // Forward hands the message to the module with true for a synchronous call and returns the
        // raw reply. The reply is decoded as the message's output tuple, and CheckEnd turns
        // surplus bytes into a failure. A drop raised by the host passes through to the caller,
        // which is what DropMessage catches in the tests.
        IPC::Reader r;
        r.Data() = Forward(Msg::id, Payload<Msg>(args...), true);
        auto out = r.Read<typename Msg::Outputs>();
        r.CheckEnd();
        return out;
    }
    // The call passes false because no reply values are expected. A drop caused by handling it
    // still comes out of Forward, so refusing a close can be tested like refusing a read.
    template <typename Msg, typename... Args>
    void Tell(const Args&... args) {
        Forward(Msg::id, Payload<Msg>(args...), false);
    }
    // open: (result, handle)
    std::pair<int32_t, int32_t> Open(const std::string& path, bool wantHandle, uint32_t mode) {
        // The first value depends on the kind of open: a file's length when reading with a handle,
        // 1 or 0 for mere existence when no handle is wanted, 0 for a successful write mode and -1
        // for a failure.
        auto out = Ask<IPC::FSFOpenFileMsg>(path, wantHandle, mode);
        return {std::get<0>(out), std::get<1>(out)};
    }
    // The reply holds the bytes and a separate count. The count may be negative on an error, so it
    // is raised to 0 before the comparison: a failed read must come with no bytes.
    std::string Read(int32_t handle, int32_t length) {
        auto out = Ask<IPC::FSReadMsg>(handle, length);
        const std::vector<uint8_t>& bytes = std::get<0>(out);
        EXPECT_EQ(static_cast<size_t>(std::max(std::get<1>(out), 0)), bytes.size());
        return std::string(bytes.begin(), bytes.end());
    }
    // Returns the count the host reports, so a full write of "every" gives 5.
    int32_t Write(int32_t handle, const std::string& text) {
        return std::get<0>(Ask<IPC::FSWriteMsg>(handle, std::vector<uint8_t>(text.begin(), text.end())));
    }
    // No result comes back, so the tests look at the disk or at the handle count to see what a
    // close did.
    void Close(int32_t handle) { Tell<IPC::FSFCloseFileMsg>(handle); }
};

// Prepares one package, "fsv", and a home folder whose "game/" part is what the module may reach.
// The contents have different lengths (14, 8, 9 and 11 bytes), so an open's result alone tells
// which file was found.
class FileServicesTest : public FsTest::HomeAndPaks {
protected:
    void SetUp() override {
        HomeAndPaks::SetUp();
        TestSupport::SpaceOutDrops();
        // Links put the modules into a library folder of the test's own, where further names can
        // be added without touching the build's folder.
        for (const char* file : {"test-native-dll.so", "test-native-exe"})
            symlink((MODULE_DIR + "/" + file).c_str(), lib_.Join(file).c_str());
        // The same executable under a second name lets a module called "other" run in its own
        // process beside the in-process "test".
        symlink((MODULE_DIR + "/test-native-exe").c_str(), lib_.Join("other-native-exe").c_str());
        VM::SetLibPath(lib_.Path());
        TestSupport::WriteDirPak(paks_.Join("fsv_1.0.dpkdir"),
                                 {{"pak.txt", "in the package"}, {"both.cfg", "from pak"}, {"scripts/p.cfg", "p"}});
        // The package is loaded after its folder has been written, and before any module starts.
        LoadLatest("fsv");
        // "both.cfg" exists twice: 8 bytes in the package ("from pak") and 9 at home ("from
        // home"). Opening it with a result of 8 therefore proves that the package was searched
        // first.
        home_.WriteFile("game/both.cfg", "from home");
        home_.WriteFile("game/cfg/x.cfg", "module file");
    }
    void TearDown() override {
        // Open handles are counted in the engine and not in the fixture, so one left behind by a
        // test would upset the exact counts of a later one. The engine, cgame and sgame owners are
        // closed before the base class takes its folders down.
        for (int owner : {FS::OWNER_ENGINE, FS::OWNER_CGAME, FS::OWNER_SGAME}) FS_CloseOwnerHandles(owner);
        HomeAndPaks::TearDown();
    }
    // The path is relative to the home folder itself, so names below the module's folder need
    // their "game/" prefix. access follows links, which makes a dangling link count as absent.
    bool HomeFile(const std::string& rel) { return access(home_.Join(rel).c_str(), F_OK) == 0; }
    // As a fixture member it outlives the modules, which are locals of the test bodies.
    TestSupport::TempDir lib_;
};

// Runs one module through a table of opens and compares the result, the handle and the change in
// the number of open handles. Modes outside the accepted ones are then tried one by one and must
// drop.
TEST_F(FileServicesTest, OpenModes) {
    {
        FileVM vm("SGame", FS::OWNER_SGAME);
        struct Case {
            const char* path;
            bool wantHandle;
            uint32_t mode;
            // For example 14 is the length of "in the package", while the same file opened without
            // a handle gives 1.
            int32_t result;
            bool handle;
        } cases[] = {
            {"pak.txt", false, 0, 1, false},
            {"cfg/x.cfg", false, 0, 1, false},
            {"missing.txt", false, 0, 0, false},
            {"pak.txt", true, 0, 14, true},
            {"both.cfg", true, 0, 8, true},  // the package wins
            {"cfg/x.cfg", true, 0, 11, true}, // game/cfg/x.cfg
            {"missing.txt", true, 0, -1, false},
            {"logs/a.txt", true, 1, 0, true},
            {"logs/b.txt", true, 2, 0, true},
            {"logs/c.txt", true, 3, 0, true},
            {"logs/d.txt", true, 6, 0, true},
            {"logs/e.txt", false, 1, -1, false}, // nowhere to keep the handle
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode));
            // The handles opened by earlier rows are not closed, so the count keeps growing and
            // the check has to be relative to the value just before the open.
            int before = FS::CountOpenHandles(FS::OWNER_SGAME);
            auto opened = vm.Open(c.path, c.wantHandle, c.mode);
            EXPECT_EQ(opened.first, c.result);
            EXPECT_EQ(opened.second > 0, c.handle);
            // A failed open must report exactly 0 as its handle, not a negative number or a
            // leftover value.
            if (!c.handle) EXPECT_EQ(opened.second, 0);
            EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_SGAME), before + (c.handle ? 1 : 0));
    }
    EXPECT_TRUE(HomeFile("game/logs/a.txt"));
    // Mode 6 writes under a ".tmp" name while the handle is open; the real name appears at the
    // close, which has not happened yet.
    EXPECT_TRUE(HomeFile("game/logs/d.txt.tmp"));
    EXPECT_FALSE(HomeFile("game/logs/d.txt"));
    // The refusal has to come before the file is created, or an empty file would be left behind by
    // an open that reported failure.
    EXPECT_FALSE(HomeFile("game/logs/e.txt"));
    }

    // A fresh module serves each bad mode, because the drop breaks off the exchange that was under
    // way.
    for (uint32_t mode : {4u, 5u, 7u, 100u}) {
        FileVM bad("SGame", FS::OWNER_SGAME);
        EXPECT_EQ(DropMessage([&] { bad.Open("x.txt", true, mode); }),
                  "FS_Game_FOpenFileByMode: bad mode " + std::to_string(mode));
    }
}

// Follows reading, seeking, the three write modes with their effect on the disk, and the number of
// handles left at the end.
TEST_F(FileServicesTest, HandleCalls) {
    FileVM vm("SGame", FS::OWNER_SGAME);
    int32_t pak = vm.Open("pak.txt", true, 0).second;
    // Three of the 14 bytes are read, "in ", so the position reported next is 3.
    EXPECT_EQ(vm.Read(pak, 3), "in ");
    EXPECT_EQ(std::get<0>(vm.Ask<IPC::FSTellMsg>(pak)), 3);
    // Seven bytes back from the end of 14 is position 7, just after "in the ". The following read
    // asks for 100 bytes and gets the remaining 7, "package"; a read at the end gives an empty
    // result and no error.
    EXPECT_EQ(std::get<0>(vm.Ask<IPC::FSSeekMsg>(pak, int32_t(-7), int32_t(FS_SEEK_END))), 0);
    EXPECT_EQ(vm.Read(pak, 100), "package");
    EXPECT_EQ(vm.Read(pak, 100), "");
    EXPECT_EQ(std::get<0>(vm.Ask<IPC::FSFileLengthMsg>(pak)), 14);

    // Mode 3 makes each write visible on disk at once: the file is read back while the handle is
    // still open, first with 5 bytes and then with 5 + 6 = 11.
    int32_t flushed = vm.Open("logs/flush.txt", true, 3).second;
    EXPECT_EQ(vm.Write(flushed, "every"), 5);
    EXPECT_EQ(ReadWholeFile(home_.Join("game/logs/flush.txt")), "every");
    EXPECT_EQ(vm.Write(flushed, " write"), 6);
    EXPECT_EQ(ReadWholeFile(home_.Join("game/logs/flush.txt")), "every write");
    EXPECT_EQ(std::get<0>(vm.Ask<IPC::FSFileLengthMsg>(flushed)), 11);

    // Mode 6 keeps the text away from the real name until the close, which moves the temporary
    // file into place. A reader of "t.txt" thus does not meet a half-written file.
    int32_t temp = vm.Open("logs/t.txt", true, 6).second;
    EXPECT_EQ(vm.Write(temp, "later"), 5);
    EXPECT_FALSE(HomeFile("game/logs/t.txt"));
    vm.Close(temp);
    EXPECT_EQ(ReadWholeFile(home_.Join("game/logs/t.txt")), "later");
    EXPECT_FALSE(HomeFile("game/logs/t.txt.tmp"));

    // Mode 2 continues the file that the close above put in place, so the old text must still
    // precede the new.
    int32_t appended = vm.Open("logs/t.txt", true, 2).second;
    vm.Write(appended, "+more");
    vm.Close(appended);
    EXPECT_EQ(ReadWholeFile(home_.Join("game/logs/t.txt")), "later+more");
    // The package handle and the flushed log are still open, while the temporary and the appended
    // files have been closed: 4 - 2 = 2.
    EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_SGAME), 2);
}

// Misuse of handles and malformed calls must end in a drop with an exact text, and must leave
// another module's handle as it was.
TEST_F(FileServicesTest, RefusedHandleUse) {
    int32_t cgameHandle;
    FileVM cgame("CGame", FS::OWNER_CGAME, "other");
    cgameHandle = cgame.Open("pak.txt", true, 0).second;
    // With a 0 here the foreign-handle rows would meet the closed-handle drop, and the owner check
    // would go untested.
    ASSERT_GT(cgameHandle, 0);
    struct Case {
        const char* what;
        // Runs against an SGame module made for that row. The foreign handle is captured by
        // reference and belongs to the cgame module, which stays alive for the whole test.
        std::function<void(FileVM&)> call;
        // Compared as a whole. "VM 3" names the caller's owner number, not the owner of the
        // handle. In the "short open" row a single int32 stands where a path, a flag and a mode
        // are due, so decoding runs out of bytes.
        std::string drop;
    } cases[] = {
        {"read of a foreign handle", [&](FileVM& vm) { vm.Read(cgameHandle, 1); },
         "VM 3 tried to access file handle it doesn't own"},
        {"tell of a foreign handle", [&](FileVM& vm) { vm.Ask<IPC::FSTellMsg>(cgameHandle); },
         "VM 3 tried to access file handle it doesn't own"},
        {"close of a foreign handle", [&](FileVM& vm) { vm.Close(cgameHandle); },
         "VM 3 tried to access file handle it doesn't own"},
        {"read of handle 0", [](FileVM& vm) { vm.Read(0, 1); }, "FS_CheckHandle: closed handle"},
        {"handle out of range", [](FileVM& vm) { vm.Ask<IPC::FSFileLengthMsg>(int32_t(64)); },
         "FS_CheckHandle: invalid handle"},
        {"negative read length",
         [](FileVM& vm) { vm.Read(vm.Open("pak.txt", true, 0).second, -1); }, "FS_Read: invalid length"},
        {"read larger than a reply",
         [](FileVM& vm) { vm.Read(vm.Open("pak.txt", true, 0).second, 0x7FFFFFFF); }, "FS_Read: invalid length"},
        {"write to a package file",
         [](FileVM& vm) { vm.Write(vm.Open("pak.txt", true, 0).second, "x"); },
         "FS_CheckHandle: writing to file in pak"},
        {"error call", [](FileVM& vm) { vm.Tell<IPC::VMErrorMsg>(std::string("boom")); }, "SGame VM: boom"},
        {"negative listing size",
         [](FileVM& vm) { vm.Ask<IPC::FSGetFileListMsg>(std::string(""), std::string(""), int32_t(-1)); },
         "FS_GetFileList: bad buffer size -1"},
        {"unknown shared call", [](FileVM& vm) { vm.Forward(IPC::Id(IPC::MAJOR_QVM_COMMON, 15), {}, true); },
         "Bad shared syscall number '15' for VM 'SGame'"},
        {"unknown file-system call", [](FileVM& vm) { vm.Forward(IPC::Id(IPC::MAJOR_FILESYSTEM, 9), {}, true); },
         "Bad filesystem syscall number '9' for VM 'SGame'"},
        {"short open", [](FileVM& vm) { vm.Forward(IPC::FSFOpenFileMsg::id, Payload<IPC::FSTellMsg>(int32_t(1)), true); },
         "IPC: Unexpected end of message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaving the loop body ends this module and so closes handles that rows such as "negative
        // read length" opened before their drop. The next row starts with a module whose exchange
        // was not broken off.
        FileVM sgame("SGame", FS::OWNER_SGAME);
        EXPECT_EQ(DropMessage([&] { c.call(sgame); }), c.drop);
    }
    // The rightful owner still reads it.
    EXPECT_EQ(cgame.Read(cgameHandle, 2), "in");
}

// Opens a read handle and a temporary one for the module and one for the engine on the same
// package file. Ending the module must close the first two and spare the third.
TEST_F(FileServicesTest, EndingClosesTheModulesHandles) {
    // The closing message is checked through the log, and is logged at a level that the default
    // setting would hide. Cvars outlive the test, so the last line sets the level back.
    Cvar::SetValue("logs.logLevel.fs", "verbose");
    LogCapture log;
    {
        FileVM vm("SGame", FS::OWNER_SGAME);
        vm.Open("pak.txt", true, 0);
        vm.Open("logs/x.txt", true, 6);
        EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_SGAME), 2);
        fileHandle_t engine = 0;
        FS_FOpenFileRead("pak.txt", &engine);
        // Ending explicitly allows the counts to be checked while the engine's handle is still
        // open; the destructor then calls End again.
        vm.End();
        EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_SGAME), 0);
        EXPECT_EQ(FS::CountOpenHandles(FS::OWNER_ENGINE), 1);
        // The temporary file replaced the real one at the close.
        EXPECT_TRUE(HomeFile("game/logs/x.txt"));
        FS_FCloseFile(engine);
    }
    EXPECT_TRUE(log.Has("Closed 2 outstanding handles for owner 3")) << log.Text();
    {
        // A module that opened nothing still produces the message, with a count of 0.
        FileVM vm("CGame", FS::OWNER_CGAME);
    }
    EXPECT_TRUE(log.Has("Closed 0 outstanding handles for owner 2")) << log.Text();
    Cvar::SetValue("logs.logLevel.fs", "notice");
}

// Nothing the module names leads out of the home directory's "game/".
TEST_F(FileServicesTest, ConfinedToTheGameFolder) {
    home_.WriteFile("secret.txt", "outside game/");
    home_.WriteFile("elsewhere/target.txt", "behind a link");
    ASSERT_EQ(symlink(home_.Join("elsewhere").c_str(), home_.Join("game/linkdir").c_str()), 0);
    ASSERT_EQ(symlink(home_.Join("secret.txt").c_str(), home_.Join("game/linkfile").c_str()), 0);
    // The link's target does not exist. Opening it for writing would create "nowhere" outside
    // "game/", so checking existing targets is not enough.
    ASSERT_EQ(symlink(home_.Join("nowhere").c_str(), home_.Join("game/dangling").c_str()), 0);
    ASSERT_EQ(symlink("cfg", home_.Join("game/inner").c_str()), 0); // stays inside: allowed
    // A sibling whose name starts with "game" is outside too.
    home_.WriteFile("gamex/inside.txt", "beside game/");
    // Comparing bare text prefixes would accept this one, since the path of "gamex" begins with
    // the path of "game"; the folder's name has to end at a separator.
    ASSERT_EQ(symlink(home_.Join("gamex").c_str(), home_.Join("game/sibling").c_str()), 0);

    FileVM vm("SGame", FS::OWNER_SGAME);
    // The list mixes climbing with "..", an absolute path, climbing out from inside a real folder,
    // links to a file and to folders, and names that do not exist yet below a linked folder.
    const char* escapes[] = {"../secret.txt", "/etc/passwd", "cfg/../../secret.txt", "linkfile",
                             "linkdir/target.txt", "linkdir/new.txt", "dangling", "dangling/x",
                             "sibling/inside.txt", "sibling/new.txt"};
    for (const char* path : escapes) {
        SCOPED_TRACE(path);
        // These are the modes that open accepts, so a -1 here comes from the path and not from a
        // bad mode.
        for (uint32_t mode : {0u, 1u, 2u, 3u, 6u}) {
            auto opened = vm.Open(path, true, mode);
            EXPECT_EQ(opened, std::make_pair(int32_t(-1), int32_t(0))) << "mode " << mode;
        }
        EXPECT_EQ(vm.Open(path, false, 0).first, 0);
        EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathFileExistsMsg>(std::string(path))));
        // The time comes back as an optional, so false here means that no time was given.
        EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathTimestampMsg>(std::string(path))));
        EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathDeleteFileMsg>(std::string(path))));
        // The move call takes the destination first and the source second. The escaping path is
        // thus tried as the source here and as the destination in the next line.
        EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathMoveFileMsg>(std::string("moved.txt"), std::string(path))));
        EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathMoveFileMsg>(std::string(path), std::string("cfg/x.cfg"))));
        // Rename takes the source first, the other way round from the move call, and has no
        // result. Whether the two renames were refused is seen from the files checked at the end
        // of the test.
        vm.Tell<IPC::FSRenameMsg>(std::string(path), std::string("renamed.txt"));
        vm.Tell<IPC::FSRenameMsg>(std::string("both.cfg"), std::string(path));
    }
    for (const char* dir : {"..", "../elsewhere", "linkdir", "/tmp", "sibling"}) {
        SCOPED_TRACE(dir);
        EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathListFilesMsg>(std::string(dir))));
        EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathListFilesRecursiveMsg>(std::string(dir))));
        // The older listing has no optional to leave empty, so a refused folder shows as a count
        // of 0.
        EXPECT_EQ(std::get<0>(vm.Ask<IPC::FSGetFileListMsg>(std::string(dir), std::string(""), int32_t(100))), 0);
    }
    // The recursive listing does not follow the link out.
    auto all = std::get<0>(vm.Ask<IPC::FSHomePathListFilesRecursiveMsg>(std::string("")));
    ASSERT_TRUE(all);
    for (const std::string& name : all.value()) {
        EXPECT_EQ(name.find("target.txt"), std::string::npos) << name;
        EXPECT_EQ(name.find("inside.txt"), std::string::npos) << name;
    }
    // Guards the loop above: an empty listing would pass it without proving anything.
    EXPECT_NE(std::find(all.value().begin(), all.value().end(), "cfg/x.cfg"), all.value().end());

    // The write modes would have truncated or extended these files had a path slipped through, so
    // their full contents are compared as well as the absence of new ones.
    EXPECT_EQ(ReadWholeFile(home_.Join("secret.txt")), "outside game/");
    EXPECT_EQ(ReadWholeFile(home_.Join("elsewhere/target.txt")), "behind a link");
    EXPECT_FALSE(HomeFile("elsewhere/new.txt"));
    EXPECT_EQ(ReadWholeFile(home_.Join("gamex/inside.txt")), "beside game/");
    EXPECT_FALSE(HomeFile("gamex/new.txt"));
    // Was named as the source of a move to an outside path; it must still be there, unchanged.
    EXPECT_EQ(ReadWholeFile(home_.Join("game/cfg/x.cfg")), "module file");
    EXPECT_EQ(ReadWholeFile(home_.Join("game/both.cfg")), "from home");
    EXPECT_FALSE(HomeFile("game/renamed.txt"));
    EXPECT_FALSE(HomeFile("game/moved.txt"));
    // A link that stays inside is an ordinary path.
    EXPECT_EQ(vm.Open("inner/x.cfg", true, 0).first, 11);
}

TEST_F(FileServicesTest, RenameStaysBelowGame) {
    FileVM vm("SGame", FS::OWNER_SGAME);
    home_.WriteFile("game/from.txt", "f");
    // The folder "sub" does not exist beforehand, so the rename has to create it.
    vm.Tell<IPC::FSRenameMsg>(std::string("from.txt"), std::string("sub/to.txt"));
    EXPECT_EQ(std::get<0>(vm.Ask<IPC::FSHomePathFileExistsMsg>(std::string("sub/to.txt"))), true);
    EXPECT_EQ(ReadWholeFile(home_.Join("game/sub/to.txt")), "f");
    EXPECT_FALSE(HomeFile("game/from.txt"));
}

// The names of a legacy listing block.
std::vector<std::string> Names(const std::vector<uint8_t>& block, int32_t count) {
    // Walks names that lie one after another, each ended by a 0 byte. For "a.cfg" and "bb.cfg" the
    // position goes 0, 6, 13. The loop stops at the count or at the end of the block, whichever
    // comes first.
    std::vector<std::string> names;
    size_t pos = 0;
    for (int32_t i = 0; i < count && pos < block.size(); i++) {
        std::string name(reinterpret_cast<const char*>(block.data() + pos));
        pos += name.size() + 1;
        names.push_back(name);
    }
    // The order of a directory listing is not fixed, so the names are sorted before they are
    // compared; duplicates are kept.
    std::sort(names.begin(), names.end());
    return names;
}

// Checks which names the older listing calls find, then how they are packed into a block of the
// size the caller gave.
TEST_F(FileServicesTest, LegacyListings) {
    home_.WriteFile("game/scripts/h.cfg", "h");
    home_.WriteFile("game/scripts/sub/deep.cfg", "d");
    home_.WriteFile("game/list/a.cfg", "a");
    home_.WriteFile("game/list/bb.cfg", "b");
    FileVM vm("SGame", FS::OWNER_SGAME);
    using Strings = std::vector<std::string>;
    struct Case {
        const char* dir;
        // A suffix filters files, an empty string takes all files but no folders, and "/" asks for
        // folders alone. In "scripts" the last gives "sub", which the empty string leaves out.
        const char* extension;
        bool recursive;
        // Must be written in sorted order, because Names sorts what it reads.
        Strings names;
    } cases[] = {
        {"scripts", ".cfg", false, {"h.cfg", "p.cfg"}},
        {"scripts", "", false, {"h.cfg", "p.cfg"}},
        {"scripts", "/", false, {"sub"}},
        // Packages at any depth, then the home folder's top level: a name in
        // both is stored twice.
        {"", ".cfg", true, {"both.cfg", "both.cfg", "scripts/p.cfg"}},
        {"", "/", false, {"cfg", "list", "scripts"}},
        {"$modlist", "", false, {}},
        {"nowhere", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " '" + c.extension + "'");
        auto out = c.recursive ? vm.Ask<IPC::FSGetFileListRecursiveMsg>(std::string(c.dir), std::string(c.extension),
                                                                           int32_t(1000))
                               : vm.Ask<IPC::FSGetFileListMsg>(std::string(c.dir), std::string(c.extension),
                                                               int32_t(1000));
        // The reply has the requested size however little of it is used.
        EXPECT_EQ(std::get<1>(out).size(), 1000u);
        Strings names = Names(std::get<1>(out), std::get<0>(out));
        EXPECT_EQ(names, c.names);
        // Names stops early when the block runs out, so a reported count higher than the names
        // stored would show here.
        EXPECT_EQ(std::get<0>(out), static_cast<int32_t>(names.size()));
    }

    // The first name that does not fit ends the listing; the rest stays 0.
    auto tight = vm.Ask<IPC::FSGetFileListMsg>(std::string("list"), std::string(".cfg"), int32_t(10));
    std::vector<uint8_t> block = std::get<1>(tight);
    ASSERT_EQ(block.size(), 10u);
    // With 10 bytes, "a.cfg" takes 6 and leaves 4, while "bb.cfg" takes 7 and leaves 3. Whichever
    // the directory yields first, the other no longer fits, so the count is 1 and both names are
    // accepted below.
    EXPECT_EQ(std::get<0>(tight), 1);
    std::string first(reinterpret_cast<const char*>(block.data()));
    EXPECT_TRUE(first == "a.cfg" || first == "bb.cfg") << first;
    // Begins at the stored name's 0 byte and shows that no part of the rejected name was copied.
    for (size_t i = first.size(); i < block.size(); i++) EXPECT_EQ(block[i], 0) << i;
    // A name is stored only with its 0 byte: one that would fill the space
    // left exactly is not listed, and nothing lands past the block.
    home_.WriteFile("game/fit/a.cfg", "a");
    home_.WriteFile("game/fit/b.cfg", "b");
    home_.WriteFile("game/fit/c.cfg", "c");
    // Each of the three names takes 5 letters and a 0 byte. Size 11 has room for 6 and then just 5
    // more, so the count stays 1; with 12 it becomes 2, and with 18 it is 3.
    struct Fit {
        int32_t size;
        int32_t count;
    } fits[] = {{5, 0}, {6, 1}, {11, 1}, {12, 2}, {17, 2}, {18, 3}};
    for (const Fit& f : fits) {
        SCOPED_TRACE(f.size);
        auto out = vm.Ask<IPC::FSGetFileListMsg>(std::string("fit"), std::string(".cfg"), f.size);
        const std::vector<uint8_t>& bytes = std::get<1>(out);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(f.size));
        EXPECT_EQ(std::get<0>(out), f.count);
        EXPECT_EQ(Names(bytes, std::get<0>(out)).size(), static_cast<size_t>(f.count));
        size_t stored = static_cast<size_t>(f.count) * 6;
        for (size_t i = 0; i < bytes.size(); i++) {
            // Within the stored names every sixth byte ends one (5, 11, 17); from there on all
            // must be 0. For size 11 with one name, bytes 5 to 10 are checked.
            if (i >= stored || i % 6 == 5) EXPECT_EQ(bytes[i], 0) << i;
        }
    }
    auto modlist = vm.Ask<IPC::FSGetFileListMsg>(std::string("$modlist"), std::string(""), int32_t(7));
    EXPECT_EQ(std::get<0>(modlist), 0);
    EXPECT_EQ(std::get<1>(modlist), std::vector<uint8_t>(7, 0));
}

// Goes through the calls that work on paths instead of handles, first in the home folder and then
// in a loaded package.
TEST_F(FileServicesTest, FileSystemCalls) {
    FileVM vm("SGame", FS::OWNER_SGAME);
    using Strings = std::vector<std::string>;
    EXPECT_TRUE(std::get<0>(vm.Ask<IPC::FSHomePathFileExistsMsg>(std::string("cfg/x.cfg"))));
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathFileExistsMsg>(std::string("cfg/none.cfg"))));

    struct stat st;
    ASSERT_EQ(stat(home_.Join("game/cfg/x.cfg").c_str(), &st), 0);
    auto seconds = std::get<0>(vm.Ask<IPC::FSHomePathTimestampMsg>(std::string("cfg/x.cfg")));
    ASSERT_TRUE(seconds);
    // The reported time is the later of the content and status changes, in whole seconds, so the
    // expected value is computed the same way from stat.
    EXPECT_EQ(*seconds, std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec));
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathTimestampMsg>(std::string("cfg/none.cfg"))));

    // Destination first, then source. The folder "moved" is created on the way.
    EXPECT_TRUE(std::get<0>(vm.Ask<IPC::FSHomePathMoveFileMsg>(std::string("moved/y.cfg"), std::string("cfg/x.cfg"))));
    EXPECT_EQ(ReadWholeFile(home_.Join("game/moved/y.cfg")), "module file");
    // The source went away with the first move, so repeating it reports failure.
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathMoveFileMsg>(std::string("b.cfg"), std::string("cfg/x.cfg"))));
    EXPECT_TRUE(std::get<0>(vm.Ask<IPC::FSHomePathDeleteFileMsg>(std::string("moved/y.cfg"))));
    EXPECT_FALSE(HomeFile("game/moved/y.cfg"));
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathDeleteFileMsg>(std::string("moved/y.cfg"))));

    home_.WriteFile("game/d/one.txt", "1");
    home_.WriteFile("game/d/sub/two.txt", "2");
    auto list = std::get<0>(vm.Ask<IPC::FSHomePathListFilesMsg>(std::string("d")));
    ASSERT_TRUE(list);
    std::sort(list.value().begin(), list.value().end());
    // Folders carry a trailing "/" to tell them from files. The recursive listing below adds their
    // contents with paths relative to the folder asked for.
    EXPECT_EQ(list.value(), (Strings{"one.txt", "sub/"}));
    auto deep = std::get<0>(vm.Ask<IPC::FSHomePathListFilesRecursiveMsg>(std::string("d")));
    ASSERT_TRUE(deep);
    std::sort(deep.value().begin(), deep.value().end());
    EXPECT_EQ(deep.value(), (Strings{"one.txt", "sub/", "sub/two.txt"}));
    // A missing folder gives no list at all, which differs from a list without entries.
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathListFilesMsg>(std::string("none"))));
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSHomePathListFilesRecursiveMsg>(std::string("none"))));

    // Package file time: directory packages only, index checked.
    ASSERT_EQ(FS::GetLoadedPaks().size(), 1u);
    ASSERT_EQ(stat((FS::GetLoadedPaks()[0].path + "/pak.txt").c_str(), &st), 0);
    auto pakTime = std::get<0>(vm.Ask<IPC::FSPakPathTimestampMsg>(uint32_t(0), std::string("pak.txt")));
    ASSERT_TRUE(pakTime);
    EXPECT_EQ(*pakTime, std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec));
    // One package is loaded, so index 1 is just past the end and must give no time.
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSPakPathTimestampMsg>(uint32_t(1), std::string("pak.txt"))));
    // From inside the package this path leads back to the package folder itself, which exists; the
    // missing result is therefore due to the "..".
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSPakPathTimestampMsg>(uint32_t(0), std::string("../fsv_1.0.dpkdir"))));
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSPakPathTimestampMsg>(uint32_t(0), std::string("none.txt"))));
}

TEST_F(FileServicesTest, PackageCalls) {
    TestSupport::WriteZip(paks_.Join("extra_1.0.dpk"), {TestSupport::ZipFile("extra.txt", "zipped")});
    TestSupport::WriteDirPak(paks_.Join("map-arena_1.0.dpkdir"), {{"maps/arena.bsp", "m"}, {"meta/arena/arena.cfg", "meta"}});
    // The new packages become available to the calls below but are not loaded yet.
    FS::RefreshPaks();
    FileVM vm("SGame", FS::OWNER_SGAME);
    EXPECT_TRUE(std::get<0>(vm.Ask<IPC::FSFindPakMsg>(std::string("extra"))));
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSFindPakMsg>(std::string("absent"))));
    EXPECT_FALSE(std::get<0>(vm.Ask<IPC::FSLoadPakMsg>(std::string("absent"), std::string(""))));
    EXPECT_TRUE(std::get<0>(vm.Ask<IPC::FSLoadPakMsg>(std::string("extra"), std::string(""))));
    // Sees the file through the module's ordinary open call, so the load changed the shared
    // package state and not just the reply.
    EXPECT_EQ(vm.Open("extra.txt", false, 0).first, 1);

    vm.Ask<IPC::FSLoadMapMetadataMsg>();
    // Only what lies below "meta/arena/" of the map package.
    EXPECT_TRUE(FS::PakPath::FileExists("meta/arena/arena.cfg"));
    EXPECT_FALSE(FS::PakPath::FileExists("maps/arena.bsp"));

    // An index equal to the count loads nothing and is still answered.
    size_t loaded = FS::GetLoadedPaks().size();
    vm.Ask<IPC::FSPakPathLoadPakMsg>(uint32_t(FS::GetAvailablePaks().size()), Util::optional<uint32_t>(),
                                     std::string(""));
    // The call has no result to inspect, so an unchanged number of loaded packages is the
    // evidence.
    EXPECT_EQ(FS::GetLoadedPaks().size(), loaded);
    // A wrong checksum is a warning, not a drop.
    LogCapture log;
    // Finds the position of "extra" among the available packages. It is known to be there, as the
    // earlier search for it succeeded.
    uint32_t index = 0;
    for (; index < FS::GetAvailablePaks().size(); index++)
        if (FS::GetAvailablePaks()[index].name == "extra") break;
    // Starting from nothing loaded makes the empty list at the end prove that the mismatching
    // checksum kept the package out.
    FS::UnloadAllPaks();
    vm.Ask<IPC::FSPakPathLoadPakMsg>(index, Util::optional<uint32_t>(1), std::string(""));
    EXPECT_TRUE(log.Has("Could not load pak " + FS::GetAvailablePaks()[index].path)) << log.Text();
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
}

TEST_F(FileServicesTest, PackageState) {
    TestSupport::WriteZip(paks_.Join("zipped_2.0.dpk"), {TestSupport::ZipFile("z.txt", "zz")});
    LoadLatest("zipped");
    FileVM vm("SGame", FS::OWNER_SGAME);
    IPC::Reader r;
    // The reply is read by hand, value after value, because its order is what is under test.
    r.Data() = vm.Forward(IPC::FS_INITIALIZE_ID, {}, true);
    EXPECT_EQ(r.Read<std::string>(), FS::GetHomePath());
    EXPECT_EQ(r.Read<std::string>(), lib_.Path());
    uint32_t available = r.Read<uint32_t>();
    EXPECT_EQ(available, FS::GetAvailablePaks().size());
    for (uint32_t i = 0; i < available; i++) {
        EXPECT_EQ(r.Read<std::string>(), FS::GetAvailablePaks()[i].name);
        // These values are not compared, but reading them moves the reader on to the path.
        r.Read<std::string>();
        r.Read<Util::optional<uint32_t>>();
        r.Read<int32_t>();
        EXPECT_EQ(r.Read<std::string>(), FS::GetAvailablePaks()[i].path);
    }
    // The directory package from SetUp comes first and the zip loaded above second; the expected
    // descriptor flags further down rely on this order.
    ASSERT_EQ(r.Read<uint32_t>(), 2u);
    std::vector<bool> passed;
    for (const FS::LoadedPakInfo& pak : FS::GetLoadedPaks()) {
        EXPECT_EQ(r.Read<std::string>(), pak.name);
        EXPECT_EQ(r.Read<std::string>(), pak.version);
        r.Read<Util::optional<uint32_t>>();
        EXPECT_EQ(r.Read<int32_t>(), static_cast<int32_t>(pak.type));
        EXPECT_EQ(r.Read<std::string>(), pak.path);
        Util::optional<uint32_t> realChecksum = r.Read<Util::optional<uint32_t>>();
        // Presence is compared separately, so a checksum on one side alone is a failure; the
        // values are then compared when both exist.
        EXPECT_EQ(realChecksum.has_value(), pak.realChecksum.has_value());
        if (realChecksum && pak.realChecksum) EXPECT_EQ(realChecksum.value(), pak.realChecksum.value());
        // The engine keeps nanoseconds while the message carries whole seconds.
        EXPECT_EQ(r.Read<int64_t>(), pak.timestamp / 1000000000);
        passed.push_back(r.Read<bool>());
        EXPECT_EQ(r.Read<std::string>(), pak.pathPrefix);
    }
    // The module saw the zip's descriptor; the directory has none.
    EXPECT_EQ(passed, (std::vector<bool>{false, true}));
    uint32_t files = r.Read<uint32_t>();
    EXPECT_EQ(files, FS::GetLoadedFiles().size());
    for (uint32_t i = 0; i < files; i++) {
        std::string path = r.Read<std::string>();
        // Stops at an unknown path, because the at() calls below would throw on it.
        ASSERT_TRUE(FS::GetLoadedFiles().count(path)) << path;
        EXPECT_EQ(r.Read<uint32_t>(), FS::GetLoadedFiles().at(path).pakIndex);
        EXPECT_EQ(r.Read<uint64_t>(), FS::GetLoadedFiles().at(path).position);
    }
    // Leftover bytes would mean that the module and the host disagree on the layout.
    r.CheckEnd();
    // Ours is still open after the pass.
    EXPECT_NE(fcntl(FS::GetLoadedPaks()[1].fd, F_GETFD), -1);
}

} // namespace
