// Matrices and quaternions against hand-worked values.
#include "common/Math.h"

#include <cmath>
#include <gtest/gtest.h>

#include "common/MathTestHelpers.h"

namespace {

// Checks matrix and quaternion routines against literal results, closed forms and a product
// computed in double. Matrices are 16 floats stored column by column: row r of column c is element
// c * 4 + r, and a translation sits in elements 12 to 14. The sample matrices are shared
// constants, so a test that needs an in-place operation first copies them into a local array. The
// inverse tests multiply their results back together with MatrixMultiply, so an error there shows
// up in them too.
const matrix_t sampleA = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The bottom row is (0, 1, -3, 1) instead of (0, 0, 0, 1), so code that assumes an affine matrix
// gives visibly different results.
const matrix_t sampleB = {0.5f, -1, 2, 0, 3, 0.25f, -2, 1, -1, 4, 1.5f, -3, 2, -0.5f, 0, 1};

// Row-by-column product in double, the plain definition.
void ReferenceMultiply(const matrix_t a, const matrix_t b, matrix_t out) {
    // The output is written while the inputs are still being read, so it must not overlap either
    // of them. For sampleA times sampleB, element 0 is 1 * 0.5 + 5 * -1 + 9 * 2 + 13 * 0 = 13.5.
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            double sum = 0;
            for (int k = 0; k < 4; k++) sum += double(a[k * 4 + r]) * b[c * 4 + k];
            out[c * 4 + r] = float(sum);
        }
    }
}

TEST(Matrix, IdentityCopyCompare) {
    matrix_t m;
    MatrixIdentity(m);
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
    matrix_t c;
    MatrixCopy(sampleA, c);
    EXPECT_TRUE(MatrixCompare(c, sampleA));
    // The difference is put in the last element, so a comparison that stops short of 16 elements
    // would miss it.
    c[15] = 16.5f;
    EXPECT_FALSE(MatrixCompare(c, sampleA));
    EXPECT_FALSE(MatrixCompare(m, sampleA));
}

TEST(Matrix, MultiplyMatchesDefinitionAndAllowsAliasing) {
    matrix_t expected, out;
    ReferenceMultiply(sampleA, sampleB, expected);
    MatrixMultiply(sampleA, sampleB, out);
    EXPECT_TRUE(ArraysNear(out, expected, 16, 1e-5f));

    matrix_t a, b;
    MatrixCopy(sampleA, a);
    MatrixCopy(sampleB, b);
    // The output is also the left factor. A product that stored elements as it went would read
    // back values it had already replaced.
    MatrixMultiply(a, b, a);
    EXPECT_TRUE(MatrixCompare(a, out));

    // The previous call overwrote a, while b still holds sampleB, so one copy is enough to set up
    // the case where the output is the right factor.
    MatrixCopy(sampleA, a);
    MatrixMultiply(a, b, b);
    EXPECT_TRUE(MatrixCompare(b, out));

    MatrixCopy(sampleA, a);
    MatrixMultiply2(a, sampleB);
    EXPECT_TRUE(MatrixCompare(a, out));

    // Squaring in place.
    matrix_t sq, sqExpected;
    MatrixCopy(sampleB, sq);
    ReferenceMultiply(sampleB, sampleB, sqExpected);
    MatrixMultiply(sq, sq, sq);
    EXPECT_TRUE(ArraysNear(sq, sqExpected, 16, 1e-5f));

    // Unaligned arrays.
    alignas(16) float buffer[3 * 16 + 3];
    // Offsets of 1, 17 and 34 floats lie 4, 4 and 8 bytes past a 16-byte boundary, so loads or
    // stores that demand alignment would fail. The three matrices cover elements 1 to 16, 17 to 32
    // and 34 to 49, without overlap and inside the 51 floats.
    float *ua = buffer + 1, *ub = buffer + 17, *uo = buffer + 34;
    MatrixCopy(sampleA, ua);
    MatrixCopy(sampleB, ub);
    MatrixMultiply(ua, ub, uo);
    EXPECT_TRUE(MatrixCompare(uo, out));
}

