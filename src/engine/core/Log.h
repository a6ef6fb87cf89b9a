// Named loggers with levels. Callable from any thread.
#pragma once

#include <atomic>
#include <string>

#include "common/String.h"

namespace Log {

enum class Level : int { DEBUG = 0, VERBOSE = 1, NOTICE = 2, WARNING = 3 };

// Sends finished text at a level, with its level prefix, to every target.
void DispatchByLevel(std::string text, Level level);
// Command output and echoes: notice level, no logger, no spam filter.
void DispatchNotice(std::string text);

class Logger {
public:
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
    bool WillLog(Level level) const { return static_cast<int>(level) >= level_.load(std::memory_order_relaxed); }
    void SetLevel(Level level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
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

    std::string name_;
    std::string prefix_;
    std::atomic<int> level_;
};

// The "default" logger, for code without a logger of its own.
Logger& DefaultLogger();

template <typename... Args> void Warn(Str::StringRef format, const Args&... args) { DefaultLogger().Warn(format, args...); }
template <typename... Args> void Notice(Str::StringRef format, const Args&... args) { DefaultLogger().Notice(format, args...); }
template <typename... Args> void Verbose(Str::StringRef format, const Args&... args) { DefaultLogger().Verbose(format, args...); }
template <typename... Args> void Debug(Str::StringRef format, const Args&... args) { DefaultLogger().Debug(format, args...); }

} // namespace Log
