// A small AVI reader for the capture tests: walks the RIFF chunks the way a
// player does and keeps the header counts, the frames and the index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ClientTest {

inline uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

struct Avi {
    uint32_t riffSize = 0, avihFrames = 0, strhFrames = 0, largest = 0, moviSize = 0, period = 0, rate = 0;
    std::vector<std::string> frames;
    struct Entry { uint32_t flags, offset, size; };
    std::vector<Entry> index;
    std::string handler;
    bool ok = false;
};

// Walks the RIFF chunks the way a player does.
inline Avi ReadAvi(const std::string& data) {
    Avi avi;
    if (data.size() < 224 || data.compare(0, 4, "RIFF") || data.compare(8, 4, "AVI ")) return avi;
    avi.riffSize = U32(data, 4);
    avi.period = U32(data, 32);
    avi.avihFrames = U32(data, 48);
    avi.largest = U32(data, 60);
    avi.handler = data.substr(112, 4);
    avi.rate = U32(data, 132);
    avi.strhFrames = U32(data, 140);
    if (data.compare(212, 4, "LIST") || data.compare(220, 4, "movi")) return avi;
    avi.moviSize = U32(data, 216);
    size_t pos = 224, end = 220 + avi.moviSize;
    while (pos + 8 <= end && end <= data.size()) {
        if (data.compare(pos, 4, "00dc")) return avi;
        uint32_t size = U32(data, pos + 4);
        avi.frames.push_back(data.substr(pos + 8, size));
        pos += 8 + size + (size & 1);
    }
    if (pos != end || data.compare(pos, 4, "idx1")) return avi;
    uint32_t indexSize = U32(data, pos + 4);
    for (size_t at = pos + 8; at + 16 <= pos + 8 + indexSize; at += 16) {
        if (data.compare(at, 4, "00dc")) return avi;
        avi.index.push_back({U32(data, at + 4), U32(data, at + 8), U32(data, at + 12)});
    }
    avi.ok = pos + 8 + indexSize == data.size();
    return avi;
}

} // namespace ClientTest