TEST(Matrix, MultiplyByBuiltTransforms) {
    const float c = std::cos(DegToRad(30)), s = std::sin(DegToRad(30));
    // Pairs an in-place operation with the matrix it should multiply by on the right. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* name;
        void (*apply)(matrix_t);
        matrix_t factor;
    };
    const Case cases[] = {
        {"scale", [](matrix_t m) { MatrixMultiplyScale(m, 2, -3, 0.5f); },
         {2, 0, 0, 0, 0, -3, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}},
        {"translation", [](matrix_t m) { MatrixMultiplyTranslation(m, 1, -2, 3); },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, -2, 3, 1}},
        {"z rotation", [](matrix_t m) { MatrixMultiplyZRotation(m, 30); },
         {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const auto& test : cases) {
        matrix_t m, expected;
        // Starting from sampleB instead of the identity tells a right multiplication from a left
        // one; from the identity both would give the same result.
        MatrixCopy(sampleB, m);
        test.apply(m);
        ReferenceMultiply(sampleB, test.factor, expected);
        EXPECT_TRUE(ArraysNear(m, expected, 16, 1e-5f)) << test.name;
    }
}

TEST(Matrix, TranslationAndTransforms) {
    matrix_t m;
    MatrixIdentity(m);
    MatrixMultiplyTranslation(m, 1, 2, 3);
    EXPECT_TRUE(VecNear(m + 12, {1, 2, 3, 1}, 0));

    vec3_t origin = {0, 0, 0}, out;
    MatrixTransformPoint(m, origin, out);
    EXPECT_TRUE(VecNear(out, {1, 2, 3}, 0));
    vec3_t dir = {0.5f, -4, 2};
    // A direction must ignore the translation of (1, 2, 3), so it comes back unchanged.
    MatrixTransformNormal(m, dir, out);
    EXPECT_TRUE(ArraysNear(out, dir, 3, 0));

    // The 4-vector transform with w = 1 is the point transform, with w = 0 the normal one.
    const vec4_t p1 = {1, -2, 0.5f, 1}, p0 = {1, -2, 0.5f, 0};
    vec4_t o4;
    vec3_t o3;
    MatrixTransform4(sampleB, p1, o4);
    MatrixTransformPoint(sampleB, p1, o3);
    // For p1 the fourth component is -2 - 1.5 + 1 = -2.5, yet the first three must match, so the
    // point transform must not divide by w.
    EXPECT_TRUE(ArraysNear(o4, o3, 3, 1e-6f));
    MatrixTransform4(sampleB, p0, o4);
    MatrixTransformNormal(sampleB, p0, o3);
    EXPECT_TRUE(ArraysNear(o4, o3, 3, 1e-6f));
    // Row 3 of sampleB is (0, 1, -3, 1).
    EXPECT_NEAR(o4[3], -2 - 1.5f, 1e-6);
}

TEST(Matrix, TransformBounds) {
    matrix_t m;
    MatrixIdentity(m);
    MatrixMultiplyTranslation(m, 5, 0, 0);
    // Factors are appended on the right, so a point is turned first and moved afterwards. The
    // turned box still spans -1 to 1, then x shifts to 4..6; in the opposite order its centre
    // would land at (0, 5, 0).
    MatrixMultiplyZRotation(m, 90);
    vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1}, outMins, outMaxs;
    MatrixTransformBounds(m, mins, maxs, outMins, outMaxs);
    EXPECT_TRUE(VecNear(outMins, {4, -1, -1}, 1e-6f));
    EXPECT_TRUE(VecNear(outMaxs, {6, 1, 1}, 1e-6f));

    // A 45 degree turn grows the box by sqrt 2 in x and y; output may be the input.
    MatrixIdentity(m);
    MatrixMultiplyZRotation(m, 45);
    vec3_t a = {0, 0, 2}, b = {1, 1, 3};
    MatrixTransformBounds(m, a, b, a, b);
    // The unit square's corners turn to (0, 0), (r/2, r/2), (-r/2, r/2) and (0, r), which gives x
    // from -r/2 to r/2 and y from 0 to r.
    const float r = std::sqrt(2.0f);
    EXPECT_TRUE(VecNear(a, {-r / 2, 0, 2}, 1e-6f));
    EXPECT_TRUE(VecNear(b, {r / 2, r, 3}, 1e-6f));
}

