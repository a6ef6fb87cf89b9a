// The DDS loader: block-compressed 2D pictures with their levels, and 32-bit
// uncompressed pictures, cube maps and volumes.
#include "engine/renderer/images/tr_image.h"

#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_local.h"

namespace {

// Turns a DDS file held in memory into one block of picture data plus pointers to its layers or
// levels. R_LoadDDS checks the id, header and limits first, then picks the cube, volume or 2D path
// by the caps bits; each path ends in LoadUncompressed or LoadCompressed, which compute the
// offsets and pass them to Deliver for the size check and the copy. The helpers rely on those
// earlier checks for their array bounds. Failure shows as a null pic[0], not as a return value.
constexpr size_t DDS_DATA_OFFSET = 128;
// The DDSD bits are tested in the header flags at byte 8, the DDPF bits in the pixel format flags
// at byte 80 and the DDSCAPS2 bits at byte 112.
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;

// Puts the first character in the lowest byte, so the value equals what ReadLE32 gives for the
// same four bytes in the file: "DXT1" becomes 0x31545844. The array of 5 accepts just four
// characters and the terminator.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// The image bit tells the upload which block format it has; blockSize is the bytes of one 4x4
// block and drives the level sizes.
struct DdsFormat {
    uint32_t fourCC;
    int bit;
    int blockSize;
};
// BC4 and BC5 each appear under two codes, because writers of the format use either one.
const DdsFormat ddsFormats[] = {
    {FourCC("DXT1"), IMG_BC1, 8},  {FourCC("DXT3"), IMG_BC2, 16}, {FourCC("DXT5"), IMG_BC3, 16},
    {FourCC("ATI1"), IMG_BC4, 8},  {FourCC("BC4U"), IMG_BC4, 8},  {FourCC("ATI2"), IMG_BC5, 16},
    {FourCC("BC5U"), IMG_BC5, 16},
};

// Copies the file's data after the header into one block; entry i starts at
// offsets[i], and offsets[count] is the total. False (warned) when the file
// holds less.
bool Deliver(const char* name, const std::string& data, const uint64_t* offsets, int count, byte** pic) {
    uint64_t total = offsets[count];
    // The subtraction cannot wrap: R_LoadDDS has already refused files shorter than the header.
    // Bytes beyond the total are ignored.
    if (total > data.size() - DDS_DATA_OFFSET) {
        Log::Warn("DDS image '%s' has too little data for its size", name);
        return false;
    }
    Image::Block block = Image::AllocBlock(total);
    if (!block) {
        Log::Warn("DDS image '%s' is too large", name);
        return false;
    }
    std::memcpy(block.get(), data.data() + DDS_DATA_OFFSET, total);
    // Every entry points into the same block. pic[0] is its start, since offsets[0] is 0, and is
    // the one pointer to free; freeing another entry would hand the allocator an inner address.
    for (int i = 0; i < count; i++) pic[i] = block.get() + offsets[i];
    pic[0] = block.release();
    return true;
}

// Uncompressed data: width x height x 4 bytes per layer, in file order.
void LoadUncompressed(const char* name, const std::string& data, uint32_t w, uint32_t h, int layers, byte** pic,
                      int* numMips) {
    uint32_t pfFlags = Image::ReadLE32(data, 80);
    uint32_t bitCount = Image::ReadLE32(data, 88);
    if (!(pfFlags & DDPF_RGB)) {
        Log::Warn("DDS image '%s' is not compressed and has unsupported image type", name);
        return;
    }
    if (bitCount != 32) {
        Log::Warn("DDS image '%s' is not compressed, but RGB bit depth (%d) is unsupported", name, bitCount);
        return;
    }
    // Cube maps and volumes bring one picture per layer.
    int count = layers > 0 ? layers : 1;
    // Has room for the total after the last layer; R_LoadDDS refuses a volume deeper than
    // MAX_TEXTURE_LAYERS before calling.
    uint64_t offsets[MAX_TEXTURE_LAYERS + 1];
    // The cast comes first so that the whole product is 64-bit. A 64×64 volume of depth 4 has
    // 16384 bytes a layer, giving offsets 0, 16384, 32768 and 49152 and a total of 65536.
    for (int i = 0; i <= count; i++) offsets[i] = uint64_t(w) * h * 4 * i;
    if (Deliver(name, data, offsets, count, pic)) *numMips = 1;
}

// Handles a single 2D picture with its chain of levels; the format's bit is set before the data is
// delivered, so it can remain in bits when Deliver fails.
void LoadCompressed(const char* name, const std::string& data, uint32_t w, uint32_t h, int levels, byte** pic,
                    int* numMips, int* bits) {
    if (!Image::IsPowerOfTwo(w) || !Image::IsPowerOfTwo(h)) {
        Log::Warn("DDS image '%s' is 2D compressed texture and it's values are not power of two: width (%d), height "
                  "(%d)",
                  name, w, h);
        return;
    }
    uint32_t fourCC = Image::ReadLE32(data, 84);
    const DdsFormat* format = nullptr;
    for (const DdsFormat& f : ddsFormats)
        if (f.fourCC == fourCC) format = &f;
    if (!format) {
        Log::Warn("DDS image '%s' is compressed, but FOURCC 0x%08x is unsupported", name, fourCC);
        return;
    }
    *bits |= format->bit;
    // R_LoadDDS has limited levels to MAX_TEXTURE_MIPS, which keeps offsets[levels] inside the
    // array.
    uint64_t offsets[MAX_TEXTURE_MIPS + 1] = {};
    // Each level starts where the previous one ends. An 8x8 DXT1 picture takes four 8-byte blocks,
    // so its level 1 starts at byte 32.
    for (int i = 0; i < levels; i++)
        offsets[i + 1] =
            offsets[i] + R_CompressedLevelSize(Image::MipSize(w, i), Image::MipSize(h, i), format->blockSize);
    if (Deliver(name, data, offsets, levels, pic)) *numMips = levels;
}

} // namespace

