// The services every game module gets from the engine: its console commands
// and cvars, represented in the registries by proxies that forward to the
// module, prints and deferred commands, log lines, shared memory and crash
// dumps. One object per running module, owned by its host, which routes the
// module's calls of majors 1 to 7 here. Main thread only; a malformed or
// refused call is a drop error (Sys::ThrowDropError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/IPCChannel.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"

namespace VM {

class VMBase;

// What one module may register, so that a hostile module cannot grow the
// registries without bound; far above what a game registers.
constexpr size_t MAX_VM_COMMANDS = 8192;
constexpr size_t MAX_VM_CVARS = 8192;
// Larger crash dumps are not written.
constexpr size_t MAX_NACL_CRASH_DUMP_SIZE = 0x90000;
// Shared-memory objects are made in multiples of this.
constexpr uint32_t SHARED_MEMORY_GRANULARITY = 65536;

// The module's file calls (majors 1 and 6) and the legacy file handles it
// owns; served by the file services, plugged in by the host.
class ModuleFileServices {
public:
    virtual ~ModuleFileServices() = default;
    virtual void Syscall(uint32_t major, uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) = 0;
    // Closes the legacy handles of the owner number when the module ends.
    virtual void CloseOwnedHandles(int ownerNumber) = 0;
};

// Where a module's log call goes: the text as it is, to the log targets whose
// bits are set in the mask (bit 0 graphical console, bit 1 terminal, bit 2
// log file). The default, also restored by a null dispatcher, is the logging
// layer's Log::DispatchToTargets.
using LogTargetsDispatcher = void (*)(const std::string& text, int targetMask);
void SetLogTargetsDispatcher(LogTargetsDispatcher dispatcher);

class CommonVMServices {
public:
    // name: "SGame" or "CGame", used in messages; ownerNumber: the module's
    // owner in the legacy file-handle table (3 or 2); commandFlag:
    // Cmd::CMD_SGAME_VM or Cmd::CMD_CGAME_VM, carried by every command the
    // module registers.
    CommonVMServices(VMBase& vm, std::string name, int ownerNumber, uint32_t commandFlag);
    // Releases everything the module registered: its file handles, its
    // commands, and its cvars, which stay as user-created cvars.
    ~CommonVMServices();
    CommonVMServices(const CommonVMServices&) = delete;
    CommonVMServices& operator=(const CommonVMServices&) = delete;

    // Serves one module call of a common major. Unknown majors and minors are
    // drops ("Unhandled common engine syscall major number %i", "Bad command
    // syscall number '%d' for VM '%s'", ...), except in major 2, where an
    // unknown minor is ignored. Majors 1 and 6 need file services; without
    // them they are unhandled.
    void Syscall(uint32_t major, uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);

    void SetFileServices(std::unique_ptr<ModuleFileServices> files) { files_ = std::move(files); }

    const std::string& Name() const { return name_; }
    int OwnerNumber() const { return ownerNumber_; }
    VMBase& GetVM() const { return vm_; }

    class ProxyCmd;
    class ProxyCvar;

private:
    void HandleMiscSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);
    void HandleCommandSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);
    void HandleCvarSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);
    void HandleLogSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);
    void WriteCrashDump(const std::vector<uint8_t>& dump);
    bool RefuseSecret(Str::StringRef what, Str::StringRef cvarName) const;

    VMBase& vm_;
    std::string name_;
    int ownerNumber_;
    std::unique_ptr<ProxyCmd> commandProxy_;
    // Lower-cased, as command names match in any case.
    std::unordered_set<std::string> registeredCommands_;
    std::vector<std::unique_ptr<ProxyCvar>> cvarProxies_;
    std::unique_ptr<ModuleFileServices> files_;
};

// The one handler of every command of a module: runs and completes them in
// the module.
class CommonVMServices::ProxyCmd : public Cmd::CmdBase {
public:
    ProxyCmd(CommonVMServices& services, uint32_t flags) : CmdBase(flags), services_(services) {}
    // Sends the command line, every argument quoted, to the module (0x30000).
    void Run(const Cmd::Args& args) const override;
    // The module's candidates, each with its description (0x30001).
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, const std::string& prefix) const override;

private:
    CommonVMServices& services_;
};

// A cvar of the module: value changes are asked of the module (0x40000),
// which accepts or refuses them. Destroying it leaves the cvar it owns as a
// user-created one with its value.
class CommonVMServices::ProxyCvar : public Cvar::CvarProxy {
public:
    ProxyCvar(CommonVMServices& services, std::string name, int flags, std::string defaultValue)
        : CvarProxy(std::move(name), flags, std::move(defaultValue)), services_(services) {}
    ~ProxyCvar() override;
    Cvar::ApplyResult OnValueChanged(Str::StringRef text) override;

private:
    CommonVMServices& services_;
};

// Gives the host fresh services of that name and owner, with file services,
// and starts its module ("%s ABI mismatch, expected %d, got %d" for a module
// of another version). A start that fails leaves no services: kept, they
// would only go with the host's static object at exit, after the loggers
// they use.
void StartModuleWithServices(VMBase& vm, std::unique_ptr<CommonVMServices>& services, const std::string& name,
                             int ownerNumber, uint32_t commandFlag);

} // namespace VM
