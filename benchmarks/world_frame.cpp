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
//
// The same work without the engine: the bare passes frame whose fragments
// sample, for each surface, the images the engine's light-mapping stage
// binds for it, the same GL textures with the same filters (diffuse,
// normal, material and glow maps, the lightmap page with its deluxe map, or
// the light grid's two images for surfaces it lights), combined trivially;
// whose fogged surfaces are drawn again, blended, with the engine's fog
// image; and whose copy to the window reads the view through the engine's
// first colour grade to the display's gamma, as the camera pass does.
// The engine's frame and that one run as the product starts on this driver
// (anisotropic filtering capped at 1) and with the filtering set to 4; the
// engine's frame is also timed part by part once (the GL finished at each
// part's end) to show where it spends what the bare frame does not.
// Measured at load 30 to 40, other programs sharing the machine: drawn in
// alternation, the engine took 1.15 to 1.43 times the same work capped (35
// against 26 ms in the last run) and 1.22 to 1.33 at 4 (82 against 65 ms).
// Part by part, capped: light-mapping 17 to 34 ms against the same work's
// colour pass with the fog 17 to 30; post-processing 8 to 20 against the
// camera pass 8 to 15; the fog stages 4 to 9; depth 2 to 4; the rest 2 to 6.
// Since the camera pass reads only the grades it weighs (load 8 to 15):
// 8.4 against 6.3 ms capped (1.33), 17.0 against 14.3 at 4 (1.18); part by
// part, capped, light-mapping 5.2 ms and the fog stages 0.8 against the
// colour pass with the fog 3.7, post-processing 2.3 against 1.7.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BareGL.h"
#include "WindowedRenderer.h"
#include "engine/core/CvarSystem.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/world/tr_light.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_frametimes.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/sys/sdl_glimp.h"

namespace {

constexpr int WIDTH = 1280, HEIGHT = 720;
// The first spawn point of the map, where the test game puts the camera.
const vec3_t EYE = {-160, -96, -232};

// The renderer with the map, started with the filtering as never set (the
// product's start: capped on this driver) or set to 4; started again when
// the setting changes, since it is latched.
bool Started(bool filteredAt4 = false) {
    static bool ready = false, current = false;
    static bool windowed = Bench::StartWindowedRenderer(WIDTH, HEIGHT, {"korvessa", "map-plaza"});
    if (!windowed) return false;
    if (ready && current == filteredAt4) return true;
    const char* const anisotropy = "r_ext_texture_filter_anisotropic";
    if (filteredAt4) {
        Cvar_SetString(anisotropy, "4");
    } else {
        Cvar_SetString(anisotropy, nullptr);
        Cvar::ClearFlags(anisotropy, CVAR_USER_ARCHIVE);
    }
    CL_ShutdownRenderer(false);
    Hunk_Clear();
    if (!CL_InitRenderer()) return false;
    RE_LoadWorldMap("maps/plaza.bsp");
    ready = tr.world != nullptr;
    current = filteredAt4;
    return ready;
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

// The bare programs' view: looking along +x, +y to the left, +z up; depth
// from 4 to 4096.
const char* const BARE_PROJECTION = R"(uniform vec3 eye;
uniform vec2 scale;
vec4 Project(vec3 position) {
    vec3 d = position - eye;
    float nearZ = 4.0, farZ = 4096.0;
    return vec4(-d.y * scale.x, d.z * scale.y, (d.x * (farZ + nearZ) - 2.0 * farZ * nearZ) / (farZ - nearZ), d.x);
}
)";
const std::string BARE_VERTEX = std::string("#version 330 core\n") + BARE_PROJECTION + R"(in vec3 position;
out vec3 place;
void main() {
    gl_Position = Project(position);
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
        program = Link(BARE_VERTEX.c_str(), BARE_FRAGMENT, "position");
        if (!program) return false;
        Bench::PositionArray(positions, vao, vbo);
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
    // A 3D image the copy program reads on unit 1 besides the view, or 0.
    GLuint copyVolume = 0;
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
        Frame(drawn, [this] { scene.Draw(); });
    }
    // With the colour pass given; with passes, the milliseconds of the
    // depth, colour and copy passes, the GL finished after each.
    template <typename ColourPass>
    void Frame(double* drawn, const ColourPass& colourPass, double* passes = nullptr) const {
        double mark = Seconds();
        auto finished = [&](int pass) {
            if (!passes) return;
            glFinish();
            const double now = Seconds();
            passes[pass] = (now - mark) * 1000;
            mark = now;
        };
        glBindFramebuffer(GL_FRAMEBUFFER, target);
        scene.Clear();
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        scene.Draw();
        finished(0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_FALSE);
        glDepthFunc(GL_LEQUAL);
        colourPass();
        finished(1);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_DEPTH_TEST);
        glUseProgram(copy);
        if (copyVolume) {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_3D, copyVolume);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, colour);
        glUniform1i(glGetUniformLocation(copy, "view"), 0);
        glBindVertexArray(quadVao);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        glEnable(GL_DEPTH_TEST);
        finished(2);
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

