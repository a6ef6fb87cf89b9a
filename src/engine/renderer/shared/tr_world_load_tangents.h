// Tangent frames of world and grid vertices.
#pragma once

#include <cstdint>

#include "common/Math.h"

// Unit normal (p2 - p0) x (p1 - p0).
void R_CalcFaceNormal(vec3_t out, const vec3_t p0, const vec3_t p1, const vec3_t p2);
// Tangent and binormal of a textured triangle, both normalised.
void R_CalcTriangleTangents(vec3_t tangent, vec3_t binormal, const vec3_t p0, const vec3_t p1, const vec3_t p2,
                            const float st0[2], const float st1[2], const float st2[2]);
// The orthonormalised frame as a unit quaternion in four int16 whose sign
// (of the last value) carries the handedness.
void R_TangentFrameToQTangent(const vec3_t tangent, const vec3_t binormal, const vec3_t normal, int16_t qtangent[4]);
// The unit quaternion (x, y, z, w) of a rotation matrix m[row][column].
void R_MatrixToQuat(const float m[3][3], float q[4]);
// The normal of a packed tangent frame.
void R_QTangentNormal(const int16_t qtangent[4], vec3_t normal);
