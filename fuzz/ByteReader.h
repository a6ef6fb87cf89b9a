// An input read as the fields of records: bytes, little-endian numbers,
// short texts and raw records. Past the input's end every field reads as
// zero (a text as empty), so that a short input is still a whole record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace FuzzInput {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    size_t Left() const { return size_ - std::min(pos_, size_); }
    uint8_t Byte() { return Empty() ? 0 : data_[pos_++]; }
    // Low byte first; two statements, as the operands of | run in no set order.
    int16_t Short() {
        const uint8_t low = Byte();
        const uint8_t high = Byte();
        return static_cast<int16_t>(low | high << 8);
    }
    int32_t Long() {
        uint32_t low = static_cast<uint16_t>(Short());
        return static_cast<int32_t>(low | static_cast<uint32_t>(static_cast<uint16_t>(Short())) << 16);
    }
    // A text of up to max bytes, its length byte first.
    std::string Text(size_t max) {
        size_t n = std::min<size_t>({Byte(), max, Left()});
        std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return out;
    }
    // The next bytes (at most limit) into a zeroed record.
    template <typename T> T Record(size_t limit = sizeof(T)) {
        T out;
        std::memset(static_cast<void*>(&out), 0, sizeof(T));
        size_t n = std::min({limit, sizeof(T), Left()});
        std::memcpy(static_cast<void*>(&out), data_ + pos_, n);
        pos_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace FuzzInput
