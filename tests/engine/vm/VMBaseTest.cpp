// The game-module host against the real test module: start of every kind,
// the handshake, exchanges with nested calls, ending and its reports.
#include "engine/vm/VMBase.h"

#include "engine/core/CvarSystem.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakLoad.h"
#include "support/Drops.h"
#include "support/OpenFds.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"
#include "test/TestModuleMessages.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <system_error>

namespace {

using namespace TestModule;

const std::string MODULE_DIR = ORVANE_BINARY_DIR "/game";
// Linked in under the name of the sandbox's bootstrap helper, it lets the sandboxed start be
// tested without the real loader.
const std::string FAKE_LOADER = ORVANE_BINARY_DIR "/tests/fakes/fake_nacl_helper_bootstrap";

using TestSupport::CountOpenFds;

// Gives the text of the drop that f raises, or "<no drop>" if it raises none, a value some tests
// compare against.
std::string DropOf(const std::function<void()>& f) {
    return TestSupport::DropMessage(f);
}

using TestSupport::ReadWholeFile;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Owns a new folder and removes it at the end of its life. A copy would name the same folder and
// the first destructor would delete it for both, so it is used as a member or a local and not
// copied.
struct TempDir {
    TempDir() {
        // mkdtemp replaces the X letters in place, so it needs a writable array and not a string
        // literal.
        char tmpl[] = "/tmp/orvane-vm-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Quotes keep the path a single word for the shell. Links inside the folder are removed as
    // links, so the build's modules behind them stay.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// A host of the test module whose calls are the nesting and the notes. Its
// settings start at their defaults; the library path is the build's modules
// and the home path a fresh folder.
class TestVM : public VM::VMBase {
public:
    // The library and home paths belong to the whole process, and this constructor resets them. A
    // test that wants other paths must set them after making its TestVM. The settings are cvars
    // that outlive the VM as well, so they are put back for names used before.
    TestVM(const std::string& name = "test") : VMBase(name, 0) {
        VM::SetLibPath(MODULE_DIR);
        FS::SetHomePath(home.path);
        Set("logSyscalls", "off");
        Set("type", "0");
        Set("debug", "off");
        Set("debugLoader", "1");
    }
    // Sets "vm.<name>.<setting>".
    void Set(const std::string& setting, const std::string& value) {
        // The name is part of the cvar, so VMs with different names have separate settings, while
        // two called "test" share theirs.
        Cvar::SetValue("vm." + Name() + "." + setting, value);
    }
    void SetType(int type) { Set("type", std::to_string(type)); }
    // HandleMsg decodes the arguments, runs the handler and deals with the reply. Its third
    // argument says whether the handler may itself make a synchronous call to the module; the
    // one-way messages pass false.
    void Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) override {
        switch (id) {
        case NestCallMsg::id:
            // Counts down together with the module. Depth 0 ends the chain with "e0"; otherwise
            // the module is asked for one level less and its answer is wrapped, so depth 1 gives
            // "e1(m0)".
            IPC::HandleMsg<NestCallMsg>(channel, reader, nestAllowsSync, [this](int32_t depth, std::string& out) {
                if (depth <= 0) {
                    out = "e0";
                    return;
                }
                out = "e" + std::to_string(depth) + "(" + std::get<0>(VM::SendMsgAndWait<NestMsg>(*this, depth - 1)) +
                      ")";
            });
            break;
        case IPC::AddCommandMsg::id:
            // Keeps the name and ignores the description, as the tests look at the order of
            // registration alone.
            IPC::HandleMsg<IPC::AddCommandMsg>(channel, reader, false, [this](const std::string& name, const std::string&) {
                commands.push_back(name);
            });
            break;
        case IPC::EnvPrintMsg::id:
            IPC::HandleMsg<IPC::EnvPrintMsg>(channel, reader, false, [this](const std::string& text) { prints.push_back(text); });
            break;
        case IPC::RegisterCvarMsg::id:
            IPC::HandleMsg<IPC::RegisterCvarMsg>(
                channel, reader, true,
                [this](const std::string& name, const std::string&, int32_t, const std::string& def) {
                    // An existing value survives registration, and the default is used just for a
                    // new name.
                    if (!cvars.count(name)) cvars[name] = def;
                });
            break;
        case IPC::GetCvarMsg::id:
            IPC::HandleMsg<IPC::GetCvarMsg>(channel, reader, true, [this](const std::string& name, std::string& value) {
                // Looks the name up before using [], which would otherwise insert an empty entry
                // for an unknown cvar and change what a later registration does.
                value = cvars.count(name) ? cvars[name] : "";
            });
            break;
        case IPC::SetCvarMsg::id:
            IPC::HandleMsg<IPC::SetCvarMsg>(channel, reader, true, [this](const std::string& name, const std::string& value) {
                // The module owns the cvar: it hears of the change while its call waits.
                auto answer = VM::SendMsgAndWait<IPC::CvarOnValueChangedMsg>(*this, name, value);
                // The first value of the answer is the module's consent; without it the old value
                // stays.
                if (std::get<0>(answer)) cvars[name] = value;
            });
            break;
        case NoteMsg::id:
            IPC::HandleMsg<NoteMsg>(channel, reader, false, [this](const std::string& text) { notes.push_back(text); });
            break;
        default:
            // Makes an unexpected call fail the exchange with its id in the message instead of
            // leaving it unnoticed.
            Sys::ThrowDropError("test host: unknown call 0x%x", id);
        }
    }
    // Waits, without reaping, until the module process has ended.
    siginfo_t WaitUntilEnded() {
        siginfo_t info = {};
        // WNOWAIT leaves the exit status to be collected by Free, whose report the callers examine
        // next. This makes sense just for a module that is a process of its own.
        waitid(P_PID, static_cast<id_t>(Pid()), &info, WEXITED | WNOWAIT);
        return info;
    }

    // Removed together with the VM, so logs and extracted files have to be read while the VM is
    // still in scope.
    TempDir home;
    // Passed to the nesting handler; a test clears it to see the nested send refused.
    bool nestAllowsSync = true;
    std::vector<std::string> notes;
    std::vector<std::string> commands, prints;
    // Stands for the engine's cvar store, and can be filled before the module registers its names.
    std::map<std::string, std::string> cvars;
};

struct NativeKind {
    const char* name;
    int type;
};
// The process and the in-process kinds must behave alike, so the first test runs the same exchange
// over both.
const NativeKind NATIVE_KINDS[] = {{"native-exe", VM::TYPE_NATIVE_EXE}, {"native-dll", VM::TYPE_NATIVE_DLL}};

TEST(VMBase, NativeModulesStartExchangeAndEnd) {
    for (const NativeKind& kind : NATIVE_KINDS) {
        SCOPED_TRACE(kind.name);
        // Taken before the inner block and compared after it. The VM and the shared memories are
        // locals of that block, so a difference would be a descriptor that one of them left open.
        int before = CountOpenFds();
        // gtest allows one stderr capture at a time, so nothing inside the block may start
        // another.
        testing::internal::CaptureStderr();
        {
            TestVM vm;
            vm.SetType(kind.type);
            // The version number announced by the test module, which the other tests expect as
            // well.
            ASSERT_EQ(vm.Create(), 3);
            // Without close-on-exec, a program started later by the engine would inherit this end
            // of the connection, and the module would not notice the engine closing it.
            EXPECT_NE(fcntl(vm.rootChannel.GetSocket().GetFD(), F_GETFD) & FD_CLOEXEC, 0);
            VM::SendStaticInitMsg(vm, 1234);
            auto status = VM::SendMsgAndWait<StatusMsg>(vm);
            // The number sent with the init message comes back, so the message had been handled
            // before this request was answered.
            EXPECT_EQ(std::get<0>(status), 1234);
            EXPECT_EQ(std::get<1>(status), 2);

            std::map<std::string, int32_t> m = {{"a", 1}, {"b", -2}};
            // One message takes a string, a vector, a map with a negative number, an optional, a
            // flag and a value of 2 to the 40th, which would lose its high bits if it went through
            // 32.
            auto echo = VM::SendMsgAndWait<EchoMsg>(vm, std::string("text"), std::vector<int32_t>{1, 2, 3}, m,
                                                    Util::optional<std::string>("x"), true, uint64_t(1) << 40);
            EXPECT_EQ(std::get<0>(echo), "text");
            EXPECT_EQ(std::get<1>(echo), (std::vector<int32_t>{1, 2, 3}));
            EXPECT_EQ(std::get<2>(echo), m);
            EXPECT_EQ(*std::get<3>(echo), "x");
            EXPECT_TRUE(std::get<4>(echo));
            EXPECT_EQ(std::get<5>(echo), uint64_t(1) << 40);

            // Engine -> module -> engine -> module -> engine, each waiting.
            EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<NestMsg>(vm, 3)), "m3(e2(m1(e0)))");

            // The note is a one-way call made while the module handles this request, so it has
            // been recorded by the time the reply arrives.
            VM::SendMsgAndWait<SendNoteMsg>(vm, std::string("hello"));
            EXPECT_EQ(vm.notes, std::vector<std::string>{"hello"});

            IPC::SharedMemory shm = IPC::SharedMemory::Create(8192);
            EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<FillSharedMemoryMsg>(vm, shm, uint8_t(0x42))), 8192u);
            // Checks the last of the 8192 bytes: the module must have mapped the same memory, and
            // to its full length.
            EXPECT_EQ(static_cast<uint8_t*>(shm.GetBase())[8191], 0x42);

