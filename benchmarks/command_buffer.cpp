// Cmd::ExecuteCommandBuffer over a 10,000-line script of "set" lines against a
// plain tokenise + hash-map loop over the same text, and one run of the buffer
// under an alias that queues itself for ever: what such a loop costs a frame.
// Measured at load 15: 3.39 against 2.50 ms (1.36); in instructions
// (callgrind) 36.7M against 28.2M a script.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"

namespace {

const std::string& Script() {
    static const std::string script = [] {
        std::string text;
        for (int i = 0; i < 10000; ++i) text += Str::Format("set bench.cvar%d \"value %d\"\n", i % 500, i);
        return text;
    }();
    return script;
}

void BM_ExecuteCommandBuffer(benchmark::State& state) {
    for (auto _ : state) {
        Cmd::AppendCommandText(Script());
        Cmd::ExecuteCommandBuffer();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_OneRunOfAnEndlessAlias(benchmark::State& state) {
    Cmd::AppendCommandText("alias bench.loop bench.loop; bench.loop");
    Cmd::ExecuteCommandBuffer();
    for (auto _ : state) Cmd::ExecuteCommandBuffer();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Cmd::MAX_COMMANDS_PER_EXECUTION));
    Cmd::AppendCommandText("alias bench.loop \"\"");
}

void BM_TokeniseAndHashMap(benchmark::State& state) {
    std::unordered_map<std::string, std::string> values;
    const std::string& text = Script();
    for (auto _ : state) {
        const char* pos = text.data();
        const char* end = pos + text.size();
        while (pos < end) {
            const char* next = Cmd::FindCommandEnd(pos, end);
            Cmd::Args args(Str::StringRef(pos, static_cast<size_t>(next - pos)));
            if (args.Argc() >= 3) values[args.Argv(1)] = args.Argv(2);
            pos = next;
        }
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

} // namespace

BENCHMARK(BM_ExecuteCommandBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRunOfAnEndlessAlias)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseAndHashMap)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
