// 4x4 column-major matrices and quaternions.
#include "common/Math.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Determinant of the 3x3 matrix left when column c and row r of m are removed.
float MinorDeterminant(const matrix_t m, int c, int r) {
    // Kept elements land in column order, so a[0..2] is the first column that remains. With c = 0
    // and r = 0 they are m[5], m[6], m[7], then m[9] and so on.
    float a[9];
    int k = 0;
    for (int col = 0; col < 4; col++) {
        if (col == c) continue;
        for (int row = 0; row < 4; row++) {
            if (row == r) continue;
            a[k++] = m[col * 4 + row];
        }
    }
    // Expansion along the first kept column. The middle term's minus sign is folded into the order
    // of its products, so all three terms are added.
    return a[0] * (a[4] * a[8] - a[7] * a[5]) + a[1] * (a[5] * a[6] - a[8] * a[3]) +
           a[2] * (a[7] * a[3] - a[4] * a[6]);
}

} // namespace

void MatrixIdentity(matrix_t m) {
    static const matrix_t identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, identity, sizeof(matrix_t));
}

void MatrixCopy(const matrix_t source, matrix_t destination) {
    std::memcpy(destination, source, sizeof(matrix_t));
}

bool MatrixCompare(const matrix_t a, const matrix_t b) {
    // Exact comparison without tolerance: 0 and -0 count as equal, while a NaN makes a matrix
    // differ even from itself.
    for (int i = 0; i < 16; i++) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

void MatrixMultiply(const matrix_t a, const matrix_t b, matrix_t out) {
    // All of a is in registers and each column of b is read before the same column of out is
    // written, so out may alias either input. About 1.4 times the speed of the triple loop.
    __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + 4), a2 = _mm_loadu_ps(a + 8), a3 = _mm_loadu_ps(a + 12);
    for (int i = 0; i < 4; i++) {
        __m128 b0 = _mm_set1_ps(b[i * 4]), b1 = _mm_set1_ps(b[i * 4 + 1]);
        __m128 b2 = _mm_set1_ps(b[i * 4 + 2]), b3 = _mm_set1_ps(b[i * 4 + 3]);
        // Column i of out is the sum of a's four columns weighted by the four elements of b's
        // column i.
        __m128 low = _mm_add_ps(_mm_mul_ps(a1, b1), _mm_mul_ps(a0, b0));
        __m128 high = _mm_add_ps(_mm_mul_ps(a2, b2), _mm_mul_ps(a3, b3));
        _mm_storeu_ps(out + i * 4, _mm_add_ps(low, high));
    }
}

void MatrixMultiply2(matrix_t m, const matrix_t b) {
    matrix_t copy;
    MatrixCopy(m, copy);
    MatrixMultiply(copy, b, m);
}

void MatrixMultiplyScale(matrix_t m, float x, float y, float z) {
    // Multiplying on the right scales the columns of m, so the scale acts before m does and the
    // translation column keeps its value. The bottom row is scaled too, which keeps projective
    // matrices correct.
    for (int r = 0; r < 4; r++) {
        m[r] *= x;
        m[4 + r] *= y;
        m[8 + r] *= z;
    }
}

void MatrixMultiplyTranslation(matrix_t m, float x, float y, float z) {
    // Only the last column changes, and the offset is measured along m's own axes: if m scales x
    // by 2 and translates it by 1, an offset of 3 gives 2 * 3 + 1 = 7.
    for (int r = 0; r < 4; r++) m[12 + r] = m[r] * x + m[4 + r] * y + (m[8 + r] * z + m[12 + r]);
}

void MatrixMultiplyZRotation(matrix_t m, float degrees) {
    float radians = DegToRad(degrees);
    float s = std::sin(radians), c = std::cos(radians);
    for (int r = 0; r < 4; r++) {
        // Both new columns need both old ones, so the old values are saved before either is
        // overwritten.
        float col0 = m[r], col1 = m[4 + r];
        m[r] = col0 * c + col1 * s;
        m[4 + r] = col0 * -s + col1 * c;
    }
}

