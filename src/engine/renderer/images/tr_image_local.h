// Helpers shared by the image loaders: the owned result block and bounded
// little- and big-endian reads of file bytes.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "engine/renderer/images/tr_image.h"

namespace Image {

struct BlockDeleter {
    void operator()(byte* block) const { Free(block); }
};
// A result block that is released unless handed to the caller.
using Block = std::unique_ptr<byte, BlockDeleter>;

inline Block AllocBlock(uint64_t size) {
    if (size == 0 || size > SIZE_MAX) return Block();
    return Block(AllocZeroed(static_cast<size_t>(size)));
}

// The file's bytes through the seam; nothing for a missing file.
Util::optional<std::string> ReadImageFile(const char* name);

inline uint32_t ReadLE32(const std::string& data, size_t offset) {
    if (offset + 4 > data.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t ReadLE16(const std::string& data, size_t offset) {
    if (offset + 2 > data.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    return p[0] | (p[1] << 8);
}
inline uint32_t ReadBE(const std::string& data, size_t offset, int bytes) {
    if (offset + bytes > data.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++) value = (value << 8) | p[i];
    return value;
}
inline bool IsPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// The level size halved k times, never below 1.
inline uint32_t MipSize(uint32_t size, int k) {
    uint32_t s = k >= 32 ? 0 : size >> k;
    return s ? s : 1;
}

} // namespace Image
