// The renderer's world load of a large generated map (4096 cubes with 24576
// lit faces in a kd-tree, 64 curved patches in stitched groups of four, 16
// stored lightmaps, a light grid and visibility rows), against the floor of
// any loader: reading the file and copying each of its lumps once.
// Measured at load 15: 73.1 against 47.2 ms (1.55). Of the load's 26 ms
// beyond the floor (223M instructions): the surfaces 56% (their tangent
// frames, the patches' grids with their normals and stitching, texture
// coordinates recentred), the world buffers 22% (the sort of 24,640
// surfaces, vertexes packed with their tangent frames), the second 26 MB
// copy of the visibility rows widened into each cluster's rows of rows, and
// the lightmap atlas.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/BspFormat.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/tr_local.h"
#include "support/BspWriter.h"

namespace {

constexpr int CUBES_PER_AXIS = 16;
constexpr float SPACING = 48;
constexpr float CUBE = 16;
constexpr float EXTENT = CUBES_PER_AXIS * SPACING;

void AddCubeFaces(TestSupport::MapBuilder& map, int shader, const TestSupport::Vec3& mins, float size) {
    const float s = size;
    const TestSupport::Vec3 lo = mins, hi = {mins[0] + s, mins[1] + s, mins[2] + s};
    map.AddQuadFace(shader, lo, {0, s, 0}, {s, 0, 0}, {0, 0, -1}, 0);
    map.AddQuadFace(shader, {lo[0], lo[1], hi[2]}, {s, 0, 0}, {0, s, 0}, {0, 0, 1}, 0);
    map.AddQuadFace(shader, lo, {0, 0, s}, {0, s, 0}, {-1, 0, 0}, 1);
    map.AddQuadFace(shader, {hi[0], lo[1], lo[2]}, {0, s, 0}, {0, 0, s}, {1, 0, 0}, 1);
    map.AddQuadFace(shader, lo, {s, 0, 0}, {0, 0, s}, {0, -1, 0}, 2);
    map.AddQuadFace(shader, {lo[0], hi[1], lo[2]}, {0, 0, s}, {s, 0, 0}, {0, 1, 0}, 2);
}

const std::string& LargeMap() {
    static const std::string bytes = [] {
        TestSupport::MapBuilder map;
        for (int m = 0; m < 8; m++) map.AddShader("textures/m" + std::to_string(m), 0, TestSupport::BSP_CONTENTS_SOLID);
        for (int x = 0; x < CUBES_PER_AXIS; x++) {
            for (int y = 0; y < CUBES_PER_AXIS; y++) {
                for (int z = 0; z < CUBES_PER_AXIS; z++) {
                    TestSupport::Vec3 mins = {x * SPACING, y * SPACING, z * SPACING};
                    map.AddBoxBrush(mins, {mins[0] + CUBE, mins[1] + CUBE, mins[2] + CUBE}, 0);
                    AddCubeFaces(map, (x + y + z) % 8, mins, CUBE);
                }
            }
        }
        // Patches of 9 x 9 control points over the roof; each 2 x 2 block
        // shares one LoD box, bent unevenly so that their edges need stitching.
        for (int px = 0; px < 8; px++) {
            for (int py = 0; py < 8; py++) {
                std::vector<TestSupport::Vec3> points;
                float x0 = px * 96.0f, y0 = py * 96.0f, z0 = EXTENT + 32;
                for (int j = 0; j < 9; j++) {
                    for (int i = 0; i < 9; i++)
                        points.push_back({x0 + 12.0f * i, y0 + 12.0f * j,
                                          z0 + ((i & 1) ? 6.0f * (1 + px % 3) : 0.0f) + ((j & 1) ? 4.0f : 0.0f)});
                }
                float bx = (px / 2) * 192.0f, by = (py / 2) * 192.0f;
                map.AddPatchWithLod(px % 8, 9, 9, points, {bx, by, z0}, {bx + 192, by + 192, z0 + 30}, 3);
            }
        }
        for (int l = 0; l < 16; l++)
            map.AddLightmap([l](int x, int y) {
                return std::array<uint8_t, 3>{static_cast<uint8_t>(l * 16), static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
            });
        map.file.entities = TestSupport::WorldspawnEntity();
        TestSupport::MapBuilder::TreeOptions options;
        options.maxBrushesPerLeaf = 4;
        map.BuildTree({-16, -16, -16}, {EXTENT + 16, EXTENT + 16, EXTENT + 200}, options);
        map.AddWorldModel({0, 0, 0}, {EXTENT, EXTENT, EXTENT + 200});
        map.AddUniformLightGrid({64, 64, 128}, TestSupport::LightGridPoint({40, 40, 40}, {90, 80, 70}, 40, 60));
        int clusters = map.NumClusters();
        int rowBytes = ((clusters + 63) & ~63) / 8;
        std::string rows(static_cast<size_t>(clusters) * rowBytes, '\0');
        // Each cluster sees its neighbours in number.
        for (int c = 0; c < clusters; c++) {
            for (int d = std::max(0, c - 8); d < std::min(clusters, c + 9); d++)
                rows[static_cast<size_t>(c) * rowBytes + d / 8] |= static_cast<char>(1 << (d % 8));
        }
        map.file.visibility = TestSupport::VisibilityLump(clusters, rowBytes, rows);
        return map.Bytes(46);
    }();
    return bytes;
}

// The map as a file of its own, removed when the program ends.
struct MapFile {
    std::string path = "/tmp/orvane_bench_world_" + std::to_string(getpid()) + ".bsp";
    MapFile() {
        std::ofstream(path, std::ios::binary).write(LargeMap().data(), static_cast<std::streamsize>(LargeMap().size()));
    }
    ~MapFile() { std::remove(path.c_str()); }
};

const std::string& MapPath() {
    static MapFile file;
    return file.path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

struct Setup {
    std::vector<unsigned char> hunk = std::vector<unsigned char>(512u << 20);
    Setup() {
        Hunk::UseBlock(hunk.data(), hunk.size());
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
    }
};

void BM_LoadLargeWorld(benchmark::State& state) {
    static Setup setup;
    const std::string& path = MapPath();
    for (auto _ : state) {
        Hunk_Clear();
        R_InitWorldState();
        std::string bytes = ReadFile(path);
        try {
            RE_LoadWorldMapFromMemory("maps/large.bsp", bytes);
        } catch (const Sys::DropErr& err) {
            state.SkipWithError(err.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(tr.world->numSurfaces);
    }
    state.counters["surfaces"] = tr.world->numSurfaces;
    state.counters["verts"] = tr.world->numVerts;
    state.counters["merged"] = tr.world->numMergedSurfaces;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(LargeMap().size()));
}
BENCHMARK(BM_LoadLargeWorld)->Unit(benchmark::kMillisecond);

// The floor: the same file read, and each lump copied out once.
void BM_ReadAndCopyLumps(benchmark::State& state) {
    const std::string& path = MapPath();
    std::vector<std::vector<uint8_t>> lumps(HEADER_LUMPS);
    for (auto _ : state) {
        std::string bytes = ReadFile(path);
        const uint8_t* base = reinterpret_cast<const uint8_t*>(bytes.data());
        for (int i = 0; i < HEADER_LUMPS; i++) {
            int offset = BspReadInt(base + 8 + i * 8), length = BspReadInt(base + 12 + i * 8);
            lumps[i].assign(base + offset, base + offset + length);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(LargeMap().size()));
}
BENCHMARK(BM_ReadAndCopyLumps)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
