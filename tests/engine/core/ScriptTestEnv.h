// Runs command lines through the command buffer and records what they print.
#pragma once

#include <string>
#include <vector>

#include "engine/core/Command.h"

namespace ScriptTest {

// Output is recorded; deferred text goes to the front of the buffer with this
// environment, as the default environment does with itself.
class RecordingEnv : public Cmd::Environment {
public:
    void Print(Str::StringRef text) override { printed.push_back(text.str()); }
    void ExecuteNext(Str::StringRef text, bool parseCvars) override {
        Cmd::InsertCommandText(text, parseCvars, this, false);
    }
    std::vector<std::string> printed;
};

// One line queued at the end of the buffer, then the whole buffer run.
inline std::vector<std::string> RunLine(const std::string& line) {
    RecordingEnv env;
    Cmd::InsertCommandText(line, false, &env, true);
    Cmd::ExecuteCommandBuffer();
    Cmd::ForgetEnvironment(&env);
    return env.printed;
}

using Lines = std::vector<std::string>;

} // namespace ScriptTest
