// Entry point, command line, start-up sequence, shutdown and signals.
#include "engine/sys/System.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <ucontext.h>
#include <string.h>
#include <thread>
#include <time.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/core/SecretText.h"
#include "engine/filesystem/ConfigFile.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/Path.h"
#include "engine/sys/Application.h"
#include "engine/sys/ComponentHooks.h"
#include "engine/sys/ErrorBox.h"
#include "engine/sys/FrameLoop.h"
#include "engine/sys/CrashReport.h"
#include "engine/sys/SingleInstance.h"

namespace Sys {

namespace {

// sigdescr_np reads a constant table: safe in a handler, unlike strsignal,
// whose texts it gives.
const char* SignalDescription(int sig) {
    const char* text = sigdescr_np(sig);
    return text ? text : "Unknown signal";
}

// The fatal path is not made for a signal handler: after a crash inside the
// memory allocator it would wait for ever on the lock the crash left held.
// A watchdog gives it the message box's time and this much more, then ends
// the process by SIGALRM.
constexpr unsigned CRASH_PATH_SECONDS = 60;

void OnCrashSignal(int sig) {
    signal(SIGALRM, SIG_DFL);
    alarm(static_cast<unsigned>(ErrorBoxSeconds()) + CRASH_PATH_SECONDS);
    // The handler was reset to the default on delivery: a crash on the way
    // ends the process by that signal.
    FatalError("Crashed with signal %d: %s", sig, SignalDescription(sig));
}

// ---- Crash reports to the crash server -------------------------------------

const int CRASH_SIGNALS[] = {SIGILL, SIGFPE, SIGSEGV, SIGABRT, SIGBUS, SIGTRAP};

// The game's end of the report channel, and what ran before our handler.
int crashReportChannel = -1;
struct sigaction previousCrashActions[NSIG];

// Hands the crash to the server and waits until the dump is written (the
// server reads our memory map while we still exist), then lets the earlier
// handler report and end the process. Only async-signal-safe calls; the
// unwinder was loaded when the handler was installed.
void OnCrashForDump(int sig, siginfo_t* info, void* context) {
    int savedErrno = errno;
    CrashReport report;
    std::memset(&report, 0, sizeof(report));
    report.magic = CRASH_REPORT_MAGIC;
    report.version = CRASH_REPORT_VERSION;
    report.signal = sig;
    if (info) {
        report.code = info->si_code;
        report.faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    }
    if (context) {
        const ucontext_t* uc = static_cast<const ucontext_t*>(context);
        for (int i = 0; i < CRASH_REPORT_REGISTERS && i < NGREG; i++)
            report.registers[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[i]);
    }
    void* frames[CRASH_REPORT_FRAMES];
    int count = backtrace(frames, CRASH_REPORT_FRAMES);
    for (int i = 0; i < count; i++) report.frames[i] = reinterpret_cast<uintptr_t>(frames[i]);
    report.frameCount = count > 0 ? static_cast<uint32_t>(count) : 0;

    int channel = crashReportChannel;
    if (channel >= 0 && send(channel, &report, sizeof(report), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(report))) {
        pollfd answer{channel, POLLIN, 0};
        if (poll(&answer, 1, CRASH_REPORT_ACK_TIMEOUT_MS) > 0) {
            char ack;
            while (recv(channel, &ack, 1, 0) < 0 && errno == EINTR) {}
        }
    }
    errno = savedErrno;
    const struct sigaction& previous = previousCrashActions[sig];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) return previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        return previous.sa_handler(sig);
    }
    // Reset on delivery: the default action ends the process.
    raise(sig);
}

// At exit the earlier handlers take crashes back, as the server may already
// be reading its end of a channel that is about to close.
void UninstallCrashReportHandler() {
    for (int sig : CRASH_SIGNALS) sigaction(sig, &previousCrashActions[sig], nullptr);
    int channel = crashReportChannel;
    crashReportChannel = -1;
    if (channel >= 0) close(channel);
}

void InstallCrashReportHandler(int channel) {
    // The first backtrace loads the unwinder, which allocates: not in a handler.
    void* warmUp[2];
    backtrace(warmUp, 2);
    crashReportChannel = channel;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = &OnCrashForDump;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    for (int sig : CRASH_SIGNALS) sigaction(sig, &action, &previousCrashActions[sig]);
    std::atexit(&UninstallCrashReportHandler);
}

void CloseQuietly(int fd) {
    if (fd >= 0) close(fd);
}

