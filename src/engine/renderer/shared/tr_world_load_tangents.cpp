// Tangent frames of world and grid vertices.
#include "engine/renderer/shared/tr_world_load_tangents.h"

#include <algorithm>

#include <cmath>

// Derives tangent frames from triangle positions and texture coordinates and packs a frame into
// four int16. The two R_Calc functions give raw axes; R_TangentFrameToQTangent repairs and
// orthogonalises a frame, has R_MatrixToQuat turn it into a quaternion and puts the handedness in
// the sign of w; R_QTangentNormal reads the normal back. No state is kept between calls. The side
// a face normal points to follows the winding: (0,0,0), (1,0,0), (0,1,0) gives (0,0,-1).
void R_CalcFaceNormal(vec3_t out, const vec3_t p0, const vec3_t p1, const vec3_t p2) {
    vec3_t u, v;
    VectorSubtract(p2, p0, u);
    VectorSubtract(p1, p0, v);
    CrossProduct(u, v, out);
    VectorNormalize(out);
}

void R_CalcTriangleTangents(vec3_t tangent, vec3_t binormal, const vec3_t p0, const vec3_t p1, const vec3_t p2,
                            const float st0[2], const float st1[2], const float st2[2]) {
    float ds1 = st1[0] - st0[0], dt1 = st1[1] - st0[1];
    float ds2 = st2[0] - st0[0], dt2 = st2[1] - st0[1];
    // The exact solution divides by this determinant. Normalising makes its size irrelevant but
    // not its sign, so a negative one flips all four deltas instead. With st (0,0), (-1,0), (0,1)
    // it is -1 and the tangent comes out along -e1, the way s grows.
    if (ds1 * dt2 - dt1 * ds2 < 0) {
        ds1 = -ds1;
        dt1 = -dt1;
        ds2 = -ds2;
        dt2 = -dt2;
    }
    vec3_t e1, e2;
    VectorSubtract(p1, p0, e1);
    VectorSubtract(p2, p0, e2);
    for (int k = 0; k < 3; k++) {
        tangent[k] = e1[k] * dt2 - e2[k] * dt1;
        binormal[k] = e2[k] * ds1 - e1[k] * ds2;
    }
    VectorNormalize(tangent);
    VectorNormalize(binormal);
}

namespace {

constexpr float MIN_FRAME_LENGTH = 0.001f;

int16_t PackUnit(float v) {
    // Map data can hold anything, NaN included.
    if (!std::isfinite(v)) return 0;
    float scaled = std::round(v * 32767.0f);
    // Clamped while still a float, because converting an out-of-range value to int16 is undefined.
    if (scaled > 32767.0f) scaled = 32767.0f;
    if (scaled < -32767.0f) scaled = -32767.0f;
    return static_cast<int16_t>(scaled);
}

// An axis that is too short is rebuilt from the two others.
void RepairFrame(vec3_t t, vec3_t b, vec3_t n) {
    // The normal is repaired first because both tangent repairs build on it. b is only read here;
    // the caller derives a new one from n and t.
    if (VectorLength(n) < MIN_FRAME_LENGTH) CrossProduct(t, b, n);
    if (VectorLength(n) < MIN_FRAME_LENGTH) VectorSet(n, 0, 0, 1);
    VectorNormalize(n);
    if (VectorLength(t) < MIN_FRAME_LENGTH) {
        if (VectorLength(b) >= MIN_FRAME_LENGTH)
            CrossProduct(b, n, t);
        else
            VectorPerpendicular(t, n);
    }
    // Gram-Schmidt: the tangent loses its part along the normal.
    VectorMA(t, -DotProduct(t, n), n, t);
    // A tangent parallel to the normal has nothing left after the projection.
    if (VectorLength(t) < MIN_FRAME_LENGTH) VectorPerpendicular(t, n);
    VectorNormalize(t);
}

} // namespace

void R_TangentFrameToQTangent(const vec3_t tangent, const vec3_t binormal, const vec3_t normal, int16_t qtangent[4]) {
    vec3_t t, b, n;
    VectorCopy(tangent, t);
    VectorCopy(binormal, b);
    VectorCopy(normal, n);
    RepairFrame(t, b, n);
    vec3_t right;
    CrossProduct(n, t, right);
    // A left-handed frame is stored as the right-handed one with a negative w.
    bool reflected = DotProduct(right, b) < 0;
    VectorCopy(right, b);

    // Rows t, b, n of the rotation matrix to a quaternion.
    float m[3][3] = {{t[0], t[1], t[2]}, {b[0], b[1], b[2]}, {n[0], n[1], n[2]}};
    float q[4];
    R_MatrixToQuat(m, q);
    // q and -q are the same rotation, which frees the sign of w. It is made non-negative here so
    // that only a reflected frame ends up with a negative w.
    if (q[3] < 0)
        for (float& c : q)
            c = -c;
    // w must keep a sign bit of its own: never let it round to zero.
    const float minW = 1.0f / 32767.0f;
    if (q[3] < minW) {
        float scale = std::sqrt(1.0f - minW * minW);
        for (int k = 0; k < 3; k++)
            q[k] *= scale;
        q[3] = minW;
    }
    if (reflected)
        for (float& c : q)
            c = -c;
    for (int k = 0; k < 4; k++)
        qtangent[k] = PackUnit(q[k]);
}

void R_MatrixToQuat(const float m[3][3], float q[4]) {
    float trace = m[0][0] + m[1][1] + m[2][2];
    // A positive trace means w is above 0.5 and can be divided by. Otherwise the largest diagonal
    // entry picks x, y or z as the divisor, so it is not near zero. Half a turn about x has the
    // diagonal 1, -1, -1: s is 4 and q is (1, 0, 0, 0).
    if (trace > 0) {
        float s = 0.5f / std::sqrt(trace + 1.0f);
        q[3] = (trace + 1.0f) * s;
        q[0] = (m[1][2] - m[2][1]) * s;
        q[1] = (m[2][0] - m[0][2]) * s;
        q[2] = (m[0][1] - m[1][0]) * s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = 2.0f * std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
        q[3] = (m[1][2] - m[2][1]) / s;
        q[0] = 0.25f * s;
        q[1] = (m[1][0] + m[0][1]) / s;
        q[2] = (m[2][0] + m[0][2]) / s;
    } else if (m[1][1] > m[2][2]) {
        float s = 2.0f * std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
        q[3] = (m[2][0] - m[0][2]) / s;
        q[0] = (m[1][0] + m[0][1]) / s;
        q[1] = 0.25f * s;
        q[2] = (m[2][1] + m[1][2]) / s;
    } else {
        float s = 2.0f * std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
        q[3] = (m[0][1] - m[1][0]) / s;
        q[0] = (m[2][0] + m[0][2]) / s;
        q[1] = (m[2][1] + m[1][2]) / s;
        q[2] = 0.25f * s;
    }
}

void R_QTangentNormal(const int16_t qtangent[4], vec3_t normal) {
    quat_t q;
    // -32768 would come out slightly below -1, hence the lower bound.
    for (int i = 0; i < 4; i++) q[i] = std::max(qtangent[i] / 32767.0f, -1.0f);
    const vec3_t up = {0, 0, 1};
    QuatTransformVector(q, up, normal);
}
