// The shared body of the image-loader fuzzers: the input is the one file the
// loader can read; whatever it delivers is read whole and resampled, so a
// wrong size or level pointer shows as an overflow.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image.h"

namespace ImageFuzz {

inline int64_t SpacedClock() {
    static int64_t now = 0;
    return now += 1000000000LL;
}

inline std::string& Input() {
    static std::string input;
    return input;
}

inline void Setup() {
    Sys::SetDropClock(&SpacedClock);
    // Warnings about the input are expected by the thousand.
    Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
    Image::FileAccess files;
    files.read = [](const std::string&) -> Util::optional<std::string> { return Input(); };
    files.exists = [](const std::string&) { return true; };
    files.packagePosition = [](const std::string&) { return 0; };
    Image::Files() = files;
}

// Bytes of entry i of the delivery.
inline uint64_t EntrySize(int width, int height, int bits, int level) {
    uint32_t w = std::max(1, width >> level), h = std::max(1, height >> level);
    if (!(bits & IMG_COMPRESSED)) return uint64_t(w) * h * 4;
    int blockSize = bits & (IMG_BC1 | IMG_BC4) ? 8 : 16;
    return R_CompressedLevelSize(static_cast<int>(w), static_cast<int>(h), blockSize);
}

inline int Run(ImageLoaderFn loader, const char* name, const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    Input().assign(reinterpret_cast<const char*>(data), size);
    byte* pic[MAX_IMAGE_PICS] = {};
    int width = 0, height = 0, layers = 0, levels = 0, bits = 0;
    try {
        loader(name, pic, &width, &height, &layers, &levels, &bits, static_cast<byte>(size));
    } catch (const Sys::DropErr&) {
        return 0;
    }
    if (!pic[0]) return 0;
    volatile unsigned sink = 0;
    int entriesPerLevel = layers > 0 ? layers : 1;
    for (int level = 0; level < std::max(1, levels); level++)
        for (int layer = 0; layer < entriesPerLevel; layer++) {
            const byte* p = pic[level * entriesPerLevel + layer];
            uint64_t bytes = EntrySize(width, height, bits, level);
            for (uint64_t i = 0; i < bytes; i += 61) sink = sink + p[i];
            if (bytes) sink = sink + p[bytes - 1];
        }
    if (!(bits & IMG_COMPRESSED)) {
        byte out[16 * 16 * 4];
        R_ResampleTexture(pic[0], width, height, out, 16, 16, size & 1);
    }
    Image::Free(pic[0]);
    return 0;
}

} // namespace ImageFuzz
