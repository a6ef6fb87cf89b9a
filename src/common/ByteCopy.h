// Copies of long byte blocks in pieces the C library copies with vector loads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Util {

// The C library copies blocks from 4 KiB up with a string instruction which,
// on the AMD processors we measured, ran 20 to 25 times slower than vector
// loads when the destination sat a few bytes past the source's alignment
// (1.3 us for 64 KiB aligned, 30 us one byte off); pieces of 2 KiB never take
// that path.
constexpr size_t COPY_PIECE = 2048;

inline void CopyInPieces(void* destination, const void* source, size_t size) {
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    for (size_t done = 0; done < size; done += COPY_PIECE) {
        size_t n = size - done < COPY_PIECE ? size - done : COPY_PIECE;
        std::memcpy(out + done, in + done, n);
    }
}

// Appends without zero-filling the room first.
inline void AppendInPieces(std::vector<uint8_t>& out, const void* source, size_t size) {
    const auto* in = static_cast<const uint8_t*>(source);
    // Grown as insert would grow it: a message joined from many datagrams
    // must not reallocate at each.
    if (out.capacity() - out.size() < size) out.reserve(std::max(out.size() + size, 2 * out.capacity()));
    for (size_t done = 0; done < size; done += COPY_PIECE) {
        size_t n = size - done < COPY_PIECE ? size - done : COPY_PIECE;
        out.insert(out.end(), in + done, in + done + n);
    }
}

} // namespace Util
