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
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/IPCCommonCalls.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakPath.h"
#include "engine/filesystem/Path.h"
#include "engine/sys/System.h"

namespace VM {

namespace {

// Needs the GNU strerror_r, which returns the text and may leave buf unused. The return type
// copies the text into a string before buf goes away.
std::string ErrnoText(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof(buf));
}

// Puts exactly one slash between the parts unless base already ends in one. With an empty base the
// result is rel alone, so the path is then relative to the working directory.
std::string Join(const std::string& base, const std::string& rel) {
    if (base.empty()) return rel;
    if (base.back() == '/') return base + rel;
    return base + "/" + rel;
}

// Tests only that the path can be found, not that it can be read or run.
bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Malformed messages and failed socket calls end the game like other drops.
[[noreturn]] void IPCFailToDrop(const std::string& message) {
    Sys::ThrowDropError(Str::StringRef(message));
}
// The constructor of the static object below sets the handler during static initialization, so no
// start-up code has to call it.
struct InstallIPCFailHandler {
    InstallIPCFailHandler() { IPC::SetFailHandler(&IPCFailToDrop); }
} installIPCFailHandler;

const char MMAP_MIN_ADDR_TEXT[] =
    "Your system is configured with a sysctl option which makes the game unable to run.\n"
    "To permanently fix the configuration, run the following commands:\n\n"
    "    echo vm.mmap_min_addr=65536 | sudo dd of=/etc/sysctl.d/orvaneengine-nacl-mmap.conf\n"
    "    sudo /sbin/sysctl --system";

// The native modules' settings are cheat-protected, hence "devmap".
const char SANDBOX_LOADER_MISSING_TEXT[] =
    "%s. The sandboxed %s module cannot start: the sandbox loader is not installed (%s is missing). "
    "To play with the native game modules instead, start with -set vm.sgame.type 3 -set vm.cgame.type 3 "
    "and load the map with devmap (for example +devmap plaza).";

// The failure's own text ("VM: Failed to exec: %s", "IPC: Socket closed by
// remote end" ...) comes first, then what to do about it. That failure was
// counted as a drop already: no second count towards the quick-drop limit.
[[noreturn]] void ThrowLoaderMissing(const Sys::DropErr& failure, const std::string& name,
                                     const std::string& missing) {
    throw Sys::DropErr(true, Str::Format(SANDBOX_LOADER_MISSING_TEXT, failure.message, name, missing));
}

// The string is made on first use and never destroyed, so the path can be asked for during static
// initialization and while static objects are being destroyed.
std::string& LibPathStorage() {
    static std::string* path = new std::string;
    return *path;
}
bool libPathSet = false;
} // namespace

// The flag and not the text marks the path as set, so an empty path given here also replaces the
// default.
void SetLibPath(Str::StringRef path) {
    LibPathStorage() = path.str();
    libPathSet = true;
}

std::string GetLibPath() {
    if (libPathSet) return LibPathStorage();
    // Before start-up has fixed it (tests, tools) the default is its default.
    const std::string& started = Sys::GetLibPath();
    return started.empty() ? Sys::GetExecutableDir() : started;
}

// The constructor picks these entries by position: 0 logSyscalls, 1 type, 2 debug, 3 debugLoader.
// Reordering them needs the same change there.
std::vector<VMSettingDescription> DescribeSettings(const std::string& name) {
    return {
        {"vm." + name + ".logSyscalls", "dump all the syscalls in the " + name + ".syscallLog file", "0", true, 0, 1},
        {"vm." + name + ".type", "how the vm should be loaded for " + name, "0", false, 0, 3},
        {"vm." + name + ".debug", "run a gdbserver on localhost:4014 to debug the VM", "0", true, 0, 1},
        {"vm." + name + ".debugLoader", "make nacl_loader dump information to " + name + "-nacl_loader.log", "1", false,
         0, 5},
    };
}

