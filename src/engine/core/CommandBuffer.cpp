// The command buffer: command texts waiting to run on the main thread.
#include "engine/core/Command.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/core/Log.h"

namespace Cmd {

namespace {

// Everything one command queued from outside led to: what it queued, what
// those commands queued, and so on. Text that keeps queueing itself makes
// either one path of this tree endless (a "vstr" or alias that runs itself)
// or the whole tree (one that runs itself twice); the bounds cut the path or
// the tree and leave every other queued command alone.
struct Root {
    uint64_t commands = 0;
    uint64_t bytes = 0;
    bool stopped = false;
    bool warned = false;
};

// Where a command stands in its tree: its root, how many commands queued it
// one after the other, and their text length together with its own.
struct Lineage {
    std::shared_ptr<Root> root;
    uint64_t depth = 0;
    uint64_t pathBytes = 0;
};

struct BufferEntry {
    std::string text;
    Environment* env;
    bool parseCvars;
    Lineage lineage;
    bool fromTerminal;
};

struct CommandBuffer {
    std::mutex mutex;
    std::deque<BufferEntry> entries;
};

CommandBuffer& GetBuffer() {
    static CommandBuffer* buffer = new CommandBuffer;
    return *buffer;
}

std::atomic<uint64_t> limits[4] = {{MAX_CHAIN_DEPTH}, {MAX_CHAIN_PATH_BYTES}, {MAX_CHAIN_COMMANDS},
                                   {MAX_CHAIN_BYTES}};
enum Limit { DEPTH, PATH_BYTES, COMMANDS, BYTES };

// The command this thread is running, if any: what it queues descends from
// it. Text queued from anywhere else starts trees of its own.
thread_local const Lineage* running = nullptr;

class RunningScope {
public:
    explicit RunningScope(const Lineage* lineage) : saved_(running) { running = lineage; }
    ~RunningScope() { running = saved_; }

private:
    const Lineage* saved_;
};

// Each command of a text from outside is a root of its own, so a runaway
// never takes the commands written beside it along.
Lineage LineageOfQueuedCommand() {
    if (!running) return {std::make_shared<Root>(), 0, 0};
    return *running;
}

void WarnOnce(Root& root, const std::string& text, const char* what, uint64_t limit) {
    if (root.warned) return;
    root.warned = true;
    Log::Warn("Cmd::ExecuteCommandBuffer: %s %llu, not running '%s' (does some text keep queueing itself?)", what,
              static_cast<unsigned long long>(limit), text.substr(0, 64));
}

// Counts the entry against its lineage; false when it belongs to a runaway.
bool MayRun(BufferEntry& entry) {
    Lineage& lineage = entry.lineage;
    Root& root = *lineage.root;
    if (root.stopped) return false;
    ++lineage.depth;
    lineage.pathBytes += entry.text.size();
    ++root.commands;
    root.bytes += entry.text.size();
    if (root.commands > limits[COMMANDS] || root.bytes > limits[BYTES]) {
        root.stopped = true;
        WarnOnce(root, entry.text, "one command led to more commands or command bytes than",
                 root.commands > limits[COMMANDS] ? limits[COMMANDS].load() : limits[BYTES].load());
        return false;
    }
    if (lineage.depth > limits[DEPTH]) {
        WarnOnce(root, entry.text, "commands queued one by another more often than", limits[DEPTH]);
        return false;
    }
    if (lineage.pathBytes > limits[PATH_BYTES]) {
        WarnOnce(root, entry.text, "commands queued one by another grew their text beyond", limits[PATH_BYTES]);
        return false;
    }
    return true;
}

enum class Where { FRONT, END, BEHIND_TERMINAL_LINES };

void Insert(Str::StringRef text, bool parseCvars, Environment* env, Where where) {
    // Split before locking: only the insertion itself needs the mutex.
    std::vector<BufferEntry> commands;
    bool fromTerminal = where == Where::BEHIND_TERMINAL_LINES;
    const char* pos = text.data();
    const char* end = pos + text.size();
    do {
        bool separated = false;
        const char* next = detail::FindCommandEnd(pos, end, separated);
        commands.push_back(
            {std::string(pos, separated ? next - 1 : next), env, parseCvars, LineageOfQueuedCommand(), fromTerminal});
        pos = next;
    } while (pos < end);

    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    auto at = where == Where::END ? buffer.entries.end() : buffer.entries.begin();
    if (fromTerminal)
        while (at != buffer.entries.end() && at->fromTerminal) ++at;
    for (BufferEntry& entry : commands) {
        at = buffer.entries.insert(at, std::move(entry));
        ++at;
    }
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
    std::unique_lock<std::mutex> lock(buffer.mutex);
    while (!buffer.entries.empty()) {
        BufferEntry entry = std::move(buffer.entries.front());
        buffer.entries.pop_front();
        lock.unlock();
        if (MayRun(entry)) {
            RunningScope scope(&entry.lineage);
            ExecuteCommand(entry.text, entry.parseCvars, entry.env);
        }
        lock.lock();
    }
}

void SetChainLimits(const ChainLimits& bounds) {
    ChainLimits defaults;
    limits[DEPTH] = bounds.depth ? bounds.depth : defaults.depth;
    limits[PATH_BYTES] = bounds.pathBytes ? bounds.pathBytes : defaults.pathBytes;
    limits[COMMANDS] = bounds.commands ? bounds.commands : defaults.commands;
    limits[BYTES] = bounds.bytes ? bounds.bytes : defaults.bytes;
}

size_t CommandBufferSize() {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    return buffer.entries.size();
}

} // namespace Cmd
