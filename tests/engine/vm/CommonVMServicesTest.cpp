// The common module services against the real test module: its commands run
// from the console, its cvars set and read both ways, what it leaves behind,
// secrets, shared memory, crash dumps, the log call and refused calls.
#include "engine/vm/CommonVMServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "common/IPCCommonCalls.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/filesystem/File.h"
#include "engine/vm/VMBase.h"
#include "support/Drops.h"
#include "support/ServicesHost.h"
#include "support/OpenFds.h"
#include "support/TempDir.h"
#include "test/TestModuleMessages.h"

namespace {

using namespace TestModule;

// ORVANE_BINARY_DIR must expand to a string literal, since it is joined to "/game" by literal
// concatenation.
const std::string MODULE_DIR = ORVANE_BINARY_DIR "/game";

using TestSupport::CountOpenFds;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using TestSupport::Payload;

// A host that routes the common majors to its services, as the game hosts do.
class ServicedVM : public TestSupport::ServicesHost {
public:
    // services is built before Start() because Syscall dereferences it without a check, so a call
    // arriving while the module starts must already find it.
    ServicedVM(const std::string& module, const std::string& servicesName, int owner, uint32_t commandFlag,
               int type = VM::TYPE_NATIVE_DLL)
        : ServicesHost(module, type) {
        services = std::make_unique<VM::CommonVMServices>(*this, servicesName, owner, commandFlag);
        Start();
    }
    // End() runs here, while the Syscall override is still in place; once the base destructor
    // runs, virtual calls no longer reach this class. Some tests call End() themselves first, so
    // it has to bear a second call.
    ~ServicedVM() override { End(); }
    void Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) override {
        uint32_t major = IPC::IdMajor(id);
        // The services do not know the test major, and none of these tests expects such a call, so
        // one ends in a drop with its own message instead of being passed on.
        if (major == MAJOR_TEST) Sys::ThrowDropError("unexpected test call");
        services->Syscall(major, IPC::IdMinor(id), reader, channel);
    }
    // The id travels beside the payload, not inside it, and the message type decides whether the
    // call is a synchronous one. The result is the raw bytes of the reply, which GetCvar and
    // AddFlags load into a Reader to decode.
    template <typename Msg, typename... Args>
    std::vector<uint8_t> Call(const Args&... args) {
        return Forward(Msg::id, Payload<Msg>(args...), IPC::IsSyncMessage<Msg>::value);
    }
    std::string GetCvar(const std::string& name) {
        IPC::Reader r;
        r.Data() = Call<IPC::GetCvarMsg>(name);
        return r.Read<std::string>();
    }
    // Returns the engine's answer: the tests get false for an unknown cvar and for a secret one,
    // true for an ordinary one.
    bool AddFlags(const std::string& name, int flags) {
        IPC::Reader r;
        r.Data() = Call<IPC::AddCvarFlagsMsg>(name, int32_t(flags));
        return r.Read<bool>();
    }
};

// Each test gets its own home and the build's modules.
class CommonVMServicesTest : public testing::Test {
protected:
    // The paths are set through free functions and outlast a test. SecondModuleCannotTakeACommand
    // points the library path at a temporary folder, so it is put back before each test.
    // CrashDumps counts the files under the home path and relies on it being fresh.
    void SetUp() override {
        TestSupport::SpaceOutDrops();
        VM::SetLibPath(MODULE_DIR);
        FS::SetHomePath(home.Path());
    }
    TestSupport::TempDir home;
};

// Keeps what a command prints or defers instead of acting on it. ExecuteNext ignores its second
// argument, so next holds only the text as it was handed over, with nothing expanded or run.
struct RecordingEnv : Cmd::Environment {
    void Print(Str::StringRef text) override { prints.push_back(text.str()); }
    void ExecuteNext(Str::StringRef text, bool) override { next.push_back(text.str()); }
    std::vector<std::string> prints, next;
};

