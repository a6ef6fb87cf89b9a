// One frame of 5,000 2D quads, each its own batch, through each upload path
// of the tessellator's dynamic buffers (persistent ring, mapped ranges, CPU
// copy), against the baseline: one glBufferSubData of vertexes and one of
// indexes per batch into plain buffers, attribute pointers set once. Xvfb and
// Mesa's software GL, 640x480; quads of 4 x 4 pixels so that uploads, not
// rasterisation, dominate; glFinish ends every frame.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/LegacyCvar.h"
#include "engine/renderer/gpu/FlatColorProgram.h"
#include "engine/renderer/gpu/gl_shader.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/tr_local.h"
#include "support/Xvfb.h"

namespace {

// Stays below the 160 x 120 = 19,200 cells of the grid in QuadVertexes, so no two quads of a frame
// share a cell.
constexpr int QUADS_PER_FRAME = 5000;

// The static's initialiser runs once per process, so a failed start is remembered, not tried again
// by the next benchmark.
bool Display() {
    static bool ready = [] {
        if (TestSupport::StartXvfb().empty()) return false;
        Cvar_SetString("logs.logLevel.default", "warning");
        Cvar_SetString("logs.logLevel.glconfig", "warning");
        return true;
    }();
    return ready;
}

// Owns the GL program; the destructor calls GL, so an instance has to go out of scope while the
// context still exists.
struct Program {
    GLuint program = 0;
    bool Build() {
        program = BuildFlatColorProgram();
        return program != 0;
    }
    ~Program() {
        if (program) glDeleteProgram(program);
    }
};

// The quad of index q on a grid of 4-pixel cells.
void QuadVertexes(int q, shaderVertex_t (&out)[4]) {
    // A cell is 2/160 by 2/120 in clip space, 4 x 4 pixels at 640x480. Quad 161 is column 1, row
    // 1: x = -0.9875, y = -0.9833. The last quad, 4999, lands in column 39 of row 31.
    float x = -1.0f + (q % 160) * (2.0f / 160), y = -1.0f + (q / 160 % 120) * (2.0f / 120);
    const float corners[4][2] = {{x, y}, {x + 2.0f / 160, y}, {x + 2.0f / 160, y + 2.0f / 120}, {x, y + 2.0f / 120}};
    for (int i = 0; i < 4; ++i) {
        // Zeroes the fields not set below, among them z and the green and blue bytes.
        out[i] = shaderVertex_t{};
        out[i].xyz[0] = corners[i][0];
        out[i].xyz[1] = corners[i][1];
        // The cast keeps the low byte, so red repeats every 256 quads: q = 257 gives 1.
        out[i].color[0] = static_cast<uint8_t>(q);
        out[i].color[3] = 255;
    }
}
// Two triangles that share the diagonal from corner 0 to corner 2.
const uint32_t quadIndexes[6] = {0, 1, 2, 0, 2, 3};

bool StartRenderer(const char* storage, const char* mapRange) {
    Cvar_RegisterLegacy("r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_RegisterLegacy("r_fullscreen", "1", CVAR_ARCHIVE);
    Cvar_SetString("r_mode", "3");
    Cvar_SetString("r_fullscreen", "0");
    // The path is chosen before CL_InitRenderer, so that the renderer starts with these values.
    Cvar_SetString("r_arb_buffer_storage", storage);
    Cvar_SetString("r_arb_map_buffer_range", mapRange);
    return CL_InitRenderer();
}

void StopRenderer() {
    CL_ShutdownRenderer(true);
    Cvar_SetString("r_arb_buffer_storage", nullptr);
    Cvar_SetString("r_arb_map_buffer_range", nullptr);
}

void TessellatorFrames(benchmark::State& state, const char* storage, const char* mapRange) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    if (!StartRenderer(storage, mapRange)) return state.SkipWithError("the renderer did not start");
    {
        // The inner scope destroys the program before StopRenderer shuts the renderer down.
        Program program;
        if (!program.Build()) return state.SkipWithError("the program did not link");
        GLShaderPermutation permutation;
        permutation.program = program.program;
        shaderVertex_t quad[4];
        for (auto _ : state) {
            for (int q = 0; q < QUADS_PER_FRAME; ++q) {
                // Mapping comes first in each batch, ahead of the writes through tess.verts and
                // tess.indexes.
                Tess_MapDynamicBuffers(false);
                QuadVertexes(q, quad);
                std::memcpy(tess.verts, quad, sizeof(quad));
                std::memcpy(tess.indexes, quadIndexes, sizeof(quadIndexes));
                // Tess_UpdateVBOs takes no arguments: the batch's size reaches it through these
                // counts, so they are set before the call.
                tess.numVertexes = 4;
                tess.numIndexes = 6;
                Tess_UpdateVBOs();
                GL_BindProgram(&permutation);
                GL_VertexAttribPointers(VATTR_POSITION | VATTR_COLOR);
                // The last argument is a byte offset into the index buffer, at 4 bytes an index: a
                // batchFirstIndex of 12 gives 48. It is read after the upload of this batch.
                glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(4 * static_cast<uintptr_t>(tess.batchFirstIndex)));
                // The draw goes straight to GL, so the counts are emptied here before the next
                // batch.
                tess.numVertexes = tess.numIndexes = 0;
            }
            // Waits for the GL to complete the frame, so the time covers the drawing and not just
            // the queuing of commands.
            glFinish();
        }
        // Unbinds while the permutation and its program still exist.
        GL_BindNullProgram();
    }
    // Items are quads: 10 iterations report 50,000.
    state.SetItemsProcessed(state.iterations() * QUADS_PER_FRAME);
    StopRenderer();
}

