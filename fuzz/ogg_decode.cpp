// Fuzzes the Ogg Vorbis and Ogg Opus codecs with the same bytes: each result
// is empty or well formed, and every decoded byte is readable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DecodedSound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSound::Quiet();
    std::string file(reinterpret_cast<const char*>(data), size);
    for (auto decode : {Audio::DecodeOgg, Audio::DecodeOpus}) {
        Audio::PcmData pcm = decode(file, "fuzz");
        if (!FuzzSound::CheckDecoded(pcm)) continue;
        uint64_t sum = 0;
        for (int32_t i = 0; i < pcm.size; i++) sum += pcm.data[i];
        if (sum > 255u * static_cast<uint64_t>(pcm.size)) abort();
    }
    return 0;
}