TEST(Matrix, TransformPlane) {
    // Plane z = 2 moved by (0, 0, 3) becomes z = 5; turned 90 degrees about x it becomes -y = 2.
    matrix_t m;
    MatrixIdentity(m);
    MatrixMultiplyTranslation(m, 0, 0, 3);
    // A plane is a normal followed by a distance, with dot(normal, p) = distance for its points.
    // Moving it by t adds dot(normal, t) to the distance, here 2 + 3 = 5.
    const vec4_t plane = {0, 0, 1, 2};
    vec4_t out;
    MatrixTransformPlane(m, plane, out);
    EXPECT_TRUE(VecNear(out, {0, 0, 1, 5}, 1e-6f));

    // The arguments are pitch, yaw and roll, so this is a roll about x. With no translation the
    // distance stays 2 and just the normal turns.
    MatrixFromAngles(m, 0, 0, 90);
    MatrixTransformPlane(m, plane, out);
    EXPECT_TRUE(VecNear(out, {0, -1, 0, 2}, 1e-6f));
}

TEST(Matrix, AffineInverse) {
    matrix_t m, inv, product;
    MatrixFromAngles(m, 30, -75, 10);
    VectorSet(m + 12, 4, -5, 6);
    MatrixAffineInverse(m, inv);
    // Both orders are multiplied out, since a wrong translation or rotation part must not pass by
    // being tested from one side.
    MatrixMultiply(inv, m, product);
    EXPECT_TRUE(IsIdentity(product, 1e-6f));
    MatrixMultiply(m, inv, product);
    EXPECT_TRUE(IsIdentity(product, 1e-6f));
    EXPECT_EQ(inv[15], 1.0f);
    EXPECT_EQ(inv[3], 0.0f);
    EXPECT_EQ(inv[7], 0.0f);
    EXPECT_EQ(inv[11], 0.0f);
}

TEST(Matrix, Inverse) {
    matrix_t m, inv, product;
    MatrixCopy(sampleB, m);
    MatrixCopy(sampleB, inv);
    // MatrixInverse works in place and reports success. The assertion stops the test on refusal,
    // because the products below would then say nothing about an inverse.
    ASSERT_TRUE(MatrixInverse(inv));
    MatrixMultiply(inv, m, product);
    EXPECT_TRUE(IsIdentity(product, 1e-5f));
    MatrixMultiply(m, inv, product);
    EXPECT_TRUE(IsIdentity(product, 1e-5f));

    // A diagonal matrix inverts element by element.
    matrix_t d = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 8};
    // The determinant is 2 * 4 * -0.5 * 8 = -32, so this also requires that a negative determinant
    // is not taken for a singular matrix.
    ASSERT_TRUE(MatrixInverse(d));
    EXPECT_TRUE(VecNear(d, {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0.125f}, 1e-7f));
}

TEST(Matrix, SingularInverseIsRefused) {
    // sampleA has rank 2; a zero matrix and one with a repeated column have none either.
    matrix_t zero = {};
    matrix_t repeated = {1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 0, 0, 0, 1, 0};
    matrix_t tiny = {};
    // This is a scaled identity and has an inverse on paper, but its determinant of 1e-48 is below
    // the smallest float and underflows to zero. It must be refused like the others.
    tiny[0] = tiny[5] = tiny[10] = tiny[15] = 1e-12f;
    const float* singular[] = {sampleA, zero, repeated, tiny};
    for (const float* s : singular) {
        matrix_t m;
        MatrixCopy(s, m);
        EXPECT_FALSE(MatrixInverse(m)) << VecText(s, 16);
        // A refused matrix must keep its contents, so a caller that gets false still has its
        // input.
        EXPECT_TRUE(MatrixCompare(m, s));
    }
}

