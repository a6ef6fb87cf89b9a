// Fuzzes the WEBP loader with the input as its file.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ImageFuzz::Run(R_LoadWEBP, "fuzz.webp", data, size);
}