// Callers must judge success by *pic: width, height, numLayers and bits may already be set when a
// later check refuses the file.
void R_LoadDDS(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits, byte) {
    *pic = nullptr;
    *numLayers = 0;
    Util::optional<std::string> file = Image::ReadImageFile(name);
    if (!file) return;
    const std::string& data = *file;

    if (data.size() < 4 || data.compare(0, 4, "DDS ") != 0) {
        Log::Warn("DDS image '%s' has invalid DDS id", name);
        return;
    }
    // 124 is the header size and 32 the pixel format size that the DDS layout prescribes; with the
    // 4-byte id the header ends at 128. The length test stands first because the reads below go up
    // to byte 115.
    if (data.size() < DDS_DATA_OFFSET || Image::ReadLE32(data, 4) != 124 || Image::ReadLE32(data, 76) != 32) {
        Log::Warn("DDS image '%s' has invalid DDS header", name);
        return;
    }
    uint32_t flags = Image::ReadLE32(data, 8);
    uint32_t h = Image::ReadLE32(data, 12);
    uint32_t w = Image::ReadLE32(data, 16);
    uint32_t depth = Image::ReadLE32(data, 24);
    uint32_t mipCount = Image::ReadLE32(data, 28);
    bool compressed = Image::ReadLE32(data, 80) & DDPF_FOURCC;
    uint32_t caps2 = Image::ReadLE32(data, 112);

    // A count without its flag, or a count of 0, means the base level alone.
    uint32_t levels = (flags & DDSD_MIPMAPCOUNT) && mipCount > 1 ? mipCount : 1;
    if (levels > MAX_TEXTURE_MIPS) {
        Log::Warn("DDS image '%s' has too many mip levels (%d > %d)", name, levels, int(MAX_TEXTURE_MIPS));
        return;
    }
    // Bounding the sides here keeps the later size products small and the conversions to int
    // exact.
    if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE) {
        Log::Warn("DDS image '%s' is too large (%ux%u)", name, w, h);
        return;
    }

    if (caps2 & DDSCAPS2_CUBEMAP) {
        if (w != h) {
            Log::Warn("DDS image '%s' is cube map and height (%d) != width (%d)", name, h, w);
            return;
        }
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        *numLayers = 6;
        if (!Image::IsPowerOfTwo(w)) {
            Log::Warn("DDS image '%s' is cube map and width (%d) is not power of two", name, w);
            return;
        }
        if (compressed) {
            Log::Warn("DDS image '%s' is unsupported compressed volume texture", name);
            return;
        }
        LoadUncompressed(name, data, w, h, 6, pic, numMips);
        return;
    }

    // Both the caps bit and the depth flag are needed; with just one, the file is loaded as a 2D
    // picture. Too large a depth is reported as MAX_TEXTURE_LAYERS + 1, which still shows it is
    // over the limit but fits an int.
    if ((caps2 & DDSCAPS2_VOLUME) && (flags & DDSD_DEPTH)) {
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        *numLayers = static_cast<int>(depth > MAX_TEXTURE_LAYERS ? MAX_TEXTURE_LAYERS + 1 : depth);
        if (depth > MAX_TEXTURE_LAYERS) {
            Log::Warn("DDS image '%s' is volume and has too many layers (%d > %d)", name, depth,
                      int(MAX_TEXTURE_LAYERS));
            return;
        }
        // A depth of 0 counts as a power of two here: such a file is a 2D one.
        if (!Image::IsPowerOfTwo(w) || !Image::IsPowerOfTwo(h) || (depth && !Image::IsPowerOfTwo(depth))) {
            Log::Warn("DDS image '%s' is volume and it's values are not power of two: width (%d), height (%d), "
                      "layers (%d)",
                      name, w, h, depth);
            return;
        }
        if (!compressed) {
            LoadUncompressed(name, data, w, h, static_cast<int>(depth), pic, numMips);
            return;
        }
        // LoadCompressed knows levels but no layers, so only a depth of 0 goes on to it.
        if (depth) {
            Log::Warn("DDS image '%s' is unsupported compressed volume texture", name);
            return;
        }
        LoadCompressed(name, data, w, h, static_cast<int>(levels), pic, numMips, bits);
        return;
    }

    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    // Layers of 0 mean a plain 2D picture, for which one picture is delivered and numLayers stays
    // 0.
    if (!compressed) {
        LoadUncompressed(name, data, w, h, 0, pic, numMips);
        return;
    }
    LoadCompressed(name, data, w, h, static_cast<int>(levels), pic, numMips, bits);
}
