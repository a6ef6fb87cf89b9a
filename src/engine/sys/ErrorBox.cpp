// The fatal error's message box, shown by a helper process and taken down
// when nobody answers it.
#include "engine/sys/ErrorBox.h"

#include <SDL.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "engine/sys/System.h"

namespace Sys {

namespace {

constexpr int POLL_MILLISECONDS = 20;

// Set by main: another program (a test) must not start itself as the helper.
bool helperAvailable = false;

// The helper leads a process group of its own, which also holds the child
// that SDL forks to show the box: one kill takes both down.
void KillHelperGroup(int) { kill(0, SIGKILL); }

void SleepMilliseconds(int msec) {
    timespec rest{0, msec * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {}
}

// True once the helper has ended, without reaping it: its process group
// cannot be taken by another process while it is not reaped.
bool HelperEnded(pid_t helper) {
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    while (waitid(P_PID, static_cast<id_t>(helper), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;
    }
    return info.si_pid == helper;
}

} // namespace

int ErrorBoxSeconds() {
    const char* text = std::getenv(ERROR_BOX_SECONDS_VARIABLE);
    if (!text || !*text) return DEFAULT_ERROR_BOX_SECONDS;
    char* end = nullptr;
    errno = 0;
    long seconds = std::strtol(text, &end, 10);
    if (*end || errno) return DEFAULT_ERROR_BOX_SECONDS;
    if (seconds < 0) return 0;
    return seconds > 86400 ? 86400 : static_cast<int>(seconds);
}

void ShowErrorBox(const char* title, const char* message) {
    int seconds = ErrorBoxSeconds();
    if (!helperAvailable || seconds == 0 || TerminationRequested()) return;
    std::string secondsText = std::to_string(seconds);
    const char* argv[] = {"korvessa", ERROR_BOX_HELPER_ARGUMENT, secondsText.c_str(), title, message, nullptr};
    pid_t parent = getpid();
    pid_t helper = fork();
    if (helper < 0) return;
    if (helper == 0) {
        // Only async-signal-safe calls before exec: the other threads' locks
        // may be held.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        // The signal mask survives exec; the helper takes its signals.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Nothing of ours (the lock file, sockets) stays open in the helper.
        close_range(3, ~0U, 0);
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    setpgid(helper, helper);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!HelperEnded(helper) && !TerminationRequested() && std::chrono::steady_clock::now() < deadline)
        SleepMilliseconds(POLL_MILLISECONDS);
    kill(-helper, SIGKILL);
    while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {}
}

void RunErrorBoxHelperIfAsked(int argc, const char* const* argv) {
    if (argc != 5 || std::strcmp(argv[1], ERROR_BOX_HELPER_ARGUMENT) != 0) {
        helperAvailable = true;
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &KillHelperGroup;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGALRM, SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    // Should the game itself be killed while its box is up, the box still
    // goes when its time is up.
    alarm(static_cast<unsigned>(std::atoi(argv[2])) + 1);
    int shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, argv[3], argv[4], nullptr);
    // No exit handlers: nothing of the game's was started here.
    _exit(shown == 0 ? 0 : 2);
}

} // namespace Sys
