// Fuzzes the WAV reader: bytes -> decoded PCM, whose header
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
    Audio::PcmData pcm = Audio::DecodeWav(file, "fuzz.wav");
    if (pcm.size < 0 || (pcm.size > 0) != (pcm.data != nullptr)) abort();
    if (pcm.size == 0) return 0;
    if (pcm.byteDepth < 1 || pcm.byteDepth > 2 || pcm.numChannels < 1 || pcm.numChannels > 2 || pcm.sampleRate <= 0)
        abort();
    if (pcm.size % (pcm.byteDepth * pcm.numChannels) != 0) abort();
    // The samples are bytes of the file, copied as they are.
    std::string samples(reinterpret_cast<const char*>(pcm.data.get()), pcm.size);
    if (file.find(samples) == std::string::npos) abort();
    return 0;
}
