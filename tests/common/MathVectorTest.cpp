// Vectors, angles, boxes and planes against hand-worked values.
#include "common/Math.h"

#include <cfloat>
#include <cmath>
#include <vector>
#include <gtest/gtest.h>

#include "common/MathTestHelpers.h"

namespace {

// Keeps the largest relative error of the whole sweep and checks it once at the end, so a failure
// shows the worst case rather than thousands of lines.
TEST(ReciprocalSqrt, WithinToleranceOverTheFloatRange) {
    // Sweep every exponent with a few mantissas: one Newton step on the estimate must stay
    // within about 1e-6 of the exact value.
    double worst = 0.0;
    // Two steps multiply s by about 1.88, less than 2, so no power of two is skipped. Stopping
    // below 1e37 keeps s * 3.7 under 3.7e37, inside the float range.
    for (float s = FLT_MIN; s < 1e37f; s *= 1.37f) {
        for (float m : {1.0f, 1.1f, 1.5f, 1.999f, 3.7f}) {
            float x = s * m;
            double exact = 1.0 / std::sqrt(static_cast<double>(x));
            // The reference is computed in double, so its own rounding is far below the 1e-6 being
            // measured. Dividing by it makes the error relative, which lets tiny and huge inputs
            // share one limit.
            double err = std::fabs(ReciprocalSqrt(x) - exact) / exact;
            if (err > worst) worst = err;
        }
    }
    EXPECT_LT(worst, 1e-6);
}

TEST(VectorMath, LengthsAndDistances) {
    vec3_t a = {1, 2, 3}, b = {4, 6, 3};
    EXPECT_FLOAT_EQ(VectorLengthSquared(a), 14.0f);
    EXPECT_FLOAT_EQ(VectorLength(a), std::sqrt(14.0f));
    // The points differ by (3, 4, 0), so the squared distance is 9 + 16 = 25.
    EXPECT_FLOAT_EQ(DistanceSquared(a, b), 25.0f);
    EXPECT_FLOAT_EQ(Distance(a, b), 5.0f);
    vec3_t c;
    CrossProduct(a, b, c);
    // By hand: (2*3 - 3*6, 3*4 - 1*3, 1*6 - 2*4) = (-12, 9, -2). Small whole numbers are exact in
    // float, hence the tolerance of 0.
    EXPECT_TRUE(VecNear(c, {-12, 9, -2}, 0));
    EXPECT_FLOAT_EQ(DotProduct(c, a), 0.0f);
    VectorNegate(c);
    EXPECT_TRUE(VecNear(c, {12, -9, 2}, 0));
    vec3_t a2 = {1, 2, 3};
    EXPECT_TRUE(VectorCompare(a, a2));
    // VectorCompare must notice a difference of 0.0001 in a single component.
    a2[2] = 3.0001f;
    EXPECT_FALSE(VectorCompare(a, a2));
}

TEST(VectorMath, Normalize) {
    struct Case {
        vec3_t in;
        float length;
    };
    // The large and small rows have squared lengths of 9e30 and 9e-30. Both still fit a normal
    // float, so they must normalize as precisely as the everyday vectors.
    const Case cases[] = {
        {{3, 4, 0}, 5}, {{0, 0, -2}, 2}, {{1, 1, 1}, std::sqrt(3.0f)}, {{1e15f, -2e15f, 2e15f}, 3e15f},
        {{1e-15f, 2e-15f, -2e-15f}, 3e-15f},
    };
    for (const auto& c : cases) {
        vec3_t v;
        VectorCopy(c.in, v);
        // Lengths run from 3e-15 to 3e15, so an absolute tolerance would be meaningless for the
        // small ones and impossible for the large ones.
        EXPECT_TRUE(RelativeNear(VectorNormalize(v), c.length, 1e-6));
        for (int i = 0; i < 3; i++) EXPECT_NEAR(v[i], c.in[i] / c.length, 1e-6);

        vec3_t copy;
        EXPECT_TRUE(RelativeNear(VectorNormalizeCopy(c.in, copy), c.length, 1e-6));
        // Tolerance 0: the copying and the fast variant must give exactly the same floats as the
        // in-place one, not merely close ones.
        EXPECT_TRUE(ArraysNear(copy, v, 3, 0));

        vec3_t fast;
        VectorCopy(c.in, fast);
        VectorNormalizeFast(fast);
        EXPECT_TRUE(ArraysNear(fast, v, 3, 0));
    }

    vec3_t v = {3, 4, 0};
    VectorNormalize(v);
    EXPECT_TRUE(VecNear(v, {0.6f, 0.8f, 0}, 1e-6f));

    // Copy onto itself.
    vec3_t same = {0, 3, 4};
    EXPECT_TRUE(RelativeNear(VectorNormalizeCopy(same, same), 5, 1e-6));
    EXPECT_TRUE(VecNear(same, {0, 0.6f, 0.8f}, 1e-6f));
}

TEST(VectorMath, NormalizeZeroAndTiny) {
    // A squared length below the smallest normal float counts as zero rather than dividing by
    // an estimate of zero.
    const vec3_t zeros[] = {{0, 0, 0}, {1e-20f, 0, 0}, {0, -1e-22f, 1e-23f}};
    for (const auto& z : zeros) {
        vec3_t v;
        VectorCopy(z, v);
        EXPECT_EQ(VectorNormalize(v), 0.0f);
        // The two variants treat a zero length differently: in place the vector keeps its tiny
        // components, while the copy is overwritten with zeros, which the starting 7s make
        // visible.
        EXPECT_TRUE(ArraysNear(v, z, 3, 0));

        vec3_t out = {7, 7, 7};
        EXPECT_EQ(VectorNormalizeCopy(z, out), 0.0f);
        EXPECT_TRUE(VecNear(out, {0, 0, 0}, 0));
    }
}

TEST(VectorMath, Perpendicular) {
    struct Case {
        vec3_t in, out;
    };
    // A vector has many perpendiculars, but these rows fix one. For an axis input it is the first
    // axis on which the input is 0: x for (0, 0, 1), and y for (1, 0, 0).
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}},
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}},
        {{0, 0, -1}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        vec3_t p;
        VectorPerpendicular(p, c.in);
        EXPECT_TRUE(ArraysNear(p, c.out, 3, 1e-6f));
    }
    // For a slanted input no particular answer is fixed, only that it has unit length and stands
    // at a right angle. The input is normalized before the call.
    vec3_t in = {1, 2, 3}, p;
    VectorNormalize(in);
    VectorPerpendicular(p, in);
    EXPECT_NEAR(DotProduct(p, in), 0, 1e-6);
    EXPECT_NEAR(VectorLength(p), 1, 1e-6);
}