// Names, descriptions and ranges come from DescribeSettings, but the default values are written
// out again here. A new default has to be set in both places.
VMBase::VMBase(std::string name, int typeCvarFlags) : name_(std::move(name)), typeCvarFlags_(typeCvarFlags) {
    std::vector<VMSettingDescription> d = DescribeSettings(name_);
    logSyscalls_ = std::make_unique<Cvar::Cvar<bool>>(d[0].cvarName, d[0].description, 0, false);
    typeCvar_ = std::make_unique<Cvar::Range<Cvar::Cvar<int>>>(d[1].cvarName, d[1].description, typeCvarFlags_,
                                                               0, d[1].minimum, d[1].maximum);
    debug_ = std::make_unique<Cvar::Cvar<bool>>(d[2].cvarName, d[2].description, 0, false);
    debugLoader_ = std::make_unique<Cvar::Range<Cvar::Cvar<int>>>(d[3].cvarName, d[3].description, 0, 1,
                                                                  d[3].minimum, d[3].maximum);
}

// Ends a module that still runs, then takes the settings out of the registry. An exception must
// not leave a destructor, hence the catch of everything around Free.
VMBase::~VMBase() {
    // A host outliving its module is the usual case; this only catches tests
    // and early exits that did not free.
    try {
        Free();
    } catch (...) {
    }
    // The registry must not keep pointers to our settings; a second host of
    // the same name, whose registration was refused, owns nothing there.
    for (Cvar::CvarProxy* setting : std::initializer_list<Cvar::CvarProxy*>{
             logSyscalls_.get(), typeCvar_.get(), debug_.get(), debugLoader_.get()})
        Cvar::DetachVMProxy(setting->Name(), setting);
}

// The environment's clock, if given, replaces the system's, which also decides the load time that
// is reported.
int VMBase::ElapsedMs() const {
    if (env.elapsedMilliseconds) return env.elapsedMilliseconds();
    return Sys::ElapsedMilliseconds();
}

void VMBase::OpenSyscallLog() {
    std::string file = name_ + ".syscallLog";
    // The "w" starts the log anew with each module start; the "e" closes the descriptor on exec,
    // so a spawned module does not inherit it.
    syscallLog_ = std::fopen(FS::Path::Build(FS::GetHomePath(), file).c_str(), "we");
    // The module starts without a log then, with syscallLog_ left null.
    if (!syscallLog_) Log::Warn("Couldn't open %s: %s", file, ErrnoText(errno));
}

// Writes one line for a call's start or end. The log must be open, since the file pointer is used
// unchecked.
void VMBase::WriteSyscallRecord(bool engineToVM, bool start, uint32_t id) {
    int64_t now = env.steadyNanoseconds
                      ? env.steadyNanoseconds()
                      : std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // The id holds the major in its upper and the minor in its lower 16 bits, so the start of call
    // 0x10002 from the module is written as "V->E start 1 2" and the time in nanoseconds.
    std::string line = Str::Format("%s %s %s %s %s\n", engineToVM ? "E->V" : "V->E", start ? "start" : "end",
                                   static_cast<int>(id >> 16), static_cast<int>(id & 0xFFFF), now);
    // Flushing each record keeps it in the file even if the engine dies in the call being logged.
    if (std::fwrite(line.data(), 1, line.size(), syscallLog_) != line.size() || std::fflush(syscallLog_) != 0) {
        Log::Warn("Error while writing the VM syscall log: %s", ErrnoText(errno));
        // Clears the stream's error mark, so one failed write does not brand the records after it.
        clearerr(syscallLog_);
    }
}

// Copies the module out of the loaded packages into the home folder, because the loader is given a
// disk path. A failure to open, copy or close is a drop.
void VMBase::ExtractModule(const std::string& file) {
    std::error_code err;
    FS::File out = FS::HomePath::OpenWrite(file, err);
    if (err) Sys::ThrowDropError("VM: Failed to extract VM module %s: %s", file, err.message());
    if (const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(file)) {
        Log::Notice("Extracting VM module %s from %s...\n", file, pak->path);
        try {
            FS::PakPath::CopyFile(file, out);
        } catch (std::system_error& copyErr) {
            Sys::ThrowDropError("VM: Failed to extract VM module %s: %s", file, copyErr.code().message());
        }
    }
    // Closing can report a write error that the copy did not see, so it is checked like the copy
    // itself.
    out.Close(err);
    if (err) Sys::ThrowDropError("VM: Failed to extract VM module %s: %s", file, err.message());
}