const int NATIVE_TYPES[] = {VM::TYPE_NATIVE_EXE, VM::TYPE_NATIVE_DLL};

TEST_F(CommonVMServicesTest, ModuleCommandsRunFromTheConsole) {
    for (int type : NATIVE_TYPES) {
        SCOPED_TRACE(type);
        // Counted before the module exists and compared once the inner block has destroyed it.
        // Moving the second count inside that block would include the descriptors of a live
        // module.
        int before = CountOpenFds();
        {
            ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM, type);
            // RegisterMsg takes a command name, a cvar name and the cvar's default. The module
            // later reports through LastSeenMsg: element 0 is the last command line it ran,
            // element 1 the last cvar value it was given.
            VM::SendMsgAndWait<RegisterMsg>(vm, std::string("svccmd"), std::string("svc_cvar"), std::string("7"));
            // Registered as "svccmd" and looked up in capitals: command names ignore case.
            const Cmd::CommandRecord* record = Cmd::FindCommand("SVCCMD");
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->cmd->GetFlags(), Cmd::CMD_SGAME_VM);
            EXPECT_EQ(record->description, "test command");
            // Runs a listing command in an environment of its own and joins the printed lines, so
            // the text can be searched and also shown when a check fails.
            auto listing = [](const char* command) {
                RecordingEnv listEnv;
                Cmd::ExecuteCommand(command, false, &listEnv);
                std::string all;
                for (const std::string& line : listEnv.prints) all += line + "\n";
                return all;
            };
            EXPECT_TRUE(Contains(listing("listSGameCmds"), "svccmd")) << listing("listSGameCmds");
            EXPECT_FALSE(Contains(listing("listCGameCmds"), "svccmd")) << listing("listCGameCmds");

            // Run at once in an environment: the module's print comes back to it.
            RecordingEnv env;
            Cmd::ExecuteCommand("svccmd \"a b\" c", false, &env);
            // The module sees the line as typed, quotes included, not a version rebuilt from the
            // split arguments.
            EXPECT_EQ(env.prints, std::vector<std::string>{"ran: svccmd \"a b\" c"});
            EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<LastSeenMsg>(vm)), "svccmd \"a b\" c");

            // Through the console's command buffer.
            Cmd::AppendCommandText("svccmd x; svccmd y");
            Cmd::ExecuteCommandBuffer();
            // Only the last line is remembered, so "svccmd y" shows that the buffer ran both
            // commands in the order they were written.
            EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<LastSeenMsg>(vm)), "svccmd y");

            // Completion asks the module.
            Cmd::CompletionResult completion = Cmd::CompleteArgument(Cmd::Args("svccmd b"), 1);
            EXPECT_EQ(completion, (Cmd::CompletionResult{{"beta", "second"}}));

            // Removing an engine command or an unknown one changes nothing.
            vm.Call<IPC::RemoveCommandMsg>(std::string("echo"));
            vm.Call<IPC::RemoveCommandMsg>(std::string("nosuch"));
            EXPECT_TRUE(Cmd::CommandExists("echo"));
            // Removal ignores case as lookup does: "SvcCmd" removes "svccmd".
            vm.Call<IPC::RemoveCommandMsg>(std::string("SvcCmd"));
            EXPECT_FALSE(Cmd::CommandExists("svccmd"));
            // A second command is left registered on purpose, so that End() has something to clean
            // up.
            VM::SendMsgAndWait<RegisterMsg>(vm, std::string("svccmd2"), std::string("svc_cvar2"), std::string("7"));
            EXPECT_TRUE(Cmd::CommandExists("svccmd2"));
            vm.End();
            // Ending the module removes what is left of its commands.
            EXPECT_FALSE(Cmd::CommandExists("svccmd2"));
        }
        EXPECT_EQ(CountOpenFds(), before);
        // The cvar outlives the module, so the next pass registers an existing svc_cvar and starts
        // from the value set here.
        Cvar::SetValue("svc_cvar", "7");
    }
}

