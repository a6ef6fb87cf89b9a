// A walk through the large test map "halls" as a player meets it: at
// 1280x720 under Xvfb with Mesa's software GL, from room (0, 0) east along
// the corridors to room (2, 0), then north to room (2, 2), 16 units a frame,
// each frame waited for with glFinish. The same walk at the three sizes of
// the map (about 2,600, 10,600 and 43,000 faces; the path is the same, the
// map around it grows). Reported per size: the median, 99th percentile and
// largest frame after the first second; the CPU time per frame of the
// thread that runs the engine (with "r_smp" 0, as by default, the front and
// back ends both run on it), split into the time inside GL calls and the
// buffer swap (the driver's: llvmpipe shades vertexes on the calling thread)
// and the rest (the engine's own); draw surfaces in view (on average, at
// most, and in the load's whole-world view: the frame holds 65,536), faces
// in the map, and the load. Beside it: the same visible triangles drawn by a bare GL program, one
// program per material, its CPU time split the same way, and the world load
// against reading the file and copying its lumps. The bare program draws its
// triangles once, and again in the engine's passes (a depth pre-pass, then
// the colour where the depth is equal): the engine's pre-pass shades every
// vertex a second time on the calling thread, 6 of its 20 ms a frame on
// halls_40k. The whole process's CPU a frame is reported too: there the
// rasteriser's threads shade the engine's materials against the bare
// program's one-line colour, four to six times its time.
// Measured at load 35 to 40: the engine thread 1.6, 6.5 and 20.2 ms a frame
// against 1.0, 3.3 and 9.5 bare (1.55, 1.96, 2.12) and 1.8, 6.0 and 18.3
// in passes (0.88, 1.09, 1.11).
//
// Then the walk past the long wall of the map's gallery (Halls::GalleryWalk:
// the eye a few units off the wall's plane beyond its near end, turning
// through a fraction of a degree), where Mesa's anisotropic filtering took
// seconds a frame: as the product starts on this driver (capped at 1), the
// same with the slow-frame report off (the report's cost), and with the
// filtering set to 4 as a user can: the first 40 of 60 poses along the same
// path, for at most 90 s. Its frames take up to 27 s; pose 45 of the 60 (3.4
// units off the plane, 0.32 degrees) ran for more than ten minutes, and one
// frame of another run 904 s, under load 30 to 50.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "BareGL.h"
#include "GLDriverClock.h"
#include "WindowedRenderer.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Hunk.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_frametimes.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/sys/sdl_glimp.h"
#include "tools/mapgen/HallsMap.h"

