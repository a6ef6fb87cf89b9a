// Picture fixtures written by hand (TGA, DDS, KTX) or through the libraries'
// encoders (PNG, JPEG, WebP).
#include "support/ImageWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <webp/encode.h>

namespace TestSupport {

namespace {

// Keeps the low byte only, so callers can pass a shifted value without masking it.
void Put8(std::string& out, uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
void Put16(std::string& out, uint32_t v) {
    Put8(out, v);
    Put8(out, v >> 8);
}
// 0x04030201 becomes the bytes 01 02 03 04, or 04 03 02 01 when bigEndian.
void Put32(std::string& out, uint32_t v, bool bigEndian = false) {
    if (bigEndian) {
        for (int shift = 24; shift >= 0; shift -= 8) Put8(out, v >> shift);
        return;
    }
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// TGA stores colour as blue, green, red and then alpha. At 8 bits the red channel alone is written
// as the grey value, so grey pictures should have equal channels.
void PutTgaTexel(std::string& out, const uint8_t* t, int pixelSize) {
    if (pixelSize == 8) {
        Put8(out, t[0]);
        return;
    }
    Put8(out, t[2]);
    Put8(out, t[1]);
    Put8(out, t[0]);
    if (pixelSize == 32) Put8(out, t[3]);
}

} // namespace

// Each byte is widened before the shift: as a plain int, an alpha of 128 or more shifted by 24
// would overflow. Rgba(1, 2, 3, 4) is 0x04030201.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Gives the same packing as Rgba, so the two compare directly. Nothing checks the range: x and y
// must lie inside the picture.
uint32_t Picture::Texel(int x, int y) const {
    const uint8_t* t = &rgba[(size_t(y) * width + x) * 4];
    return Rgba(t[0], t[1], t[2], t[3]);
}

// With seed 3, texel (1, 2) is (19, 38, 6, 251). Red repeats every 16 columns and green every 16
// rows, while blue and alpha still differ between the repeats.
Picture Gradient(int width, int height, int seed) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint8_t* t = &p.rgba[(size_t(y) * width + x) * 4];
            t[0] = static_cast<uint8_t>(x * 16 + seed);
            t[1] = static_cast<uint8_t>(y * 16 + 2 * seed);
            t[2] = static_cast<uint8_t>(x + y + seed);
            t[3] = static_cast<uint8_t>(255 - x - seed);
        }
    }
    return p;
}

Picture Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Picture p{width, height, {}};
    for (int i = 0; i < width * height; i++) p.rgba.insert(p.rgba.end(), {r, g, b, a});
    return p;
}

