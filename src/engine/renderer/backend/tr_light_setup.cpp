// The setup of one light for a view: transform, transformed origin, view and
// projection matrices, light-space and world bounds, and the world frustum.
#include "engine/renderer/backend/tr_light_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// Fills in a light record stage by stage, each stage reading what earlier ones stored. The
// quaternion and origin give the transform, which places the light and is inverted into the view
// matrix. For a projected light the projection stage also writes the light-space frustum planes,
// from which the bounds, the world frustum and the drawn volume are derived; omni and directional
// lights use a box of the light's radius. The volume can also become a world-space mesh, built in
// the tessellator's shared buffers.
bool IsZero(const vec3_t v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// Normalises v in place; a zero vector stays zero. Returns the old length.
float NormaliseOrZero(vec3_t v) {
    float length = std::sqrt(DotProduct(v, v));
    if (length > 0) VectorScale(v, 1.0f / length, v);
    return length;
}

void FinishPlane(plane_t& p) {
    p.type = PLANE_NON_AXIAL;
    PlaneSetSignBits(p);
}

void CheckType(const trRefLight_t& light, const char* error) {
    if (light.l.rlType < RL_OMNI || light.l.rlType > RL_DIRECTIONAL) Sys::ThrowDropError("%s", error);
}

// Each corner is the meeting point of two side planes and the cap plane. Planes that do not meet
// in one point give a corner at the origin, so all four outputs are set either way.
void Corners(const plane_t frustum[6], int cap, vec3_t corners[4]) {
    // Neighbouring pairs share a plane, so the corners run around the rim of the cap.
    // R_TessLightVolume relies on this when it joins corner i to corner (i + 1) % 4.
    const int sides[4][2] = {{0, 3}, {1, 3}, {1, 2}, {0, 2}};
    for (int i = 0; i < 4; i++) {
        if (!ThreePlanesIntersection(frustum[sides[i][0]], frustum[sides[i][1]], frustum[cap], corners[i]))
            VectorClear(corners[i]);
    }
}

} // namespace

void R_FrustumNearCorners(const plane_t frustum[6], vec3_t corners[4]) { Corners(frustum, 4, corners); }
void R_FrustumFarCorners(const plane_t frustum[6], vec3_t corners[4]) { Corners(frustum, 5, corners); }

// For projected lights, after R_SetupLightProjection has filled localFrustum. The fourth component
// is already the plane distance, so its sign is kept.
void R_LocalFrustumPlanes(const trRefLight_t& light, plane_t planes[6]) {
    for (int i = 0; i < 6; i++) {
        VectorCopy(light.localFrustum[i], planes[i].normal);
        planes[i].dist = light.localFrustum[i][3];
        FinishPlane(planes[i]);
    }
}

void R_SetupLightTransform(trRefLight_t* light) {
    MatrixFromQuatAndOrigin(light->transformMatrix, light->l.rotation, light->l.origin);
}

void R_SetupLightOrigin(trRefLight_t* light) {
    const refLight_t& l = light->l;
    if (l.rlType != RL_DIRECTIONAL) {
        MatrixTransformPoint(light->transformMatrix, l.center, light->origin);
        return;
    }
    vec3_t p;
    if (IsZero(l.center)) {
        const vec3_t up = {0, 0, 1};
        MatrixTransformPoint(light->transformMatrix, up, p);
        // The transform adds the light's origin, so subtracting it again leaves only the rotated
        // up axis as the direction.
        VectorSubtract(p, l.origin, light->direction);
        NormaliseOrZero(light->direction);
        VectorCopy(l.origin, light->origin);
        return;
    }
    MatrixTransformPoint(light->transformMatrix, l.center, p);
    VectorSubtract(p, l.origin, light->direction);
    NormaliseOrZero(light->direction);
    VectorMA(l.origin, 10000, light->direction, light->origin);
}

void R_SetupLightView(trRefLight_t* light) {
    if (light->l.rlType > RL_DIRECTIONAL) Sys::ThrowDropError("R_SetupLightView: Bad rlType");
    MatrixAffineInverse(light->transformMatrix, light->viewMatrix);
}

