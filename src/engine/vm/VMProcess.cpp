// Starting game modules: child processes, the in-process thread and the
// sandbox loader's command line.
#include "engine/vm/VMBase.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/core/Errors.h"

namespace VM {

namespace {
// The GNU strerror_r returns the address of the text, which need not be buf, so the returned
// pointer is used; the std::string copies it before buf goes out of scope.
std::string ErrnoText(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof(buf));
}
} // namespace

// The close-on-exec pipe reports how exec went: success closes the child's write end, so the read
// below ends with no bytes, while a failed exec writes its errno first. The call therefore blocks
// until the child has got that far. args must not be empty, since args[0] is the program.
std::pair<pid_t, IPC::Socket> SpawnProcess(const std::vector<std::string>& args,
                                           std::pair<IPC::Socket, IPC::Socket> pair, int outputFd) {
    // Everything the child needs is made before the fork: between fork and
    // exec it only makes async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    int engineFd = pair.first.GetFD();
    int moduleFd = pair.second.GetFD();
    pid_t parent = getpid();

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) Sys::ThrowDropError("VM: Failed to create pipe: %s", ErrnoText(errno));

    // A plain fork, not vfork: the child changes descriptors and its session,
    // which must not touch the parent's state.
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(pipefd[0]);
        close(pipefd[1]);
        Sys::ThrowDropError("VM: Failed to fork process: %s", ErrnoText(err));
    }
    if (pid == 0) {
        close(pipefd[0]);
        close(engineFd);
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // We may have died before the request above took effect.
        if (getppid() != parent) _exit(255);
        close(0);
        close(1);
        if (outputFd != -1) dup2(outputFd, 2);
        // Our socket ends are close-on-exec; the module's end must survive.
        fcntl(moduleFd, F_SETFD, 0);
        execve(argv[0], argv.data(), envp);
        int err = errno;
        ssize_t unused = write(pipefd[1], &err, sizeof(err));
        (void)unused;
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(255);
    }

    // Our copy of the write end has to go before the read, or the read would never see end of
    // file.
    close(pipefd[1]);
    int childErr = 0;
    size_t got = 0;
    while (got < sizeof(childErr)) {
        ssize_t n = read(pipefd[0], reinterpret_cast<char*>(&childErr) + got, sizeof(childErr) - got);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(pipefd[0]);
    if (got == 0) return {pid, std::move(pair.first)};

    // The caller gets no pid on this path, so the failed child is reaped here and leaves no
    // zombie.
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    Sys::ThrowDropError("VM: Failed to exec: %s", ErrnoText(got == sizeof(childErr) ? childErr : EIO));
}

IPC::Socket CreateInProcessNativeVM(std::pair<IPC::Socket, IPC::Socket> pair, const std::string& libPath,
                                    VMBase::InProcessInfo& info) {
    std::string path = libPath;
    // dlopen looks up a name without a slash in the library search path; "game.so" becomes
    // "./game.so" so that it is opened as a file path.
    if (path.find('/') == std::string::npos) path = "./" + path;

    if (info.sharedLib) {
        dlclose(info.sharedLib);
        info.sharedLib = nullptr;
    }
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) Sys::ThrowDropError("VM: Failed to load shared library VM %s: %s", path, dlerror());
    // Clears an older error, so that the text read after dlsym belongs to that lookup. A symbol
    // that resolves to null leaves no text, hence the fallback below.
    dlerror();
    void* sym = dlsym(lib, "vmMain");
    if (!sym) {
        const char* err = dlerror();
        std::string text = err ? err : "symbol is null";
        dlclose(lib);
        Sys::ThrowDropError("VM: Could not find vmMain function in %s: %s", path, text);
    }
    info.sharedLib = lib;
    using VMMainFunc = void (*)(int);
    VMMainFunc vmMain = reinterpret_cast<VMMainFunc>(sym);

    std::shared_ptr<VMBase::InProcessInfo::Shared> shared = info.shared;
    {
        // Set before the thread exists, so that a thread which has not begun yet is not taken for
        // one that has finished.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->running = true;
    }
    // From here on the descriptor is a plain number handed to the thread, so the catch below has
    // to close it itself.
    int moduleFd = pair.second.Release();
    try {
        info.thread = std::thread([vmMain, moduleFd, shared] {
            vmMain(moduleFd);
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->running = false;
            shared->condition.notify_one();
        });
    } catch (std::system_error& err) {
        close(moduleFd);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->running = false;
        }
        Sys::ThrowDropError("VM: Could not create thread for VM: %s", err.code().message());
    }
    return std::move(pair.first);
}

std::vector<std::string> NaClLoaderArgs(const std::string& helper, const std::string& loader,
                                        const std::string& runtime, const std::string& module, int moduleFd,
                                        bool debug, int debugLoader) {
    std::vector<std::string> args = {helper, loader, "--r_debug=0xXXXXXXXXXXXXXXXX",
                                     "--reserved_at_zero=0xXXXXXXXXXXXXXXXX"};
    if (debug) args.push_back("-g");
    // A level of 3 gives "-vvv"; zero or less adds nothing.
    if (debugLoader > 0) args.push_back("-" + std::string(static_cast<size_t>(debugLoader), 'v'));
    args.push_back("-B");
    args.push_back(runtime);
    args.push_back("-e");
    args.push_back("-i");
    // The 100 here and the last argument must stay the same number: with moduleFd 7 the list holds
    // "100:7" and ends in "100".
    args.push_back("100:" + std::to_string(moduleFd));
    args.push_back("--");
    args.push_back(module);
    args.push_back("100");
    return args;
}

std::vector<std::string> NativeExeArgs(const std::string& path, int moduleFd, bool debug) {
    std::vector<std::string> args;
    if (debug) {
        // SpawnProcess runs args[0] through execve, which does not search PATH, so the debugger
        // needs its full path.
        args.push_back("/usr/bin/gdbserver");
        args.push_back("localhost:4014");
    }
    args.push_back(path);
    args.push_back(std::to_string(moduleFd));
    return args;
}

// A file that is missing, empty or without a leading number counts as allowed. 65536 itself
// passes, 65537 does not.
bool MemoryLayoutAllowsSandbox(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[20];
    ssize_t n = read(fd, buf, 19);
    close(fd);
    if (n <= 0) return true;
    buf[n] = '\0';
    char* end;
    errno = 0;
    unsigned long long value = std::strtoull(buf, &end, 10);
    if (end == buf) return true;
    return errno != ERANGE && value <= 65536;
}

} // namespace VM