TEST(VectorMath, AnglesToVectors) {
    vec3_t angles = {0, 90, 0}, forward, right = {7, 7, 7}, up;
    // An output may be null when the caller doesn't need it; the other two must still be filled.
    AnglesToVectors(angles, forward, nullptr, up);
    EXPECT_TRUE(VecNear(forward, {0, 1, 0}, 1e-6f));
    EXPECT_TRUE(VecNear(up, {0, 0, 1}, 1e-6f));
    AnglesToVectors(angles, forward, right, up);
    // Facing +y with z up, right is +x, the cross product of forward and up. At zero angles right
    // is therefore -y.
    EXPECT_TRUE(VecNear(right, {1, 0, 0}, 1e-6f));

    // Pitch down 90: looking at the floor; roll 90 turns up into the old right.
    vec3_t down = {90, 0, 0};
    AnglesToVectors(down, forward, right, up);
    EXPECT_TRUE(VecNear(forward, {0, 0, -1}, 1e-6f));
    EXPECT_TRUE(VecNear(up, {1, 0, 0}, 1e-6f));
    vec3_t roll = {0, 0, 90};
    AnglesToVectors(roll, forward, right, up);
    EXPECT_TRUE(VecNear(forward, {1, 0, 0}, 1e-6f));
    // The same roll carries right down to -z, so the three vectors stay at right angles to each
    // other.
    EXPECT_TRUE(VecNear(right, {0, 0, -1}, 1e-6f));
    EXPECT_TRUE(VecNear(up, {0, -1, 0}, 1e-6f));
}

