// The WebP loader over libwebp.
#include "engine/renderer/images/tr_image.h"

#include <webp/decode.h>

#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_local.h"

// Decodes a WebP file to RGBA in a single block that passes to the caller on success; on failure
// *pic stays null and the sizes are not written.
void R_LoadWEBP(const char* name, byte** pic, int* width, int* height, int*, int*, int*, byte) {
    *pic = nullptr;
    Util::optional<std::string> file = Image::ReadImageFile(name);
    if (!file) return;
    const auto* data = reinterpret_cast<const uint8_t*>((*file).data());

    int w = 0, h = 0;
    if (!WebPGetInfo(data, (*file).size(), &w, &h)) {
        Log::Warn("WebP image '%s' has an invalid format", name);
        return;
    }
    // In 64 bits the product cannot wrap before the limit test.
    uint64_t stride = uint64_t(w) * 4;
    uint64_t size = stride * uint64_t(h);
    if (size > MAX_IMAGE_BYTES) {
        Log::Warn("WebP image '%s' is too large (%dx%d)", name, w, h);
        return;
    }
    // The block is released to the caller only after decoding has succeeded.
    Image::Block block = Image::AllocBlock(size);
    if (!block || !WebPDecodeRGBAInto(data, (*file).size(), block.get(), size, static_cast<int>(stride))) {
        Log::Warn("WebP image '%s' has bad header or data", name);
        return;
    }
    *width = w;
    *height = h;
    *pic = block.release();
}