std::vector<frameTimes_t>& TimedFrames() {
    static std::vector<frameTimes_t> frames;
    return frames;
}

// Frames timed part by part, each part's median printed: every frame counts
// as slow, so each one after the first is timed.
void PrintFrameParts(refSceneDef_t& view) {
    static bool printed[2] = {false, false};
    bool& done = printed[R_TextureAnisotropy() > 1];
    if (done) return;
    done = true;
    RB_SetFrameTimesObserver([](const frameTimes_t& times) { TimedFrames().push_back(times); });
    RB_SetSlowFrameThreshold(0);
    Cvar_SetString("r_speeds", "9");
    TimedFrames().clear();
    for (int i = 0; i < 21; ++i) EngineFrame(view);
    Cvar_SetString("r_speeds", "0");
    RB_SetSlowFrameThreshold(SLOW_FRAME_MSEC);
    RB_SetFrameTimesObserver(nullptr);
    std::map<std::string, std::vector<double>> parts;
    std::vector<double> backEnd;
    for (const frameTimes_t& times : TimedFrames()) {
        if (times.method != frameTimes_t::FINISHED_PARTS) continue;
        backEnd.push_back(times.backEnd - times.swap);
        for (const auto& part : times.parts) parts[part.first].push_back(part.second);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("plaza frame part by part, medians of %zu frames (anisotropy %g): %.1f ms before the swap:",
                backEnd.size(), R_TextureAnisotropy(), median(backEnd));
    for (const auto& part : parts)
        if (median(part.second) >= 0.05) std::printf(" %s %.1f ms;", part.first.c_str(), median(part.second));
    std::printf("\n");
}

void BM_PlazaFrame(benchmark::State& state) {
    if (!Started(state.range(0) != 0)) return state.SkipWithError("the renderer or the map did not start");
    refSceneDef_t view = View();
    double drawn = 0;
    for (int i = 0; i < 5; ++i) EngineFrame(view, &drawn);
    PrintFrameParts(view);
    for (auto _ : state) EngineFrame(view);
    state.counters["drawn"] = drawn;
    state.counters["anisotropy"] = R_TextureAnisotropy();
    state.counters["triangles"] = static_cast<double>(WorldTriangles().size() / 9);
}

template <typename Scene> void BareFrames(benchmark::State& state, bool filteredAt4 = false) {
    if (!Started(filteredAt4)) return state.SkipWithError("the renderer or the map did not start");
    R_SyncRenderThread();
    std::vector<float> positions = WorldTriangles();
    Scene scene;
    if (!scene.Build(positions)) {
        scene.Delete();
        glBindVertexArray(glstate.vao);
        GL_SetDefaultState();
        return state.SkipWithError("the bare program did not build");
    }
    double drawn = 0;
    for (int i = 0; i < 5; ++i) scene.Frame(&drawn);
    for (auto _ : state) scene.Frame();
    state.counters["drawn"] = drawn;
    state.counters["triangles"] = static_cast<double>(positions.size() / 9);
    scene.Delete();
    // The engine's state cache does not know what the bare frame bound, and
    // its vertex array must be bound again for its frames to draw.
    glBindVertexArray(glstate.vao);
    GL_SetDefaultState();
}

void BM_BareProgramFrame(benchmark::State& state) { BareFrames<BareScene>(state); }

void BM_BarePassesFrame(benchmark::State& state) { BareFrames<BarePassesScene>(state); }

// The bare passes frame with the engine's images per fragment (see the top)
// and the camera pass's work in place of the plain copy.
struct BareSameWorkScene {
    struct Vertex {
        float xyz[3], st[2], lightmap[2];
    };
    // The six images of a batch, in units 0 to 5: diffuse, normal,
    // material, glow, lightmap (or grid colours), deluxe map (or grid
    // directions).
    using Images = std::array<const image_t*, 6>;
    struct Batch {
        Images images;
        bool grid = false;
        std::vector<Vertex> vertexes;
        GLuint vao = 0, vbo = 0;
    };
    std::vector<Batch> batches;
    GLuint programs[2] = {0, 0}; // light-mapped, grid-lit
    BarePassesScene passes;
    // The fogged surfaces again, blended with the engine's fog image.
    std::vector<float> fogged;
    GLuint fogProgram = 0, fogVao = 0, fogVbo = 0;

    static std::string VertexText() {
        return std::string("#version 330 core\n") + BARE_PROJECTION + R"(in vec3 position;
in vec2 st;
in vec2 lightCoords;
out vec2 var_St;
out vec2 var_Light;
out vec3 var_Position;
void main() {
    gl_Position = Project(position);
    var_St = st;
    var_Light = lightCoords;
    var_Position = position;
}
)";
    }
    static std::string FragmentText(bool grid) {
        std::string text = "#version 330 core\n";
        if (grid) text += "#define GRID\n";
        return text + R"(in vec2 var_St;
in vec2 var_Light;
in vec3 var_Position;
uniform sampler2D diffuseMap, normalMap, materialMap, glowMap;
#ifdef GRID
uniform sampler3D lightMap, deluxeMap;
uniform vec3 gridOrigin, gridScale;
#else
uniform sampler2D lightMap, deluxeMap;
#endif
out vec4 colour;
void main() {
    vec4 diffuse = texture(diffuseMap, var_St);
    vec3 normal = texture(normalMap, var_St).xyz * 2.0 - 1.0;
    vec4 material = texture(materialMap, var_St);
    vec3 glow = texture(glowMap, var_St).rgb;
#ifdef GRID
    vec3 at = (var_Position - gridOrigin) * gridScale;
#else
    vec2 at = var_Light;
#endif
    vec3 light = texture(lightMap, at).rgb;
    vec3 direction = texture(deluxeMap, at).xyz * 2.0 - 1.0;
    colour = vec4(diffuse.rgb * light * max(dot(normal, direction), 0.25) + material.rgb * 0.04 + glow, 1.0);
}
)";
    }
    GLuint Link(bool grid) {
        const std::string fragment = FragmentText(grid);
        const std::string vertex = VertexText();
        GLuint program = Bench::LinkProgram(vertex.c_str(), fragment.c_str(), "position");
        if (!program) return 0;
        glBindAttribLocation(program, 1, "st");
        glBindAttribLocation(program, 2, "lightCoords");
        glLinkProgram(program);
        glUseProgram(program);
        const char* const samplers[] = {"diffuseMap", "normalMap", "materialMap", "glowMap", "lightMap", "deluxeMap"};
        for (int unit = 0; unit < 6; unit++) glUniform1i(glGetUniformLocation(program, samplers[unit]), unit);
        glUniform3f(glGetUniformLocation(program, "eye"), EYE[0], EYE[1], EYE[2]);
        glUniform2f(glGetUniformLocation(program, "scale"), 1.0f, static_cast<float>(WIDTH) / HEIGHT);
        if (grid && tr.world) {
            glUniform3fv(glGetUniformLocation(program, "gridOrigin"), 1, tr.world->lightGridGLOrigin);
            glUniform3fv(glGetUniformLocation(program, "gridScale"), 1, tr.world->lightGridGLScale);
        }
        glUseProgram(0);
        return program;
    }
    // The images the light-mapping stage binds for a surface, with its fallbacks.
    static bool ImagesOf(const bspSurface_t& surf, Images& images, bool& grid) {
        const shader_t* shader = R_WorldMaterialShader(surf.shader);
        if (!shader || shader->numStages < 1 || !shader->stages[0]) return false;
        const shaderStage_t* stage = shader->stages[0];
        const bool lit = stage->type == ST_DIFFUSEMAP || stage->type == ST_COLLAPSE_lighting_PBR ||
                         stage->type == ST_COLLAPSE_lighting_PHONG;
        if (!lit || !stage->bundle[0].image[0]) return false;
        const BuiltinImages& builtins = R_Builtins();
        auto bundle = [&](int b, image_t* fallback) -> const image_t* {
            return stage->bundle[b].image[0] ? stage->bundle[b].image[0] : fallback;
        };
        const lightMappingInputs_t in = R_LightMappingInputs(shader, stage, true, surf.lightmapNum);
        grid = !in.lightMapping;
        images = {stage->bundle[0].image[0], bundle(1, builtins.flatImage), bundle(3, builtins.blackImage),
                  bundle(4, builtins.blackImage), in.lightmap,
                  grid || in.deluxeMapping ? in.deluxemap : builtins.flatImage};
        return true;
    }
    template <typename Surface> static void Append(const Surface* s, std::vector<Vertex>& out) {
        for (int t = 0; t < s->numTriangles; ++t) {
            for (int32_t index : s->triangles[t].indexes) {
                if (index < 0 || index >= s->numVerts) continue;
                const worldVertex_t& v = s->verts[index];
                out.push_back({{v.xyz[0], v.xyz[1], v.xyz[2]}, {v.st[0], v.st[1]}, {v.lightmap[0], v.lightmap[1]}});
            }
        }
    }
    // The camera pass's work at the defaults: the view read at the pixel,
    // through the first colour grade (the engine's built-in one, filtered as
    // it is), to the display's gamma.
    bool BuildCameraPass() {
        const image_t* grade = R_Builtins().colorGradeImage;
        if (!grade) return false;
        GLuint camera = Bench::LinkProgram(COPY_VERTEX, R"(#version 330 core
uniform sampler2D view;
uniform sampler3D grade;
uniform float inverseGamma;
out vec4 colour;
void main() {
    vec4 original = clamp(texture(view, gl_FragCoord.xy / vec2(textureSize(view, 0))), 0.0, 1.0);
    vec3 st = original.rgb * (15.0 / 16.0) + 0.5 / 16.0;
    st.z *= 0.25;
    colour = vec4(pow(texture(grade, st).rgb, vec3(inverseGamma)), original.a);
}
)",
                                           "corner");
        if (!camera) return false;
        glUseProgram(camera);
        glUniform1i(glGetUniformLocation(camera, "grade"), 1);
        glUniform1f(glGetUniformLocation(camera, "inverseGamma"), 1.0f);
        glUseProgram(0);
        glDeleteProgram(passes.copy);
        passes.copy = camera;
        passes.copyVolume = grade->texnum;
        return true;
    }
    bool BuildFogPass() {
        const image_t* fog = R_Builtins().fogImage;
        if (!fog) return false;
        const std::string vertex = std::string("#version 330 core\n") + BARE_PROJECTION + R"(in vec3 position;
out vec2 var_Fog;
void main() {
    gl_Position = Project(position);
    var_Fog = vec2((position.x - eye.x) / 3072.0 + 1.0 / 512.0, 0.5 + (position.z - eye.z) / 1024.0);
}
)";
        fogProgram = Bench::LinkProgram(vertex.c_str(), R"(#version 330 core
in vec2 var_Fog;
uniform sampler2D fogMap;
out vec4 colour;
void main() { colour = vec4(0.55, 0.6, 0.7, texture(fogMap, var_Fog).a); }
)",
                                        "position");
        if (!fogProgram) return false;
        glUseProgram(fogProgram);
        glUniform1i(glGetUniformLocation(fogProgram, "fogMap"), 0);
        glUniform3f(glGetUniformLocation(fogProgram, "eye"), EYE[0], EYE[1], EYE[2]);
        glUniform2f(glGetUniformLocation(fogProgram, "scale"), 1.0f, static_cast<float>(WIDTH) / HEIGHT);
        glUseProgram(0);
        Bench::PositionArray(fogged, fogVao, fogVbo);
        return true;
    }
    void DrawFog() const {
        if (fogged.empty()) return;
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(fogProgram);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, R_Builtins().fogImage->texnum);
        glBindVertexArray(fogVao);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(fogged.size() / 3));
        glBindVertexArray(0);
        glUseProgram(0);
        glDisable(GL_BLEND);
    }
    bool Build(const std::vector<float>& positions) {
        if (!passes.Build(positions) || !BuildCameraPass()) return false;
        programs[0] = Link(false);
        programs[1] = Link(true);
        if (!programs[0] || !programs[1]) return false;
        std::map<std::pair<Images, bool>, size_t> found;
        const world_t& w = *tr.world;
        for (int i = 0; i < w.numSurfaces; ++i) {
            const bspSurface_t& surf = w.surfaces[i];
            Images images;
            bool grid = false;
            if (!surf.data || !surf.shader || !ImagesOf(surf, images, grid)) continue;
            auto at = found.emplace(std::make_pair(images, grid), batches.size());
            if (at.second) batches.push_back(Batch{images, grid, {}, 0, 0});
            std::vector<Vertex>& into = batches[at.first->second].vertexes;
            const size_t first = into.size();
            if (*surf.data == SF_FACE) Append(reinterpret_cast<const faceSurface_t*>(surf.data), into);
            if (*surf.data == SF_TRIANGLES) Append(reinterpret_cast<const triangleSurface_t*>(surf.data), into);
            if (*surf.data == SF_GRID) Append(reinterpret_cast<const gridSurface_t*>(surf.data), into);
            if (surf.fogIndex > 0)
                for (size_t v = first; v < into.size(); v++) fogged.insert(fogged.end(), into[v].xyz, into[v].xyz + 3);
        }
        if (!BuildFogPass()) return false;
        for (Batch& b : batches) {
            glGenVertexArrays(1, &b.vao);
            glBindVertexArray(b.vao);
            glGenBuffers(1, &b.vbo);
            glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(b.vertexes.size() * sizeof(Vertex)),
                         b.vertexes.data(), GL_STATIC_DRAW);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
            glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
            glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(20));
            for (GLuint a = 0; a < 3; a++) glEnableVertexAttribArray(a);
        }
        glBindVertexArray(0);
        return !batches.empty();
    }
    // The colour pass of the passes frame, with the batches' images.
    void DrawTextured() const {
        for (const Batch& b : batches) {
            glUseProgram(programs[b.grid ? 1 : 0]);
            for (int unit = 0; unit < 6; unit++) {
                glActiveTexture(GL_TEXTURE0 + unit);
                glBindTexture(b.images[static_cast<size_t>(unit)]->type, b.images[static_cast<size_t>(unit)]->texnum);
            }
            glBindVertexArray(b.vao);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(b.vertexes.size()));
        }
        glBindVertexArray(0);
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(0);
    }
    void Frame(double* drawn = nullptr, double* passTimes = nullptr) const {
        passes.Frame(
            drawn,
            [this] {
                DrawTextured();
                DrawFog();
            },
            passTimes);
    }
    void Delete() {
        for (Batch& b : batches) {
            glDeleteBuffers(1, &b.vbo);
            glDeleteVertexArrays(1, &b.vao);
        }
        for (GLuint program : programs) glDeleteProgram(program);
        glDeleteBuffers(1, &fogVbo);
        glDeleteVertexArrays(1, &fogVao);
        glDeleteProgram(fogProgram);
        passes.Delete();
    }
};

