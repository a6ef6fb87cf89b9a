// Fuzzes the Ogg Vorbis codec: bytes -> decoded PCM, whose header
// must agree with its data.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/SoundCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Warnings about the input are expected by the thousand.
    static const bool quiet = (Audio::audioLogger.SetLevel(static_cast<Log::Level>(4)), true);
    (void)quiet;
    std::string file(reinterpret_cast<const char*>(data), size);
    Audio::PcmData pcm = Audio::DecodeOgg(file, "fuzz.ogg");
    if (pcm.size < 0 || (pcm.size > 0) != (pcm.data != nullptr)) abort();
    if (pcm.size == 0) return 0;
    if (pcm.byteDepth < 1 || pcm.byteDepth > 2 || pcm.numChannels < 1 || pcm.numChannels > 2 || pcm.sampleRate <= 0)
        abort();
    if (pcm.size % (pcm.byteDepth * pcm.numChannels) != 0) abort();
    // Every byte is readable.
    uint64_t sum = 0;
    for (int32_t i = 0; i < pcm.size; i++) sum += pcm.data[i];
    if (sum > 255u * static_cast<uint64_t>(pcm.size)) abort();
    return 0;
}
