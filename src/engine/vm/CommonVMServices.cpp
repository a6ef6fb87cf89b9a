// Commands, cvars, prints, log lines, shared memory and crash dumps for game
// modules.
#include "engine/vm/CommonVMServices.h"

#include <chrono>

#include "common/IPCCommonCalls.h"
#include "common/IPCSharedMemory.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/Path.h"
#include "engine/sys/System.h"
#include "engine/vm/FileServices.h"
#include "engine/vm/VMBase.h"

namespace VM {

namespace {

// The default dispatcher: wraps the text in a log event and passes the target mask on unchanged.
void DispatchToLogTargets(const std::string& text, int targetMask) {
    Log::DispatchToTargets(Log::Event{text}, targetMask);
}

// Must not be null, because HandleLogSyscall calls it without a check. SetLogTargetsDispatcher
// keeps that true by turning null into the default.
LogTargetsDispatcher logTargetsDispatcher = &DispatchToLogTargets;

Log::Logger& BreakpadLog() {
    // Built on first use, so it does not depend on the order in which static objects are set up.
    static Log::Logger logger("common.breakpad");
    return logger;
}

bool IsCvarNameChar(char c) {
    // Plain ASCII ranges, so the answer does not change with the locale. ReferencesSecretCvar ends
    // a name at the first character refused here.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Whether substituting cvars in the text could expand a secret one. Every '$'
// is tried as the start of a reference, so quoting cannot hide one.
bool ReferencesSecretCvar(Str::StringRef text) {
    // Steps one character at a time instead of jumping past a match, so a closing '$' is also
    // tried as an opening one. In "$a$b$" both a and b are looked up.
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '$') continue;
        size_t j = i + 1;
        while (j < text.size() && IsCvarNameChar(text[j])) j++;
        // A name counts only when a second '$' closes it; "$name" followed by a space or the end
        // of the text is passed over.
        if (j < text.size() && text[j] == '$' && Cvar::IsSecret(Str::StringRef(text.data() + i + 1, j - i - 1)))
            return true;
    }
    return false;
}

} // namespace

void SetLogTargetsDispatcher(LogTargetsDispatcher dispatcher) {
    logTargetsDispatcher = dispatcher ? dispatcher : &DispatchToLogTargets;
}

namespace {
// Module log lines go to the logging layer's targets as they are.
struct InstallLogTargetsDispatcher {
    InstallLogTargetsDispatcher() { SetLogTargetsDispatcher(&DispatchToLogTargets); }
} installLogTargetsDispatcher;
} // namespace

// One command proxy serves every command the module registers. It also marks ownership: a command
// belongs to this module when its record points to this proxy.
CommonVMServices::CommonVMServices(VMBase& vm, std::string name, int ownerNumber, uint32_t commandFlag)
    : vm_(vm), name_(std::move(name)), ownerNumber_(ownerNumber),
      commandProxy_(std::make_unique<ProxyCmd>(*this, commandFlag)) {}

CommonVMServices::~CommonVMServices() {
    // The file services are optional, so they may be null here; otherwise every handle still open
    // under this owner number is closed.
    if (files_) files_->CloseOwnedHandles(ownerNumber_);

    // Names are collected first and removed afterwards, so the command table is not changed while
    // it is being walked. Removal has to happen before commandProxy_ is destroyed, because the
    // records point to it.
    std::vector<std::string> ours;
    Cmd::ForEachCommand([&](const std::string& name, const Cmd::CommandRecord& record) {
        // Compares the proxy and not the name, so a command that someone else has registered under
        // a name we once used is left alone.
        if (record.cmd == commandProxy_.get()) ours.push_back(name);
    });
    for (const std::string& name : ours) Cmd::RemoveCommand(name);

    // Destroys the proxies in registration order while the vector still has all its slots; each
    // detaches itself from its cvar in its destructor.
    for (std::unique_ptr<ProxyCvar>& proxy : cvarProxies_) proxy.reset();
    cvarProxies_.clear();
}