void R_SetupLightProjection(trRefLight_t* light) {
    CheckType(*light, "R_SetupLightProjection: Bad rlType");
    const refLight_t& l = light->l;
    matrix_t& m = light->projectionMatrix;
    if (l.rlType != RL_PROJ) {
        std::fill(m, m + 16, 0.0f);
        m[0] = m[5] = m[10] = 1.0f / l.radius;
        m[15] = 1;
        return;
    }
    // For a light-space point v the texture coordinates are s = (p . v) / (normal . v) and t = (q
    // . v) / (normal . v). The steps below build p and q so that the target lands on 0.5, 0.5,
    // target plus projRight on s = 1 and target plus projUp on t = 0.
    vec3_t right, up, normal;
    VectorCopy(l.projRight, right);
    VectorCopy(l.projUp, up);
    float r = NormaliseOrZero(right);
    float u = NormaliseOrZero(up);
    CrossProduct(up, right, normal);
    NormaliseOrZero(normal);
    float d = DotProduct(normal, l.projTarget);
    // The cross product can point away from the target; flipping it keeps d, the target's distance
    // along the normal, from being negative.
    if (d < 0) {
        VectorNegate(normal);
        d = DotProduct(normal, l.projTarget);
    }
    // Zero right or up vectors (which the scene call lets through) would
    // divide by zero: such a light's texture coordinates collapse to the
    // target instead.
    float h = d / 2;
    vec3_t rs, us;
    VectorScale(right, r > 0 ? h / r : 0.0f, rs);
    VectorScale(up, u > 0 ? -h / u : 0.0f, us);
    float invD = d != 0 ? 1.0f / d : 0.0f;
    vec3_t p, q;
    // The normal's share makes p . target equal d / 2. With target (0, 0, -100), projRight (50, 0,
    // 0) and projUp (0, 50, 0), d is 100, rs is (1, 0, 0) and p is (1, 0, -0.5), so s at the
    // target is 50 / 100.
    VectorScale(normal, 0.5f - DotProduct(rs, l.projTarget) * invD, p);
    VectorAdd(p, rs, p);
    VectorScale(normal, 0.5f - DotProduct(us, l.projTarget) * invD, q);
    VectorAdd(q, us, q);

    vec3_t start = {0, 0, 0}, end;
    // A zero projStart means the falloff begins at the light itself, a zero projEnd that it ends
    // at the target.
    if (!IsZero(l.projStart)) VectorCopy(l.projStart, start);
    VectorCopy(IsZero(l.projEnd) ? l.projTarget : l.projEnd, end);
    vec3_t falloff;
    VectorSubtract(end, start, falloff);
    light->falloffLength = std::sqrt(DotProduct(falloff, falloff));
    NormaliseOrZero(falloff);
    // Dividing the unit direction by the length makes the falloff rise by 1 from start to end;
    // when the two coincide it stays a zero vector.
    VectorScale(falloff, light->falloffLength > 0 ? 1.0f / light->falloffLength : 1.0f, falloff);
    float f = DotProduct(falloff, start);

    vec4_t* planes = light->localFrustum;
    auto set = [](vec4_t plane, const vec3_t n, float dist) {
        VectorCopy(n, plane);
        plane[3] = dist;
    };
    // The sides are s >= 0, s <= 1, t >= 0 and t <= 1 multiplied out by normal . v, which gives
    // planes through the light's origin with distance 0.
    vec3_t np, nq, minusF;
    VectorSubtract(normal, p, np);
    VectorSubtract(normal, q, nq);
    VectorScale(falloff, -1, minusF);
    set(planes[0], p, 0);
    set(planes[1], np, 0);
    set(planes[2], q, 0);
    set(planes[3], nq, 0);
    set(planes[4], falloff, -f);
    set(planes[5], minusF, f - 1);

    // Column-major, with w = (normal . v) / 2, so after the divide x = 1 - 2s and y = 1 - 2t: the
    // target comes out at 0, 0.
    for (int k = 0; k < 3; k++) {
        m[4 * k + 0] = (normal[k] - 2 * p[k]) / 2;
        m[4 * k + 1] = (normal[k] - 2 * q[k]) / 2;
        m[4 * k + 2] = -falloff[k];
        m[4 * k + 3] = normal[k] / 2;
    }
    m[12] = m[13] = m[15] = 0;
    m[14] = 0.5f - f;

    // The distance is divided along with the normal, or the plane would move: a normal of length
    // 1/200 with distance -1 becomes a unit normal with distance -200.
    for (int i = 0; i < 6; i++) {
        float length = std::sqrt(DotProduct(planes[i], planes[i]));
        if (length == 0) continue;
        for (int k = 0; k < 4; k++) planes[i][k] /= length;
    }
}