// Writes the 18-byte header, the identification field, then the texels. The field's length is
// stored in one byte, so an id longer than 255 characters would give a header that disagrees with
// the file.
std::string TgaFile(const Picture& picture, const TgaOptions& options) {
    std::string out;
    Put8(out, static_cast<uint32_t>(options.id.size()));
    Put8(out, 0);
    Put8(out, static_cast<uint32_t>(options.imageType));
    // No colour map and an image origin of (0, 0); these nine bytes put the width at offset 12,
    // where readers expect it.
    for (int i = 0; i < 9; i++) Put8(out, 0);
    Put16(out, static_cast<uint32_t>(picture.width));
    Put16(out, static_cast<uint32_t>(picture.height));
    Put8(out, static_cast<uint32_t>(options.pixelSize));
    Put8(out, options.topFirst ? 0x20 : 0);
    out += options.id;

    // Texels in file order.
    std::vector<const uint8_t*> texels;
    for (int i = 0; i < picture.height; i++) {
        // In a bottom-up picture of height 4, the first row in the file is row 3.
        int y = options.topFirst ? i : picture.height - 1 - i;
        for (int x = 0; x < picture.width; x++) texels.push_back(&picture.rgba[(size_t(y) * picture.width + x) * 4]);
    }
    if (options.imageType != 10) {
        for (const uint8_t* t : texels) PutTgaTexel(out, t, options.pixelSize);
        return out;
    }
    size_t bytes = options.pixelSize / 8;
    // Compares the channels before packing. At 24 bits alpha is left out, as it is not stored, so
    // texels that differ in alpha alone still form a run.
    auto same = [&](size_t a, size_t b) {
        return std::memcmp(texels[a], texels[b], bytes == 4 ? 4 : 3) == 0;
    };
    // Each pass emits one packet. The texels A A A B C C become 0x82 A, 0x00 B, 0x81 C: the top
    // bit marks a run, and the low seven bits hold the count less one, hence the limit of 128.
    for (size_t i = 0; i < texels.size();) {
        size_t run = 1;
        while (i + run < texels.size() && run < 128 && same(i, i + run)) run++;
        if (run > 1) {
            Put8(out, 0x80 | static_cast<uint32_t>(run - 1));
            PutTgaTexel(out, texels[i], options.pixelSize);
            i += run;
            continue;
        }
        // A raw packet ends just before two equal texels, which the next pass then packs as a run.
        // The last texel has no successor to compare with and joins the packet.
        size_t raw = 1;
        while (i + raw < texels.size() && raw < 128 && !(i + raw + 1 < texels.size() && same(i + raw, i + raw + 1)))
            raw++;
        Put8(out, static_cast<uint32_t>(raw - 1));
        for (size_t k = 0; k < raw; k++) PutTgaTexel(out, texels[i + k], options.pixelSize);
        i += raw;
    }
    return out;
}

// The header is 128 bytes long whatever the options say: headerSize changes only the number stored
// in it. The data is appended unchecked, so the caller must supply the amount that size, levels
// and faces call for.
std::string DdsFile(const DdsOptions& o, const std::string& data) {
    std::string out = "DDS ";
    Put32(out, o.headerSize);
    uint32_t flags = 0x1007;
    // The level count itself is written below in either case, so levelFlag false gives a file with
    // a count but no flag announcing it.
    if (o.levels > 1 && o.levelFlag) flags |= 0x20000;
    if (o.volume) flags |= 0x800000;
    Put32(out, flags);
    Put32(out, o.height);
    Put32(out, o.width);
    Put32(out, 0); // pitch
    Put32(out, o.depth);
    Put32(out, o.levels);
    for (int i = 0; i < 11; i++) Put32(out, 0);
    // Pixel format at byte 76.
    Put32(out, 32);
    // A pixelFlags of 0 is also an override; only negative values select the usual flags, which
    // depend on whether a fourCC is given.
    Put32(out, o.pixelFlags >= 0 ? uint32_t(o.pixelFlags) : o.fourCC.empty() ? 0x41 : 0x4);
    uint32_t code = 0;
    // The first character goes into the lowest byte, so the little-endian Put32 writes "DXT1" in
    // reading order. Shorter codes are filled with zero bytes and longer ones cut to four.
    for (size_t i = 0; i < 4 && i < o.fourCC.size(); i++) code |= uint32_t(uint8_t(o.fourCC[i])) << (8 * i);
    Put32(out, code);
    Put32(out, o.fourCC.empty() ? o.rgbBitCount : 0);
    // Channel masks that do not match the byte order: the loader ignores them.
    for (uint32_t mask : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Put32(out, o.fourCC.empty() ? mask : 0);
    Put32(out, 0x1000); // caps
    uint32_t caps2 = 0;
    // Marks a cube map with all six faces present.
    if (o.cube) caps2 |= 0xFE00;
    if (o.volume) caps2 |= 0x200000;
    Put32(out, caps2);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    return out + data;
}

std::string KtxFile(const KtxOptions& o, const std::vector<KtxLevel>& levels) {
    static const unsigned char identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                                 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::string out(reinterpret_cast<const char*>(identifier), 12);
    bool be = o.bigEndian;
    // The byte-order mark goes out in the same order as the other fields; a reader that sees
    // 0x01020304 knows it must swap them.
    Put32(out, 0x04030201, be);
    // The header has one face count for the whole file, taken from the first level, so every level
    // should hold as many faces. Without levels it is 1.
    uint32_t faces = levels.empty() ? 1 : static_cast<uint32_t>(levels[0].faces.size());
    // Every format other than GL_RGBA8 is treated as compressed, for which KTX requires a type and
    // format of 0.
    bool compressed = o.internalFormat != 0x8058;
    for (uint32_t v : {compressed ? 0u : 0x1401u, o.glTypeSize, compressed ? 0u : 0x1908u, o.internalFormat,
                       compressed ? 0x1908u : 0x1908u, o.width, o.height, o.depth, o.arrayElements, faces,
                       o.mipLevelsField < 0 ? static_cast<uint32_t>(levels.size()) : uint32_t(o.mipLevelsField),
                       static_cast<uint32_t>(o.keyValueData.size())})
        Put32(out, v, be);
    // Copied as it is: the caller supplies the length fields and padding inside it, in the file's
    // byte order.
    out += o.keyValueData;
    for (const KtxLevel& level : levels) {
        // The size is that of one face without padding, so a level of six 8-byte faces stores 8.
        // It is read from the first face; the others should be equally long.
        uint32_t size = level.faces.empty() ? 0 : static_cast<uint32_t>(level.faces[0].size());
        Put32(out, size, be);
        for (const std::string& face : level.faces) {
            out += face;
            // A face of 5 bytes gets 3 zero bytes. The outer remainder keeps a face of 8 bytes
            // from getting 4 more.
            out.append((4 - face.size() % 4) % 4, '\0');
        }
    }
    return out;
}

// Covers the bytes from "from" up to but not including "to", which must not exceed the string's
// size. An empty range gives 0, the inverse of the starting value.
uint16_t CrnChecksum(const std::string& bytes, size_t from, size_t to) {
    uint16_t crc = 0xFFFF;
    for (size_t i = from; i < to; i++) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) << 8);
        for (int bit = 0; bit < 8; bit++) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

