// Recording and executing 100,000 2D commands through the render command
// queue, against a memcpy of the same command bytes. The renderer runs under
// Xvfb with Mesa's software GL, 640x480, without the render thread; the
// pictures are one pixel large, so drawing them costs little beside the
// queue and the tessellator. The list is issued every 20,000 commands, as
// the 2 MiB buffer holds fewer than 100,000 pictures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Color.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/frontend/tr_cmds_2d.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/tr_local.h"
#include "support/Xvfb.h"

namespace {

constexpr int COMMANDS = 100000;
constexpr int PER_LIST = 20000;

bool Started() {
    static bool ready = [] {
        if (TestSupport::StartXvfb().empty()) return false;
        Cvar_SetString("logs.logLevel.default", "warning");
        Cvar_SetString("logs.logLevel.glconfig", "warning");
        static std::vector<char> hunk(64 << 20);
        Hunk::UseBlock(hunk.data(), hunk.size());
        Hunk_Clear();
        Cvar_RegisterLegacy("r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH);
        Cvar_RegisterLegacy("r_fullscreen", "1", CVAR_ARCHIVE);
        Cvar_SetString("r_mode", "3");
        Cvar_SetString("r_fullscreen", "0");
        return CL_InitRenderer();
    }();
    return ready;
}

// One frame of the commands: colours and one-pixel pictures in turn.
void Frame() {
    const Color::Color grey{0.5f, 0.5f, 0.5f, 1};
    RE_BeginFrame();
    for (int i = 0; i < COMMANDS; i += 2) {
        RE_SetColor(&grey);
        RE_StretchPic(static_cast<float>(i % 640), static_cast<float>(i % 480), 1, 1, 0, 0, 1, 1, 0);
        if ((i + 2) % PER_LIST == 0) R_SyncRenderThread();
    }
    RE_EndFrame(nullptr, nullptr);
}

void BM_Record2DCommandsAndExecute(benchmark::State& state) {
    if (!Started()) return state.SkipWithError("the renderer did not start");
    for (auto _ : state) Frame();
    state.SetItemsProcessed(state.iterations() * COMMANDS);
    state.SetBytesProcessed(state.iterations() * (COMMANDS / 2) *
                            static_cast<int64_t>(sizeof(SetColorCommand) + sizeof(StretchPicDrawCommand)));
}
BENCHMARK(BM_Record2DCommandsAndExecute)->Unit(benchmark::kMillisecond);

// The same commands recorded and discarded ("r_skipBackEnd" 1): the queue's
// own share of the cost.
void BM_Record2DCommandsOnly(benchmark::State& state) {
    if (!Started()) return state.SkipWithError("the renderer did not start");
    Cvar_SetString("r_skipBackEnd", "1");
    for (auto _ : state) Frame();
    Cvar_SetString("r_skipBackEnd", "0");
    state.SetItemsProcessed(state.iterations() * COMMANDS);
}
BENCHMARK(BM_Record2DCommandsOnly)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheCommandBytes(benchmark::State& state) {
    const size_t pair = sizeof(SetColorCommand) + sizeof(StretchPicDrawCommand);
    std::vector<uint8_t> source(pair * PER_LIST / 2, 0x5A), target(source.size());
    for (auto _ : state) {
        for (int list = 0; list < COMMANDS / PER_LIST; ++list) {
            std::memcpy(target.data(), source.data(), source.size());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * COMMANDS);
    state.SetBytesProcessed(state.iterations() * (COMMANDS / 2) * static_cast<int64_t>(pair));
}
BENCHMARK(BM_MemcpyOfTheCommandBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
