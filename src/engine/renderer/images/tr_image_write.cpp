// The JPEG and PNG encoders of screenshots and video frames, and the KTX
// file of the texture export. Library errors jump back into the functions
// marked below, which hold nothing with a destructor.
#include "engine/renderer/images/tr_image.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_jpg.h"
#include "engine/renderer/images/tr_image_png.h"

namespace {

// Encodes RGB pictures as JPEG or PNG and lays out KTX files in memory. Each save function fills a
// job, passes its address to the encode function that holds the setjmp, and frees the library
// objects after that returns, so success and failure share one cleanup. JPEG output goes into the
// caller's fixed buffer, while PNG output grows a vector that is then passed to the file hook.
// Both read their rows from last to first. The KTX builder uses no job and just appends to a
// string.
struct JpegWriteJob {
    jpeg_compress_struct cinfo;
    Image::JpegErrorManager err;
    jpeg_destination_mgr dest;
    byte* buffer;
    size_t size;
    int width, height;
    const byte* rgb;
    bool bufferFull = false;
    // Stays false if jpeg_create_compress itself fails, and then there is nothing to destroy.
    bool created = false;
};

void JpegInitDestination(j_compress_ptr cinfo) {
    auto* job = reinterpret_cast<JpegWriteJob*>(cinfo->client_data);
    job->dest.next_output_byte = job->buffer;
    // SaveJPGToBuffer derives the result from this counter: a 1000-byte buffer with 300 left holds
    // 700 bytes of JPEG.
    job->dest.free_in_buffer = job->size;
}

// The buffer is bounded: running out of room abandons the encoding.
boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* job = reinterpret_cast<JpegWriteJob*>(cinfo->client_data);
    // Set before the jump, since it is what later tells a full buffer from a library error.
    job->bufferFull = true;
    std::longjmp(job->err.jump, 1);
}

// Nothing is left to flush, but libjpeg calls this pointer when it finishes, so it must not be
// null.
void JpegTermDestination(j_compress_ptr) {}

// Jumped back into on a library error or a full buffer.
bool EncodeJpeg(JpegWriteJob* job) {
    jpeg_compress_struct* cinfo = &job->cinfo;
    // The error manager is set and the jump armed before jpeg_create_compress, which can already
    // report errors.
    cinfo->err = &job->err.pub;
    Image::InitJpegErrors(job->err);
    if (setjmp(job->err.jump)) return false;

    jpeg_create_compress(cinfo);
    job->created = true;
    // Creation clears the struct, so the destination must be attached after it.
    cinfo->client_data = job;
    job->dest.init_destination = JpegInitDestination;
    job->dest.empty_output_buffer = JpegEmptyOutputBuffer;
    job->dest.term_destination = JpegTermDestination;
    cinfo->dest = &job->dest;

    cinfo->image_width = static_cast<JDIMENSION>(job->width);
    cinfo->image_height = static_cast<JDIMENSION>(job->height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // The defaults depend on in_color_space and reset quality and sampling, so this call stays
    // between those settings.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 90, TRUE);
    // By default the first component is sampled at 2x2, which halves the chroma resolution; 1x1
    // keeps it full.
    cinfo->comp_info[0].h_samp_factor = 1;
    cinfo->comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(cinfo, TRUE);
    size_t rowBytes = size_t(job->width) * 3;
    // The library advances next_scanline as it takes each row; with a height of 3 the source rows
    // are 2, 1, 0.
    while (cinfo->next_scanline < cinfo->image_height) {
        // Rows come bottom-up, as GL reads them back.
        JSAMPROW row = const_cast<byte*>(job->rgb) + rowBytes * (cinfo->image_height - 1 - cinfo->next_scanline);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// Owns neither vector: out and rows point into locals of SavePNG, which are destroyed normally
// even after libpng jumps out of EncodePng.
struct PngWriteJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<byte>* out = nullptr;
    png_bytepp rows = nullptr;
    int width = 0, height = 0;
};

void PngWriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
    // A full vector throws; that must not cross libpng's frames.
    bool grown = true;
    try {
        job->out->insert(job->out->end(), data, data + length);
    } catch (...) {
        grown = false;
    }
    // Raised outside the handler, because jumping out of a catch block would skip the end of the
    // exception's lifetime.
    if (!grown) png_error(png, "out of memory");
}

// A null callback would select libpng's own flush, which treats the io pointer as a FILE.
void PngFlush(png_structp) {}

// Jumped back into on a libpng error.
bool EncodePng(PngWriteJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_set_write_fn(job->png, job, PngWriteData, PngFlush);
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(job->width), static_cast<png_uint_32>(job->height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job->png, job->info);
    png_write_image(job->png, job->rows);
    png_write_end(job->png, nullptr);
    return true;
}

// Writes the low byte first whatever the host order: 0x04030201 becomes 01 02 03 04.
void Put32(std::string& out, uint32_t v) {
    char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    out.append(bytes, 4);
}

} // namespace

