// Named loggers with levels, the spam filter and the three log targets.
// Logging is callable from any thread.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/String.h"

namespace Log {

enum class Level : int { DEBUG = 0, VERBOSE = 1, NOTICE = 2, WARNING = 3 };

// "debug"/"all", "verbose", "notice"/"info", "warning"/"warn", exactly.
bool ParseLevel(Str::StringRef text, Level& level);
const char* LevelName(Level level);

// One finished message: level prefix, logger prefix, text and any
// suppression suffix, without a trailing newline.
struct Event {
    std::string text;
};

// A log output. Process is called with its slot's lock held, from any thread
// that logs; it returns true when it consumed the events, false to keep them
// for a later call. It must not log through its own slot.
class Target {
public:
    virtual ~Target() = default;
    virtual bool Process(const std::vector<Event>& events) = 0;
};

enum TargetId : int { GRAPHICAL = 0, TTY = 1, LOGFILE = 2 };
constexpr int ALL_TARGETS = 7;
// More events than this waiting for a target that is not ready are dropped.
constexpr size_t MAX_PENDING_EVENTS = 512;

// Stores the target for a slot (a later call replaces it).
void RegisterTarget(TargetId id, Target* target);
// Hands the event to every target whose bit (1 << slot) is set in mask.
// Nothing is queued once the process is exiting.
void DispatchToTargets(const Event& event, int mask);
// Adds the level prefix and sends the text to all targets.
void DispatchByLevel(std::string text, Level level);
// Command output and echoes: notice level, no logger, no spam filter.
void DispatchNotice(std::string text);

namespace detail {
struct LevelCvar;
// What copies of a logger share: the level, published for lock-free reads
// from any thread, and the level cvar that sets it.
struct LoggerShared {
    std::atomic<int> level;
    std::unique_ptr<LevelCvar> cvar;
    LoggerShared();
    ~LoggerShared();
};
} // namespace detail

class Logger {
public:
    // Registers the level cvar "logs.logLevel.<name>".
    Logger(Str::StringRef name, Str::StringRef prefix = "", Level defaultLevel = Level::NOTICE);

    template <typename... Args> void Warn(Str::StringRef format, const Args&... args) const {
        Emit(Level::WARNING, format, args...);
    }
    template <typename... Args> void Notice(Str::StringRef format, const Args&... args) const {
        Emit(Level::NOTICE, format, args...);
    }
    template <typename... Args> void Verbose(Str::StringRef format, const Args&... args) const {
        Emit(Level::VERBOSE, format, args...);
    }
    template <typename... Args> void Debug(Str::StringRef format, const Args&... args) const {
        Emit(Level::DEBUG, format, args...);
    }

    // Prefix, one blank and the message; the message alone without a prefix.
    std::string Prefix(std::string message) const;
    bool WillLog(Level level) const {
        return static_cast<int>(level) >= shared_->level.load(std::memory_order_relaxed);
    }
    // Sets the level cvar through the registry. Main thread only.
    void SetLevel(Level level);
    // A copy sharing the level whose messages skip the spam filter.
    Logger WithoutSuppression() const;
    bool Suppressed() const { return suppression_; }
    const std::string& Name() const { return name_; }

private:
    template <typename... Args> void Emit(Level level, Str::StringRef format, const Args&... args) const {
        if (!WillLog(level)) return;
        if constexpr (sizeof...(Args) == 0) {
            Dispatch(Prefix(format.str()), level, format);
        } else {
            Dispatch(Prefix(Str::Format(format, args...)), level, format);
        }
    }
    void Dispatch(std::string text, Level level, Str::StringRef format) const;

    std::shared_ptr<detail::LoggerShared> shared_;
    std::string name_;
    std::string prefix_;
    bool suppression_ = true;
};

// The spam filter, then DispatchByLevel.
void Dispatch(const Logger& logger, std::string text, Level level, Str::StringRef format);

// The "default" logger, for code without a logger of its own.
Logger& DefaultLogger();

template <typename... Args> void Warn(Str::StringRef format, const Args&... args) { DefaultLogger().Warn(format, args...); }
template <typename... Args> void Notice(Str::StringRef format, const Args&... args) { DefaultLogger().Notice(format, args...); }
template <typename... Args> void Verbose(Str::StringRef format, const Args&... args) { DefaultLogger().Verbose(format, args...); }
template <typename... Args> void Debug(Str::StringRef format, const Args&... args) { DefaultLogger().Debug(format, args...); }

// The log file "logs.logFile.filename" below homePath, opened as the
// "logs.logFile.*" cvars say (none when inactive). Main thread, at start-up;
// failure is fatal. The file is created readable by its owner only: the log
// may hold what the user typed, secrets included.
void OpenLogFile(const std::string& homePath);
// With "logs.logFile.forceFlush" the stream is line-buffered with a buffer
// of this many bytes.
constexpr size_t LOG_FILE_BUFFER_SIZE = 8192;
// The open log file's stream, or null.
FILE* LogFileStream();

// Writes what the log file holds in its buffer to the disk, so a crash or a
// kill loses nothing logged before. Called once a frame and on drops; warnings
// are flushed as they are written. Any thread.
void FlushLogFile();

// Ends a line of output with one newline: a message that already ends in one
// leaves no empty line after it.
void TerminateLine(std::string& text);

// Milliseconds for the spam filter; null restores the engine clock (tests).
using MillisecondClock = int (*)();
void SetSuppressionClock(MillisecondClock clock);
// Forgets every message the spam filter has seen (tests, between cases).
void ResetSuppression();

} // namespace Log
