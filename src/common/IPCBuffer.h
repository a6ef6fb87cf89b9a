// The bytes and descriptors of one message: IPC::Writer builds one for sending,
// IPC::Reader takes one apart. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ByteCopy.h"
#include "common/IPCCommon.h"

namespace IPC {

// One entry of a message's handle list.
struct HandleRecord {
    int fd = -1;
    uint32_t kind = DESC_PLAIN;
    uint64_t sizeOrMode = 0; // shared-memory size (kind 7) or host file mode (kind 2)
};

// Encoding of each value kind; specialisations live in Serialize.h.
template <typename T, typename Enable = void>
struct SerializeTraits;

// Data bytes and handles of a message being built. The handles are borrowed:
// sending duplicates them into the receiver and their owners still close them.
class Writer {
public:
    // Inline: every field of every message comes through here. A 64 KiB
    // message spent a quarter of its time in one copy (ByteCopy.h).
    void WriteData(const void* data, size_t len) { Util::AppendInPieces(data_, data, len); }
    // A length or count as u32; fails with "IPC: Size out of range in message".
    void WriteSize(uint64_t size);
    void WriteHandle(const HandleRecord& handle) { handles_.push_back(handle); }

    template <typename T>
    void Write(const T& value) {
        SerializeTraits<T>::Write(*this, value);
    }

    const std::vector<uint8_t>& GetData() const { return data_; }
    const std::vector<HandleRecord>& GetHandles() const { return handles_; }
    void Clear() {
        data_.clear();
        handles_.clear();
    }

private:
    std::vector<uint8_t> data_;
    std::vector<HandleRecord> handles_;
};

// The data and handles of a received message with read positions. Owns the
// descriptors of its handles until they are taken; closes the untaken ones
// when destroyed. Every failed read raises an IPC failure (Fail).
class Reader {
public:
    Reader() = default;
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&& other) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // Copies len raw bytes; "IPC: Unexpected end of message" when fewer are left.
    void ReadData(void* out, size_t len) {
        if (len > data_.size() - pos_) Fail("IPC: Unexpected end of message");
        if (len) std::memcpy(out, data_.data() + pos_, len);
        pos_ += len;
    }
    // A pointer to the next len bytes, which the caller consumes at once.
    const uint8_t* ReadInPlace(size_t len) {
        if (len > data_.size() - pos_) Fail("IPC: Unexpected end of message");
        const uint8_t* p = data_.data() + pos_;
        pos_ += len;
        return p;
    }
    // A u32 count of elements of elemSize bytes; fails with "IPC: Size out of
    // range in message" when count * elemSize does not fit in 32 bits.
    uint32_t ReadSize(size_t elemSize);
    std::string ReadString();
    // Takes the next handle (its descriptor now belongs to the caller);
    // "Reader: Unexpected end of message" when none is left.
    HandleRecord GetHandle();

    template <typename T>
    T Read() {
        return SerializeTraits<T>::Read(*this);
    }
    template <typename T>
    void Read(T& out) {
        out = SerializeTraits<T>::Read(*this);
    }

    // "Reader: Unread bytes at end of message" or "Reader: Unread handles at
    // end of message" when something is left.
    void CheckEnd() const;

    size_t BytesLeft() const { return data_.size() - pos_; }
    size_t HandlesLeft() const { return handles_.size() - handlePos_; }

    // Used by the receive path while joining datagrams.
    std::vector<uint8_t>& Data() { return data_; }
    std::vector<HandleRecord>& Handles() { return handles_; }
    // Closes the descriptors of the handles not taken yet.
    void CloseHandles();
    void Reset();
    // A reader whose data storage is the one this thread's last reader left
    // behind, so receiving does not allocate and fault in pages per message.
    static Reader WithRecycledStorage();

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
    std::vector<HandleRecord> handles_;
    size_t handlePos_ = 0;
};

} // namespace IPC