void CommonVMServices::Syscall(uint32_t major, uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (major) {
    case IPC::MAJOR_QVM_COMMON:
    case IPC::MAJOR_FILESYSTEM:
        // Without file services both file majors leave the switch and end in the same drop error
        // as an unknown major.
        if (!files_) break;
        files_->Syscall(major, minor, reader, channel);
        return;
    case IPC::MAJOR_MISC: HandleMiscSyscall(minor, reader, channel); return;
    case IPC::MAJOR_COMMAND: HandleCommandSyscall(minor, reader, channel); return;
    case IPC::MAJOR_CVAR: HandleCvarSyscall(minor, reader, channel); return;
    case IPC::MAJOR_LOG: HandleLogSyscall(minor, reader, channel); return;
    default: break;
    }
    Sys::ThrowDropError("Unhandled common engine syscall major number %i", static_cast<int>(major));
}

void CommonVMServices::HandleMiscSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case IPC::IdMinor(IPC::CreateSharedMemoryMsg::id):
        // Rounds the size up to a multiple of the granularity, which must be a power of two for
        // the mask to work. If it were 0x10000, a size of 1 would become 0x10000, and 0xFFFF0001
        // would wrap to 0.
        IPC::HandleMsg<IPC::CreateSharedMemoryMsg>(channel, reader, true, [](uint32_t size, IPC::SharedMemory& shm) {
            // 32-bit on purpose: a size that wraps becomes 0 and is refused.
            uint32_t rounded = (size + (SHARED_MEMORY_GRANULARITY - 1)) & ~(SHARED_MEMORY_GRANULARITY - 1);
            // Ours is closed once the reply is sent: only the module keeps it.
            shm = IPC::SharedMemory::Create(rounded);
        });
        return;
    case IPC::IdMinor(IPC::CrashDumpMsg::id):
        IPC::HandleMsg<IPC::CrashDumpMsg>(channel, reader, true,
                                          [this](const std::vector<uint8_t>& dump) { WriteCrashDump(dump); });
        return;
    default:
        // Newer modules may ask for more; nothing to read or answer.
        return;
    }
}

void CommonVMServices::WriteCrashDump(const std::vector<uint8_t>& dump) {
    // Checked before a file is opened, so an oversized dump leaves nothing on disk. A dump of
    // exactly the limit is accepted.
    if (dump.size() > MAX_NACL_CRASH_DUMP_SIZE) {
        BreakpadLog().Warn("Ignoring NaCl crash dump request: size too large");
        return;
    }
    // Wall-clock milliseconds go into the file name, so dumps from the same module get separate
    // files unless two fall in the same millisecond.
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    std::string file = Str::Format("crash-nacl-%s-%s.dmp", name_, std::to_string(now));
    std::string path = FS::Path::Build(Sys::GetCrashDumpPath(), file);
    std::error_code err;
    FS::File out = FS::RawPath::Open(path, FS::OpenMode::MODE_WRITE, err);
    // Each step runs only if the one before succeeded, so err keeps the first failure. Close is
    // checked as well, since buffered data may fail to reach the disk only then. A failure is just
    // logged and the game goes on.
    if (!err) out.Write(dump.data(), dump.size(), err);
    if (!err) out.Close(err);
    if (err) {
        BreakpadLog().Warn("Error while writing crash dump: %s", err.message());
        return;
    }
    BreakpadLog().Notice("Wrote crash dump to %s", path);
}

