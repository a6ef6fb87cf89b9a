// The TGA loader: uncompressed true-colour and grey pictures and run-length
// true colour. Every fault of the file is a drop error.
#include "engine/renderer/images/tr_image.h"

#include <climits>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/renderer/images/tr_image_local.h"

namespace {

// Decodes a TGA file into a new block of RGBA texels. The header is checked first, then the block
// is allocated and filled through one bounded reader that serves both raw and run-length data.
// Rows are written from the bottom up and swapped at the end if the file stores its top row first.
// The block owns the texels until the last step, so a drop error on the way releases them and *pic
// stays null.
constexpr size_t TGA_HEADER_SIZE = 18;

// Reads texels from the file bytes, never beyond their end.
struct TexelReader {
    const unsigned char* pos;
    const unsigned char* end;
    // Bits per texel. Must be 8, 24 or 32, because the default case below reads four bytes;
    // R_LoadTGA checks this before it builds a reader.
    int pixelSize;
    // Alpha for 8-bit and 24-bit texels; 32-bit texels bring their own.
    byte alphaByte;

    // One texel as RGBA; false when the file ended.
    bool Next(byte* out) {
        size_t bytes = pixelSize / 8;
        // Compares what is left instead of moving pos first, so pos never passes end.
        if (static_cast<size_t>(end - pos) < bytes) return false;
        switch (pixelSize) {
        case 8:
            out[0] = out[1] = out[2] = pos[0];
            out[3] = alphaByte;
            break;
        case 24:
            // The file stores blue first: bytes 10, 20, 30 become red 30, green 20, blue 10.
            out[0] = pos[2];
            out[1] = pos[1];
            out[2] = pos[0];
            out[3] = alphaByte;
            break;
        default:
            out[0] = pos[2];
            out[1] = pos[1];
            out[2] = pos[0];
            out[3] = pos[3];
            break;
        }
        pos += bytes;
        return true;
    }
};

} // namespace

void R_LoadTGA(const char* name, byte** pic, int* width, int* height, int*, int*, int*, byte alphaByte) {
    *pic = nullptr;
    Util::optional<std::string> file = Image::ReadImageFile(name);
    // An unreadable file is no drop error here: the caller gets a null *pic, and width and height
    // stay unset.
    if (!file) return;
    const std::string& data = *file;
    // Has to precede the fixed header reads, the last of which is byte 17.
    if (data.size() < TGA_HEADER_SIZE) Sys::ThrowDropError("TGA image '%s' is truncated", name);

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int idLength = bytes[0];
    int colorMapType = bytes[1];
    int imageType = bytes[2];
    int columns = static_cast<int>(Image::ReadLE16(data, 12));
    int rows = static_cast<int>(Image::ReadLE16(data, 14));
    int pixelSize = bytes[16];
    int attributes = bytes[17];

    if (imageType != 2 && imageType != 3 && imageType != 10)
        Sys::ThrowDropError("TGA image '%s' has unsupported image type (%d). Only type 2 (uncompressed RGB), 3 (gray), "
                            "and 10 (compressed RGB) TGA images supported",
                            name, imageType);
    if (colorMapType != 0) Sys::ThrowDropError("TGA image '%s' has color map and not supported", name);
    if ((imageType == 2 || imageType == 10) && pixelSize != 32 && pixelSize != 24)
        Sys::ThrowDropError("TGA image '%s' has unsupported pixel size (%d). Only 32 or 24 bit images supported (except "
                            "gray ones)",
                            name, pixelSize);

    *width = columns;
    *height = rows;
    // Computed in 64 bits, as two 16-bit sides can exceed an int: 32768x32768 needs 4294967296
    // bytes and is refused.
    uint64_t texelBytes = uint64_t(columns) * uint64_t(rows) * 4;
    if (columns == 0 || rows == 0 || texelBytes > INT_MAX)
        Sys::ThrowDropError("TGA image '%s' has an invalid image size", name);
    // Only grey pictures can still fail here, for example at 16 bits; the colour types were
    // checked above.
    if (pixelSize != 8 && pixelSize != 24 && pixelSize != 32)
        Sys::ThrowDropError("TGA image '%s' has illegal pixel_size (%d)", name, pixelSize);

    // An id field of up to 255 bytes lies between the header and the texels.
    size_t start = TGA_HEADER_SIZE + idLength;
    if (start > data.size()) Sys::ThrowDropError("TGA image '%s' is truncated", name);
    TexelReader reader{bytes + start, bytes + data.size(), pixelSize, alphaByte};
    // Uncompressed data is checked whole before anything is allocated.
    if (imageType != 10 && uint64_t(data.size() - start) < uint64_t(columns) * rows * (pixelSize / 8))
        Sys::ThrowDropError("TGA image '%s' is truncated", name);

    Image::Block block = Image::AllocBlock(texelBytes);
    if (!block) Sys::ThrowDropError("TGA image '%s' has an invalid image size", name);
    byte* texels = block.get();
    size_t rowBytes = size_t(columns) * 4;

    if (imageType != 10) {
        for (int row = rows - 1; row >= 0; row--) {
            byte* out = texels + row * rowBytes;
            // The result of Next can be ignored because the whole size was checked above.
            for (int column = 0; column < columns; column++, out += 4) reader.Next(out);
        }
    } else {
        // Packets fill from the bottom row up and run on into the next row.
        int row = rows - 1;
        int column = 0;
        while (row >= 0) {
            if (reader.pos >= reader.end) Sys::ThrowDropError("TGA image '%s' is truncated", name);
            int header = *reader.pos++;
            // The low seven bits hold the count less one and the top bit marks a run: 0x83 repeats
            // one texel 4 times, 0x02 is followed by 3 separate texels.
            int count = (header & 0x7F) + 1;
            bool run = header & 0x80;
            byte texel[4];
            if (run && !reader.Next(texel)) Sys::ThrowDropError("TGA image '%s' is truncated", name);
            // The test on row stops a packet that is longer than the rest of the picture from
            // writing before the block.
            for (int i = 0; i < count && row >= 0; i++) {
                byte* out = texels + row * rowBytes + size_t(column) * 4;
                if (run) {
                    std::copy(texel, texel + 4, out);
                } else if (!reader.Next(out)) {
                    Sys::ThrowDropError("TGA image '%s' is truncated", name);
                }
                if (++column == columns) {
                    column = 0;
                    row--;
                }
            }
        }
    }

    // Bit 0x20 marks a file whose first row is the top one, which the bottom-up fill has turned
    // over. Swapping half the rows puts it right; with 5 rows, 0 and 4 then 1 and 3 change places
    // and the middle stays.
    if (attributes & 0x20) {
        for (int i = 0; i < rows / 2; i++)
            std::swap_ranges(texels + i * rowBytes, texels + (i + 1) * rowBytes, texels + (rows - 1 - i) * rowBytes);
    }
    *pic = block.release();
}
