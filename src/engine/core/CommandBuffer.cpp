// The command buffer: command texts waiting to run on the main thread.
#include "engine/core/Command.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "engine/core/Log.h"

namespace Cmd {

namespace {

struct BufferEntry {
    std::string text;
    Environment* env;
    bool parseCvars;
};

struct CommandBuffer {
    std::mutex mutex;
    std::deque<BufferEntry> entries;
};

CommandBuffer& GetBuffer() {
    static CommandBuffer* buffer = new CommandBuffer;
    return *buffer;
}

std::atomic<size_t> maxCommandsPerExecution{MAX_COMMANDS_PER_EXECUTION};
std::atomic<uint64_t> executionPass{0};

} // namespace

void InsertCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool atEnd) {
    // Split before locking: only the insertion itself needs the mutex.
    std::vector<BufferEntry> commands;
    const char* pos = text.data();
    const char* end = pos + text.size();
    do {
        bool separated = false;
        const char* next = detail::FindCommandEnd(pos, end, separated);
        commands.push_back({std::string(pos, separated ? next - 1 : next), env, parseCvars});
        pos = next;
    } while (pos < end);

    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    auto at = atEnd ? buffer.entries.end() : buffer.entries.begin();
    for (BufferEntry& entry : commands) {
        at = buffer.entries.insert(at, std::move(entry));
        ++at;
    }
}

void AppendCommandText(Str::StringRef text, bool parseCvars) { InsertCommandText(text, parseCvars, nullptr, true); }

void ExecuteCommandBuffer() {
    executionPass.fetch_add(1);
    CommandBuffer& buffer = GetBuffer();
    size_t limit = maxCommandsPerExecution.load();
    size_t executed = 0;
    std::unique_lock<std::mutex> lock(buffer.mutex);
    while (!buffer.entries.empty()) {
        if (executed >= limit) {
            size_t dropped = buffer.entries.size();
            buffer.entries.clear();
            lock.unlock();
            Log::Warn("Cmd::ExecuteCommandBuffer: more than %zu commands in one pass, dropping %zu queued "
                      "commands (does some text keep queueing itself?)",
                      limit, dropped);
            return;
        }
        BufferEntry entry = std::move(buffer.entries.front());
        buffer.entries.pop_front();
        lock.unlock();
        ++executed;
        ExecuteCommand(entry.text, entry.parseCvars, entry.env);
        lock.lock();
    }
}

void SetMaxCommandsPerExecution(size_t limit) {
    maxCommandsPerExecution.store(limit ? limit : MAX_COMMANDS_PER_EXECUTION);
}

uint64_t CommandBufferPass() { return executionPass.load(); }

size_t CommandBufferSize() {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    return buffer.entries.size();
}

} // namespace Cmd
