// The console command language: argument lists, quoting, the command
// registry with its environments, and the command buffer.
// Everything but the buffer's queueing functions belongs to the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/String.h"

namespace Cmd {

// ---- Command text ---------------------------------------------------------

// One tokenised command: argument 0 is the command name; the list may be empty.
class Args {
public:
    Args() = default;
    explicit Args(Str::StringRef command);
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}

    int Argc() const { return static_cast<int>(args_.size()); }
    // 0 <= i < Argc(); anything else is a programmer error.
    const std::string& Argv(int i) const { return args_[static_cast<size_t>(i)]; }
    // Arguments start.. joined by single blanks, unquoted / escaped.
    std::string ConcatArgs(int start) const;
    std::string EscapedArgs(int start) const;

    const std::vector<std::string>& ArgVector() const { return args_; }
    std::vector<std::string>::const_iterator begin() const { return args_.begin(); }
    std::vector<std::string>::const_iterator end() const { return args_.end(); }

private:
    std::vector<std::string> args_;
};

// Text that the tokeniser reads back as exactly one argument equal to text.
std::string Escape(Str::StringRef text);

// Position just behind the separator ending the first command in [begin, end),
// or end when the text holds a single command.
const char* FindCommandEnd(const char* begin, const char* end);

// Replaces each $name$ outside block comments by the escaped cvar value.
// Reads cvars: main thread only.
std::string SubstituteCvars(Str::StringRef text);

// Advances pos over separators and comments. True when something was skipped
// or pos is at end.
bool SkipSpacesAndComments(const char*& pos, const char* end);

bool IsValidCmdName(Str::StringRef name);

// ---- Commands and their environment ---------------------------------------

enum : uint32_t {
    CMD_BASE = 0x1,
    CMD_CVAR = 0x2,
    CMD_ALIAS = 0x4,
    CMD_SYSTEM = 0x8,
    CMD_RENDERER = 0x10,
    CMD_AUDIO = 0x20,
    CMD_SGAME_VM = 0x40,
    CMD_CGAME_VM = 0x80,
    CMD_KEY_BINDING = 0x100,
    CMD_OLD_STYLE = 0x80000000u,
};

using CompletionItem = std::pair<std::string, std::string>;
using CompletionResult = std::vector<CompletionItem>;

// Where the running command's output and deferred text go.
class Environment {
public:
    virtual ~Environment() = default;
    virtual void Print(Str::StringRef text) = 0;
    virtual void ExecuteNext(Str::StringRef text, bool parseCvars) = 0;
};

// Prints as notices to every log target; deferred text goes to the front of
// the command buffer.
class DefaultEnvironment : public Environment {
public:
    void Print(Str::StringRef text) override;
    void ExecuteNext(Str::StringRef text, bool parseCvars) override;
};

Environment* GetEnv();

// Output that a user or script asked for by running a command: to the running
// command's environment (the consoles and the log, or an rcon answer), never
// through the spam filter, so a listing is printed whole. Messages about what
// the engine does go through a logger instead. Without values the text goes
// out unformatted.
void Print(Str::StringRef text);
template <typename Arg, typename... Args> void Print(Str::StringRef format, const Arg& arg, const Args&... args) {
    Print(Str::Format(format, arg, args...));
}

class CmdBase {
public:
    explicit CmdBase(uint32_t flags) : flags_(flags) {}
    virtual ~CmdBase() = default;
    virtual void Run(const Args& args) const = 0;
    virtual CompletionResult Complete(int argNum, const Args& args, const std::string& prefix) const;

    uint32_t GetFlags() const { return flags_; }

protected:
    // Without values the text goes out unformatted.
    void Print(Str::StringRef text) const { GetEnv()->Print(text); }
    template <typename Arg, typename... Args>
    void Print(Str::StringRef format, const Arg& arg, const Args&... args) const {
        GetEnv()->Print(Str::Format(format, arg, args...));
    }
    void PrintUsage(const Args& args, Str::StringRef syntax, Str::StringRef description = "") const;

private:
    uint32_t flags_;
};

// A command that registers itself when constructed and stays for the life of
// the process.
class StaticCmd : public CmdBase {
protected:
    StaticCmd(std::string name, uint32_t flags, std::string description);
};

struct CommandRecord {
    std::string description;
    const CmdBase* cmd;
};

// Warns and ignores invalid or duplicate names.
void AddCommand(const std::string& name, const CmdBase& cmd, std::string description);
void RemoveCommand(const std::string& name);
bool CommandExists(const std::string& name);
void ChangeDescription(const std::string& name, std::string description);
// The description of the registered command of that name, or null, for a
// caller that changes it often: the pointer stays valid while
// CommandRemovals() is unchanged.
std::string* FindDescription(const std::string& name);
uint64_t CommandRemovals();
// The registered command of that name (any ASCII case), or null.
const CommandRecord* FindCommand(const std::string& name);
// Visits every record in registry order.
template <typename F> void ForEachCommand(F&& f);

