// Loggers, the spam filter, the target table, and the terminal and log-file
// targets.
#include "engine/core/Log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/Color.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/TerminalText.h"

namespace Cvar {
// Carries messages from any thread through a spam filter to three target slots: graphical,
// terminal and log file. A Logger checks its level and formats the text, Dispatch drops repeats,
// DispatchByLevel adds the level prefix, and DispatchToTargets queues the event in each chosen
// slot and offers the queue to its target. Each slot has its own lock and backlog, so what is
// logged before OpenLogFile waits there and is written when the file opens. Settings needed while
// logging are read from atomics that the cvars update, as the registry belongs to the main thread.
template <> struct CvarTraits<Log::Level> {
    static constexpr const char* TypeName = "log level";
    static bool Parse(Str::StringRef text, Log::Level& out) { return Log::ParseLevel(text, out); }
    static std::string Serialize(Log::Level value) { return Log::LevelName(value); }
};
} // namespace Cvar

namespace Log {

// On an unknown name level is left untouched. Aliases are not preserved on the way back: "info"
// parses to NOTICE, which LevelName turns into "notice".
bool ParseLevel(Str::StringRef text, Level& level) {
    static const struct {
        const char* name;
        Level level;
    } names[] = {{"debug", Level::DEBUG},   {"all", Level::DEBUG},      {"verbose", Level::VERBOSE},
                 {"notice", Level::NOTICE}, {"info", Level::NOTICE},    {"warning", Level::WARNING},
                 {"warn", Level::WARNING}};
    for (const auto& n : names) {
        if (text == n.name) {
            level = n.level;
            return true;
        }
    }
    return false;
}

const char* LevelName(Level level) {
    switch (level) {
    case Level::DEBUG: return "debug";
    case Level::VERBOSE: return "verbose";
    case Level::NOTICE: return "notice";
    case Level::WARNING: return "warning";
    }
    // Reached only by a value that is none of the enumerators, for instance one cast from an int.
    return "notice";
}

namespace {

// ---- Cvars whose values other threads read -----------------------------------
// The registry belongs to the main thread, so the values the logging path
// needs are published as atomics by the cvars themselves.

template <typename T> class Published : public ::Cvar::Cvar<T> {
    using Base = ::Cvar::Cvar<T>;

public:
    // The base is built without registering, because during its constructor virtual calls would
    // not yet reach this class. Registration comes last, once target_ is bound and holds the
    // default, so a value change arriving then is published properly.
    Published(std::string name, std::string description, T defaultValue, std::atomic<T>& target)
        : Base(typename Base::NoRegistration{}, std::move(name), std::move(description), 0, defaultValue),
          target_(target) {
        target_.store(defaultValue);
        this->Register(this->ComposeDescription());
    }
    ::Cvar::ApplyResult OnValueChanged(Str::StringRef text) override {
        ::Cvar::ApplyResult result = Base::OnValueChanged(text);
        // A rejected text leaves the published value as it was, so readers only see values that
        // were accepted.
        if (result.success) target_.store(this->value);
        return result;
    }

private:
    std::atomic<T>& target_;
};

// The integer counterpart of Published, with limits. It registers last for the same reason, and
// min_ and max_ must be set by then too, as validation and the description read them.
class PublishedRange : public ::Cvar::Cvar<int> {
    using Base = ::Cvar::Cvar<int>;

public:
    PublishedRange(std::string name, std::string description, int defaultValue, int min, int max,
                   std::atomic<int>& target)
        : Base(NoRegistration{}, std::move(name), std::move(description), 0, defaultValue), min_(min), max_(max),
          target_(target) {
        target_.store(defaultValue);
        Register(ComposeDescription());
    }
    ::Cvar::ApplyResult OnValueChanged(Str::StringRef text) override {
        ::Cvar::ApplyResult result = Base::OnValueChanged(text);
        if (result.success) target_.store(value);
        return result;
    }

protected:
    ::Cvar::ApplyResult Validate(const int& v) override {
        // Both bounds are allowed values. The dispatcher relies on the lower bound of 1 for the
        // buffer size, since it takes the first record without checking that there is one.
        if (v > max_ || v < min_) return {false, Str::Format("%d is not between %d and %d", v, min_, max_)};
        return {true, ""};
    }
    std::string DescriptionSuffix() override { return Str::Format(" - between %d and %d", min_, max_); }

private:
    int min_, max_;
    std::atomic<int>& target_;
};

// Constant-initialised, so valid before any constructor runs.
std::atomic<bool> suppressionEnabled{true};
// These starting values repeat the defaults of the cvars below and apply until those are
// constructed. Change both together, or early messages are filtered by other limits than later
// ones.
std::atomic<int> suppressionInterval{2000};
std::atomic<int> suppressionCount{10};
std::atomic<int> suppressionBufferSize{50};
std::atomic<bool> logFileActive{true};
std::atomic<MillisecondClock> suppressionClock{nullptr};

Published<bool> suppressionEnabledCvar("logs.suppression.enabled",
                                       "Whether to suppress log messages that are printed too many times", true,
                                       suppressionEnabled);
PublishedRange suppressionIntervalCvar("logs.suppression.interval", "Interval in milliseconds for detecting log spam",
                                       2000, 1, 1000000, suppressionInterval);
PublishedRange suppressionCountCvar("logs.suppression.count",
                                    "Number of occurrences for a message to be considered log spam", 10, 1, 1000000,
                                    suppressionCount);
PublishedRange suppressionBufferSizeCvar("logs.suppression.bufferSize",
                                         "How many distinct messages to track for log suppression", 50, 1, 1000000,
                                         suppressionBufferSize);

// ---- Target table ----------------------------------------------------------------

std::atomic<Target*> targets[3] = {};
// Holds the errno of a failed log write until DispatchToTargets takes it out and reports it; 0
// means there is nothing to report.
std::atomic<int> logFileWriteError{0};

// The mutex guards the queue and is also held during the target's Process call, so a target never
// runs on two threads at once through its slot. Being recursive, it can be taken again by the
// thread that already holds it.
struct Slot {
    std::recursive_mutex mutex;
    std::vector<Event> pending;
};

// Never destroyed: threads may log while global destructors run.
Slot* Slots() {
    // Created on first use, so loggers in the static constructors of other files find the slots
    // ready whatever the initialisation order.
    static Slot* slots = new Slot[3];
    return slots;
}

// A warning is what one reads after a crash: it reaches the disk at once.
bool IsWarning(const Event& event) { return event.text.compare(0, 8, "^3Warn: ") == 0; }

} // namespace

// Empty text gets a newline as well, so it still prints as a line.
void TerminateLine(std::string& text) {
    if (text.empty() || text.back() != '\n') text += '\n';
}

namespace {

// Until the terminal console takes slot 1: plain lines on stderr, colours
// stripped.
class StderrTarget : public Target {
public:
    StderrTarget() {
        Target* expected = nullptr;
        // Takes the slot only when it is empty, so a target registered earlier during static
        // initialisation is not displaced.
        targets[TTY].compare_exchange_strong(expected, this);
    }
    bool Process(const std::vector<Event>& events) override {
        for (const Event& event : events) {
            std::string line = Console::SanitizeTerminalText(Color::StripColors(event.text));
            TerminateLine(line);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        return true;
    }
};

class LogFileTarget : public Target {
public:
    // Registers before any file is open. Until then Process declines the events and they wait in
    // the slot.
    LogFileTarget() { targets[LOGFILE].store(this); }
    ~LogFileTarget() override {
        if (file_) std::fclose(file_);
    }