            // The module claims far more than it made: only what exists is mapped.
            IPC::SharedMemory given =
                std::move(std::get<0>(VM::SendMsgAndWait<MakeSharedMemoryMsg>(vm, 4096u, uint64_t(1) << 30)));
            ASSERT_EQ(given.GetSize(), 4096u);
            EXPECT_EQ(static_cast<uint8_t*>(given.GetBase())[4095], 0xAB);

            std::vector<uint8_t> blob = std::get<0>(VM::SendMsgAndWait<BlobMsg>(vm, 100000u));
            ASSERT_EQ(blob.size(), 100000u);
            // The cast keeps the low eight bits: 99999 - 390 * 256 = 159. A shortened or shifted
            // blob would hardly end on that value.
            EXPECT_EQ(blob[99999], static_cast<uint8_t>(99999));
            uint64_t sum = 0;
            for (uint8_t byte : blob) sum += byte;
            // Sends the same 100000 bytes back, so a large message is tried in the other direction
            // too.
            EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<SumMsg>(vm, blob)), sum);
            vm.Free();
            EXPECT_FALSE(vm.IsActive());
            vm.Free(); // nothing runs: nothing happens
        }
        std::string log = testing::internal::GetCapturedStderr();
        // The message goes on with "exe" or "dll.so", so the common part of the name serves both
        // kinds.
        EXPECT_TRUE(Contains(log, "Loading VM module " + MODULE_DIR + "/test-native-")) << log;
        EXPECT_TRUE(Contains(log, "Loaded VM module in ")) << log;
        // This report belongs to modules that end by a signal or with a bad exit code, so an
        // orderly end must not bring it.
        EXPECT_FALSE(Contains(log, "VM exited")) << log;
        EXPECT_FALSE(Contains(log, "test module:")) << log;
        EXPECT_EQ(CountOpenFds(), before);
    }
}

