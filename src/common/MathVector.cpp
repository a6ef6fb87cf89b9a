// Vectors, angles, boxes and planes.
#include "common/Math.h"

#include <cfloat>
#include <cmath>

namespace {

// The estimate returns infinity for denormal input, so a squared length that small counts as
// zero, as it does anyway once the process runs with denormals-are-zero.
bool IsZeroLengthSquared(float s) {
    // The negated test also counts NaN as zero length, since comparisons with NaN are false; s <
    // FLT_MIN would let it through.
    return !(s >= FLT_MIN);
}

// Plain comparisons rather than std::fmin/std::fmax, which become library calls for their NaN rules.
float Min(float a, float b) {
    // If either value is NaN the comparison is false and a comes back, so the order of the
    // arguments matters.
    return b < a ? b : a;
}

float Max(float a, float b) {
    // As in Min, a NaN in b is dropped in favour of a; BoundsMaxAbsComponent keeps its running
    // maximum in a for that reason.
    return a < b ? b : a;
}

float RadToDeg(float radians) {
    // The last factor is 1/pi as a double, so that product is formed in double precision and
    // rounded once to float.
    return static_cast<float>((radians * 180.0f) * 0.3183098861837907);
}

} // namespace

float VectorLengthSquared(const vec3_t v) {
    return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
}

float VectorLength(const vec3_t v) {
    return std::sqrt(VectorLengthSquared(v));
}

float DistanceSquared(const vec3_t a, const vec3_t b) {
    vec3_t d;
    VectorSubtract(b, a, d);
    return VectorLengthSquared(d);
}

float Distance(const vec3_t a, const vec3_t b) {
    return std::sqrt(DistanceSquared(a, b));
}

void VectorNegate(vec3_t v) {
    v[0] = -v[0];
    v[1] = -v[1];
    v[2] = -v[2];
}