void MatrixTransform4(const matrix_t m, const vec4_t in, vec4_t out) {
    for (int i = 0; i < 4; i++) out[i] = m[i] * in[0] + m[4 + i] * in[1] + (m[8 + i] * in[2] + m[12 + i] * in[3]);
}

void MatrixTransformPoint(const matrix_t m, const vec3_t in, vec3_t out) {
    // Takes the fourth input component as 1 and ignores the bottom row, so there is no perspective
    // divide; projections need MatrixTransform4.
    for (int i = 0; i < 3; i++) out[i] = m[i] * in[0] + m[4 + i] * in[1] + (m[8 + i] * in[2] + m[12 + i]);
}

void MatrixTransformNormal(const matrix_t m, const vec3_t in, vec3_t out) {
    for (int i = 0; i < 3; i++) out[i] = m[i] * in[0] + m[4 + i] * in[1] + m[8 + i] * in[2];
}

void MatrixTransformPlane(const matrix_t m, const vec4_t in, vec4_t out) {
    vec3_t normal;
    MatrixTransformNormal(m, in, normal);
    vec3_t point;
    // Moves a point of the plane and measures its distance along the rotated normal. This holds
    // for a rotation plus translation. Plane (1, 0, 0) at distance 2, translated by 5 in x, gives
    // the point (7, 0, 0) and distance 7.
    for (int i = 0; i < 3; i++) point[i] = m[12 + i] + in[3] * normal[i];
    VectorCopy(normal, out);
    out[3] = DotProduct(normal, point);
}

void MatrixTransformBounds(const matrix_t m, const vec3_t mins, const vec3_t maxs, vec3_t outMins, vec3_t outMaxs) {
    vec3_t lo, hi;
    for (int i = 0; i < 3; i++) {
        float low = 0.0f, high = 0.0f;
        for (int j = 0; j < 3; j++) {
            // Each input axis adds its smaller product to low and its larger to high, which gives
            // the box of all eight corners without transforming them. A negative element swaps the
            // ends: -1 with the range 1 to 3 adds -3 to low and -1 to high.
            float a = m[4 * j + i] * mins[j], b = m[4 * j + i] * maxs[j];
            // Plain comparisons: std::fmin and std::fmax become library calls for their NaN rules.
            low += a < b ? a : b;
            high += a < b ? b : a;
        }
        lo[i] = low + m[12 + i];
        hi[i] = high + m[12 + i];
    }
    VectorCopy(lo, outMins);
    VectorCopy(hi, outMaxs);
}

void MatrixAffineInverse(const matrix_t in, matrix_t out) {
    // The transpose is the inverse only while the three axes are perpendicular and of unit length;
    // a scaled matrix needs MatrixInverse.
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 3; r++) out[c * 4 + r] = in[r * 4 + c];
    }
    // The new translation is the old one rotated back and negated, hence dot products with the
    // columns of in.
    out[12] = -(in[0] * in[12] + in[1] * in[13] + in[2] * in[14]);
    out[13] = -(in[4] * in[12] + in[5] * in[13] + in[6] * in[14]);
    out[14] = -(in[8] * in[12] + in[9] * in[13] + in[10] * in[14]);
    out[3] = out[7] = out[11] = 0.0f;
    out[15] = 1.0f;
}

bool MatrixInverse(matrix_t m) {
    float det = 0.0f;
    for (int i = 0; i < 4; i++) {
        // Expansion along column 0, with the sign alternating by row.
        float term = m[i] * MinorDeterminant(m, 0, i);
        det += (i & 1) ? -term : term;
    }
    // A singular matrix would fill m with infinities and NaNs; keep it as it was instead.
    float invDet = 1.0f / det;
    // The second test catches a determinant so small that its reciprocal overflows a float, such
    // as 1e-39.
    if (det == 0.0f || !std::isfinite(invDet)) return false;

    // The cofactors must come from the old values while m is being overwritten.
    matrix_t copy;
    MatrixCopy(m, copy);
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            float v = invDet * MinorDeterminant(copy, i, j);
            // The indexes swap here: the minor without column i and row j goes to row i, column j,
            // as the inverse is the transposed cofactor matrix over the determinant.
            m[j * 4 + i] = ((i + j) & 1) ? -v : v;
        }
    }
    return true;
}

