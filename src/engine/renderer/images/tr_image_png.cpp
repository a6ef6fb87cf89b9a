// The PNG loader over libpng. libpng reports errors by a long jump, so the
// functions that call into it hold nothing with a destructor: every resource
// is owned by the caller's frame, which the jump never crosses.
#include "engine/renderer/images/tr_image.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_local.h"
#include "engine/renderer/images/tr_image_png.h"

namespace Image {

void PngError(png_structp png, png_const_charp message) {
    Log::Warn("libpng error: %s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp message) { Log::Warn("libpng warning: %s", message); }

} // namespace Image

namespace {

using Image::PngError;
using Image::PngWarning;

// Five bytes each: the name and its NUL.
const png_byte ignoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0"
                                 "sPLT\0sRGB\0tEXt\0tIME\0zTXt";

struct PngReadJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const png_byte* data = nullptr;
    size_t size = 0;
    size_t cursor = 0;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    png_bytepp rows = nullptr;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* job = static_cast<PngReadJob*>(png_get_io_ptr(png));
    if (length > job->size - job->cursor) png_error(png, "read past the end of the file");
    std::memcpy(out, job->data + job->cursor, length);
    job->cursor += length;
}

// Header and transformations; false when libpng failed.
bool ReadPngHeader(PngReadJob* job, byte alphaByte) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_set_read_fn(job->png, job, PngRead);
    png_set_user_limits(job->png, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
    // Ancillary chunks that the textures do not use are skipped unread: libpng
    // would otherwise allocate and clear whatever length a file claims.
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, ignoredChunks,
                                static_cast<int>(sizeof(ignoredChunks) / 5));
    png_set_sig_bytes(job->png, 0);
    png_read_info(job->png, job->info);
    int bitDepth, colorType;
    png_get_IHDR(job->png, job->info, &job->width, &job->height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    png_set_strip_16(job->png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(job->png);
    bool hasTrns = png_get_valid(job->png, job->info, PNG_INFO_tRNS);
    if (hasTrns) png_set_tRNS_to_alpha(job->png);
    // A tRNS chunk brings an alpha channel of its own.
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !hasTrns) png_set_filler(job->png, alphaByte, PNG_FILLER_AFTER);
    if (bitDepth < 8) png_set_packing(job->png);
    png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    return true;
}

// The rows into job->rows; false when libpng failed part way.
bool ReadPngRows(PngReadJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_read_image(job->png, job->rows);
    png_read_end(job->png, nullptr);
    return true;
}

struct PngReadGuard {
    PngReadJob& job;
    ~PngReadGuard() { png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr); }
};

} // namespace

void R_LoadPNG(const char* name, byte** pic, int* width, int* height, int*, int*, int*, byte alphaByte) {
    *pic = nullptr;
    Util::optional<std::string> file = Image::ReadImageFile(name);
    if (!file) return;

    PngReadJob job;
    job.data = reinterpret_cast<const png_byte*>((*file).data());
    job.size = (*file).size();
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!job.png) {
        Log::Warn("PNG image '%s' has failed png_create_write_struct() [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        return;
    }
    PngReadGuard guard{job};
    job.info = png_create_info_struct(job.png);
    if (!job.info) {
        Log::Warn("PNG image '%s' has failed png_create_info_struct() [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        return;
    }

    if (!ReadPngHeader(&job, alphaByte)) {
        Log::Warn("PNG image '%s' has first exception handler called [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        return;
    }
    uint64_t texelBytes = uint64_t(job.width) * job.height * 4;
    if (png_get_rowbytes(job.png, job.info) != size_t(job.width) * 4 || texelBytes > MAX_IMAGE_BYTES) {
        Log::Warn("PNG image '%s' has an unsupported size or layout (%ux%u)", name, job.width, job.height);
        return;
    }
    Image::Block block = Image::AllocBlock(texelBytes);
    if (!block) {
        Log::Warn("PNG image '%s' is too large (%ux%u)", name, job.width, job.height);
        return;
    }
    std::vector<png_bytep> rows(job.height);
    for (png_uint_32 i = 0; i < job.height; i++) rows[i] = block.get() + size_t(i) * job.width * 4;
    job.rows = rows.data();

    // Rows read before an error are kept; the rest stays zero.
    if (!ReadPngRows(&job))
        Log::Warn("PNG image '%s' has second exception handler called [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
    *width = static_cast<int>(job.width);
    *height = static_cast<int>(job.height);
    *pic = block.release();
}
