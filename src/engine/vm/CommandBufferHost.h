// The engine's side of a game module's shared-memory command buffer: the
// reading state over the mapped ring and the host that takes the buffer over
// and drains it, handing each entry to its derived class. Main thread only;
// every refusal is a drop error (Sys::ThrowDropError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/IPCChannel.h"
#include "common/IPCCommandBuffer.h"
#include "common/IPCSharedMemory.h"
#include "engine/core/Log.h"

namespace IPC {

// Larger buffers are refused: far above what a frame's drawing needs, and a
// module cannot make us walk gigabytes of its memory.
constexpr size_t MAX_COMMAND_BUFFER_SIZE = 64u << 20;

struct CommandBuffer {
    uint8_t* base = nullptr;
    // Writer offset V as last loaded, reader offset W, data size S.
    uint32_t writerOffset = 4;
    uint32_t readerOffset = 0;
    uint32_t size = 0;

    // Copies length bytes from data offset offset (modulo S) on, wrapping at
    // the end of the data area.
    void Read(uint64_t offset, void* destination, size_t length) const;
    // Loads V from the shared header: "Invalid writerOffset %i for size %i"
    // when it is not below S.
    void LoadWriterOffset();
    // Unread bytes between W + 4 and V: negative when V lies within 4 bytes
    // after W, which no complete writer leaves (the full-ring reading of V == W
    // is refused as an incomplete length write).
    int64_t Available() const;
    void StoreReaderOffset() const;
};

class CommandBufferHost {
public:
    // Creates the logger "<name>.commandBufferHost" (default level warning).
    explicit CommandBufferHost(std::string name);
    virtual ~CommandBufferHost() = default;
    CommandBufferHost(const CommandBufferHost&) = delete;
    CommandBufferHost& operator=(const CommandBufferHost&) = delete;

    // Serves one message of family 7 on the channel: minor 0 hands over the
    // buffer, minor 1 consumes; both answer an empty reply. Any other minor
    // is "Bad CGame Command Buffer syscall minor number: %d".
    void Syscall(uint32_t minor, Reader& reader, Channel& channel);
    // The two messages' work, without the channel (the tests and the fuzzer
    // call them directly).
    void Locate(SharedMemory memory);
    void Consume();

    // Acts on one message taken from the buffer.
    virtual void HandleCommandBufferSyscall(uint32_t major, uint32_t minor, Reader& reader) = 0;

    const std::string& Name() const { return name_; }
    const CommandBuffer& Buffer() const { return buffer_; }
    bool HasBuffer() const { return buffer_.base != nullptr; }
    // Unmaps the buffer; the next consume is refused until a hand-over.
    void Release();

protected:
    Log::Logger logger;

private:
    std::string name_;
    CommandBuffer buffer_;
    SharedMemory memory_;
    // One entry's bytes, reused so that draining allocates nothing per entry.
    std::vector<uint8_t> entry_;
};

} // namespace IPC