// ---- Termination signals ----------------------------------------------------

const int TERMINATION_SIGNALS[] = {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGHUP};

sigset_t TerminationSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : TERMINATION_SIGNALS) sigaddset(&set, sig);
    return set;
}

int WaitForSignal(const sigset_t& set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {}
    return sig;
}

std::atomic<bool> terminationRequested{false};
// Milliseconds on the steady clock from which a further signal ends the
// process at once; 0 until the forced shutdown starts.
std::atomic<int64_t> forcedShutdownDeadline{0};

int64_t SteadyMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The crash server's fork copies only the forking thread: a lock that
// another thread holds then (the allocator's, the command buffer's) stays
// held in the game for ever. The signal thread, the one other thread that
// runs by then, does its work outside the fork. Plain flags, no mutex or
// condition variable, whose copies in the game could be left held.
std::atomic<bool> forking{false};
std::atomic<bool> signalWork{false};
std::atomic<bool> signalThreadStarted{false};

void PauseBriefly() {
    timespec rest{0, 1000000};
    nanosleep(&rest, nullptr);
}

// The next signal, taken outside a fork. One taken while the process forks
// is made pending again: the started process becomes the crash server,
// which passes it on to the game.
int TakeSignal(const sigset_t& set) {
    while (true) {
        int sig = WaitForSignal(set);
        signalWork.store(true);
        if (!forking.load()) return sig;
        signalWork.store(false);
        kill(getpid(), sig);
        while (forking.load()) PauseBriefly();
    }
}

void EndSignalWork() { signalWork.store(false); }

// fork() with the signal thread out of its work. The server-to-be stays
// "forking" until its exec ends the signal thread.
pid_t ForkQuietly() {
    forking.store(true);
    while (signalWork.load()) PauseBriefly();
    pid_t child = fork();
    if (child <= 0) forking.store(false);
    return child;
}

// Takes the termination signals synchronously with sigwait, so queueing
// "quit" happens in plain thread context rather than inside a handler.
void SignalThread() {
    signalThreadStarted.store(true);
    sigset_t set = TerminationSignalSet();
    TakeSignal(set);
    terminationRequested.store(true);
    // In front: behind a chain that never ends, appended text would wait for
    // ever.
    Cmd::InsertUrgentText("quit", false);
    EndSignalWork();
    // A signal arriving during the grace period stays pending and is taken
    // right after it.
    timespec rest{2, 0};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {}
    // The forced shutdown ends the process: no fork comes after it.
    int second = TakeSignal(set);
    forcedShutdownDeadline.store(SteadyMilliseconds() + 1000);
    // From now on the signals come to the handler, on this thread, while the
    // fatal path runs here.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    FatalError("Forcing shutdown from signal: %s", SignalDescription(second));
}

// ---- Lost display ----------------------------------------------------------

const std::thread::id mainThread = std::this_thread::get_id();

// What quit keeps: the changes since the last frame, and a write that failed
// before.
void WriteConfigurationNow() {
    if (!ConfigurationReady()) return;
    Com_RetryConfigWritesNow();
    if (auto write = GetComponentHooks().writeConfiguration) write();
}

[[noreturn]] void ParkForever() {
    while (true) pause();
}

std::atomic<bool> displayLost{false};

// ---- Start-up helpers -------------------------------------------------------

std::string libPath;

Log::Logger breakpadLogger("common.breakpad");

Cvar::Cvar<bool> breakpadEnabled("common.breakpad.enabled",
                                 "If enabled on startup, starts a process for recording crash dumps", CVAR_TEMP, true);

std::string BuildDate() {
    // __DATE__ pads single-digit days with a blank: "Jun  8 2021".
    std::string date = __DATE__;
    size_t dbl = date.find("  ");
    if (dbl != std::string::npos) date.erase(dbl, 1);
    return date;
}

} // namespace

std::string VersionLine() { return Str::Format("%s %s %s %s", PRODUCT_VERSION, "Linux", "x86_64", BuildDate()); }

namespace {

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

void SetUtf8Locale() {
    for (const char* name : {"C.UTF-8", "UTF-8", "en_US.UTF-8"})
        if (setlocale(LC_CTYPE, name)) return;
    const char* env = setlocale(LC_CTYPE, "");
    auto fail = [] {
        setlocale(LC_CTYPE, "C");
        Log::Warn("Could not set locale to UTF-8, unicode characters may not display correctly");
    };
    if (!env) return fail();
    std::string name = env;
    if (Str::IsSuffix(".UTF-8", name)) return;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot) + ".UTF-8";
    if (!setlocale(LC_CTYPE, name.c_str())) fail();
}