// The test module's side of the common calls, against a stand-in for the
// engine's services that records what arrives.
TEST(VMBase, TestModuleSpeaksTheCommonCalls) {
    TestVM vm;
    vm.SetType(VM::TYPE_NATIVE_DLL);
    ASSERT_EQ(vm.Create(), 3);
    VM::SendStaticInitMsg(vm, 0);
    // Set before the module starts registering, so that one of the two cvars already has a value.
    vm.cvars["g_known"] = "kept";
    // The module registers a command and a cvar and returns the cvar's current value. For a new
    // name that is the default, "7"; for the one set above it is "kept" and not the offered "1".
    EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<RegisterMsg>(vm, std::string("testcmd"), std::string("g_test"),
                                                          std::string("7"))),
              "7");
    EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<RegisterMsg>(vm, std::string("othercmd"), std::string("g_known"),
                                                          std::string("1"))),
              "kept");
    EXPECT_EQ(vm.commands, (std::vector<std::string>{"testcmd", "othercmd"}));

    VM::SendMsgAndWait<IPC::ExecuteCommandMsg>(vm, std::string("testcmd \"a b\""));
    // The module answers the command with a print, which shows that the quoted argument arrived
    // with its quotes.
    EXPECT_EQ(vm.prints, std::vector<std::string>{"ran: testcmd \"a b\""});
    auto completion = std::get<0>(
        VM::SendMsgAndWait<IPC::CompleteCommandMsg>(vm, 1, std::string("testcmd a"), std::string("a")));
    EXPECT_EQ(completion, (std::vector<std::pair<std::string, std::string>>{{"alpha", "first"}}));

    // Engine to module and back: a refused value stays out.
    auto refused = VM::SendMsgAndWait<IPC::CvarOnValueChangedMsg>(vm, std::string("g_test"), std::string("bad"));
    EXPECT_FALSE(std::get<0>(refused));
    EXPECT_EQ(std::get<1>(refused), "refused");
    // Module to engine to module: the set call waits while the engine asks.
    VM::SendMsgAndWait<SetCvarThroughEngineMsg>(vm, std::string("g_test"), std::string("9"));
    EXPECT_EQ(vm.cvars["g_test"], "9");
    // The module's own view agrees: it remembers the command line and the value it accepted.
    auto last = VM::SendMsgAndWait<LastSeenMsg>(vm);
    EXPECT_EQ(std::get<0>(last), "testcmd \"a b\"");
    EXPECT_EQ(std::get<1>(last), "9");
    // The capture just keeps the messages of the ending out of the test output.
    testing::internal::CaptureStderr();
    vm.Free();
    testing::internal::GetCapturedStderr();
}

TEST(VMBase, ProcessModuleEndsCleanlyOnTheExitMessage) {
    TestVM vm;
    vm.SetType(VM::TYPE_NATIVE_EXE);
    ASSERT_EQ(vm.Create(), 3);
    VM::SendStaticInitMsg(vm, 0);
    // The message is the bare exit id and has no reply, so it is written by hand and sent without
    // waiting.
    IPC::Writer exitMsg;
    exitMsg.Write<uint32_t>(IPC::ID_EXIT);
    vm.rootChannel.SendMsg(exitMsg);
    // Waiting before Free makes sure that the exit came from the message and not from anything
    // Free does to a process still running.
    siginfo_t info = vm.WaitUntilEnded();
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0);
    testing::internal::CaptureStderr();
    vm.Free();
    std::string log = testing::internal::GetCapturedStderr();
    // Status 0 is an orderly end, so Free has nothing to report.
    EXPECT_FALSE(Contains(log, "VM exited")) << log;
}

TEST(VMBase, DeadModulesAreReported) {
    struct Case {
        const char* what;
        // Sends a synchronous request during which the module dies. The engine is then waiting on
        // a closed socket, which is the drop both rows expect.
        std::function<void(TestVM&)> kill;
        const char* drop;
        const char* warning;
    } cases[] = {
        {"crash", [](TestVM& vm) { VM::SendMsgAndWait<CrashMsg>(vm); }, "IPC: Socket closed by remote end",
         "VM exited with signal 11: Segmentation fault\n"},
        {"exit code", [](TestVM& vm) { VM::SendMsgAndWait<ExitNowMsg>(vm, 7); }, "IPC: Socket closed by remote end",
         "VM exited with non-zero exit code 7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVM vm;
        vm.SetType(VM::TYPE_NATIVE_EXE);
        ASSERT_EQ(vm.Create(), 3);
        EXPECT_EQ(DropOf([&] { c.kill(vm); }), c.drop);
        // The process must have ended by itself before Free looks at it, so that the status
        // reported is its own signal 11 or exit code 7.
        vm.WaitUntilEnded();
        testing::internal::CaptureStderr();
        vm.Free();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Contains(log, c.warning)) << log;
        // Free forgets the process; a test that needs the pid afterwards has to save it first.
        EXPECT_EQ(vm.Pid(), -1);
    }
}

