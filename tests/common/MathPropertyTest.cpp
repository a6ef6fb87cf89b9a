// Identities of matrices and quaternions on random inputs. The seed is printed; set
// ORVANE_TEST_SEED to it to run the same inputs again.
#include "common/Math.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <gtest/gtest.h>

#include "common/MathTestHelpers.h"

namespace {

constexpr int rounds = 500;

class MathProperty : public testing::Test {
protected:
    void SetUp() override {
        const char* env = std::getenv("ORVANE_TEST_SEED");
        seed_ = env ? std::strtoull(env, nullptr, 10) : std::random_device()();
        std::printf("math property seed: %llu (rerun with ORVANE_TEST_SEED=%llu)\n", seed_, seed_);
        rng_.seed(seed_);
    }

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

    void RandomVector(vec3_t v, float range) {
        for (int i = 0; i < 3; i++) v[i] = Uniform(-range, range);
    }

    void RandomUnitQuat(quat_t q) {
        do {
            for (int i = 0; i < 4; i++) q[i] = Uniform(-1, 1);
        } while (QuatNormalize(q) < 0.1f);
    }

    // A random rotation and translation.
    void RandomRigid(matrix_t m) {
        quat_t q;
        RandomUnitQuat(q);
        vec3_t origin;
        RandomVector(origin, 100);
        MatrixFromQuatAndOrigin(m, q, origin);
    }

    // A general matrix kept well away from singular by a strong diagonal.
    void RandomInvertible(matrix_t m) {
        for (int i = 0; i < 16; i++) m[i] = Uniform(-1, 1);
        for (int i = 0; i < 4; i++) m[i * 5] += (i & 1) ? -4.0f : 4.0f;
    }

