// Cube probes: placement at the leaf centres of the world, rendering of
// their six faces through the normal scene path, the spatial hash and the
// nearest-probe look-ups of the reflective stages.
#include "engine/renderer/backend/tr_cubeprobe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_view.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/images/tr_shader_image.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

constexpr float FAR_DISTANCE = 9999999;
constexpr int PROBE_SCENE_FLAGS = 0x180;

struct probeState_t {
    std::vector<std::unique_ptr<cubemapProbe_t>> storage;
    std::vector<cubemapProbe_t*> probes;
    // Probes by cell of a grid as wide as the probe spacing, so that the
    // nearest probe is found wherever it lies; empty until a build.
    std::unordered_map<uint64_t, std::vector<cubemapProbe_t*>> grid;
    bool built = false;
    int minCell[3] = {}, maxCell[3] = {};
    std::vector<uint8_t> faces[6];
    cubeReadBack_t readBack{};
    image_t* current = nullptr;
};
probeState_t state;

// Cells beyond any map; positions past them share the border cells.
constexpr int MAX_CELL = 1 << 20;

int CellCoordinate(float v) {
    float c = std::floor(v / CUBE_PROBE_SPACING);
    if (!(c > -MAX_CELL)) return -MAX_CELL; // also NaN
    if (c > MAX_CELL) return MAX_CELL;
    return static_cast<int>(c);
}

uint64_t CellKey(int x, int y, int z) {
    auto part = [](int c) { return static_cast<uint64_t>(c + MAX_CELL) & 0x1FFFFF; };
    return part(x) << 42 | part(y) << 21 | part(z);
}

// Calls visit for every probe in the cells at Chebyshev distance r from the
// cell of the position, clipped to the cells that hold probes.
template <typename Visit> void VisitShell(const int centre[3], int r, Visit visit) {
    int lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
        lo[k] = std::max(centre[k] - r, state.minCell[k]);
        hi[k] = std::min(centre[k] + r, state.maxCell[k]);
    }
    for (int x = lo[0]; x <= hi[0]; x++) {
        for (int y = lo[1]; y <= hi[1]; y++) {
            for (int z = lo[2]; z <= hi[2]; z++) {
                int d = std::max({std::abs(x - centre[0]), std::abs(y - centre[1]), std::abs(z - centre[2])});
                if (d != r) continue;
                auto found = state.grid.find(CellKey(x, y, z));
                if (found == state.grid.end()) continue;
                for (cubemapProbe_t* probe : found->second) visit(probe);
            }
        }
    }
}

// Shells needed to reach every cell that holds probes.
int LastShell(const int centre[3]) {
    int r = 0;
    for (int k = 0; k < 3; k++)
        r = std::max({r, std::abs(centre[k] - state.minCell[k]), std::abs(centre[k] - state.maxCell[k])});
    return r;
}

// The two nearest probes (those accepted by the filter), by growing shells:
// after shell r every probe left lies at least r cells away.
template <typename Accept>
void NearestProbes(const vec3_t position, Accept accept, cubemapProbe_t** nearest, cubemapProbe_t** second) {
    *nearest = nullptr;
    if (second) *second = nullptr;
    if (!position || state.grid.empty()) return;
    int centre[3];
    for (int k = 0; k < 3; k++)
        centre[k] = CellCoordinate(position[k]);
    float best = FAR_DISTANCE, secondBest = FAR_DISTANCE;
    int last = LastShell(centre);
    for (int r = 0; r <= last; r++) {
        VisitShell(centre, r, [&](cubemapProbe_t* probe) {
            if (!accept(probe)) return;
            float d = Distance(probe->origin, position);
            if (d < best) {
                if (second) *second = *nearest;
                secondBest = best;
                *nearest = probe;
                best = d;
            } else if (second && d < secondBest) {
                *second = probe;
                secondBest = d;
            }
        });
        float reach = static_cast<float>(r) * CUBE_PROBE_SPACING;
        if ((second ? secondBest : best) <= reach) return;
    }
}

