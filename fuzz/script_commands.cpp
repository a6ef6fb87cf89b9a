// Scripting commands on any text: math, if, cycle, random, toggle, aliases
// and delays never crash or overflow, whatever their arguments. After the
// text, four frames go by on a clock that jumps from a millisecond to a
// quarter of an hour, so that the delays fall due and run from the command
// buffer.
#include <cstdlib>
#include <deque>
#include <set>
#include <string>

#include "CommandSetup.h"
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

struct Pending {
    std::string text;
    bool parseCvars;
};

class QueueEnv : public Cmd::Environment {
public:
    void Print(Str::StringRef) override {}
    void ExecuteNext(Str::StringRef text, bool parseCvars) override { queue.push_front({text.str(), parseCvars}); }
    std::deque<Pending> queue;
};

bool MayRun(const std::string& command) {
    Cmd::Args args(command);
    if (args.Argc() == 0) return false;
    const Cmd::CommandRecord* record = Cmd::FindCommand(args.Argv(0));
    if (!record) return false;
    return (record->cmd->GetFlags() & Cmd::CMD_ALIAS) || Allowed().count(Str::ToLower(args.Argv(0))) != 0;
}

int64_t now = 0;
int64_t Clock() { return now; }

// The buffer runs what falls due with no filter of ours: only the allowed
// commands (and aliases, made later) are left registered. Delays that queue
// themselves again are cut at a budget a frame, of the order of the 500
// steps the text itself gets.
void KeepOnlyAllowed() {
    FuzzCommands::KeepOnly(Allowed());
    FuzzCommands::LimitBuffer(250);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (KeepOnlyAllowed(), true);
    (void)ready;
    now = 0;
    Cmd::SetDelayClock(&Clock);
    // A new buffer pass: per-pass limits start afresh for every input.
    Cmd::ExecuteCommandBuffer();
    QueueEnv env;
    env.queue.push_back({std::string(reinterpret_cast<const char*>(data), size), false});
    for (int steps = 0; steps < 500 && !env.queue.empty(); ++steps) {
        Pending next = std::move(env.queue.front());
        env.queue.pop_front();
        const char* pos = next.text.data();
        const char* end = pos + next.text.size();
        std::deque<std::string> commands;
        do {
            bool separated = false;
            const char* after = Cmd::detail::FindCommandEnd(pos, end, separated);
            commands.emplace_back(pos, separated ? after - 1 : after);
            pos = after;
        } while (pos < end);
        // Deferred text goes in front of the rest of this text, as in the buffer.
        for (auto it = commands.rbegin(); it != commands.rend(); ++it) env.queue.push_front({*it, next.parseCvars});
        Pending command = std::move(env.queue.front());
        env.queue.pop_front();
        std::string text = command.parseCvars ? Cmd::SubstituteCvars(command.text) : command.text;
        if (MayRun(text)) Cmd::ExecuteCommand(text, false, &env);
    }
    // Frames 1 ms, 100 ms, 10 s and 1000 s apart: delays in frames and in
    // time fall due.
    for (int64_t step = 1000000; step <= 1000000000000; step *= 100) {
        now += step;
        Cmd::RunDelayedCommands();
        Cmd::ExecuteCommandBuffer();
    }
    Cmd::ClearCommandBuffer();
    Cmd::ExecuteCommand("undelayAll", false, &env);
    Cmd::ExecuteCommand("clearAliases", false, &env);
    return 0;
}
