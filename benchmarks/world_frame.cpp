// One frame of our map "plaza" as the player at the first spawn point sees
// it (begin frame, scene, world view, end frame and swap, waited for with
// glFinish), against a minimal GL program that draws the same world
// triangles with one program, one buffer and one draw call, clears and
// swaps alike. Both under Xvfb with Mesa's software GL (llvmpipe), 1280x720
// windowed, in the same window and context, without the render thread.
// Warm: a few untimed frames first, so that the programs used are built.
// A third frame gives the floor of the pass structure a default frame has:
// the bare frame drawn into an off-screen frame buffer with a depth
// pre-pass, then copied to the window by one full-screen textured quad, as
// the camera pass does. What the engine spends above that goes to its
// materials' programs (several filtered maps per pixel) in llvmpipe.
// Measured on a loaded 15-core machine (load 15 to 25): 42 to 92 ms against
// 4 to 7 ms bare and 7 to 15 ms in passes; about two thirds of the frame is
// the opaque pass, and the default anisotropic filtering (4) alone is a
// third to a half of the frame (42 ms without it against 63 to 76 ms).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BareGL.h"
#include "WindowedRenderer.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/sys/sdl_glimp.h"

namespace {

constexpr int WIDTH = 1280, HEIGHT = 720;
// The first spawn point of the map, where the test game puts the camera.
const vec3_t EYE = {-160, -96, -232};

bool Started() {
    static bool ready = [] {
        if (!Bench::StartWindowedRenderer(WIDTH, HEIGHT, {"korvessa", "map-plaza"})) return false;
        RE_LoadWorldMap("maps/plaza.bsp");
        return tr.world != nullptr;
    }();
    return ready;
}

refSceneDef_t View() {
    refSceneDef_t s{};
    s.width = WIDTH;
    s.height = HEIGHT;
    s.fovX = 90;
    // The test game's vertical field for the same horizontal one.
    s.fovY = 58.7155f;
    VectorCopy(EYE, s.viewOrigin);
    VectorSet(s.viewAxis[0], 1, 0, 0);
    VectorSet(s.viewAxis[1], 0, 1, 0);
    VectorSet(s.viewAxis[2], 0, 0, 1);
    return s;
}

// The share of a grid of the window's pixels that the frame drew (not the
// black clear colour): both frames cover the window with the room.
double DrawnShare() {
    std::vector<uint8_t> pixels(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int drawn = 0, total = 0;
    for (int y = 4; y < HEIGHT; y += 16) {
        for (int x = 4; x < WIDTH; x += 16) {
            const uint8_t* p = &pixels[(static_cast<size_t>(y) * WIDTH + x) * 4];
            drawn += p[0] + p[1] + p[2] > 0;
            total++;
        }
    }
    return static_cast<double>(drawn) / total;
}

void EngineFrame(refSceneDef_t& view, double* drawn = nullptr) {
    // Scene time moves on as in the game, 8 ms a frame.
    view.time += 8;
    RE_BeginFrame();
    RE_ClearScene();
    RE_RenderScene(&view);
    if (drawn) {
        R_SyncRenderThread();
        if (tess.numIndexes) Tess_End();
        *drawn = DrawnShare();
    }
    RE_EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    glFinish();
}

// The world's triangles as positions, three per triangle.
template <typename Surface>
void AppendTriangles(const Surface* s, std::vector<float>& out) {
    for (int t = 0; t < s->numTriangles; ++t) {
        for (int32_t index : s->triangles[t].indexes) {
            if (index < 0 || index >= s->numVerts) continue;
            const float* p = s->verts[index].xyz;
            out.insert(out.end(), {p[0], p[1], p[2]});
        }
    }
}

std::vector<float> WorldTriangles() {
    std::vector<float> out;
    const world_t& w = *tr.world;
    for (int i = 0; i < w.numSurfaces; ++i) {
        const surfaceType_t* data = w.surfaces[i].data;
        if (!data || !w.surfaces[i].shader) continue;
        if (*data == SF_FACE) AppendTriangles(reinterpret_cast<const faceSurface_t*>(data), out);
        if (*data == SF_TRIANGLES) AppendTriangles(reinterpret_cast<const triangleSurface_t*>(data), out);
        if (*data == SF_GRID) AppendTriangles(reinterpret_cast<const gridSurface_t*>(data), out);
    }
    return out;
}

const char* const BARE_VERTEX = R"(#version 330 core
in vec3 position;
uniform vec3 eye;
uniform vec2 scale;
out vec3 place;
void main() {
    // Looking along +x, +y to the left, +z up; depth from 4 to 4096.
    vec3 d = position - eye;
    float nearZ = 4.0, farZ = 4096.0;
    gl_Position = vec4(-d.y * scale.x, d.z * scale.y, (d.x * (farZ + nearZ) - 2.0 * farZ * nearZ) / (farZ - nearZ), d.x);
    place = position;
}
)";
const char* const BARE_FRAGMENT = R"(#version 330 core
in vec3 place;
out vec4 colour;
void main() { colour = vec4(fract(place / 128.0), 1.0); }
)";
const char* const COPY_VERTEX = R"(#version 330 core
in vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }
)";
const char* const COPY_FRAGMENT = R"(#version 330 core
uniform sampler2D view;
out vec4 colour;
void main() { colour = texelFetch(view, ivec2(gl_FragCoord.xy), 0); }
)";

