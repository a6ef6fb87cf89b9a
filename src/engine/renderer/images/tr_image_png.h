// The libpng error hooks of the PNG reader and writer: errors are logged
// and jump back to the caller's recovery point, warnings are logged.
#pragma once

#include <png.h>

namespace Image {

[[noreturn]] void PngError(png_structp png, png_const_charp message);
void PngWarning(png_structp png, png_const_charp message);

} // namespace Image
