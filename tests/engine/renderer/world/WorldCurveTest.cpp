// Patch subdivision into grids and the closing of LoD cracks between grids.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/Hunk.h"
#include "engine/renderer/world/WorldTestHelpers.h"
#include "engine/renderer/world/tr_curve.h"

namespace {

// Fixture for grids kept on the heap. The tests put each grid that is still alive into made_, and
// TearDown frees them. Stitching and insertion can replace a grid, so the pointer to register is
// the one held after those calls.
class WorldCurve : public WorldTest::WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        // The grids must come from the heap for R_FreeGridSurface in TearDown to take them back
        // one at a time.
        R_SetGridsOnHeap(true);
    }
    void TearDown() override {
        // The grids go first, while the base fixture is still up.
        for (gridSurface_t* g : made_)
            R_FreeGridSurface(g);
        WorldFixture::TearDown();
    }
    // A heap grid, freed by the fixture.
    gridSurface_t* Subdivide(int width, int height, const std::vector<std::array<float, 3>>& points) {
        // The points lie row by row, width to a row, and must number width * height. Fields other
        // than position and texture coordinates are zero.
        std::vector<worldVertex_t> ctrl(points.size());
        for (size_t i = 0; i < points.size(); i++) {
            memset(&ctrl[i], 0, sizeof(ctrl[i]));
            for (int k = 0; k < 3; k++)
                ctrl[i].xyz[k] = points[i][k];
            ctrl[i].st[0] = points[i][0] / 64;
            ctrl[i].st[1] = points[i][1] / 64;
        }
        gridSurface_t* g = R_SubdividePatchToGrid(width, height, ctrl.data());
        made_.push_back(g);
        return g;
    }
    // A heap grid of one row of points along x at the given positions, and a
    // second row 64 units further along y.
    gridSurface_t* Strip(const std::vector<float>& xs, float y0 = 0) {
        int width = static_cast<int>(xs.size());
        // Built by hand, without R_SubdividePatchToGrid, so that the columns stand exactly where a
        // test wants them. The grid is not put into made_, because the caller may pass it to a
        // function that replaces it.
        auto* g = static_cast<gridSurface_t*>(Hunk::AllocZeroed(sizeof(gridSurface_t)));
        g->surfaceType = SF_GRID;
        g->width = width;
        g->height = 2;
        g->numVerts = width * 2;
        g->verts = static_cast<worldVertex_t*>(Hunk::AllocZeroed(g->numVerts * sizeof(worldVertex_t)));
        g->widthLodError = static_cast<float*>(Hunk::AllocZeroed(width * sizeof(float)));
        g->heightLodError = static_cast<float*>(Hunk::AllocZeroed(2 * sizeof(float)));
        // Two triangles for each cell of the single strip: 5 columns give 8. Their indexes stay
        // zero, as the tests that use strips look at points and errors.
        g->numTriangles = 2 * (width - 1);
        g->triangles = static_cast<worldTriangle_t*>(Hunk::AllocZeroed(g->numTriangles * sizeof(worldTriangle_t)));
        for (int r = 0; r < 2; r++) {
            for (int c = 0; c < width; c++) {
                g->verts[r * width + c].xyz[0] = xs[c];
                g->verts[r * width + c].xyz[1] = y0 + 64.0f * r;
            }
        }
        // Each column gets a value of its own (0.5, 1.5, 2.5, ...), so a test can tell which
        // column an error was copied from.
        for (int c = 0; c < width; c++)
            g->widthLodError[c] = 0.5f + c;
        return g;
    }
    std::vector<gridSurface_t*> made_;
};

// 3 x 3 control points 64 apart; raise lifts the middle column in z.
std::vector<std::array<float, 3>> Raised(float raise, bool turned = false) {
    // With turned set, the middle row is lifted in place of the middle column, which makes the
    // curve run along y.
    std::vector<std::array<float, 3>> points;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++)
            points.push_back({64.0f * i, 64.0f * j, (turned ? j : i) == 1 ? raise : 0.0f});
    }
    return points;
}

