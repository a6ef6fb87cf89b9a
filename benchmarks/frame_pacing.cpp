// Frame-pacing jitter at "common.framerate.max" 125 (8 ms frames): the engine's
// frame loop on the steady clock against a bare loop that nanosleeps 8 ms a
// frame. Each iteration is one frame; the counters give the mean and worst
// distance of a frame's length from 8 ms, in microseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <time.h>

#include "engine/core/CvarSystem.h"
#include "engine/sys/FrameLoop.h"

namespace {

constexpr double TARGET_US = 8000.0;

struct Jitter {
    std::chrono::steady_clock::time_point last;
    bool started = false;
    double sum = 0;
    double worst = 0;
    int frames = 0;

    void Mark() {
        auto now = std::chrono::steady_clock::now();
        if (started) {
            double us = std::chrono::duration<double, std::micro>(now - last).count();
            double off = std::fabs(us - TARGET_US);
            sum += off;
            worst = std::max(worst, off);
            ++frames;
        }
        last = now;
        started = true;
    }
    void Report(benchmark::State& state) const {
        state.counters["mean_jitter_us"] = frames ? sum / frames : 0;
        state.counters["worst_jitter_us"] = worst;
    }
};

void BM_EngineFrameLoop(benchmark::State& state) {
    Cvar::SetValue("common.framerate.max", "125");
    Sys::FrameServices services;
    Com_RunFrame(services); // settles the previous frame time
    Jitter jitter;
    for (auto _ : state) {
        Com_RunFrame(services);
        jitter.Mark();
    }
    jitter.Report(state);
}
BENCHMARK(BM_EngineFrameLoop)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareNanosleepLoop(benchmark::State& state) {
    Jitter jitter;
    for (auto _ : state) {
        timespec t{0, 8000000};
        nanosleep(&t, nullptr);
        jitter.Mark();
    }
    jitter.Report(state);
}
BENCHMARK(BM_BareNanosleepLoop)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