TEST(VectorMath, VectorToAngles) {
    struct Case {
        vec3_t dir, angles;
    };
    // Pitch is zero or negative and yaw runs from 0 up to 360. Looking up along (1, 0, 1) gives
    // -45, while looking down along (1, 0, -1) gives -315, the same turn as +45. Straight up and
    // down have no heading and get yaw 0. Length doesn't matter: (0, 2, 2) gives the same pitch as
    // (1, 0, 1).
    const Case cases[] = {
        {{0, 0, 1}, {-90, 0, 0}},   {{0, 0, -1}, {-270, 0, 0}}, {{0, -1, 0}, {0, 270, 0}},
        {{-1, 0, 0}, {0, 180, 0}},  {{1, 0, 0}, {0, 0, 0}},     {{0, 1, 0}, {0, 90, 0}},
        {{1, 1, 0}, {0, 45, 0}},    {{1, -1, 0}, {0, 315, 0}},  {{1, 0, 1}, {-45, 0, 0}},
        {{1, 0, -1}, {-315, 0, 0}}, {{0, 2, 2}, {-45, 90, 0}},
    };
    for (const auto& c : cases) {
        vec3_t a;
        VectorToAngles(c.dir, a);
        EXPECT_TRUE(ArraysNear(a, c.angles, 3, 1e-4f)) << VecText(c.dir, 3);
    }
}

TEST(VectorMath, RotatePointAroundAxis) {
    struct Case {
        vec3_t axis, point;
        float degrees;
        vec3_t out;
    };
    // Positive angles follow the right-hand rule: 90 degrees around z takes x to y, and around x
    // takes y to z. The part along the axis stays, as the 5 in the second row shows. The axes are
    // all unit vectors.
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}, 90, {0, 1, 0}},
        {{0, 0, 1}, {1, 0, 5}, 180, {-1, 0, 5}},
        {{1, 0, 0}, {0, 1, 0}, 90, {0, 0, 1}},
        {{0, 1, 0}, {3, 4, 5}, 0, {3, 4, 5}},
    };
    for (const auto& c : cases) {
        vec3_t out;
        RotatePointAroundAxis(out, c.axis, c.point, c.degrees);
        EXPECT_TRUE(ArraysNear(out, c.out, 3, 1e-5f));
    }
}

TEST(Bounds, GrowUnionAndMeasure) {
    // The box starts as the single point at the origin, not as an empty box, so the origin stays
    // inside. That is why mins ends with z = 0 although both added points have z of at least 1.
    vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
    vec3_t p1 = {1, -2, 3}, p2 = {-4, 5, 1};
    AddPointToBounds(p1, mins, maxs);
    AddPointToBounds(p2, mins, maxs);
    EXPECT_TRUE(VecNear(mins, {-4, -2, 0}, 0));
    EXPECT_TRUE(VecNear(maxs, {1, 5, 3}, 0));

    vec3_t mins2 = {-1, -10, 1}, maxs2 = {8, 0, 2};
    // The union is written into the first pair. Each component is chosen on its own: y takes -10
    // from the second box's mins but keeps 5 from the first box's maxs.
    BoundsUnion(mins, maxs, mins2, maxs2);
    EXPECT_TRUE(VecNear(mins, {-4, -10, 0}, 0));
    EXPECT_TRUE(VecNear(maxs, {8, 5, 3}, 0));

    // The largest magnitude comes from mins here: |-10| beats the 8 in maxs.
    EXPECT_FLOAT_EQ(BoundsMaxAbsComponent(mins, maxs), 10.0f);
    // The farthest corner takes the larger magnitude per axis, (1, 2, 2), and its length is sqrt(1
    // + 4 + 4) = 3.
    vec3_t a = {-1, -2, -2}, b = {1, 1, 2};
    EXPECT_FLOAT_EQ(RadiusFromBounds(a, b), 3.0f);
}