GLuint Link(const char* vertex, const char* fragment, const char* attribute) {
    return Bench::LinkProgram(vertex, fragment, attribute);
}

// The same triangles with one program of its own.
struct BareScene {
    GLuint program = 0, vao = 0, vbo = 0;
    GLsizei vertexes = 0;
    bool Build(const std::vector<float>& positions) {
        program = Link(BARE_VERTEX, BARE_FRAGMENT, "position");
        if (!program) return false;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)), positions.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glBindVertexArray(0);
        vertexes = static_cast<GLsizei>(positions.size() / 3);
        return true;
    }
    void Clear() const {
        glViewport(0, 0, WIDTH, HEIGHT);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    void Draw() const {
        glUseProgram(program);
        glUniform3f(glGetUniformLocation(program, "eye"), EYE[0], EYE[1], EYE[2]);
        glUniform2f(glGetUniformLocation(program, "scale"), 1.0f, static_cast<float>(WIDTH) / HEIGHT);
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLES, 0, vertexes);
        glBindVertexArray(0);
        glUseProgram(0);
    }
    void Frame(double* drawn = nullptr) const {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        Clear();
        Draw();
        if (drawn) *drawn = DrawnShare();
        GLimp_EndFrame();
        glFinish();
    }
    void Delete() {
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(program);
    }
};

// The bare scene in the engine's order of passes: into an off-screen colour
// and depth target, depth first, then colour where the depth is equal, then
// one full-screen quad copies the target into the window.
struct BarePassesScene {
    BareScene scene;
    GLuint copy = 0, quadVao = 0, quadVbo = 0, target = 0, colour = 0, depth = 0;
    bool Build(const std::vector<float>& positions) {
        if (!scene.Build(positions)) return false;
        copy = Link(COPY_VERTEX, COPY_FRAGMENT, "corner");
        if (!copy) return false;
        const float corners[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
        glGenVertexArrays(1, &quadVao);
        glBindVertexArray(quadVao);
        glGenBuffers(1, &quadVbo);
        glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glBindVertexArray(0);
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, WIDTH, HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, WIDTH, HEIGHT);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &target);
        glBindFramebuffer(GL_FRAMEBUFFER, target);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return complete;
    }
    void Frame(double* drawn = nullptr) const {
        glBindFramebuffer(GL_FRAMEBUFFER, target);
        scene.Clear();
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        scene.Draw();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_FALSE);
        glDepthFunc(GL_LEQUAL);
        scene.Draw();
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_DEPTH_TEST);
        glUseProgram(copy);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, colour);
        glUniform1i(glGetUniformLocation(copy, "view"), 0);
        glBindVertexArray(quadVao);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        glEnable(GL_DEPTH_TEST);
        if (drawn) *drawn = DrawnShare();
        GLimp_EndFrame();
        glFinish();
    }
    void Delete() {
        scene.Delete();
        glDeleteFramebuffers(1, &target);
        glDeleteRenderbuffers(1, &depth);
        glDeleteTextures(1, &colour);
        glDeleteBuffers(1, &quadVbo);
        glDeleteVertexArrays(1, &quadVao);
        glDeleteProgram(copy);
    }
};

void BM_PlazaFrame(benchmark::State& state) {
    if (!Started()) return state.SkipWithError("the renderer or the map did not start");
    refSceneDef_t view = View();
    double drawn = 0;
    for (int i = 0; i < 5; ++i) EngineFrame(view, &drawn);
    for (auto _ : state) EngineFrame(view);
    state.counters["drawn"] = drawn;
    state.counters["triangles"] = static_cast<double>(WorldTriangles().size() / 9);
}
BENCHMARK(BM_PlazaFrame)->Unit(benchmark::kMillisecond);

template <typename Scene> void BareFrames(benchmark::State& state) {
    if (!Started()) return state.SkipWithError("the renderer or the map did not start");
    R_SyncRenderThread();
    std::vector<float> positions = WorldTriangles();
    Scene scene;
    if (!scene.Build(positions)) {
        scene.Delete();
        return state.SkipWithError("the bare program did not build");
    }
    double drawn = 0;
    for (int i = 0; i < 5; ++i) scene.Frame(&drawn);
    for (auto _ : state) scene.Frame();
    state.counters["drawn"] = drawn;
    state.counters["triangles"] = static_cast<double>(positions.size() / 9);
    // The engine's state cache does not know what the bare frame bound.
    scene.Delete();
}

void BM_BareProgramFrame(benchmark::State& state) { BareFrames<BareScene>(state); }
BENCHMARK(BM_BareProgramFrame)->Unit(benchmark::kMillisecond);

void BM_BarePassesFrame(benchmark::State& state) { BareFrames<BarePassesScene>(state); }
BENCHMARK(BM_BarePassesFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
