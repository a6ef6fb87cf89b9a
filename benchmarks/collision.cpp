// Collision map loading and point-contents queries on a large generated map
// (32768 brushes in a kd-tree and a 65 x 63 patch, the largest a map may
// hold), against a plain copy of the file and a brute-force scan of every
// brush; and the facets of a 129 x 129 patch, the largest control grid.
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/collision/CollisionModel.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "support/BspWriter.h"

namespace {

constexpr int CUBES_PER_AXIS = 32;
// Cubes of 8 units every 24 leave gaps of 16, so only about 1 in 27 points of the grid's volume is
// solid and most queries end in empty space.
constexpr float SPACING = 24;
constexpr float CUBE = 8;
constexpr float EXTENT = CUBES_PER_AXIS * SPACING;

// Curved along x only, so that its facets stay within the plane table.
std::vector<TestSupport::Vec3> PatchPoints(int width, int height) {
    // Stored row by row with x running fastest, so point (i, j) is at j * width + i. Heights stay
    // within 800 to 864, above the highest cube top at 31 * 24 + 8 = 752.
    std::vector<TestSupport::Vec3> points;
    for (int j = 0; j < height; j++) {
        for (int i = 0; i < width; i++)
            points.push_back({i * 6.0f, j * 6.0f, EXTENT + 64 + 32 * std::sin(i * 6.0f / 100)});
    }
    return points;
}

const std::string& LargeMap() {
    // Built once per process and shared by the load, copy and query benchmarks, which therefore
    // all work on the same bytes.
    static const std::string bytes = [] {
        TestSupport::MapBuilder map;
        map.AddShader("textures/solid", 0, TestSupport::BSP_CONTENTS_SOLID);
        for (int x = 0; x < CUBES_PER_AXIS; x++) {
            for (int y = 0; y < CUBES_PER_AXIS; y++) {
                for (int z = 0; z < CUBES_PER_AXIS; z++) {
                    TestSupport::Vec3 mins = {x * SPACING, y * SPACING, z * SPACING};
                    map.AddBoxBrush(mins, {mins[0] + CUBE, mins[1] + CUBE, mins[2] + CUBE}, 0);
                }
            }
        }
        map.AddPatch(0, 65, 63, PatchPoints(65, 63));
        map.file.entities = TestSupport::WorldspawnEntity();
        TestSupport::MapBuilder::TreeOptions options;
        options.maxBrushesPerLeaf = 4;
        // The bounds leave 16 units around the grid and 200 above it: the top at 968 clears the
        // patch, which reaches 864 at most.
        map.BuildTree({-16, -16, -16}, {EXTENT + 16, EXTENT + 16, EXTENT + 200}, options);
        map.AddWorldModel({0, 0, 0}, {EXTENT, EXTENT, EXTENT + 200});
        return map.Bytes(46);
    }();
    return bytes;
}

void Quiet() {
    // Both loggers are set before any timed loop, so that writing messages does not count as
    // collision work.
    CM_Logger().SetLevel(static_cast<Log::Level>(4));
    Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
}

// The map's drop message, or "" when it loads.
std::string Load() {
    // A drop is turned into text here so that a rejected map skips one benchmark instead of ending
    // the whole run.
    try {
        CM_LoadMapFromMemory("large", LargeMap());
    } catch (const Sys::DropErr& err) {
        return err.message;
    }
    return "";
}

bool LoadOnce(benchmark::State& state) {
    // The comma operator silences the loggers before the load. As a static, the result is kept:
    // later calls neither load again nor lose an earlier failure, which marks each benchmark that
    // asks as skipped.
    static std::string error = (Quiet(), Load());
    if (!error.empty()) state.SkipWithError(error.c_str());
    return error.empty();
}

std::vector<std::array<float, 3>> QueryPoints() {
    // The fixed seed gives both query benchmarks the same points, so their times compare. The
    // count must stay a power of two, because the loops wrap their index with & 4095.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> d(0, EXTENT);
    std::vector<std::array<float, 3>> points(4096);
    for (auto& p : points) p = {d(rng), d(rng), d(rng)};
    return points;
}

void BM_LoadLargeMap(benchmark::State& state) {
    Quiet();
    // Fetched before the loop so that generating the map is not timed.
    const std::string& bytes = LargeMap();
    for (auto _ : state) {
        std::string error = Load();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(cm.numBrushes);
    }
    (void)bytes;
    state.counters["brushes"] = cm.numBrushes;
    // The facet count comes from the first surface, the map's only patch; 0 is reported when that
    // slot is empty.
    state.counters["facets"] = cm.surfaces[0] ? cm.surfaces[0]->sc->numFacets : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LoadLargeMap)->Unit(benchmark::kMillisecond);

void BM_GeneratePatchFacets129(benchmark::State& state) {
    Quiet();
    std::vector<TestSupport::Vec3> points = PatchPoints(129, 129);
    // Reads the points as a plain array of float triples, which relies on Vec3 being exactly three
    // packed floats.
    const vec3_t* grid = reinterpret_cast<const vec3_t*>(points.data());
    int facets = 0;
    for (auto _ : state) {
        try {
            facets = CM_GeneratePatchFacets(129, 129, grid)->numFacets;
        } catch (const Sys::DropErr& err) {
            state.SkipWithError(err.message.c_str());
            return;
        }
    }
    state.counters["facets"] = facets;
}
BENCHMARK(BM_GeneratePatchFacets129)->Unit(benchmark::kMillisecond);

// The floor of any loader: one copy of the file's bytes.
void BM_CopyMapBytes(benchmark::State& state) {
    const std::string& bytes = LargeMap();
    // Allocated up front, so the loop times the copy alone and not the allocation.
    std::string copy(bytes.size(), '\0');
    for (auto _ : state) {
        memcpy(&copy[0], bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CopyMapBytes)->Unit(benchmark::kMillisecond);

void BM_PointContents(benchmark::State& state) {
    if (!LoadOnce(state)) return;
    auto points = QueryPoints();
    size_t i = 0;
    int solid = 0;
    for (auto _ : state) {
        // The mask wraps the index, so query 4096 starts again at point 0.
        const auto& p = points[i++ & 4095];
        vec3_t v = {p[0], p[1], p[2]};
        // Summing the answers keeps each call's result in use, so the compiler cannot drop the
        // query.
        solid += CM_PointContents(v, 0);
    }
    benchmark::DoNotOptimize(solid);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointContents);

// The same answer by testing every brush of the map.
void BM_PointContentsBruteForce(benchmark::State& state) {
    if (!LoadOnce(state)) return;
    auto points = QueryPoints();
    size_t i = 0;
    int solid = 0;
    for (auto _ : state) {
        const auto& p = points[i++ & 4095];
        vec3_t v = {p[0], p[1], p[2]};
        int contents = 0;
        // Patches are not tested, which cannot change the answer here: query points stay below 768
        // and the patch starts no lower than 800.
        for (int b = 0; b < cm.numBrushes; b++) {
            const cBrush_t& brush = cm.brushes[b];
            bool inside = true;
            // A brush is the space behind all its planes, so the first plane with the point in
            // front settles it. For the cube from 0 to 8, x = 20 fails 20 <= 8 and the other sides
            // are not tried; a point exactly on a plane counts as inside.
            for (int s = 0; s < brush.numsides && inside; s++)
                inside = DotProduct(v, brush.sides[s].plane->normal) <= brush.sides[s].plane->dist;
            // Contents are combined bit by bit, so overlapping brushes would each add their flags.
            if (inside) contents |= brush.contents;
        }
        solid += contents;
    }
    benchmark::DoNotOptimize(solid);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointContentsBruteForce);

} // namespace

BENCHMARK_MAIN();