namespace {

constexpr int WIDTH = 1280, HEIGHT = 720;
// Room insides are 512 units a side, one per 768; the corridors join the
// rooms' middles.
constexpr float CELL = 768, HALF_ROOM = 256, EYE_HEIGHT = 48, STEP = 16;
// The first second of the walk at the game's 8 ms a frame is left out of
// the spread: a player expects a hitch when the map appears.
constexpr int FIRST_SECOND = 125;

bool Started() {
    static bool ready = [] {
        if (!Bench::StartWindowedRenderer(WIDTH, HEIGHT, {"korvessa", "map-halls"})) return false;
        Bench::TimeDriverCalls();
        // As the game runs: every program built at start.
        Cvar_SetString("r_lazyShaders", "0");
        return true;
    }();
    return ready;
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
using Bench::ProcessCpuSeconds;
using Bench::ThreadCpuSeconds;
using Bench::driverCalls;
using Bench::driverSeconds;

struct Pose {
    vec3_t eye, forward;
};
// The fixed path: east through two corridors, then north through two.
std::vector<Pose> Path() {
    std::vector<Pose> path;
    const float y0 = HALF_ROOM;
    for (float x = HALF_ROOM; x < 2 * CELL + HALF_ROOM; x += STEP)
        path.push_back({{x, y0, EYE_HEIGHT}, {1, 0, 0}});
    for (float y = y0; y <= 2 * CELL + HALF_ROOM; y += STEP)
        path.push_back({{2 * CELL + HALF_ROOM, y, EYE_HEIGHT}, {0, 1, 0}});
    return path;
}

refSceneDef_t View(const Pose& pose, int frame) {
    refSceneDef_t s{};
    s.width = WIDTH;
    s.height = HEIGHT;
    s.fovX = 90;
    s.fovY = 58.7155f;
    s.time = 8 * frame;
    VectorCopy(pose.eye, s.viewOrigin);
    VectorCopy(pose.forward, s.viewAxis[0]);
    // Left is up x forward.
    const vec3_t up = {0, 0, 1};
    CrossProduct(up, pose.forward, s.viewAxis[1]);
    VectorCopy(up, s.viewAxis[2]);
    return s;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

int WorldFaces() {
    int faces = 0;
    for (int i = 0; i < tr.world->numSurfaces; i++) {
        const surfaceType_t* data = tr.world->surfaces[i].data;
        if (data && (*data == SF_FACE || *data == SF_GRID || *data == SF_TRIANGLES)) faces++;
    }
    return faces;
}

// The world file's bytes read and each lump copied out, as the least a
// load must do.
double ReadAndCopyLumps(const std::string& path) {
    const double start = Seconds();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<char> bytes;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    std::vector<std::vector<char>> lumps;
    for (int l = 0; l < 17 && bytes.size() >= 8 + 8 * 17; l++) {
        int32_t offset, length;
        std::memcpy(&offset, &bytes[8 + 8 * l], 4);
        std::memcpy(&length, &bytes[12 + 8 * l], 4);
        if (offset < 0 || length < 0 || static_cast<size_t>(offset) + length > bytes.size()) continue;
        lumps.emplace_back(bytes.begin() + offset, bytes.begin() + offset + length);
    }
    benchmark::DoNotOptimize(lumps.data());
    return Seconds() - start;
}

// The visible world triangles of the last view, by material.
std::map<const shader_t*, std::vector<float>> VisibleTriangles() {
    std::map<const shader_t*, std::vector<float>> out;
    const world_t& w = *tr.world;
    for (int i = 0; i < w.numSurfaces; ++i) {
        const bspSurface_t& surf = w.surfaces[i];
        if (surf.visitCount != trf.viewCount || !surf.data || !surf.shader) continue;
        std::vector<float>& into = out[R_WorldMaterialShader(surf.shader)];
        auto append = [&](const auto* s) {
            for (int t = 0; t < s->numTriangles; ++t)
                for (int32_t index : s->triangles[t].indexes) {
                    if (index < 0 || index >= s->numVerts) continue;
                    const float* p = s->verts[index].xyz;
                    into.insert(into.end(), {p[0], p[1], p[2]});
                }
        };
        if (*surf.data == SF_FACE) append(reinterpret_cast<const faceSurface_t*>(surf.data));
        if (*surf.data == SF_TRIANGLES) append(reinterpret_cast<const triangleSurface_t*>(surf.data));
        if (*surf.data == SF_GRID) append(reinterpret_cast<const gridSurface_t*>(surf.data));
    }
    return out;
}

const char* const BARE_VERTEX = R"(#version 330 core
in vec3 position;
uniform mat4 mvp;
out vec3 place;
void main() { gl_Position = mvp * vec4(position, 1.0); place = position; }
)";
const char* const BARE_FRAGMENT = R"(#version 330 core
in vec3 place;
uniform vec3 tint;
out vec4 colour;
void main() { colour = vec4(fract(place / 128.0) * tint, 1.0); }
)";

GLuint Link() { return Bench::LinkProgram(BARE_VERTEX, BARE_FRAGMENT, "position"); }

// The visible triangles of a view, one program and one buffer per material.
struct BareView {
    struct Batch {
        GLuint program = 0, vao = 0, vbo = 0;
        GLsizei vertexes = 0;
    };
    std::vector<Batch> batches;
    matrix_t mvp;
    bool Build(const std::map<const shader_t*, std::vector<float>>& triangles, const viewParms_t& view) {
        MatrixMultiply(view.projectionMatrix, view.world.modelViewMatrix, mvp);
        for (const auto& entry : triangles) {
            Batch b;
            b.program = Link();
            if (!b.program) return false;
            Bench::PositionArray(entry.second, b.vao, b.vbo);
            b.vertexes = static_cast<GLsizei>(entry.second.size() / 3);
            batches.push_back(b);
        }
        return true;
    }
    void DrawBatches() const {
        for (size_t i = 0; i < batches.size(); i++) {
            const Batch& b = batches[i];
            glUseProgram(b.program);
            glUniformMatrix4fv(glGetUniformLocation(b.program, "mvp"), 1, GL_FALSE, mvp);
            glUniform3f(glGetUniformLocation(b.program, "tint"), 1, 0.5f + 0.5f * ((i % 3) == 0), 1);
            glBindVertexArray(b.vao);
            glDrawArrays(GL_TRIANGLES, 0, b.vertexes);
        }
    }
    // With depthPrePass, in the engine's passes: the triangles drawn for
    // their depth first, then again for their colour where the depth is
    // equal, as the engine's depth pre-pass and opaque pass draw a world.
    void Frame(bool depthPrePass = false) const {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, WIDTH, HEIGHT);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LEQUAL);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (depthPrePass) {
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            DrawBatches();
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glDepthMask(GL_FALSE);
        }
        DrawBatches();
        glDepthMask(GL_TRUE);
        glBindVertexArray(0);
        glUseProgram(0);
        GLimp_EndFrame();
        glFinish();
    }
    void Delete() {
        for (Batch& b : batches) {
            glDeleteBuffers(1, &b.vbo);
            glDeleteVertexArrays(1, &b.vao);
            glDeleteProgram(b.program);
        }
    }
};

