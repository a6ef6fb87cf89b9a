// Vectors, angles, boxes, planes, 4x4 matrices and quaternions over plain float arrays.
// Every function here touches only its arguments: no allocation, no state, any thread.
// Inputs are assumed finite; results for NaN or infinite inputs are not defined.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];
// Column-major: the element in row r and column c is at index c * 4 + r; 12..14 are the translation.
typedef vec_t matrix_t[16];
// x, y, z, w.
typedef vec_t quat_t[4];

// Indexes of an angle triple, in degrees.
enum { PITCH = 0, YAW = 1, ROLL = 2 };

// Plane types 0..2 are the axial planes x, y and z; anything larger is a general plane.
enum { PLANE_X = 0, PLANE_Y = 1, PLANE_Z = 2, PLANE_NON_AXIAL = 3 };

// The points p with normal . p = dist. Bit i of signbits is set when normal[i] < 0.
struct plane_t {
    vec3_t normal;
    float dist;
    uint8_t type;
    uint8_t signbits;
    uint8_t pad[2];
};

// Degrees to radians: the product is taken in double precision and rounded to float.
inline float DegToRad(float degrees) {
    return static_cast<float>(degrees * 0.017453292519943295);
}

// The reciprocal square root every normalisation uses: the rsqrtss estimate (relative error at
// most 1.5 * 2^-12) refined by one Newton-Raphson step, about 1e-6 relative error in the end.
// s must be a positive normal float (the estimate treats denormals as zero and returns infinity).
// Measured against 1.0f / sqrtf on an AMD EPYC (gcc -O3, benchmarks/math.cpp): about 8% faster in
// VectorNormalize and 10% in PlaneNormalize; the gain is small because both are out-of-line calls.
inline float ReciprocalSqrt(float s) {
    // Broadcasting rather than _mm_set_ss keeps gcc from a round trip through an integer register.
    float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ps1(s)));
    return (1.5f - (r0 * r0) * (0.5f * s)) * r0;
}