void BM_BareSameWorkFrame(benchmark::State& state) {
    BareFrames<BareSameWorkScene>(state, state.range(0) != 0);
    state.counters["anisotropy"] = R_TextureAnisotropy();
}

// The engine's frame and the same work without it, one after the other, so
// that the machine's load, which other programs change from second to
// second, weighs on both alike: their medians and the ratio.
void BM_PlazaAgainstSameWork(benchmark::State& state) {
    if (!Started(state.range(0) != 0)) return state.SkipWithError("the renderer or the map did not start");
    R_SyncRenderThread();
    BareSameWorkScene bare;
    if (!bare.Build(WorldTriangles())) {
        bare.Delete();
        glBindVertexArray(glstate.vao);
        GL_SetDefaultState();
        return state.SkipWithError("the bare program did not build");
    }
    refSceneDef_t view = View();
    std::vector<double> engine, without;
    for (auto _ : state) {
        for (int i = 0; i < 45; ++i) {
            double start = Seconds();
            EngineFrame(view);
            if (i >= 5) engine.push_back((Seconds() - start) * 1000);
            start = Seconds();
            bare.Frame();
            if (i >= 5) without.push_back((Seconds() - start) * 1000);
            // The engine's state cache does not know what the bare frame bound.
            glBindVertexArray(glstate.vao);
            GL_SetDefaultState();
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    // The bare frame's passes on their own, beside the engine's parts.
    std::vector<double> passes[3];
    for (int i = 0; i < 20; ++i) {
        double times[3];
        bare.Frame(nullptr, times);
        for (int k = 0; k < 3; ++k) passes[k].push_back(times[k]);
    }
    std::printf("same work pass by pass, medians of 20 frames (anisotropy %g): depth pre-pass %.1f ms; colour pass "
                "%.1f ms (with the fog); camera pass %.1f ms\n",
                R_TextureAnisotropy(), median(passes[0]), median(passes[1]), median(passes[2]));
    bare.Delete();
    glBindVertexArray(glstate.vao);
    GL_SetDefaultState();
    PrintFrameParts(view);
    state.counters["anisotropy"] = R_TextureAnisotropy();
    state.counters["engine_ms"] = median(engine);
    state.counters["same_work_ms"] = median(without);
    state.counters["engine_x_same_work"] = median(without) > 0 ? median(engine) / median(without) : 0;
}

// As the product starts, then with the filtering at 4.
BENCHMARK(BM_PlazaFrame)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareProgramFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePassesFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSameWorkFrame)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlazaAgainstSameWork)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlazaFrame)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSameWorkFrame)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlazaAgainstSameWork)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
