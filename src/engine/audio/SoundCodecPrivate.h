// What the codecs share: reading the whole file and building the result.
#pragma once

#include <cstddef>
#include <cstdint>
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

} // namespace Audio