TEST_F(CommonVMServicesTest, SecondModuleCannotTakeACommand) {
    TestSupport::TempDir lib;
    // The link gives the same test executable a second module name: "other" with the native
    // executable type is looked up as other-native-exe.
    symlink((MODULE_DIR + "/test-native-exe").c_str(), (lib.Path() + "/other-native-exe").c_str());
    ServicedVM sgame("test", "SGame", 3, Cmd::CMD_SGAME_VM);
    // The path changes only after sgame has started, because the temporary folder holds nothing
    // but the link for the second module.
    VM::SetLibPath(lib.Path());
    ServicedVM cgame("other", "CGame", 2, Cmd::CMD_CGAME_VM, VM::TYPE_NATIVE_EXE);
    VM::SendMsgAndWait<RegisterMsg>(sgame, std::string("sharedcmd"), std::string("shared_a"), std::string("1"));
    testing::internal::CaptureStderr();
    VM::SendMsgAndWait<RegisterMsg>(cgame, std::string("sharedcmd"), std::string("shared_b"), std::string("1"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "VM 'CGame' tried to register command 'sharedcmd' which is already registered")) << log;
    // The flags still name the first owner, so the refused registration did not replace the
    // record.
    EXPECT_EQ(Cmd::FindCommand("sharedcmd")->cmd->GetFlags(), Cmd::CMD_SGAME_VM);
    Cmd::ExecuteCommand("sharedcmd 1");
    EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<LastSeenMsg>(sgame)), "sharedcmd 1");
    // An empty line shows that the command ran in its owner alone and was not also sent to the
    // module that was refused.
    EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<LastSeenMsg>(cgame)), "");
    // Nor can it remove it.
    cgame.Call<IPC::RemoveCommandMsg>(std::string("sharedcmd"));
    EXPECT_TRUE(Cmd::CommandExists("sharedcmd"));
    // Ending a module removes only the commands it owns. The refused name must not count as one of
    // cgame's, or this would take sgame's command away.
    cgame.End();
    EXPECT_TRUE(Cmd::CommandExists("sharedcmd"));
    sgame.End();
    EXPECT_FALSE(Cmd::CommandExists("sharedcmd"));
}