const char* MapOf(int size) { return size == 0 ? "halls_2k" : size == 1 ? "halls" : "halls_40k"; }

void BM_HallsWalk(benchmark::State& state) {
    if (!Started()) return state.SkipWithError("the renderer did not start");
    const std::string name = MapOf(static_cast<int>(state.range(0)));
    const std::string path = std::string(ORVANE_BINARY_DIR) + "/pkg/map-halls_0.1.dpkdir/maps/" + name + ".bsp";
    const std::vector<Pose> walk = Path();
    for (auto _ : state) {
        // Each size on a renderer started afresh, as a map change does.
        static bool loaded = false;
        if (loaded) {
            CL_ShutdownRenderer(false);
            Hunk_Clear();
            if (!CL_InitRenderer()) return state.SkipWithError("the renderer did not start again");
            Bench::TimeDriverCalls();
        }
        loaded = true;
        const double loadStart = Seconds();
        RE_LoadWorldMap(("maps/" + name + ".bsp").c_str());
        const double load = Seconds() - loadStart;
        if (!tr.world) return state.SkipWithError("the map did not load");
        // The rest of the game's load: the world drawn once for the driver.
        const double warmStart = Seconds();
        R_WarmUpWorld();
        const double warmUp = Seconds() - warmStart;
        // The warm-up's one view takes the whole world.
        const int warmUpDrawSurfs = trf.viewParms.numDrawSurfs;
        const double lumps = ReadAndCopyLumps(path);

        // The thread's CPU time less the driver's and less the clock's own
        // cost outside what it counts.
        const double uncounted = Bench::UncountedSecondsPerCall();
        auto Own = [&](double cpuSeconds, double driverSpent, long calls) {
            return cpuSeconds - driverSpent - calls * uncounted;
        };
        std::vector<double> frames, cpu, driver, ownPerFrame, calls, processCpu;
        double inView = 0, mostInView = 0, bareCpu = 0, bareDriver = 0, bareOwnSum = 0, bareFrame = 0, bareCalls = 0;
        double bareProcessCpu = 0, barePassesCpu = 0;
        int bareSamples = 0;
        for (size_t i = 0; i < walk.size(); i++) {
            refSceneDef_t view = View(walk[i], static_cast<int>(i));
            const double start = Seconds(), startCpu = ThreadCpuSeconds(), startDriver = driverSeconds;
            const double startProcess = ProcessCpuSeconds();
            const long startCalls = driverCalls;
            RE_BeginFrame();
            RE_ClearScene();
            RE_RenderScene(&view);
            const int drawSurfs = trf.viewParms.numDrawSurfs;
            RE_EndFrame(nullptr, nullptr);
            R_SyncRenderThread();
            glFinish();
            frames.push_back((Seconds() - start) * 1000);
            cpu.push_back((ThreadCpuSeconds() - startCpu) * 1000);
            processCpu.push_back((ProcessCpuSeconds() - startProcess) * 1000);
            driver.push_back((driverSeconds - startDriver) * 1000);
            calls.push_back(static_cast<double>(driverCalls - startCalls));
            ownPerFrame.push_back(Own(cpu.back() / 1000, driver.back() / 1000, driverCalls - startCalls) * 1000);
            inView += drawSurfs;
            mostInView = std::max<double>(mostInView, drawSurfs);
            // Every 16th view again as the bare program draws its visible triangles.
            if (i % 16 == 8) {
                BareView bare;
                if (bare.Build(VisibleTriangles(), trf.viewParms)) {
                    bare.Frame();
                    const double s = Seconds(), c = ThreadCpuSeconds(), d = driverSeconds;
                    const double p = ProcessCpuSeconds();
                    const long bareStartCalls = driverCalls;
                    bare.Frame();
                    bareProcessCpu += (ProcessCpuSeconds() - p) * 1000;
                    bareFrame += (Seconds() - s) * 1000;
                    bareCpu += (ThreadCpuSeconds() - c) * 1000;
                    bareDriver += (driverSeconds - d) * 1000;
                    bareCalls += static_cast<double>(driverCalls - bareStartCalls);
                    bareOwnSum += Own(ThreadCpuSeconds() - c, driverSeconds - d, driverCalls - bareStartCalls) * 1000;
                    // Warmed up too: its depth-only state is new to the driver.
                    bare.Frame(true);
                    const double passesStart = ThreadCpuSeconds();
                    bare.Frame(true);
                    barePassesCpu += (ThreadCpuSeconds() - passesStart) * 1000;
                    bareSamples++;
                }
                bare.Delete();
                // The engine's state cache does not know what the bare frame bound.
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                glBindVertexArray(glstate.vao);
                GL_SetDefaultState();
            }
        }
        const std::vector<double> after(frames.begin() + std::min<size_t>(FIRST_SECOND, frames.size()), frames.end());
        std::vector<double> cpuAfter, ownAfter, driverAfter, processAfter;
        for (size_t i = std::min<size_t>(FIRST_SECOND, cpu.size()); i < cpu.size(); i++) {
            cpuAfter.push_back(cpu[i]);
            processAfter.push_back(processCpu[i]);
            driverAfter.push_back(driver[i]);
            ownAfter.push_back(ownPerFrame[i]);
        }
        state.counters["load_ms"] = load * 1000;
        state.counters["lumps_ms"] = lumps * 1000;
        state.counters["warmup_ms"] = warmUp * 1000;
        state.counters["load_x_lumps"] = lumps > 0 ? load / lumps : 0;
        state.counters["faces_map"] = WorldFaces();
        state.counters["faces_view"] = inView / walk.size();
        // The front end's draw surfaces are a fixed pool of MAX_DRAWSURFS a frame.
        state.counters["drawsurfs_max"] = mostInView;
        state.counters["warmup_drawsurfs"] = warmUpDrawSurfs;
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["first_ms"] = frames.empty() ? 0 : frames.front();
        state.counters["max_all_ms"] = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
        state.counters["median_ms"] = Percentile(after, 0.5);
        state.counters["p99_ms"] = Percentile(after, 0.99);
        state.counters["max_ms"] = after.empty() ? 0 : *std::max_element(after.begin(), after.end());
        // Medians of the thread's CPU time, the driver's share and the rest.
        const double own = Percentile(ownAfter, 0.5);
        const double bareOwn = bareSamples ? bareOwnSum / bareSamples : 0;
        state.counters["cpu_ms"] = Percentile(cpuAfter, 0.5);
        state.counters["driver_ms"] = Percentile(driverAfter, 0.5);
        state.counters["own_ms"] = own;
        state.counters["bare_ms"] = bareSamples ? bareFrame / bareSamples : 0;
        state.counters["bare_cpu_ms"] = bareSamples ? bareCpu / bareSamples : 0;
        state.counters["bare_driver_ms"] = bareSamples ? bareDriver / bareSamples : 0;
        state.counters["bare_own_ms"] = bareOwn;
        // GL calls (and swaps) a frame.
        state.counters["gl_calls"] = Percentile(calls, 0.5);
        state.counters["bare_gl_calls"] = bareSamples ? bareCalls / bareSamples : 0;
        state.counters["cpu_x_bare"] = bareCpu > 0 ? Percentile(cpuAfter, 0.5) / (bareCpu / bareSamples) : 0;
        // The same work in the engine's passes: a depth pre-pass first.
        state.counters["bare_passes_cpu_ms"] = bareSamples ? barePassesCpu / bareSamples : 0;
        state.counters["cpu_x_bare_passes"] =
            barePassesCpu > 0 ? Percentile(cpuAfter, 0.5) / (barePassesCpu / bareSamples) : 0;
        // The whole process's CPU a frame, the rasteriser's threads with it.
        state.counters["process_cpu_ms"] = Percentile(processAfter, 0.5);
        state.counters["bare_process_cpu_ms"] = bareSamples ? bareProcessCpu / bareSamples : 0;
        state.counters["process_cpu_x_bare"] =
            bareProcessCpu > 0 ? Percentile(processAfter, 0.5) / (bareProcessCpu / bareSamples) : 0;
        // The engine's own time against the bare program's own, and against
        // all the bare program's CPU time (its driver calls included).
        state.counters["own_x_bare_own"] = bareOwn > 0 ? own / bareOwn : 0;
        state.counters["own_x_bare_cpu"] = bareCpu > 0 ? own / (bareCpu / bareSamples) : 0;
        state.counters["ms_per_kface_view"] = inView > 0 ? Percentile(after, 0.5) / (inView / walk.size() / 1000) : 0;
        state.counters["load_ms_per_kface"] = load * 1000 / (WorldFaces() / 1000.0);
    }
}
BENCHMARK(BM_HallsWalk)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

