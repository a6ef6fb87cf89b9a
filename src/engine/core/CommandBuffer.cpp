// The command buffer: command texts waiting to run on the main thread.
#include "engine/core/Command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
    // Null for text from outside: each of its commands starts a chain.
    std::shared_ptr<Chain> chain;
};

// What an entry holds in memory, for the bound on what the buffer holds.
uint64_t HeldBytes(const BufferEntry& entry) { return entry.text.size() + sizeof(BufferEntry); }

// Urgent text waits in a list of its own until the next command is taken,
// and then goes to the front, in the order it came: in front also of what
// the command that was running when it came queues to run next, which is how
// a chain that never ends lets it through.
struct CommandBuffer {
    std::mutex mutex;
    std::deque<BufferEntry> entries;
    std::deque<BufferEntry> urgent;
    uint64_t heldBytes = 0;
};

// Under the mutex: puts the urgent text in front, then says whether a
// command waits.
bool CommandWaits(CommandBuffer& buffer) {
    if (!buffer.urgent.empty()) {
        buffer.entries.insert(buffer.entries.begin(), std::make_move_iterator(buffer.urgent.begin()),
                              std::make_move_iterator(buffer.urgent.end()));
        buffer.urgent.clear();
    }
    return !buffer.entries.empty();
}

CommandBuffer& GetBuffer() {
    static CommandBuffer* buffer = new CommandBuffer;
    return *buffer;
}

std::atomic<uint64_t> limits[4] = {{MAX_COMMANDS_PER_EXECUTION},
                                   {MAX_BYTES_PER_EXECUTION},
                                   {MAX_HELD_BYTES},
                                   {MAX_STARTUP_RUN_MILLISECONDS}};
enum Limit { COMMANDS, BYTES, HELD, STARTUP_MS };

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

// A start-up run ended on its time bound: only a chain that never ends gets
// there. Commands from outside that started no chain are named by the next
// of them.
void WarnStartupStopped(Chain* chain, const std::string& next) {
    unsigned long long bound = limits[STARTUP_MS].load();
    const char* rest = "they go on in the frames, and the text queued behind them waits (does some text keep "
                       "queueing itself?)";
    if (!chain) {
        Log::Warn("Cmd::ExecuteCommandBufferToEnd: the start-up commands were still running after %llu ms, at "
                  "'%s'; %s",
                  bound, next.substr(0, 64), rest);
        return;
    }
    chain->warned = true;
    Log::Warn("Cmd::ExecuteCommandBufferToEnd: the commands '%s' led to were still running after %llu ms of "
              "start-up; %s",
              chain->start, bound, rest);
}

enum class Where { FRONT, END, URGENT };

void Insert(Str::StringRef text, bool parseCvars, Environment* env, Where where) {
    BufferEntry entry{text.str(), 0, env, parseCvars, nullptr};
    if (running && where != Where::URGENT) entry.chain = ChainOfRunningCommand();
    uint64_t bytes = HeldBytes(entry);

    CommandBuffer& buffer = GetBuffer();
    std::unique_lock<std::mutex> lock(buffer.mutex);
    // Only text that keeps queueing more of itself than it runs gets here:
    // holding it would take the process's memory. Urgent text, small and
    // from outside, is what stops that.
    if (where != Where::URGENT && buffer.heldBytes + bytes > limits[HELD]) {
        uint64_t held = buffer.heldBytes;
        lock.unlock();
        Log::Warn("Cmd::InsertCommandText: the command buffer would hold more than %llu bytes (it holds %llu), not "
                  "queueing '%s' (does some text keep queueing itself?)",
                  static_cast<unsigned long long>(limits[HELD].load()), static_cast<unsigned long long>(held),
                  text.str().substr(0, 64));
        return;
    }
    buffer.heldBytes += bytes;
    switch (where) {
    case Where::END: buffer.entries.push_back(std::move(entry)); break;
    case Where::FRONT: buffer.entries.push_front(std::move(entry)); break;
    case Where::URGENT: buffer.urgent.push_back(std::move(entry)); break;
    }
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

void InsertUrgentText(Str::StringRef text, bool parseCvars) {
    Insert(text, parseCvars, nullptr, Where::URGENT);
}

void AppendCommandText(Str::StringRef text, bool parseCvars) { InsertCommandText(text, parseCvars, nullptr, true); }

namespace {

// A frame's run stops on its budget of commands and bytes; a start-up run
// only on its time bound, read every few commands (a clock read costs a
// tenth of a short command).
void Execute(bool toEnd) {
    CommandBuffer& buffer = GetBuffer();
    // Reused for every command: its capacity outlives the loop's iterations.
    std::string command;
    uint64_t commands = 0;
    uint64_t bytes = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits[STARTUP_MS].load());
    std::unique_lock<std::mutex> lock(buffer.mutex);
    while (CommandWaits(buffer)) {
        BufferEntry& entry = buffer.entries.front();
        if (toEnd ? commands % 64 == 0 && Clock::now() >= deadline
                  : commands >= limits[COMMANDS] || bytes >= limits[BYTES]) {
            std::shared_ptr<Chain> waiting = entry.chain;
            std::string next;
            size_t pos = entry.pos;
            if (toEnd && !waiting) TakeCommand(entry.text, pos, next);
            lock.unlock();
            if (toEnd) {
                WarnStartupStopped(waiting.get(), next);
            } else if (waiting) {
                WarnWaiting(*waiting);
            }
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

} // namespace

void ExecuteCommandBuffer() { Execute(false); }

void ExecuteCommandBufferToEnd() { Execute(true); }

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
    buffer.urgent.clear();
    buffer.heldBytes = 0;
}

void SetBufferLimits(const BufferLimits& bounds) {
    BufferLimits defaults;
    limits[COMMANDS] = bounds.commandsPerExecution ? bounds.commandsPerExecution : defaults.commandsPerExecution;
    limits[BYTES] = bounds.bytesPerExecution ? bounds.bytesPerExecution : defaults.bytesPerExecution;
    limits[HELD] = bounds.heldBytes ? bounds.heldBytes : defaults.heldBytes;
    limits[STARTUP_MS] = bounds.startupRunMilliseconds ? bounds.startupRunMilliseconds
                                                       : defaults.startupRunMilliseconds;
}

size_t CommandBufferSize() {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    size_t commands = 0;
    std::string command;
    for (const std::deque<BufferEntry>* list : {&buffer.urgent, &buffer.entries}) {
        for (const BufferEntry& entry : *list) {
            size_t pos = entry.pos;
            do {
                TakeCommand(entry.text, pos, command);
                ++commands;
            } while (pos < entry.text.size());
        }
    }
    return commands;
}

} // namespace Cmd