    unsigned long long seed_ = 0;
    std::mt19937_64 rng_;
};

#define SEED_TRACE SCOPED_TRACE(testing::Message() << "ORVANE_TEST_SEED=" << seed_ << " round " << round)

TEST_F(MathProperty, QuaternionRotations) {
    for (int round = 0; round < rounds; round++) {
        SEED_TRACE;
        quat_t q;
        RandomUnitQuat(q);
        vec3_t v, byQuat, byMatrix;
        RandomVector(v, 10);
        matrix_t m;
        MatrixFromQuat(m, q);

        // The matrix and the quaternion rotate alike, and rotations keep lengths.
        QuatTransformVector(q, v, byQuat);
        MatrixTransformNormal(m, v, byMatrix);
        ASSERT_TRUE(ArraysNear(byQuat, byMatrix, 3, 1e-4f));
        ASSERT_NEAR(VectorLength(byQuat), VectorLength(v), 1e-4f);

        // The conjugate undoes the rotation, the transpose inverts the matrix.
        quat_t conj = {-q[0], -q[1], -q[2], q[3]};
        vec3_t back;
        QuatTransformVector(conj, byQuat, back);
        ASSERT_TRUE(ArraysNear(back, v, 3, 1e-4f));
        matrix_t inv, product;
        MatrixAffineInverse(m, inv);
        MatrixMultiply(m, inv, product);
        ASSERT_TRUE(IsIdentity(product, 1e-5f));

        // q and -q are the same rotation.
        quat_t neg = {-q[0], -q[1], -q[2], -q[3]};
        matrix_t mn;
        MatrixFromQuat(mn, neg);
        ASSERT_TRUE(ArraysNear(mn, m, 16, 1e-6f));

        // The axes are the matrix columns, orthonormal and right-handed.
        vec3_t axis[3], cross;
        QuatToAxis(q, axis);
        for (int i = 0; i < 3; i++) ASSERT_NEAR(VectorLength(axis[i]), 1, 1e-5f);
        CrossProduct(axis[0], axis[1], cross);
        ASSERT_TRUE(ArraysNear(cross, axis[2], 3, 1e-5f));
    }
}

TEST_F(MathProperty, Composition) {
    for (int round = 0; round < rounds; round++) {
        SEED_TRACE;
        quat_t q1, q2;
        RandomUnitQuat(q1);
        RandomUnitQuat(q2);
        matrix_t m1, m2, m12;
        MatrixFromQuat(m1, q1);
        MatrixFromQuat(m2, q2);
        MatrixMultiply(m1, m2, m12);

        // (M1 M2) v = M1 (M2 v) = q1 (q2 v)
        vec3_t v, once, twice, composed;
        RandomVector(v, 10);
        QuatTransformVector(q2, v, once);
        QuatTransformVector(q1, once, twice);
        MatrixTransformNormal(m12, v, composed);
        ASSERT_TRUE(ArraysNear(composed, twice, 3, 1e-4f));

        // Rigid transforms with translation: points go through the product as through each.
        matrix_t r1, r2, r12;
        RandomRigid(r1);
        RandomRigid(r2);
        MatrixMultiply(r1, r2, r12);
        vec3_t p, p2, p12, direct;
        RandomVector(p, 50);
        MatrixTransformPoint(r2, p, p2);
        MatrixTransformPoint(r1, p2, p12);
        MatrixTransformPoint(r12, p, direct);
        ASSERT_TRUE(ArraysNear(direct, p12, 3, 1e-3f));

        // Building by steps equals multiplying by the built factors.
        matrix_t stepped, factor, expected;
        MatrixCopy(r1, stepped);
        float x = Uniform(-20, 20), y = Uniform(-20, 20), z = Uniform(-20, 20), deg = Uniform(-360, 360);
        MatrixMultiplyTranslation(stepped, x, y, z);
        MatrixMultiplyZRotation(stepped, deg);
        MatrixIdentity(factor);
        VectorSet(factor + 12, x, y, z);
        MatrixMultiply(r1, factor, expected);
        const vec3_t zAngles = {0, deg, 0};
        MatrixFromAngles(factor, zAngles[PITCH], zAngles[YAW], zAngles[ROLL]);
        MatrixMultiply2(expected, factor);
        ASSERT_TRUE(ArraysNear(stepped, expected, 16, 1e-3f));
    }
}

TEST_F(MathProperty, Inverses) {
    for (int round = 0; round < rounds; round++) {
        SEED_TRACE;
        // Rigid transforms: the affine inverse and the general one agree.
        matrix_t rigid, affine, general, product;
        RandomRigid(rigid);
        MatrixAffineInverse(rigid, affine);
        MatrixCopy(rigid, general);
        ASSERT_TRUE(MatrixInverse(general));
        ASSERT_TRUE(ArraysNear(general, affine, 16, 1e-3f));
        MatrixMultiply(affine, rigid, product);
        ASSERT_TRUE(IsIdentity(product, 1e-4f));

        // General matrices, both sides, and the inverse of a product is the reversed product
        // of the inverses.
        matrix_t a, b, ia, ib, ab, iab, ibia;
        RandomInvertible(a);
        RandomInvertible(b);
        MatrixCopy(a, ia);
        MatrixCopy(b, ib);
        ASSERT_TRUE(MatrixInverse(ia));
        ASSERT_TRUE(MatrixInverse(ib));
        MatrixMultiply(ia, a, product);
        ASSERT_TRUE(IsIdentity(product, 1e-5f));
        MatrixMultiply(a, ia, product);
        ASSERT_TRUE(IsIdentity(product, 1e-5f));
        MatrixMultiply(a, b, ab);
        MatrixCopy(ab, iab);
        ASSERT_TRUE(MatrixInverse(iab));
        MatrixMultiply(ib, ia, ibia);
        ASSERT_TRUE(ArraysNear(iab, ibia, 16, 1e-5f));

        // Inverting twice gives the matrix back.
        ASSERT_TRUE(MatrixInverse(ia));
        ASSERT_TRUE(ArraysNear(ia, a, 16, 1e-4f));
    }
}

TEST_F(MathProperty, TransformsOfPlanesAndBounds) {
    for (int round = 0; round < rounds; round++) {
        SEED_TRACE;
        matrix_t m;
        RandomRigid(m);

        // A point on a plane stays on the transformed plane.
        plane_t plane{};
        RandomVector(plane.normal, 1);
        if (VectorNormalize(plane.normal) == 0.0f) continue;
        plane.dist = Uniform(-50, 50);
        vec3_t tangent, onPlane, moved;
        VectorPerpendicular(tangent, plane.normal);
        VectorScale(plane.normal, plane.dist, onPlane);
        VectorMA(onPlane, Uniform(-30, 30), tangent, onPlane);
        const vec4_t in = {plane.normal[0], plane.normal[1], plane.normal[2], plane.dist};
        vec4_t out;
        MatrixTransformPlane(m, in, out);
        MatrixTransformPoint(m, onPlane, moved);
        ASSERT_NEAR(DotProduct(out, moved), out[3], 1e-3f);

        // The transformed box holds every transformed corner, and each face touches one.
        matrix_t g;
        for (int i = 0; i < 16; i++) g[i] = Uniform(-3, 3);
        vec3_t mins, maxs, size, outMins, outMaxs;
        RandomVector(mins, 20);
        for (int i = 0; i < 3; i++) size[i] = Uniform(0, 10);
        VectorAdd(mins, size, maxs);
        MatrixTransformBounds(g, mins, maxs, outMins, outMaxs);
        vec3_t lo = {1e30f, 1e30f, 1e30f}, hi = {-1e30f, -1e30f, -1e30f};
        for (int corner = 0; corner < 8; corner++) {
            vec3_t c = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
                        (corner & 4) ? maxs[2] : mins[2]};
            vec3_t t;
            MatrixTransformPoint(g, c, t);
            AddPointToBounds(t, lo, hi);
        }
        ASSERT_TRUE(ArraysNear(outMins, lo, 3, 1e-3f));
        ASSERT_TRUE(ArraysNear(outMaxs, hi, 3, 1e-3f));

        // Box against plane: the side test agrees with the transformed corners.
        PlaneSetSignBits(plane);
        plane.type = PLANE_NON_AXIAL;
        int side = BoxPlaneSide(mins, maxs, plane);
        float most = -1e30f, least = 1e30f;
        for (int corner = 0; corner < 8; corner++) {
            vec3_t c = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
                        (corner & 4) ? maxs[2] : mins[2]};
            float d = DotProduct(plane.normal, c);
            most = std::max(most, d);
            least = std::min(least, d);
        }
        ASSERT_EQ(side, (most >= plane.dist ? 1 : 0) | (least < plane.dist ? 2 : 0));
    }
}