TEST_F(WorldCurve, SubdivisionFollowsTheCurve) {
    struct Case {
        const char* name;
        const char* subdivisions;
        float raise;
        bool turned;
        int width, height;
        std::vector<float> columnErrors;
    };
    // With a raise of 20 the curve passes 10 above the chord. That exceeds 4, so the patch is
    // split once, and the middle column's error is 1/10 = 0.1. The quarter columns then lie 2.47
    // off their shorter chords, under the limit, with error 1/2.47 = 0.4049. The straight
    // direction shrinks to its two end rows, as does the flat patch both ways.
    const Case cases[] = {
        {"flat", "4", 0, false, 2, 2, {0, 0}},
        {"split once", "4", 20, false, 5, 2, {0, 0.4049f, 0.1f, 0.4049f, 0}},
        {"turned: transposed and mirrored", "4", 20, true, 5, 2, {0, 0.4049f, 0.1f, 0.4049f, 0}},
        {"split until flat", "0", 20, false, 17, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set("r_subdivisions", c.subdivisions);
        // The turned patch is expected with the same width and height as the plain one: the curved
        // direction ends up along the width in both cases.
        const gridSurface_t* g = Subdivide(3, 3, Raised(c.raise, c.turned));
        ASSERT_EQ(c.width, g->width);
        ASSERT_EQ(c.height, g->height);
        EXPECT_EQ(c.width * c.height, g->numVerts);
        EXPECT_EQ(2 * (c.width - 1) * (c.height - 1), g->numTriangles);
        for (size_t i = 0; i < c.columnErrors.size(); i++)
            EXPECT_NEAR(c.columnErrors[i], g->widthLodError[i], 1e-4) << i;
        for (int i = 0; i < g->height; i++)
            EXPECT_EQ(0, g->heightLodError[i]);
        // Corners stay where they were; the middle lies on the curve.
        float maxZ = 0;
        for (int i = 0; i < g->numVerts; i++)
            maxZ = std::max(maxZ, g->verts[i].xyz[2]);
        // The middle control point counts for half at the centre of a quadratic curve: 0/4 + 20/2
        // + 0/4 = 10. The bounds follow the finished points, not the control points, whose top
        // would be 20.
        EXPECT_FLOAT_EQ(c.raise / 2, maxZ);
        EXPECT_FLOAT_EQ(0, g->bounds[0][2]);
        EXPECT_FLOAT_EQ(c.raise / 2, g->bounds[1][2]);
    }
}

TEST_F(WorldCurve, TurnedPatchDrawsTheSamePoints) {
    const gridSurface_t* a = Subdivide(3, 3, Raised(20));
    const gridSurface_t* b = Subdivide(3, 3, Raised(20, true));
    // b's rows run along the original y: its column c is a's curve again.
    for (int c = 0; c < 5; c++) {
        // Along row 0 the heights are 0, 7.5, 10, 7.5, 0 in both grids. They are symmetrical, so
        // the mirroring of the turned patch does not change them.
        float za = a->verts[c].xyz[2];
        float zb = b->verts[c].xyz[2];
        EXPECT_FLOAT_EQ(za, zb) << c;
    }
}

TEST_F(WorldCurve, TrianglesAndNormals) {
    const gridSurface_t* g = Subdivide(3, 3, Raised(0));
    ASSERT_EQ(2, g->numTriangles);
    // Vertices 0 and 1 form the first row and 2 and 3 the second. The two triangles share the
    // diagonal from 1 to 2 and have the same winding.
    const int expected[2][3] = {{0, 2, 1}, {1, 2, 3}};
    for (int t = 0; t < 2; t++) {
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(expected[t][k], g->triangles[t].indexes[k]);
    }
    // A flat patch in z = 0 faces +z or -z everywhere, all the same way.
    for (int i = 0; i < 4; i++) {
        // Which side the patch faces is left open here, so the sign is dropped; the next check
        // requires the same sign at each corner.
        EXPECT_FLOAT_EQ(1, std::fabs(g->verts[i].normal[2]));
        EXPECT_EQ(g->verts[0].normal[2], g->verts[i].normal[2]);
        float q = 0;
        for (int16_t c : g->verts[i].qtangent)
            q += (c / 32767.0f) * (c / 32767.0f);
        EXPECT_NEAR(1, q, 1e-3);
    }
    // All points in one place: no neighbour direction, the default normal.
    const gridSurface_t* point = Subdivide(3, 3, std::vector<std::array<float, 3>>(9, {5, 5, 5}));
    for (int i = 0; i < point->numVerts; i++) {
        EXPECT_FLOAT_EQ(0, point->verts[i].normal[0]);
        EXPECT_FLOAT_EQ(1, point->verts[i].normal[2]);
    }
}

TEST_F(WorldCurve, CylinderNormalsWrapAcrossTheSeam) {
    // A ring of radius 64 about z: the first and last columns coincide.
    std::vector<std::array<float, 3>> ring;
    // The outline leaves the seam towards (0, 64) and comes back to it from (0, -64). Normals
    // worked out from one side alone would therefore differ by 90 degrees between the first and
    // last column. They agree only when each takes the neighbour across the seam into account.
    const float angles[5] = {0, 90, 180, 270, 360};
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 5; i++) {
            float a = angles[i] * static_cast<float>(M_PI) / 180;
            ring.push_back({64 * std::cos(a), 64 * std::sin(a), 32.0f * j});
        }
    }
    const gridSurface_t* g = Subdivide(5, 3, ring);
    int last = g->width - 1;
    for (int r = 0; r < g->height; r++) {
        const float* n0 = g->verts[r * g->width].normal;
        const float* n1 = g->verts[r * g->width + last].normal;
        // A small tolerance is needed because the cosine and sine of 360 degrees do not come out
        // exactly as those of 0.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(n0[k], n1[k], 1e-4) << r;
    }
}

