// Game-module host: start, handshake, synchronous exchange, syscall log, end.
#include "engine/vm/VMBase.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/IPCCommonCalls.h"
#include "engine/core/Log.h"

namespace VM {

namespace {

std::string ErrnoText(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof(buf));
}

std::string Join(const std::string& base, const std::string& rel) {
    if (base.empty()) return rel;
    if (base.back() == '/') return base + rel;
    return base + "/" + rel;
}

bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

FatalHandler fatalHandler = nullptr;

// Malformed messages and failed socket calls end the game like other drops.
[[noreturn]] void IPCFailToDrop(const std::string& message) {
    ThrowDropError(message);
}
struct InstallIPCFailHandler {
    InstallIPCFailHandler() { IPC::SetFailHandler(&IPCFailToDrop); }
} installIPCFailHandler;

const char MMAP_MIN_ADDR_TEXT[] =
    "Your system is configured with a sysctl option which makes the game unable to run.\n"
    "To permanently fix the configuration, run the following commands:\n\n"
    "    echo vm.mmap_min_addr=65536 | sudo dd of=/etc/sysctl.d/orvaneengine-nacl-mmap.conf\n"
    "    sudo /sbin/sysctl --system";

} // namespace

void ThrowDropError(const std::string& message) {
    throw DropErr(true, message);
}

void SetFatalHandler(FatalHandler handler) {
    fatalHandler = handler;
}

void FatalError(const std::string& message) {
    if (fatalHandler) fatalHandler(message);
    Log::DispatchByLevel(message, Log::Level::WARNING);
    std::exit(1);
}

std::vector<VMSettingDescription> DescribeSettings(const std::string& name) {
    return {
        {"vm." + name + ".logSyscalls", "dump all the syscalls in the " + name + ".syscallLog file", "0", true, 0, 1},
        {"vm." + name + ".type", "how the vm should be loaded for " + name, "0", false, 0, 3},
        {"vm." + name + ".debug", "run a gdbserver on localhost:4014 to debug the VM", "0", true, 0, 1},
        {"vm." + name + ".debugLoader", "make nacl_loader dump information to " + name + "-nacl_loader.log", "1", false,
         0, 5},
    };
}

VMBase::VMBase(std::string name, int typeCvarFlags) : name_(std::move(name)), typeCvarFlags_(typeCvarFlags) {}

VMBase::~VMBase() {
    // A host outliving its module is the usual case; this only catches tests
    // and early exits that did not free.
    try {
        Free();
    } catch (...) {
    }
}

