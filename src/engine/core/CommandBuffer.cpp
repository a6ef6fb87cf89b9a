// The command buffer: command texts waiting to run on the main thread.
#include "engine/core/Command.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/core/Log.h"

namespace Cmd {

namespace {

// A chain: the commands one command from outside led to, through the text
// each of them queued (a script's lines, an alias body, a "vstr" target).
// Named after its first command for the warning when it outlasts one run.
struct Chain {
    std::string start;
    bool warned = false;
};

// One queued text, split into its commands as they run: splitting when the
// text is queued cost a string and a buffer entry per command (a 10,000-line
// script spent a quarter of its time there). The commands ahead of pos have
// run; text queued in front of this entry runs before the rest of it, as it
// would before the later commands queued one by one.
struct BufferEntry {
    std::string text;
    size_t pos;
    Environment* env;
    bool parseCvars;
    bool fromTerminal;
    // Null for text from outside: each of its commands starts a chain.
    std::shared_ptr<Chain> chain;
};

// What an entry holds in memory, for the bound on what the buffer holds.
uint64_t HeldBytes(const BufferEntry& entry) { return entry.text.size() + sizeof(BufferEntry); }

struct CommandBuffer {
    std::mutex mutex;
    std::deque<BufferEntry> entries;
    uint64_t heldBytes = 0;
};

CommandBuffer& GetBuffer() {
    static CommandBuffer* buffer = new CommandBuffer;
    return *buffer;
}

std::atomic<uint64_t> limits[3] = {{MAX_COMMANDS_PER_EXECUTION}, {MAX_BYTES_PER_EXECUTION}, {MAX_HELD_BYTES}};
enum Limit { COMMANDS, BYTES, HELD };

// The command this thread is running, if any: what it queues belongs to its
// chain. A command from outside gets a chain only once it queues something:
// most commands queue nothing.
struct Running {
    const std::string* command;
    std::shared_ptr<Chain>* chain;
};
thread_local Running* running = nullptr;

class RunningScope {
public:
    explicit RunningScope(Running* current) : saved_(running) { running = current; }
    ~RunningScope() { running = saved_; }

private:
    Running* saved_;
};

std::shared_ptr<Chain> ChainOfRunningCommand() {
    std::shared_ptr<Chain>& chain = *running->chain;
    if (!chain) {
        const std::string& command = *running->command;
        size_t start = std::min(command.size(), command.find_first_not_of(" \t"));
        chain = std::make_shared<Chain>(Chain{command.substr(start, 64), false});
    }
    return chain;
}

// The run ended on its budget with this entry next: the chain it belongs to
// goes on in the next run. Said once per chain, as an endless loop would say
// it every frame.
void WarnWaiting(Chain& chain) {
    if (chain.warned) return;
    chain.warned = true;
    Log::Warn("Cmd::ExecuteCommandBuffer: the commands '%s' led to go on past %llu commands or %llu bytes in one run; "
              "they go on in the next frames, and the text queued behind them waits (does some text keep queueing "
              "itself? a line typed at the console runs first)",
              chain.start, static_cast<unsigned long long>(limits[COMMANDS].load()),
              static_cast<unsigned long long>(limits[BYTES].load()));
}

enum class Where { FRONT, END, BEHIND_TERMINAL_LINES };

void Insert(Str::StringRef text, bool parseCvars, Environment* env, Where where) {
    bool fromTerminal = where == Where::BEHIND_TERMINAL_LINES;
    BufferEntry entry{text.str(), 0, env, parseCvars, fromTerminal, nullptr};
    if (running) entry.chain = ChainOfRunningCommand();
    uint64_t bytes = HeldBytes(entry);

    CommandBuffer& buffer = GetBuffer();
    std::unique_lock<std::mutex> lock(buffer.mutex);
    // Only text that keeps queueing more of itself than it runs gets here:
    // holding it would take the process's memory.
    if (buffer.heldBytes + bytes > limits[HELD]) {
        uint64_t held = buffer.heldBytes;
        lock.unlock();
        Log::Warn("Cmd::InsertCommandText: the command buffer would hold more than %llu bytes (it holds %llu), not "
                  "queueing '%s' (does some text keep queueing itself?)",
                  static_cast<unsigned long long>(limits[HELD].load()), static_cast<unsigned long long>(held),
                  text.str().substr(0, 64));
        return;
    }
    buffer.heldBytes += bytes;
    if (where == Where::END) {
        buffer.entries.push_back(std::move(entry));
        return;
    }
    auto at = buffer.entries.begin();
    if (fromTerminal)
        while (at != buffer.entries.end() && at->fromTerminal) ++at;
    buffer.entries.insert(at, std::move(entry));
}

// The command of text at pos, without its separator; advances pos behind it.
// An empty text is one empty command.
void TakeCommand(const std::string& text, size_t& pos, std::string& command) {
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    bool separated = false;
    const char* next = detail::FindCommandEnd(begin, end, separated);
    command.assign(begin, separated ? next - 1 : next);
    pos = static_cast<size_t>(next - text.data());
}

} // namespace

void InsertCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool atEnd) {
    Insert(text, parseCvars, env, atEnd ? Where::END : Where::FRONT);
}