TEST(VMBase, SilentModuleTimesOutAndIsKilled) {
    TestVM vm;
    vm.SetType(VM::TYPE_NATIVE_EXE);
    // A short limit keeps the test quick; the module's HangMsg brings no answer, so the receive
    // runs into it.
    vm.env.receiveTimeoutMs = 50;
    ASSERT_EQ(vm.Create(), 3);
    // Saved now, because Free sets the VM's pid to -1.
    pid_t pid = vm.Pid();
    EXPECT_EQ(DropOf([&] { VM::SendMsgAndWait<HangMsg>(vm); }),
              "IPC: Failed to receive message: Resource temporarily unavailable");
    vm.Free();
    // Signal 0 sends nothing and merely asks whether the process exists. A killed child not yet
    // waited for would still be found, so ESRCH shows that it was also reaped.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(VMBase, FailedStarts) {
    TempDir empty;
    // A real library loads without trouble but has no vmMain, which leads to the second kind of
    // failure instead of a load error.
    symlink("/lib/x86_64-linux-gnu/libm.so.6", (empty / "nomain-native-dll.so").c_str());
    struct Case {
        const char* name;
        int type;
        std::string drop;
        // Set where the message ends with the dynamic linker's own words, which the test cannot
        // predict; then just the beginning is compared.
        bool prefixOnly;
    } cases[] = {
        {"test", VM::TYPE_NATIVE_EXE, "VM: Failed to exec: No such file or directory", false},
        {"test", VM::TYPE_NATIVE_DLL, "VM: Failed to load shared library VM " + (empty / "test-native-dll.so") + ": ",
         true},
        {"nomain", VM::TYPE_NATIVE_DLL, "VM: Could not find vmMain function in " + (empty / "nomain-native-dll.so") + ": ",
         true},
    };
    int before = CountOpenFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        TestVM vm(c.name);
        // Has to follow the constructor of TestVM, which points the library path at the build's
        // modules.
        VM::SetLibPath(empty.path);
        vm.SetType(c.type);
        testing::internal::CaptureStderr();
        std::string drop = DropOf([&] { vm.Create(); });
        testing::internal::GetCapturedStderr();
        if (c.prefixOnly)
            EXPECT_EQ(drop.substr(0, c.drop.size()), c.drop);
        else
            EXPECT_EQ(drop, c.drop);
        EXPECT_FALSE(vm.IsActive());
    }
    // No child was left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // A failed start must close whatever it had already opened for the connection.
    EXPECT_EQ(CountOpenFds(), before);
}

// The settings are real cvars with their ranges: a type outside 0..3 never
// reaches a start.
TEST(VMBase, SettingsAreRangeCheckedCvars) {
    TestVM vm;
    vm.SetType(VM::TYPE_NATIVE_DLL);
    // Two numbers just outside the range and one word that is no number: each is refused, and the
    // 3 set before stays.
    for (const char* bad : {"4", "-1", "exe"}) {
        testing::internal::CaptureStderr();
        vm.Set("type", bad);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Cvar::GetValue("vm.test.type"), "3") << bad;
    }
    // One above this setting's maximum of 5, so the default 1 set by the constructor remains.
    vm.Set("debugLoader", "6");
    EXPECT_EQ(Cvar::GetValue("vm.test.debugLoader"), "1");
    const Cvar::CvarRecord* record = Cvar::FindCvar("vm.test.logSyscalls");
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->description.find("dump all the syscalls in the test.syscallLog file"), std::string::npos);
    testing::internal::CaptureStderr();
    // The refused values did no damage: the module still starts with type 3.
    EXPECT_EQ(vm.Create(), 3);
    vm.Free();
    testing::internal::GetCapturedStderr();
}

TEST(VMBase, SyncSendRefusedWhileForbidden) {
    TestVM vm;
    vm.SetType(VM::TYPE_NATIVE_DLL);
    ASSERT_EQ(vm.Create(), 3);
    // Sets by hand the state in which the channel normally is while it handles a one-way message.
    vm.rootChannel.canSendSyncMsg = false;
    // The id in the text joins the two halves of the call: 0x7e is the major number 126 and 3 the
    // minor, the same pair that the syscall log writes as "126 3".
    EXPECT_EQ(DropOf([&] { VM::SendMsgAndWait<NestMsg>(vm, 0); }),
              "Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x7e0003");
    vm.rootChannel.canSendSyncMsg = true;
    // Nothing was sent: the next exchange gets its own reply.
    EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<NestMsg>(vm, 0)), "m0");

    // A handler that forbids callbacks makes the nested send fail.
    vm.nestAllowsSync = false;
    // With depth 2 the module calls back with depth 1, and the handler then needs a nested send,
    // which is now forbidden. Depth 1 would not do, since the callback would end at "e0" without
    // sending.
    EXPECT_EQ(DropOf([&] { VM::SendMsgAndWait<NestMsg>(vm, 2); }),
              "Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x7e0003");
    // The drop left the handler by way of an exception, and the permission must have been restored
    // all the same.
    EXPECT_TRUE(vm.rootChannel.canSendSyncMsg);
    testing::internal::CaptureStderr();
    vm.Free();
    testing::internal::GetCapturedStderr();
}

