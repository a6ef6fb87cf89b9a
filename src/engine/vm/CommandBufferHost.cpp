// The engine's reader of a module's shared-memory command buffer.
#include "engine/vm/CommandBufferHost.h"

#include <algorithm>
#include <cstring>

#include "common/Serialize.h"
#include "engine/core/Errors.h"

namespace IPC {

namespace {

// The message layer's failures end the game like ours do.
template <typename F>
void AsDrop(F&& work) {
    try {
        work();
    } catch (const Error& error) {
        Sys::ThrowDropError(Str::StringRef(error.what()));
    }
}

} // namespace

// Copies in pieces that each stop at the end of the data area. With size 100, offset 98 and length
// 4, it takes 2 bytes from 98, then 2 from 0. The modulo needs a nonzero size; Consume ensures
// that, since LoadWriterOffset refuses every offset when size is 0.
void CommandBuffer::Read(uint64_t offset, void* destination, size_t length) const {
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* ring = base + COMMAND_BUFFER_HEADER_SIZE;
    size_t at = static_cast<size_t>(offset % size);
    while (length > 0) {
        size_t part = std::min<size_t>(length, size - at);
        std::memcpy(out, ring + at, part);
        out += part;
        length -= part;
        at = 0;
    }
}

void CommandBuffer::LoadWriterOffset() {
    // Loaded once into a local, so the value checked is the value kept even if the module changes
    // the header meanwhile. On a refusal the old writerOffset stays.
    uint32_t v = LoadSharedOffset(base + COMMAND_BUFFER_WRITER_OFFSET);
    if (v >= size) Sys::ThrowDropError("Invalid writerOffset %i for size %i", static_cast<int>(v), static_cast<int>(size));
    writerOffset = v;
}

int64_t CommandBuffer::Available() const {
    // Signed 64-bit, so a writer that has wrapped shows as a negative distance. With size 100,
    // reader 90 and writer 10, -80 becomes 20 and 16 bytes are available.
    int64_t distance = int64_t(writerOffset) - int64_t(readerOffset);
    if (distance < 0) distance += size;
    return distance - 4;
}

void CommandBuffer::StoreReaderOffset() const {
    StoreSharedOffset(base + COMMAND_BUFFER_READER_OFFSET, readerOffset);
}

CommandBufferHost::CommandBufferHost(std::string name)
    : logger(name + ".commandBufferHost", "", Log::Level::WARNING), name_(std::move(name)) {}

void CommandBufferHost::Release() {
    buffer_ = CommandBuffer{};
    memory_.Close();
}

void CommandBufferHost::Syscall(uint32_t minor, Reader& reader, Channel& channel) {
    switch (minor) {
    case 0: {
        SharedMemory memory;
        AsDrop([&] {
            // Only a shared-memory object: a file handle the module holds
            // must not become a ring we write into. The handle's size is the
            // module's claim; Map never goes past the object's real end.
            HandleRecord h = TakeHandle(reader, DESC_SHARED_MEMORY);
            // The claimed size is 64-bit; the clamp keeps the cast from truncating it where size_t
            // is narrower.
            memory = SharedMemory::Map(h.fd, static_cast<size_t>(std::min<uint64_t>(h.sizeOrMode, SIZE_MAX)));
            // Checked before Locate runs, so a malformed message leaves the previous buffer in
            // place.
            reader.CheckEnd();
        });
        {
            ScopedSyncPermission perm(channel, true);
            Locate(std::move(memory));
        }
        break;
    }
    case 1: {
        AsDrop([&] { reader.CheckEnd(); });
        ScopedSyncPermission perm(channel, true);
        Consume();
        break;
    }
    default:
        Sys::ThrowDropError("Bad CGame Command Buffer syscall minor number: %d", static_cast<int>(minor));
    }
    Writer reply;
    reply.Write<uint32_t>(ID_RETURN);
    channel.SendMsg(reply);
}

void CommandBufferHost::Locate(SharedMemory memory) {
    // The old buffer goes first, so a refusal below leaves the host with no buffer at all.
    Release();
    memory_ = std::move(memory);
    size_t size = memory_.GetSize();
    if (size < COMMAND_BUFFER_HEADER_SIZE) {
        Release();
        Sys::ThrowDropError("Buffer is too small, size is %i", static_cast<int>(size));
    }
    // This limit also keeps the narrowing to 32 bits below from losing anything.
    if (size > MAX_COMMAND_BUFFER_SIZE) {
        Release();
        Sys::ThrowDropError("Buffer is too large, size is %zu (at most %zu)", size, MAX_COMMAND_BUFFER_SIZE);
    }
    buffer_.base = static_cast<uint8_t*>(memory_.GetBase());
    buffer_.size = static_cast<uint32_t>(size - COMMAND_BUFFER_HEADER_SIZE);
    // These offsets make Available return 0, the empty state, so Consume's first step is to load
    // the real writer offset.
    buffer_.writerOffset = 4;
    buffer_.readerOffset = 0;
    logger.Debug("Received buffers of size %i for %s", static_cast<int>(buffer_.size), name_);
}

void CommandBufferHost::Consume() {
    if (!HasBuffer()) Sys::ThrowDropError("Command buffer for %s consumed before it was handed over", name_);
    // A reference, not a copy: if the handler calls Locate, the loop goes on with the new ring's
    // offsets.
    CommandBuffer& b = buffer_;
    b.LoadWriterOffset();
    logger.Debug("Consuming up to %i data from buffer for %s", static_cast<int>(b.Available()), name_);
    Reader reader;
    while (true) {
        // The shared offset is loaded again only when the known data runs out, so entries added
        // during the drain are handled too. Exactly 0 means empty; 1 to 3 or a negative count is
        // refused.
        if (b.Available() < 4) {
            b.LoadWriterOffset();
            if (b.Available() == 0) break;
            if (b.Available() < 4) Sys::ThrowDropError("Command buffer for %s had an incomplete length write", name_);
        }
        uint32_t length;
        b.Read(uint64_t(b.readerOffset) + 4, &length, 4);
        // Added in 64 bits: a length of 0xFFFFFFFF gives 4294967299 instead of wrapping to 3 and
        // passing the check.
        if (b.Available() < int64_t(length) + 4)
            Sys::ThrowDropError("Command buffer for %s had an incomplete message write", name_);
        reader.Reset();
        std::vector<uint8_t>& data = reader.Data();
        // Lends entry_'s storage to the reader; the swap after the handler takes it back for the
        // next entry.
        data.swap(entry_);
        data.resize(length);
        b.Read(uint64_t(b.readerOffset) + 8, data.data(), length);
        b.readerOffset = static_cast<uint32_t>((uint64_t(b.readerOffset) + CommandBufferEntrySize(length)) % b.size);
        // Published before acting: the entry may make the module write more.
        b.StoreReaderOffset();
        uint32_t id = 0;
        AsDrop([&] { id = reader.Read<uint32_t>(); });
        HandleCommandBufferSyscall(IdMajor(id), IdMinor(id), reader);
        // The handler may have replaced or released the buffer.
        data.swap(entry_);
        if (!HasBuffer()) break;
    }
}

} // namespace IPC
