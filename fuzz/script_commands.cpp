// Scripting commands on any text: math, if, cycle, random, toggle, aliases
// and delays never crash or overflow, whatever their arguments.
#include <cstdlib>
#include <deque>
#include <set>
#include <string>

#include "engine/core/Command.h"
#include "engine/core/DelayedCommands.h"

namespace {

// Only these, and aliases, run: the other registered commands touch files,
// the network or end the process.
const std::set<std::string>& Allowed() {
    static const std::set<std::string> allowed = {"vstr", "echo", "random", "concat", "math", "if", "toggle",
                                                  "cycle", "alias", "unalias", "clearAliases", "listAliases",
                                                  "delay", "undelay", "undelayAll", "set"};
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

int64_t FixedClock() { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cmd::SetDelayClock(&FixedClock);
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
    Cmd::ExecuteCommand("undelayAll", false, &env);
    Cmd::ExecuteCommand("clearAliases", false, &env);
    return 0;
}
