// Cube probes: placement at the leaf centres of the world, rendering of
// their six faces through the normal scene path, the spatial hash and the
// nearest-probe look-ups of the reflective stages.
#include "engine/renderer/tr_cubeprobe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/core/Command.h"
#include "engine/core/Log.h"
#include "engine/renderer/tr_bsp.h"
#include "engine/renderer/tr_cmds.h"
#include "engine/renderer/tr_image_gl.h"
#include "engine/renderer/tr_image_registry.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/tr_scene.h"
#include "engine/renderer/tr_shader_image.h"

namespace {

// Captures the surroundings of many points in the world as cube images and picks one for a given
// position. R_BuildCubeMaps sizes the face buffers, lets R_PlaceCubeProbes fill the probe list and
// the hash, then renders six faces per probe and uploads them. While a face is drawn,
// state.readBack names the buffer to fill, so the render thread is synchronised before the pixels
// are used. The look-ups search the one bucket their position hashes to. A new placement or a
// shutdown invalidates probe pointers handed out earlier.
constexpr float FAR_DISTANCE = 9999999;
constexpr int PROBE_SCENE_FLAGS = 0x180;

struct hashEntry_t {
    // A copy of the probe's origin, so that distance tests need not touch the probe, which storage
    // owns.
    vec3_t origin;
    cubemapProbe_t* probe;
};

struct probeState_t {
    // Owns the probes. They stay in place when the vector grows, so the raw pointers in probes and
    // hash hold until storage is cleared; the three are reset together.
    std::vector<std::unique_ptr<cubemapProbe_t>> storage;
    std::vector<cubemapProbe_t*> probes;
    // Bucket chains, newest first; empty until a build.
    std::vector<std::vector<hashEntry_t>> hash;
    // Scratch pixels of four bytes, reused for each probe; after a build they hold the last one
    // rendered.
    std::vector<uint8_t> faces[6];
    cubeReadBack_t readBack{};
    image_t* current = nullptr;
};
probeState_t state;

// Face order and view axes: forward, left; up = forward x left.
const float faceAxes[6][2][3] = {
    {{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, -1}}, {{0, 1, 0}, {-1, 0, 0}},
    {{0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {-1, 0, 0}},  {{0, 0, -1}, {1, 0, 0}},
};

uint32_t FloatBits(float value) {
    uint32_t bits;
    // Copies the bits, since converting a negative float to an unsigned integer is undefined.
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

cubemapProbe_t* NewProbe(const vec3_t origin) {
    state.storage.push_back(std::make_unique<cubemapProbe_t>());
    cubemapProbe_t* probe = state.storage.back().get();
    VectorCopy(origin, probe->origin);
    probe->cubemap = nullptr;
    state.probes.push_back(probe);
    return probe;
}

void HashProbe(cubemapProbe_t* probe) {
    std::vector<hashEntry_t>& bucket = state.hash[R_CubeProbeHash(probe->origin)];
    hashEntry_t entry;
    VectorCopy(probe->origin, entry.origin);
    entry.probe = probe;
    // With the newest in front, the strict comparisons of the look-ups keep the newer of two
    // equally distant probes.
    bucket.insert(bucket.begin(), entry);
}

bool ProbeNearby(const vec3_t origin) {
    for (const hashEntry_t& entry : state.hash[R_CubeProbeHash(origin)])
        if (Distance(entry.origin, origin) <= CUBE_PROBE_SPACING) return true;
    return false;
}

image_t* AutoCube() { return R_Builtins().autoCubeImage; }

// Stars of the progress bar so far and the probe index of the next one.
struct progress_t {
    int stars = 0;
    int nextTick = 0;
};

void Progress(progress_t& p, int j, int n) {
    // Ten probes print five stars per call and reach 50. A hundred print one on the first call and
    // one whenever j + 1 is even, which makes 51.
    if (p.nextTick <= j + 1) {
        int wanted = static_cast<int>(std::floor(static_cast<double>(j + 1) / n * 50));
        do {
            Log::Notice("*");
            Cmd::ExecuteCommand("updatescreen");
            p.stars++;
        } while (p.stars < wanted);
        p.nextTick = static_cast<int>(std::floor(n * 0.02 * p.stars));
    }
    if (j == n - 1) {
        // Tops a bar of 50 stars up to 51, the width of the scale printed by R_BuildCubeMaps.
        if (p.stars <= 50) Log::Notice("*");
        Log::Notice("\n");
    }
}

void RenderFace(const cubemapProbe_t& probe, int face) {
    refSceneDef_t scene{};
    scene.x = 0;
    scene.y = 0;
    scene.width = CUBE_PROBE_SIZE;
    scene.height = CUBE_PROBE_SIZE;
    // Ninety degrees both ways on a square image lets the six faces meet without gaps or overlap.
    scene.fovX = 90;
    scene.fovY = 90;
    VectorCopy(probe.origin, scene.viewOrigin);
    VectorCopy(faceAxes[face][0], scene.viewAxis[0]);
    VectorCopy(faceAxes[face][1], scene.viewAxis[1]);
    // For face 0, (1,0,0) x (0,0,1) gives the up vector (0,-1,0).
    CrossProduct(scene.viewAxis[0], scene.viewAxis[1], scene.viewAxis[2]);
    scene.time = 0;
    scene.sceneFlags = PROBE_SCENE_FLAGS;

    std::vector<uint8_t>& pixels = state.faces[face];
    // Colour that the frame does not write stays white instead of showing the previous probe.
    std::fill(pixels.begin(), pixels.end(), 0xFF);
    state.readBack = {pixels.data(), CUBE_PROBE_SIZE, CUBE_PROBE_SIZE};
    RE_BeginFrame();
    RE_RenderScene(&scene);
    RE_EndFrame(nullptr, nullptr);
    // The render thread fills the buffer; it must be done before it is read.
    R_SyncRenderThread();
    // Emptied after each face, so that the screen updates run by Progress find no buffer to fill.
    state.readBack = {};
    // Alpha becomes the largest colour value: 10, 200, 30 gives 200.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
        pixels[i + 3] = std::max(pixels[i], std::max(pixels[i + 1], pixels[i + 2]));
}

} // namespace

cubeReadBack_t R_CubeReadBackTarget() { return state.readBack; }

uint32_t R_CubeProbeHash(const vec3_t position) {
    // Coordinates are cut to steps of 0.01, so 1.234 and 1.239 both become 123. The unsigned
    // arithmetic below may wrap, and the final remainder is a valid bucket index.
    uint32_t X = FloatBits(std::floor(100 * position[0]));
    uint32_t Y = FloatBits(std::floor(100 * position[1]));
    uint32_t Z = FloatBits(std::floor(100 * position[2]));
    uint32_t h = ~((X << 15) ^ (X >> 10));
    h += Y << 3;
    h ^= Y >> 6;
    h += ~(Z << 11);
    h ^= Z >> 16;
    return h % CUBE_PROBE_HASH_SIZE;
}

const std::vector<cubemapProbe_t*>& R_CubeProbes() { return state.probes; }

bool R_HasCubeProbeHash() { return !state.hash.empty(); }

// Out-of-range faces are clamped: -1 reads face 0 and 9 reads face 5. The buffers are empty before
// the first build.
const std::vector<uint8_t>& R_CubeProbeFace(int face) { return state.faces[std::max(0, std::min(face, 5))]; }

image_t* R_CurrentCubeImage() { return state.current; }

void R_ShutdownCubeProbes() {
    state.probes.clear();
    state.storage.clear();
    state.hash.clear();
    state.readBack = {};
    state.current = nullptr;
}

void R_PlaceCubeProbes() {
    state.probes.clear();
    state.storage.clear();
    // The empty buckets must exist before the loop, as ProbeNearby and HashProbe index them
    // unchecked.
    state.hash.assign(CUBE_PROBE_HASH_SIZE, {});
    state.probes.reserve(4000);
    const world_t* world = tr.world;
    for (int i = 0; world && i < world->numNodes; ++i) {
        const bspNode_t& node = world->nodes[i];
        if (node.contents == -1 || node.area == -1) continue;
        vec3_t centre;
        for (int k = 0; k < 3; ++k) centre[k] = (node.mins[k] + node.maxs[k]) * 0.5f;
        if (ProbeNearby(centre)) continue;
        HashProbe(NewProbe(centre));
    }
    // Reflections still need something to show; this one is not hashed.
    const vec3_t origin = {0, 0, 0};
    if (state.probes.empty()) NewProbe(origin);
}

void R_BuildCubeMaps() {
    if (!tr.world) return;
    int start = ri.Milliseconds ? ri.Milliseconds() : 0;
    // Done before any rendering, because RenderFace passes on the raw data pointer and does not
    // resize the buffer.
    for (std::vector<uint8_t>& face : state.faces)
        face.assign(static_cast<size_t>(CUBE_PROBE_SIZE) * CUBE_PROBE_SIZE * 4, 0);
    R_PlaceCubeProbes();

    int n = static_cast<int>(state.probes.size());
    Log::Notice("...pre-rendering %d cubemaps", n);
    Log::Notice("0%%  10   20   30   40   50   60   70   80   90   100%%");
    Log::Notice("|----|----|----|----|----|----|----|----|----|----|");
    progress_t progress;
    for (int j = 0; j < n; ++j) {
        cubemapProbe_t* probe = state.probes[j];
        Progress(progress, j, n);
        for (int face = 0; face < 6; ++face) RenderFace(*probe, face);

        imageParams_t params;
        params.bits = IMG_NOPICMIP;
        params.filterType = FILTER_LINEAR;
        params.wrapType = wrapType_t(WRAP_EDGE_CLAMP);
        byte* pics[6];
        for (int face = 0; face < 6; ++face) pics[face] = state.faces[face].data();
        R_SyncRenderThread();
        probe->cubemap = R_CreateCubeImage(Str::Format("_autoCube%d", j).c_str(), pics, CUBE_PROBE_SIZE,
                                           CUBE_PROBE_SIZE, params);
        // The remaining probes keep a null cubemap. R_BindNearestCubeMap skips those, but
        // R_FindTwoNearestCubeMaps can still return them.
        if (!probe->cubemap) break;
    }
    Log::Notice("\n");
    state.readBack = {};
    int end = ri.Milliseconds ? ri.Milliseconds() : start;
    Log::Notice("cubemap probes pre-rendering time of %i cubes = %5.2f seconds", n, (end - start) / 1000.0);
}

void R_FindTwoNearestCubeMaps(const vec3_t position, cubemapProbe_t** nearest, cubemapProbe_t** second) {
    GL_LogComment("--- R_FindTwoNearestCubeMaps ---\n");
    *nearest = *second = nullptr;
    if (!position || state.hash.empty()) return;
    float best = FAR_DISTANCE, secondBest = FAR_DISTANCE;
    // With distances 5, 3, 4 in the chain, 5 becomes the nearest, 3 moves it to second, and 4 then
    // takes second place. An empty bucket leaves both results null, a single entry leaves second
    // null.
    for (const hashEntry_t& entry : state.hash[R_CubeProbeHash(position)]) {
        float d = Distance(entry.origin, position);
        if (d < best) {
            *second = *nearest;
            secondBest = best;
            *nearest = entry.probe;
            best = d;
        } else if (d < secondBest && d > best) {
            *second = entry.probe;
            secondBest = d;
        }
    }
}

void R_BindNearestCubeMap(const vec3_t position) {
    // Set before the early return, so R_CurrentCubeImage has the automatic cube when there is
    // nothing to search. It also remains when no entry of the bucket has a cubemap.
    state.current = AutoCube();
    if (!r_reflectionMapping->integer || !position || state.hash.empty()) return;
    float best = FAR_DISTANCE;
    for (const hashEntry_t& entry : state.hash[R_CubeProbeHash(position)]) {
        float d = Distance(entry.origin, position);
        if (d < best && entry.probe->cubemap) {
            best = d;
            state.current = entry.probe->cubemap;
        }
    }
    GL_Bind(state.current);
}