void ApplyCmdlineCvar(const CmdlineArgs& args, const char* name) {
    auto it = args.cvars.find(name);
    if (it != args.cvars.end()) Cvar::SetValue(it->first, it->second);
}

// Home, library and package search paths, all canonical afterwards.
void InitPaths(const CmdlineArgs& args) {
    std::vector<std::string> candidates;
    candidates.push_back(FS::Path::Build(GetExecutableDir(), "pkg"));
    for (const std::string& path : args.pakPaths) candidates.push_back(path);
    candidates.push_back(FS::Path::Build(args.homePath, "pkg"));

    ApplyCmdlineCvar(args, "fs_legacypaks");

    // An empty home creates "pkg/" in the working directory, and is then
    // refused below: it has no canonical form.
    std::error_code err;
    FS::RawPath::CreatePathTo(FS::Path::Build(args.homePath, "pkg/"), err);
    if (err) FatalError("Could not create homepath: %s", err.message());
    std::string home, why;
    if (!RealPath(args.homePath, home, why)) FatalError("Invalid homepath: %s", why);
    if (!RealPath(args.libPath, libPath, why)) FatalError("Invalid libpath: %s", why);
    FS::SetHomePath(home);

    std::vector<std::string> searchPaths;
    for (size_t i = 0; i < candidates.size(); ++i) {
        std::string canonical;
        if (!RealPath(candidates[i], canonical, why)) {
            if (i != 0) FS::Logger().Warn("Ignoring path %s: %s", candidates[i], why);
            continue;
        }
        if (std::find(searchPaths.begin(), searchPaths.end(), canonical) == searchPaths.end())
            searchPaths.push_back(canonical);
    }
    FS::Logger().Notice("Lib path: %s", libPath);
    FS::Logger().Notice("Home path: %s", home);
    for (const std::string& path : searchPaths) FS::Logger().Notice("Pak search path: %s", path);
    if (searchPaths.empty()) FS::Logger().Warn("No pak search paths found");
    FS::SetPakSearchPaths(std::move(searchPaths));
}

// The directory also takes the game-module host's own dumps, so it is made
// whether or not the server starts.
void InitCrashDumps(const CmdlineArgs& args) {
    std::string path = GetCrashDumpPath();
    breakpadLogger.Debug("Creating crash dump path: %s", path);
    std::error_code err;
    FS::RawPath::CreatePathTo(FS::Path::Build(path, "x"), err);
    if (err) {
        breakpadLogger.Warn("Failed to create crash dump directory: %s", err.message());
        return;
    }
    ApplyCmdlineCvar(args, "common.breakpad.enabled");
    if (breakpadEnabled.Get() && StartCrashServer()) breakpadLogger.Notice("Starting crash logging server");
}

std::string ExceptionTypeName(const std::exception& err) {
    const char* name = typeid(err).name();
    if (*name == '*') ++name;
    return name;
}

void ShutdownFromFatalError(bool error, Str::StringRef message) { Shutdown(error, message); }

void UnknownCommandHook(const Cmd::Args& args) { Application::GetApplication().HandleUnknownCommand(args); }

// ---- Developer commands -------------------------------------------------------

void ErrorCommand() {
    if (Cmd_ArgCount() < 2) FatalError("Testing fatal error");
    ThrowDropError("Testing drop error");
}

// Under the sanitizers the null check would report first; the point is the
// crash path itself.
__attribute__((no_sanitize("undefined"))) void CrashCommand() {
    volatile int* null = nullptr;
    *null = 0;
}

void FreezeCommand() {
    if (Cmd_ArgCount() != 2) {
        Log::Notice("freeze <seconds>\n");
        return;
    }
    double seconds = std::atof(Cmd_ArgValue(1));
    int start = ElapsedMilliseconds();
    while (MillisecondsBetween(start, ElapsedMilliseconds()) / 1000.0 <= seconds) {}
}

} // namespace

