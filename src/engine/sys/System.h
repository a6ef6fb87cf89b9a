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
// report channel: the process the user started becomes the server and the
// game goes on in a child of it, which installs the crash handler that sends
// the server a report of a crash, after which the earlier crash handlers
// run. In the game, true. False, with a warning on the "common.breakpad"
// logger, when the channel or the child cannot be made: the game then runs
// without crash dumps in the process it was. A server that cannot be
// executed kills the game and ends with status 1. Main thread, during
// start-up.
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

// Crash signals: the fatal error "Crashed with signal %d: %s".
void InstallCrashHandlers();
// Blocks the termination signals in the calling thread (and so in every
// thread started later) and starts the thread that takes them.
void StartSignalThread();
// Set by the first termination signal: a wait that only a person would end
// (the fatal error's message box) ends then too. Any thread.
bool TerminationRequested();

// The connection to the display is gone (Xlib's I/O error): the fatal
// error "Lost the connection to the display %s: the program ends" and its
// shutdown, without the window (DisplayLost says so to the shutdown), and
// without the exit handlers, which would wait on the display's threads or
// free what other threads still use: status 1. Any thread: another thread
// first gives the main thread two seconds to come here too, so that the
// shutdown runs where the client lives.
[[noreturn]] void EndOnLostDisplay(Str::StringRef display);
// True once the display is lost: the shutdown leaves the window, the GL
// context and SDL's video alone. Any thread.
bool DisplayLost();

// "error", "crash" and "freeze", for developers.
void RegisterDeveloperCommands();

} // namespace Sys
