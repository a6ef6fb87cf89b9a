// Str::Format against snprintf on the engine's common formats.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/String.h"

namespace {

// Runs three message shapes, each through Str::Format and then through snprintf with the same
// format and arguments. The snprintf versions write to a stack buffer and then build a std::string
// from it, so that the price of a string result is counted there as well.
void BM_FormatText(benchmark::State& state) {
    std::string name = "sv_hostname";
    for (auto _ : state) benchmark::DoNotOptimize(Str::Format("Cvar %s cannot be registered twice", name));
}
void BM_SnprintfText(benchmark::State& state) {
    std::string name = "sv_hostname";
    for (auto _ : state) {
        char buf[256];
        int n = std::snprintf(buf, sizeof(buf), "Cvar %s cannot be registered twice", name.c_str());
        // n is the length without the terminator, and serves as the string's length only while the
        // text fits buf; snprintf returns the untruncated length.
        benchmark::DoNotOptimize(std::string(buf, n));
    }
}

void BM_FormatMixed(benchmark::State& state) {
    // 7 comes out as 0007, and 3.25 is padded to six characters with two leading spaces.
    for (auto _ : state)
        benchmark::DoNotOptimize(Str::Format("%s: fragmentLength %i > msg->maxsize %04d %6.2f", "net", 1400, 7, 3.25));
}
void BM_SnprintfMixed(benchmark::State& state) {
    for (auto _ : state) {
        char buf[256];
        int n = std::snprintf(buf, sizeof(buf), "%s: fragmentLength %i > msg->maxsize %04d %6.2f", "net", 1400, 7, 3.25);
        benchmark::DoNotOptimize(std::string(buf, n));
    }
}

void BM_FormatHex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Str::Format("0x%02x", 171));
}
void BM_SnprintfHex(benchmark::State& state) {
    for (auto _ : state) {
        char buf[32];
        int n = std::snprintf(buf, sizeof(buf), "0x%02x", 171);
        benchmark::DoNotOptimize(std::string(buf, n));
    }
}

} // namespace

BENCHMARK(BM_FormatText);
BENCHMARK(BM_SnprintfText);
BENCHMARK(BM_FormatMixed);
BENCHMARK(BM_SnprintfMixed);
BENCHMARK(BM_FormatHex);
BENCHMARK(BM_SnprintfHex);
BENCHMARK_MAIN();