TEST_F(WorldCurve, StitchingClosesCracksOneAtATime) {
    bspSurface_t surfaces[2] = {};
    gridSurface_t* fine = Strip({0, 32, 64, 96, 128});
    gridSurface_t* coarse = Strip({0, 64, 128});
    // A surface refers to its grid through the address of surfaceType, and the casts back to
    // gridSurface_t below depend on that being the grid's first member.
    surfaces[0].data = &fine->surfaceType;
    surfaces[1].data = &coarse->surfaceType;
    // The fine strip has 32 between 0 and 64, which the coarse one lacks. One call adds one column
    // and returns 1, although 96 is missing as well; a caller repeats the call until it returns 0.
    EXPECT_EQ(1, R_StitchPatchCracks(surfaces, 0, 1));
    // The widened grid is a new one stored in the surface, so it is read back from there and
    // coarse is not used again.
    auto* g = reinterpret_cast<gridSurface_t*>(surfaces[1].data);
    ASSERT_EQ(4, g->width);
    EXPECT_FLOAT_EQ(32, g->verts[1].xyz[0]);
    // The new column's other row lies halfway between its neighbours.
    EXPECT_FLOAT_EQ(32, g->verts[4 + 1].xyz[0]);
    // The new column takes the error of the point it copies (1.5), so both grids have the same
    // value at the shared point.
    EXPECT_FLOAT_EQ(fine->widthLodError[1], g->widthLodError[1]);
    EXPECT_EQ(0, g->lodStitched);
    EXPECT_EQ(1, R_StitchPatchCracks(surfaces, 0, 1));
    g = reinterpret_cast<gridSurface_t*>(surfaces[1].data);
    // The second call has added 96, and both strips now have the columns 0, 32, 64, 96, 128. The
    // third call finds nothing to do.
    ASSERT_EQ(5, g->width);
    EXPECT_FLOAT_EQ(96, g->verts[3].xyz[0]);
    EXPECT_EQ(0, R_StitchPatchCracks(surfaces, 0, 1));
    made_.push_back(fine);
    made_.push_back(g);
}

