// What the codecs share: reading the whole file and building the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/String.h"
#include "engine/audio/SoundCodec.h"

namespace Audio {

// The most decoded bytes a sample holds: its size is a signed 32-bit count.
constexpr size_t MAX_PCM_BYTES = 0x7fffffff;

// The whole file from the loaded packages; false, with a warning, when it
// cannot be read.
bool ReadSoundFile(Str::StringRef path, std::string& file);
PcmData MakePcm(int32_t sampleRate, int32_t byteDepth, int32_t numChannels, const uint8_t* data, size_t size);

// Decoded data that the decoders write into directly, doubling its capacity
// as it grows; the result takes the array over instead of copying it (it
// lives only until the upload, so the spare capacity does not matter).
class PcmBuffer {
public:
    // Room for count more bytes at End(); false, with a warning naming the
    // file, when the sample would outgrow MAX_PCM_BYTES.
    bool Reserve(size_t count, Str::StringRef path);
    uint8_t* End() { return data_.get() + size_; }
    void Commit(size_t count) { size_ += count; }
    PcmData Finish(int32_t sampleRate, int32_t byteDepth, int32_t numChannels);

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace Audio
