// Fuzzes the TGA loader with the input as its file.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ImageFuzz::Run(R_LoadTGA, "fuzz.tga", data, size);
}
