// Message writer and reader.
#include "common/IPCBuffer.h"

#include <unistd.h>

namespace IPC {

namespace {
FailHandler failHandler = nullptr;

// Storage kept for the thread's next reader; larger blocks go back to the
// heap. A plain pointer stays usable while the thread's objects are being
// destroyed, so a reader dying late finds it gone instead of destroyed.
constexpr size_t MAX_RECYCLED_CAPACITY = 1 << 20;
thread_local std::vector<uint8_t>* recycledData = nullptr;
struct RecycledDataOwner {
    ~RecycledDataOwner() {
        delete recycledData;
        recycledData = nullptr;
    }
};
std::vector<uint8_t>& RecycledData() {
    thread_local RecycledDataOwner owner;
    if (!recycledData) recycledData = new std::vector<uint8_t>();
    return *recycledData;
}
} // namespace

void SetFailHandler(FailHandler handler) {
    failHandler = handler;
}

void Fail(const std::string& message) {
    if (failHandler) failHandler(message);
    // A handler that returns would let a malformed message be acted upon.
    throw Error(message);
}

void Writer::WriteSize(uint64_t size) {
    if (size > UINT32_MAX) Fail("IPC: Size out of range in message");
    uint32_t v = static_cast<uint32_t>(size);
    WriteData(&v, sizeof(v));
}

Reader::Reader(Reader&& other) noexcept
    : data_(std::move(other.data_)), pos_(other.pos_), handles_(std::move(other.handles_)),
      handlePos_(other.handlePos_) {
    // The moved-from vectors are empty: nothing of theirs is left to close.
    other.pos_ = 0;
    other.handlePos_ = 0;
}

Reader& Reader::operator=(Reader&& other) noexcept {
    if (this != &other) {
        CloseHandles();
        data_ = std::move(other.data_);
        pos_ = other.pos_;
        handles_ = std::move(other.handles_);
        handlePos_ = other.handlePos_;
        other.Reset();
    }
    return *this;
}

Reader::~Reader() {
    CloseHandles();
    size_t cap = data_.capacity();
    if (cap != 0 && cap <= MAX_RECYCLED_CAPACITY && recycledData && recycledData->capacity() < cap) {
        data_.clear();
        recycledData->swap(data_);
    }
}

Reader Reader::WithRecycledStorage() {
    Reader r;
    r.data_.swap(RecycledData());
    r.data_.clear();
    return r;
}

uint32_t Reader::ReadSize(size_t elemSize) {
    uint32_t count;
    ReadData(&count, sizeof(count));
    if (static_cast<uint64_t>(count) * elemSize > UINT32_MAX) Fail("IPC: Size out of range in message");
    return count;
}

std::string Reader::ReadString() {
    uint32_t len = ReadSize(1);
    const uint8_t* p = ReadInPlace(len);
    return std::string(reinterpret_cast<const char*>(p), len);
}

HandleRecord Reader::GetHandle() {
    if (handlePos_ >= handles_.size()) Fail("Reader: Unexpected end of message");
    HandleRecord h = handles_[handlePos_];
    handles_[handlePos_].fd = -1;
    handlePos_++;
    return h;
}

void Reader::CheckEnd() const {
    if (pos_ != data_.size()) Fail("Reader: Unread bytes at end of message");
    if (handlePos_ != handles_.size()) Fail("Reader: Unread handles at end of message");
}

void Reader::CloseHandles() {
    for (size_t i = handlePos_; i < handles_.size(); i++) {
        if (handles_[i].fd != -1) close(handles_[i].fd);
        handles_[i].fd = -1;
    }
    handlePos_ = handles_.size();
}

void Reader::Reset() {
    CloseHandles();
    data_.clear();
    pos_ = 0;
    handles_.clear();
    handlePos_ = 0;
}

} // namespace IPC
