// The JPEG loader over libjpeg-turbo. The library reports errors by a long
// jump back into DecodeJpeg, which holds nothing with a destructor; the
// library's state and the pixel block live in the caller's job record.
#include "engine/renderer/images/tr_image.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_jpg.h"
#include "engine/renderer/images/tr_image_local.h"

namespace Image {

void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void JpegOutputMessage(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    Log::Notice("%s", buffer);
}

void InitJpegErrors(JpegErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutputMessage;
    err.message[0] = '\0';
}

} // namespace Image

namespace {

enum class JpegResult { OK, LIBRARY_ERROR, BAD_FORMAT };

struct JpegReadJob {
    jpeg_decompress_struct cinfo;
    Image::JpegErrorManager err;
    const unsigned char* data;
    size_t size;
    byte* pixels = nullptr;
    bool created = false;
};

JpegResult DecodeJpeg(JpegReadJob* job) {
    jpeg_decompress_struct* cinfo = &job->cinfo;
    cinfo->err = &job->err.pub;
    Image::InitJpegErrors(job->err);
    if (setjmp(job->err.jump)) return JpegResult::LIBRARY_ERROR;

    jpeg_create_decompress(cinfo);
    job->created = true;
    jpeg_mem_src(cinfo, job->data, static_cast<unsigned long>(job->size));
    jpeg_read_header(cinfo, TRUE);
    // The library writes RGBA itself (alpha 255), grey pictures included.
    cinfo->out_color_space = JCS_EXT_RGBA;
    // Sizes are checked before the library allocates for them: a progressive
    // file keeps coefficients of the whole picture, so the library's own
    // memory is capped too (past the cap it fails with an error).
    jpeg_calc_output_dimensions(cinfo);
    cinfo->mem->max_memory_to_use = 256L << 20;

    uint64_t texels = uint64_t(cinfo->output_width) * cinfo->output_height;
    if (!cinfo->output_width || !cinfo->output_height || cinfo->output_width > MAX_IMAGE_SIDE ||
        cinfo->output_height > MAX_IMAGE_SIDE || texels * 4 > MAX_IMAGE_BYTES ||
        cinfo->output_components != 4)
        return JpegResult::BAD_FORMAT;
    jpeg_start_decompress(cinfo);

    job->pixels = Image::AllocZeroed(static_cast<size_t>(texels * 4));
    if (!job->pixels) return JpegResult::BAD_FORMAT;
    size_t rowBytes = size_t(cinfo->output_width) * 4;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = job->pixels + rowBytes * cinfo->output_scanline;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return JpegResult::OK;
}

} // namespace

void R_LoadJPG(const char* name, byte** pic, int* width, int* height, int*, int*, int*, byte) {
    *pic = nullptr;
    Util::optional<std::string> file = Image::ReadImageFile(name);
    if (!file || (*file).empty()) return;

    JpegReadJob job = {};
    job.data = reinterpret_cast<const unsigned char*>((*file).data());
    job.size = (*file).size();
    JpegResult result = DecodeJpeg(&job);
    Image::Block block(job.pixels);
    unsigned w = job.cinfo.output_width, h = job.cinfo.output_height;
    int components = job.cinfo.output_components == 4 ? 3 : job.cinfo.output_components;
    if (job.created) jpeg_destroy_decompress(&job.cinfo);

    switch (result) {
    case JpegResult::LIBRARY_ERROR:
        // A broken file is not worth the program: refuse the picture.
        Log::Warn("JPG image '%s' could not be decoded: %s", name, job.err.message);
        return;
    case JpegResult::BAD_FORMAT:
        Sys::ThrowDropError("JPG image '%s' has an invalid format: %dx%d*4=%d, components: %d", name, w, h,
                            static_cast<int>(static_cast<uint32_t>(uint64_t(w) * h * 4)), components);
    case JpegResult::OK:
        break;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *pic = block.release();
}