bool StartCrashServer() {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, channel) != 0) {
        breakpadLogger.Warn("Failed to start crash logging server");
        return false;
    }
    int serverEnd = channel[0], clientEnd = channel[1];
    int passCredentials = 1;
    bool ready = fcntl(serverEnd, F_SETFL, fcntl(serverEnd, F_GETFL) | O_NONBLOCK) == 0 &&
                 setsockopt(serverEnd, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof(passCredentials)) == 0 &&
                 fcntl(serverEnd, F_SETFD, 0) == 0 && fcntl(clientEnd, F_SETFD, FD_CLOEXEC) == 0;
    if (!ready) {
        CloseQuietly(serverEnd);
        CloseQuietly(clientEnd);
        breakpadLogger.Warn("Failed to start crash logging server");
        return false;
    }

    std::string program = JoinPath(GetLibPath(), "crash_server");
    std::string descriptor = std::to_string(serverEnd);
    std::string directory = GetCrashDumpPath();
    breakpadLogger.Debug("Starting crash server with the following command line: %s %s %s <child pid>", program,
                         descriptor, directory);
    pid_t server = getpid();
    pid_t game = ForkQuietly();
    if (game < 0) {
        int error = errno;
        CloseQuietly(serverEnd);
        CloseQuietly(clientEnd);
        breakpadLogger.Warn("Failed to start crash logging server: %s", strerror(error));
        return false;
    }
    if (game > 0) {
        // The process the user started becomes the server, which watches the
        // game, its child. All its threads are still here: this is no forked
        // copy.
        std::string gamePid = std::to_string(game);
        const char* argv[] = {program.c_str(), descriptor.c_str(), directory.c_str(), gamePid.c_str(), nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        kill(game, SIGKILL);
        static const char failed[] = "Failed to exec crash_server\n";
        while (write(STDERR_FILENO, failed, sizeof(failed) - 1) < 0 && errno == EINTR) {}
        _exit(1);
    }

    // The game from here on. Killing the started process ended the game
    // before that process became the server, and still does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server) raise(SIGKILL);
    // The server's end must not reach the game modules the game starts.
    close(serverEnd);
    // Only the forking thread came along: the signal thread starts again.
    StartSignalThread();
    InstallCrashReportHandler(clientEnd);
    return true;
}

void InstallCrashHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : CRASH_SIGNALS) sigaction(sig, &action, nullptr);
}

// Runs only once the forced shutdown has started (until then the signals
// stay blocked and are taken by sigwait): a further signal from its deadline
// on ends the process at once, an earlier one is ignored. Installing it also
// undoes an inherited "ignore" (a shell ignores SIGINT for background jobs),
// which would discard the signals before sigwait could see them.
static void OnTerminationSignal(int) {
    int64_t deadline = forcedShutdownDeadline.load();
    if (deadline != 0 && SteadyMilliseconds() >= deadline) _exit(255);
}

void StartSignalThread() {
    sigset_t set = TerminationSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &OnTerminationSignal;
    sigfillset(&action.sa_mask);
    for (int sig : TERMINATION_SIGNALS) sigaction(sig, &action, nullptr);
    signalThreadStarted.store(false);
    try {
        std::thread(&SignalThread).detach();
    } catch (const std::system_error& err) {
        FatalError("Could not create signal handling thread: %s", err.what());
    }
    // A thread's start allocates: over before anything forks.
    while (!signalThreadStarted.load()) PauseBriefly();
}

bool TerminationRequested() { return terminationRequested.load(); }

bool DisplayLost() { return displayLost.load(); }

void EndOnLostDisplay(Str::StringRef display) {
    static std::atomic<bool> mainThreadCame{false};
    static std::atomic<bool> ending{false};
    // Xlib's handler must not return: the shutdown meeting the display again
    // on its own thread ends right there.
    static thread_local bool endingHere = false;
    if (endingHere) {
        Log::FlushLogFile();
        _exit(1);
    }
    bool onMainThread = std::this_thread::get_id() == mainThread;
    if (onMainThread) {
        mainThreadCame.store(true);
    } else {
        // The main thread pumps the display's events every frame and meets
        // the loss too, unless it waits for this very thread (the render
        // thread's hand-over): the shutdown then runs here.
        for (int waited = 0; waited < 2000 && !mainThreadCame.load(); waited += 10) usleep(10000);
    }
    if (ending.exchange(true)) ParkForever();
    endingHere = true;
    displayLost.store(true);
    FatalErrorWithoutExitHandlers(Str::Format("Lost the connection to the display %s: the program ends", display));
}

void RegisterDeveloperCommands() {
    Cmd_AddCallbackCommand("error", &ErrorCommand);
    Cmd_AddCallbackCommand("crash", &CrashCommand);
    Cmd_AddCallbackCommand("freeze", &FreezeCommand);
}