TEST_F(WorldCurve, StitchingEdgeCases) {
    struct Case {
        const char* name;
        std::vector<float> grid1, grid2;
        int expected;
    };
    // Two points match when they are within 0.1 of each other. 64.09 matches 64, so 32 is inserted
    // between the ends; 64.11 leaves no common segment. In the folded case 0 and 32.05 do match
    // with 32 between them, yet nothing is inserted, because 32 and 32.05 count as merged.
    const Case cases[] = {
        {"same points, no crack", {0, 64, 128}, {0, 64, 128}, 0},
        {"within 0.1 matches", {0, 32, 64.09f}, {0, 64}, 1},
        {"past 0.1 does not", {0, 32, 64.11f}, {0, 64}, 0},
        // A folded edge (two interior points together) is no source.
        {"folded edge", {0, 32, 32.05f, 64, 128}, {0, 32.05f, 128}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bspSurface_t surfaces[2] = {};
        gridSurface_t* a = Strip(c.grid1);
        gridSurface_t* b = Strip(c.grid2);
        surfaces[0].data = &a->surfaceType;
        surfaces[1].data = &b->surfaceType;
        EXPECT_EQ(c.expected, R_StitchPatchCracks(surfaces, 0, 1));
        made_.push_back(a);
        // The second grid may have been replaced, so the pointer in the surface is registered, not
        // b.
        made_.push_back(reinterpret_cast<gridSurface_t*>(surfaces[1].data));
    }
    // The float nearest 0.1 lies above the double 0.1.
    bspSurface_t surfaces[2] = {};
    gridSurface_t* a = Strip({0, 32, 64});
    gridSurface_t* b = Strip({0, 64});
    // With two columns, vertices 1 and 3 are the column at x = 64 in both rows. The end at 0 still
    // matches, but both ends must match for the point at 32 to be inserted.
    b->verts[1].xyz[2] = b->verts[3].xyz[2] = 0.1f;
    surfaces[0].data = &a->surfaceType;
    surfaces[1].data = &b->surfaceType;
    EXPECT_EQ(0, R_StitchPatchCracks(surfaces, 0, 1));
    made_.push_back(a);
    made_.push_back(reinterpret_cast<gridSurface_t*>(surfaces[1].data));
}

TEST_F(WorldCurve, FullGridsAreNotWidened) {
    std::vector<float> wide;
    // The columns at 0 and 128 match the ends of the fine strip, whose point at 64 would fit
    // between them. The size limit is what refuses it.
    for (int i = 0; i < MAX_GRID_DIM; i++)
        wide.push_back(i * 128.0f);
    bspSurface_t surfaces[2] = {};
    gridSurface_t* fine = Strip({0, 64, 128});
    gridSurface_t* full = Strip(wide);
    surfaces[0].data = &fine->surfaceType;
    surfaces[1].data = &full->surfaceType;
    EXPECT_EQ(0, R_StitchPatchCracks(surfaces, 0, 1));
    // A refused insertion returns null and leaves the grid as it was, so full is still the one to
    // free.
    EXPECT_EQ(nullptr, R_InsertGridColumn(full, 1, 0, full->verts[0].xyz, 0));
    EXPECT_EQ(full, reinterpret_cast<gridSurface_t*>(surfaces[1].data));
    made_.push_back(fine);
    made_.push_back(full);
}

TEST_F(WorldCurve, RowInsertion) {
    gridSurface_t* g = Strip({0, 64, 128});
    const vec3_t p = {0, 30, 7};
    // Row 1 goes in between the rows at y = 0 and y = 64. Its column 0 takes p exactly, and the
    // other columns are averaged from the rows on either side.
    gridSurface_t* taller = R_InsertGridRow(g, 1, 0, p, 0.25f);
    ASSERT_NE(nullptr, taller);
    // The result is registered in place of g, which must not be used after a successful insertion.
    made_.push_back(taller);
    ASSERT_EQ(3, taller->height);
    ASSERT_EQ(3, taller->width);
    // With a width of 3 the new row begins at vertex 3 and the former second row moves to vertex
    // 6.
    EXPECT_FLOAT_EQ(30, taller->verts[3].xyz[1]);
    EXPECT_FLOAT_EQ(7, taller->verts[3].xyz[2]);
    // Column 1 of the new row is the midpoint of its neighbours.
    EXPECT_FLOAT_EQ(32, taller->verts[4].xyz[1]);
    EXPECT_FLOAT_EQ(64, taller->verts[4].xyz[0]);
    EXPECT_FLOAT_EQ(0.25f, taller->heightLodError[1]);
    // Inserting a row adds an entry to the height errors and leaves the width errors alone: column
    // 1 keeps 0.5 + 1.
    EXPECT_FLOAT_EQ(1.5f, taller->widthLodError[1]);
    EXPECT_FLOAT_EQ(64, taller->verts[6 + 1].xyz[1]);
}

TEST_F(WorldCurve, SharedEdgesShareTheirLodErrors) {
    // Three strips in a row along y, each sharing an edge with the next; the
    // last is in another LoD group.
    bspSurface_t surfaces[5] = {};
    gridSurface_t* first = Strip({0, 32, 64, 96, 128}, 0);
    gridSurface_t* second = Strip({0, 32, 64, 96, 128}, 64);
    gridSurface_t* third = Strip({0, 32, 64, 96, 128}, 128);
    gridSurface_t* apart = Strip({0, 32, 64, 96, 128}, 64);
    // Strip leaves the radius at 0, so a different value is enough to put this grid in another
    // group, even though it lies exactly where the second strip does.
    apart->lodRadius = 5;
    // Of the same group as the first but far from it.
    gridSurface_t* far = Strip({0, 32, 64, 96, 128}, 1000);
    // The first strip keeps the errors 0.5 to 4.5 while the others start at zero, so a nonzero
    // value found later must have come from the first.
    for (gridSurface_t* g : {second, third, apart, far}) {
        for (int c = 0; c < g->width; c++) g->widthLodError[c] = 0;
    }
    gridSurface_t* grids[5] = {first, second, third, apart, far};
    for (int i = 0; i < 5; i++) {
        surfaces[i].data = &grids[i]->surfaceType;
        made_.push_back(grids[i]);
    }
    // The first strip meets the second at y = 64 and the second meets the third at y = 128. The
    // interior errors 1.5, 2.5 and 3.5 therefore reach the third strip in two steps.
    R_FixAllSharedPatchLodErrors(surfaces, 5);
    for (int c = 1; c < 4; c++) {
        SCOPED_TRACE(c);
        EXPECT_FLOAT_EQ(first->widthLodError[c], second->widthLodError[c]);
        // Passed on from the second strip, which shares nothing with the first.
        EXPECT_FLOAT_EQ(first->widthLodError[c], third->widthLodError[c]);
        EXPECT_FLOAT_EQ(0, apart->widthLodError[c]);
        EXPECT_FLOAT_EQ(0, far->widthLodError[c]);
    }
    // The corners of an edge are not interior points: left as they were.
    EXPECT_FLOAT_EQ(0, second->widthLodError[0]);
    // Each grid ends up marked as done, including the two that had no partner.
    for (gridSurface_t* g : grids) EXPECT_EQ(2, g->lodFixed);
}

TEST_F(WorldCurve, MergedPoints) {
    // 32 and 32.05 are closer than the matching distance of 0.1, so they count as one point.
    gridSurface_t* folded = Strip({0, 32, 32.05f, 64});
    gridSurface_t* plain = Strip({0, 32, 64, 96});
    EXPECT_TRUE(R_GridRowHasMergedPoints(folded, 0));
    EXPECT_FALSE(R_GridRowHasMergedPoints(plain, 0));
    EXPECT_FALSE(R_GridColumnHasMergedPoints(plain, 0));
    made_.push_back(folded);
    made_.push_back(plain);
}

TEST_F(WorldCurve, NeighbouringPatchesOfAMapAreStitched) {
    // Two patches meeting at y = 128, both bent along x by the same curve on
    // the shared edge; the first bends more on its far side, so it is split
    // more finely and the second needs its points on the shared edge.
    std::vector<TestSupport::Vec3> a, b;
    // On the shared edge both patches have a middle control point at 16. The first rises to 80 on
    // its far side, and since a split applies to a whole column, its shared edge gets the extra
    // points too.
    const float raiseA[3] = {80, 40, 16};
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) {
            a.push_back({64.0f * i, 64.0f * j, i == 1 ? raiseA[j] : 0.0f});
            b.push_back({64.0f * i, 128 + 64.0f * j, i == 1 ? 16.0f : 0.0f});
        }
    }
    TestSupport::MapBuilder map;
    map.AddShader("textures/curve", 0, 1);
    // Both patches are given the same LoD bounds, which puts them in one LoD group.
    map.AddPatchWithLod(0, 3, 3, a, {0, 0, 0}, {128, 256, 80});
    map.AddPatchWithLod(0, 3, 3, b, {0, 0, 0}, {128, 256, 80});
    map.file.entities = TestSupport::WorldspawnEntity();
    map.BuildTree({-512, -512, -512}, {512, 512, 512}, {});
    map.AddWorldModel({-512, -512, -512}, {512, 512, 512});
    for (const char* stitch : {"1", "0"}) {
        SCOPED_TRACE(stitch);
        // The world state is reset before each pass, since the same map is loaded twice.
        R_InitWorldState();
        // Must be set before the load, because stitching happens while the map's surfaces are
        // being loaded.
        Set("r_stitchCurves", stitch);
        Load(map.Bytes());
        const auto* ga = reinterpret_cast<const gridSurface_t*>(World().surfaces[0].data);
        const auto* gb = reinterpret_cast<const gridSurface_t*>(World().surfaces[1].data);
        int shared = 0;
        for (int i = 0; i < ga->width; i++) {
            // The last row of the first patch and the first row of the second both lie at y = 128.
            // Each pair of points within 0.01 on all three axes counts as shared.
            const float* p = ga->verts[(ga->height - 1) * ga->width + i].xyz;
            for (int k = 0; k < gb->width; k++) {
                const float* q = gb->verts[k].xyz;
                if (std::fabs(q[0] - p[0]) < 0.01f && std::fabs(q[1] - p[1]) < 0.01f && std::fabs(q[2] - p[2]) < 0.01f)
                    shared++;
            }
        }
        if (stitch[0] == '1') {
            // Equal widths alone would not prove a closed edge; the shared count shows that each
            // point has its partner.
            EXPECT_EQ(ga->width, gb->width);
            EXPECT_EQ(ga->width, shared);
        } else {
            // Without stitching the second patch has fewer columns. Its points still all lie on
            // the first patch's edge, so the surplus points of the first are the crack.
            EXPECT_LT(gb->width, ga->width);
            EXPECT_EQ(gb->width, shared);
        }
    }
}

} // namespace