void R_SetupLightLocalBounds(trRefLight_t* light) {
    const refLight_t& l = light->l;
    vec3_t* b = light->localBounds;
    if (l.rlType != RL_PROJ) {
        VectorSet(b[0], -l.radius, -l.radius, -l.radius);
        VectorSet(b[1], l.radius, l.radius, l.radius);
    } else {
        // An inverted box, so that the first point added sets both ends.
        VectorSet(b[0], 99999, 99999, 99999);
        VectorSet(b[1], -99999, -99999, -99999);
        plane_t planes[6];
        R_LocalFrustumPlanes(*light, planes);
        vec3_t corners[4];
        R_FrustumFarCorners(planes, corners);
        for (const vec3_t& c : corners) AddPointToBounds(c, b[0], b[1]);
        if (IsZero(l.projStart)) {
            vec3_t apex;
            // These side planes have distance 0, so the apex is the light-space origin, also when
            // the intersection fails.
            if (!ThreePlanesIntersection(planes[0], planes[1], planes[3], apex)) VectorClear(apex);
            AddPointToBounds(apex, b[0], b[1]);
        } else {
            R_FrustumNearCorners(planes, corners);
            for (const vec3_t& c : corners) AddPointToBounds(c, b[0], b[1]);
        }
    }
    vec3_t extent;
    // The radius is measured from the light-space origin, not the box's middle, so each axis takes
    // its farther side: a box from (-10, -20, -30) to (40, 5, 0) gives (40, 20, 30) and a radius
    // of about 53.9.
    for (int k = 0; k < 3; k++) extent[k] = std::max(std::fabs(b[0][k]), std::fabs(b[1][k]));
    light->sphereRadius = std::sqrt(DotProduct(extent, extent));
}

void R_SetupLightWorldBounds(trRefLight_t* light) {
    MatrixTransformBounds(light->transformMatrix, light->localBounds[0], light->localBounds[1], light->worldBounds[0],
                          light->worldBounds[1]);
}

void R_SetupLightFrustum(trRefLight_t* light) {
    const refLight_t& l = light->l;
    if (l.rlType == RL_PROJ) {
        for (int i = 0; i < 6; i++) {
            plane_t& p = light->frustum[i];
            MatrixTransformNormal(light->transformMatrix, light->localFrustum[i], p.normal);
            const vec3_t translation = {light->transformMatrix[12], light->transformMatrix[13],
                                        light->transformMatrix[14]};
            // The light's position along the rotated normal is added to the distance: normal (0,
            // 0, 1) with distance -200, for an unrotated light at z = 500, gets distance 300.
            p.dist = light->localFrustum[i][3] + DotProduct(p.normal, translation);
            PlaneNormalize(p);
            FinishPlane(p);
        }
        return;
    }
    vec3_t axis[3];
    QuatToAxis(l.rotation, axis);
    for (int i = 0; i < 3; i++) {
        for (int side = 0; side < 2; side++) {
            // Normals face into the box, planes 0 to 2 on the positive side of each axis and 3 to
            // 5 on the negative. An unrotated light at x = 50 with radius 100 gets distance -150
            // for plane 0 and -50 for plane 3.
            plane_t& p = light->frustum[3 * side + i];
            vec3_t point;
            VectorScale(axis[i], side ? 1.0f : -1.0f, p.normal);
            VectorMA(l.origin, side ? -l.radius : l.radius, axis[i], point);
            if (DotProduct(p.normal, p.normal) != 0) NormaliseOrZero(p.normal);
            p.dist = DotProduct(p.normal, point);
            FinishPlane(p);
        }
    }
}

