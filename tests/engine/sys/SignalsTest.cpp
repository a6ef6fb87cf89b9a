// Crash and termination signals. A crash is a fatal error, whose path has a
// watchdog; the second termination signal forces the fatal error on the
// signal thread, and once that shutdown runs, a further signal ends the
// process only from a second after the second signal on.
#include "engine/sys/System.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "engine/core/Errors.h"

namespace {

std::atomic<bool> shutdownEntered{false};

void Say(const std::string& text) {
    if (write(STDERR_FILENO, text.data(), text.size()) < 0) _exit(3);
}

// What the crash's fatal path finds armed when it shuts down.
void CrashShutdown(bool error, Str::StringRef message) {
    unsigned watchdog = alarm(0);
    struct sigaction alarmAction;
    sigaction(SIGALRM, nullptr, &alarmAction);
    bool ends = alarmAction.sa_handler == SIG_DFL;
    Say(message.str() + ": watchdog " + std::to_string(watchdog) + " s" + (ends ? ", ends the process" : "") + "\n");
    _exit(error ? 7 : 8);
}

[[noreturn]] __attribute__((no_sanitize("undefined"))) void CrashWithTheHandlers() {
    setenv("KORVESSA_ERROR_BOX_SECONDS", "5", 1);
    Sys::SetShutdownHook(&CrashShutdown);
    Sys::InstallCrashHandlers();
    volatile int* null = nullptr;
    *null = 0;
    _exit(3);
}

TEST(CrashSignals, ACrashIsAFatalErrorUnderAWatchdog) {
    // The box's 5 s and a minute for the rest of the path.
    EXPECT_EXIT(CrashWithTheHandlers(), ::testing::ExitedWithCode(7),
                "Crashed with signal 11: Segmentation fault: watchdog 6[45] s, ends the process\n");
}

// A forced shutdown that never finishes: the main thread holds what it waits
// for. A signal at once, from the shutdown's own thread, is still within the
// second after the forcing one.
void StuckShutdown(bool error, Str::StringRef message) {
    Say(std::string("shutdown ") + (error ? "with" : "without") + " error: " + message.str() + "\n");
    raise(SIGTERM);
    Say("a signal within the second is ignored\n");
    shutdownEntered.store(true);
    while (true) pause();
}

[[noreturn]] void SignalsUntilTheEnd() {
    Sys::SetShutdownHook(&StuckShutdown);
    Sys::StartSignalThread();
    kill(getpid(), SIGTERM);
    usleep(500 * 1000);
    kill(getpid(), SIGTERM);
    for (int waited = 0; !shutdownEntered.load(); waited += 10) {
        if (waited > 60 * 1000) {
            Say("the second signal forced no shutdown\n");
            _exit(4);
        }
        usleep(10 * 1000);
    }
    usleep(1500 * 1000);
    kill(getpid(), SIGTERM);
    sleep(60);
    Say("the last signal did not end the process\n");
    _exit(3);
}

TEST(TerminationSignals, ASignalAfterTheForcedShutdownsSecondEndsTheProcess) {
    EXPECT_EXIT(SignalsUntilTheEnd(), ::testing::ExitedWithCode(255),
                "shutdown with error: Forcing shutdown from signal: Terminated\n"
                "a signal within the second is ignored\n");
}

} // namespace