void InsertTerminalText(Str::StringRef text, bool parseCvars) {
    Insert(text, parseCvars, nullptr, Where::BEHIND_TERMINAL_LINES);
}

void AppendCommandText(Str::StringRef text, bool parseCvars) { InsertCommandText(text, parseCvars, nullptr, true); }

void ExecuteCommandBuffer() {
    CommandBuffer& buffer = GetBuffer();
    // Reused for every command: its capacity outlives the loop's iterations.
    std::string command;
    uint64_t commands = 0;
    uint64_t bytes = 0;
    std::unique_lock<std::mutex> lock(buffer.mutex);
    while (!buffer.entries.empty()) {
        BufferEntry& entry = buffer.entries.front();
        if (commands >= limits[COMMANDS] || bytes >= limits[BYTES]) {
            std::shared_ptr<Chain> waiting = entry.chain;
            lock.unlock();
            if (waiting) WarnWaiting(*waiting);
            return;
        }
        TakeCommand(entry.text, entry.pos, command);
        std::shared_ptr<Chain> chain = entry.chain;
        Environment* env = entry.env;
        bool parseCvars = entry.parseCvars;
        if (entry.pos >= entry.text.size()) {
            buffer.heldBytes -= HeldBytes(entry);
            buffer.entries.pop_front();
        }
        lock.unlock();
        ++commands;
        bytes += command.size();
        Running current{&command, &chain};
        {
            RunningScope scope(&current);
            ExecuteCommand(command, parseCvars, env);
        }
        lock.lock();
    }
}

void ForgetEnvironment(const Environment* env) {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    for (BufferEntry& entry : buffer.entries)
        if (entry.env == env) entry.env = nullptr;
}

void ClearCommandBuffer() {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    buffer.entries.clear();
    buffer.heldBytes = 0;
}

void SetBufferLimits(const BufferLimits& bounds) {
    BufferLimits defaults;
    limits[COMMANDS] = bounds.commandsPerExecution ? bounds.commandsPerExecution : defaults.commandsPerExecution;
    limits[BYTES] = bounds.bytesPerExecution ? bounds.bytesPerExecution : defaults.bytesPerExecution;
    limits[HELD] = bounds.heldBytes ? bounds.heldBytes : defaults.heldBytes;
}

size_t CommandBufferSize() {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    size_t commands = 0;
    std::string command;
    for (const BufferEntry& entry : buffer.entries) {
        size_t pos = entry.pos;
        do {
            TakeCommand(entry.text, pos, command);
            ++commands;
        } while (pos < entry.text.size());
    }
    return commands;
}

} // namespace Cmd