TEST(Bounds, Intersect) {
    // Sharing a face counts as intersecting: x from 1 to 2 touches the unit box and gives true,
    // while x from 1.01 leaves a gap and gives false. One separated axis is enough for a miss.
    struct Case {
        vec3_t mins2, maxs2;
        bool intersects;
    };
    // Against the box (0,0,0)..(1,1,1).
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, {2, 2, 2}, true}, {{1, 0, 0}, {2, 1, 1}, true},     {{0, 0, -1}, {1, 1, 0}, true},
        {{1.01f, 0, 0}, {2, 1, 1}, false},     {{0, -2, 0}, {1, -0.1f, 1}, false}, {{0, 0, 1.5f}, {1, 1, 2}, false},
        {{-5, -5, -5}, {5, 5, 5}, true},
    };
    vec3_t mins = {0, 0, 0}, maxs = {1, 1, 1};
    for (const auto& c : cases) {
        // Asked both ways round, since the answer must not depend on which box comes first.
        EXPECT_EQ(BoundsIntersect(mins, maxs, c.mins2, c.maxs2), c.intersects) << VecText(c.mins2, 3);
        EXPECT_EQ(BoundsIntersect(c.mins2, c.maxs2, mins, maxs), c.intersects) << VecText(c.mins2, 3);
    }
}

// The type is taken from the caller and not worked out from the normal, so an axial normal such as
// (0, 0, 1) is still marked PLANE_NON_AXIAL by default. The sign bits are derived from the normal,
// so it has to be set before PlaneSetSignBits runs.
plane_t MakePlane(float x, float y, float z, float dist, uint8_t type = PLANE_NON_AXIAL) {
    plane_t p{};
    VectorSet(p.normal, x, y, z);
    p.dist = dist;
    p.type = type;
    PlaneSetSignBits(p);
    return p;
}

TEST(Planes, SignBits) {
    struct Case {
        vec3_t normal;
        int bits;
    };
    // Bit i stands for a negative component i: x adds 1, y adds 2 and z adds 4, so three negatives
    // make 7. Negative zero isn't below zero and sets no bit.
    const Case cases[] = {{{1, 2, 3}, 0}, {{-1, 2, 3}, 1}, {{1, -2, 3}, 2}, {{1, 2, -3}, 4}, {{-1, -2, -3}, 7}, {{0, -0.0f, 0}, 0}};
    for (const auto& c : cases) {
        plane_t p = MakePlane(c.normal[0], c.normal[1], c.normal[2], 0);
        EXPECT_EQ(p.signbits, c.bits) << VecText(c.normal, 3);
    }
}

