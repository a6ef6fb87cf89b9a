// The CRN loader. Its header is validated and read here (big-endian fields:
// signature "Hx", header size and checksum, data size and checksum, size,
// levels, faces, format and, from byte 70, the level offsets); the engine
// has no crunch decompressor, so a valid file is refused when its levels
// would be unpacked, and the caller falls back.
#include "engine/renderer/images/tr_image.h"

#include <algorithm>
#include <string>

#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_local.h"

namespace {

// Smallest file the validation reads; where the level offsets start; the
// header with the first of them, which the texture information needs.
constexpr size_t CRN_MIN_VALIDATE_SIZE = 62;
constexpr size_t CRN_LEVEL_OFFSETS = 70;
constexpr size_t CRN_FIXED_HEADER_SIZE = 74;
// The header checksum covers the header from the data size on.
constexpr size_t CRN_HEADER_CHECKED_FROM = 6;
constexpr uint32_t CRN_MAX_SIDE = 4096;
constexpr uint32_t CRN_MAX_FORMAT = 14;

struct CrnTextureInfo {
    uint32_t width, height, levels, faces, format;
};

// CRC-16 of polynomial 0x1021 from 0xFFFF, not reflected, inverted.
uint16_t CrnChecksum(const std::string& data, size_t from, size_t to) {
    uint16_t crc = 0xFFFF;
    for (size_t i = from; i < to; i++) {
        uint16_t x = static_cast<uint16_t>((crc >> 8) ^ static_cast<uint8_t>(data[i]));
        x ^= x >> 4;
        crc = static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
    }
    return static_cast<uint16_t>(~crc);
}

// Signature, sizes, both checksums, faces, size limits, a level count the
// size allows and a known format number.
bool CrnValidate(const std::string& data) {
    if (data.size() < CRN_MIN_VALIDATE_SIZE) return false;
    if (Image::ReadBE(data, 0, 2) != 0x4878) return false;
    uint32_t headerSize = Image::ReadBE(data, 2, 2);
    uint32_t dataSize = Image::ReadBE(data, 6, 4);
    if (headerSize < CRN_MIN_VALIDATE_SIZE || headerSize > data.size()) return false;
    if (dataSize < headerSize || dataSize > data.size()) return false;
    if (Image::ReadBE(data, 4, 2) != CrnChecksum(data, CRN_HEADER_CHECKED_FROM, headerSize)) return false;
    if (Image::ReadBE(data, 10, 2) != CrnChecksum(data, headerSize, dataSize)) return false;
    uint32_t w = Image::ReadBE(data, 12, 2), h = Image::ReadBE(data, 14, 2);
    uint32_t levels = Image::ReadBE(data, 16, 1), faces = Image::ReadBE(data, 17, 1);
    uint32_t format = Image::ReadBE(data, 18, 1);
    if (w < 1 || w > CRN_MAX_SIDE || h < 1 || h > CRN_MAX_SIDE) return false;
    if (faces != 1 && faces != 6) return false;
    uint32_t maxLevels = 1;
    for (uint32_t side = std::max(w, h); side > 1; side >>= 1) maxLevels++;
    if (levels < 1 || levels > maxLevels) return false;
    return format <= CRN_MAX_FORMAT;
}

bool CrnGetTextureInfo(const std::string& data, CrnTextureInfo& info) {
    if (data.size() < CRN_FIXED_HEADER_SIZE) return false;
    info.width = Image::ReadBE(data, 12, 2);
    info.height = Image::ReadBE(data, 14, 2);
    info.levels = Image::ReadBE(data, 16, 1);
    info.faces = Image::ReadBE(data, 17, 1);
    info.format = Image::ReadBE(data, 18, 1);
    return true;
}

// The level's data offset must lie in the file after the header.
bool CrnGetLevelInfo(const std::string& data, uint32_t level) {
    uint32_t headerSize = Image::ReadBE(data, 2, 2);
    size_t entry = CRN_LEVEL_OFFSETS + size_t(level) * 4;
    if (entry + 4 > headerSize || entry + 4 > data.size()) return false;
    uint32_t offset = Image::ReadBE(data, entry, 4);
    return offset >= headerSize && offset < Image::ReadBE(data, 6, 4);
}

// No crunch decompressor is built in: unpacking never begins.
bool CrnUnpackBegin(const std::string&) { return false; }

struct CrnFormat {
    int bit;
    int blockSize;
    const char* refusedName;
};
const CrnFormat crnFormats[CRN_MAX_FORMAT + 1] = {
    {IMG_BC1, 8, nullptr},
    {IMG_BC2, 16, nullptr},
    {IMG_BC3, 16, nullptr},
    {0, 0, "cCRNFmtDXT5_CCxY"},
    {0, 0, "cCRNFmtDXT5_xGxR"},
    {0, 0, "cCRNFmtDXT5_xGBR"},
    {0, 0, "cCRNFmtDXT5_AGBR"},
    {IMG_BC5, 16, nullptr},
    {0, 0, "cCRNFmtDXN_YX"},
    {IMG_BC4, 8, nullptr},
    {0, 0, "cCRNFmtETC1"},
    {0, 0, "cCRNFmtETC2"},
    {0, 0, "cCRNFmtETC2A"},
    {0, 0, "cCRNFmtETC1S"},
    {0, 0, "cCRNFmtETC2AS"},
};

} // namespace

void R_LoadCRN(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits, byte) {
    *pic = nullptr;
    *numLayers = 0;
    Util::optional<std::string> file = Image::ReadImageFile(name);
    if (!file) return;
    const std::string& data = *file;

    if (!CrnValidate(data)) {
        Log::Warn("CRN image '%s' has an invalid header", name);
        return;
    }
    CrnTextureInfo info;
    if (!CrnGetTextureInfo(data, info)) {
        Log::Warn("CRN image '%s' has bad texture info", name);
        return;
    }
    const CrnFormat* format = info.format <= CRN_MAX_FORMAT ? &crnFormats[info.format] : nullptr;
    if (!format || format->refusedName) {
        std::string formatName =
            format ? format->refusedName : "unknown (" + std::to_string(info.format) + ")";
        Log::Warn("CRN image '%s' has unsupported format '%s'", name, formatName);
        return;
    }
    *bits |= format->bit;
    *width = static_cast<int>(info.width);
    *height = static_cast<int>(info.height);
    *numMips = static_cast<int>(info.levels);
    *numLayers = info.faces == 6 ? 6 : 0;

    for (uint32_t level = 0; level < info.levels; level++) {
        if (!CrnGetLevelInfo(data, level)) {
            Log::Warn("CRN image '%s' has bad info on level '%d'", name, level);
            return;
        }
    }
    if (!CrnUnpackBegin(data)) {
        Log::Warn("CRN image '%s' has bad data", name);
        return;
    }
}
