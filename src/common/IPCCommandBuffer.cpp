// The module's side of the shared-memory command buffer.
#include "common/IPCCommandBuffer.h"

#include <algorithm>
#include <cstring>

namespace IPC {

void CommandBufferWriter::Init(void* base, size_t size, FlushFunction flush) {
    // The 8 extra bytes keep size_ - 8 in Write from wrapping below zero. Both offsets are reset
    // below, so entries still pending from an earlier set-up are dropped.
    if (size < COMMAND_BUFFER_HEADER_SIZE + 8) Fail("IPC: Command buffer of %zu bytes is too small", size);
    base_ = static_cast<uint8_t*>(base);
    size_ = size - COMMAND_BUFFER_HEADER_SIZE;
    writer_ = 4;
    flush_ = std::move(flush);
    StoreSharedOffset(base_ + COMMAND_BUFFER_READER_OFFSET, 0);
    StoreSharedOffset(base_ + COMMAND_BUFFER_WRITER_OFFSET, writer_);
}

uint32_t CommandBufferWriter::LoadReaderOffset() const {
    return LoadSharedOffset(base_ + COMMAND_BUFFER_READER_OFFSET);
}

bool CommandBufferWriter::HasPending() const {
    if (!base_) return false;
    // The reader offset trails the next unread entry by 4, so the ring is empty when reader + 4
    // meets the writer, modulo the ring size: with 64 bytes, reader 60 and writer 0 mean nothing
    // is pending.
    return (LoadReaderOffset() + 4) % size_ != writer_;
}

void CommandBufferWriter::Flush() {
    if (HasPending() && flush_) flush_();
}

void CommandBufferWriter::Put(uint64_t offset, const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint8_t* ring = base_ + COMMAND_BUFFER_HEADER_SIZE;
    size_t at = static_cast<size_t>(offset % size_);
    // A block running past the end continues at the ring's start: 8 bytes at offset 60 of 64 go 4
    // and 4. Write's size check keeps the second part from overrunning the first.
    size_t first = std::min(length, size_ - at);
    std::memcpy(ring + at, in, first);
    std::memcpy(ring, in + first, length - first);
}

void CommandBufferWriter::Write(const Writer& message) {
    if (!base_) Fail("IPC: Command buffer written before it was set up");
    const std::vector<uint8_t>& bytes = message.GetData();
    uint64_t entry = CommandBufferEntrySize(bytes.size());
    // Writing up to the reader offset would make a full ring look empty, so
    // 4 bytes always stay free.
    uint64_t room = size_ - 8;
    if (entry > room) Fail("IPC: Command buffer entry of %zu bytes does not fit in %zu", bytes.size(), size_);
    // Bytes taken by unread entries, from a fresh reader offset on each call. With 64 bytes,
    // reader 40 and writer 12 the distance is 36, so 32 are used.
    auto used = [&] {
        uint64_t reader = LoadReaderOffset();
        uint64_t distance = writer_ >= reader ? writer_ - reader : writer_ + size_ - reader;
        return distance - 4;
    };
    if (used() + entry > room) {
        if (flush_) flush_();
        if (used() + entry > room) Fail("IPC: Command buffer still full after the engine consumed it");
    }
    uint32_t length = static_cast<uint32_t>(bytes.size());
    Put(writer_, &length, 4);
    Put(uint64_t(writer_) + 4, bytes.data(), bytes.size());
    writer_ = static_cast<uint32_t>((writer_ + entry) % size_);
    // Published last, with release order, so a reader that sees the new offset also sees the whole
    // entry.
    StoreSharedOffset(base_ + COMMAND_BUFFER_WRITER_OFFSET, writer_);
}

} // namespace IPC