void CommonVMServices::HandleCommandSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case IPC::IdMinor(IPC::AddCommandMsg::id):
        IPC::HandleMsg<IPC::AddCommandMsg>(channel, reader, false,
                                           [this](const std::string& name, const std::string& description) {
            // A taken name is only a warning: the earlier owner keeps the command and the module
            // runs on.
            if (Cmd::CommandExists(name)) {
                Log::Warn("VM '%s' tried to register command '%s' which is already registered", name_, name);
                return;
            }
            // The key is lower case, so spellings that differ only in case count as one command.
            std::string key = Str::ToLower(name);
            // Keys are not erased when a command is removed, so the limit counts distinct names
            // over the module's whole life. A name used before can be registered again even at the
            // limit.
            if (!registeredCommands_.count(key) && registeredCommands_.size() >= MAX_VM_COMMANDS)
                Sys::ThrowDropError("VM '%s' registered more than %d commands", name_, static_cast<int>(MAX_VM_COMMANDS));
            Cmd::AddCommand(name, *commandProxy_, description);
            registeredCommands_.insert(key);
        });
        return;
    case IPC::IdMinor(IPC::RemoveCommandMsg::id):
        IPC::HandleMsg<IPC::RemoveCommandMsg>(channel, reader, false, [this](const std::string& name) {
            // A name this module never registered is ignored without a message.
            if (!registeredCommands_.count(Str::ToLower(name))) return;
            // Once removed, the name may have gone to someone else.
            const Cmd::CommandRecord* record = Cmd::FindCommand(name);
            // FindCommand may return null when the command is already gone, and then there is
            // nothing to do.
            if (record && record->cmd == commandProxy_.get()) Cmd::RemoveCommand(name);
        });
        return;
    case IPC::IdMinor(IPC::EnvPrintMsg::id):
        IPC::HandleMsg<IPC::EnvPrintMsg>(channel, reader, false,
                                         [](const std::string& text) { Cmd::GetEnv()->Print(text); });
        return;
    case IPC::IdMinor(IPC::EnvExecuteAfterMsg::id):
        IPC::HandleMsg<IPC::EnvExecuteAfterMsg>(channel, reader, false,
                                                [this](const std::string& text, bool parseCvars) {
            // The check matters only when cvars are to be substituted; otherwise a '$' in the text
            // stays plain text. A refused command is dropped whole, not run with the reference cut
            // out.
            if (parseCvars && ReferencesSecretCvar(text)) {
                Log::Warn("VM '%s' tried to expand a secret cvar in a command; refused", name_);
                return;
            }
            Cmd::GetEnv()->ExecuteNext(text, parseCvars);
        });
        return;
    default:
        Sys::ThrowDropError("Bad command syscall number '%d' for VM '%s'", static_cast<int>(minor), name_);
    }
}

// Returns true when the access is refused, and the caller must then stop. The first argument is a
// verb phrase for the warning, such as "read" or "add flags to".
bool CommonVMServices::RefuseSecret(Str::StringRef what, Str::StringRef cvarName) const {
    if (!Cvar::IsSecret(cvarName)) return false;
    Log::Warn("VM '%s' tried to %s secret cvar '%s'; refused", name_, what, cvarName);
    return true;
}

void CommonVMServices::HandleCvarSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case IPC::IdMinor(IPC::RegisterCvarMsg::id):
        IPC::HandleMsg<IPC::RegisterCvarMsg>(
            channel, reader, true,
            [this](const std::string& name, const std::string& description, int32_t flags, const std::string& value) {
                // Its proxy would be told the current value.
                if (RefuseSecret("register", name)) return;
                // Counts proxies and not distinct names, so registering the same cvar twice takes
                // two places.
                if (cvarProxies_.size() >= MAX_VM_CVARS)
                    Sys::ThrowDropError("VM '%s' registered more than %d cvars", name_, static_cast<int>(MAX_VM_CVARS));
                auto proxy = std::make_unique<ProxyCvar>(*this, name, flags, value);
                // The reference stays valid after the move, because the vector takes over the
                // pointer while the proxy itself stays where it is on the heap.
                ProxyCvar& added = *proxy;
                cvarProxies_.push_back(std::move(proxy));
                // Called only once the vector owns the proxy. Registering can ask the module and
                // end in a drop; the proxy then lives on until the destructor detaches it.
                added.Register(description);
            });
        return;
    case IPC::IdMinor(IPC::GetCvarMsg::id):
        IPC::HandleMsg<IPC::GetCvarMsg>(channel, reader, true, [this](const std::string& name, std::string& value) {
            // On a refusal the value is left as it was passed in, so the module learns nothing
            // from the reply.
            if (RefuseSecret("read", name)) return;
            value = Cvar::GetValue(name);
        });
        return;
    case IPC::IdMinor(IPC::SetCvarMsg::id):
        IPC::HandleMsg<IPC::SetCvarMsg>(channel, reader, true, [](const std::string& name, const std::string& value) {
            Cvar::SetValue(name, value);
        });
        return;
    case IPC::IdMinor(IPC::AddCvarFlagsMsg::id):
        IPC::HandleMsg<IPC::AddCvarFlagsMsg>(channel, reader, true,
                                             [this](const std::string& name, int32_t flags, bool& done) {
            // Flags such as user or server info would publish the value.
            if (RefuseSecret("add flags to", name)) {
                // Tells the module that the flags were not added, while the game goes on.
                done = false;
                return;
            }
            done = Cvar::AddFlags(name, flags);
        });
        return;
    default:
        Sys::ThrowDropError("Bad cvar syscall number '%d' for VM '%s'", static_cast<int>(minor), name_);
    }
}

