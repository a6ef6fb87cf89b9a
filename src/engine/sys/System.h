// The process host: entry point, command line, start-up, shutdown, crash and
// termination signals.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "common/String.h"

namespace Application {
class Application;
}

namespace Sys {

constexpr const char* PRODUCT_VERSION = "Korvessa 0.52.1";

// The parsed command line; lives only during start-up.
struct CmdlineArgs {
    std::string homePath;
    std::string libPath;
    std::vector<std::string> pakPaths;
    bool resetConfig = false;
    bool useCurses = false;
    std::unordered_map<std::string, std::string> cvars;
    std::string commands;
    std::string uri;
};

// Fills args from argv; problems are warnings. Exits (status 0) for help and
// version.
void ParseCmdline(int argc, const char* const* argv, CmdlineArgs& args);
// "Korvessa 0.52.1 Linux x86_64 <build date>".
std::string VersionLine();
// The "cmdline:" line of the log, with the values of secret cvars hidden.
std::string CmdlineLogLine(int argc, const char* const* argv);
// The folder korvessa under XDG_DATA_HOME, else under HOME/.local/share; empty
// without HOME.
std::string DefaultHomePath();
// The directory of the running executable, or "".
std::string GetExecutableDir();

// The canonical form of path (realpath); false with the system's reason.
bool RealPath(const std::string& path, std::string& canonical, std::string& why);
// The canonical library path, fixed by start-up.
const std::string& GetLibPath();
// The home path joined with "crashdump/".
std::string GetCrashDumpPath();
// Starts "crash_server" from the library path with the server end of a
// report channel and installs the crash handler that sends it a report of a
// crash, after which the earlier crash handlers run. False, with a warning
// on the "common.breakpad" logger, when the helper is missing or cannot
// start: the game then runs without crash dumps. The server is a child of
// the game and ends when the game does. Main thread, during start-up.
bool StartCrashServer();

// Start-up up to the first frame. Main thread.
void Init(int argc, const char* const* argv);
// The entry point: start-up, then frames for ever.
[[noreturn]] void Main(int argc, const char* const* argv);
// One frame; a drop that leaves it is logged and handed to HandleDrop, and a
// drop out of HandleDrop is fatal.
void RunFrame(Application::Application& app);

// Lets core reach the application: fatal-error shutdown and unknown commands.
void InstallHooks();
// The orderly shutdown shared by fatal errors and "quit".
void Shutdown(bool error, Str::StringRef message);

// Crash signals: a fixed text on stderr, async-safe clean-up, then the
// default action of the signal.
void InstallCrashHandlers();
// Blocks the termination signals in the calling thread (and so in every
// thread started later) and starts the thread that takes them.
void StartSignalThread();
// Set by the first termination signal: a wait that only a person would end
// (the fatal error's message box) ends then too. Any thread.
bool TerminationRequested();

// The connection to the display is gone (Xlib's I/O error): ends the process
// with status 1 after a clear message, with the configuration written, the
// single-instance socket removed, the terminal restored and the log file
// flushed, and without the exit handlers, which would wait on the display's
// threads or free what other threads still use. Any thread: another thread
// first gives the main thread two seconds to come here too, so that the
// configuration is written where cvars live.
[[noreturn]] void EndOnLostDisplay(Str::StringRef display);
// Clean-up that is safe inside a signal handler (restoring the terminal,
// removing lock files). At most 8; any thread, before signals can arrive.
using AsyncSafeCleanup = void (*)();
void AddAsyncSafeCleanup(AsyncSafeCleanup cleanup);
void RunAsyncSafeCleanups();

// "error", "crash" and "freeze", for developers.
void RegisterDeveloperCommands();

} // namespace Sys
