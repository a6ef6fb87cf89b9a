// Fuzzes the WAV reader: the result is empty or well formed, and its samples
// are bytes of the file copied as they are.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DecodedSound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSound::Quiet();
    std::string file(reinterpret_cast<const char*>(data), size);
    Audio::PcmData pcm = Audio::DecodeWav(file, "fuzz.wav");
    if (!FuzzSound::CheckDecoded(pcm)) return 0;
    std::string samples(reinterpret_cast<const char*>(pcm.data.get()), pcm.size);
    if (file.find(samples) == std::string::npos) abort();
    return 0;
}
