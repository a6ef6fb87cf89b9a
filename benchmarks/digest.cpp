// MD5 of GLSL-source-sized buffers: the engine's own code against nettle's.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <nettle/md5.h>

#include "engine/core/Digest.h"

namespace {

// Hashes generated buffers of two sizes and reports throughput in bytes, so that runs of different
// lengths compare directly. Data fills the buffer before the timed loop; its bytes depend only on
// the index, i * 31 + 7 cut to eight bits, so index 8 gives 255 and index 9 wraps to 30. The
// SHA-256 run has no baseline here.
std::vector<uint8_t> Data(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

void BM_EngineMD5(benchmark::State& state) {
    std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Com_BlockChecksum(data.data(), static_cast<int>(data.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_NettleMD5(benchmark::State& state) {
    std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
    uint8_t digest[MD5_DIGEST_SIZE];
    for (auto _ : state) {
        // Setup and finishing stay inside the loop because the engine's one-shot call pays for
        // both on each buffer too.
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, data.size(), data.data());
        md5_digest(&ctx, sizeof(digest), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_SHA256(benchmark::State& state) {
    std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(SHA256_Digest(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_EngineMD5)->Arg(64)->Arg(32 * 1024);
BENCHMARK(BM_NettleMD5)->Arg(64)->Arg(32 * 1024);
BENCHMARK(BM_SHA256)->Arg(64)->Arg(32 * 1024);

BENCHMARK_MAIN();