TEST_F(CommonVMServicesTest, ModuleCvarsBothWays) {
    // Cvars outlive their modules for the life of the process: a name of
    // its own for each run keeps a repeated run's first registration a first.
    static int runs = 0;
    runs++;
    for (int type : NATIVE_TYPES) {
        SCOPED_TRACE(type);
        std::string name = "svc_both" + std::to_string(type) + "_" + std::to_string(runs);
        {
            ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM, type);
            // On a first registration the reply carries the default, "7". The new module at the
            // end of the loop passes the same default and gets "12", because an existing value
            // wins over it.
            EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<RegisterMsg>(vm, std::string("bothcmd"), name, std::string("7"))),
                      "7");
            // Engine to module: the module accepts or refuses.
            Cvar::SetValue(name, "9");
            EXPECT_EQ(Cvar::GetValue(name), "9");
            EXPECT_EQ(std::get<1>(VM::SendMsgAndWait<LastSeenMsg>(vm)), "9");
            testing::internal::CaptureStderr();
            Cvar::SetValue(name, "bad");
            std::string log = testing::internal::GetCapturedStderr();
            // A refusal by the module leaves the old value standing; the engine must not store
            // "bad" before the module has answered.
            EXPECT_EQ(Cvar::GetValue(name), "9");
            EXPECT_TRUE(Contains(log, "Value 'bad' is not valid for cvar " + name + ": refused")) << log;

            // Module to engine and back to the module that owns it.
            VM::SendMsgAndWait<SetCvarThroughEngineMsg>(vm, name, std::string("11"));
            EXPECT_EQ(Cvar::GetValue(name), "11");
            EXPECT_EQ(std::get<1>(VM::SendMsgAndWait<LastSeenMsg>(vm)), "11");
            EXPECT_EQ(vm.GetCvar(name), "11");

            // An engine cvar, both ways; an unknown one reads empty.
            Cvar::SetValue("svc_engine", "hello");
            EXPECT_EQ(vm.GetCvar("svc_engine"), "hello");
            VM::SendMsgAndWait<SetCvarThroughEngineMsg>(vm, std::string("svc_engine"), std::string("bye"));
            EXPECT_EQ(Cvar::GetValue("svc_engine"), "bye");
            EXPECT_EQ(vm.GetCvar("svc_nosuch"), "");
            EXPECT_TRUE(vm.AddFlags("svc_engine", CVAR_ARCHIVE));
            EXPECT_NE(Cvar::FindCvar("svc_engine")->flags & CVAR_ARCHIVE, 0);
            EXPECT_FALSE(vm.AddFlags("svc_nosuch", CVAR_ARCHIVE));
        }
        // The cvar survives its module as a user-created cvar; setting it
        // reaches no module.
        const Cvar::CvarRecord* record = Cvar::FindCvar(name);
        ASSERT_NE(record, nullptr);
        EXPECT_NE(record->flags & CVAR_USER_CREATED, 0);
        // A proxy left behind would still refer to the ended module, and the SetValue just below
        // would call into it.
        EXPECT_EQ(record->proxy, nullptr);
        EXPECT_EQ(TestSupport::DropMessage([&] { Cvar::SetValue(name, "12"); }), "<no drop>");
        EXPECT_EQ(Cvar::GetValue(name), "12");

        // A new module registering it again finds the value.
        ServicedVM again("test", "SGame", 3, Cmd::CMD_SGAME_VM, type);
        EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<RegisterMsg>(again, std::string("bothcmd"), name, std::string("7"))),
                  "12");
        // Registering again turns the user-created cvar back into a module's cvar, and the module
        // is told the kept value "12" as well.
        EXPECT_EQ(Cvar::FindCvar(name)->flags & CVAR_USER_CREATED, 0);
        EXPECT_EQ(std::get<1>(VM::SendMsgAndWait<LastSeenMsg>(again)), "12");
    }
}

// A module reads no secret: the value reads empty, registering it (which
// would hand the module its value) and adding flags (user or server info
// would publish it) are refused, and so is expanding it in a command.
TEST_F(CommonVMServicesTest, SecretCvarsStayHidden) {
    Cvar::SetValue("rcon.server.password", "hunter2");
    ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM);
    testing::internal::CaptureStderr();
    // A refused read answers with an empty string and a warning, not a drop, so the module keeps
    // running. The second spelling shows that the check ignores case.
    EXPECT_EQ(vm.GetCvar("rcon.server.password"), "");
    EXPECT_EQ(vm.GetCvar("RCON.Server.Password"), "");
    EXPECT_FALSE(vm.AddFlags("rcon.server.password", CVAR_USERINFO));
    EXPECT_EQ(std::get<0>(VM::SendMsgAndWait<RegisterMsg>(vm, std::string("secretcmd"),
                                                          std::string("rcon.server.password"), std::string("x"))),
              "");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "VM 'SGame' tried to read secret cvar 'rcon.server.password'; refused")) << log;
    EXPECT_TRUE(Contains(log, "VM 'SGame' tried to add flags to secret cvar 'rcon.server.password'; refused")) << log;
    EXPECT_TRUE(Contains(log, "VM 'SGame' tried to register secret cvar 'rcon.server.password'; refused")) << log;
    // The refused registration must leave no trace: no proxy, no published flag, and the value not
    // replaced by the module's default "x".
    const Cvar::CvarRecord* record = Cvar::FindCvar("rcon.server.password");
    EXPECT_EQ(record->proxy, nullptr);
    EXPECT_EQ(record->flags & CVAR_USERINFO, 0);
    EXPECT_EQ(record->value, "hunter2");

    // Deferred commands go to the environment of the running command.
    struct Case {
        std::string text;
        bool parseCvars;
        bool queued;
    } cases[] = {
        {"set leak $rcon.server.password$", true, false},
        {"set leak \"$RCON.server.password$\"", true, false},
        {"set leak $rcon.server.password$", false, true},
        {"set other $svc_engine$", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingEnv env;
        // Makes the module's request arrive while a command is running in env, since a deferred
        // command goes to the environment of the running command. Called outside a command, it
        // would not land in env.next.
        class RunForward : public Cmd::CmdBase {
        public:
            RunForward(ServicedVM& vm, const Case& c) : CmdBase(0), vm_(vm), c_(c) {}
            void Run(const Cmd::Args&) const override {
                vm_.Call<IPC::EnvExecuteAfterMsg>(c_.text, c_.parseCvars);
            }
            ServicedVM& vm_;
            const Case& c_;
        } cmd(vm, c);
        Cmd::AddCommand("svc_forward", cmd, "");
        testing::internal::CaptureStderr();
        Cmd::ExecuteCommand("svc_forward", false, &env);
        testing::internal::GetCapturedStderr();
        // cmd lives on the stack of this pass, so its name has to go before cmd does, and before
        // the next pass adds the same name again.
        Cmd::RemoveCommand("svc_forward");
        EXPECT_EQ(env.next, c.queued ? std::vector<std::string>{c.text} : std::vector<std::string>{});
    }
}

