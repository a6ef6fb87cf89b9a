// A logging call below the level (one comparison, no allocation) and one
// through all three targets, against an empty loop and a raw write(2) of the
// same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/Log.h"

namespace {

Log::Logger quiet("bench.quiet", "", Log::Level::WARNING);
Log::Logger loud("bench.loud");

// Null sinks in the three slots: the cost measured is the pipeline's own.
struct NullTarget : Log::Target {
    int fd = open("/dev/null", O_WRONLY);
    bool Process(const std::vector<Log::Event>& events) override {
        for (const auto& e : events) {
            std::string line = e.text + "\n";
            if (write(fd, line.data(), line.size()) < 0) return true;
        }
        return true;
    }
};

void BM_EmptyLoop(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(++i);
}

void BM_LogBelowLevel(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) quiet.Notice("message %d of %s", ++i, "the benchmark");
}

void BM_LogThroughThreeTargets(benchmark::State& state) {
    static NullTarget targets[3];
    for (int id = 0; id < 3; ++id) Log::RegisterTarget(static_cast<Log::TargetId>(id), &targets[id]);
    Cvar::SetValue("logs.suppression.enabled", "off");
    int i = 0;
    for (auto _ : state) loud.Notice("message %d of %s", ++i, "the benchmark");
}

void BM_RawWriteThreeTimes(benchmark::State& state) {
    int fd = open("/dev/null", O_WRONLY);
    const std::string line = "message 12345 of the benchmark\n";
    for (auto _ : state)
        for (int k = 0; k < 3; ++k) benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    close(fd);
}

} // namespace

BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_LogBelowLevel);
BENCHMARK(BM_LogThroughThreeTargets);
BENCHMARK(BM_RawWriteThreeTimes);
BENCHMARK_MAIN();