TEST(Matrix, FromAngles) {
    matrix_t m;
    // A yaw of 90 degrees points forward, the first column, along +y. The small tolerance is there
    // because the cosine of a rounded 90 degrees is not exactly zero.
    MatrixFromAngles(m, 0, 90, 0);
    EXPECT_TRUE(VecNear(m, {0, 1, 0, 0}, 1e-7f));

    // Columns: forward, left (the negated right vector) and up.
    const vec3_t anglesTable[] = {{0, 0, 0}, {30, 45, 60}, {-80, 200, 15}, {90, 0, 0}, {12, -34, 170}};
    for (const auto& angles : anglesTable) {
        MatrixFromAngles(m, angles[PITCH], angles[YAW], angles[ROLL]);
        vec3_t forward, right, up;
        AnglesToVectors(angles, forward, right, up);
        VectorNegate(right);
        EXPECT_TRUE(ArraysNear(m, forward, 3, 1e-6f)) << VecText(angles, 3);
        EXPECT_TRUE(ArraysNear(m + 4, right, 3, 1e-6f)) << VecText(angles, 3);
        EXPECT_TRUE(ArraysNear(m + 8, up, 3, 1e-6f)) << VecText(angles, 3);
        EXPECT_TRUE(VecNear(m + 12, {0, 0, 0, 1}, 0));
        EXPECT_EQ(m[3], 0.0f);
        EXPECT_EQ(m[7], 0.0f);
        EXPECT_EQ(m[11], 0.0f);
    }
}

TEST(Matrix, FromVectorsAndOrigin) {
    const vec3_t x = {1, 2, 3}, y = {4, 5, 6}, z = {7, 8, 9}, origin = {10, 11, 12};
    matrix_t m;
    // The twelve inputs are distinct and the axes are not unit length, so swapped columns or any
    // normalizing would show.
    MatrixFromVectorsAndOrigin(m, x, y, z, origin);
    EXPECT_TRUE(VecNear(m, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1}, 0));
}

TEST(Quaternion, ToMatrix) {
    matrix_t m;
    const quat_t identity = {0, 0, 0, 1};
    MatrixFromQuat(m, identity);
    EXPECT_TRUE(IsIdentity(m, 0));

    const float h = std::sin(DegToRad(45));
    // Quaternions store w last and use half the angle: a 90 degree turn about z takes the sine and
    // cosine of 45 degrees, and carries +x to +y.
    const quat_t quarterZ = {0, 0, h, std::cos(DegToRad(45))};
    MatrixFromQuat(m, quarterZ);
    vec3_t x = {1, 0, 0}, out;
    MatrixTransformNormal(m, x, out);
    EXPECT_TRUE(VecNear(out, {0, 1, 0}, 1e-6f));

    const vec3_t origin = {-1, 2, 7};
    matrix_t withOrigin;
    MatrixFromQuatAndOrigin(withOrigin, quarterZ, origin);
    // Comparing 12 elements covers the three rotation columns; the fourth differs by the origin
    // and is checked separately.
    EXPECT_TRUE(ArraysNear(withOrigin, m, 12, 0));
    EXPECT_TRUE(VecNear(withOrigin + 12, {-1, 2, 7, 1}, 0));

    vec3_t axis[3];
    QuatToAxis(quarterZ, axis);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(ArraysNear(axis[i], m + 4 * i, 3, 0)) << i;
}

TEST(Quaternion, TransformVector) {
    const quat_t identity = {0, 0, 0, 1};
    vec3_t v = {3, -4, 5}, out;
    QuatTransformVector(identity, v, out);
    EXPECT_TRUE(ArraysNear(out, v, 3, 0));

    const float h = std::sin(DegToRad(45));
    // The sine and cosine of 45 degrees are equal, so h also serves as w. A quarter turn about x
    // maps (x, y, z) to (x, -z, y), which takes (3, -4, 5) to (3, -5, -4).
    const quat_t quarterX = {h, 0, 0, h};
    QuatTransformVector(quarterX, v, out);
    EXPECT_TRUE(VecNear(out, {3, -5, -4}, 1e-5f));

    // In place.
    QuatTransformVector(quarterX, v, v);
    EXPECT_TRUE(VecNear(v, {3, -5, -4}, 1e-5f));
}

TEST(Quaternion, Normalize) {
    quat_t q = {0, 0, 0, 2};
    // The return value is the length before normalizing, so 2 here while q itself becomes a unit
    // quaternion.
    EXPECT_TRUE(RelativeNear(QuatNormalize(q), 2, 1e-6));
    EXPECT_TRUE(VecNear(q, {0, 0, 0, 1}, 1e-6f));

    quat_t r = {1, -1, 1, -1};
    EXPECT_TRUE(RelativeNear(QuatNormalize(r), 2, 1e-6));
    EXPECT_TRUE(VecNear(r, {0.5f, -0.5f, 0.5f, -0.5f}, 1e-6f));

    quat_t zero = {0, 0, 0, 0};
    // A zero quaternion has no direction. It must return 0 and stay zero instead of being divided
    // into NaNs.
    EXPECT_EQ(QuatNormalize(zero), 0.0f);
    EXPECT_TRUE(VecNear(zero, {0, 0, 0, 0}, 0));
}