enum GalleryRun { CAPPED, CAPPED_WITHOUT_REPORT, FILTERED_AT_4 };
constexpr double FILTERED_WALK_SECONDS = 90;
constexpr size_t FILTERED_POSES = 40;

// The renderer started afresh with the run's settings (the filtering is
// latched) and the map loaded and warmed up.
bool StartForGallery(GalleryRun run) {
    const char* const anisotropy = "r_ext_texture_filter_anisotropic";
    if (run == FILTERED_AT_4) {
        Cvar_SetString(anisotropy, "4");
    } else {
        // As never set: the start caps it on this driver.
        Cvar_SetString(anisotropy, nullptr);
        Cvar::ClearFlags(anisotropy, CVAR_USER_ARCHIVE);
    }
    // "r_speeds" 9 times the frames and prints only the slow-frame lines.
    Cvar_SetString("r_speeds", run == CAPPED_WITHOUT_REPORT ? "0" : "9");
    Cvar_SetString("logs.logLevel.default", "notice");
    CL_ShutdownRenderer(false);
    Hunk_Clear();
    if (!CL_InitRenderer()) return false;
    Bench::TimeDriverCalls();
    RE_LoadWorldMap("maps/halls.bsp");
    if (!tr.world) return false;
    R_WarmUpWorld();
    return true;
}