    bool Process(const std::vector<Event>& events) override {
        // An inactive log file counts its events as consumed, otherwise they would pile up in the
        // slot. The next test is the opposite case: the file may still be opened, so the events
        // are kept.
        if (!logFileActive.load()) return true;
        if (!file_) return false;
        bool warning = false;
        for (const Event& event : events) {
            // One line per event, colour codes and all; but whoever views the
            // log views it on a terminal, and nothing in it may drive one.
            std::string line = Console::SanitizeTerminalText(event.text);
            line += '\n';
            // The warning is recognised by the text prefix that DispatchByLevel puts in front, so
            // the two must stay in step. One warning in the batch has the whole batch flushed.
            warning = warning || IsWarning(event);
            // Failed returns true, so the batch counts as consumed. Keeping it would write the
            // lines that did get through a second time.
            if (std::fputs(line.c_str(), file_) < 0) return Failed();
        }
        if (warning && std::fflush(file_) != 0) return Failed();
        failing_ = false;
        return true;
    }

    // Called with the slot's lock held.
    void Flush() {
        if (file_ && std::fflush(file_) != 0) Failed();
    }

    // Called with the slot's lock held. The buffer, if any, is the stream's
    // own and must outlive it; the file held before is closed first.
    void SetFile(FILE* file, std::unique_ptr<char[]> buffer) {
        // Closing may still write out buffered data, so it has to happen before the assignment
        // below frees the old buffer.
        if (file_) std::fclose(file_);
        file_ = file;
        buffer_ = std::move(buffer);
        failing_ = false;
    }