int VMBase::ElapsedMs() const {
    if (env.elapsedMilliseconds) return env.elapsedMilliseconds();
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void VMBase::OpenSyscallLog() {
    std::string file = name_ + ".syscallLog";
    syscallLog_ = std::fopen(Join(env.homePath, file).c_str(), "we");
    if (!syscallLog_) Log::Warn("Couldn't open %s: %s", file, ErrnoText(errno));
}

void VMBase::LogSyscall(bool engineToVM, bool start, uint32_t id) {
    if (!syscallLog_) return;
    int64_t now = env.steadyNanoseconds
                      ? env.steadyNanoseconds()
                      : std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::string line = Str::Format("%s %s %s %s %s\n", engineToVM ? "E->V" : "V->E", start ? "start" : "end",
                                   static_cast<int>(id >> 16), static_cast<int>(id & 0xFFFF), now);
    if (std::fwrite(line.data(), 1, line.size(), syscallLog_) != line.size() || std::fflush(syscallLog_) != 0) {
        Log::Warn("Error while writing the VM syscall log: %s", ErrnoText(errno));
        clearerr(syscallLog_);
    }
}

int VMBase::Create() {
    type_ = settings.type;
    if (type_ < 0 || type_ >= TYPE_END) ThrowDropError("VM: Invalid type %d", type_);
    int startTime = ElapsedMs();
    Free();
    if (settings.logSyscalls) OpenSyscallLog();

    std::pair<IPC::Socket, IPC::Socket> pair = IPC::Socket::CreatePair();
    int moduleFd = pair.second.GetFD();
    IPC::Socket engineEnd;

    if (type_ == TYPE_NACL || type_ == TYPE_NACL_LIBPATH) {
        // The result holds for the life of the process; only a pass is kept
        // since a failure ends it.
        static std::set<std::string> passedLayoutChecks;
        if (!passedLayoutChecks.count(env.mmapMinAddrPath)) {
            if (!MemoryLayoutAllowsSandbox(env.mmapMinAddrPath)) FatalError(MMAP_MIN_ADDR_TEXT);
            passedLayoutChecks.insert(env.mmapMinAddrPath);
        }

        std::string file = name_ + "-x86_64.nexe";
        std::string modulePath;
        if (type_ == TYPE_NACL_LIBPATH) {
            modulePath = Join(env.libPath, file);
        } else {
            modulePath = Join(env.homePath, file);
            IPC::FileDesc out(open(modulePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!out.IsValid()) ThrowDropError("VM: Failed to extract VM module %s: %s", file, ErrnoText(errno));
            Util::optional<std::string> pak = env.locateInPaks ? env.locateInPaks(file) : Util::optional<std::string>();
            if (pak) {
                Log::Notice("Extracting VM module %s from %s...\n", file, *pak);
                try {
                    if (env.copyFromPaks) env.copyFromPaks(file, out.GetFD());
                } catch (std::system_error& err) {
                    ThrowDropError("VM: Failed to extract VM module %s: %s", file, err.code().message());
                }
            }
            if (close(out.Release()) != 0)
                ThrowDropError("VM: Failed to extract VM module %s: %s", file, ErrnoText(errno));
        }

        std::string runtime = Join(env.libPath, "irt_core-x86_64.nexe");
        std::string loader = Join(env.libPath, "nacl_loader");
        std::string helper = Join(env.libPath, "nacl_helper_bootstrap");
        if (!FileExists(modulePath)) Log::Warn("VM module file not found: %s", modulePath);
        if (!FileExists(loader)) Log::Warn("NaCl loader not found: %s", loader);
        if (!FileExists(runtime)) Log::Warn("NaCl integrated runtime not found: %s", runtime);
        if (!FileExists(helper)) Log::Warn("NaCl bootstrap helper not found: %s", helper);

        int verbosity = settings.debugLoader;
        std::vector<std::string> args =
            NaClLoaderArgs(helper, loader, runtime, modulePath, moduleFd, settings.debug, verbosity);

        IPC::FileDesc loaderLog;
        if (verbosity > 0) {
            std::string logName = name_ + ".nacl_loader.log";
            loaderLog = IPC::FileDesc(
                open(Join(env.homePath, logName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!loaderLog.IsValid()) Log::Warn("Couldn't open %s: %s", logName, ErrnoText(errno));
        }
        Log::Notice("Loading VM module %s...", file);
        if (verbosity > 0) {
            std::string joined;
            for (const std::string& a : args) joined += " " + a;
            Log::Notice("Using loader args: %s", joined);
        }
        std::pair<pid_t, IPC::Socket> child = SpawnProcess(args, std::move(pair), loaderLog.GetFD());
        pid_ = child.first;
        engineEnd = std::move(child.second);
    } else if (type_ == TYPE_NATIVE_EXE) {
        std::string path = Join(env.libPath, name_ + "-native-exe");
        std::vector<std::string> args = NativeExeArgs(path, moduleFd, settings.debug);
        Log::Notice("Loading VM module %s...", path);
        std::pair<pid_t, IPC::Socket> child = SpawnProcess(args, std::move(pair));
        pid_ = child.first;
        engineEnd = std::move(child.second);
    } else {
        std::string path = Join(env.libPath, name_ + "-native-dll.so");
        Log::Notice("Loading VM module %s...", path);
        engineEnd = CreateInProcessNativeVM(std::move(pair), path, inProcess_);
    }

    rootChannel.SetSocket(std::move(engineEnd));

    if (type_ != TYPE_NATIVE_DLL) {
        if (settings.debug) {
            Log::Notice("Waiting for GDB connection on localhost:4014\n");
        } else {
            timeval tv;
            tv.tv_sec = env.receiveTimeoutMs / 1000;
            tv.tv_usec = (env.receiveTimeoutMs % 1000) * 1000;
            setsockopt(rootChannel.GetSocket().GetFD(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        }
    }

    IPC::Reader first = rootChannel.RecvRawMsg();
    Log::Notice("Loaded VM module in %d msec", ElapsedMs() - startTime);
    return first.Read<int32_t>();
}

void VMBase::Free() {
    if (syscallLog_) {
        std::fclose(syscallLog_);
        syscallLog_ = nullptr;
    }
    if (pid_ == -1 && !inProcess_.thread.joinable()) return;

    try {
        IPC::Writer exitMsg;
        exitMsg.Write<uint32_t>(IPC::ID_EXIT);
        rootChannel.SendMsg(exitMsg);
    } catch (DropErr& err) {
        Log::Verbose("Error sending exit message to %s: %s", name_, err.what());
    }
    rootChannel.Reset();

    if (inProcess_.thread.joinable()) {
        std::shared_ptr<InProcessInfo::Shared> shared = inProcess_.shared;
        std::unique_lock<std::mutex> lock(shared->mutex);
        bool stopped = shared->condition.wait_for(lock, std::chrono::milliseconds(env.threadStopWaitMs),
                                                  [&] { return !shared->running; });
        lock.unlock();
        if (!stopped) {
            Log::Notice("The VM thread doesn't seem to stop, detaching it (bad things WILL ensue)");
            inProcess_.thread.detach();
            // The thread may still run the library's code and touch its state:
            // both stay alive until the program ends.
            inProcess_.sharedLib = nullptr;
            inProcess_.shared = std::make_shared<InProcessInfo::Shared>();
        } else {
            Log::Notice("Waiting for the VM thread...");
            inProcess_.thread.join();
            shared->running = false;
            if (inProcess_.sharedLib) dlclose(inProcess_.sharedLib);
            inProcess_.sharedLib = nullptr;
        }
    }

    if (pid_ != -1) {
        int status;
        pid_t r;
        while ((r = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
        if (r == pid_) {
            if (WIFSIGNALED(status)) {
                int sig = WTERMSIG(status);
                Log::Warn("VM exited with signal %d: %s\n", sig, strsignal(sig));
            } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
                Log::Warn("VM exited with non-zero exit code %d\n", WEXITSTATUS(status));
            }
        } else {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
        pid_ = -1;
    }
}

void VMBase::HandleVMMessage(uint32_t id, IPC::Reader& reader) {
    LogSyscall(false, true, id);
    Syscall(id, reader, rootChannel);
    reader.CloseHandles();
    LogSyscall(false, false, id);
}

IPC::Reader SendMsgAndWait(VMBase& vm, uint32_t id, const IPC::Writer& writer) {
    if (!vm.rootChannel.canSendSyncMsg)
        ThrowDropError("Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x%x", id);
    vm.LogSyscall(true, true, id);
    IPC::Reader reply = IPC::SendSyncAndWait(vm.rootChannel, writer,
                                             [&vm](uint32_t callId, IPC::Reader& r) { vm.HandleVMMessage(callId, r); });
    vm.LogSyscall(true, false, id);
    return reply;
}

void SendStaticInitMsg(VMBase& vm, int time) {
    SendMsgAndWait<IPC::StaticInitMsg>(vm, time);
}

} // namespace VM