// Small helpers every user of the library needs.
inline float DotProduct(const vec3_t a, const vec3_t b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void VectorCopy(const vec3_t in, vec3_t out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
inline void VectorSet(vec3_t v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}
inline void VectorClear(vec3_t v) {
    v[0] = v[1] = v[2] = 0.0f;
}
inline void VectorAdd(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
// out = a - b
inline void VectorSubtract(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void VectorScale(const vec3_t v, float scale, vec3_t out) {
    out[0] = v[0] * scale;
    out[1] = v[1] * scale;
    out[2] = v[2] * scale;
}
// out = v + scale * b
inline void VectorMA(const vec3_t v, float scale, const vec3_t b, vec3_t out) {
    out[0] = v[0] + scale * b[0];
    out[1] = v[1] + scale * b[1];
    out[2] = v[2] + scale * b[2];
}

// ---- Vectors and angles ----

float DistanceSquared(const vec3_t a, const vec3_t b);
float Distance(const vec3_t a, const vec3_t b);
float VectorLengthSquared(const vec3_t v);
float VectorLength(const vec3_t v);
void VectorNegate(vec3_t v);
// out = a x b; out may not be a or b.
void CrossProduct(const vec3_t a, const vec3_t b, vec3_t out);
bool VectorCompare(const vec3_t a, const vec3_t b);

// Scales v to unit length and returns its old length. A zero vector stays unchanged and
// gives 0; so does one whose squared length is below the smallest normal float.
float VectorNormalize(vec3_t v);
// Writes the unit vector of source to destination and returns the source's length; a zero
// source writes zero. destination may be source.
float VectorNormalizeCopy(const vec3_t source, vec3_t destination);
// No test for zero: v must not be a zero vector.
void VectorNormalizeFast(vec3_t v);
// A unit vector perpendicular to the unit vector src.
void VectorPerpendicular(vec3_t dst, const vec3_t src);
// forward and up must not be null; right may be.
void AnglesToVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
// (pitch, yaw, 0) of a direction; yaw in [0, 360), upwards has a negative pitch.
void VectorToAngles(const vec3_t direction, vec3_t angles);
// Rotates point about the unit axis dir by degrees; dst may not be dir or point.
void RotatePointAroundAxis(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees);

// ---- Boxes ----

void AddPointToBounds(const vec3_t point, vec3_t mins, vec3_t maxs);
// Grows mins/maxs to hold mins2/maxs2.
void BoundsUnion(vec3_t mins, vec3_t maxs, const vec3_t mins2, const vec3_t maxs2);
// Boxes that only touch intersect.
bool BoundsIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t mins2, const vec3_t maxs2);
float BoundsMaxAbsComponent(const vec3_t mins, const vec3_t maxs);
// Radius of the sphere about the origin that holds the box.
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs);

// ---- Planes ----

void PlaneSetSignBits(plane_t& plane);
// 1: the box lies in front of the plane, 2: behind, 3: on both sides. Uses type and signbits.
int BoxPlaneSide(const vec3_t mins, const vec3_t maxs, const plane_t& plane);
// normal = (c - a) x (b - a) normalised, dist = a . normal. False (and dist untouched) when the
// points are collinear. type and signbits are not touched.
bool PlaneFromThreePoints(plane_t& plane, const vec3_t a, const vec3_t b, const vec3_t c);
// Scales the normal to unit length and dist alike; returns the normal's old length. A zero
// normal stays zero, dist is kept and 0 is returned.
float PlaneNormalize(plane_t& plane);
// Where the ray from origin along direction meets the plane. Returns false, and writes origin
// to point, when the direction is parallel to the plane (or zero).
bool RayPlaneIntersection(const vec3_t origin, const vec3_t direction, const plane_t& plane, vec3_t point);
// The common point of three planes; false and a zero point when there is none.
bool ThreePlanesIntersection(const plane_t& p1, const plane_t& p2, const plane_t& p3, vec3_t point);

// ---- Matrices ----
// Unless stated otherwise an output may not be the same array as an input.

void MatrixIdentity(matrix_t m);
void MatrixCopy(const matrix_t source, matrix_t destination);
bool MatrixCompare(const matrix_t a, const matrix_t b);
// out = a * b. out may be a or b; no alignment needed.
void MatrixMultiply(const matrix_t a, const matrix_t b, matrix_t out);
// m = m * b
void MatrixMultiply2(matrix_t m, const matrix_t b);
// m = m * scale(x, y, z)
void MatrixMultiplyScale(matrix_t m, float x, float y, float z);
// m = m * translation(x, y, z)
void MatrixMultiplyTranslation(matrix_t m, float x, float y, float z);
// m = m * rotation about z by degrees
void MatrixMultiplyZRotation(matrix_t m, float degrees);

void MatrixTransform4(const matrix_t m, const vec4_t in, vec4_t out);
void MatrixTransformPoint(const matrix_t m, const vec3_t in, vec3_t out);
// Direction: no translation.
void MatrixTransformNormal(const matrix_t m, const vec3_t in, vec3_t out);
// Planes as four floats: normal x, y, z and distance.
void MatrixTransformPlane(const matrix_t m, const vec4_t in, vec4_t out);
// The axis-aligned box that holds the transformed box.
void MatrixTransformBounds(const matrix_t m, const vec3_t mins, const vec3_t maxs, vec3_t outMins, vec3_t outMaxs);

// Inverse of a rotation plus translation.
void MatrixAffineInverse(const matrix_t in, matrix_t out);
// Replaces m by its inverse. Returns false, and leaves m unchanged, when m is singular (or so
// near it that the inverse does not fit in floats).
bool MatrixInverse(matrix_t m);

// Columns: forward, left and up of the angles (degrees).
void MatrixFromAngles(matrix_t m, float pitch, float yaw, float roll);
void MatrixFromVectorsAndOrigin(matrix_t m, const vec3_t x, const vec3_t y, const vec3_t z, const vec3_t origin);
// v rounded toward zero and held within lo .. hi; NaN gives lo. The bounds are applied in floating
// point, so a value beyond int's range never reaches the conversion (which would be undefined).
inline int ClampToInt(float v, int lo, int hi) {
    if (!(static_cast<double>(v) > lo)) return lo;
    if (!(static_cast<double>(v) < hi)) return hi;
    return static_cast<int>(v);
}

void MatrixFromQuat(matrix_t m, const quat_t q);
void MatrixFromQuatAndOrigin(matrix_t m, const quat_t q, const vec3_t origin);
// The three rotation columns of MatrixFromQuat.
void QuatToAxis(const quat_t q, vec3_t axis[3]);
// View matrix looking along -z of view space with y up.
void MatrixLookAt(matrix_t m, const vec3_t eye, const vec3_t direction, const vec3_t up);
// Depth -zNear maps to 0 and -zFar to 1.
void MatrixPerspectiveProjectionFovXY(matrix_t m, float fovX, float fovY, float zNear, float zFar);
// Depth -1 to 1.
void MatrixOrthogonalProjection(matrix_t m, float left, float right, float bottom, float top, float zNear, float zFar);
// Depth 0 to 1.
void MatrixOrthogonalProjectionDepth01(matrix_t m, float left, float right, float bottom, float top, float zNear,
                                       float zFar);

// ---- Quaternions ----

// Rotates v by the unit quaternion q; out may be v.
void QuatTransformVector(const quat_t q, const vec3_t v, vec3_t out);
// Scales q to unit length and returns its old length; a zero quaternion is left and gives 0.
float QuatNormalize(quat_t q);