TEST_F(CommonVMServicesTest, SharedMemoryIsRoundedUp) {
    ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM);
    // Sizes round up to a multiple of 65536. For example, 200000 lies above 3 * 65536 = 196608, so
    // it becomes 4 * 65536 = 262144, while 65536 stays as it is.
    struct Case {
        uint32_t size;
        uint64_t made;
    } cases[] = {{1, 65536}, {65536, 65536}, {65537, 131072}, {200000, 262144}};
    // Taken after the module has started, so the module's own descriptors are in both counts.
    int before = CountOpenFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto sizes = VM::SendMsgAndWait<RequestSharedMemoryMsg>(vm, c.size);
        EXPECT_EQ(std::get<0>(sizes), c.made);
        EXPECT_EQ(std::get<1>(sizes), c.made);
    }
    // Only the module keeps the objects.
    EXPECT_EQ(CountOpenFds(), before);
}

// Sizes that round to 0, also by wrapping in 32 bits.
TEST_F(CommonVMServicesTest, SharedMemoryOfNoSizeIsRefused) {
    // The next multiple of 65536 above 0xFFFF0001 or 0xFFFFFFFF is 2^32, which is 0 in 32 bits.
    // All three sizes therefore end in the same message about size 0.
    for (uint32_t size : {0u, 0xFFFFFFFFu, 0xFFFF0001u}) {
        SCOPED_TRACE(size);
        ServicedVM refused("test", "SGame", 3, Cmd::CMD_SGAME_VM);
        EXPECT_EQ(TestSupport::DropMessage([&] { VM::SendMsgAndWait<RequestSharedMemoryMsg>(refused, size); }),
                  "IPC: Failed to create shared memory object of size 0: Invalid argument");
    }
}

