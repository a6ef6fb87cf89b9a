// Waits for progress.
#include "support/Progress.h"

#include <sys/stat.h>

#include <utility>

namespace TestSupport {

// Decides at each poll whether a wait may go on, and keeps the reason for giving up so that
// Failure can word it.
ProgressWait::ProgressWait(std::string what) : what_(std::move(what)) {}

bool ProgressWait::GoOn(uint64_t progress) {
    Clock::time_point now = Clock::now();
    // Any change counts, a shrinking value too. A log that last grew at 100 s ends the wait at the
    // first poll from 400 s on; one that keeps growing ends it at 1200 s.
    if (first_ || progress != progress_) {
        first_ = false;
        progress_ = progress;
        changed_ = now;
    }
    still_ = now - changed_ >= STILL_LIMIT;
    return !still_ && now - start_ < WAIT_CAP;
}

std::string ProgressWait::Failure() const {
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
    if (still_)
        return what_ + " did not come: nothing moved for " + std::to_string(STILL_LIMIT.count()) + " s (" +
               std::to_string(waited) + " s in all)";
    return what_ + " did not come in " + std::to_string(waited) + " s, though the program kept going";
}

uint64_t FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

} // namespace TestSupport
