// One server frame on our map with our sgame keeping 1,024 entities, against
// the frame budget of 25 ms at sv_fps 40 ("budget_fraction" is the measured
// frame time over that budget). Both module forms: in-process (type 3) and
// a process of its own (type 2).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/vm/VMEnvironment.h"
#include "ServerBenchEnv.h"

namespace {

constexpr double FRAME_BUDGET_SECONDS = 0.025;

bool StartServer(int type) {
    ServerBench::Prepare(type, [] {
        Cvar_RegisterLegacy("net_enabled", "0", 0);
        Cvar_SetString("net_enabled", "0");
    });
    // 20 player slots and 1,004 moving entities.
    Cvar::SetValue("sgame.entities", "1004");
    Cmd::ExecuteCommand("map plaza");
    return SV_Running() && sv.numEntities == MAX_GENTITIES;
}

void BM_ServerFrame1024Entities(benchmark::State& state) {
    if (!StartServer(static_cast<int>(state.range(0)))) {
        state.SkipWithError("the server did not start with 1024 entities");
        SV_Shutdown("benchmark over");
        return;
    }
    for (auto _ : state) SV_Frame(25);
    SV_Shutdown("benchmark over");
    state.counters["budget_fraction"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * FRAME_BUDGET_SECONDS,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServerFrame1024Entities)->Arg(3)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
