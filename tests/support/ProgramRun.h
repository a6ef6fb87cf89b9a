// One run of the program (or another of the build's executables) as a child
// process, its output in a log file, on the tests' Xvfb display with Mesa's
// software GL and OpenAL Soft's null output; its waits wait for progress
// (support/Progress.h).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace TestSupport {

class ProgramRun {
public:
    explicit ProgramRun(std::string logPath) : log_(std::move(logPath)) {}
    ~ProgramRun() { Stop(); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // argv[0] is the executable's path. The environment is PATH, DISPLAY,
    // LIBGL_ALWAYS_SOFTWARE, ALSOFT_DRIVERS and ASAN_OPTIONS, then env
    // ("NAME=value"), whose entries replace those of the same name.
    testing::AssertionResult Start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    // Until the text is in the output; a failure when the program ended
    // without it, or its output stopped (or the cap passed) first.
    testing::AssertionResult WaitFor(const std::string& text);
    // Until the program ends by itself, which must be with status 0; one
    // that stops making progress is killed.
    testing::AssertionResult WaitForExit();
    // Ends the program if it still runs.
    void Stop();

    std::string Log() const;
    bool Has(const std::string& text) const;
    size_t Count(const std::string& text) const;

private:
    bool Ended();

    std::string log_;
    pid_t pid_ = -1;
    int status_ = 0;
};

} // namespace TestSupport