TEST(Planes, BoxPlaneSide) {
    vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
    struct Case {
        plane_t plane;
        int side;
    };
    const float h = std::sqrt(0.5f);
    // Side 1 means the box is in front, 2 behind, and 3 that the plane cuts it. A box that only
    // touches an axial plane counts as wholly on its own side: against x = -1 it gives 1, against
    // x = 1 it gives 2. The slanted row at -2 * h also just touches a corner and gives 1.
    const Case cases[] = {
        {MakePlane(1, 0, 0, 0, PLANE_X), 3},     {MakePlane(1, 0, 0, -1, PLANE_X), 1},
        {MakePlane(1, 0, 0, 1, PLANE_X), 2},     {MakePlane(0, 0, 1, -3, PLANE_Z), 1},
        {MakePlane(0, 1, 0, 1.5f, PLANE_Y), 2},  {MakePlane(h, h, 0, 0), 3},
        {MakePlane(h, h, 0, 10), 2},             {MakePlane(h, h, 0, -10), 1},
        {MakePlane(-h, h, 0, -2 * h), 1},         {MakePlane(-h, -h, 0, 2 * h + 0.001f), 2},
        {MakePlane(0, -h, -h, 0.1f), 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BoxPlaneSide(mins, maxs, c.plane), c.side)
            << VecText(c.plane.normal, 3) << " " << c.plane.dist << " type " << int(c.plane.type);
    }

    // General planes agree with the eight corners tested one by one.
    const float normals[][3] = {{0.3f, -0.5f, 0.81f}, {-0.9f, 0.1f, -0.42f}, {0, 0, -1}, {0.6f, 0.8f, 0}};
    const float dists[] = {-2, -1.1f, -0.3f, 0, 0.25f, 0.9f, 1.7f, 3};
    vec3_t bmins = {-1, 0.5f, -2}, bmaxs = {2, 1.5f, 0.5f};
    for (const auto& n : normals) {
        for (float d : dists) {
            plane_t p = MakePlane(n[0], n[1], n[2], d);
            // Starting values far outside the possible dot products, so the first corner replaces
            // both.
            float hi = -1e9f, lo = 1e9f;
            for (int corner = 0; corner < 8; corner++) {
                // The three bits of corner choose max or min per axis: corner 5 is (max x, min y,
                // max z).
                vec3_t pt = {(corner & 1) ? bmaxs[0] : bmins[0], (corner & 2) ? bmaxs[1] : bmins[1],
                             (corner & 4) ? bmaxs[2] : bmins[2]};
                float dist = DotProduct(p.normal, pt);
                hi = std::fmax(hi, dist);
                lo = std::fmin(lo, dist);
            }
            // The farthest corner decides the front bit and the nearest the back bit. With normal
            // (0, 0, -1) hi is 2 and lo is -0.5, so d = -2 gives 1, d = 0.25 gives 3 and d = 3
            // gives 2.
            int expected = (hi >= d ? 1 : 0) | (lo < d ? 2 : 0);
            EXPECT_EQ(BoxPlaneSide(bmins, bmaxs, p), expected) << VecText(n, 3) << " " << d;
        }
    }
}

TEST(Planes, FromThreePoints) {
    plane_t p{};
    vec3_t a = {0, 0, 5}, b = {1, 0, 5}, c = {0, 1, 5};
    EXPECT_TRUE(PlaneFromThreePoints(p, a, b, c));
    // The order of the points decides the facing: counter-clockwise as seen from above gives a
    // normal pointing down. Swapping the last two points flips both normal and distance, so the
    // plane itself stays at z = 5.
    EXPECT_TRUE(VecNear(p.normal, {0, 0, -1}, 1e-6f));
    EXPECT_NEAR(p.dist, -5, 1e-5);
    EXPECT_TRUE(PlaneFromThreePoints(p, a, c, b));
    EXPECT_TRUE(VecNear(p.normal, {0, 0, 1}, 1e-6f));
    EXPECT_NEAR(p.dist, 5, 1e-5);

    // Marker values that no real plane here would carry. Points on one line, or all the same, must
    // fail without touching type or signbits.
    p.type = 77;
    p.signbits = 99;
    vec3_t d = {2, 0, 5}, e = {4, 0, 5};
    EXPECT_FALSE(PlaneFromThreePoints(p, a, d, e));
    EXPECT_FALSE(PlaneFromThreePoints(p, a, a, a));
    EXPECT_EQ(p.type, 77);
    EXPECT_EQ(p.signbits, 99);
}

