// The layout of the shared-memory command buffer and the module's writer of
// it. The module writes entries and the writer offset; the engine reads them
// and writes the reader offset (engine/vm/CommandBufferHost.h). Used on the
// module's IPC thread; failures are IPC failures (Fail).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/IPCBuffer.h"

namespace IPC {

// Byte offsets in the shared object; everything is little-endian.
constexpr size_t COMMAND_BUFFER_READER_OFFSET = 0;
constexpr size_t COMMAND_BUFFER_WRITER_OFFSET = 64;
constexpr size_t COMMAND_BUFFER_HEADER_SIZE = 128;
// The room an entry takes: its length word and its bytes, rounded up to 4.
constexpr uint64_t CommandBufferEntrySize(uint64_t length) { return 4 + ((length + 3) & ~uint64_t(3)); }

// The two offsets cross between processes: each side publishes its own with
// release order and reads the other's with acquire order.
inline uint32_t LoadSharedOffset(const uint8_t* p) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_ACQUIRE);
}
inline void StoreSharedOffset(uint8_t* p, uint32_t v) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(p), v, __ATOMIC_RELEASE);
}

class CommandBufferWriter {
public:
    // Asks the engine to consume what has been written (a synchronous call).
    using FlushFunction = std::function<void()>;

    CommandBufferWriter() = default;
    // base: the mapped object of size bytes (at least the header plus 8);
    // sets the empty ring (reader 0, writer 4).
    void Init(void* base, size_t size, FlushFunction flush);
    bool IsInitialized() const { return base_ != nullptr; }

    // Appends one message (its id first), flushing first when the ring has
    // no room. A message larger than the ring is "IPC: Command buffer entry
    // of %zu bytes does not fit in %zu".
    void Write(const Writer& message);
    // Entries written and not yet consumed by a flush.
    bool HasPending() const;
    // The engine's consume; nothing when nothing is pending.
    void Flush();

    size_t DataSize() const { return size_; }

private:
    uint32_t LoadReaderOffset() const;
    void Put(uint64_t offset, const void* data, size_t length);

    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    uint32_t writer_ = 4;
    FlushFunction flush_;
};

} // namespace IPC