TEST_F(CommonVMServicesTest, CrashDumps) {
    ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM);
    // Exactly the largest size allowed, which must still be written; the byte pushed on later
    // makes it one too many.
    std::vector<uint8_t> dump(VM::MAX_NACL_CRASH_DUMP_SIZE, 0x7A);
    testing::internal::CaptureStderr();
    vm.Call<IPC::CrashDumpMsg>(dump);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "Wrote crash dump to " + home.Path() + "/crashdump/crash-nacl-SGame-")) << log;
    std::vector<std::string> files;
    for (const std::string& f : FS::RawPath::ListFiles(home.Path() + "/crashdump")) files.push_back(f);
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(files[0].rfind("crash-nacl-SGame-", 0), 0u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".dmp");
    struct stat st;
    ASSERT_EQ(stat((home.Path() + "/crashdump/" + files[0]).c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), dump.size());

    dump.push_back(0);
    testing::internal::CaptureStderr();
    vm.Call<IPC::CrashDumpMsg>(dump);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "Ignoring NaCl crash dump request: size too large")) << log;

    // An unwritable folder is a warning; the module still gets its answer.
    unlink((home.Path() + "/crashdump/" + files[0]).c_str());
    // rmdir takes only an empty folder, so the dump was unlinked first. A plain file then takes
    // the folder's name, which makes the write fail even for root, whom permission bits would not
    // stop.
    rmdir((home.Path() + "/crashdump").c_str());
    std::ofstream(home.Path() + "/crashdump");
    // Back under the size limit, so that the request gets as far as writing.
    dump.resize(10);
    testing::internal::CaptureStderr();
    vm.Call<IPC::CrashDumpMsg>(dump);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "Error while writing crash dump: ")) << log;
}

struct LoggedLine {
    std::string text;
    int mask;
};
// RecordLog is handed over as a plain function and has no object to store into, so the lines go to
// this shared vector. A test clears it before use.
std::vector<LoggedLine> loggedLines;
void RecordLog(const std::string& text, int mask) {
    loggedLines.push_back({text, mask});
}
// A log target that changes a module's cvar, which needs a callback.
void SetCvarFromLog(const std::string&, int) {
    // The test module registers svc_logcvar, so setting it means asking that module whether it
    // accepts the value.
    Cvar::SetValue("svc_logcvar", "2");
}

TEST_F(CommonVMServicesTest, LogCallGoesToTheMaskedTargets) {
    ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM);
    VM::SetLogTargetsDispatcher(&RecordLog);
    loggedLines.clear();
    vm.Call<IPC::DispatchLogEventMsg>(std::string("^3only the file %s"), int32_t(4));
    vm.Call<IPC::DispatchLogEventMsg>(std::string("all"), int32_t(7));
    ASSERT_EQ(loggedLines.size(), 2u);
    // The colour code and the "%s" arrive untouched: a module's text is passed on as data and is
    // not used as a format string.
    EXPECT_EQ(loggedLines[0].text, "^3only the file %s");
    EXPECT_EQ(loggedLines[0].mask, 4);
    EXPECT_EQ(loggedLines[1].mask, 7);

    // The log call forbids callbacks into the module while it works.
    VM::SendMsgAndWait<RegisterMsg>(vm, std::string("logcmd"), std::string("svc_logcvar"), std::string("1"));
    VM::SetLogTargetsDispatcher(&SetCvarFromLog);
    EXPECT_EQ(TestSupport::DropMessage([&] { vm.Call<IPC::DispatchLogEventMsg>(std::string("x"), int32_t(1)); }),
              "Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x40000");
    // The dispatcher is shared by the whole process; without this, later tests would keep logging
    // into SetCvarFromLog.
    VM::SetLogTargetsDispatcher(nullptr);
}

