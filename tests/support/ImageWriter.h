// Picture fixtures: TGA, DDS and KTX files written byte by byte, and PNG,
// JPEG and WebP files encoded by their libraries from RGBA texels (rows from
// the top). Throws std::runtime_error when a library refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// width x height RGBA texels, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    uint32_t Texel(int x, int y) const;
};
// Texel (x, y) is (x * 16 + seed, y * 16 + 2 * seed, x + y + seed, 255 - x - seed), bytes wrapping.
Picture Gradient(int width, int height, int seed = 0);
Picture Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// Packs RGBA as in memory: r in the lowest byte.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

struct TgaOptions {
    int imageType = 2;    // 2 true colour, 3 grey, 10 run-length
    int pixelSize = 32;   // 8, 24 or 32
    bool topFirst = false; // attribute bit 5
    std::string id;        // identification field
};
// Rows are stored bottom-up unless topFirst. Type 10 packs runs of equal
// texels and raw packets of at most 128 texels that run on across rows.
std::string TgaFile(const Picture& picture, const TgaOptions& options = TgaOptions());

struct DdsOptions {
    std::string fourCC;       // empty: uncompressed 32-bit RGB
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t depth = 0;
    uint32_t levels = 1;      // written with the level-count flag when above 1
    bool levelFlag = true;
    bool cube = false;
    bool volume = false;
    uint32_t headerSize = 124;
    uint32_t rgbBitCount = 32;
    // Pixel-format flags in place of the usual ones when not -1.
    int64_t pixelFlags = -1;
};
// The 128-byte header followed by data.
std::string DdsFile(const DdsOptions& options, const std::string& data);

struct KtxLevel {
    // One string per face; each is padded to 4 bytes in the file.
    std::vector<std::string> faces;
};
struct KtxOptions {
    uint32_t internalFormat = 0x8058; // GL_RGBA8
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t depth = 0;
    uint32_t arrayElements = 0;
    uint32_t glTypeSize = 1;
    // Written as numberOfMipmapLevels; -1 means levels.size().
    int mipLevelsField = -1;
    std::string keyValueData;
    bool bigEndian = false;
};
std::string KtxFile(const KtxOptions& options, const std::vector<KtxLevel>& levels);

// A CRN file: its 70-byte header (big-endian fields: signature "Hx",
// header size, header checksum, data size, data checksum, width, height,
// levels, faces, format, then flags, user data, palettes and tables left 0)
// and one level offset each, then data bytes of a fixed pattern up to
// fileSize (at least one byte per level), data size = fileSize. The header
// checksum covers the header from the data size on, the data checksum the
// bytes after the header.
struct CrnOptions {
    uint32_t width = 64;
    uint32_t height = 64;
    uint32_t levels = 1;
    uint32_t faces = 1;
    uint32_t format = 0;
    std::vector<uint32_t> levelOffsets; // empty: one per level after the header
    size_t fileSize = 0;
    uint32_t headerSize = 0; // 0: 70 + 4 per level
};
std::string CrnFile(const CrnOptions& options);
// The CRN checksum: CRC-16 with the polynomial 0x1021, starting from
// 0xFFFF, not reflected, the result inverted.
uint16_t CrnChecksum(const std::string& bytes, size_t from, size_t to);

std::string PngFile(const Picture& picture, bool withAlpha = true);
// Grey, palette or 16-bit PNGs encoded from raw rows by libpng: colorType
// and bitDepth as in the PNG header; rows as the header's layout needs;
// palette RGB triples and tRNS alpha for palette images.
std::string PngFileRaw(int width, int height, int colorType, int bitDepth, const std::vector<std::string>& rows,
                       const std::string& palette = "", const std::string& trns = "", bool interlaced = false);
std::string JpegFile(const Picture& picture, int quality = 95, bool grey = false);
std::string WebpFile(const Picture& picture, bool lossless = true);

} // namespace TestSupport
