// Scripting commands on any text: math, if, cycle, random, toggle, aliases
// and delays never crash or overflow, whatever their arguments. The text
// runs through the command buffer for 500 commands; then four frames go by
// on a clock that jumps from a millisecond to a quarter of an hour, so that
// the delays fall due and run from the buffer.
#include <cstdlib>
#include <set>
#include <string>

#include "CommandSetup.h"
#include "LogSink.h"
#include "engine/core/Command.h"
#include "engine/core/DelayedCommands.h"

namespace {

// Only these, and aliases, run: the other registered commands touch files,
// the network or end the process. Names in lower case, as they are looked up.
const std::set<std::string>& Allowed() {
    static const std::set<std::string> allowed = {"vstr", "echo", "random", "concat", "math", "if", "toggle",
                                                  "cycle", "alias", "unalias", "clearaliases", "listaliases",
                                                  "delay", "undelay", "undelayall", "set"};
    return allowed;
}

// What the commands print goes nowhere; what they queue to run next goes in
// front of the buffer, as the default environment's does.
class QuietEnv : public Cmd::Environment {
public:
    void Print(Str::StringRef) override {}
    void ExecuteNext(Str::StringRef text, bool parseCvars) override {
        Cmd::InsertCommandText(text, parseCvars, this, false);
    }
};

int64_t now = 0;
int64_t Clock() { return now; }

// The buffer runs what falls due with no filter of ours: only the allowed
// commands (and aliases, made later) are left registered. Delays that queue
// themselves again are cut at a budget a run, of the order of the 500
// commands the text itself gets. The buffer splits the text itself: a copy
// of every command of the text into a queue of ours, and a parse of each to
// look its name up against a list, took half of each input's time.
FuzzCommands::AliasNames* Setup() {
    FuzzLog::DropAllSlots();
    FuzzCommands::KeepOnly(Allowed());
    FuzzCommands::LimitBuffer(250);
    Cmd::SetDelayClock(&Clock);
    return new FuzzCommands::AliasNames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzCommands::AliasNames* aliases = Setup();
    static QuietEnv env;
    now = 0;
    Cmd::InsertCommandText(std::string(reinterpret_cast<const char*>(data), size), false, &env, true);
    // Two runs of the buffer's budget; text that queues itself for ever
    // stops there.
    Cmd::ExecuteCommandBuffer();
    Cmd::ExecuteCommandBuffer();
    Cmd::ClearCommandBuffer();
    // Frames 1 ms, 100 ms, 10 s and 1000 s apart: delays in frames and in
    // time fall due.
    for (int64_t step = 1000000; step <= 1000000000000; step *= 100) {
        now += step;
        Cmd::RunDelayedCommands();
        Cmd::ExecuteCommandBuffer();
    }
    Cmd::ClearCommandBuffer();
    Cmd::ExecuteCommand("undelayAll", false, &env);
    aliases->RemoveMade(&env);
    return 0;
}