// The strings are the buffer storage and map range settings: both on for the ring, map range alone
// for mapped ranges, neither for the CPU copy.
void BM_QuadsPersistentRing(benchmark::State& state) { TessellatorFrames(state, "1", "1"); }
void BM_QuadsMappedRange(benchmark::State& state) { TessellatorFrames(state, "0", "1"); }
void BM_QuadsCPUCopy(benchmark::State& state) { TessellatorFrames(state, "0", "0"); }

void BM_QuadsBaselineSubDataPerBatch(benchmark::State& state) {
    if (!Display()) return state.SkipWithError("Xvfb did not start");
    // Supplies the window and context; the loop below makes no tessellator calls, so these
    // settings don't choose its upload path.
    if (!StartRenderer("1", "1")) return state.SkipWithError("the renderer did not start");
    {
        Program program;
        if (!program.Build()) return state.SkipWithError("the program did not link");
        GLuint buffers[2];
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        // Room for a single quad, allocated without data; each batch overwrites it from offset 0.
        glBufferData(GL_ARRAY_BUFFER, sizeof(shaderVertex_t) * 4, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(quadIndexes), nullptr, GL_DYNAMIC_DRAW);
        glUseProgram(program.program);
        // The stride of 32 and the colour offset of 12 are literals that must match
        // shaderVertex_t; changing its layout means changing them too.
        glVertexAttribPointer(ATTR_INDEX_POSITION, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
        glVertexAttribPointer(ATTR_INDEX_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, 32, reinterpret_cast<const void*>(12));
        glEnableVertexAttribArray(ATTR_INDEX_POSITION);
        glEnableVertexAttribArray(ATTR_INDEX_COLOR);
        shaderVertex_t quad[4];
        for (auto _ : state) {
            for (int q = 0; q < QUADS_PER_FRAME; ++q) {
                QuadVertexes(q, quad);
                // Rewrites the range the previous draw reads; GL keeps the effect of command
                // order, so the driver must copy or wait where that draw is unfinished.
                glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(quad), quad);
                glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof(quadIndexes), quadIndexes);
                glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
            }
            glFinish();
        }
        // Hand the context back as the cache believes it is.
        glDisableVertexAttribArray(ATTR_INDEX_COLOR);
        glUseProgram(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // Deleted while the context is still there, ahead of StopRenderer.
        glDeleteBuffers(2, buffers);
    }
    state.SetItemsProcessed(state.iterations() * QUADS_PER_FRAME);
    StopRenderer();
}

// An iteration is a whole frame, so 10 ms would mean 2 microseconds a batch.
BENCHMARK(BM_QuadsBaselineSubDataPerBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadsPersistentRing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadsMappedRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadsCPUCopy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
