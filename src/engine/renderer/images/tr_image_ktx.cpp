// The KTX 1 loader: RGBA8 and block-compressed textures with their levels,
// plain or with six cube faces, in either byte order.
#include "engine/renderer/images/tr_image.h"

#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_local.h"

namespace {

constexpr size_t KTX_HEADER_SIZE = 64;
const unsigned char ktxIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
// Both values are what ReadLE32 gives for the marker, whatever the host: bytes 01 02 03 04 read as
// 0x04030201, so the file is little-endian, and 04 03 02 01 read as 0x01020304, so every header
// word needs swapping.
constexpr uint32_t KTX_NATIVE = 0x04030201;
constexpr uint32_t KTX_SWAPPED = 0x01020304;

struct KtxFormat {
    uint32_t internalFormat;
    // Flag ORed into the caller's *bits; 0 for RGBA8 leaves them unchanged.
    int bit;
    // 0 for RGBA8 texels.
    int blockSize;
};
// A format without a row here is refused by the loader.
const KtxFormat ktxFormats[] = {
    {0x8058 /* GL_RGBA8 */, 0, 0},
    {0x83F0 /* GL_COMPRESSED_RGB_S3TC_DXT1_EXT */, IMG_BC1, 8},
    {0x83F2 /* GL_COMPRESSED_RGBA_S3TC_DXT3_EXT */, IMG_BC2, 16},
    {0x83F3 /* GL_COMPRESSED_RGBA_S3TC_DXT5_EXT */, IMG_BC3, 16},
    {0x8DBB /* GL_COMPRESSED_RED_RGTC1 */, IMG_BC4, 8},
    {0x8DBD /* GL_COMPRESSED_RG_RGTC2 */, IMG_BC5, 16},
};

// Reverses the four bytes: 0x01020304 becomes 0x04030201.
uint32_t Swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

} // namespace

// The caller's pic array needs room for max(1, mipLevels) * faces pointers. Success shows only in
// a non-null *pic: size, level count and bits are already written when a later check of the level
// data fails. A level count of 0 is passed on as 0 although one level is loaded.
void R_LoadKTX(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits, byte) {
    *pic = nullptr;
    *numLayers = 0;
    Util::optional<std::string> file = Image::ReadImageFile(name);
    if (!file) return;
    const std::string& data = *file;

    // The size test comes first, so the header reads below stay inside the file.
    if (data.size() < KTX_HEADER_SIZE || data.compare(0, 12, reinterpret_cast<const char*>(ktxIdentifier), 12) != 0) {
        Log::Warn("KTX image '%s' has an invalid format", name);
        return;
    }
    uint32_t endianness = Image::ReadLE32(data, 12);
    if (endianness != KTX_NATIVE && endianness != KTX_SWAPPED) {
        Log::Warn("KTX image '%s' has unknown endianness value '%d'", name, endianness);
        return;
    }
    bool swap = endianness == KTX_SWAPPED;
    auto word = [&](size_t offset) {
        uint32_t v = Image::ReadLE32(data, offset);
        return swap ? Swap32(v) : v;
    };
    uint32_t glTypeSize = word(20), internalFormat = word(28), w = word(36), h = word(40), depth = word(44);
    uint32_t arrayElements = word(48), faces = word(52), mipLevels = word(56), keyValueBytes = word(60);

    // With one-byte units the texel data has no byte order, so only header and size words are
    // swapped and the payload is copied as it stands.
    if (glTypeSize != 1) {
        Log::Warn("KTX image '%s' isn't supported. Header glTypeSize '%d' should be 1", name, glTypeSize);
        return;
    }
    if (arrayElements != 0) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfArrayElements '%d' should be 0", name, arrayElements);
        return;
    }
    if (faces != 1 && faces != 6) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfFaces '%d' should be 1 or 6", name, faces);
        return;
    }
    // This bound also keeps the level index inside faceSize and levelStart.
    if (mipLevels > MAX_TEXTURE_MIPS) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfMipmapLevels is too large ('%d' > '%d')", name,
                  mipLevels, int(MAX_TEXTURE_MIPS));
        return;
    }
    if (w == 0 || h == 0) {
        Log::Warn("KTX image '%s' isn't supported. Header pixelWidth '%d' and pixelHeight '%d' should be nonzero",
                  name, w, h);
        return;
    }
    if (depth != 0) {
        Log::Warn("KTX image '%s' isn't supported. Header pixelDepth '%d' should be 0", name, depth);
        return;
    }
    const KtxFormat* format = nullptr;
    for (const KtxFormat& f : ktxFormats)
        if (f.internalFormat == internalFormat) format = &f;
    if (!format) {
        Log::Warn("KTX image '%s' has unsupported glInternalFormat value '%d'", name, internalFormat);
        return;
    }
    if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE) {
        Log::Warn("KTX image '%s' is too large (%ux%u)", name, w, h);
        return;
    }

    *bits |= format->bit;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *numMips = static_cast<int>(mipLevels);
    *numLayers = faces == 6 ? 6 : 0;

    // Summed in 64 bits, so a huge keyValueBytes cannot wrap round to a small offset.
    uint64_t start = uint64_t(KTX_HEADER_SIZE) + keyValueBytes;
    if (start >= data.size()) {
        Log::Warn("KTX image '%s' has bad bytesOfKeyValueData or texture data", name);
        return;
    }

    // Walk the levels first: every face must be in the file and hold what
    // the upload will read for a level of its size.
    int levels = mipLevels ? static_cast<int>(mipLevels) : 1;
    uint64_t faceSize[MAX_TEXTURE_MIPS];
    uint64_t levelStart[MAX_TEXTURE_MIPS];
    uint64_t pos = start;
    uint64_t total = 0;
    for (int level = 0; level < levels; level++) {
        // Past the end word() would return 0 rather than fail, so the size field is checked first.
        if (pos + 4 > data.size()) {
            Log::Warn("KTX image '%s' has bad header or texture data", name);
            return;
        }
        // Rounded up to the 4-byte padding of the file, 5 to 8 while 8 stays 8; widened first so
        // that the addition cannot wrap.
        uint64_t size = (uint64_t(word(static_cast<size_t>(pos))) + 3) & ~uint64_t(3);
        uint32_t lw = Image::MipSize(w, level), lh = Image::MipSize(h, level);
        uint64_t needed = format->blockSize ? R_CompressedLevelSize(lw, lh, format->blockSize) : uint64_t(lw) * lh * 4;
        levelStart[level] = pos + 4;
        faceSize[level] = size;
        // The stored size counts one face. A 64x64 RGBA8 cube level has size 16384, so pos moves
        // by 4 + 6 * 16384 = 98308.
        pos += 4 + faces * size;
        total += faces * size;
        // Since pos must stay within the file, total does too, and a false size cannot cause a
        // larger allocation.
        if (size < needed || pos > data.size()) {
            Log::Warn("KTX image '%s' has bad header or texture data", name);
            return;
        }
    }

    Image::Block block = Image::AllocBlock(total);
    if (!block) {
        Log::Warn("KTX image '%s' is too large", name);
        return;
    }
    byte* out = block.get();
    for (int level = 0; level < levels; level++) {
        for (uint32_t face = 0; face < faces; face++) {
            // Faces of a level lie together: in a cube, level 1 face 2 is pic[8].
            pic[level * faces + face] = out;
            std::memcpy(out, data.data() + levelStart[level] + face * faceSize[level], faceSize[level]);
            out += faceSize[level];
        }
    }
    // Same address as already stored, but ownership now passes to the caller. The other entries
    // point into this one block and must not be freed separately.
    pic[0] = block.release();
}