size_t SaveJPGToBuffer(byte* buffer, size_t bufSize, int width, int height, const byte* rgb) {
    // Tested while still signed, as the casts in EncodeJpeg would turn a negative size into a huge
    // one.
    if (width < 1 || height < 1 || width > 65500 || height > 65500) {
        Log::Warn("SaveJPGToBuffer: cannot encode a %dx%d picture", width, height);
        return 0;
    }
    // The library stores a byte before it counts the room down, so an empty
    // buffer would never be reported full.
    if (bufSize == 0) {
        Log::Warn("Output buffer for encoded JPEG image has insufficient size of %d bytes", bufSize);
        return 0;
    }
    JpegWriteJob job = {};
    job.buffer = buffer;
    job.size = bufSize;
    job.width = width;
    job.height = height;
    job.rgb = rgb;
    bool done = EncodeJpeg(&job);
    // Meaningful only when done is true: an error before JpegInitDestination leaves free_in_buffer
    // at zero, which would count the whole buffer.
    size_t written = job.size - job.dest.free_in_buffer;
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    if (done) return written;
    // A screenshot is not worth the program.
    if (job.bufferFull)
        Log::Warn("Output buffer for encoded JPEG image has insufficient size of %d bytes", bufSize);
    else
        Log::Warn("JPEG encoding failed: %s", job.err.message);
    return 0;
}

bool SavePNG(const char* name, const byte* rgb, int width, int height) {
    if (width < 1 || height < 1) {
        Log::Warn("SavePNG: cannot encode a %dx%d picture", width, height);
        return false;
    }
    std::vector<byte> encoded;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // rows[0] is the last row in memory: for a 2x3 picture it starts at byte 2 * 2 * 3 = 12.
    for (int i = 0; i < height; i++)
        rows[i] = const_cast<byte*>(rgb) + size_t(height - 1 - i) * size_t(width) * 3;

    PngWriteJob job;
    job.out = &encoded;
    job.rows = rows.data();
    job.width = width;
    job.height = height;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Image::PngError, Image::PngWarning);
    if (!job.png) return false;
    job.info = png_create_info_struct(job.png);
    bool done = job.info && EncodePng(&job);
    png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr);
    if (!done) {
        Log::Warn("SavePNG: could not encode '%s'", name);
        return false;
    }
    const Image::FileAccess& files = Image::Files();
    return files.write && files.write(name, encoded.data(), encoded.size());
}

std::string R_BuildKTX(const KtxTexture& texture) {
    static const unsigned char identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                                 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::string out(reinterpret_cast<const char*>(identifier), sizeof(identifier));
    // The order is that of the KTX header. The two zeros say that there are no array elements and
    // no key/value bytes.
    for (uint32_t v : {0x04030201u, texture.glType, texture.glTypeSize, texture.glFormat, texture.glInternalFormat,
                       texture.glBaseInternalFormat, texture.width, texture.height, texture.depth, 0u, texture.faces,
                       static_cast<uint32_t>(texture.levelSize.size()), 0u})
        Put32(out, v);
    for (size_t level = 0; level < texture.levelSize.size(); level++) {
        uint32_t size = texture.levelSize[level];
        // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
        uint32_t padded = (size + 3) & ~3u;
        Put32(out, padded);
        const std::string& data = level < texture.levelData.size() ? texture.levelData[level] : std::string();
        for (uint32_t face = 0; face < texture.faces; face++) {
            // Faces are packed without padding in the source but padded in the output: with a size
            // of 5, face 2 is read at byte 10 and written at byte 16 of the level.
            size_t start = size_t(face) * size;
            // The test keeps substr from throwing on a start past the end. Missing bytes become
            // zeros, so each face still fills its padded size.
            std::string faceBytes = start < data.size() ? data.substr(start, size) : std::string();
            faceBytes.resize(padded, '\0');
            out += faceBytes;
        }
    }
    return out;
}

std::string R_ExportTexturePath(const char* imageName) {
    std::string path = "texexp/" + std::string(imageName) + ".ktx";
    // Only the name part; the folder keeps its '/'.
    for (size_t i = 7; i < path.size(); i++) {
        char c = path[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!keep) path[i] = 'z';
    }
    return path;
}
