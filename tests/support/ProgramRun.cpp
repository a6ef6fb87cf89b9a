// A program run by a test.
#include "support/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/Progress.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

namespace TestSupport {

// Runs one child process at a time and lets a test follow it through its log file. Start spawns
// the child and keeps its pid; a pid_ above zero means a child that has not been reaped yet. Ended
// polls that child and saves the status that WaitForExit then judges, while both waits sleep 50 ms
// between polls and take the log's size as their progress. Start begins with Stop, so a second run
// never leaves the first one behind.
testing::AssertionResult ProgramRun::Start(const std::vector<std::string>& argvIn, const std::vector<std::string>& extraEnv) {
    Stop();
    std::string display = StartXvfb();
    if (display.empty()) return testing::AssertionFailure() << "Xvfb did not start";
    std::vector<std::string> args = argvIn;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DISPLAY=" + display, "LIBGL_ALWAYS_SOFTWARE=1",
                                    "ALSOFT_DRIVERS=null", "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& e : extraEnv) {
        // The name keeps its '=', so an entry for DISPLAY replaces just that variable and not one
        // whose name merely begins the same way.
        std::string name = e.substr(0, e.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& d) { return d.compare(0, name.size(), name) == 0; }),
                  env.end());
        env.push_back(e);
    }
    // posix_spawn takes null-terminated arrays of writable char pointers. These point into args
    // and env, so neither vector may change until the spawn is done.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the opening of descriptor 1: stderr becomes a duplicate of it, so both streams
    // share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // After a failed spawn the pid's value is unspecified; -1 keeps Ended and Stop from
        // waiting for or signalling some other process.
        pid_ = -1;
        return testing::AssertionFailure() << "could not start " << args[0];
    }
    return testing::AssertionSuccess();
}

bool ProgramRun::Ended() {
    if (pid_ <= 0) return true;
    // With WNOHANG the result is 0 while the child runs. Once it is reaped the system may reuse
    // the pid, so it is forgotten at once.
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
}

testing::AssertionResult ProgramRun::WaitFor(const std::string& text) {
    ProgressWait wait("the line '" + text + "'");
    while (!Has(text)) {
        if (Ended()) {
            // The program can write the line and end between the first look and the check for its
            // end, so the finished log is searched once more.
            if (Has(text)) break;
            return testing::AssertionFailure() << "the program ended without the line '" << text << "'";
        }
        if (!wait.GoOn(FileSize(log_))) return testing::AssertionFailure() << wait.Failure();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult ProgramRun::WaitForExit() {
    ProgressWait wait("the program's end");
    while (!Ended()) {
        if (!wait.GoOn(FileSize(log_))) {
            Stop();
            return testing::AssertionFailure() << wait.Failure();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!WIFEXITED(status_)) return testing::AssertionFailure() << "the program ended by signal " << WTERMSIG(status_);
    if (WEXITSTATUS(status_) != 0) return testing::AssertionFailure() << "the program ended with status " << WEXITSTATUS(status_);
    return testing::AssertionSuccess();
}

// A termination signal first, so that the program removes its single-instance
// socket; a minute later (a loaded machine shuts down slowly) it is killed.
void ProgramRun::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 600 && !Ended(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Ended resets pid_ when it reaps the child, so a pid still set here means the child outlived
    // the 600 polls.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string ProgramRun::Log() const { return ReadWholeFile(log_); }

bool ProgramRun::Has(const std::string& text) const { return Log().find(text) != std::string::npos; }

size_t ProgramRun::Count(const std::string& text) const {
    std::string log = Log();
    size_t n = 0;
    // Moving on by one character counts overlapping matches too: "aa" is found three times in
    // "aaaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

} // namespace TestSupport
