// Waits that go on while what they watch makes progress (a log grows, a
// frame comes), so that a loaded machine, however slow, never fails a test
// that a hung program would: a wait ends when its measure of progress has
// stayed the same for STILL_LIMIT, or at WAIT_CAP in all, and then says
// which step did not come.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace TestSupport {

constexpr std::chrono::seconds STILL_LIMIT{300};
constexpr std::chrono::seconds WAIT_CAP{1200};

class ProgressWait {
public:
    // What is waited for, named in the failure: "the line 'Demo completed'".
    explicit ProgressWait(std::string what);
    // Called once per poll with the current measure of progress; false once
    // the wait must give up.
    bool GoOn(uint64_t progress);
    // Why it gave up: the step that did not come and how long it waited.
    std::string Failure() const;

private:
    using Clock = std::chrono::steady_clock;
    std::string what_;
    Clock::time_point start_ = Clock::now(), changed_ = start_;
    uint64_t progress_ = 0;
    bool first_ = true, still_ = false;
};

// The size of a file, 0 when it does not exist: a log's measure of progress.
uint64_t FileSize(const std::string& path);

} // namespace TestSupport
