// The tessellator's dynamic buffers under each upload path: which path the
// driver flags select, where batches land in the buffers, and the pixels of
// quads drawn through them.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/GLCallCounter.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/FlatColorProgram.h"
#include "engine/renderer/gpu/gl_shader.h"
#include "engine/renderer/gpu/tr_vbo.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Where a batch's vertexes and indexes are written. CPU fills client arrays that are then copied
// with glBufferSubData, MappedRange maps one batch's range of the buffer at a time, and Ring
// writes through a base pointer and places fences between segments.
enum class Path { CPU, MappedRange, Ring };

struct pathCase_t {
    const char* what;
    Settings cvars;
    Path path;
};
// Taking away sync or buffer storage alone falls back to MappedRange; taking away map buffer range
// falls to CPU even with the other two left on. The first entry's image is the reference for the
// later ones in the read-back test.
const pathCase_t pathCases[] = {
    {"all three", {}, Path::Ring},
    {"no sync", {{"r_arb_sync", "0"}}, Path::MappedRange},
    {"no buffer storage", {{"r_arb_buffer_storage", "0"}}, Path::MappedRange},
    {"no map buffer range", {{"r_arb_map_buffer_range", "0"}}, Path::CPU},
};

class UploadPaths : public StartedRenderer {
protected:
    // Left empty so that no renderer starts before a test has chosen its cvars; StartWith runs the
    // base SetUp instead.
    void SetUp() override {}
    // The program is deleted before the base TearDown, while its GL context still exists.
    void TearDown() override {
        GLCallCounter::Stop();
        if (program) glDeleteProgram(program);
        program = 0;
        StartedRenderer::TearDown();
    }
    Settings StartCvars() const override { return settings; }

    // Can be called repeatedly in one test. A non-zero window width means a renderer is running,
    // so its program and then the renderer go first. The settings must be stored before the base
    // SetUp, since StartCvars hands them out.
    void StartWith(const Settings& cvars) {
        if (glConfig.windowWidth) {
            if (program) glDeleteProgram(program);
            program = 0;
            re->Shutdown(true);
        }
        settings = cvars;
        StartedRenderer::SetUp();
    }

    // Reads the path from the resulting state, not from the cvars: without a ring base pointer, an
    // available map buffer range means MappedRange.
    Path ActivePath() const {
        if (!glConfig2.mapBufferRangeAvailable) return Path::CPU;
        return tess.vertexRing.base ? Path::Ring : Path::MappedRange;
    }

    void BuildProgram() {
        program = BuildFlatColorProgram();
        ASSERT_NE(program, 0u);
        permutation.program = program;
    }

    // One batch: a quad over [x0, x1] x [y0, y1] in device coordinates.
    void DrawQuad(float x0, float y0, float x1, float y1, const uint8_t (&rgba)[4]) {
        tess.numVertexes = tess.numIndexes = 0;
        Tess_MapDynamicBuffers(false);
        ASSERT_NE(tess.verts, nullptr);
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 4; ++i) {
            shaderVertex_t& v = tess.verts[i];
            v = shaderVertex_t{};
            v.xyz[0] = corners[i][0];
            v.xyz[1] = corners[i][1];
            std::memcpy(v.color, rgba, 4);
        }
        // Indexes count from the batch's own first vertex, wherever the batch lies in the buffer.
        const uint32_t indexes[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(tess.indexes, indexes, sizeof(indexes));
        tess.numVertexes = 4;
        tess.numIndexes = 6;
        Tess_UpdateVBOs();
        GL_BindProgram(&permutation);
        GL_VertexAttribPointers(VATTR_POSITION | VATTR_COLOR);
        // The index offset is in bytes: a batch whose first index is 6 starts at byte 24.
        // batchFirstIndex is read only after Tess_UpdateVBOs has committed the batch.
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(sizeof(uint32_t) * static_cast<uintptr_t>(tess.batchFirstIndex)));
        tess.numVertexes = tess.numIndexes = 0;
    }

    // Reads the back buffer, as nothing has been swapped. Rows run from the bottom up, matching
    // device coordinates.
    std::vector<uint8_t> ReadWindow() {
        std::vector<uint8_t> pixels(4u * glConfig.windowWidth * glConfig.windowHeight);
        glFinish();
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, glConfig.windowWidth, glConfig.windowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    Settings settings;
    GLuint program = 0;
    GLShaderPermutation permutation{};
};