std::string DefaultHomePath() {
    const char* home = std::getenv("HOME");
    if (!home) return "";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base = xdg ? std::string(xdg) : JoinPath(JoinPath(home, ".local"), "share");
    return JoinPath(base, "korvessa");
}

std::string GetExecutableDir() {
    std::string buf(64, '\0');
    while (true) {
        ssize_t n = readlink("/proc/self/exe", &buf[0], buf.size());
        if (n < 0) return "";
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    size_t slash = buf.rfind('/');
    if (slash == std::string::npos) return "";
    return buf.substr(0, slash);
}

std::string CmdlineLogLine(int argc, const char* const* argv) {
    std::string line = "cmdline:";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-set" && i + 2 < argc && Cvar::IsSecret(argv[i + 1])) {
            line += Str::Format(" -set %s <hidden>", argv[i + 1]);
            i += 2;
            continue;
        }
        if (arg == "-connect" && i + 1 < argc) {
            std::string uri = argv[i + 1];
            Cmd::HideConnectPassword(uri);
            line += " -connect " + uri;
            ++i;
            continue;
        }
        if (arg.empty() || arg[0] != '+') {
            line += ' ';
            line += arg;
            continue;
        }
        // A "+" command with the arguments that continue it, read as the
        // console will read it: "set <secret> ...", "<secret> ..." and a
        // connect's password are hidden.
        int last = i;
        while (last + 1 < argc && argv[last + 1][0] != '+') ++last;
        std::vector<std::string> words = Cmd::Args(Str::StringRef(arg).substr(1)).ArgVector();
        for (int k = i + 1; k <= last; ++k) words.push_back(argv[k]);
        if (Cmd::HideSecretWords(words)) {
            line += " +";
            for (size_t k = 0; k < words.size(); ++k) line += (k ? " " : "") + words[k];
        } else {
            for (int k = i; k <= last; ++k) {
                line += ' ';
                line += argv[k];
            }
        }
        i = last;
    }
    return line;
}

void ParseCmdline(int argc, const char* const* argv, CmdlineArgs& args) {
    if (argc < 2) return;
    bool inCommand = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!arg.empty() && arg[0] == '+') {
            if (!args.commands.empty()) args.commands += '\n';
            args.commands.append(arg, 1, std::string::npos);
            inCommand = true;
            continue;
        }
        if (inCommand) {
            args.commands += ' ';
            args.commands += Cmd::Escape(arg);
            continue;
        }
        if (arg == "-connect") {
            if (i + 1 >= argc) {
                Log::Warn("Missing command line parameter for -connect");
            } else {
                args.uri = argv[i + 1];
                if (i + 2 < argc) Log::Warn("Ignoring extraneous arguments after -connect URI");
            }
            return;
        }
        if (arg == "--help" || arg == "-help") {
            bool uri = Application::GetApplication().GetProperties().supportsUri;
            std::printf("Usage: %s [-OPTION]... [+COMMAND...%s]\n", argv[0],
                        uri ? " | -connect kor://ADDRESS[:PORT]" : "");
            std::fputs("Possible options are:\n"
                       "  -homepath <path>         set the path used for user-specific configuration files and "
                       "downloaded dpk files\n"
                       "  -libpath <path>          set the path containing additional executables and libraries\n"
                       "  -pakpath <path>          add another path from which dpk files are loaded\n"
                       "  -resetconfig             reset all cvars and keybindings to their default value\n"
                       "  -curses                  activate the curses interface\n"
                       "  -set <variable> <value>  set the value of a cvar\n"
                       "  +<command> <args>        execute an ingame command after startup\n",
                       stdout);
            std::fflush(stdout);
            Exit(0);
        }
        if (arg == "--version" || arg == "-version") {
            std::printf("%s\n", PRODUCT_VERSION);
            std::fflush(stdout);
            Exit(0);
        }
        if (arg == "-set") {
            if (i < argc - 2) {
                args.cvars[argv[i + 1]] = argv[i + 2];
                i += 2;
            } else {
                Log::Warn("Missing argument for -set");
            }
            continue;
        }
        struct PathOption {
            const char* name;
            const char* missing;
        };
        static const PathOption pathOptions[] = {{"-pakpath", "Missing argument for -pakpath"},
                                                 {"-libpath", "Missing argument for -libpath"},
                                                 {"-homepath", "Missing argument for -homepath"}};
        const PathOption* path = nullptr;
        for (const PathOption& option : pathOptions)
            if (arg == option.name) path = &option;
        if (path) {
            if (i + 1 >= argc) {
                Log::Warn(path->missing);
                continue;
            }
            std::string value = argv[++i];
            if (arg == "-pakpath") args.pakPaths.push_back(value);
            else if (arg == "-libpath") args.libPath = value;
            else args.homePath = value;
            continue;
        }
        if (arg == "-resetconfig") {
            args.resetConfig = true;
            continue;
        }
        if (arg == "-curses") {
            args.useCurses = true;
            continue;
        }
        Log::Warn("Ignoring unrecognized parameter \"%s\"", arg);
    }
}