std::string CrnFile(const CrnOptions& o) {
    std::vector<uint32_t> offsets = o.levelOffsets;
    // With 2 levels the default header is 78 bytes, the offsets are 78 and 79, and the file is at
    // least 80 bytes long. Offsets given by the caller are written unchecked, so they can point
    // outside the file.
    const size_t headerSize = o.headerSize ? o.headerSize : 70 + 4 * size_t(o.levels);
    if (offsets.empty())
        for (uint32_t i = 0; i < o.levels; i++) offsets.push_back(static_cast<uint32_t>(headerSize + i));
    const size_t fileSize = std::max(o.fileSize, headerSize + o.levels);
    std::string out;
    auto be = [&](uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; i--) Put8(out, v >> (8 * i));
    };
    be(0x4878, 2);
    be(static_cast<uint32_t>(headerSize), 2);
    be(0, 2); // header checksum, below
    be(static_cast<uint32_t>(fileSize), 4);
    be(0, 2); // data checksum, below
    be(o.width, 2);
    be(o.height, 2);
    be(o.levels, 1);
    be(o.faces, 1);
    be(o.format, 1);
    // The fields so far take 19 bytes; the zeros up to byte 70 bring the offset table to its
    // place.
    out.resize(70, '\0');
    for (uint32_t offset : offsets) be(offset, 4);
    out.resize(std::max(out.size(), headerSize), '\0');
    // The pattern follows the position in the file: byte 74 is 74 * 7 + 1 = 519, stored as 7.
    for (size_t i = out.size(); i < fileSize; i++) out.push_back(static_cast<char>(i * 7 + 1));
    out.resize(fileSize);
    auto put16 = [&](size_t at, uint16_t v) {
        out[at] = static_cast<char>(v >> 8);
        out[at + 1] = static_cast<char>(v & 0xFF);
    };
    // The data checksum must be stored first: it sits at byte 10, inside the range from byte 6 on
    // that the header checksum covers.
    put16(10, CrnChecksum(out, std::min(headerSize, fileSize), fileSize));
    put16(4, CrnChecksum(out, 6, std::min(headerSize, fileSize)));
    return out;
}