TEST_F(UploadPaths, FlagsSelectThePathAndRingsNeedAllThree) {
    for (const pathCase_t& c : pathCases) {
        SCOPED_TRACE(c.what);
        StartWith(c.cvars);
        // A fatal assertion inside StartWith returns only from the function it is in, so the test
        // has to stop itself.
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(ActivePath(), c.path);
        EXPECT_EQ(tess.indexRing.base != nullptr, c.path == Path::Ring);
        // The CPU buffers hold exactly one full batch, 10000 vertexes of 32 bytes and 60000
        // indexes of 4. The other paths get 131072 vertexes and 1048576 indexes, 4194304 bytes
        // each.
        uint32_t expectedSize = c.path == Path::CPU ? 32u * 10000 : 32u * 131072;
        EXPECT_EQ(tess.vbo->size, expectedSize);
        EXPECT_EQ(tess.ibo->size, c.path == Path::CPU ? 4u * 60000 : 4u * 1048576);
    }
}

TEST_F(UploadPaths, TheSameQuadsReadBackIdenticallyUnderEveryPath) {
    const uint8_t orange[4] = {200, 100, 50, 255};
    const uint8_t teal[4] = {20, 180, 160, 255};
    std::vector<uint8_t> first;
    for (const pathCase_t& c : pathCases) {
        SCOPED_TRACE(c.what);
        StartWith(c.cvars);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ActivePath(), c.path);
        BuildProgram();
        ASSERT_FALSE(HasFatalFailure());
        glClear(GL_COLOR_BUFFER_BIT);
        DrawQuad(-1.0f, -1.0f, 0.0f, 0.0f, orange);
        // The second batch lands where the buffer must wrap or advance.
        tess.vertexRingPos = 121073;
        // Both positions are one element too far for a full batch: 121073 + 10000 = 131073
        // vertexes against 131072, and 988577 + 60000 = 1048577 indexes against 1048576.
        tess.indexRingPos = 1048576 - 60000 + 1;
        DrawQuad(0.0f, 0.0f, 1.0f, 1.0f, teal);
        DrawQuad(0.5f, -1.0f, 1.0f, -0.5f, teal);
        EXPECT_FALSE(glGetError());

        std::vector<uint8_t> pixels = ReadWindow();
        auto at = [&](int x, int y) { return &pixels[4u * (static_cast<size_t>(y) * glConfig.windowWidth + x)]; };
        // In a 640 x 480 window the first quad covers x 0-320, y 0-240, the second x 320-640, y
        // 240-480, and the third x 480-640, y 0-120. The null probes lie outside all three and
        // must keep the black clear colour.
        const struct {
            int x, y;
            const uint8_t* rgba;
        } probes[] = {{160, 120, orange}, {480, 360, teal}, {600, 60, teal}, {160, 360, nullptr}, {400, 120, nullptr}};
        for (const auto& probe : probes) {
            const uint8_t* pixel = at(probe.x, probe.y);
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_EQ(pixel[channel], probe.rgba ? probe.rgba[channel] : 0)
                    << probe.x << "," << probe.y << " channel " << channel;
        }
        if (first.empty())
            first = pixels;
        else
            EXPECT_TRUE(pixels == first) << "the image differs from the first path's";
    }
}