TEST(VMBase, InProcessModuleIsJoinedOrDetached) {
    struct Case {
        // Time for which the module's thread goes on after it is told to stop. Against the wait in
        // the next field, 0 ms within 500 ms is joined and 1500 ms against 20 ms is detached.
        int slowExitMs;
        int waitMs;
        const char* notice;
    } cases[] = {
        {0, 500, "Waiting for the VM thread..."},
        {1500, 20, "The VM thread doesn't seem to stop, detaching it (bad things WILL ensue)"},
    };
    for (const Case& c : cases) {
        TestVM vm;
        vm.SetType(VM::TYPE_NATIVE_DLL);
        vm.env.threadStopWaitMs = c.waitMs;
        ASSERT_EQ(vm.Create(), 3);
        VM::SendMsgAndWait<SlowExitMsg>(vm, c.slowExitMs);
        // A detached thread closes its end of the socket only when it ends:
        // our own copy of the engine's end hears that, so the test does not
        // leave a descriptor closing under the counts of the tests after it.
        IPC::FileDesc engineEnd(fcntl(vm.rootChannel.GetSocket().GetFD(), F_DUPFD_CLOEXEC, 0));
        // A failed duplicate would make the poll below meaningless.
        ASSERT_TRUE(engineEnd.IsValid());
        testing::internal::CaptureStderr();
        vm.Free();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Contains(log, c.notice)) << log;
        EXPECT_FALSE(vm.IsActive());
        // No events are requested, because poll reports a hang-up whether asked for or not. It
        // arrives when the module's end of the connection is closed.
        pollfd hangup = {engineEnd.GetFD(), 0, 0};
        ASSERT_EQ(poll(&hangup, 1, 60000), 1) << "the module thread still runs after a minute";
        EXPECT_NE(hangup.revents & POLLHUP, 0);
    }
}

// Runs one init message and one nested exchange under a fake clock and compares the whole log,
// times included.
TEST(VMBase, SyscallLogRecordsBothDirections) {
    TestVM vm;
    vm.SetType(VM::TYPE_NATIVE_DLL);
    vm.Set("logSyscalls", "on");
    int64_t clock = 100;
    // Starts at 100 and adds one per reading, so the times 100 to 105 show both the order of the
    // entries and that the clock is read once for each.
    vm.env.steadyNanoseconds = [&] { return clock++; };
    ASSERT_EQ(vm.Create(), 3);
    VM::SendStaticInitMsg(vm, 5);
    VM::SendMsgAndWait<NestMsg>(vm, 1);
    // Ends the VM before the log is read. The ending itself adds no line, as the expected text
    // stops after the last exchange.
    vm.Free();
    // The module's callback lies between the start and end of the engine's request. Both have the
    // number 126 3, so the arrow is what tells them apart.
    EXPECT_EQ(ReadWholeFile(vm.home / "test.syscallLog"), "E->V start 0 0 100\n"
                                                    "E->V end 0 0 101\n"
                                                    "E->V start 126 3 102\n"
                                                    "V->E start 126 3 103\n"
                                                    "V->E end 126 3 104\n"
                                                    "E->V end 126 3 105\n");
}

// A log that cannot be written is reported and kept open.
TEST(VMBase, SyscallLogWriteFailure) {
    TestVM full;
    // Writing to /dev/full fails with "No space left on device" while opening it works. The link
    // must exist before Create, which is when the log is opened.
    symlink("/dev/full", (full.home / "test.syscallLog").c_str());
    full.SetType(VM::TYPE_NATIVE_DLL);
    full.Set("logSyscalls", "on");
    ASSERT_EQ(full.Create(), 3);
    testing::internal::CaptureStderr();
    VM::SendStaticInitMsg(full, 5);
    // A second message after the failed write shows that the exchange with the module goes on.
    VM::SendStaticInitMsg(full, 6);
    std::string fullLog = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(fullLog, "Error while writing the VM syscall log: No space left on device")) << fullLog;
    full.Free();
}

TEST(VMBase, SyscallLogThatCannotBeOpened) {
    TestVM noHome;
    // Names a folder that does not exist. This has to come after the constructor, which sets the
    // home path to the VM's own folder.
    FS::SetHomePath(noHome.home / "missing");
    noHome.SetType(VM::TYPE_NATIVE_DLL);
    noHome.Set("logSyscalls", "on");
    testing::internal::CaptureStderr();
    // The log is an aid, so failing to open it gives a message and the module starts all the same.
    ASSERT_EQ(noHome.Create(), 3);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "Couldn't open test.syscallLog: No such file or directory")) << log;
    VM::SendStaticInitMsg(noHome, 5);
    noHome.Free();
}

TEST(VMBase, LoaderArguments) {
    // Descriptor 9 is handed over as "100:9", and the module is told the number 100 as its own
    // last argument. Both places must use the same number, or the module would look for its socket
    // in the wrong place.
    EXPECT_EQ(VM::NaClLoaderArgs("/l/nacl_helper_bootstrap", "/l/nacl_loader", "/l/irt_core-x86_64.nexe",
                                 "/h/sgame-x86_64.nexe", 9, false, 1),
              (std::vector<std::string>{"/l/nacl_helper_bootstrap", "/l/nacl_loader", "--r_debug=0xXXXXXXXXXXXXXXXX",
                                        "--reserved_at_zero=0xXXXXXXXXXXXXXXXX", "-v", "-B",
                                        "/l/irt_core-x86_64.nexe", "-e", "-i", "100:9", "--", "/h/sgame-x86_64.nexe",
                                        "100"}));
    auto debug = VM::NaClLoaderArgs("h", "l", "r", "m", 12, true, 3);
    // Debugging adds "-g" right after the four fixed arguments, which moves the verbosity to place
    // 5; level 3 gives three letters.
    EXPECT_EQ(debug[4], "-g");
    EXPECT_EQ(debug[5], "-vvv");
    auto quiet = VM::NaClLoaderArgs("h", "l", "r", "m", 12, false, 0);
    // Level 0 leaves the verbosity argument out altogether, so "-B" moves up to place 4 and the
    // list shrinks from 13 entries to 12.
    EXPECT_EQ(quiet[4], "-B");
    EXPECT_EQ(quiet.size(), 12u);
}