void R_TessLightVolume(const trRefLight_t* light, const Color::Color& color) {
    const refLight_t& l = light->l;
    if (l.rlType != RL_PROJ) {
        const vec3_t origin = {0, 0, 0};
        Tess_AddCube(origin, light->localBounds[0], light->localBounds[1], color);
        return;
    }
    plane_t planes[6];
    R_LocalFrustumPlanes(*light, planes);
    vec3_t farCorners[4], nearCorners[4];
    R_FrustumFarCorners(planes, farCorners);
    auto quad = [&](const float* a, const float* b, const float* c, const float* d) {
        const vec4_t corners[4] = {{a[0], a[1], a[2], 1}, {b[0], b[1], b[2], 1}, {c[0], c[1], c[2], 1},
                                   {d[0], d[1], d[2], 1}};
        Tess_AddQuadStampExt2(corners, color);
    };
    if (IsZero(l.projStart)) {
        // A pyramid: four sides from the apex, then the far cap.
        vec3_t apex;
        if (!ThreePlanesIntersection(planes[0], planes[1], planes[3], apex)) VectorClear(apex);
        // The writes below do not test for space one by one, so room for the whole pyramid is
        // checked first, and base is read only after that.
        Tess_CheckOverflow(5, 12);
        uint32_t base = static_cast<uint32_t>(tess.numVertexes);
        const float* points[5] = {apex, farCorners[0], farCorners[1], farCorners[2], farCorners[3]};
        uint8_t bytes[4] = {static_cast<uint8_t>(color.red * 255), static_cast<uint8_t>(color.green * 255),
                            static_cast<uint8_t>(color.blue * 255), static_cast<uint8_t>(color.alpha * 255)};
        for (const float* point : points) {
            shaderVertex_t& v = tess.verts[tess.numVertexes++];
            v = shaderVertex_t{};
            VectorCopy(point, v.xyz);
            std::memcpy(v.color, bytes, sizeof(bytes));
        }
        // Each triangle joins the apex to two neighbouring far corners, and the modulo closes the
        // ring. With base 0 they are (0, 2, 1), (0, 3, 2), (0, 4, 3) and (0, 1, 4).
        for (uint32_t i = 0; i < 4; i++) {
            tess.indexes[tess.numIndexes++] = base;
            tess.indexes[tess.numIndexes++] = base + 1 + (i + 1) % 4;
            tess.indexes[tess.numIndexes++] = base + 1 + i;
        }
    } else {
        R_FrustumNearCorners(planes, nearCorners);
        for (int i = 0; i < 4; i++)
            quad(nearCorners[i], nearCorners[(i + 1) % 4], farCorners[(i + 1) % 4], farCorners[i]);
        quad(nearCorners[0], nearCorners[1], nearCorners[2], nearCorners[3]);
    }
    quad(farCorners[0], farCorners[1], farCorners[2], farCorners[3]);
}

void R_BuildLightVolumeMesh(trRefLight_t* light) {
    // The tessellator belongs to the back end: it is borrowed while the
    // render thread is idle and left as it was.
    R_SyncRenderThread();
    shaderVertex_t* verts = tess.verts;
    uint32_t* indexes = tess.indexes;
    int numVertexes = tess.numVertexes, numIndexes = tess.numIndexes, multiDraw = tess.multiDrawPrimitives;
    // The counts start from zero so that the indexes refer to this volume's own vertices, which
    // are uploaded from number 0.
    tess.numVertexes = tess.numIndexes = tess.multiDrawPrimitives = 0;
    tess.verts = tess.vertsBuffer;
    tess.indexes = tess.indexesBuffer;
    // Without both buffers no mesh is made and the light's mesh fields keep their values; the
    // tessellator state is restored either way.
    if (tess.verts && tess.indexes) {
        R_TessLightVolume(light, Color::White);
        std::vector<float> positions(3 * static_cast<size_t>(tess.numVertexes));
        for (int i = 0; i < tess.numVertexes; i++)
            MatrixTransformPoint(light->transformMatrix, tess.verts[i].xyz, &positions[3 * static_cast<size_t>(i)]);
        vboArrays_t arrays{};
        arrays.positions = positions.data();
        arrays.numVertexes = tess.numVertexes;
        light->frustumVBO = R_CreateVBO("staticLightFrustum_VBO", VBOLAYOUT_XYZ_ONLY, arrays);
        light->frustumIBO = R_CreateIBO("staticLightFrustum_IBO", tess.indexes, tess.numIndexes);
        light->frustumVerts = static_cast<uint16_t>(tess.numVertexes);
        light->frustumIndexes = static_cast<uint16_t>(tess.numIndexes);
    }
    tess.verts = verts;
    tess.indexes = indexes;
    tess.numVertexes = numVertexes;
    tess.numIndexes = numIndexes;
    tess.multiDrawPrimitives = multiDraw;
}
