// Demo files from outside: every record reads as a message within the
// message size, the end, or a named fault, and reading always ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/client/demos/cl_demo.h"
#include "engine/network/msg.h"

namespace {

class Bytes : public Demo::Source {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int Read(void* buffer, int length) override {
        size_t n = std::min(static_cast<size_t>(length), size_ - pos_);
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    size_t Left() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes source(data, size);
    std::vector<uint8_t> message;
    for (;;) {
        size_t before = source.Left();
        int32_t sequence = 0;
        Demo::Record r = Demo::ReadRecord(source, sequence, message);
        if (message.size() > static_cast<size_t>(MAX_MSGLEN)) abort();
        if (r != Demo::Record::MESSAGE) break;
        // Every whole record consumes its header at least.
        if (before - source.Left() < 8) abort();
    }
    return 0;
}
