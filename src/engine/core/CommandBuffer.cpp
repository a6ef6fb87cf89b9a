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
    // Text from outside: each of its commands is the root of a tree. Text a
    // command queued: its commands descend from that command.
    bool fromOutside;
    Lineage lineage;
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
// it. Text queued from anywhere else starts trees of its own. A command from
// outside counts against a root on the stack, shared only once it queues
// something: most commands queue nothing.
struct Running {
    Lineage* lineage;
    const Root* localRoot;
};
thread_local Running* running = nullptr;

class RunningScope {
public:
    explicit RunningScope(Running* current) : saved_(running) { running = current; }
    ~RunningScope() { running = saved_; }

private:
    Running* saved_;
};

// The lineage of text the running command queues.
Lineage LineageOfRunningCommand() {
    Lineage& lineage = *running->lineage;
    if (!lineage.root) lineage.root = std::make_shared<Root>(*running->localRoot);
    return lineage;
}

void WarnOnce(Root& root, const std::string& text, const char* what, uint64_t limit) {
    if (root.warned) return;
    root.warned = true;
    Log::Warn("Cmd::ExecuteCommandBuffer: %s %llu, not running '%s' (does some text keep queueing itself?)", what,
              static_cast<unsigned long long>(limit), text.substr(0, 64));
}

// Counts the command against its lineage; false when it belongs to a runaway.
bool MayRun(const std::string& text, Lineage& lineage, Root& root) {
    if (root.stopped) return false;
    ++lineage.depth;
    lineage.pathBytes += text.size();
    ++root.commands;
    root.bytes += text.size();
    if (root.commands > limits[COMMANDS] || root.bytes > limits[BYTES]) {
        root.stopped = true;
        WarnOnce(root, text, "one command led to more commands or command bytes than",
                 root.commands > limits[COMMANDS] ? limits[COMMANDS].load() : limits[BYTES].load());
        return false;
    }
    if (lineage.depth > limits[DEPTH]) {
        WarnOnce(root, text, "commands queued one by another more often than", limits[DEPTH]);
        return false;
    }
    if (lineage.pathBytes > limits[PATH_BYTES]) {
        WarnOnce(root, text, "commands queued one by another grew their text beyond", limits[PATH_BYTES]);
        return false;
    }
    return true;
}

enum class Where { FRONT, END, BEHIND_TERMINAL_LINES };

void Insert(Str::StringRef text, bool parseCvars, Environment* env, Where where) {
    bool fromTerminal = where == Where::BEHIND_TERMINAL_LINES;
    BufferEntry entry{text.str(), 0, env, parseCvars, fromTerminal, !running, {}};
    if (running) entry.lineage = LineageOfRunningCommand();

    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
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
    std::unique_lock<std::mutex> lock(buffer.mutex);
    while (!buffer.entries.empty()) {
        BufferEntry& entry = buffer.entries.front();
        TakeCommand(entry.text, entry.pos, command);
        Lineage lineage = entry.fromOutside ? Lineage{} : entry.lineage;
        Environment* env = entry.env;
        bool parseCvars = entry.parseCvars;
        if (entry.pos >= entry.text.size()) buffer.entries.pop_front();
        lock.unlock();
        Root localRoot;
        if (MayRun(command, lineage, lineage.root ? *lineage.root : localRoot)) {
            Running current{&lineage, &localRoot};
            RunningScope scope(&current);
            ExecuteCommand(command, parseCvars, env);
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