void CommonVMServices::HandleLogSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    // Dispatching an event is the one log call there is; any other minor is a drop error.
    if (minor != IPC::IdMinor(IPC::DispatchLogEventMsg::id))
        Sys::ThrowDropError("Bad log syscall number '%d' for VM '%s'", static_cast<int>(minor), name_);
    IPC::HandleMsg<IPC::DispatchLogEventMsg>(channel, reader, false, [](const std::string& text, int32_t targetMask) {
        logTargetsDispatcher(text, targetMask);
    });
}

void CommonVMServices::ProxyCmd::Run(const Cmd::Args& args) const {
    // Sends the command line from argument 0 on, which lets the module tell its commands apart
    // although they share this proxy. The engine waits here until the module has answered.
    SendMsgAndWait<IPC::ExecuteCommandMsg>(services_.GetVM(), args.EscapedArgs(0));
}

Cmd::CompletionResult CommonVMServices::ProxyCmd::Complete(int argNum, const Cmd::Args& args,
                                                           const std::string& prefix) const {
    // The answer is a tuple whose first element is the list of completions. The argument number is
    // sent as a fixed 32-bit integer, so both sides agree on its width.
    return std::get<0>(
        SendMsgAndWait<IPC::CompleteCommandMsg>(services_.GetVM(), int32_t(argNum), args.EscapedArgs(0), prefix));
}

CommonVMServices::ProxyCvar::~ProxyCvar() {
    // Also after a registration that the module's answer ended in a drop:
    // the record took this proxy before asking the module.
    Cvar::DetachVMProxy(name, this);
}

Cvar::ApplyResult CommonVMServices::ProxyCvar::OnValueChanged(Str::StringRef text) {
    // The module is asked about the new text and the engine waits for its verdict, so setting such
    // a cvar takes as long as the module needs to answer. The two parts of the answer fill the
    // result in order.
    auto answer = SendMsgAndWait<IPC::CvarOnValueChangedMsg>(services_.GetVM(), name, text.str());
    return {std::get<0>(answer), std::get<1>(answer)};
}

void StartModuleWithServices(VMBase& vm, std::unique_ptr<CommonVMServices>& services, const std::string& name,
                             int ownerNumber, uint32_t commandFlag) {
    // If an older set is still held, it is destroyed by this assignment, before the new file
    // services exist. Its cleanup by owner number therefore cannot close handles the new module
    // opens.
    services = std::make_unique<CommonVMServices>(vm, name, ownerNumber, commandFlag);
    // Set before Create, so file calls can be served from the module's first message on.
    services->SetFileServices(std::make_unique<FileServices>(name, ownerNumber));
    int abi;
    try {
        abi = vm.Create();
    } catch (...) {
        // When Create fails, the services go too, so the caller is not left holding commands and
        // cvars for a module that never started. The error itself is passed on unchanged.
        services.reset();
        throw;
    }
    // Checked before the static init message, so a module built for another ABI is never sent one.
    if (abi != IPC::ABI_VERSION) Sys::ThrowDropError("%s ABI mismatch, expected %d, got %d", name, IPC::ABI_VERSION, abi);
    SendStaticInitMsg(vm, Sys::ElapsedMilliseconds());
}

} // namespace VM
