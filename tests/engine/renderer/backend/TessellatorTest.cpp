// The tessellator's batches with the started renderer: overflow flushes,
// static index ranges merged for one multi-draw, half floats, and the
// surface dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/Drops.h"

namespace {

// Each test opens a batch with a counting callback in place of real drawing, forges or adds
// geometry in the global tess, then checks the batch's contents and how often it was flushed. The
// two counters outlive a single batch, so they sum over all flushes since SetUp zeroed them.
// Counts in tess are often written by hand to reach a limit without filling the arrays, and have
// to be cleared before the next user of tess.
int iteratorRuns = 0;
int iteratorIndexes = 0;
void CountingIterator() {
    iteratorRuns++;
    iteratorIndexes += tess.numIndexes;
}

class Tessellator : public StartedRenderer {
protected:
    void SetUp() override {
        StartedRenderer::SetUp();
        iteratorRuns = iteratorIndexes = 0;
    }
    // tess is global, so forged or undrawn counts are dropped before the renderer goes down;
    // otherwise they would still look like a pending batch.
    void TearDown() override {
        tess.numIndexes = tess.numVertexes = tess.multiDrawPrimitives = 0;
        StartedRenderer::TearDown();
    }
    void Begin() { Tess_Begin(&CountingIterator, nullptr, nullptr, nullptr, true, false, -1, 0); }
    void AddQuad() {
        const vec4_t corners[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
        Tess_AddQuadStampExt2(corners, Color::White);
    }
};

TEST_F(Tessellator, BatchesFlushBeforeTheyOverflow) {
    Begin();
    EXPECT_NE(tess.verts, nullptr);
    EXPECT_NE(tess.indexes, nullptr);
    AddQuad();
    EXPECT_EQ(tess.numVertexes, 4);
    EXPECT_EQ(tess.numIndexes, 6);
    EXPECT_EQ(tess.attribBits, VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT | VATTR_COLOR);
    EXPECT_EQ(tess.verts[2].color[0], 255);
    // 9996 + 4 would reach 10000: the batch is drawn and reopened first.
    tess.numVertexes = 9996;
    // Only the vertex count was forged, so the flushed batch still holds the first quad's 6
    // indexes. The second quad then starts again at vertex 0 and keeps the same callback.
    AddQuad();
    EXPECT_EQ(iteratorRuns, 1);
    EXPECT_EQ(iteratorIndexes, 6);
    EXPECT_EQ(tess.numVertexes, 4);
    EXPECT_EQ(tess.indexes[0], 0u);
    EXPECT_EQ(tess.stageIteratorFunc, &CountingIterator);

    // A surface larger than any batch: the open batch is drawn, then the drop.
    EXPECT_EQ(TestSupport::DropMessage([] { Tess_CheckOverflow(SHADER_MAX_VERTEXES, 0); }),
              "Tess_CheckOverflow: verts > std::max (10000 > 10000)");
    // The second run is the open batch, drawn before the drop was raised.
    EXPECT_EQ(iteratorRuns, 2);
    // The flush ended the previous batch, so a new, empty one is opened for the index limit.
    // Having no indexes, it adds no run when it overflows, which the last check of this test
    // relies on.
    Begin();
    EXPECT_EQ(TestSupport::DropMessage([] { Tess_CheckOverflow(0, SHADER_MAX_INDEXES); }),
              "Tess_CheckOverflow: indexes > std::max (60000 > 60000)");
    // A batch with vertexes but no indexes draws nothing.
    Begin();
    tess.numVertexes = 3;
    Tess_End();
    EXPECT_EQ(iteratorRuns, 2);
}

TEST_F(Tessellator, AdjacentStaticRangesBecomeOneMultiDraw) {
    Begin();
    // The last two arguments are the index count and the first index: 6 from 10 covers 10 to 15,
    // and 3 from 16 continues it up to 18, giving one range of 9.
    ASSERT_TRUE(Tess_SurfaceVBO(tess.vbo, tess.ibo, 6, 10));
    ASSERT_TRUE(Tess_SurfaceVBO(tess.vbo, tess.ibo, 3, 16));
    EXPECT_EQ(tess.multiDrawPrimitives, 1);
    EXPECT_EQ(tess.multiDrawCounts[0], 9);
    // Just before the merged range, then apart from it.
    ASSERT_TRUE(Tess_SurfaceVBO(tess.vbo, tess.ibo, 4, 6));
    EXPECT_EQ(tess.multiDrawPrimitives, 1);
    // Offsets are in bytes, 4 per index. Prepending 6 to 9 moves the start back to index 6, so the
    // offset becomes 24 and the count 4 + 9 = 13.
    EXPECT_EQ(tess.multiDrawOffsets[0], 6 * 4);
    EXPECT_EQ(tess.multiDrawCounts[0], 13);
    ASSERT_TRUE(Tess_SurfaceVBO(tess.vbo, tess.ibo, 3, 100));
    EXPECT_EQ(tess.multiDrawPrimitives, 2);
    // The 1000th distinct range flushes the batch before it is queued.
    tess.multiDrawPrimitives = MAX_MULTIDRAW_PRIMITIVES;
    // With no copied geometry left, the run counted below comes from the queued ranges alone: they
    // are enough to make a flush draw.
    tess.numIndexes = tess.numVertexes = 0;
    ASSERT_TRUE(Tess_SurfaceVBO(tess.vbo, tess.ibo, 3, 5000));
    EXPECT_EQ(iteratorRuns, 1);
    EXPECT_EQ(tess.multiDrawPrimitives, 1);
    tess.multiDrawPrimitives = 0;

    // No buffers, or a batch that must copy: refused.
    EXPECT_FALSE(Tess_SurfaceVBO(nullptr, tess.ibo, 3, 0));
    // The sixth argument is true here and false in Begin(); it alone makes the same buffers
    // unacceptable.
    Tess_Begin(&CountingIterator, nullptr, nullptr, nullptr, true, true, -1, 0);
    EXPECT_FALSE(Tess_SurfaceVBO(tess.vbo, tess.ibo, 3, 0));
}

// Worked for 0.1 = 1.6 * 2^-4: the biased exponent is -4 + 15 = 11, giving 0x2C00, and the
// fraction 0.6 * 1024 = 614.4 is cut to 614 = 0x266, together 0x2E66. 65504 is the largest finite
// half; larger magnitudes become infinity with their sign kept.
TEST_F(Tessellator, HalfFloatsTruncateTheirMantissa) {
    const struct {
        float in;
        uint16_t out;
    } cases[] = {
        {0.0f, 0x0000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {0.5f, 0x3800},
        // 1/3 rounds up to 0x3555 when rounded; truncation keeps 0x3555 too: use 0.1.
        {0.1f, 0x2E66}, {65504.0f, 0x7BFF}, {1.0e6f, 0x7C00}, {-1.0e6f, 0xFC00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(R_HalfTruncate(c.in), c.out);
    }
}

TEST_F(Tessellator, WorldSurfacesCopyTheirVertexesWithoutStaticBuffers) {
    worldVertex_t verts[3] = {};
    for (int i = 0; i < 3; ++i) {
        verts[i].xyz[0] = static_cast<float>(i);
        verts[i].st[0] = 0.5f;
        verts[i].lightmap[1] = 0.25f;
        verts[i].color[2] = 200;
        verts[i].qtangent[3] = 32767;
    }
    // The uneven order 0, 2, 1 shows whether indexes are copied in sequence.
    worldTriangle_t tri{{0, 2, 1}, 0};
    faceSurface_t face{};
    face.surfaceType = SF_FACE;
    face.numVerts = 3;
    face.verts = verts;
    face.numTriangles = 1;
    face.triangles = &tri;
    Begin();
    // The quad takes vertexes 0 to 3 first, so the face's indexes must be shifted by 4: 0, 2, 1
    // become 4, 6, 5, and the face's vertex 2 lands at tess.verts[6].
    AddQuad();
    Tess_Surface(reinterpret_cast<const int32_t*>(&face.surfaceType));
    EXPECT_EQ(tess.numVertexes, 7);
    EXPECT_EQ(tess.numIndexes, 9);
    EXPECT_EQ(tess.indexes[7], 6u);
    EXPECT_EQ(tess.indexes[8], 5u);
    EXPECT_EQ(tess.verts[6].xyz[0], 2.0f);
    EXPECT_EQ(tess.verts[6].texCoords[0], R_HalfTruncate(0.5f));
    // One four-part coordinate carries both sets: st in parts 0 and 1, the lightmap in 2 and 3,
    // each as half floats. Colours and qtangents are copied unconverted.
    EXPECT_EQ(tess.verts[6].texCoords[3], R_HalfTruncate(0.25f));
    EXPECT_EQ(tess.verts[6].color[2], 200);
    EXPECT_EQ(tess.verts[6].qtangents[3], 32767);
    EXPECT_EQ(tess.attribBits, 0xFu);

    // An unknown surface kind is a bad surface: a notice, nothing added.
    LogCapture log;
    // The dispatcher gets a pointer to the surface's leading type value, so a bare integer is
    // enough to stand for an unknown kind.
    int32_t bad = 99;
    Tess_Surface(&bad);
    EXPECT_TRUE(log.Has("Bad surface tesselated.")) << log.Text();
    EXPECT_EQ(tess.numVertexes, 7);
}

TEST_F(Tessellator, SpritesFaceTheViewer) {
    trRefEntity_t sprite{};
    sprite.e.reType = RT_SPRITE;
    sprite.e.radius = 2;
    std::memset(sprite.e.materialColor, 200, 4);
    backEnd.currentEntity = &sprite;
    // Clearing the view puts its origin at 0, 0, 0, so a sprite's origin is also its direction
    // from the viewer.
    backEnd.viewParms = viewParms_t{};
    VectorSet(backEnd.viewParms.orientation.axis[0], 1, 0, 0);
    VectorSet(backEnd.viewParms.orientation.axis[1], 0, 1, 0);
    VectorSet(backEnd.viewParms.orientation.axis[2], 0, 0, 1);
    const int32_t entitySurface = SF_ENTITY;
    const struct {
        vec3_t origin;
        int vertexes;
        vec3_t first, third;
    } cases[] = {
        {{10, 0, 0}, 4, {10, 2, 2}, {10, -2, -2}},
        // Straight above: the view's up gives no left, so left is +x.
        {{0, 0, 5}, 4, {2, 2, 5}, {-2, -2, 5}},
        // At the view origin: nothing.
        {{0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin[0] + c.origin[2]);
        VectorCopy(c.origin, sprite.e.origin);
        Begin();
        Tess_Surface(&entitySurface);
        ASSERT_EQ(tess.numVertexes, c.vertexes);
        if (!c.vertexes) continue;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(tess.verts[0].xyz[k], c.first[k], 1e-5);
            EXPECT_NEAR(tess.verts[2].xyz[k], c.third[k], 1e-5);
        }
        EXPECT_EQ(tess.verts[1].color[0], 200);
        EXPECT_EQ(tess.numIndexes, 6);
        tess.numIndexes = tess.numVertexes = 0;
    }
    // Models are no sprites.
    sprite.e.reType = RT_MODEL;
    // The last case left the sprite at the view origin, where even a sprite adds nothing; moving
    // it away makes the entity type the only reason for an empty batch.
    sprite.e.origin[0] = 10;
    Begin();
    Tess_Surface(&entitySurface);
    EXPECT_EQ(tess.numVertexes, 0);
    // The global must not keep pointing at the local sprite once the test returns.
    backEnd.currentEntity = nullptr;
}

} // namespace
