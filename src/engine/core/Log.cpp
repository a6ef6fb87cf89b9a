// Logger front end. Until the log targets exist, everything goes to stderr.
#include "engine/core/Log.h"

#include <cstdio>
#include <mutex>

#include "engine/core/Errors.h"

namespace Log {

namespace {
std::mutex& OutputMutex() {
    static std::mutex m;
    return m;
}
const char* LevelPrefix(Level level) {
    switch (level) {
    case Level::WARNING: return "^3Warn: ";
    case Level::DEBUG: return "^5Debug: ";
    default: return "";
    }
}
} // namespace

void DispatchByLevel(std::string text, Level level) {
    int l = static_cast<int>(level);
    if (l < 0 || l > 3 || Sys::IsExiting()) return;
    std::string line = LevelPrefix(level) + text;
    std::lock_guard<std::mutex> lock(OutputMutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void DispatchNotice(std::string text) {
    DispatchByLevel(std::move(text), Level::NOTICE);
}

Logger::Logger(Str::StringRef name, Str::StringRef prefix, Level defaultLevel)
    : name_(name.str()), prefix_(prefix.str()), level_(static_cast<int>(defaultLevel)) {}

std::string Logger::Prefix(std::string message) const {
    if (prefix_.empty()) return message;
    return prefix_ + " " + message;
}

void Logger::Dispatch(std::string text, Level level, Str::StringRef) const {
    DispatchByLevel(std::move(text), level);
}

Logger& DefaultLogger() {
    static Logger logger("default");
    return logger;
}

} // namespace Log