TEST_F(UploadPaths, RingSegmentsAreLeftOnlyWhenABatchNoLongerFits) {
    StartWith({});
    ASSERT_EQ(ActivePath(), Path::Ring);
    const struct {
        int position;
        int segment;
        int mappedAt;
    } cases[] = {{121072, 0, 121072}, {121073, 1, 131072}};
    // Room is tested for a full batch of 10000 vertexes: from 121072 it ends exactly at 131072 and
    // stays, from 121073 it would pass the end by one and moves on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        tess.vertexRing.segment = 0;
        tess.vertexRingPos = c.position;
        // A null pointer asks for mapping, while the non-null index pointer keeps index work out
        // of the counts.
        tess.verts = nullptr;
        tess.indexes = tess.indexesBuffer; // left alone
        GLCallCounter::Scope counting;
        Tess_MapDynamicBuffers(false);
        EXPECT_EQ(tess.vertexRing.segment, c.segment);
        EXPECT_EQ(tess.vertexRingPos, c.mappedAt);
        // The position counts from the start of the whole ring, so segment 1 begins at vertex
        // 131072, byte 4194304.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(tess.verts), tess.vertexRing.base + 32u * c.mappedAt);
        // Leaving a segment fences it; staying costs no GL call but the bind.
        EXPECT_EQ(GLCallCounter::Count("glFenceSync"), c.segment);
        EXPECT_EQ(GLCallCounter::Count("glMapBufferRange"), 0);
        tess.verts = nullptr;
        tess.indexes = nullptr;
    }
}

TEST_F(UploadPaths, MappedRangesAreOrphanedWhenABatchNoLongerFits) {
    StartWith({{"r_arb_buffer_storage", "0"}});
    ASSERT_EQ(ActivePath(), Path::MappedRange);
    const struct {
        int position;
        int orphans;
        GLint64 offset;
    } cases[] = {{121072, 0, 32 * 121072}, {121073, 1, 0}};
    // From 121072 the range starts at byte 3874304 and its 320000 bytes end exactly at the
    // buffer's end. One vertex later it no longer fits, so the storage is replaced and mapping
    // restarts at 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        tess.vertexRingPos = c.position;
        tess.verts = nullptr;
        tess.indexes = tess.indexesBuffer;
        GLCallCounter::Scope counting;
        Tess_MapDynamicBuffers(false);
        ASSERT_NE(tess.verts, nullptr);
        EXPECT_EQ(GLCallCounter::Count("glBufferData"), c.orphans);
        // Starting at -1 makes a query that writes nothing fail the checks.
        GLint64 offset = -1, length = -1;
        glGetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_MAP_OFFSET, &offset);
        glGetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_MAP_LENGTH, &length);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(length, 320000);
        // One vertex committed: the batch starts where it was mapped.
        tess.numVertexes = 1;
        tess.numIndexes = 0;
        Tess_UpdateVBOs();
        EXPECT_EQ(tess.batchFirstVertex, static_cast<int>(c.offset / 32));
        // The position advances by the vertexes committed, not by the 10000 mapped: to 121073 or
        // to 1.
        EXPECT_EQ(tess.vertexRingPos, static_cast<int>(c.offset / 32) + 1);
        EXPECT_EQ(tess.verts, nullptr);
        tess.numVertexes = 0;
        tess.indexes = nullptr;
    }
}

TEST_F(UploadPaths, TheCopyPathSendsOneSubDataPerPartAndStartsAtZero) {
    StartWith({{"r_arb_map_buffer_range", "0"}});
    ASSERT_EQ(ActivePath(), Path::CPU);
    Tess_MapDynamicBuffers(false);
    EXPECT_EQ(tess.verts, tess.vertsBuffer);
    EXPECT_EQ(tess.indexes, tess.indexesBuffer);
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    // Counting starts after the mapping call, so only the upload is measured: one call for
    // vertexes, one for indexes.
    GLCallCounter::Scope counting;
    Tess_UpdateVBOs();
    EXPECT_EQ(GLCallCounter::Count("glBufferSubData"), 2);
    EXPECT_EQ(tess.batchFirstVertex, 0);
    EXPECT_EQ(tess.batchFirstIndex, 0);
    // Empty and oversized parts are left out.
    GLCallCounter::Reset();
    tess.numVertexes = 0;
    // One index more than the 60000 the buffer holds.
    tess.numIndexes = 60001;
    Tess_UpdateVBOs();
    EXPECT_EQ(GLCallCounter::Count("glBufferSubData"), 0);
    tess.numVertexes = tess.numIndexes = 0;
}

} // namespace
