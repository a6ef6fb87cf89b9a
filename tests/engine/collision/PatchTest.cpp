// Facet sets of patches and triangle soups, the facet plane table and the
// winding library.
#include "engine/collision/Patch.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/collision/CollisionModel.h"
#include "engine/collision/CollisionTestHelpers.h"
#include "engine/collision/Winding.h"

namespace {

using CollisionTest::CollisionFixture;
using CollisionTest::Point;

// Turns control grids and triangle lists into facet sets and checks their facets, borders and
// bounds, then tests the plane lookup and the polygon clipping on their own. Facets name their
// planes by number. Planes are shared through one global table, so the tests that check numbers or
// counts reset it first. Refused input is seen as the message of a drop, caught by the shared
// fixture.
class Facets : public CollisionFixture {
protected:
    // Returns x, y, z triples row by row, so point (i, j) starts at (j * width + i) * 3. Both
    // sizes must be above 1, since the step divides by one less.
    static std::vector<float> Grid(int width, int height, float (*z)(float x, float y), float size = 64) {
        std::vector<float> points;
        for (int j = 0; j < height; j++) {
            for (int i = 0; i < width; i++) {
                float x = size * i / (width - 1), y = size * j / (height - 1);
                points.insert(points.end(), {x, y, z(x, y)});
            }
        }
        return points;
    }
    // The result points into the vector, which must outlive its use and not grow meanwhile.
    static const vec3_t* Points(const std::vector<float>& v) { return reinterpret_cast<const vec3_t*>(v.data()); }
    static float Flat(float, float) { return 0; }
};

TEST_F(Facets, FlatPatchCollapsesToOneSquare) {
    std::vector<float> points = Grid(3, 3, Flat);
    cFacetSet_t* sc = CM_GeneratePatchFacets(3, 3, Points(points));
    ASSERT_EQ(1, sc->numFacets);
    const cFacet_t& f = sc->facets[0];
    // Four edge borders, no bevel (the edges are axial and the axial planes
    // are the borders or the surface), then the surface plane.
    ASSERT_EQ(5, f.numBorders);
    EXPECT_EQ(f.surfacePlane, f.borderPlanes[4]);
    EXPECT_TRUE(f.borderInward[4]);
    // Either direction of the normal is accepted, hence the absolute value.
    EXPECT_EQ(1.0f, std::fabs(sc->planes[f.surfacePlane].plane[2]));
    for (int k = 0; k < 4; k++) EXPECT_EQ(0, sc->planes[f.borderPlanes[k]].plane[2]) << k;
    // The bounds are the points' own, widened by 1 on each side: 0 to 64 becomes -1 to 65, and the
    // flat z becomes -1 to 1.
    EXPECT_EQ(-1, sc->bounds[0][0]);
    EXPECT_EQ(65, sc->bounds[1][1]);
    EXPECT_EQ(-1, sc->bounds[0][2]);
    EXPECT_EQ(1, sc->bounds[1][2]);
}

TEST_F(Facets, CurvedPatchGetsSubdividedAndBevelled) {
    // Raises the middle row and column, five of the nine points. Comparing with == works because
    // 64 * 1 / 2 is exactly 32.
    std::vector<float> points = Grid(3, 3, [](float x, float y) { return (x == 32 || y == 32) ? 64.0f : 0.0f; });
    cFacetSet_t* sc = CM_GeneratePatchFacets(3, 3, Points(points));
    // Without subdivision a 3 by 3 grid has only 2 * 2 = 4 squares.
    EXPECT_GT(sc->numFacets, 4);
    for (int i = 0; i < sc->numFacets; i++) {
        const cFacet_t& f = sc->facets[i];
        ASSERT_GE(f.numBorders, 4);
        ASSERT_LE(f.numBorders, MAX_FACET_BORDERS);
        EXPECT_EQ(f.surfacePlane, f.borderPlanes[f.numBorders - 1]);
        for (int k = 0; k < f.numBorders; k++) {
            EXPECT_GE(f.borderPlanes[k], 0);
            EXPECT_LT(f.borderPlanes[k], sc->numPlanes);
        }
    }
}

TEST_F(Facets, BadPatchSizesAreRefused) {
    std::vector<float> points(131 * 5 * 3, 0.0f);
    // 131 is odd, so it passes the check for even sizes and reaches the size limit.
    struct Case {
        int width, height;
        const char* message;
    } cases[] = {
        {2, 3, "CM_GeneratePatchFacets: bad parameters: (2, 3, "},
        {3, -1, "CM_GeneratePatchFacets: bad parameters: (3, -1, "},
        {4, 5, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {3, 4, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {131, 3, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
        {3, 131, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
    };
    for (const Case& c : cases) {
        std::string drop = DropOf([&] { CM_GeneratePatchFacets(c.width, c.height, Points(points)); });
        // Only the start is compared; whatever follows the sizes in the first message is left
        // open.
        EXPECT_EQ(0u, drop.find(c.message)) << drop;
    }
}

TEST_F(Facets, SubdivisionStopsAtTheGridSize) {
    // A control point far off the line would be split for ever.
    std::vector<float> points = Grid(3, 3, Flat);
    // Index 14 is the z of the centre point; 5 and 23 are those of the middle points in rows 0 and
    // 2. The whole middle column is lifted, so the patch bends along its width.
    points[(1 * 3 + 1) * 3 + 2] = 1e30f;
    points[(0 * 3 + 1) * 3 + 2] = 1e30f;
    points[(2 * 3 + 1) * 3 + 2] = 1e30f;
    EXPECT_EQ("CM_GeneratePatchFacets: subdivided grid is > MAX_GRID_SIZE",
              DropOf([&] { CM_GeneratePatchFacets(3, 3, Points(points)); }));
}

TEST_F(Facets, NotANumberNeverLoops) {
    std::vector<float> points = Grid(3, 3, Flat);
    for (float& v : points) v = std::nanf("");
    // Either a clean drop or an empty set: never a hang or a crash.
    cFacetSet_t* sc = nullptr;
    // A drop leaves sc null, so it is read only when the message is empty.
    std::string drop = DropOf([&] { sc = CM_GeneratePatchFacets(3, 3, Points(points)); });
    if (drop.empty()) {
        EXPECT_EQ(0, sc->numFacets);
    }
}

// A hexagonal tube: rows run around it, so after the transposition the grid
// wraps in width.
TEST_F(Facets, ClosedTubeWrapsInWidth) {
    const int around = 13, up = 3;
    std::vector<float> points;
    for (int j = 0; j < around; j++) {
        for (int i = 0; i < up; i++) {
            // Even rows lie on the six corners and odd rows between a corner and the next. Row 11
            // runs from corner 5 back to corner 0.
            int corner = j / 2, next = (corner + 1) % 6;
            float a0 = static_cast<float>(corner * M_PI / 3), a1 = static_cast<float>(next * M_PI / 3);
            float x, y;
            if (j % 2 == 0) {
                x = 128 * std::cos(a0);
                y = 128 * std::sin(a0);
            } else {
                // Half of each corner's 128 gives the midpoint of the side, so each side is flat
                // and ends up as one facet.
                x = 64 * (std::cos(a0) + std::cos(a1));
                y = 64 * (std::sin(a0) + std::sin(a1));
            }
            // The last row must equal row 0 exactly for the tube to close; the cosine and sine of
            // a rounded full turn need not give that.
            if (j == around - 1) {
                x = 128;
                y = 0;
            }
            points.insert(points.end(), {x, y, 64.0f * i});
        }
    }
    cFacetSet_t* sc = CM_GeneratePatchFacets(up, around, Points(points));
    ASSERT_EQ(6, sc->numFacets);
    // Column 0's left border is the last column's surface; the right border
    // of the last column is column 0's.
    EXPECT_EQ(sc->facets[5].surfacePlane, sc->facets[0].borderPlanes[3]);
    EXPECT_EQ(sc->facets[0].surfacePlane, sc->facets[5].borderPlanes[1]);
    EXPECT_FALSE(sc->facets[0].borderNoAdjust[3]);
}

TEST_F(Facets, TriangleSoupFacetsAndTheirBoundsLimit) {
    // Winding bounds start at +-65535, so a facet beyond x = 65535 + 131072
    // spans more than 131072 units and is invalid.
    struct Case {
        float x;
        int facets;
    } cases[] = {{0, 1}, {190000, 1}, {200000, 0}, {-200000, 0}};
    // The triangle has no width in x, so its span comes from the start values. At 190000 it runs
    // from 65535 to 190000, or 124465, and is valid; at 200000 it is 134465, too much.
    for (const Case& c : cases) {
        vec3_t verts[3];
        Point(verts[0], c.x, 0, 0);
        Point(verts[1], c.x, 64, 0);
        Point(verts[2], c.x, 0, 64);
        int indexes[3] = {0, 1, 2};
        cFacetSet_t* sc = CM_GenerateTriangleSoupCollide(3, verts, 3, indexes);
        EXPECT_EQ(c.facets, sc->numFacets) << c.x;
    }
}

TEST_F(Facets, DegenerateTrianglesMakeNoFacet) {
    vec3_t verts[4];
    Point(verts[0], 0, 0, 0);
    Point(verts[1], 64, 0, 0);
    Point(verts[2], 128, 0, 0);
    Point(verts[3], 0, 64, 0);
    // The first triangle lies on a line and has no plane, the second is sound, and the seventh
    // index is left over and ignored.
    int indexes[7] = {0, 1, 2, 0, 1, 3, 3};
    cFacetSet_t* sc = CM_GenerateTriangleSoupCollide(4, verts, 7, indexes);
    EXPECT_EQ(1, sc->numFacets);
    EXPECT_EQ(-1, sc->bounds[0][0]);
    // Vertex 2 belongs only to the refused triangle, yet its x of 128 still widens the bounds.
    EXPECT_EQ(129, sc->bounds[1][0]);
}

TEST_F(Facets, FindPlaneSharesAndRefuses) {
    CM_ResetPlaneTable();
    vec3_t a, b, c, d;
    Point(a, 0, 0, 5);
    Point(b, 10, 0, 5);
    Point(c, 20, 0, 5);
    Point(d, 0, 10, 5);
    // Three points on a line give -1 and leave the table as it was.
    EXPECT_EQ(-1, CM_FindPlane(a, b, c));
    EXPECT_EQ(0, CM_NumPlanes());
    int p = CM_FindPlane(a, b, d);
    EXPECT_EQ(0, p);
    EXPECT_EQ(p, CM_FindPlane(a, b, d));
    EXPECT_EQ(1, CM_NumPlanes());
    // The normal points down for this order of points. In signbits bit 2 stands for a negative z,
    // hence 4.
    EXPECT_EQ(-1, CM_PlaneAt(p).plane[2]);
    EXPECT_EQ(4, CM_PlaneAt(p).signbits);
    // The reversed triangle faces the other way: a new plane.
    EXPECT_EQ(1, CM_FindPlane(a, d, b));
    EXPECT_EQ(0, CM_PlaneAt(1).signbits);
    EXPECT_EQ(5, CM_PlaneAt(1).plane[3]);
}

TEST_F(Facets, PlaneHashSearchesNeighbouringChainsWithWrap) {
    CM_ResetPlaneTable();
    // The key is the whole part of the distance without its sign, wrapped at 8192. NaN and 1e20 do
    // not fit an int, and converting them directly would be undefined behaviour, yet they must
    // still give a valid chain.
    EXPECT_EQ(0, CM_PlaneHashKey(0.5f));
    EXPECT_EQ(0, CM_PlaneHashKey(-0.5f));
    EXPECT_EQ(8191, CM_PlaneHashKey(8191.99f));
    EXPECT_EQ(0, CM_PlaneHashKey(8192.0f));
    EXPECT_EQ(0, CM_PlaneHashKey(std::nanf("")));
    EXPECT_EQ(0, CM_PlaneHashKey(1e20f));

    // Starts as true so that false proves the call wrote it.
    bool flipped = true;
    const float high[4] = {0, 0, 1, 8191.99f};
    int p = CM_FindPlaneByEquation(high, flipped);
    EXPECT_FALSE(flipped);
    const float wrapped[4] = {0, 0, 1, 8192.0f}; // chain 0 finds chain 8191
    EXPECT_EQ(p, CM_FindPlaneByEquation(wrapped, flipped));
    const float low[4] = {0, 0, 1, 0.99f};
    int q = CM_FindPlaneByEquation(low, flipped);
    // Normal and distance are both negated, so this is the plane at distance 1 seen from behind,
    // within tolerance of the one at 0.99.
    const float next[4] = {0, 0, -1, -1.0f}; // chain 1, the opposite plane
    EXPECT_EQ(q, CM_FindPlaneByEquation(next, flipped));
    EXPECT_TRUE(flipped);
    EXPECT_EQ(2, CM_NumPlanes());
}

TEST_F(Facets, PlanesMatchBothWays) {
    const float plane[4] = {0.6f, 0.8f, 0, 12};
    struct Case {
        float eq[4];
        bool match, flipped;
    } cases[] = {
        {{0.6f, 0.8f, 0, 12}, true, false},
        {{0.60009f, 0.8f, 0, 12.019f}, true, false},
        {{-0.6f, -0.8f, 0, -12}, true, true},
        {{0.6f, 0.8f, 0, 12.03f}, false, false},
        {{0.6002f, 0.8f, 0, 12}, false, false},
        {{0.6f, 0.8f, 0, -12}, false, false},
    };
    // The normal tolerance lies between 0.00009 and 0.0002, the distance tolerance between 0.019
    // and 0.03. The last case negates the distance alone, which makes a different parallel plane,
    // not the opposite one. The flag starts wrong, so a match must set it.
    for (const Case& c : cases) {
        bool flipped = !c.flipped;
        EXPECT_EQ(c.match, CM_PlanesMatch(plane, c.eq, flipped)) << c.eq[0] << " " << c.eq[3];
        if (c.match) {
            EXPECT_EQ(c.flipped, flipped);
        }
    }
}

TEST_F(Facets, PointSideUsesTheEpsilon) {
    CM_ResetPlaneTable();
    const float eq[4] = {0, 0, 1, 10};
    bool flipped;
    int p = CM_FindPlaneByEquation(eq, flipped);
    vec3_t v;
    // The points lie 0.2 in front, 0.2 behind and 0.05 in front; the last is within the epsilon
    // and counts as on.
    Point(v, 0, 0, 10.2f);
    EXPECT_EQ(SIDE_FRONT, CM_PointSideOfPlane(v, p));
    Point(v, 0, 0, 9.8f);
    EXPECT_EQ(SIDE_BACK, CM_PointSideOfPlane(v, p));
    Point(v, 0, 0, 10.05f);
    EXPECT_EQ(SIDE_ON, CM_PointSideOfPlane(v, p));
    // Plane -1 means no plane: a point counts as on it, and no edge plane can be built from it.
    EXPECT_EQ(SIDE_ON, CM_PointSideOfPlane(v, -1));
    EXPECT_EQ(-1, CM_EdgePlane(-1, v, v));
}

TEST_F(Facets, DebugDrawingOfASelectedFacet) {
    std::vector<float> points = Grid(3, 3, Flat);
    cFacetSet_t* sc = CM_GeneratePatchFacets(3, 3, Points(points));
    cm.debugFacetSet = sc;
    cm.debugFacet = &sc->facets[0];
    // The callbacks capture nothing, so they can reach this list only because it is static. It
    // outlives the test and is cleared before use.
    static std::vector<int> colours;
    colours.clear();
    CM_DrawDebugSurface([](int colour, int numPoints, float*) {
        colours.push_back(colour);
        EXPECT_GE(numPoints, 3);
    });
    // The borders stand upright on the flat surface, which clips them from
    // both sides to nothing; the surface is drawn twice, as its last border
    // and on its own.
    EXPECT_EQ(2u, colours.size());
    for (int c : colours) EXPECT_EQ(4, c);
    cm.debugFacet = nullptr;
    colours.clear();
    CM_DrawDebugSurface([](int colour, int, float*) { colours.push_back(colour); });
    for (int c : colours) EXPECT_EQ(1, c);
    CM_ClearMap();
    EXPECT_EQ(nullptr, cm.debugFacetSet);
}

// ClipWinding works through the caller's pointer: it may leave the winding, replace it or set the
// pointer to null. The tests therefore use w, not an older copy, after a clip, and free it only
// when something is left.
class Windings : public CollisionFixture {
protected:
    // The square [-1, 1]^2 on z = 0.
    static winding_t* Square() {
        winding_t* w = NewWinding(4);
        Point(w->p[0], -1, -1, 0);
        Point(w->p[1], 1, -1, 0);
        Point(w->p[2], 1, 1, 0);
        Point(w->p[3], -1, 1, 0);
        // NewWinding reserves room but starts with a count of 0, so the count is set by hand.
        w->numpoints = 4;
        return w;
    }
};

TEST_F(Windings, ClipKeepsTheFrontPart) {
    vec3_t x = {1, 0, 0};
    {
        winding_t* w = Square();
        winding_t* original = w;
        ClipWinding(&w, x, -2, 0);
        EXPECT_EQ(original, w); // all in front: unchanged
        FreeWinding(w);
    }
    {
        winding_t* w = Square();
        ClipWinding(&w, x, 2, 0);
        EXPECT_EQ(nullptr, w); // all behind
    }
    {
        winding_t* w = Square();
        ClipWinding(&w, x, 0, 0);
        ASSERT_TRUE(w);
        // The two corners at x = 1 stay and two new points appear at x = 0.
        ASSERT_EQ(4, w->numpoints);
        int onPlane = 0;
        for (int i = 0; i < w->numpoints; i++) {
            EXPECT_GE(w->p[i][0], 0);
            onPlane += w->p[i][0] == 0;
        }
        EXPECT_EQ(2, onPlane);
        FreeWinding(w);
    }
    {
        // A slanted cut keeps a triangle plus the corner points in front.
        vec3_t n = {0.70710678f, 0.70710678f, 0};
        winding_t* w = Square();
        // Keeps x + y above about 0.707, so only the corner (1, 1) remains, joined by one cut
        // point on each of its two edges.
        ClipWinding(&w, n, 0.5f, 0);
        ASSERT_TRUE(w);
        EXPECT_EQ(3, w->numpoints);
        FreeWinding(w);
    }
}

TEST_F(Windings, PointLimit) {
    // Cutting one corner off a regular polygon adds one point.
    struct Case {
        int points;
        const char* drop;
    } cases[] = {
        {64, ""},
        {200, ""},
        {256, "ClipWinding: MAX_POINTS_ON_WINDING, can't workaround more, 257 > 256, maybe that's an issue on map side?"},
    };
    for (const Case& c : cases) {
        winding_t* w = NewWinding(c.points);
        for (int i = 0; i < c.points; i++) {
            double a = 2 * M_PI * i / c.points;
            Point(w->p[i], static_cast<float>(1000 * std::cos(a)), static_cast<float>(1000 * std::sin(a)), 0);
        }
        w->numpoints = c.points;
        // Keeps x up to 999.99. Only point 0, at x = 1000, is cut off, since with 256 points its
        // neighbours are already near 999.7. One point goes and two come, so 256 becomes 257.
        vec3_t n = {-1, 0, 0};
        std::string drop = DropOf([&] { ClipWinding(&w, n, -999.99f, 0); });
        EXPECT_EQ(c.drop, drop);
        if (drop.empty()) {
            ASSERT_TRUE(w);
            EXPECT_EQ(c.points + 1, w->numpoints);
            FreeWinding(w);
        } else {
            // After the drop the pointer is null, so there is nothing for the test to free.
            EXPECT_EQ(nullptr, w);
        }
    }
}

TEST_F(Windings, BaseWindingLiesOnThePlane) {
    const float normals[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0.6f, 0, 0.8f}};
    for (const auto& n : normals) {
        ScopedWinding w(BaseWindingForPlane(n, 100));
        ASSERT_EQ(4, w.w->numpoints);
        // The corners lie so far out that float rounding shows in the hundredths, hence the
        // tolerance.
        for (int i = 0; i < 4; i++) EXPECT_NEAR(100, DotProduct(w.w->p[i], n), 0.05f);
        vec3_t mins, maxs;
        GetWindingBounds(w.w, mins, maxs);
        EXPECT_GT(maxs[0] - mins[0] + maxs[1] - mins[1] + maxs[2] - mins[2], 65535 * 2);
    }
    vec3_t nan = {std::nanf(""), std::nanf(""), std::nanf("")};
    // No ordering comparison with NaN holds, so the search for the largest component finds no
    // axis.
    EXPECT_EQ("BaseWindingForPlane: no axis found", DropOf([&] { BaseWindingForPlane(nan, 0); }));
}

TEST_F(Windings, BoundsStartAtTheWorldSize) {
    winding_t* w = NewWinding(2);
    EXPECT_EQ(0, w->numpoints);
    vec3_t mins, maxs;
    // With no points the start values come back untouched, minimum above maximum. Points beyond
    // 65535 therefore cannot raise the minimum, which is what limits the facets in the triangle
    // soup test.
    GetWindingBounds(w, mins, maxs);
    EXPECT_EQ(65535, mins[0]);
    EXPECT_EQ(-65535, maxs[2]);
    FreeWinding(w);
}

} // namespace