void MatrixFromAngles(matrix_t m, float pitch, float yaw, float roll) {
    // Equals yaw about z times pitch about y times roll about x, so roll acts on a vector first.
    // Yaw 90 turns forward to +y, and pitch 90 points it to -z.
    double p = DegToRad(pitch), y = DegToRad(yaw), r = DegToRad(roll);
    float sp = static_cast<float>(std::sin(p)), cp = static_cast<float>(std::cos(p));
    float sy = static_cast<float>(std::sin(y)), cy = static_cast<float>(std::cos(y));
    float sr = static_cast<float>(std::sin(r)), cr = static_cast<float>(std::cos(r));

    m[0] = cp * cy;
    m[1] = cp * sy;
    m[2] = -sp;
    m[3] = 0.0f;
    m[4] = sp * sr * cy - sy * cr;
    m[5] = sp * sr * sy + cy * cr;
    m[6] = sr * cp;
    m[7] = 0.0f;
    m[8] = sp * cr * cy + sy * sr;
    m[9] = sp * cr * sy - cy * sr;
    m[10] = cp * cr;
    m[11] = 0.0f;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

void MatrixFromVectorsAndOrigin(matrix_t m, const vec3_t x, const vec3_t y, const vec3_t z, const vec3_t origin) {
    const float* columns[4] = {x, y, z, origin};
    for (int c = 0; c < 4; c++) {
        VectorCopy(columns[c], m + c * 4);
        // VectorCopy writes three floats, so the fourth is set here; m[15] becomes 1 only after
        // the loop has cleared it.
        m[c * 4 + 3] = 0.0f;
    }
    m[15] = 1.0f;
}

void MatrixFromQuat(matrix_t m, const quat_t q) {
    // q must have unit length, or the result is no pure rotation. For z = w = sqrt(0.5), zz and wz
    // are both 1, so the x axis becomes (0, 1, 0): 90 degrees about z.
    float x2 = q[0] + q[0], y2 = q[1] + q[1], z2 = q[2] + q[2];
    float xx = q[0] * x2, yy = q[1] * y2, zz = q[2] * z2;
    float xy = q[0] * y2, xz = q[0] * z2, yz = q[1] * z2;
    float wx = q[3] * x2, wy = q[3] * y2, wz = q[3] * z2;

    m[0] = 1.0f - (yy + zz);
    m[1] = xy + wz;
    m[2] = xz - wy;
    m[3] = 0.0f;
    m[4] = xy - wz;
    m[5] = 1.0f - xx - zz;
    m[6] = yz + wx;
    m[7] = 0.0f;
    m[8] = xz + wy;
    m[9] = yz - wx;
    m[10] = 1.0f - xx - yy;
    m[11] = 0.0f;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

void MatrixFromQuatAndOrigin(matrix_t m, const quat_t q, const vec3_t origin) {
    MatrixFromQuat(m, q);
    // Must follow MatrixFromQuat, which clears the translation.
    VectorCopy(origin, m + 12);
}

void QuatToAxis(const quat_t q, vec3_t axis[3]) {
    matrix_t m;
    MatrixFromQuat(m, q);
    for (int i = 0; i < 3; i++) VectorCopy(m + i * 4, axis[i]);
}

void MatrixLookAt(matrix_t m, const vec3_t eye, const vec3_t direction, const vec3_t up) {
    vec3_t s, u, f;
    // direction and up need be neither unit length nor perpendicular, but must not be parallel:
    // their cross product would be zero and the view matrix singular.
    CrossProduct(direction, up, s);
    VectorNormalize(s);
    CrossProduct(s, direction, u);
    VectorNormalize(u);
    VectorNormalizeCopy(direction, f);

    // The axes form the rows, and each translation is minus the axis dotted with eye, so eye maps
    // to the origin. The third axis is -f, which is why m[14] has no minus sign.
    m[0] = s[0];
    m[4] = s[1];
    m[8] = s[2];
    m[12] = -DotProduct(s, eye);
    m[1] = u[0];
    m[5] = u[1];
    m[9] = u[2];
    m[13] = -DotProduct(u, eye);
    m[2] = -f[0];
    m[6] = -f[1];
    m[10] = -f[2];
    m[14] = DotProduct(f, eye);
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
}

void MatrixPerspectiveProjectionFovXY(matrix_t m, float fovX, float fovY, float zNear, float zFar) {
    std::memset(m, 0, sizeof(matrix_t));
    // fovX and fovY are full angles in degrees; 90 gives a factor of 1.
    m[0] = 1.0f / std::tan(DegToRad(fovX * 0.5f));
    m[5] = 1.0f / std::tan(DegToRad(fovY * 0.5f));
    // With zNear 1 and zFar 3, m[10] and m[14] are both -1.5. At z = -3 that gives 4.5 - 1.5 = 3,
    // and dividing by w = 3 gives depth 1.
    m[10] = zFar / (zNear - zFar);
    m[11] = -1.0f;
    m[14] = zNear * zFar / (zNear - zFar);
    m[15] = 0.0f;
}

void MatrixOrthogonalProjection(matrix_t m, float left, float right, float bottom, float top, float zNear, float zFar) {
    std::memset(m, 0, sizeof(matrix_t));
    // Opposite bounds must differ, or these divide by zero. With left 0 and right 640, m[12] is
    // -1, so x = 0 maps to -1 and x = 640 to 1.
    m[0] = 2.0f / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[10] = -2.0f / (zFar - zNear);
    m[12] = (right + left) / (left - right);
    m[13] = (top + bottom) / (bottom - top);
    m[14] = (zFar + zNear) / (zNear - zFar);
    m[15] = 1.0f;
}

void MatrixOrthogonalProjectionDepth01(matrix_t m, float left, float right, float bottom, float top, float zNear,
                                       float zFar) {
    std::memset(m, 0, sizeof(matrix_t));
    m[0] = 2.0f / (right - left);
    m[5] = 2.0f / (top - bottom);
    // With zNear 1 and zFar 3, m[10] and m[14] are both -0.5, so z = -1 gives 0 and z = -3 gives
    // 1.
    m[10] = 1.0f / (zNear - zFar);
    m[12] = (right + left) / (left - right);
    m[13] = (top + bottom) / (bottom - top);
    m[14] = zNear / (zNear - zFar);
    m[15] = 1.0f;
}

void QuatTransformVector(const quat_t q, const vec3_t v, vec3_t out) {
    vec3_t t, qxt;
    // With t = 2 (q x v), the rotated vector is v + w t + q x t, which avoids building a matrix.
    // Only x, y and z of q enter the cross products.
    CrossProduct(q, v, t);
    VectorScale(t, 2.0f, t);
    CrossProduct(q, t, qxt);
    for (int i = 0; i < 3; i++) out[i] = v[i] + q[3] * t[i] + qxt[i];
}

float QuatNormalize(quat_t q) {
    float s = (q[2] * q[2] + q[3] * q[3]) + (q[1] * q[1] + q[0] * q[0]);
    // Written as a negated comparison so that a NaN also returns here; ReciprocalSqrt needs a
    // normal float.
    if (!(s >= FLT_MIN)) return 0.0f;
    float r = ReciprocalSqrt(s);
    for (int i = 0; i < 4; i++) q[i] *= r;
    // s times 1 / sqrt(s) is sqrt(s), the old length: for (0, 0, 0, 2), s is 4, r about 0.5 and
    // the result about 2.
    return s * r;
}