TEST(Projection, Perspective) {
    const float zNear = 4, zFar = 1024;
    matrix_t m;
    MatrixPerspectiveProjectionFovXY(m, 90, 90, zNear, zFar);
    EXPECT_NEAR(m[0], 1, 1e-6);
    EXPECT_NEAR(m[5], 1, 1e-6);
    EXPECT_EQ(m[11], -1.0f);
    EXPECT_EQ(m[15], 0.0f);
    // Elements 10 and 14 are left out because they hold the depth mapping, which the near and far
    // points below check.
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13}) EXPECT_EQ(m[i], 0.0f) << i;

    const float depths[][2] = {{zNear, 0}, {zFar, 1}};
    for (const auto& d : depths) {
        // The view looks along -z, so a point at distance d has z = -d. With m[11] = -1 its clip w
        // becomes d, and z / w must run from 0 at distance 4 to 1 at distance 1024.
        const vec4_t p = {1, -1, -d[0], 1};
        vec4_t clip;
        MatrixTransform4(m, p, clip);
        EXPECT_NEAR(clip[2] / clip[3], d[1], 1e-6) << d[0];
        EXPECT_NEAR(clip[3], d[0], 1e-6);
    }

    // Narrower field: 1 / tan(30 degrees).
    MatrixPerspectiveProjectionFovXY(m, 60, 90, zNear, zFar);
    EXPECT_NEAR(m[0], std::sqrt(3.0f), 1e-5);
}

TEST(Projection, Orthogonal) {
    matrix_t m;
    MatrixOrthogonalProjection(m, -1, 1, -1, 1, -1, 1);
    EXPECT_TRUE(VecNear(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, 0));

    // Corners of the volume map to the unit cube; depth 0..1 for the second kind.
    const float l = -10, r = 30, b = 5, t = 25, n = 2, f = 100;
    MatrixOrthogonalProjection(m, l, r, b, t, n, f);
    matrix_t m01;
    MatrixOrthogonalProjectionDepth01(m01, l, r, b, t, n, f);
    // Near and far are distances along -z, hence the negated values. The volume is off centre in
    // x, y and z, so the translation terms matter as well as the scales.
    const vec3_t lowNear = {l, b, -n}, highFar = {r, t, -f};
    vec3_t o;
    MatrixTransformPoint(m, lowNear, o);
    EXPECT_TRUE(VecNear(o, {-1, -1, -1}, 1e-6f));
    MatrixTransformPoint(m, highFar, o);
    EXPECT_TRUE(VecNear(o, {1, 1, 1}, 1e-6f));
    MatrixTransformPoint(m01, lowNear, o);
    EXPECT_TRUE(VecNear(o, {-1, -1, 0}, 1e-6f));
    MatrixTransformPoint(m01, highFar, o);
    EXPECT_TRUE(VecNear(o, {1, 1, 1}, 1e-6f));
}

TEST(Projection, LookAt) {
    // The direction has length 2 on purpose: a point one unit ahead must still map to view z = -1,
    // so LookAt has to normalize it.
    const vec3_t eye = {1, 2, 3}, dir = {2, 0, 0}, up = {0, 0, 1};
    matrix_t m;
    MatrixLookAt(m, eye, dir, up);
    struct Case {
        vec3_t world, view;
    };
    // Looking along +x with z up: forward is view -z, up is view +y, and +y of the world is left.
    const Case cases[] = {
        {{1, 2, 3}, {0, 0, 0}},
        {{2, 2, 3}, {0, 0, -1}},
        {{1, 2, 4}, {0, 1, 0}},
        {{1, 3, 3}, {-1, 0, 0}},
    };
    for (const auto& c : cases) {
        vec3_t v;
        MatrixTransformPoint(m, c.world, v);
        EXPECT_TRUE(ArraysNear(v, c.view, 3, 1e-6f)) << VecText(c.world, 3);
    }
    // A bottom row of (0, 0, 0, 1) keeps the view matrix affine, so points keep w = 1.
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
}

} // namespace
