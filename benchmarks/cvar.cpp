// Cvar::SetValue and a typed read against a raw unordered_map find plus a
// string assign, and a plain load.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "engine/core/Cvar.h"

namespace {

// Compares the cost of storing and reading a console variable with the bare operations underneath.
// The write benchmarks send strings through Cvar::SetValue, once to a plain name and once to the
// name benchInt is registered under. The map benchmark repeats the same assignment without the
// cvar layer, and the last two compare benchInt.Get() with an int.
Cvar::Cvar<int> benchInt("bench.typed", "a typed cvar", 0, 5);

void BM_CvarSetValue(benchmark::State& state) {
    Cvar::SetValue("bench.plain", "0");
    const std::string values[2] = {"12345", "67890"};
    int i = 0;
    // The low bit of i picks the value, 12345 then 67890 and so on, so consecutive writes differ
    // and no iteration sets the value already held.
    for (auto _ : state) Cvar::SetValue("bench.plain", values[i++ & 1]);
}

void BM_CvarSetValueTyped(benchmark::State& state) {
    const std::string values[2] = {"12345", "67890"};
    int i = 0;
    for (auto _ : state) Cvar::SetValue("bench.typed", values[i++ & 1]);
}

void BM_RawMapFindAndAssign(benchmark::State& state) {
    std::unordered_map<std::string, std::string> map;
    for (int i = 0; i < 1000; ++i) map["cvar" + std::to_string(i)] = "x";
    map["bench.plain"] = "0";
    const std::string values[2] = {"12345", "67890"};
    const std::string name = "bench.plain";
    int i = 0;
    for (auto _ : state) {
        auto it = map.find(name);
        if (it != map.end()) it->second = values[i++ & 1];
        benchmark::DoNotOptimize(it->second);
    }
}

void BM_TypedRead(benchmark::State& state) {
    for (auto _ : state) {
        int v = benchInt.Get();
        benchmark::DoNotOptimize(v);
    }
}

void BM_PlainLoad(benchmark::State& state) {
    static int plain = 5;
    for (auto _ : state) {
        int v = plain;
        benchmark::DoNotOptimize(v);
    }
}

} // namespace

BENCHMARK(BM_CvarSetValue);
BENCHMARK(BM_CvarSetValueTyped);
BENCHMARK(BM_RawMapFindAndAssign);
BENCHMARK(BM_TypedRead);
BENCHMARK(BM_PlainLoad);
BENCHMARK_MAIN();