// Runs one command now; env may be null. Exceptions of Run pass through after
// the environment has been reset.
void ExecuteCommand(Str::StringRef command, bool parseCvars = false, Environment* env = nullptr);

CompletionResult CompleteArgument(const Args& args, int argNum);
CompletionResult CompleteCommandNames(Str::StringRef prefix);
void AddToCompletion(CompletionResult& result, Str::StringRef prefix, const CompletionResult& candidates);

// What runs when a command name is unknown (the application installs it).
using UnknownCommandHandler = void (*)(const Args& args);
void SetUnknownCommandHandler(UnknownCommandHandler handler);

// The arguments of the command being executed, for the legacy accessors.
void SetCurrentArgs(const Args& args);
void SaveCurrentArgs();
void RestoreCurrentArgs();
const Args& GetCurrentArgs();

// ---- Command buffer (any thread may queue) --------------------------------

void InsertCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool atEnd);
void AppendCommandText(Str::StringRef text, bool parseCvars = false);
// Text a person or the system sends to stop or steer the program: a line
// typed at a console, a termination signal's "quit", the commands a second
// instance forwards. Before the next command is taken it goes to the front,
// in the order such texts came: in front of everything queued earlier, also
// of what the command running when it came queues to run next, so a chain
// that never ends cannot hold it back. Never refused for the buffer's size.
// Any thread.
void InsertUrgentText(Str::StringRef text, bool parseCvars);
// A typed line is urgent text.
inline void InsertTerminalText(Str::StringRef text, bool parseCvars) { InsertUrgentText(text, parseCvars); }
// Main thread: runs queued commands until the buffer is empty, or until this
// run has run `commandsPerExecution` commands or `bytesPerExecution` bytes of
// command text: then the rest stays queued, in its order, for the next run
// (the frame loop runs the buffer every frame). Text that keeps queueing
// itself thus costs each frame a bounded share and stays stoppable: urgent
// text goes in front of it. The first time a chain of commands outlasts a
// run, a warning names the command that started it.
void ExecuteCommandBuffer();
// Main thread, start-up: runs queued commands until the buffer is empty,
// whatever their number, so that start-up scripts run whole in their place
// (before the command line's cvars). A run still going after
// `startupRunMilliseconds` can only be a chain that never ends: a warning
// names it and the rest stays queued for the frames, as after a frame's run.
void ExecuteCommandBufferToEnd();
// Queued entries that carry env go on in the default environment: a caller
// whose temporary environment ends while its text still waits calls this
// first.
void ForgetEnvironment(const Environment* env);
// One run of 20,000 commands of an alias that queues itself took 6.7 ms in a
// release build (bench_command_buffer), so a runaway leaves frames going.
constexpr uint64_t MAX_COMMANDS_PER_EXECUTION = 20000;
constexpr uint64_t MAX_BYTES_PER_EXECUTION = 4 << 20;
// Text that would make the buffer hold more than this is refused with a
// warning: only text that queues more of itself than it runs gets there.
constexpr uint64_t MAX_HELD_BYTES = 256 << 20;
// A start-up run's bound. A configuration of 25,000 "seta" lines runs in
// 0.9 s under the sanitizers, so only a runaway meets it.
constexpr uint64_t MAX_STARTUP_RUN_MILLISECONDS = 10000;
struct BufferLimits {
    uint64_t commandsPerExecution = MAX_COMMANDS_PER_EXECUTION;
    uint64_t bytesPerExecution = MAX_BYTES_PER_EXECUTION;
    uint64_t heldBytes = MAX_HELD_BYTES;
    uint64_t startupRunMilliseconds = MAX_STARTUP_RUN_MILLISECONDS;
};
// Tests lower the bounds; a 0 field restores its default.
void SetBufferLimits(const BufferLimits& limits);
// Drops every queued command (fuzzers: each input starts from an empty
// buffer, also behind text that queues itself for ever).
void ClearCommandBuffer();
// Number of queued commands (tests and diagnostics).
size_t CommandBufferSize();

namespace detail {
// FindCommandEnd that also tells whether a separator ended the command.
const char* FindCommandEnd(const char* begin, const char* end, bool& separated);
using CommandMapVisitor = void (*)(void* ctx, const std::string& name, const CommandRecord& record);
void VisitCommands(void* ctx, CommandMapVisitor visitor);
} // namespace detail

template <typename F> void ForEachCommand(F&& f) {
    detail::VisitCommands(&f, [](void* ctx, const std::string& name, const CommandRecord& record) {
        (*static_cast<F*>(ctx))(name, record);
    });
}

} // namespace Cmd

// ---- Legacy function interface --------------------------------------------

// One of four rotating static buffers; main thread only.
const char* Cmd_QuoteString(const char* text);
int Cmd_ArgCount();
// Argument i cut to 1023 bytes, or "" for an index outside the arguments or
// past the 100 copy slots.
const char* Cmd_ArgValue(int i);
void Cmd_PrintUsage(const char* syntax);
using xcommand_t = void (*)();
void Cmd_AddCallbackCommand(const std::string& name, xcommand_t function);
void Cmd_RemoveCallbackCommand(const std::string& name);