// out must not be a or b: out[0] is written before a[0] and b[0] are read for the other two
// components.
void CrossProduct(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Exact comparison without tolerance: 0 equals -0, and a vector holding NaN is not even equal to
// itself.
bool VectorCompare(const vec3_t a, const vec3_t b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Returns the former length without a second root, as s / sqrt(s) = sqrt(s): for (3, 4, 0) s is
// 25, r about 0.2 and the result about 5. A zero-length vector stays as it is and gives 0.
float VectorNormalize(vec3_t v) {
    float s = VectorLengthSquared(v);
    if (IsZeroLengthSquared(s)) return 0.0f;
    float r = ReciprocalSqrt(s);
    v[0] *= r;
    v[1] *= r;
    v[2] *= r;
    return s * r;
}

float VectorNormalizeCopy(const vec3_t source, vec3_t destination) {
    float s = VectorLengthSquared(source);
    if (IsZeroLengthSquared(s)) {
        // Unlike VectorNormalize, which leaves its input alone, the copy is set to zero here, so
        // the destination is written on either path.
        VectorClear(destination);
        return 0.0f;
    }
    float r = ReciprocalSqrt(s);
    VectorScale(source, r, destination);
    return s * r;
}

// Does without the zero-length test, so the caller must pass a vector that has a length; a zero
// vector would be multiplied by infinity and become NaN.
void VectorNormalizeFast(vec3_t v) {
    float r = ReciprocalSqrt(VectorLengthSquared(v));
    v[0] *= r;
    v[1] *= r;
    v[2] *= r;
}

// Takes the coordinate axis least aligned with src and removes its part along src, which needs src
// to be of unit length. For (0, 0, 1) the x axis is chosen and is already perpendicular, so dst
// becomes (1, 0, 0). Ties go to the lower axis.
void VectorPerpendicular(vec3_t dst, const vec3_t src) {
    int axis = 0;
    float smallest = Min(std::fabs(src[0]), 1.0f);
    if (std::fabs(src[1]) < smallest) {
        axis = 1;
        smallest = std::fabs(src[1]);
    }
    if (std::fabs(src[2]) < smallest) axis = 2;

    vec3_t t = {0.0f, 0.0f, 0.0f};
    t[axis] = 1.0f;
    float d = -DotProduct(src, t);
    VectorMA(t, d, src, dst);
    VectorNormalize(dst);
}

// Angles are in degrees, and right may be null while forward and up may not. All angles zero give
// forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1). A positive pitch points forward downwards,
// hence the minus in forward[2].
void AnglesToVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
    float yaw = DegToRad(angles[YAW]), pitch = DegToRad(angles[PITCH]), roll = DegToRad(angles[ROLL]);
    float sy = std::sin(yaw), cy = std::cos(yaw);
    float sp = std::sin(pitch), cp = std::cos(pitch);
    float sr = std::sin(roll), cr = std::cos(roll);

    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
    if (right) {
        right[0] = -sr * sp * cy + sy * cr;
        right[1] = -sr * sp * sy - cy * cr;
        right[2] = -sr * cp;
    }
    up[0] = sp * cr * cy + sy * sr;
    up[1] = sp * cr * sy - cy * sr;
    up[2] = cp * cr;
}

// Yields angles whose forward vector in AnglesToVectors points along v. Yaw is brought to 0
// through 360 and pitch is zero or negative: (1, 0, 1) gives pitch -45, and (1, 0, -1) gives -315,
// which is the same as 45. A direction says nothing about roll, so it is 0.
void VectorToAngles(const vec3_t v, vec3_t angles) {
    float yaw, pitch;
    // Straight up or down has no heading, so yaw is fixed at 0. The zero vector also lands here
    // and gets pitch -270.
    if (v[0] == 0.0f && v[1] == 0.0f) {
        yaw = 0.0f;
        pitch = v[2] > 0.0f ? -90.0f : -270.0f;
    } else {
        if (v[0] != 0.0f) {
            yaw = RadToDeg(std::atan2(v[1], v[0]));
        } else {
            yaw = v[1] > 0.0f ? 90.0f : 270.0f;
        }
        if (yaw < 0.0f) yaw += 360.0f;

        float forward = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        float p = RadToDeg(std::atan2(v[2], forward));
        if (p < 0.0f) p += 360.0f;
        pitch = -p;
    }
    angles[PITCH] = pitch;
    angles[YAW] = yaw;
    angles[ROLL] = 0.0f;
}

// Rodrigues' rotation formula; dir must be of unit length. Turning (1, 0, 0) by 90 degrees about
// (0, 0, 1) gives (0, 1, 0). cross and along are finished before the first write, so dst may be
// the same array as point.
void RotatePointAroundAxis(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees) {
    float radians = DegToRad(degrees);
    float s = std::sin(radians), c = std::cos(radians);
    vec3_t cross;
    CrossProduct(dir, point, cross);
    float along = DotProduct(dir, point) * (1.0f - c);
    for (int i = 0; i < 3; i++) dst[i] = (point[i] * c + cross[i] * s) + dir[i] * along;
}

void AddPointToBounds(const vec3_t point, vec3_t mins, vec3_t maxs) {
    // The two tests are independent because the first point added to an inverted box (mins above
    // maxs) has to set both corners.
    for (int i = 0; i < 3; i++) {
        if (point[i] < mins[i]) mins[i] = point[i];
        if (point[i] > maxs[i]) maxs[i] = point[i];
    }
}

void BoundsUnion(vec3_t mins, vec3_t maxs, const vec3_t mins2, const vec3_t maxs2) {
    for (int i = 0; i < 3; i++) {
        if (mins2[i] < mins[i]) mins[i] = mins2[i];
        if (maxs2[i] > maxs[i]) maxs[i] = maxs2[i];
    }
}

bool BoundsIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t mins2, const vec3_t maxs2) {
    for (int i = 0; i < 3; i++) {
        // Strict comparisons: boxes that merely touch count as intersecting.
        if (mins2[i] > maxs[i] || mins[i] > maxs2[i]) return false;
    }
    return true;
}

float BoundsMaxAbsComponent(const vec3_t mins, const vec3_t maxs) {
    float m = 0.0f;
    for (int i = 0; i < 3; i++) {
        m = Max(m, std::fabs(mins[i]));
        m = Max(m, std::fabs(maxs[i]));
    }
    return m;
}

// Radius of the sphere around the origin, not around the box's centre, that holds the box. For
// mins (-3, -1, 0) and maxs (1, 4, 0) the farthest corner is (3, 4, 0), so the result is 5.
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs) {
    vec3_t corner;
    for (int i = 0; i < 3; i++) corner[i] = Max(std::fabs(mins[i]), std::fabs(maxs[i]));
    return VectorLength(corner);
}