TEST(VMBase, NativeExeArguments) {
    EXPECT_EQ(VM::NativeExeArgs("/lib/cgame-native-exe", 7, false),
              (std::vector<std::string>{"/lib/cgame-native-exe", "7"}));
    // Debugging puts gdbserver and its address in front; the module's own command line follows
    // unchanged.
    EXPECT_EQ(VM::NativeExeArgs("/lib/cgame-native-exe", 7, true),
              (std::vector<std::string>{"/usr/bin/gdbserver", "localhost:4014", "/lib/cgame-native-exe", "7"}));
}

TEST(VMBase, SettingDescriptions) {
    auto settings = VM::DescribeSettings("cgame");
    // The tests below rely on this order, and on each cvar name being built from the module's
    // name.
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(settings[0].cvarName, "vm.cgame.logSyscalls");
    EXPECT_EQ(settings[0].description, "dump all the syscalls in the cgame.syscallLog file");
    EXPECT_EQ(settings[1].cvarName, "vm.cgame.type");
    EXPECT_EQ(settings[1].description, "how the vm should be loaded for cgame");
    // Fits the module types 0 to 3; the range test above tries 4 against it.
    EXPECT_EQ(settings[1].maximum, 3);
    EXPECT_EQ(settings[2].cvarName, "vm.cgame.debug");
    EXPECT_EQ(settings[2].description, "run a gdbserver on localhost:4014 to debug the VM");
    EXPECT_EQ(settings[3].cvarName, "vm.cgame.debugLoader");
    EXPECT_EQ(settings[3].description, "make nacl_loader dump information to cgame-nacl_loader.log");
    EXPECT_EQ(settings[3].defaultValue, "1");
    EXPECT_EQ(settings[3].maximum, 5);
}

// Up to 65536 is accepted and 65537 is not. A file that is empty, has no number or does not exist
// does not stop the start, while a number too large to hold counts as too high.
TEST(VMBase, MemoryLayoutCheck) {
    TempDir dir;
    struct Case {
        const char* content;
        bool allowed;
    } cases[] = {
        {"65536\n", true}, {"65537\n", false}, {"4096", true},  {"0", true},
        {"", true},        {"abc", true},      {"99999999999999999999999", false},
    };
    for (const Case& c : cases) {
        // The stream is a temporary, closed at the end of the statement, so the contents are on
        // disk before the check reads them. Opening it again empties the file for the next row.
        std::ofstream(dir / "mmap_min_addr") << c.content;
        EXPECT_EQ(VM::MemoryLayoutAllowsSandbox(dir / "mmap_min_addr"), c.allowed) << c.content;
    }
    EXPECT_TRUE(VM::MemoryLayoutAllowsSandbox(dir / "missing"));
}

// A library folder with the fake loader in place of the sandbox's programs.
struct SandboxDir {
    // The loader and the runtime are empty files, since the start looks for them but the fake
    // helper does the work. The address file holds 65536, the highest value that is accepted.
    SandboxDir() {
        symlink(FAKE_LOADER.c_str(), (dir / "nacl_helper_bootstrap").c_str());
        std::ofstream(dir / "nacl_loader");
        std::ofstream(dir / "irt_core-x86_64.nexe");
        std::ofstream(dir / "mmap_min_addr") << "65536\n";
    }
    TempDir dir;
};

// Loads a directory package "test_0.1" holding the files; unloads at the end.
struct LoadedPak {
    explicit LoadedPak(const std::vector<std::pair<std::string, std::string>>& files) {
        // The path ends in "/", and the message about extracting a module repeats it like that.
        std::string path = dir / "test_0.1.dpkdir/";
        TestSupport::WriteDirPak(path, files);
        FS::PakInfo pak;
        pak.name = "test";
        pak.version = "0.1";
        pak.type = FS::PakType::PAK_DIR;
        pak.path = path;
        FS::LoadPak(pak);
        this->path = path;
    }
    // Or a zip package "test_0.1.dpk" of the entries.
    explicit LoadedPak(const std::vector<TestSupport::ZipEntry>& entries) {
        // Fills in no type, so the default of PakInfo has to stand for a zip package.
        path = dir / "test_0.1.dpk";
        TestSupport::WriteZip(path, entries);
        FS::PakInfo pak;
        pak.name = "test";
        pak.version = "0.1";
        pak.path = path;
        FS::LoadPak(pak);
    }
    // Unloads all packages, not just this one. It captures stderr to keep the messages out of the
    // output, so no other capture may be active when the object is destroyed.
    ~LoadedPak() {
        testing::internal::CaptureStderr();
        FS::UnloadAllPaks();
        testing::internal::GetCapturedStderr();
    }
    // Members are destroyed after the destructor's body, so the package is unloaded before its
    // files are deleted.
    TempDir dir;
    std::string path;
};