// The frames the slow-frame report timed, as it reads them.
std::vector<frameTimes_t>& TimedFrames() {
    static std::vector<frameTimes_t> frames;
    return frames;
}

void BM_GalleryWalk(benchmark::State& state) {
    if (!Started()) return state.SkipWithError("the renderer did not start");
    const GalleryRun run = static_cast<GalleryRun>(state.range(0));
    RB_SetFrameTimesObserver([](const frameTimes_t& times) { TimedFrames().push_back(times); });
    std::vector<Halls::GalleryPose> walk = Halls::GalleryWalk(run == FILTERED_AT_4 ? 60 : 240);
    if (run == FILTERED_AT_4) walk.resize(FILTERED_POSES);
    for (auto _ : state) {
        if (!StartForGallery(run)) return state.SkipWithError("the renderer or the map did not start");
        TimedFrames().clear();
        std::vector<double> frames;
        const double walkStart = Seconds();
        auto inTime = [&] { return run != FILTERED_AT_4 || Seconds() - walkStart < FILTERED_WALK_SECONDS; };
        for (size_t i = 0; i < walk.size() && inTime(); i++) {
            const float yaw = walk[i].yawDegrees * static_cast<float>(M_PI / 180);
            Pose pose = {{walk[i].eye[0], walk[i].eye[1], walk[i].eye[2]}, {std::cos(yaw), std::sin(yaw), 0}};
            refSceneDef_t view = View(pose, static_cast<int>(i));
            const double start = Seconds();
            Bench::DrawFrame(view);
            frames.push_back((Seconds() - start) * 1000);
        }
        const double median = Percentile(frames, 0.5), most = *std::max_element(frames.begin(), frames.end());
        state.counters["anisotropy"] = R_TextureAnisotropy();
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = Percentile(frames, 0.99);
        state.counters["max_ms"] = most;
        state.counters["max_x_median"] = median > 0 ? most / median : 0;
        state.counters["over_250ms"] =
            static_cast<double>(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 250; }));
        state.counters["sum_s"] = std::accumulate(frames.begin(), frames.end(), 0.0) / 1000;
        // What the report said of the slowest frame it timed.
        const frameTimes_t* slowest = nullptr;
        for (const frameTimes_t& t : TimedFrames())
            if (!slowest || t.frame > slowest->frame) slowest = &t;
        state.counters["timed_frames"] = static_cast<double>(TimedFrames().size());
        if (slowest) std::printf("slowest timed frame: %s\n", RB_SlowFrameLine(*slowest).c_str());
    }
    RB_SetFrameTimesObserver(nullptr);
    Cvar_SetString("r_speeds", "0");
    Cvar_SetString("logs.logLevel.default", "warning");
}
BENCHMARK(BM_GalleryWalk)
    ->Arg(CAPPED)
    ->Arg(CAPPED_WITHOUT_REPORT)
    ->Arg(FILTERED_AT_4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
