// One frame of a generated map in which every surface is in view: N of its
// 32 walls, each filling the view, one behind the other (the depth
// complexity of a camera outside a large map or passing through its walls;
// the eye stands just in front of the N-th wall from the back), drawn through
// the engine with 16 dynamic lights that reach every wall; begin frame, scene,
// end frame and swap, waited for with glFinish. Under Xvfb with Mesa's
// software GL (llvmpipe), 1280x720 windowed, without the render thread.
// The depth pass leaves only the nearest wall to the opaque and light passes,
// so the time follows what the frame shows, not the depth complexity.
// Measured under load 23 to 29: 583, 665 and 480 ms for 1, 8 and 32 walls;
// without the depth pass (lights over every wall) 575, 2882 and 10100 ms.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "WindowedRenderer.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "support/BspWriter.h"

namespace {

constexpr int WIDTH = 1280, HEIGHT = 720;
constexpr int WALLS = 32, LIGHTS = 16;
// Where the map generator puts wall k.
float WallX(int k) { return -200.0f + 200.0f * k / (WALLS - 1); }

bool Started() {
    static bool ready = [] {
        // The lights go through their interactions: the lights pass is drawn too.
        Cvar_SetString("r_dynamicLight", "-1");
        if (!Bench::StartWindowedRenderer(WIDTH, HEIGHT, {"korvessa"})) return false;
        RE_LoadWorldMapFromMemory("maps/layers.bsp",
                                  TestSupport::LayeredWallsMap(WALLS, "textures/korvessa/wall_stone").Bytes());
        return tr.world != nullptr;
    }();
    return ready;
}

void Frame(refSceneDef_t& view) {
    view.time += 8;
    RE_BeginFrame();
    RE_ClearScene();
    // Lights all over the room, each reaching every wall: a map's many lights.
    for (int i = 0; i < LIGHTS; ++i) {
        const vec3_t light = {-220.0f + 30.0f * (i % 8), -128.0f + 256.0f * (i / 8), 64.0f * (i % 3 - 1)};
        RE_AddLightToScene(light, 600, 1, 0.9f, 0.8f);
    }
    RE_RenderScene(&view);
    RE_EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    glFinish();
}

void BM_LayeredWallsFrame(benchmark::State& state) {
    if (!Started()) return state.SkipWithError("the renderer or the map did not start");
    int walls = static_cast<int>(state.range(0));
    refSceneDef_t view{};
    view.width = WIDTH;
    view.height = HEIGHT;
    view.fovX = 90;
    view.fovY = 58.7155f;
    // 4 units in front of the first wall in view: the one before it is behind the eye.
    VectorSet(view.viewOrigin, WallX(WALLS - walls) - 4, 0, 0);
    VectorSet(view.viewAxis[0], 1, 0, 0);
    VectorSet(view.viewAxis[1], 0, 1, 0);
    VectorSet(view.viewAxis[2], 0, 0, 1);
    for (int i = 0; i < 5; ++i) Frame(view);
    for (auto _ : state) Frame(view);
    state.counters["walls"] = walls;
    state.counters["lights"] = LIGHTS;
}
BENCHMARK(BM_LayeredWallsFrame)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