// Starts the module through the fake loader, from the library folder and from a package, with
// several levels of loader output.
TEST(VMBase, SandboxedModulesRunThroughTheLoader) {
    SandboxDir lib;
    // The ordinary executable under the sandbox's file name: the fake loader can run it, so the
    // exchange afterwards is a real one.
    symlink((MODULE_DIR + "/test-native-exe").c_str(), (lib.dir / "test-x86_64.nexe").c_str());
    std::string moduleBytes = ReadWholeFile(MODULE_DIR + "/test-native-exe");
    LoadedPak pak(std::vector<std::pair<std::string, std::string>>{{"test-x86_64.nexe", moduleBytes}});
    struct Case {
        int type;
        int debugLoader;
        // Has spaces around it so that "-vv" is not found inside "-vvv". A null pointer marks the
        // row in which no arguments are printed and no loader log is made.
        const char* verbosityArg;
    } cases[] = {{VM::TYPE_NACL_LIBPATH, 1, " -v "}, {VM::TYPE_NACL_LIBPATH, 0, nullptr},
                 {VM::TYPE_NACL_LIBPATH, 3, " -vvv "}, {VM::TYPE_NACL, 2, " -vv "}};
    int before = CountOpenFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.debugLoader);
        TestVM vm;
        VM::SetLibPath(lib.dir.path);
        // Replaces the system's own setting by the test's file, so the result does not depend on
        // the machine.
        vm.env.mmapMinAddrPath = lib.dir / "mmap_min_addr";
        vm.SetType(c.type);
        vm.Set("debugLoader", std::to_string(c.debugLoader));
        testing::internal::CaptureStderr();
        int version = vm.Create();
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(version, 3) << log;
        VM::SendStaticInitMsg(vm, 77);
        EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<NestMsg>(vm, 3)), "m3(e2(m1(e0)))");
        // Ending the module first lets the loader finish before its log is read.
        vm.Free();

        EXPECT_TRUE(Contains(log, "Loading VM module test-x86_64.nexe...")) << log;
        std::string loaderLog = ReadWholeFile(vm.home / "test.nacl_loader.log");
        if (c.verbosityArg) {
            EXPECT_TRUE(Contains(log, "Using loader args:  " + lib.dir.path + "/nacl_helper_bootstrap ")) << log;
            EXPECT_TRUE(Contains(log, c.verbosityArg)) << log;
            EXPECT_TRUE(Contains(loaderLog, "fake loader: debug 0 verbosity " + std::to_string(c.debugLoader)))
                << loaderLog;
        } else {
            EXPECT_FALSE(Contains(log, "Using loader args")) << log;
            EXPECT_EQ(access((vm.home / "test.nacl_loader.log").c_str(), F_OK), -1);
        }
        if (c.type == VM::TYPE_NACL) {
            // With this type the module is taken from the package and written to the home folder.
            // The copy must match byte for byte, and the loader log must name that copy and not
            // the one in the library folder.
            EXPECT_EQ(ReadWholeFile(vm.home / "test-x86_64.nexe"), moduleBytes);
            EXPECT_TRUE(Contains(log, "Extracting VM module test-x86_64.nexe from " + pak.path + "...\n")) << log;
            EXPECT_TRUE(Contains(loaderLog, vm.home / "test-x86_64.nexe")) << loaderLog;
        }
    }
    EXPECT_EQ(CountOpenFds(), before);
}