std::string PngFile(const Picture& picture, bool withAlpha) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgb;
    const void* source = picture.rgba.data();
    if (!withAlpha) {
        image.format = PNG_FORMAT_RGB;
        // Packs the texels to three bytes each, since PNG_FORMAT_RGB expects no gap where alpha
        // was.
        for (size_t i = 0; i < picture.rgba.size(); i += 4)
            rgb.insert(rgb.end(), picture.rgba.begin() + i, picture.rgba.begin() + i + 3);
        source = rgb.data();
    }
    png_alloc_size_t size = 0;
    // The first call has no buffer and only reports the size needed; the second one encodes. The
    // row stride of 0 tells libpng that the rows are tightly packed.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, source, 0, nullptr))
        throw std::runtime_error("png_image_write_to_memory failed");
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, &out[0], &size, 0, source, 0, nullptr))
        throw std::runtime_error("png_image_write_to_memory failed");
    out.resize(size);
    return out;
}

namespace {
// libpng's write callback: the I/O pointer is the output string given to png_set_write_fn, which
// must outlive the writing.
void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void NoFlush(png_structp) {}
} // namespace

// Takes the rows as they are, so there must be at least height of them, each with its full packed
// length: 5 pixels of 4 bits need 3 bytes.
std::string PngFileRaw(int width, int height, int colorType, int bitDepth, const std::vector<std::string>& rows,
                       const std::string& palette, const std::string& trns, bool interlaced) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPng, NoFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes their chunks ahead
    // of the image data.
    if (!palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(palette.data()),
                     static_cast<int>(palette.size() / 3));
    if (!trns.empty())
        png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(trns.data()), static_cast<int>(trns.size()),
                     nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // The pointers refer to the caller's strings, not copies. png_write_image goes over them once
    // per pass, which is several times for an interlaced image.
    for (const std::string& row : rows) pointers.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(row.data())));
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string JpegFile(const Picture& picture, int quality, bool grey) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer the library allocates the memory itself, and the caller must free it.
    // Pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set before; quality and sampling
    // come after, or the defaults would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // No chroma subsampling: flat 8 x 8 blocks then decode almost exactly.
    cinfo.comp_info[0].h_samp_factor = 1;
    // The defaults sample luma 2 x 2 and chroma 1 x 1, so setting luma to 1 x 1 is enough to make
    // them equal.
    cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    // Sized for three channels; a grey picture uses only the first width bytes, filled from red.
    std::vector<uint8_t> row(size_t(picture.width) * 3);
    // jpeg_write_scanlines advances next_scanline, which both selects the source row and ends the
    // loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* src = &picture.rgba[size_t(cinfo.next_scanline) * picture.width * 4];
        for (int x = 0; x < picture.width; x++) {
            if (grey) {
                row[x] = src[x * 4];
            } else {
                std::memcpy(&row[x * 3], src + x * 4, 3);
            }
        }
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&cinfo, &rowPointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

// The encoder allocates the output, which WebPFree must release, and reports failure as size 0.
// Even lossless encoding may change the colour of fully transparent texels under the library's
// default settings, so compare those by alpha only.
std::string WebpFile(const Picture& picture, bool lossless) {
    uint8_t* output = nullptr;
    size_t size = lossless ? WebPEncodeLosslessRGBA(picture.rgba.data(), picture.width, picture.height,
                                                    picture.width * 4, &output)
                           : WebPEncodeRGBA(picture.rgba.data(), picture.width, picture.height, picture.width * 4, 90,
                                            &output);
    if (!size) throw std::runtime_error("WebP encoding failed");
    std::string out(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return out;
}

} // namespace TestSupport
