// Runs one command in an environment that records what it prints (tests).
#pragma once

#include <string>
#include <vector>

#include "engine/core/Command.h"

namespace TestSupport {

// Records printed text; text the command defers is dropped.
class RecordingEnv : public Cmd::Environment {
public:
    void Print(Str::StringRef text) override { printed.push_back(text.str()); }
    void ExecuteNext(Str::StringRef, bool) override {}
    std::vector<std::string> printed;
};

// Runs the command at once (not through the buffer) and returns its output.
inline std::vector<std::string> RunCommand(const std::string& command) {
    RecordingEnv env;
    Cmd::ExecuteCommand(command, false, &env);
    return env.printed;
}

} // namespace TestSupport
