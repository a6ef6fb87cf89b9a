// Stand-ins for the drop error, the fatal error and the "cl_shownet" cvar that
// the message coders need. Each is one function, so the real core services can
// replace them in one place. Main thread only.
#pragma once

#include <stdexcept>
#include <string>

#include "common/String.h"

namespace NetSeam {

// Thrown by Drop: ends the current game, not the program.
class DropError : public std::runtime_error {
public:
    explicit DropError(const std::string& message) : std::runtime_error(message) {}
};

// Ends the current game with the message; never returns.
[[noreturn]] void Drop(std::string message);
// Logs the message and ends the process with status 1; never returns.
[[noreturn]] void Fatal(std::string message);

template <typename... Args> [[noreturn]] void Drop(Str::StringRef format, const Args&... args) {
    Drop(Str::Format(format, args...));
}
template <typename... Args> [[noreturn]] void Fatal(Str::StringRef format, const Args&... args) {
    Fatal(Str::Format(format, args...));
}

// Value of the network trace setting ("cl_shownet"); 0 until set.
int ShowNet();
void SetShowNet(int value);

} // namespace NetSeam