    FILE* File() const { return file_; }

private:
    // Never throws into the code that logged, which may be any thread: the
    // failure is reported once through the other targets and logging goes on.
    bool Failed() {
        // A zero in logFileWriteError would mean no error, so EIO stands in when errno is unset.
        // Only the first failure of a series is stored, which avoids one report per message.
        if (!failing_) logFileWriteError.store(errno ? errno : EIO);
        failing_ = true;
        return true;
    }

    FILE* file_ = nullptr;
    // Freed after the destructor's fclose, which still writes into it.
    std::unique_ptr<char[]> buffer_;
    // Set by the first failure and cleared by a batch written in full or by a new file, after
    // which a further failure is reported again.
    bool failing_ = false;
};

StderrTarget stderrTarget;

Published<bool> logFileActiveCvar("logs.logFile.active", "are the logs sent in the logfile", true, logFileActive);
::Cvar::Cvar<std::string> logFileFilename("logs.logFile.filename", "the name of the logfile", 0, "orvane.log");
::Cvar::Cvar<bool> logFileOverwrite("logs.logFile.overwrite",
                                  "if true the logfile is deleted at each run else the logs are just appended", 0, true);
::Cvar::Cvar<bool> logFileForceFlush("logs.logFile.forceFlush",
                                   "are all the logs flushed immediately (more accurate but slower)", 0, false);
LogFileTarget logFileTarget;

// ---- Spam filter -------------------------------------------------------------------

struct SuppressionRecord {
    std::string format;
    // Zero marks a record not in use, which makes it the first choice for a new message.
    int count = 0;
    // The first occurrence while the count is below the limit; from then on the latest one.
    int time = -2000000;
};

struct SuppressionBuffer {
    std::mutex mutex;
    std::vector<SuppressionRecord> records;
};

SuppressionBuffer& GetSuppressionBuffer() {
    // Never destroyed, like the slots, since messages may still arrive while global destructors
    // run.
    static SuppressionBuffer* buffer = new SuppressionBuffer;
    return *buffer;
}

int SuppressionNow() {
    MillisecondClock clock = suppressionClock.load();
    return clock ? clock() : Sys::ElapsedMilliseconds();
}

// Relative path inside the home directory, without "..", empty parts or NULs.
bool IsSafeRelativePath(const std::string& path) {
    // An embedded NUL is refused because the path is later passed on as a C string, which would
    // end there and name another file than the one checked.
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // The comparison includes the end of the string so that a trailing slash yields one last,
    // empty part. "logs/" is rejected that way.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// mkdir -p of every directory above path, owner-only.
bool CreateParents(const std::string& path) {
    // Starts at index 1 to skip the root slash and leaves out the last component, which is the
    // file. "/home/x/logs/a.log" gives "/home", "/home/x" and "/home/x/logs"; those already there
    // are accepted.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace

// ---- Loggers -------------------------------------------------------------------------

namespace detail {

// Publishes like Published, but into the plain int that LoggerShared holds. It does not store the
// default itself: the Logger constructor has already done so.
struct LevelCvar : public ::Cvar::Cvar<Level> {
    LevelCvar(std::string name, std::string description, Level defaultLevel, std::atomic<int>& target)
        : ::Cvar::Cvar<Level>(NoRegistration{}, std::move(name), std::move(description), 0, defaultLevel), target_(target) {
        Register(ComposeDescription());
    }
    ::Cvar::ApplyResult OnValueChanged(Str::StringRef text) override {
        ::Cvar::ApplyResult result = ::Cvar::Cvar<Level>::OnValueChanged(text);
        // Relaxed order is enough, since the level only decides whether to log and guards no other
        // data.
        if (result.success) target_.store(static_cast<int>(value), std::memory_order_relaxed);
        return result;
    }

private:
    std::atomic<int>& target_;
};

LoggerShared::LoggerShared() : level(static_cast<int>(Level::NOTICE)) {}
// Defined here, where LevelCvar is complete, because destroying the unique_ptr needs the full
// type. The cvar goes before the level it refers to, as members are destroyed in reverse order.
LoggerShared::~LoggerShared() = default;

} // namespace detail

Logger::Logger(Str::StringRef name, Str::StringRef prefix, Level defaultLevel)
    : shared_(std::make_shared<detail::LoggerShared>()), name_(name.str()), prefix_(prefix.str()) {
    // Only WARNING and NOTICE are possible as starting levels: DEBUG and VERBOSE are raised to
    // NOTICE, so finer output has to be switched on through the cvar or SetLevel.
    Level level = defaultLevel == Level::WARNING ? Level::WARNING : Level::NOTICE;
    // Stored before the cvar exists, so a value applied while the cvar registers is not
    // overwritten by the default.
    shared_->level.store(static_cast<int>(level));
    shared_->cvar = std::make_unique<detail::LevelCvar>(
        "logs.logLevel." + name_, "Log::Level - logs from '" + name_ + "' below the level specified are filtered",
        level, shared_->level);
}

std::string Logger::Prefix(std::string message) const {
    if (prefix_.empty()) return message;
    return prefix_ + " " + message;
}

void Logger::SetLevel(Level level) {
    shared_->cvar->Set(level);
    // Also when the cvar name was taken by another logger and never connected.
    shared_->level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Logger Logger::WithoutSuppression() const {
    // The copy holds the same shared_ pointer, so a level change through either logger applies to
    // both.
    Logger copy = *this;
    copy.suppression_ = false;
    return copy;
}

void Logger::Dispatch(std::string text, Level level, Str::StringRef format) const {
    // The qualifier is needed: inside the class the plain name would find this member and not the
    // free function.
    Log::Dispatch(*this, std::move(text), level, format);
}

Logger& DefaultLogger() {
    // Created on first use and never destroyed, so code that logs during static initialisation or
    // shutdown still has a logger.
    static Logger* logger = new Logger("default");
    return *logger;
}

namespace {
// Created during static initialisation like every other logger, so its level
// cvar exists before anything can log.
Logger& defaultLoggerRegistration = DefaultLogger();
} // namespace

void Dispatch(const Logger& logger, std::string text, Level level, Str::StringRef format) {
    // Debug messages skip the filter, so repeated ones are all shown and take no records from
    // other messages.
    if (!logger.Suppressed() || level == Level::DEBUG || !suppressionEnabled.load()) {
        DispatchByLevel(std::move(text), level);
        return;
    }
    SuppressionBuffer& buffer = GetSuppressionBuffer();
    {
        std::unique_lock<std::mutex> lock(buffer.mutex);
        // Interval and limit are read once, so a cvar changed by another thread cannot alter them
        // halfway through a decision.
        const int interval = suppressionInterval.load();
        const int limit = suppressionCount.load();
        // Applies a changed buffer size and refills the list after ResetSuppression. New records
        // are unused; shrinking drops records from the end along with their counts.
        buffer.records.resize(static_cast<size_t>(suppressionBufferSize.load()));
        // The clock's readings wrap after 24.8 days: records are compared by
        // their age, and an unused one counts as the oldest.
        const int now = SuppressionNow();
        auto age = [now](const SuppressionRecord& record) {
            return record.count == 0 ? INT_MAX : Sys::MillisecondsBetween(record.time, now);
        };
        SuppressionRecord* oldest = &buffer.records.front();
        SuppressionRecord* match = nullptr;
        for (SuppressionRecord& record : buffer.records) {
            // Below the limit a record counts only within the interval after its first occurrence.
            // Once at the limit it stays live whatever its age, so the message remains suppressed
            // until its record is reused for another one.
            bool live = record.count >= limit || (record.count > 0 && age(record) < interval);
            if (live && record.format.size() == format.size() &&
                std::memcmp(record.format.data(), format.data(), format.size()) == 0) {
                match = &record;
                break;
            }
            // Picks the record to reuse if nothing matches. Unused ones have the greatest age, and
            // among equals the first is kept.
            if (age(record) > age(*oldest)) oldest = &record;
        }
        if (!match) {
            // Without a live match the count starts afresh. With an interval of 2000, a message
            // first seen at 0 and again at 2500 is counted from 1 again.
            oldest->format = format.str();
            oldest->count = 1;
            oldest->time = now;
        } else if (++match->count >= limit) {
            match->time = now;
            // With a limit of 10, occurrences 1 to 9 pass unchanged, the tenth passes with the
            // note below, and from the eleventh on they are dropped.
            if (match->count > limit) return;
            // The lock is released before dispatching, since a target may itself log through a
            // logger and would need this mutex again.
            lock.unlock();
            text += " [further messages like this will be suppressed]";
        }
    }
    DispatchByLevel(std::move(text), level);
}

void DispatchByLevel(std::string text, Level level) {
    switch (level) {
    case Level::DEBUG: text = "^5Debug: " + text; break;
    // IsWarning looks for exactly these eight characters to decide whether the log file is flushed
    // at once.
    case Level::WARNING: text = "^3Warn: " + text; break;
    case Level::VERBOSE:
    case Level::NOTICE: break;
    // A value outside the enumerators is dropped without output.
    default: return;
    }
    DispatchToTargets(Event{std::move(text)}, ALL_TARGETS);
}

void DispatchNotice(std::string text) { DispatchByLevel(std::move(text), Level::NOTICE); }

void RegisterTarget(TargetId id, Target* target) {
    if (id < 0 || id > 2) return;
    // Only the pointer is swapped. Events already waiting in the slot reach the new target with
    // the next message dispatched to it.
    targets[id].store(target);
}

void DispatchToTargets(const Event& event, int mask) {
    if (Sys::IsExiting()) return;
    Slot* slots = Slots();
    for (int id = 0; id < 3; ++id) {
        // A mask of 5, for example, selects slots 0 and 2 and leaves out the terminal.
        if (!(mask & (1 << id))) continue;
        Slot& slot = slots[id];
        std::lock_guard<std::recursive_mutex> lock(slot.mutex);
        // The event joins the backlog first and the target is given the whole queue, so a target
        // that becomes ready late still gets everything in order.
        slot.pending.push_back(event);
        Target* target = targets[id].load();
        bool consumed = target && target->Process(slot.pending);
        // A target that is missing or not ready keeps its events until there are more than 512.
        // The 513th clears the whole queue, itself included.
        if (consumed || slot.pending.size() > MAX_PENDING_EVENTS) slot.pending.clear();
    }
    // Reported outside every slot lock, so it cannot deadlock against a
    // target that dispatches from inside its own Process.
    if (int error = logFileWriteError.exchange(0))
        DispatchToTargets(Event{"^3Warn: Could not write to the log file: " + std::string(std::strerror(error))},
                          (1 << GRAPHICAL) | (1 << TTY));
}

void OpenLogFile(const std::string& homePath) {
    if (!logFileActive.load()) return;
    const std::string& name = logFileFilename.Get();
    // The steps after each call count on this not returning; fdopen, for instance, needs a valid
    // descriptor.
    auto fail = [&](const std::string& reason) { Sys::FatalError("Could not open log file %s: %s", name, reason); };
    // Checked before anything is created, so a refused name leaves no directories behind.
    if (!IsSafeRelativePath(name)) fail("invalid path");
    std::string path = homePath.empty() ? name : homePath + (homePath.back() == '/' ? "" : "/") + name;
    if (!CreateParents(path)) fail(std::strerror(errno));
    bool overwrite = logFileOverwrite.Get();
    // An explicit mode at open time: no umask games while other threads run.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND), 0600);
    if (fd < 0) fail(std::strerror(errno));
    // The mode only has to agree with the flags given to open; fdopen itself does not truncate,
    // O_TRUNC has already done that.
    FILE* file = fdopen(fd, overwrite ? "w" : "a");
    if (!file) {
        // Saved because close may change errno before the message is built.
        int error = errno;
        close(fd);
        fail(std::strerror(error));
    }
    std::unique_ptr<char[]> buffer;
    if (logFileForceFlush.Get()) {
        buffer.reset(new char[LOG_FILE_BUFFER_SIZE]);
        // setvbuf has to come before any other operation on the stream, hence before the backlog
        // is written.
        if (setvbuf(file, buffer.get(), _IOLBF, LOG_FILE_BUFFER_SIZE) != 0) {
            std::fclose(file);
            fail("could not set line buffering");
        }
    }
    Slot& slot = Slots()[LOGFILE];
    // Taken only now, so other threads can go on logging into the backlog while the file is being
    // opened.
    std::lock_guard<std::recursive_mutex> lock(slot.mutex);
    logFileTarget.SetFile(file, std::move(buffer));
    // What was logged before goes in now, so it is there even if nothing
    // else is logged before the process ends.
    if (!slot.pending.empty() && logFileTarget.Process(slot.pending)) slot.pending.clear();
}

FILE* LogFileStream() {
    Slot& slot = Slots()[LOGFILE];
    // The lock covers reading the pointer, not what the caller then does with the stream.
    std::lock_guard<std::recursive_mutex> lock(slot.mutex);
    return logFileTarget.File();
}

void FlushLogFile() {
    Slot& slot = Slots()[LOGFILE];
    std::lock_guard<std::recursive_mutex> lock(slot.mutex);
    logFileTarget.Flush();
}

void SetSuppressionClock(MillisecondClock clock) { suppressionClock.store(clock); }

void ResetSuppression() {
    SuppressionBuffer& buffer = GetSuppressionBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    // The next filtered message sizes the list again, with every record unused.
    buffer.records.clear();
}

} // namespace Log
