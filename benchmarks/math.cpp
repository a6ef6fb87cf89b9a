// The math library's hot paths against plain scalar code: normalisation against 1.0f / sqrtf,
// matrix products against the triple loop, box transforms against transforming the corners.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/Math.h"

namespace {

// Times vector and plane normalisation, matrix products and box transforms, each in a library
// version and a scalar baseline. The benchmark bodies are templates over a function pointer, so
// both versions run through the same loop on the same inputs, and the registrations at the end
// pair them by name. The inputs are generated once and shared as const: the normalising benchmarks
// work in place and so take a copy, while the other two write to a separate output.
constexpr int count = 1024;

// Flat arrays: vector i starts at vectors[i * 3] and matrix i at matrices[i * 16]. The fixed seed
// gives both versions of an operation the same numbers.
struct Data {
    std::vector<float> vectors;
    std::vector<plane_t> planes;
    std::vector<float> matrices;
    Data() : vectors(count * 3), planes(count), matrices(count * 16) {
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> d(-100, 100);
        for (float& f : vectors) f = d(rng);
        for (plane_t& p : planes) {
            for (float& f : p.normal) f = d(rng);
            p.dist = d(rng);
        }
        for (float& f : matrices) f = d(rng) * 0.01f;
    }
};

const Data& Inputs() {
    static Data data;
    return data;
}

// The baselines are kept out of line like the library's functions, so both pay for a call.
__attribute__((noinline)) float BaselineNormalize(vec3_t v) {
    float length = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    // A zero vector is left as it is and reported as length 0, which avoids dividing by zero.
    if (length == 0.0f) return 0.0f;
    float inv = 1.0f / length;
    v[0] *= inv;
    v[1] *= inv;
    v[2] *= inv;
    return length;
}

__attribute__((noinline)) float BaselinePlaneNormalize(plane_t& p) {
    float s = (p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1]) + p.normal[2] * p.normal[2];
    if (s == 0.0f) return 0.0f;
    float inv = 1.0f / std::sqrt(s);
    p.normal[0] *= inv;
    p.normal[1] *= inv;
    p.normal[2] *= inv;
    p.dist *= inv;
    // s * inv equals sqrt(s), the length before scaling. A normal of (3, 4, 0) has s = 25 and inv
    // = 0.2, so it returns 5; a dist of 10 becomes 2, which keeps the plane in the same place.
    return s * inv;
}

// Computes a * b with matrices stored by columns: out[6] is column 1, row 2, the sum of a[2]*b[4],
// a[6]*b[5], a[10]*b[6] and a[14]*b[7]. out must not overlap a or b, which are still being read
// while it is filled.
__attribute__((noinline)) void BaselineMultiply(const float* a, const float* b, float* out) {
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) sum += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = sum;
        }
    }
}

__attribute__((noinline)) void BaselineTransformBounds(const float* m, const vec3_t mins, const vec3_t maxs,
                                                       vec3_t outMins, vec3_t outMaxs) {
    // The box starts inside out, so the first corner sets both limits on every axis.
    for (int i = 0; i < 3; i++) {
        outMins[i] = 1e30f;
        outMaxs[i] = -1e30f;
    }
    for (int corner = 0; corner < 8; corner++) {
        // The bits of corner choose the side on x, y and z: corner 5 (binary 101) takes maxs[0],
        // mins[1] and maxs[2].
        vec3_t c = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
                    (corner & 4) ? maxs[2] : mins[2]};
        for (int i = 0; i < 3; i++) {
            float t = m[i] * c[0] + m[4 + i] * c[1] + (m[8 + i] * c[2] + m[12 + i]);
            if (t < outMins[i]) outMins[i] = t;
            if (t > outMaxs[i]) outMaxs[i] = t;
        }
    }
}

template <float (*Normalize)(vec3_t)> void NormalizeVectors(benchmark::State& state) {
    std::vector<float> v = Inputs().vectors;
    for (auto _ : state) {
        // After the first pass the vectors are unit ones; neither version's speed depends on that.
        float sum = 0.0f;
        for (int i = 0; i < count; i++) sum += Normalize(&v[i * 3]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

template <float (*Normalize)(plane_t&)> void NormalizePlanes(benchmark::State& state) {
    std::vector<plane_t> p = Inputs().planes;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < count; i++) sum += Normalize(p[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

template <void (*Multiply)(const float*, const float*, float*)> void MultiplyMatrices(benchmark::State& state) {
    const std::vector<float>& m = Inputs().matrices;
    std::vector<float> out(count * 16);
    for (auto _ : state) {
        // Neighbouring matrices are multiplied, so 1024 matrices give 1023 products, the number
        // reported as items below.
        for (int i = 0; i + 1 < count; i++) Multiply(&m[i * 16], &m[(i + 1) * 16], &out[i * 16]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (count - 1));
}

template <void (*Transform)(const float*, const vec3_t, const vec3_t, vec3_t, vec3_t)>
void TransformBoxes(benchmark::State& state) {
    const std::vector<float>& m = Inputs().matrices;
    const std::vector<float>& v = Inputs().vectors;
    std::vector<float> out(count * 6);
    for (auto _ : state) {
        for (int i = 0; i + 1 < count; i++) {
            vec3_t mins, maxs;
            for (int k = 0; k < 3; k++) {
                // Vectors i and i + 1 serve as opposite corners, sorted on each axis: -3 and 7
                // give mins -3 and maxs 7. Both versions pay for this sorting inside the timed
                // loop.
                float a = v[i * 3 + k], b = v[i * 3 + 3 + k];
                mins[k] = a < b ? a : b;
                maxs[k] = a < b ? b : a;
            }
            Transform(&m[i * 16], mins, maxs, &out[i * 6], &out[i * 6 + 3]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (count - 1));
}

// This wrapper and the next have exactly the signatures that the template parameters above ask
// for.
void LibraryMultiply(const float* a, const float* b, float* out) {
    MatrixMultiply(a, b, out);
}
void LibraryTransformBounds(const float* m, const vec3_t mins, const vec3_t maxs, vec3_t outMins, vec3_t outMaxs) {
    MatrixTransformBounds(m, mins, maxs, outMins, outMaxs);
}

BENCHMARK_TEMPLATE(NormalizeVectors, VectorNormalize)->Name("VectorNormalize/rsqrt");
BENCHMARK_TEMPLATE(NormalizeVectors, BaselineNormalize)->Name("VectorNormalize/baseline_sqrtf");
BENCHMARK_TEMPLATE(NormalizePlanes, PlaneNormalize)->Name("PlaneNormalize/rsqrt");
BENCHMARK_TEMPLATE(NormalizePlanes, BaselinePlaneNormalize)->Name("PlaneNormalize/baseline_sqrtf");
BENCHMARK_TEMPLATE(MultiplyMatrices, LibraryMultiply)->Name("MatrixMultiply/sse");
BENCHMARK_TEMPLATE(MultiplyMatrices, BaselineMultiply)->Name("MatrixMultiply/baseline_triple_loop");
BENCHMARK_TEMPLATE(TransformBoxes, LibraryTransformBounds)->Name("MatrixTransformBounds/library");
BENCHMARK_TEMPLATE(TransformBoxes, BaselineTransformBounds)->Name("MatrixTransformBounds/baseline_8_corners");

} // namespace

BENCHMARK_MAIN();
