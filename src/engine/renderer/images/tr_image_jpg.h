// The libjpeg error manager of the JPEG reader and writer: library errors
// jump back to the caller's recovery point with the library's text kept,
// library messages go to the notice log.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace Image {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Installs the two hooks; the caller sets its recovery point in err.jump.
void InitJpegErrors(JpegErrorManager& err);

} // namespace Image
