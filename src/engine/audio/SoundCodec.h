// Sound files to PCM: the codec is chosen by the extension or by which of the
// candidate files the loaded packages hold; WAV is read here, Ogg Vorbis
// through vorbisfile and Ogg Opus through opusfile, each from a copy of the
// whole file in memory. Every failure is logged on the "audio" logger and
// gives an empty result (size 0). Main thread only (the file system); the
// Decode functions touch no global state and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/String.h"

namespace Audio {

struct PcmData {
    int32_t sampleRate = 0;
    // 1: 8-bit unsigned; 2: 16-bit signed little-endian.
    int32_t byteDepth = 0;
    // 1 or 2, interleaved.
    int32_t numChannels = 0;
    // Bytes of data; 0 when nothing was decoded.
    int32_t size = 0;
    std::unique_ptr<uint8_t[]> data;
};

struct SoundCodec {
    const char* extension;
    PcmData (*decoder)(std::string path);
};

constexpr int NUM_SOUND_CODECS = 3;
// ".wav", ".opus", ".ogg": the order breaks ties between files of one package.
extern const SoundCodec soundCodecs[NUM_SOUND_CODECS];

PcmData LoadSoundFile(std::string name);
// The table index of base + extension in the earliest loaded package, or -1.
int FindSoundCodec(const std::string& base);

PcmData LoadWavCodec(std::string path);
PcmData LoadOpusCodec(std::string path);
PcmData LoadOggCodec(std::string path);

// The codecs on a file's bytes; path only names the file in messages.
PcmData DecodeWav(const std::string& file, Str::StringRef path);
PcmData DecodeOpus(const std::string& file, Str::StringRef path);
PcmData DecodeOgg(const std::string& file, Str::StringRef path);

// What both Ogg libraries read from.
struct MemoryStream {
    const std::string* file = nullptr;
    size_t position = 0;
};

// opusfile's read callback: bytes copied, 0 at the end or on bad arguments
// (errno EFAULT for no destination, EBADF for a bad stream).
int OpusMemoryRead(void* stream, unsigned char* destination, int count);
// vorbisfile's read callback: elements copied, a partial one counting whole.
size_t VorbisMemoryRead(void* destination, size_t size, size_t count, void* stream);

} // namespace Audio
