// Tangent frames of world vertices: triangle tangents and their packing as
// quaternions, decoded here the way a vertex program reads them.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/renderer/shared/tr_world_load_tangents.h"

namespace {

// The frame a packed quaternion stands for: the rotation's images of the
// axes, the binormal flipped when w is negative.
void Decode(const int16_t packed[4], vec3_t t, vec3_t b, vec3_t n) {
    float q[4];
    for (int k = 0; k < 4; k++) q[k] = packed[k] / 32767.0f;
    float x = q[0], y = q[1], z = q[2], w = q[3];
    VectorSet(t, 1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
    VectorSet(b, 2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
    VectorSet(n, 2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
    if (w < 0) VectorScale(b, -1, b);
}

void ExpectNear(const vec3_t want, const vec3_t got, const char* what) {
    for (int k = 0; k < 3; k++) EXPECT_NEAR(want[k], got[k], 2e-3) << what << " " << k;
}

TEST(WorldTangents, QuaternionsCarryTheFrame) {
    const float s = std::sqrt(0.5f);
    struct Case {
        const char* name;
        vec3_t t, b, n;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"left-handed", {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {"quarter turn", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {"half turn about x", {1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
        {"tilted", {s, 0, -s}, {0, 1, 0}, {s, 0, s}},
        {"wall facing -y, mirrored", {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t packed[4];
        R_TangentFrameToQTangent(c.t, c.b, c.n, packed);
        float length = 0;
        for (int16_t v : packed) length += (v / 32767.0f) * (v / 32767.0f);
        EXPECT_NEAR(1, length, 1e-3);
        vec3_t t, b, n;
        Decode(packed, t, b, n);
        ExpectNear(c.t, t, "tangent");
        ExpectNear(c.b, b, "binormal");
        ExpectNear(c.n, n, "normal");
    }
}

TEST(WorldTangents, BrokenFramesAreRebuilt) {
    // A zero tangent comes from the binormal and normal; the frame stays unit.
    const vec3_t zero = {0, 0, 0}, b = {0, 1, 0}, n = {0, 0, 1};
    int16_t packed[4];
    R_TangentFrameToQTangent(zero, b, n, packed);
    vec3_t dt, db, dn;
    Decode(packed, dt, db, dn);
    ExpectNear(n, dn, "normal");
    EXPECT_NEAR(1, VectorLength(dt), 2e-3);
    EXPECT_NEAR(0, DotProduct(dt, dn), 2e-3);
    // All zero: some unit frame, never NaN.
    R_TangentFrameToQTangent(zero, zero, zero, packed);
    Decode(packed, dt, db, dn);
    EXPECT_NEAR(1, VectorLength(dn), 2e-3);
}

TEST(WorldTangents, TriangleTangentsFollowTheTextureAxes) {
    const vec3_t p0 = {0, 0, 0}, p1 = {10, 0, 0}, p2 = {0, 20, 0};
    const float st0[2] = {0, 0}, st1[2] = {1, 0}, st2[2] = {0, 1};
    vec3_t t, b;
    R_CalcTriangleTangents(t, b, p0, p1, p2, st0, st1, st2);
    const vec3_t x = {1, 0, 0}, y = {0, 1, 0};
    ExpectNear(x, t, "tangent");
    ExpectNear(y, b, "binormal");
    // s running along -x (a mirrored mapping): the tangent follows it.
    const float m1[2] = {-1, 0}, m2[2] = {0, 1};
    R_CalcTriangleTangents(t, b, p0, p1, p2, st0, m1, m2);
    const vec3_t minusX = {-1, 0, 0}, minusY = {0, -1, 0};
    ExpectNear(minusX, t, "mirrored tangent");
    ExpectNear(y, b, "mirrored binormal");
    // Turned half round: both axes reversed.
    const float r1[2] = {-1, 0}, r2[2] = {0, -1};
    R_CalcTriangleTangents(t, b, p0, p1, p2, st0, r1, r2);
    ExpectNear(minusX, t, "turned tangent");
    ExpectNear(minusY, b, "turned binormal");
    vec3_t normal;
    R_CalcFaceNormal(normal, p0, p1, p2);
    const vec3_t down = {0, 0, -1};
    ExpectNear(down, normal, "face normal");
}

TEST(WorldTangents, MatrixToQuaternion) {
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Each branch of the conversion: a half turn about x, y and z.
    const float aboutX[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    const float aboutY[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    const float aboutZ[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    struct Case {
        const float (*m)[3];
        float q[4];
    };
    const Case cases[] = {{identity, {0, 0, 0, 1}}, {aboutX, {1, 0, 0, 0}}, {aboutY, {0, 1, 0, 0}}, {aboutZ, {0, 0, 1, 0}}};
    for (const Case& c : cases) {
        float q[4];
        R_MatrixToQuat(c.m, q);
        for (int k = 0; k < 4; k++) EXPECT_NEAR(c.q[k], std::fabs(q[k]), 1e-6) << k;
    }
}

} // namespace
