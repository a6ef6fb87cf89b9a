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
//
// The engine's start runs as the product starts (anisotropic filtering
// capped on this driver) and with the filtering set to 4. Beside the bare
// window, the same work without the engine: the bare window that then hands
// the GL every program binary of the engine's cache, read from the same
// files, as the engine's start does; and the two in alternation, for their
// ratio under a load that changes. Measured at load 30 to 40: 1.03 to 1.24
// times the same work capped (720 against 698 ms in the last run), 1.09 to
// 1.28 at 4: handing the GL the 247 binaries is nearly all of a start.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchTempDir.h"

#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/renderer/gpu/gl_binary_cache.h"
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
    if (!CL_InitRenderer()) return false;
    FirstFrame();
    GLimp_EndFrame();
    return true;
}

// The window settings of every start, and the filtering: as never set, or 4.
void Settings(bool filteredAt4) {
    Cvar_RegisterLegacy("r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_RegisterLegacy("r_fullscreen", "1", CVAR_ARCHIVE);
    Cvar_SetString("r_mode", "3");
    Cvar_SetString("r_fullscreen", "0");
    const char* const anisotropy = "r_ext_texture_filter_anisotropic";
    Cvar_RegisterLegacy(anisotropy, "4", CVAR_ARCHIVE | CVAR_LATCH);
    if (filteredAt4) {
        Cvar_SetString(anisotropy, "4");
    } else {
        Cvar_SetString(anisotropy, nullptr);
        Cvar::ClearFlags(anisotropy, CVAR_USER_ARCHIVE);
    }
}

// The cache files of the home, once one start has filled them.
std::vector<std::string> CacheFiles() {
    std::vector<std::string> files;
    std::error_code error;
    const std::string root = FS::GetHomePath() + "/glsl";
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".bin") files.push_back(it->path().string());
    return files;
}

void BM_RendererStartToFirstSwap(benchmark::State& state) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    Settings(state.range(0) != 0);
    if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
    CL_ShutdownRenderer(true);
    for (auto _ : state) {
        if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
        state.PauseTiming();
        CL_ShutdownRenderer(true);
        state.ResumeTiming();
    }
}
// 0: as the product starts; 1: the filtering set to 4.
// Five starts each: one start takes longer than the run's minimum time.
BENCHMARK(BM_RendererStartToFirstSwap)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

struct BareWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Each cache file read whole and its binary handed to a program of its
    // own, as the engine's start does; the programs that linked.
    std::vector<GLuint> programs;
    int linked = 0;
    void LoadBinaries(const std::vector<std::string>& files) {
        for (const std::string& path : files) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            GLBinaryCacheHeader header;
            if (bytes.size() < sizeof(header)) continue;
            std::memcpy(&header, bytes.data(), sizeof(header));
            if (header.binaryLength > bytes.size() - sizeof(header)) continue;
            GLuint program = glCreateProgram();
            glProgramBinary(program, header.binaryFormat, bytes.data() + sizeof(header),
                            static_cast<GLsizei>(header.binaryLength));
            GLint status = 0;
            glGetProgramiv(program, GL_LINK_STATUS, &status);
            linked += status != 0;
            programs.push_back(program);
        }
    }
    bool Open(const std::vector<std::string>* binaries = nullptr) {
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
        if (binaries) {
            glewExperimental = GL_TRUE;
            if (glewInit() != GLEW_OK) return false;
            glGetError();
            LoadBinaries(*binaries);
        }
        FirstFrame();
        SDL_GL_SwapWindow(window);
        return true;
    }
    void Close() {
        for (GLuint program : programs) glDeleteProgram(program);
        programs.clear();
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

void BM_BareWindowWithTheEnginesProgramBinaries(benchmark::State& state) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    // The cache as the engine's first start leaves it.
    if (CacheFiles().empty()) {
        Settings(false);
        if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
        CL_ShutdownRenderer(true);
    }
    const std::vector<std::string> files = CacheFiles();
    if (files.empty()) return state.SkipWithError("the engine wrote no program binaries");
    BareWindow bare;
    if (!bare.Open(&files)) return state.SkipWithError(SDL_GetError());
    bare.Close();
    for (auto _ : state) {
        bare.linked = 0;
        if (!bare.Open(&files)) return state.SkipWithError(SDL_GetError());
        state.PauseTiming();
        state.counters["binaries"] = static_cast<double>(files.size());
        state.counters["linked"] = bare.linked;
        bare.Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareWindowWithTheEnginesProgramBinaries)->Iterations(5)->Unit(benchmark::kMillisecond);

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The engine's start and the same work without it, one after the other, so
// that the machine's load, which other programs change from second to
// second, weighs on both alike: their medians and the ratio.
void BM_StartAgainstSameWork(benchmark::State& state) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    Settings(state.range(0) != 0);
    if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
    CL_ShutdownRenderer(true);
    const std::vector<std::string> files = CacheFiles();
    if (files.empty()) return state.SkipWithError("the engine wrote no program binaries");
    BareWindow bare;
    std::vector<double> engine, without;
    for (auto _ : state) {
        for (int i = 0; i < 7; ++i) {
            double start = Seconds();
            if (!StartRenderer()) return state.SkipWithError("the renderer did not start");
            engine.push_back((Seconds() - start) * 1000);
            CL_ShutdownRenderer(true);
            start = Seconds();
            if (!bare.Open(&files)) return state.SkipWithError(SDL_GetError());
            without.push_back((Seconds() - start) * 1000);
            bare.Close();
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["engine_ms"] = median(engine);
    state.counters["same_work_ms"] = median(without);
    state.counters["engine_x_same_work"] = median(without) > 0 ? median(engine) / median(without) : 0;
}
// 0: as the product starts; 1: the filtering set to 4.
BENCHMARK(BM_StartAgainstSameWork)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