TEST(Planes, Normalize) {
    plane_t p = MakePlane(0, 0, 2, 4);
    EXPECT_TRUE(RelativeNear(PlaneNormalize(p), 2, 1e-6));
    EXPECT_TRUE(VecNear(p.normal, {0, 0, 1}, 1e-6f));
    // The distance is divided along with the normal, 4 / 2 = 2, so the plane stays where it was.
    EXPECT_NEAR(p.dist, 2, 2e-6);

    plane_t q = MakePlane(3, 0, -4, 10);
    EXPECT_TRUE(RelativeNear(PlaneNormalize(q), 5, 1e-6));
    EXPECT_TRUE(VecNear(q.normal, {0.6f, 0, -0.8f}, 1e-6f));
    EXPECT_NEAR(q.dist, 2, 2e-6);

    plane_t zero = MakePlane(0, 0, 0, 4);
    EXPECT_EQ(PlaneNormalize(zero), 0.0f);
    EXPECT_TRUE(VecNear(zero.normal, {0, 0, 0}, 0));
    // A zero normal returns 0 and leaves the distance undivided.
    EXPECT_EQ(zero.dist, 4.0f);
}

TEST(Planes, RayIntersection) {
    plane_t z3 = MakePlane(0, 0, 1, 3);
    vec3_t origin = {1, 2, 0}, point;
    const float scales[] = {1, 7, 0.01f, 1000};
    for (float s : scales) {
        // The hit must not depend on the direction's length. From z = 0 to the plane at z = 3 the
        // factor is 3 / s, and the slanted ray then moves 3 in x as well, from 1 to 4.
        vec3_t up = {0, 0, s}, slanted = {s, 0, s};
        EXPECT_TRUE(RayPlaneIntersection(origin, up, z3, point));
        EXPECT_TRUE(VecNear(point, {1, 2, 3}, 1e-5f)) << s;
        EXPECT_TRUE(RayPlaneIntersection(origin, slanted, z3, point));
        EXPECT_TRUE(VecNear(point, {4, 2, 3}, 1e-5f)) << s;
    }
    // Behind the origin counts too: the line, not only the half ray.
    vec3_t down = {0, 0, -1};
    EXPECT_TRUE(RayPlaneIntersection(origin, down, z3, point));
    EXPECT_TRUE(VecNear(point, {1, 2, 3}, 1e-5f));

    // Parallel or zero directions have no intersection; the point is the origin, never infinite.
    const vec3_t misses[] = {{1, 0, 0}, {0, 5, 0}, {0, 0, 0}};
    for (const auto& dir : misses) {
        // The 9s show that the output is written even when the call returns false.
        vec3_t p = {9, 9, 9};
        EXPECT_FALSE(RayPlaneIntersection(origin, dir, z3, p)) << VecText(dir, 3);
        EXPECT_TRUE(ArraysNear(p, origin, 3, 0));
    }
}

TEST(Planes, ThreePlanesIntersection) {
    vec3_t point;
    EXPECT_TRUE(ThreePlanesIntersection(MakePlane(1, 0, 0, 1), MakePlane(0, 1, 0, 2), MakePlane(0, 0, 1, 3), point));
    EXPECT_TRUE(VecNear(point, {1, 2, 3}, 1e-6f));

    // Normals are normalised, distances used as given.
    EXPECT_TRUE(ThreePlanesIntersection(MakePlane(0, 0, 2, 3), MakePlane(1, 0, 0, 1), MakePlane(0, -3, 0, 2), point));
    EXPECT_TRUE(VecNear(point, {1, -2, 3}, 1e-5f));

    // Slanted planes: x + y = 2 (unit normal), y = 1, z = -1.
    const float h = std::sqrt(0.5f);
    EXPECT_TRUE(
        ThreePlanesIntersection(MakePlane(h, h, 0, 2 * h), MakePlane(0, 1, 0, 1), MakePlane(0, 0, 1, -1), point));
    EXPECT_TRUE(VecNear(point, {1, 1, -1}, 1e-5f));

    // Two parallel planes share no point with the third. The call returns false and replaces the
    // 5s with zeros.
    vec3_t none = {5, 5, 5};
    EXPECT_FALSE(ThreePlanesIntersection(MakePlane(1, 0, 0, 1), MakePlane(1, 0, 0, 4), MakePlane(0, 0, 1, 3), none));
    EXPECT_TRUE(VecNear(none, {0, 0, 0}, 0));
}

} // namespace
