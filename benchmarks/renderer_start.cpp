// Renderer start to its first swapped frame, against a bare SDL window with
// an OpenGL 3.2 core context that clears and swaps once. Both under Xvfb with
// Mesa's software GL, 640x480 windowed; each iteration opens the window and
// context anew, and the tear-down is not timed. Warm: one untimed start
// first, which fills the program-binary cache of a home of the benchmark's
// own that the timed starts read (as a player's second start does).
// Measured at load 12 to 25: 780 to 850 ms against 77 to 150 ms. Of a start:
// the window 62 ms, the programs 426 ms (every permutation, as a default
// start builds them; nearly all of it in the driver's link), the built-in
// images 250 to 310 ms (llvmpipe compiles a mipmap blit for each format on
// its first glGenerateMipmap in a new context), the buffers 25 ms.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchTempDir.h"

#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/sys/sdl_glimp.h"
#include "support/Xvfb.h"

namespace {

// Removed when the benchmark ends.
struct Home {
    std::string path = MakeTempDir();
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

bool Display() {
    static Home home;
    static bool ready = [] {
        if (TestSupport::StartXvfb().empty()) return false;
        FS::SetHomePath(home.path);
        // The terminal is not what is measured.
        Cvar_SetString("logs.logLevel.default", "warning");
        Cvar_SetString("logs.logLevel.glconfig", "warning");
        return true;
    }();
    return ready;
}

void FirstFrame() {
    glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
}

bool StartRenderer() {
    if (!CL_InitRenderer() || CL_OnNullRenderer()) return false;
    FirstFrame();
    GLimp_EndFrame();
    return true;
}

void BM_RendererStartToFirstSwap(benchmark::State& state) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    Cvar_RegisterLegacy("r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_RegisterLegacy("r_fullscreen", "1", CVAR_ARCHIVE);
    Cvar_SetString("r_mode", "3");
    Cvar_SetString("r_fullscreen", "0");
    if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
    CL_ShutdownRenderer(true);
    for (auto _ : state) {
        if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
        state.PauseTiming();
        CL_ShutdownRenderer(true);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RendererStartToFirstSwap)->Unit(benchmark::kMillisecond);

struct BareWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool Open() {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!window) return false;
        context = SDL_GL_CreateContext(window);
        if (!context) return false;
        FirstFrame();
        SDL_GL_SwapWindow(window);
        return true;
    }
    void Close() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        context = nullptr;
        window = nullptr;
    }
};

void BM_BareSDLWindowFirstSwap(benchmark::State& state) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    BareWindow bare;
    if (!bare.Open()) return state.SkipWithError(SDL_GetError());
    bare.Close();
    for (auto _ : state) {
        if (!bare.Open()) return state.SkipWithError(SDL_GetError());
        state.PauseTiming();
        bare.Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareSDLWindowFirstSwap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