// A module cannot grow the registries without bound.
TEST_F(CommonVMServicesTest, RegistrationsAreCapped) {
    {
        ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM);
        // Fills the table exactly to the cap, 8192 commands, without a drop.
        for (size_t i = 0; i < VM::MAX_VM_COMMANDS; i++)
            vm.Call<IPC::AddCommandMsg>("capcmd" + std::to_string(i), std::string());
        // Adding a name it already has costs nothing.
        vm.Call<IPC::RemoveCommandMsg>(std::string("capcmd0"));
        // The removal just before must give its place back; otherwise this would be registration
        // number 8193 and would drop.
        vm.Call<IPC::AddCommandMsg>(std::string("capcmd0"), std::string());
        EXPECT_TRUE(Cmd::CommandExists("capcmd0"));
        EXPECT_EQ(TestSupport::DropMessage([&] { vm.Call<IPC::AddCommandMsg>(std::string("onemore"), std::string()); }),
                  "VM 'SGame' registered more than 8192 commands");
        EXPECT_FALSE(Cmd::CommandExists("onemore"));
    }
    // Ending the module removed its commands in bulk, although it had been dropped from in the
    // middle of a call.
    EXPECT_FALSE(Cmd::CommandExists("capcmd1"));

    ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM);
    for (size_t i = 0; i < VM::MAX_VM_CVARS; i++)
        vm.Call<IPC::RegisterCvarMsg>("capcvar" + std::to_string(i), std::string(), int32_t(0), std::string("0"));
    EXPECT_EQ(TestSupport::DropMessage([&] {
                  vm.Call<IPC::RegisterCvarMsg>(std::string("capcvar_more"), std::string(), int32_t(0), std::string());
              }),
              "VM 'SGame' registered more than 8192 cvars");
    // The cap is checked before the cvar is made, so the refused name leaves no record behind.
    EXPECT_EQ(Cvar::FindCvar("capcvar_more"), nullptr);
}

TEST_F(CommonVMServicesTest, RefusedCalls) {
    IPC::Writer extraByte = IPC::MakeMsg<IPC::GetCvarMsg>(std::string("x"));
    extraByte.Write<uint8_t>(0);
    // The first 4 bytes of a built message are its id, which Forward takes separately. What
    // remains is a valid string payload with one byte too many.
    std::vector<uint8_t> extra(extraByte.GetData().begin() + 4, extraByte.GetData().end());
    // The short message sends the one string of RemoveCommandMsg under the id of AddCommandMsg,
    // which carries two strings, so reading the second runs past the end.
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint8_t> payload;
        bool sync;
        std::string drop;
    } cases[] = {
        {"unknown cvar call", IPC::Id(IPC::MAJOR_CVAR, 4), {}, true, "Bad cvar syscall number '4' for VM 'SGame'"},
        {"unknown command call", IPC::Id(IPC::MAJOR_COMMAND, 9), {}, false,
         "Bad command syscall number '9' for VM 'SGame'"},
        {"unknown log call", IPC::Id(IPC::MAJOR_LOG, 1), {}, false, "Bad log syscall number '1' for VM 'SGame'"},
        {"unknown major", IPC::Id(9, 0), {}, false, "Unhandled common engine syscall major number 9"},
        {"command buffer", IPC::Id(IPC::MAJOR_COMMAND_BUFFER, 0), {}, false,
         "Unhandled common engine syscall major number 7"},
        {"file calls without file services", IPC::Id(IPC::MAJOR_FILESYSTEM, 0), {}, true,
         "Unhandled common engine syscall major number 6"},
        {"short message", IPC::AddCommandMsg::id, Payload<IPC::RemoveCommandMsg>(std::string("name")), false,
         "IPC: Unexpected end of message"},
        {"extra byte", IPC::GetCvarMsg::id, extra, true, "Reader: Unread bytes at end of message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new module, so that a drop in one cannot affect the next.
        ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM);
        EXPECT_EQ(TestSupport::DropMessage([&] { vm.Forward(c.id, c.payload, c.sync); }), c.drop);
    }
    // An unknown miscellaneous call is ignored: no answer, no drop.
    ServicedVM vm("test", "SGame", 3, Cmd::CMD_SGAME_VM);
    EXPECT_EQ(TestSupport::DropMessage([&] { vm.Forward(IPC::Id(IPC::MAJOR_MISC, 5), {1, 2, 3}, false); }),
              "<no drop>");
    Cvar::SetValue("svc_after", "fine");
    // A full round trip after the ignored call shows that the module and the engine are still in
    // step.
    EXPECT_EQ(vm.GetCvar("svc_after"), "fine");
}

} // namespace