TEST_F(MathProperty, AnglesRoundTrip) {
    for (int round = 0; round < rounds; round++) {
        SEED_TRACE;
        // Direction to angles and back gives the unit direction.
        vec3_t dir, angles, forward, right, up;
        RandomVector(dir, 10);
        if (VectorNormalize(dir) < 0.01f) continue;
        VectorToAngles(dir, angles);
        ASSERT_GE(angles[YAW], 0.0f);
        ASSERT_LT(angles[YAW], 360.0f);
        AnglesToVectors(angles, forward, right, up);
        ASSERT_TRUE(ArraysNear(forward, dir, 3, 1e-4f));

        // Any angles give a right-handed orthonormal frame with right = forward x up.
        const vec3_t any = {Uniform(-180, 180), Uniform(-360, 360), Uniform(-180, 180)};
        AnglesToVectors(any, forward, right, up);
        vec3_t cross;
        CrossProduct(forward, up, cross);
        ASSERT_TRUE(ArraysNear(cross, right, 3, 1e-5f));
        ASSERT_NEAR(DotProduct(forward, up), 0, 1e-5f);
        ASSERT_NEAR(VectorLength(forward), 1, 1e-5f);

        // Rotating about a unit axis keeps the component along it and the length.
        vec3_t axis, point, rotated;
        RandomVector(axis, 1);
        if (VectorNormalize(axis) < 0.01f) continue;
        RandomVector(point, 10);
        RotatePointAroundAxis(rotated, axis, point, Uniform(-720, 720));
        ASSERT_NEAR(DotProduct(rotated, axis), DotProduct(point, axis), 1e-4f);
        ASSERT_NEAR(VectorLength(rotated), VectorLength(point), 1e-4f);
    }
}

} // namespace
