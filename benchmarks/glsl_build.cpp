// Creating and building every default GLSL program (GLSL_InitShaders with
// "r_lazyShaders" 0), cold against warm. Cold: an empty program-binary
// cache, so every permutation is compiled and linked. Warm: the binaries a
// cold run stored. Mesa reports no program-binary format while its own
// shader cache is disabled, so instead each run is a child process of its
// own with Mesa's cache in a fresh empty directory: neither side gains from
// it. Under Xvfb with Mesa's software GL; the renderer's start around the
// build is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchTempDir.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/tr_local.h"
#include "support/Xvfb.h"

namespace {

const char* const childFlag = "--glsl-build-child";

// In the child: the build's milliseconds on stdout; 1 when the renderer or
// program binaries are missing.
int RunChild(const char* homePath) {
    Cvar_SetString("logs.logLevel.default", "warning");
    Cvar_SetString("logs.logLevel.glconfig", "warning");
    FS::SetHomePath(homePath);
    Cvar_RegisterLegacy("r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_RegisterLegacy("r_fullscreen", "1", CVAR_ARCHIVE);
    Cvar_SetString("r_mode", "3");
    Cvar_SetString("r_fullscreen", "0");
    Cvar_SetString("r_lazyShaders", "2");
    if (!CL_InitRenderer() || !glConfig2.getProgramBinaryAvailable) return 1;
    Cvar_SetString("r_lazyShaders", "0");
    gl_shaderManager.FreeAll();
    auto start = std::chrono::steady_clock::now();
    GLSL_InitShaders();
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%f %zu\n", elapsed.count(), gl_shaderManager._shaders.size());
    std::fflush(stdout);
    CL_ShutdownRenderer(true);
    return 0;
}

// One build in a child with an empty Mesa cache; milliseconds, or < 0.
double BuildInChild(const std::string& homePath) {
    std::string mesaCache = MakeTempDir();
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string command = "MESA_SHADER_CACHE_DIR='" + mesaCache + "' '" + self + "' " + childFlag + " '" + homePath +
                          "' 2>/dev/null";
    FILE* child = popen(command.c_str(), "r");
    double ms = -1;
    size_t programs = 0;
    if (child) {
        if (std::fscanf(child, "%lf %zu", &ms, &programs) != 2) ms = -1;
        if (pclose(child) != 0) ms = -1;
    }
    std::filesystem::remove_all(mesaCache);
    return programs > 0 ? ms : -1;
}

bool Display() {
    static bool ready = !TestSupport::StartXvfb().empty();
    return ready;
}

void BM_GLSLBuildCold(benchmark::State& state) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    for (auto _ : state) {
        std::string home = MakeTempDir();
        double ms = BuildInChild(home);
        std::filesystem::remove_all(home);
        if (ms < 0) return state.SkipWithError("the renderer or its program binaries are missing");
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_GLSLBuildCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_GLSLBuildWarm(benchmark::State& state) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    std::string home = MakeTempDir();
    if (BuildInChild(home) < 0) return state.SkipWithError("the renderer or its program binaries are missing");
    for (auto _ : state) {
        double ms = BuildInChild(home);
        if (ms < 0) return state.SkipWithError("the warm build failed");
        state.SetIterationTime(ms / 1000.0);
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_GLSLBuildWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == childFlag) return RunChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
