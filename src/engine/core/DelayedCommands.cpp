// delay, undelay and undelayAll, and the per-frame run of due delays.
#include "engine/core/DelayedCommands.h"

#include <chrono>
#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/LegacyString.h"

namespace Cmd {

// Holds commands back until a clock time or a frame count is reached, then hands them to the
// command buffer. The console commands add and remove entries in the list inside State(), and
// RunDelayedCommands walks that list once per call. An entry carries either targetTime or
// targetFrame, and frameBased tells the walk which of the two counts; the other stays 0.
struct DelayedCommand {
    std::string name;
    std::string command;
    int64_t targetTime;
    int32_t targetFrame;
    int32_t frameBased;
};

namespace {

constexpr int64_t NANOSECONDS_PER_MILLISECOND = 1000000;

struct DelayState {
    std::vector<DelayedCommand> pending;
    int32_t frameCounter = 0;
    DelayClock clock = nullptr;
};

// A function-local static is built on first use, so the state is ready whenever it is first asked
// for, static initialisation included.
DelayState& State() {
    static DelayState state;
    return state;
}

int64_t Now() {
    DelayState& state = State();
    if (state.clock) return state.clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

CompletionResult CompleteDelayNames(const std::string& prefix) {
    CompletionResult result;
    // Names are not made unique: two pending delays with the same fitting name give two entries.
    for (const DelayedCommand& delay : State().pending)
        if (Str::IsIPrefix(prefix, delay.name)) result.push_back({delay.name, ""});
    return result;
}

class DelayCmd : public StaticCmd {
public:
    DelayCmd() : StaticCmd("delay", CMD_BASE, "executes a command after a delay") {}

    void Run(const Args& args) const override {
        if (args.Argc() < 3) {
            PrintUsage(args,
                       "delay (name) <delay in milliseconds> <command>\n  delay (name) <delay in frames>f <command>",
                       "executes <command> after the delay");
            return;
        }
        std::string name, delayText, command;
        // A first argument that starts with a digit is the delay itself and the entry stays
        // unnamed: in "delay 50f say hi" the delay is 50f and the command starts at argument 2. A
        // name therefore cannot start with a digit, while "-5" is taken as a name.
        if (!args.Argv(1).empty() && IsDigit(args.Argv(1)[0])) {
            delayText = args.Argv(1);
            command = args.EscapedArgs(2);
        } else {
            name = args.Argv(1);
            delayText = args.Argv(2);
            command = args.EscapedArgs(3);
        }
        bool frames = !delayText.empty() && delayText.back() == 'f';
        // The suffix has to go before ParseInt sees the text, so 50f is read as 50 with frames
        // set.
        if (frames) delayText.pop_back();
        int amount;
        if (!Str::ParseInt(amount, delayText) || amount <= 0) {
            Print("delay: the delay must be a positive integer");
            return;
        }
        DelayState& state = State();
        if (frames) {
            // In 64 bits: a huge frame count must not wrap into the past.
            int64_t target = static_cast<int64_t>(state.frameCounter) + amount;
            if (target > INT32_MAX) target = INT32_MAX;
            state.pending.push_back({name, command, 0, static_cast<int32_t>(target), 1});
        } else {
            // The constant is an int64_t, so the product is computed in 64 bits: 5000 ms become
            // 5000000000 ns, which would not fit an int.
            state.pending.push_back({name, command, Now() + amount * NANOSECONDS_PER_MILLISECOND, 0, 0});
        }
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        if (argNum == 1) return CompleteDelayNames(prefix);
        return {};
    }
};

class UndelayCmd : public StaticCmd {
public:
    UndelayCmd() : StaticCmd("undelay", CMD_BASE, "removes named /delay commands") {}

    void Run(const Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "<name> (command)",
                       "removes all commands with <name> in them.\nif (command) is specified, the removal will be "
                       "limited only to delays whose commands contain (command).");
            return;
        }
        std::string filter = args.Argc() == 2 ? "" : args.EscapedArgs(2);
        const std::string& name = args.Argv(1);
        auto& pending = State().pending;
        std::vector<DelayedCommand> kept;
        for (DelayedCommand& delay : pending) {
            // An entry goes only when both its name and its command fit. The name is searched for
            // as a substring, so "undelay ab" also reaches a delay called cab.
            bool matches = Q_stristr(delay.name.c_str(), name.c_str()) &&
                           Q_stristr(delay.command.c_str(), filter.c_str());
            if (!matches) kept.push_back(std::move(delay));
        }
        // The survivors keep their order. Matching entries were left behind in the old vector and
        // are destroyed with its contents here.
        pending = std::move(kept);
    }

    CompletionResult Complete(int argNum, const Args&, const std::string& prefix) const override {
        if (argNum == 1) return CompleteDelayNames(prefix);
        return {};
    }
};

class UndelayAllCmd : public StaticCmd {
public:
    UndelayAllCmd() : StaticCmd("undelayAll", CMD_BASE, "removes all the pending /delay commands") {}

    void Run(const Args&) const override { State().pending.clear(); }
};

DelayCmd delayRegistration;
UndelayCmd undelayRegistration;
UndelayAllCmd undelayAllRegistration;

} // namespace

void RunDelayedCommands() {
    DelayState& state = State();
    ++state.frameCounter;
    // One reading serves the whole walk, so the timed delays are all judged against the same
    // instant.
    int64_t now = Now();
    // Commands appended here only run later, from the buffer, so the list
    // cannot change under this walk.
    std::vector<DelayedCommand> kept;
    for (DelayedCommand& delay : state.pending) {
        // The frame test is strict and the counter has already been raised: a delay of 1f queued
        // at counter 10 gets target 11, is kept when the counter is 11 and is taken at 12.
        bool due = delay.frameBased ? delay.targetFrame < state.frameCounter : delay.targetTime <= now;
        if (due) {
            // Due commands are appended in the order they were queued, not in the order of their
            // targets.
            AppendCommandText(delay.command, true);
        } else {
            kept.push_back(std::move(delay));
        }
    }
    state.pending = std::move(kept);
}

void SetDelayClock(DelayClock clock) { State().clock = clock; }

} // namespace Cmd