void Init(int argc, const char* const* argv) {
    Application::Application& app = Application::GetApplication();
    const ComponentHooks& hooks = GetComponentHooks();

    CmdlineArgs args;
    args.homePath = DefaultHomePath();
    args.libPath = GetExecutableDir();
    args.useCurses = app.GetProperties().cursesByDefault;

    Log::Notice(VersionLine());
    Log::Notice(CmdlineLogLine(argc, argv));

    InstallCrashHandlers();
    ParseCmdline(argc, argv, args);
    StartSignalThread();
    SetUtf8Locale();
    setenv("force_s3tc_enable", "true", 1);
    if (hooks.initConsole) hooks.initConsole(args.useCurses);

    InitPaths(args);
    FS::RefreshPaks();

    InitSingleton(args.commands);
    // The log file's own settings given with -set count for this start.
    for (const char* logFile : {"logs.logFile.active", "logs.logFile.filename", "logs.logFile.overwrite",
                                "logs.logFile.forceFlush"})
        ApplyCmdlineCvar(args, logFile);
    Log::OpenLogFile(FS::GetHomePath());
    InitCrashDumps(args);
    // Once the game is the process it stays: the crash server's fork would
    // leave the listener behind. Until then the socket's backlog holds what
    // comes.
    StartSingletonListener();

    ApplyCmdlineCvar(args, "fs_basepak");
    ApplyCmdlineCvar(args, "fs_extrapaks");
    app.LoadStartupConfig(args.resetConfig);
    Cmd::ExecuteCommandBufferToEnd();
    for (const auto& cvar : args.cvars) Cvar::SetValue(cvar.first, cvar.second);
    if (hooks.readConsoleHistory) hooks.readConsoleHistory();
    app.Initialize(args.uri);
    Cmd::AppendCommandText(args.commands);
}

void RunFrame(Application::Application& app) {
    try {
        app.Frame();
    } catch (const DropErr& err) {
        if (err.error) {
            Log::Warn(err.message);
        } else {
            Log::Notice(err.message);
        }
        Log::FlushLogFile();
        try {
            app.HandleDrop(err.error, err.message);
        } catch (const DropErr& again) {
            FatalError("Error during error handling: %s", again.message);
        }
    }
}

void Main(int argc, const char* const* argv) {
    InstallHooks();
    try {
        Init(argc, argv);
    } catch (const DropErr& err) {
        FatalError("Error during initialization: %s", err.message);
    } catch (const std::exception& err) {
        FatalError("Unhandled exception (%s): %s", ExceptionTypeName(err), err.what());
    } catch (...) {
        FatalError("Unhandled exception of unknown type");
    }
    try {
        while (true) RunFrame(Application::GetApplication());
    } catch (const DropErr& err) {
        FatalError("Error during error handling: %s", err.message);
    } catch (const std::exception& err) {
        FatalError("Unhandled exception (%s): %s", ExceptionTypeName(err), err.what());
    } catch (...) {
        FatalError("Unhandled exception of unknown type");
    }
}

void InstallHooks() {
    SetShutdownHook(&ShutdownFromFatalError);
    Cmd::SetUnknownCommandHandler(&UnknownCommandHook);
}

void Shutdown(bool error, Str::StringRef message) {
    // An orderly quit keeps what changed since the last frame (a "seta" on the
    // same line as "quit"); never before the user's configuration was read.
    if (!error) WriteConfigurationNow();
    CleanupSingleton();
    Application::GetApplication().Shutdown(error, message);
    if (auto shutdownConsole = GetComponentHooks().consoleShutdown) shutdownConsole();
}

bool RealPath(const std::string& path, std::string& canonical, std::string& why) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
        why = strerror(errno);
        return false;
    }
    canonical = resolved;
    std::free(resolved);
    return true;
}

const std::string& GetLibPath() { return libPath; }

std::string GetCrashDumpPath() { return FS::Path::Build(FS::GetHomePath(), "crashdump/"); }

} // namespace Sys
