// Sound fixtures: WAV files written field by field, Ogg Vorbis files made with
// libvorbisenc and Ogg Opus files made with libopus, all from known samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Interleaved 16-bit frames: channel c is a sine of frequencies[c] Hz (0 for
// silence) at the given peak.
std::vector<int16_t> Tone(int frames, int rate, const std::vector<double>& frequencies, double peak);
// The samples as little-endian bytes.
std::string PcmBytes(const std::vector<int16_t>& samples);

// A canonical 44-byte header and the data.
std::string WavBytes(int channels, int sampleRate, int bitsPerSample, const std::string& data, int formatTag = 1);
void PutLE16(std::string& bytes, size_t offset, uint16_t value);
void PutLE32(std::string& bytes, size_t offset, uint32_t value);

// A whole Ogg Vorbis stream; serial tells chained links apart.
std::string VorbisBytes(const std::vector<int16_t>& samples, int channels, int sampleRate, int serial = 1);

// A whole Ogg Opus stream at 48 kHz whose length is exactly the samples'.
// One stream of one or two channels unless streams and coupled say otherwise
// (then the header uses channel mapping family 1, and channels beyond the
// coded ones repeat the last one).
std::string OpusBytes(const std::vector<int16_t>& samples, int channels, int streams = 1, int coupled = -1,
                      int serial = 1);

} // namespace TestSupport