// Ends the old module, starts the new one and returns the number from its first message. An
// invalid type is refused before Free, so it leaves a running module alone. A child that started
// but failed the handshake stays in pid_, and the next Free ends it.
int VMBase::Create() {
    // The cvar's range keeps the type valid; the check guards the code below.
    type_ = typeCvar_->Get();
    if (type_ < 0 || type_ >= TYPE_END) Sys::ThrowDropError("VM: Invalid type %d", type_);
    bool debug = debug_->Get();
    int debugLoader = debugLoader_->Get();
    std::string libPath = GetLibPath();
    const std::string& homePath = FS::GetHomePath();
    // Taken before Free, so the reported load time includes ending the previous module.
    int startTime = ElapsedMs();
    Free();
    // Has to come after Free, which closes the log.
    if (logSyscalls_->Get()) OpenSyscallLog();

    // Files a sandboxed start writes into the home folder; a start that
    // fails removes them so each attempt does not leave them behind (a
    // loader log that holds the loader's words is kept, it tells why).
    std::string extractedModule, loaderLogPath;
    try {
        return CreateModule(libPath, homePath, debug, debugLoader, startTime, extractedModule, loaderLogPath);
    } catch (...) {
        // CreateModule fills these two paths as it goes, so an empty one means that this start had
        // not reached that file.
        if (!extractedModule.empty()) unlink(extractedModule.c_str());
        struct stat info;
        if (!loaderLogPath.empty() && stat(loaderLogPath.c_str(), &info) == 0 && info.st_size == 0)
            unlink(loaderLogPath.c_str());
        throw;
    }
}

