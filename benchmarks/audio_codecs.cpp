// Ogg Vorbis and Ogg Opus decoding of a 10-second stereo file through the
// engine's codecs (from memory, and by name through the file system), against
// bare ov_read and op_read loops over the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/SoundCodec.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "support/PakWriter.h"
#include "support/SoundWriter.h"
#include "support/TempDir.h"

namespace {

// The tone lengths and the expected byte counts both derive from this, so changing it keeps the
// length checks in step.
constexpr int SECONDS = 10;

// Interleaves left and right samples. The high tone is added on one side and subtracted on the
// other, so the channels differ beyond their base notes. The peaks sum to at most 6000 + 2000 =
// 8000, which leaves the narrowing to 16 bits far from overflow.
std::vector<int16_t> Music(int rate) {
    std::vector<int16_t> left = TestSupport::Tone(rate * SECONDS, rate, {220}, 6000);
    std::vector<int16_t> right = TestSupport::Tone(rate * SECONDS, rate, {330}, 6000);
    std::vector<int16_t> high = TestSupport::Tone(rate * SECONDS, rate, {1760}, 2000);
    std::vector<int16_t> stereo;
    for (size_t i = 0; i < left.size(); i++) {
        stereo.push_back(static_cast<int16_t>(left[i] + high[i]));
        stereo.push_back(static_cast<int16_t>(right[i] - high[i]));
    }
    return stereo;
}

// Encoded on the first call and kept until the process exits, so callers may hold a pointer or
// reference to the bytes.
const std::string& VorbisFile() {
    static const std::string bytes = TestSupport::VorbisBytes(Music(44100), 2, 44100);
    return bytes;
}

const std::string& OpusFile() {
    static const std::string bytes = TestSupport::OpusBytes(Music(48000), 2);
    return bytes;
}

// A directory package holding both files, loaded once.
void LoadSoundPak() {
    // The static initialiser makes this run once, however often the by-name benchmarks are
    // entered.
    static bool loaded = [] {
        static TestSupport::TempDir dir;
        TestSupport::WriteDirPak(dir.Join("bench_1.0.dpkdir"),
                                 {{"sound/music.ogg", VorbisFile()}, {"sound/music.opus", OpusFile()}});
        // The search path must be set and the packages rescanned before the lookup by name can
        // find the directory just written.
        FS::SetPakSearchPaths({dir.Path()});
        FS::RefreshPaks();
        FS::LoadPak(*FS::FindPakLatest("bench"));
        return true;
    }();
    (void)loaded;
}

// Quiet, and the files made before the clock runs.
void Prepare() {
    Audio::audioLogger.SetLevel(static_cast<Log::Level>(4));
    VorbisFile();
    OpusFile();
}

// Four bytes a frame, two channels of 16-bit samples: 44100 * 10 * 4 = 1,764,000. Opus decodes at
// 48 kHz, giving 1,920,000.
constexpr int32_t VORBIS_BYTES = 44100 * SECONDS * 4;
constexpr int32_t OPUS_BYTES = 48000 * SECONDS * 4;

template <typename Decode>
void EngineLoop(benchmark::State& state, const std::string& file, int32_t expected, Decode decode) {
    Prepare();
    for (auto _ : state) {
        Audio::PcmData pcm = decode();
        benchmark::DoNotOptimize(pcm.data.get());
        if (pcm.size != expected) state.SkipWithError("wrong length");
    }
    // Counts the compressed bytes, as the bare loops do, so the throughputs of an engine benchmark
    // and its baseline compare directly.
    state.SetBytesProcessed(state.iterations() * file.size());
}

void BM_VorbisEngine(benchmark::State& state) {
    EngineLoop(state, VorbisFile(), VORBIS_BYTES, [] { return Audio::DecodeOgg(VorbisFile(), "music.ogg"); });
}
BENCHMARK(BM_VorbisEngine)->Unit(benchmark::kMillisecond);

void BM_VorbisEngineByName(benchmark::State& state) {
    // The package is set up before the timed loop, so the gap to BM_VorbisEngine is the cost of
    // going through the file system.
    LoadSoundPak();
    EngineLoop(state, VorbisFile(), VORBIS_BYTES, [] { return Audio::LoadSoundFile("sound/music.ogg"); });
}
BENCHMARK(BM_VorbisEngineByName)->Unit(benchmark::kMillisecond);

// The library alone: decoded into one buffer and dropped.
void BM_VorbisBareLoop(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        Audio::MemoryStream stream;
        stream.file = &VorbisFile();
        OggVorbis_File vf;
        // Only reading is provided. Without a seek callback vorbisfile treats the stream as
        // unseekable and decodes it front to back, and without a close callback ov_clear leaves
        // the stream alone.
        ov_callbacks callbacks = {Audio::VorbisMemoryRead, nullptr, nullptr, nullptr};
        if (ov_open_callbacks(&stream, &vf, nullptr, 0, callbacks) != 0) state.SkipWithError("open");
        char buffer[4096];
        // ov_read returns bytes, here little-endian signed 16-bit samples. Zero ends the file; a
        // negative error also ends the loop and then shows as a short total.
        long total = 0, read;
        int link;
        while ((read = ov_read(&vf, buffer, sizeof(buffer), 0, 2, 1, &link)) > 0) total += read;
        benchmark::DoNotOptimize(total);
        ov_clear(&vf);
        if (total != VORBIS_BYTES) state.SkipWithError("wrong length");
    }
    state.SetBytesProcessed(state.iterations() * VorbisFile().size());
}
BENCHMARK(BM_VorbisBareLoop)->Unit(benchmark::kMillisecond);

void BM_OpusEngine(benchmark::State& state) {
    EngineLoop(state, OpusFile(), OPUS_BYTES, [] { return Audio::DecodeOpus(OpusFile(), "music.opus"); });
}
BENCHMARK(BM_OpusEngine)->Unit(benchmark::kMillisecond);

void BM_OpusEngineByName(benchmark::State& state) {
    LoadSoundPak();
    EngineLoop(state, OpusFile(), OPUS_BYTES, [] { return Audio::LoadSoundFile("sound/music.opus"); });
}
BENCHMARK(BM_OpusEngineByName)->Unit(benchmark::kMillisecond);

void BM_OpusBareLoop(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        Audio::MemoryStream stream;
        stream.file = &OpusFile();
        OpusFileCallbacks callbacks = {Audio::OpusMemoryRead, nullptr, nullptr, nullptr};
        OggOpusFile* of = op_open_callbacks(&stream, &callbacks, nullptr, 0, nullptr);
        if (!of) state.SkipWithError("open");
        // Room for 5760 stereo frames, 120 ms at 48 kHz, which is the longest Opus packet. op_read
        // takes this capacity in samples over both channels, not in frames.
        opus_int16 buffer[5760 * 2];
        // Counts frames per channel, unlike the byte total of the Vorbis loop, hence the factor of
        // 4 in the check: 480,000 * 4 = 1,920,000.
        long total = 0;
        int frames;
        while ((frames = op_read(of, buffer, 5760 * 2, nullptr)) > 0) total += frames;
        benchmark::DoNotOptimize(total);
        op_free(of);
        if (total * 4 != OPUS_BYTES) state.SkipWithError("wrong length");
    }
    state.SetBytesProcessed(state.iterations() * OpusFile().size());
}
BENCHMARK(BM_OpusBareLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