void PlaneSetSignBits(plane_t& plane) {
    // Bit i is set when component i is negative: (-1, 0, -1) gives 5. BoxPlaneSide relies on these
    // bits, so they must be set again whenever the normal changes.
    plane.signbits = static_cast<uint8_t>((plane.normal[0] < 0.0f) | (plane.normal[1] < 0.0f) << 1 |
                                          (plane.normal[2] < 0.0f) << 2);
}

int BoxPlaneSide(const vec3_t mins, const vec3_t maxs, const plane_t& plane) {
    // For an axial plane the type is the index of its axis, so one coordinate decides; the normal
    // is taken to point along the positive axis.
    if (plane.type < PLANE_NON_AXIAL) {
        if (plane.dist <= mins[plane.type]) return 1;
        if (plane.dist >= maxs[plane.type]) return 2;
        return 3;
    }

    // d[0] is the box's largest distance along the normal, d[1] its smallest.
    float d[2] = {0.0f, 0.0f};
    if (plane.signbits < 8) {
        for (int i = 0; i < 3; i++) {
            // A negative normal component makes the mins side the farther one, so the two products
            // swap slots. With normal x = -1, mins 2 and maxs 5, b is 1: d[0] gets -2 and d[1]
            // gets -5.
            int b = (plane.signbits >> i) & 1;
            d[b] += plane.normal[i] * maxs[i];
            d[1 - b] += plane.normal[i] * mins[i];
        }
    }
    // 1 means in front of the plane, 2 behind it, and 3 that the box crosses it.
    int side = 0;
    if (d[0] >= plane.dist) side |= 1;
    if (d[1] < plane.dist) side |= 2;
    return side;
}

// The normal faces the side from which a, b, c run clockwise. Points on one line give false, with
// the normal already overwritten and dist untouched. Type and sign bits are not set here.
bool PlaneFromThreePoints(plane_t& plane, const vec3_t a, const vec3_t b, const vec3_t c) {
    vec3_t ca, ba;
    VectorSubtract(c, a, ca);
    VectorSubtract(b, a, ba);
    CrossProduct(ca, ba, plane.normal);
    if (VectorNormalize(plane.normal) == 0.0f) return false;
    plane.dist = DotProduct(a, plane.normal);
    return true;
}

float PlaneNormalize(plane_t& plane) {
    float s = VectorLengthSquared(plane.normal);
    if (IsZeroLengthSquared(s)) {
        VectorClear(plane.normal);
        return 0.0f;
    }
    float r = ReciprocalSqrt(s);
    VectorScale(plane.normal, r, plane.normal);
    // dist has to shrink with the normal to keep the same plane: normal (0, 0, 2) with dist 10
    // becomes (0, 0, 1) with dist 5.
    plane.dist *= r;
    return s * r;
}

bool RayPlaneIntersection(const vec3_t origin, const vec3_t direction, const plane_t& plane, vec3_t point) {
    vec3_t n;
    VectorNormalizeCopy(direction, n);
    float along = DotProduct(plane.normal, n);
    // A parallel ray never meets the plane; dividing would hand out infinities.
    if (along == 0.0f) {
        VectorCopy(origin, point);
        return false;
    }
    // t may be negative, so a plane behind the origin is reported as hit too.
    float t = (plane.dist - DotProduct(plane.normal, origin)) / along;
    VectorMA(origin, t, n, point);
    return true;
}

// Solves for the common point with cross products of the normals. The normals are normalised here
// but dist is used as given, so it must already belong to a unit normal. When two planes are
// parallel or a normal is zero, det is 0 and point stays at the origin.
bool ThreePlanesIntersection(const plane_t& p1, const plane_t& p2, const plane_t& p3, vec3_t point) {
    VectorClear(point);
    vec3_t n1, n2, n3;
    VectorNormalizeCopy(p1.normal, n1);
    VectorNormalizeCopy(p2.normal, n2);
    VectorNormalizeCopy(p3.normal, n3);

    vec3_t n23, n31, n12;
    CrossProduct(n2, n3, n23);
    CrossProduct(n3, n1, n31);
    CrossProduct(n1, n2, n12);
    float det = DotProduct(n1, n23);
    if (det == 0.0f) return false;

    for (int i = 0; i < 3; i++) point[i] = (p1.dist * n23[i] + p2.dist * n31[i] + p3.dist * n12[i]) / det;
    return true;
}
