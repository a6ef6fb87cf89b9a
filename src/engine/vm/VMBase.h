// The engine's host of one game module: starting it as a sandboxed process, a
// native process or an in-process thread, the ABI handshake, the synchronous
// exchange that serves the module's calls, the syscall log and ending it.
// Everything here runs on the main thread; failures are drop errors
// (Sys::DropErr through Sys::ThrowDropError) unless said otherwise.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "common/IPCChannel.h"
#include "engine/core/Cvar.h"
#include "engine/vm/VMEnvironment.h"

namespace VM {

enum vmType_t {
    TYPE_NACL = 0,            // sandboxed, taken from the loaded packages
    TYPE_NACL_LIBPATH = 1,    // sandboxed, from the library path
    TYPE_NATIVE_EXE = 2,      // "<name>-native-exe" in the library path
    TYPE_NATIVE_DLL = 3,      // "<name>-native-dll.so" run on a thread of ours
    TYPE_END
};

class VMBase {
public:
    // The in-process module's thread and the state it shares with us. The
    // shared part outlives the host, since a detached thread may still touch it.
    struct InProcessInfo {
        struct Shared {
            std::mutex mutex;
            std::condition_variable condition;
            bool running = false;
        };
        std::thread thread;
        std::shared_ptr<Shared> shared = std::make_shared<Shared>();
        void* sharedLib = nullptr;
    };

    // Registers the four settings "vm.<name>.*"; typeCvarFlags: the flags the
    // host gives "vm.<name>.type". A destroyed host leaves them as
    // user-created cvars with their values.
    VMBase(std::string name, int typeCvarFlags);
    virtual ~VMBase();
    VMBase(const VMBase&) = delete;
    VMBase& operator=(const VMBase&) = delete;

    // Serves one module-to-engine call; handles left in the reader are closed
    // afterwards.
    virtual void Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) = 0;

    // Starts the module by "vm.<name>.type" and returns the ABI version it
    // reports. Frees a running module first. A failure leaves the host to be
    // freed. The memory-layout check of types 0 and 1 is a fatal error
    // (Sys::FatalError). Module files come from the library path
    // (GetLibPath), logs and extracted modules go to FS::GetHomePath().
    int Create();
    // Ends the module if one runs; safe when none runs.
    void Free();
    bool IsActive() const { return pid_ != -1 || inProcess_.thread.joinable(); }

    // Serves one call of the module made while we wait for a reply.
    void HandleVMMessage(uint32_t id, IPC::Reader& reader);
    // Appends a syscall-log record when the log is open. engineToVM selects
    // "E->V" over "V->E".
    void LogSyscall(bool engineToVM, bool start, uint32_t id) {
        if (syscallLog_) WriteSyscallRecord(engineToVM, start, id);
    }

    const std::string& Name() const { return name_; }
    int Type() const { return type_; }
    pid_t Pid() const { return pid_; }
    int TypeCvarFlags() const { return typeCvarFlags_; }

    IPC::Channel rootChannel;
    VMEnvironment env;

private:
    int ElapsedMs() const;
    void OpenSyscallLog();
    void WriteSyscallRecord(bool engineToVM, bool start, uint32_t id);
    // Writes the module file of type 0 from the loaded packages into the home
    // path ("VM: Failed to extract VM module %s: %s").
    void ExtractModule(const std::string& file);
    // The start after the settings are read; names the files it writes.
    int CreateModule(const std::string& libPath, const std::string& homePath, bool debug, int debugLoader,
                     int startTime, std::string& extractedModule, std::string& loaderLogPath);

    std::unique_ptr<Cvar::Cvar<bool>> logSyscalls_;
    std::unique_ptr<Cvar::Range<Cvar::Cvar<int>>> typeCvar_;
    std::unique_ptr<Cvar::Cvar<bool>> debug_;
    std::unique_ptr<Cvar::Range<Cvar::Cvar<int>>> debugLoader_;

    pid_t pid_ = -1;
    InProcessInfo inProcess_;
    std::string name_;
    int typeCvarFlags_;
    int type_ = 0;
    FILE* syscallLog_ = nullptr;
};

// The synchronous exchange on the host's root channel: refuses to start while
// the channel's sync permission is clear ("Attempting to send a SyncMessage
// while handling a Message or in VM toplevel with id: 0x%x"), logs "E->V"
// start and end, serves the module's calls until the reply and returns it.
IPC::Reader SendMsgAndWait(VMBase& vm, uint32_t id, const IPC::Writer& writer);

template <typename Msg, typename... Args>
typename Msg::Outputs SendMsgAndWait(VMBase& vm, const Args&... args) {
    static_assert(IPC::IsSyncMessage<Msg>::value, "engine-to-module messages are synchronous");
    IPC::Reader reply = SendMsgAndWait(vm, Msg::id, IPC::MakeMsg<Msg>(args...));
    return reply.Read<typename Msg::Outputs>();
}

// Message 0 with the time; the reply carries nothing we read.
void SendStaticInitMsg(VMBase& vm, int time);

// Starts args[0] with args and an empty environment; the child gets the
// module's end of the pair, a new session, SIGKILL when we die, no standard
// input or output, and outputFd (if not -1) as standard error. Returns the pid
// and our end. "VM: Failed to create pipe: %s", "VM: Failed to fork process:
// %s", "VM: Failed to exec: %s".
std::pair<pid_t, IPC::Socket> SpawnProcess(const std::vector<std::string>& args,
                                           std::pair<IPC::Socket, IPC::Socket> pair, int outputFd = -1);

// Loads libPath, finds "vmMain" and runs it on a new thread with the module's
// end of the pair; returns our end.
IPC::Socket CreateInProcessNativeVM(std::pair<IPC::Socket, IPC::Socket> pair, const std::string& libPath,
                                    VMBase::InProcessInfo& info);

// The sandbox loader's argument list for a module.
std::vector<std::string> NaClLoaderArgs(const std::string& helper, const std::string& loader,
                                        const std::string& runtime, const std::string& module, int moduleFd,
                                        bool debug, int debugLoader);

// A native executable module's argument list, under gdbserver when debugging.
std::vector<std::string> NativeExeArgs(const std::string& path, int moduleFd, bool debug);

// False when the memory-layout file holds a number above 65536.
bool MemoryLayoutAllowsSandbox(const std::string& path);

} // namespace VM