// Picks the way to start by type, then joins all ways again for the channel and the handshake. The
// two string references report the files made, also when it leaves by an exception.
int VMBase::CreateModule(const std::string& libPath, const std::string& homePath, bool debug, int debugLoader,
                         int startTime, std::string& extractedModule, std::string& loaderLogPath) {
    std::pair<IPC::Socket, IPC::Socket> pair = IPC::Socket::CreatePair();
    // Read before the pair is moved away below, because the child's arguments must name the
    // descriptor of its end.
    int moduleFd = pair.second.GetFD();
    IPC::Socket engineEnd;
    // A sandbox loader file that is not there: its start fails, and says so.
    std::string missingLoaderFile;

    if (type_ == TYPE_NACL || type_ == TYPE_NACL_LIBPATH) {
        // The result holds for the life of the process; only a pass is kept
        // since a failure ends it.
        static std::set<std::string> passedLayoutChecks;
        if (!passedLayoutChecks.count(env.mmapMinAddrPath)) {
            if (!MemoryLayoutAllowsSandbox(env.mmapMinAddrPath)) Sys::FatalError(MMAP_MIN_ADDR_TEXT);
            passedLayoutChecks.insert(env.mmapMinAddrPath);
        }

        std::string file = name_ + "-x86_64.nexe";
        std::string modulePath;
        if (type_ == TYPE_NACL_LIBPATH) {
            modulePath = Join(libPath, file);
        } else {
            modulePath = Join(homePath, file);
            // Noted before the extraction starts, so that Create also removes a file left half
            // written.
            extractedModule = modulePath;
            ExtractModule(file);
        }

        std::string runtime = Join(libPath, "irt_core-x86_64.nexe");
        std::string loader = Join(libPath, "nacl_loader");
        std::string helper = Join(libPath, "nacl_helper_bootstrap");
        if (!FileExists(modulePath)) Log::Warn("VM module file not found: %s", modulePath);
        if (!FileExists(loader)) Log::Warn("NaCl loader not found: %s", loader);
        if (!FileExists(runtime)) Log::Warn("NaCl integrated runtime not found: %s", runtime);
        if (!FileExists(helper)) Log::Warn("NaCl bootstrap helper not found: %s", helper);
        // The start goes on and fails (the exec, or the handshake when the
        // helper finds no loader); its error then says what to do.
        if (!FileExists(helper)) missingLoaderFile = helper;
        else if (!FileExists(loader)) missingLoaderFile = loader;

        int verbosity = debugLoader;
        std::vector<std::string> args = NaClLoaderArgs(helper, loader, runtime, modulePath, moduleFd, debug, verbosity);

        IPC::FileDesc loaderLog;
        if (verbosity > 0) {
            std::string logName = name_ + ".nacl_loader.log";
            // O_TRUNC drops the words of an earlier start, so an empty file later means that this
            // loader wrote nothing, which is what Create tests before removing it.
            loaderLog = IPC::FileDesc(
                open(Join(homePath, logName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!loaderLog.IsValid())
                Log::Warn("Couldn't open %s: %s", logName, ErrnoText(errno));
            else
                loaderLogPath = Join(homePath, logName);
        }
        Log::Notice("Loading VM module %s...", file);
        if (verbosity > 0) {
            std::string joined;
            for (const std::string& a : args) joined += " " + a;
            Log::Notice("Using loader args: %s", joined);
        }
        std::pair<pid_t, IPC::Socket> child;
        try {
            child = SpawnProcess(args, std::move(pair), loaderLog.GetFD());
        } catch (const Sys::DropErr& err) {
            // With both loader files present the failure has another cause and goes on unchanged.
            if (missingLoaderFile.empty()) throw;
            ThrowLoaderMissing(err, name_, missingLoaderFile);
        }
        // Stored before the handshake, so a child that never answers can still be ended by Free.
        pid_ = child.first;
        engineEnd = std::move(child.second);
    } else if (type_ == TYPE_NATIVE_EXE) {
        std::string path = Join(libPath, name_ + "-native-exe");
        std::vector<std::string> args = NativeExeArgs(path, moduleFd, debug);
        Log::Notice("Loading VM module %s...", path);
        std::pair<pid_t, IPC::Socket> child = SpawnProcess(args, std::move(pair));
        pid_ = child.first;
        engineEnd = std::move(child.second);
    } else {
        std::string path = Join(libPath, name_ + "-native-dll.so");
        Log::Notice("Loading VM module %s...", path);
        // The module runs in a thread of this process: pid_ stays -1 and inProcess_ tells Free
        // what to stop.
        engineEnd = CreateInProcessNativeVM(std::move(pair), path, inProcess_);
    }

    rootChannel.SetSocket(std::move(engineEnd));

    // A module in another process gets a receive limit, so one that hangs cannot block the engine
    // for good. With the debugger there is none, as the module may stand still for as long as
    // someone looks at it.
    if (type_ != TYPE_NATIVE_DLL) {
        if (debug) {
            Log::Notice("Waiting for GDB connection on localhost:4014\n");
        } else {
            timeval tv;
            // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000. A
            // total of 0 means no limit to the socket. The limit is not taken off after the
            // handshake, so it holds for later receives too.
            tv.tv_sec = env.receiveTimeoutMs / 1000;
            tv.tv_usec = (env.receiveTimeoutMs % 1000) * 1000;
            setsockopt(rootChannel.GetSocket().GetFD(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        }
    }

    IPC::Reader first;
    try {
        // Waits for the module's first message. A missing loader may show only here, when the
        // socket closes without one, hence the same catch as around the spawn.
        first = rootChannel.RecvRawMsg();
    } catch (const Sys::DropErr& err) {
        if (missingLoaderFile.empty()) throw;
        ThrowLoaderMissing(err, name_, missingLoaderFile);
    }
    Log::Notice("Loaded VM module in %d msec", ElapsedMs() - startTime);
    // The module's number goes to the caller unchecked; comparing it with the expected version is
    // the caller's task.
    return first.Read<int32_t>();
}

// Asks the module to end, closes the channel, then deals with the thread or the child process. It
// can be called at any time: with no module running it only closes the log, and a second call
// finds nothing to do.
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
    } catch (Sys::DropErr& err) {
        // The module may have died already, so a failed send must not keep the rest from being
        // cleaned up.
        Log::Verbose("Error sending exit message to %s: %s", name_, err.what());
    }
    // Comes after the exit message, which needs the channel, and before the wait for the thread.
    rootChannel.Reset();

    if (inProcess_.thread.joinable()) {
        // This own reference keeps the mutex and condition alive until the end of the block, even
        // when inProcess_.shared is replaced below.
        std::shared_ptr<InProcessInfo::Shared> shared = inProcess_.shared;
        std::unique_lock<std::mutex> lock(shared->mutex);
        bool stopped = shared->condition.wait_for(lock, std::chrono::milliseconds(env.threadStopWaitMs),
                                                  [&] { return !shared->running; });
        // Released before the join, or a thread that still needs the mutex to finish would never
        // get there.
        lock.unlock();
        if (!stopped) {
            Log::Notice("The VM thread doesn't seem to stop, detaching it (bad things WILL ensue)");
            inProcess_.thread.detach();
            // The thread may still run the library's code and touch its state:
            // both stay alive until the program ends.
            inProcess_.sharedLib = nullptr;
            // The detached thread keeps the old shared state, so whatever it does to it later
            // cannot reach the next module's.
            inProcess_.shared = std::make_shared<InProcessInfo::Shared>();
        } else {
            Log::Notice("Waiting for the VM thread...");
            inProcess_.thread.join();
            shared->running = false;
            // Only after the join, when no thread runs the library's code any more.
            if (inProcess_.sharedLib) dlclose(inProcess_.sharedLib);
            inProcess_.sharedLib = nullptr;
        }
    }

    if (pid_ != -1) {
        int status;
        pid_t r;
        // WNOHANG returns at once, with 0 if the child still runs; a call broken off by a signal
        // is repeated.
        while ((r = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
        // The child has already ended by itself, so its status is worth a warning if it shows a
        // signal or a non-zero code.
        if (r == pid_) {
            if (WIFSIGNALED(status)) {
                int sig = WTERMSIG(status);
                Log::Warn("VM exited with signal %d: %s\n", sig, strsignal(sig));
            } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
                Log::Warn("VM exited with non-zero exit code %d\n", WEXITSTATUS(status));
            }
        } else {
            // A child that has not ended by now is killed without further waiting. The blocking
            // waitpid then collects it, so no zombie is left and the status of our own kill is not
            // reported.
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
        pid_ = -1;
    }
}

// Serves one call of the module between its two log records. If Syscall throws, the end record is
// left out, so a log may stop at a start without its end.
void VMBase::HandleVMMessage(uint32_t id, IPC::Reader& reader) {
    LogSyscall(false, true, id);
    Syscall(id, reader, rootChannel);
    // Comes after Syscall, which may still need the descriptors that came with the message.
    reader.CloseHandles();
    LogSyscall(false, false, id);
}

// Sends the message and serves the module's own calls through HandleVMMessage until the reply
// arrives. Their records therefore stand in the log between the E->V start and end of this one.
IPC::Reader SendMsgAndWait(VMBase& vm, uint32_t id, const IPC::Writer& writer) {
    // Checked before anything is logged or sent: without the permission the module is not waiting
    // for such a message, and the two sides would get out of step.
    if (!vm.rootChannel.canSendSyncMsg)
        Sys::ThrowDropError("Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x%x", id);
    vm.LogSyscall(true, true, id);
    IPC::Reader reply = IPC::SendSyncAndWait(vm.rootChannel, writer,
                                             [&vm](uint32_t callId, IPC::Reader& r) { vm.HandleVMMessage(callId, r); });
    vm.LogSyscall(true, false, id);
    return reply;
}

// Goes through the typed form of SendMsgAndWait, so it needs the permission to send synchronous
// messages and returns only once the module has answered.
void SendStaticInitMsg(VMBase& vm, int time) {
    SendMsgAndWait<IPC::StaticInitMsg>(vm, time);
}

} // namespace VM
