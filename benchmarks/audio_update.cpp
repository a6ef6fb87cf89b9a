// One audio frame update with all 128 sources playing and the 1,024-entry
// entity-loop table walked twice, against 128 bare alSourcef calls (the gain
// the update itself sets on every playing source). Runs on OpenAL Soft's
// null output.
#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/audio/Audio.h"
#include "engine/audio/AudioPrivate.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Sound.h"
#include "engine/audio/SoundRequests.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "support/PakWriter.h"
#include "support/SoundWriter.h"
#include "support/TempDir.h"

namespace {

std::string Wav(int frames, double peak) {
    return TestSupport::WavBytes(1, 48000, 16,
                                 TestSupport::PcmBytes(TestSupport::Tone(frames, 48000, {440}, peak)));
}

// The engine on the null output with a looping sample, once per process.
Audio::SampleHandle StartEngine() {
    static Audio::SampleHandle loop = [] {
        setenv("ALSOFT_DRIVERS", "null", 1);
        unsetenv("ALSOFT_CONF");
        Audio::audioLogger.SetLevel(static_cast<Log::Level>(4));
        static TestSupport::TempDir dir;
        TestSupport::WriteDirPak(dir.Join("bench_1.0.dpkdir"),
                                 {{"sound/null.wav", Wav(48, 0)}, {"sound/loop.wav", Wav(48000, 8000)}});
        FS::SetPakSearchPaths({dir.Path()});
        FS::RefreshPaks();
        FS::LoadPak(*FS::FindPakLatest("bench"));
        if (!Audio::Init()) abort();
        return Audio::RegisterSample("sound/loop");
    }();
    return loop;
}

// Every record busy with a loop: entities 0..127 add theirs every frame, as
// the game module does, and keep their sources.
void BM_FrameUpdate(benchmark::State& state) {
    Audio::SampleHandle loop = StartEngine();
    auto addLoops = [loop] {
        for (int e = 0; e < Audio::MAX_SOURCES; e++) Audio::AddEntityLoopingSound(e, loop);
    };
    addLoops();
    Audio::Update();
    for (int i = 0; i < Audio::MAX_SOURCES; i++)
        if (!Audio::GetSourceRecord(i).active) state.SkipWithError("a record is idle");
    for (auto _ : state) {
        addLoops();
        Audio::Update();
    }
    Audio::ClearEntityLoops();
    for (int i = 0; i < 60; i++) Audio::Update();
}
BENCHMARK(BM_FrameUpdate)->Unit(benchmark::kMicrosecond);

// All 1,024 entities add a loop: 128 keep a source, the rest take one from
// each other every frame.
void BM_FrameUpdateOversubscribed(benchmark::State& state) {
    Audio::SampleHandle loop = StartEngine();
    for (auto _ : state) {
        for (int e = 0; e < Audio::MAX_GENTITIES; e++) Audio::AddEntityLoopingSound(e, loop);
        Audio::Update();
    }
    Audio::ClearEntityLoops();
    for (int i = 0; i < 60; i++) Audio::Update();
}
BENCHMARK(BM_FrameUpdateOversubscribed)->Unit(benchmark::kMicrosecond);

// The baseline: one gain call on each of the 128 sources.
void BM_PlainSourceGains(benchmark::State& state) {
    StartEngine();
    std::vector<ALuint> sources;
    for (int i = 0; i < Audio::MAX_SOURCES; i++) sources.push_back(Audio::GetSourceRecord(i).source.Name());
    float gain = 0.5f;
    for (auto _ : state) {
        for (ALuint s : sources) alSourcef(s, AL_GAIN, gain);
        gain = gain == 0.5f ? 0.25f : 0.5f;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainSourceGains)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