// Face order and view axes: forward, left; up = forward x left.
const float faceAxes[6][2][3] = {
    {{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, -1}}, {{0, 1, 0}, {-1, 0, 0}},
    {{0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {-1, 0, 0}},  {{0, 0, -1}, {1, 0, 0}},
};

uint32_t FloatBits(float value) {
    uint32_t bits;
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

void GridProbe(cubemapProbe_t* probe) {
    int cell[3];
    for (int k = 0; k < 3; k++)
        cell[k] = CellCoordinate(probe->origin[k]);
    if (state.grid.empty()) {
        std::copy(cell, cell + 3, state.minCell);
        std::copy(cell, cell + 3, state.maxCell);
    }
    for (int k = 0; k < 3; k++) {
        state.minCell[k] = std::min(state.minCell[k], cell[k]);
        state.maxCell[k] = std::max(state.maxCell[k], cell[k]);
    }
    state.grid[CellKey(cell[0], cell[1], cell[2])].push_back(probe);
}

// Probes within the spacing lie in the same or a neighbouring cell.
bool ProbeNearby(const vec3_t origin) {
    if (state.grid.empty()) return false;
    int centre[3];
    for (int k = 0; k < 3; k++)
        centre[k] = CellCoordinate(origin[k]);
    bool near = false;
    for (int r = 0; r <= 1 && !near; r++)
        VisitShell(centre, r, [&](cubemapProbe_t* probe) {
            if (Distance(probe->origin, origin) <= CUBE_PROBE_SPACING) near = true;
        });
    return near;
}

image_t* AutoCube() { return R_Builtins().autoCubeImage; }

// Stars of the progress bar so far and the probe index of the next one.
struct progress_t {
    int stars = 0;
    int nextTick = 0;
};

void Progress(progress_t& p, int j, int n) {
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
        if (p.stars <= 50) Log::Notice("*");
        Log::Notice("\n");
    }
}

CubeFaceRenderer faceRenderer = nullptr;

void RenderFace(const cubemapProbe_t& probe, int face) {
    refSceneDef_t scene{};
    scene.x = 0;
    scene.y = 0;
    scene.width = CUBE_PROBE_SIZE;
    scene.height = CUBE_PROBE_SIZE;
    scene.fovX = 90;
    scene.fovY = 90;
    VectorCopy(probe.origin, scene.viewOrigin);
    VectorCopy(faceAxes[face][0], scene.viewAxis[0]);
    VectorCopy(faceAxes[face][1], scene.viewAxis[1]);
    CrossProduct(scene.viewAxis[0], scene.viewAxis[1], scene.viewAxis[2]);
    scene.time = 0;
    scene.sceneFlags = PROBE_SCENE_FLAGS;

    std::vector<uint8_t>& pixels = state.faces[face];
    std::fill(pixels.begin(), pixels.end(), 0xFF);
    state.readBack = {pixels.data(), CUBE_PROBE_SIZE, CUBE_PROBE_SIZE};
    if (faceRenderer) faceRenderer(scene);
    // The render thread fills the buffer; it must be done before it is read.
    R_SyncRenderThread();
    state.readBack = {};
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
        pixels[i + 3] = std::max(pixels[i], std::max(pixels[i + 1], pixels[i + 2]));
}

} // namespace

void R_SetCubeFaceRenderer(CubeFaceRenderer render) { faceRenderer = render; }

cubeReadBack_t R_CubeReadBackTarget() { return state.readBack; }

uint32_t R_CubeProbeHash(const vec3_t position) {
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

bool R_HasCubeProbeHash() { return state.built; }

const std::vector<uint8_t>& R_CubeProbeFace(int face) { return state.faces[std::max(0, std::min(face, 5))]; }

image_t* R_CurrentCubeImage() { return state.current; }

void R_ShutdownCubeProbes() {
    // The images go with the image registry at the renderer's shutdown.
    state.probes.clear();
    state.storage.clear();
    state.grid.clear();
    state.built = false;
    state.readBack = {};
    state.current = nullptr;
}

void R_PlaceCubeProbes() {
    // An earlier build's cube maps are nobody's any more.
    bool images = std::any_of(state.probes.begin(), state.probes.end(),
                              [](const cubemapProbe_t* probe) { return probe->cubemap; });
    if (images) R_SyncRenderThread();
    for (cubemapProbe_t* probe : state.probes) {
        if (state.current == probe->cubemap) state.current = nullptr;
        R_FreeImage(probe->cubemap);
    }
    state.probes.clear();
    state.storage.clear();
    state.grid.clear();
    state.built = true;
    state.probes.reserve(4000);
    const world_t* world = tr.world;
    for (int i = 0; world && i < world->numNodes; ++i) {
        const bspNode_t& node = world->nodes[i];
        if (node.contents == -1 || node.area == -1) continue;
        vec3_t centre;
        for (int k = 0; k < 3; ++k) centre[k] = (node.mins[k] + node.maxs[k]) * 0.5f;
        if (ProbeNearby(centre)) continue;
        GridProbe(NewProbe(centre));
    }
    // Reflections still need something to show; this one is not in the grid.
    const vec3_t origin = {0, 0, 0};
    if (state.probes.empty()) NewProbe(origin);
}

void R_BuildCubeMaps() {
    if (!tr.world) return;
    int start = ri.Milliseconds ? ri.Milliseconds() : 0;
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
        // Not named in the hash: a material's "_autoCube0" must never find a probe.
        probe->cubemap = R_CreateUnnamedCubeImage(Str::Format("_autoCube%d", j).c_str(), pics, CUBE_PROBE_SIZE,
                                                  CUBE_PROBE_SIZE, params);
        if (!probe->cubemap) break;
    }
    Log::Notice("\n");
    state.readBack = {};
    int end = ri.Milliseconds ? ri.Milliseconds() : start;
    Log::Notice("cubemap probes pre-rendering time of %i cubes = %5.2f seconds", n, Sys::MillisecondsBetween(start, end) / 1000.0);
}

void R_FindTwoNearestCubeMaps(const vec3_t position, cubemapProbe_t** nearest, cubemapProbe_t** second) {
    GL_LogComment("--- R_FindTwoNearestCubeMaps ---\n");
    NearestProbes(position, [](const cubemapProbe_t*) { return true; }, nearest, second);
}

void R_BindNearestCubeMap(const vec3_t position) {
    state.current = AutoCube();
    if (!r_reflectionMapping->integer || !position || !state.built) return;
    cubemapProbe_t* nearest;
    NearestProbes(position, [](const cubemapProbe_t* probe) { return probe->cubemap != nullptr; }, &nearest,
                  nullptr);
    if (nearest) state.current = nearest->cubemap;
    GL_Bind(state.current);
}
