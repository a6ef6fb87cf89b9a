// The renderer front end on a generated world (12 x 12 x 12 cubes, 10368
// faces in a kd-tree with visibility rows) with 200 sprite entities and 32
// lights per scene: scene entry, visible leaves, the tree walk with frustum
// culling, entity surfaces and the sort. Baseline: one linear pass over all
// world surfaces, box-culling each against the same frustum and appending it.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/tr_local.h"
#include "support/BspWriter.h"

namespace FrontEndTest {
// Builds one synthetic world and entity list, then times two ways of finding what a view can see
// in it. Setup starts the renderer, loads the map straight from memory and places the sprites;
// Scene keeps that single instance for both benchmarks. The first benchmark submits entities and
// lights and renders the scene each iteration, while the second walks the surface array by hand.
// Both use the same View, so their counters describe the same picture.
shader_t* AddTestShader(const char* name, float sort);
}

namespace {

constexpr int CUBES = 12;
constexpr float SPACING = 48;
constexpr float CUBE = 16;
// 12 * 48 = 576 units a side; cubes of 16 leave gaps of 32 between neighbours.
constexpr float EXTENT = CUBES * SPACING;
constexpr int ENTITIES = 200;
constexpr int LIGHTS = 32;

// Each quad is a corner, two edges and the outward normal. The first edge crossed with the second
// points along that normal, so swapping the two edges turns the face's winding round.
void AddCubeFaces(TestSupport::MapBuilder& map, int shader, const TestSupport::Vec3& lo) {
    const float s = CUBE;
    const TestSupport::Vec3 hi = {lo[0] + s, lo[1] + s, lo[2] + s};
    map.AddQuadFace(shader, lo, {0, s, 0}, {s, 0, 0}, {0, 0, -1});
    map.AddQuadFace(shader, {lo[0], lo[1], hi[2]}, {s, 0, 0}, {0, s, 0}, {0, 0, 1});
    map.AddQuadFace(shader, lo, {0, 0, s}, {0, s, 0}, {-1, 0, 0});
    map.AddQuadFace(shader, {hi[0], lo[1], lo[2]}, {0, s, 0}, {0, 0, s}, {1, 0, 0});
    map.AddQuadFace(shader, lo, {s, 0, 0}, {0, 0, s}, {0, -1, 0});
    map.AddQuadFace(shader, {lo[0], hi[1], lo[2]}, {0, 0, s}, {s, 0, 0}, {0, 1, 0});
}

std::string GeneratedWorld() {
    TestSupport::MapBuilder map;
    for (int m = 0; m < 8; m++) map.AddShader("textures/m" + std::to_string(m), 0, TestSupport::BSP_CONTENTS_SOLID);
    for (int x = 0; x < CUBES; x++)
        for (int y = 0; y < CUBES; y++)
            for (int z = 0; z < CUBES; z++) {
                TestSupport::Vec3 lo = {x * SPACING, y * SPACING, z * SPACING};
                map.AddBoxBrush(lo, {lo[0] + CUBE, lo[1] + CUBE, lo[2] + CUBE}, 0);
                // Cubes next to each other along an axis get different materials, which mixes the
                // materials across the world instead of grouping them in space.
                AddCubeFaces(map, (x + y + z) % 8, lo);
            }
    map.file.entities = TestSupport::WorldspawnEntity();
    TestSupport::MapBuilder::TreeOptions options;
    options.maxBrushesPerLeaf = 4;
    // The tree's box reaches 16 units past the grid on each side, so no cube touches its boundary.
    map.BuildTree({-16, -16, -16}, {EXTENT + 16, EXTENT + 16, EXTENT + 16}, options);
    map.AddWorldModel({0, 0, 0}, {EXTENT, EXTENT, EXTENT});
    int clusters = map.NumClusters();
    // Rows are rounded up to whole 64-bit words: 100 clusters give 128 bits, or 16 bytes.
    int rowBytes = ((clusters + 63) & ~63) / 8;
    // Each cluster sees the clusters near it in number: about a third of the world.
    std::string rows(static_cast<size_t>(clusters) * rowBytes, '\0');
    // With 600 clusters, cluster 300 sees 200 to 399 and cluster 0 only 0 to 99, since the range
    // is clamped at both ends. Cluster d is bit d % 8 of byte d / 8 in the row.
    for (int c = 0; c < clusters; c++)
        for (int d = std::max(0, c - clusters / 6); d < std::min(clusters, c + clusters / 6); d++)
            rows[static_cast<size_t>(c) * rowBytes + d / 8] |= static_cast<char>(1 << (d % 8));
    map.file.visibility = TestSupport::VisibilityLump(clusters, rowBytes, rows);
    return map.Bytes(46);
}

refSceneDef_t View() {
    refSceneDef_t s{};
    s.width = 1280;
    s.height = 720;
    s.fovX = 90;
    s.fovY = 60;
    // The eye is at (8, 296, 296), at the low x side and near the middle in y and z, and looks
    // along +x so that the grid's whole depth lies ahead.
    VectorSet(s.viewOrigin, 8, EXTENT / 2 + 8, EXTENT / 2 + 8);
    VectorSet(s.viewAxis[0], 1, 0, 0);
    VectorSet(s.viewAxis[1], 0, 1, 0);
    VectorSet(s.viewAxis[2], 0, 0, 1);
    return s;
}

struct Setup {
    // The engine is handed a pointer into this 256 MiB vector, so it must neither be resized nor
    // freed while the renderer is in use.
    std::vector<unsigned char> hunk = std::vector<unsigned char>(256u << 20);
    std::vector<refEntity_t> entities = std::vector<refEntity_t>(ENTITIES);
    Setup() {
        // The hunk block and the imports go in before the renderer registers and the world loads;
        // keep this order when adding steps.
        Hunk::UseBlock(hunk.data(), hunk.size());
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        refImports_t imports = CL_RendererImports();
        GetRefAPI(REF_API_VERSION, &imports);
        R_Register();
        Hunk_Clear();
        R_InitWorldState();
        RE_LoadWorldMapFromMemory("maps/generated.bsp", GeneratedWorld());
        R_InitFrontEnd();
        FrontEndTest::AddTestShader("sprite", 3);
        tr.registered = true;
        glConfig.windowHeight = 720;
        for (int i = 0; i < ENTITIES; i++) {
            refEntity_t& e = entities[i];
            e.reType = RT_SPRITE;
            e.materialHandle = 1;
            e.radius = 8;
            e.axis[0][0] = e.axis[1][1] = e.axis[2][2] = 1;
            // The multipliers share no factor with 576, so the 200 sprites have distinct
            // coordinates on each axis and land in the same places every run. Sprite 20 is at
            // (164, 484, 268).
            VectorSet(e.origin, (i * 37) % 576, (i * 53) % 576, (i * 71) % 576);
        }
    }
};

// Built on the first call, before the caller's timed loop, and then shared, so the world is
// generated and loaded once per process.
Setup& Scene() {
    static Setup setup;
    return setup;
}

void BM_FrontEndScene(benchmark::State& state) {
    Setup& s = Scene();
    refSceneDef_t view = View();
    int drawn = 0;
    for (auto _ : state) {
        R_ToggleSmpFrame();
        RE_ClearScene();
        for (const refEntity_t& e : s.entities) RE_AddRefEntityToScene(&e);
        for (int l = 0; l < LIGHTS; l++) {
            // The lights stand in a row through the middle of the world, from x = 0 to x = 31 * 18
            // = 558.
            const vec3_t origin = {l * 18.0f, 288, 288};
            RE_AddLightToSceneWithFlags(origin, 200, 1, 1, 1, 1, 0, 0);
        }
        RE_RenderScene(&view);
        drawn = trf.viewParms.numDrawSurfs;
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["surfaces"] = tr.world->numSurfaces;
    state.counters["drawn"] = drawn;
    // kAvgIterations divides the value by the number of iterations when it is reported.
    state.counters["leafs"] = benchmark::Counter(trf.pc.leafs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FrontEndScene)->Unit(benchmark::kMicrosecond);

// Every world surface's box against the view's frustum, each kept one
// appended with its key: no visibility, no tree, no sort.
void BM_LinearSurfacePass(benchmark::State& state) {
    Setup& s = Scene();
    refSceneDef_t view = View();
    R_ToggleSmpFrame();
    // Rendered once outside the timing to set up the view that the cull calls below test against.
    RE_RenderScene(&view);
    const world_t& w = *tr.world;
    // Room for every surface and every entity, so kept cannot run past the end even when nothing
    // is culled.
    std::vector<uint64_t> keys(static_cast<size_t>(w.numSurfaces) + ENTITIES);
    int kept = 0;
    for (auto _ : state) {
        kept = 0;
        for (int i = 0; i < w.numSurfaces; i++) {
            // Relies on the surface structs' layout: a 32-bit type first, then the box's minimum
            // and maximum as two vec3_t. A field put between them would make this read wrong
            // bounds with no compile error. Flares are skipped on the next line before the box is
            // used.
            const vec3_t* bounds = reinterpret_cast<const vec3_t*>(reinterpret_cast<const int32_t*>(w.surfaces[i].data) + 1);
            if (*w.surfaces[i].data == SF_FLARE) continue;
            if (R_CullBounds(bounds[0], bounds[1]) != CULL_OUT) keys[kept++] = i;
        }
        // Entities are tested by sphere, and their address stands in as the key.
        for (const refEntity_t& e : s.entities)
            if (R_CullSphere(e.origin, e.radius) != CULL_OUT) keys[kept++] = reinterpret_cast<uintptr_t>(&e);
        benchmark::DoNotOptimize(keys.data());
    }
    state.counters["kept"] = kept;
}
BENCHMARK(BM_LinearSurfacePass)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