TEST(VMBase, ExtractionFailures) {
    SandboxDir lib;
    TestSupport::ZipEntry damaged = TestSupport::ZipFile("test-x86_64.nexe", std::string(5000, 'x'));
    // The contents are stored with a wrong checksum, so the member is found and the failure comes
    // while it is being extracted.
    damaged.badCrc = true;
    LoadedPak pak(std::vector<TestSupport::ZipEntry>{damaged});
    struct Case {
        const char* what;
        bool homeIsAFile;
        std::string dropPrefix;
    } cases[] = {
        {"damaged member", false, "VM: Failed to extract VM module test-x86_64.nexe: "},
        {"home is a file", true, "VM: Failed to extract VM module test-x86_64.nexe: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVM vm;
        VM::SetLibPath(lib.dir.path);
        vm.env.mmapMinAddrPath = lib.dir / "mmap_min_addr";
        if (c.homeIsAFile) {
            // A file is used as the home folder, so creating anything below it fails with "Not a
            // directory".
            std::ofstream(vm.home / "file");
            FS::SetHomePath(vm.home / "file");
        }
        vm.SetType(VM::TYPE_NACL);
        testing::internal::CaptureStderr();
        std::string drop = DropOf([&] { vm.Create(); });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(drop.substr(0, c.dropPrefix.size()), c.dropPrefix) << drop;
        // For the damaged member some text must follow the prefix. In the other row the prefix is
        // the whole message, so subtracting 1 allows equal length.
        EXPECT_GT(drop.size(), c.dropPrefix.size() - (c.homeIsAFile ? 1 : 0)) << drop;
        EXPECT_FALSE(vm.IsActive());
    }
}

TEST(VMBase, SandboxedStartWithoutTheLoaderFiles) {
    // Each missing file is a warning and the start goes on; without the
    // loader or its helper it then fails, with one message that gives the
    // failure's own text, then says what is missing and how to play without it.
    struct Case {
        const char* what;
        bool helper, loader;
        std::string missing; // named in the drop; empty: only the module is missing
        const char* failure; // how the start failed
    } cases[] = {
        {"nothing installed", false, false, "nacl_helper_bootstrap", "VM: Failed to exec: No such file or directory"},
        // The helper runs and finds no loader: it ends before the handshake.
        {"only the helper", true, false, "nacl_loader", "IPC: Socket closed by remote end"},
        {"only the loader", false, true, "nacl_helper_bootstrap", "VM: Failed to exec: No such file or directory"},
        {"loader and helper, no module nor runtime", true, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir lib;
        std::ofstream(lib / "mmap_min_addr") << "65536";
        // Missing pieces are simply not created, so each row installs what its two flags say.
        if (c.helper) symlink(FAKE_LOADER.c_str(), (lib / "nacl_helper_bootstrap").c_str());
        if (c.loader) std::ofstream(lib / "nacl_loader");
        TestVM vm;
        VM::SetLibPath(lib.path);
        vm.env.mmapMinAddrPath = lib / "mmap_min_addr";
        vm.SetType(VM::TYPE_NACL_LIBPATH);
        // No loader log is wanted here, as the test looks at the warnings and the drop alone.
        vm.Set("debugLoader", "0");
        testing::internal::CaptureStderr();
        std::string drop = DropOf([&] { vm.Create(); });
        std::string log = testing::internal::GetCapturedStderr();
        // The start has failed already; Free on a VM that is not running must do nothing harmful.
        vm.Free();
        EXPECT_TRUE(Contains(log, "VM module file not found: " + (lib / "test-x86_64.nexe"))) << log;
        EXPECT_TRUE(Contains(log, "NaCl integrated runtime not found: " + (lib / "irt_core-x86_64.nexe"))) << log;
        // Compares two flags, which covers both directions: the warning appears when the file is
        // missing and is absent when it is there.
        EXPECT_EQ(Contains(log, "NaCl loader not found: " + (lib / "nacl_loader")), !c.loader) << log;
        EXPECT_EQ(Contains(log, "NaCl bootstrap helper not found: " + (lib / "nacl_helper_bootstrap")), !c.helper)
            << log;
        EXPECT_TRUE(Contains(log, "Loading VM module test-x86_64.nexe...")) << log;
        EXPECT_NE(drop, "<no drop>");
        if (!c.missing.empty()) {
            // The failure's own text, the missing file's full path and the advice are joined into
            // one message. When both files are missing it names the helper, as the first row
            // shows.
            EXPECT_EQ(drop, std::string(c.failure) +
                                ". The sandboxed test module cannot start: the sandbox loader is not installed (" +
                                (lib / c.missing) +
                                " is missing). To play with the native game modules instead, start with -set "
                                "vm.sgame.type 3 -set vm.cgame.type 3 and load the map with devmap (for example "
                                "+devmap plaza).");
        } else {
            // Loader and helper are both present, so advice about installing them would mislead;
            // the drop itself must still come.
            EXPECT_EQ(drop.find("the sandbox loader is not installed"), std::string::npos) << drop;
        }
    }
}

// A sandboxed start that fails takes away the module it extracted and a
// loader log the loader left empty; a log with the loader's words stays.
TEST(VMBase, AFailedSandboxedStartRemovesTheFilesItWrote) {
    SandboxDir withLoader;
    TempDir withoutLoader;
    std::ofstream(withoutLoader / "mmap_min_addr") << "65536";
    // The package supplies a module that can be extracted but not run, which makes the start fail
    // after the file has been written.
    LoadedPak pak(std::vector<std::pair<std::string, std::string>>{{"test-x86_64.nexe", "not a program"}});
    struct Case {
        const char* what;
        // Points into the two folders above, which outlive the loop.
        const std::string* lib;
        bool logKept;
    } cases[] = {
        {"no loader to start", &withoutLoader.path, false},
        {"the loader cannot run the module", &withLoader.dir.path, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVM vm;
        VM::SetLibPath(*c.lib);
        vm.env.mmapMinAddrPath = *c.lib + "/mmap_min_addr";
        vm.SetType(VM::TYPE_NACL);
        testing::internal::CaptureStderr();
        std::string drop = DropOf([&] { vm.Create(); });
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(drop, "<no drop>") << log;
        // Without this check, a start that failed before extracting would also pass the test for
        // the missing file.
        EXPECT_TRUE(Contains(log, "Extracting VM module test-x86_64.nexe")) << log;
        vm.Free();
        EXPECT_EQ(access((vm.home / "test-x86_64.nexe").c_str(), F_OK), -1);
        if (c.logKept) {
            // The loader wrote a line before it failed, and such a log is kept to explain the
            // failure. Verbosity 1 is the value set by the constructor of TestVM.
            EXPECT_TRUE(Contains(ReadWholeFile(vm.home / "test.nacl_loader.log"), "fake loader: debug 0 verbosity 1"));
        } else {
            EXPECT_EQ(access((vm.home / "test.nacl_loader.log").c_str(), F_OK), -1);
        }
    }
}

// The refusal ends the program through the engine's fatal error (status 1).
TEST(VMBaseDeathTest, MemoryLayoutRefusalIsFatalForSandboxedTypesOnly) {
    // In this style the child runs the test program again from the start instead of going on from
    // a fork, which suits a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SandboxDir lib;
    // One more than the highest accepted value.
    std::ofstream(lib.dir / "bad_mmap_min_addr") << "65537\n";
    for (int type : {VM::TYPE_NACL, VM::TYPE_NACL_LIBPATH}) {
        SCOPED_TRACE(type);
        // The whole VM lives in the child process, so its exit leaves this process untouched. The
        // text is matched as a pattern against the child's stderr.
        EXPECT_EXIT(
            {
                TestVM vm;
                vm.env.mmapMinAddrPath = lib.dir / "bad_mmap_min_addr";
                vm.SetType(type);
                vm.Create();
            },
            testing::ExitedWithCode(1), "Your system is configured with a sysctl option which makes the game");
    }
    // The same refused value does not matter to a native module, so the start must go through.
    TestVM vm;
    vm.env.mmapMinAddrPath = lib.dir / "bad_mmap_min_addr";
    vm.SetType(VM::TYPE_NATIVE_DLL);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.Create(), 3);
    vm.Free();
    testing::internal::GetCapturedStderr();
}

} // namespace
