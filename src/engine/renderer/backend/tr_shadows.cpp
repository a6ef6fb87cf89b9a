// Shadow-map levels and the views shadow maps are rendered from: cube faces
// of omni lights, the cropped split maps of the sun, entity orientations in
// a light's view and the light clip-space bounds of casters and receivers.
#include "engine/renderer/backend/tr_shadows.h"

#include <algorithm>
#include <cmath>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Quake axes (x forward, y left, z up) to GL eye axes (-z forward, y up).
const matrix_t axisConversion = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// One face's view angles for MatrixFromAngles, plus whether its picture is flipped, which
// R_ShadowCubeFaceMatrices does by negating the field of view.
struct cubeFace_t {
    float pitch, yaw, roll;
    bool mirrored;
};
// Face i is drawn into GL_TEXTURE_CUBE_MAP_POSITIVE_X + i.
const cubeFace_t cubeFaces[6] = {{0, 0, 90, false},   {0, 180, 90, true}, {0, 90, 0, false},
                                 {0, -90, 0, true},   {-90, 90, 0, false}, {90, 90, 0, true}};

// Sets an inverted box, so the first point added becomes both minimum and maximum. A box that
// receives no point stays inverted, which is what EmptyBounds looks for.
void ClearBounds(vec3_t bounds[2]) {
    VectorSet(bounds[0], 99999, 99999, 99999);
    VectorSet(bounds[1], -99999, -99999, -99999);
}

// One inverted axis is enough to call the box empty. A single point is not empty, because its
// minimum equals its maximum.
bool EmptyBounds(const vec3_t bounds[2]) {
    return bounds[0][0] > bounds[1][0] || bounds[0][1] > bounds[1][1] || bounds[0][2] > bounds[1][2];
}

// Perspective division included; points behind w = 0 keep their sign.
void AddClipPoint(const matrix_t m, const vec3_t p, vec3_t bounds[2]) {
    const vec4_t in = {p[0], p[1], p[2], 1};
    vec4_t out;
    MatrixTransform4(m, in, out);
    // A w of zero is left undivided to avoid infinities in the bounds. Orthographic matrices give
    // w = 1, so for the sun's maps the division changes nothing.
    if (out[3] != 0) {
        for (int i = 0; i < 3; i++) out[i] /= out[3];
    }
    AddPointToBounds(out, bounds[0], bounds[1]);
}

// Each bit of i picks minimum or maximum on one axis: bit 0 for x, bit 1 for y, bit 2 for z.
// Corner 5, binary 101, is maximum x, minimum y, maximum z. Values 0 to 7 visit every corner once.
void BoxCorner(const vec3_t bounds[2], int i, vec3_t out) {
    out[0] = bounds[i & 1][0];
    out[1] = bounds[(i >> 1) & 1][1];
    out[2] = bounds[(i >> 2) & 1][2];
}

// The bounds a surface of one of the kinds the light code gathers carries;
// null for the other kinds.
const vec3_t* SurfaceBounds(const int32_t* surface) {
    // The pointer is read as the surface's kind tag and then cast to the matching struct, so each
    // of these structs must begin with that tag.
    if (!surface) return nullptr;
    switch (*surface) {
    case SF_FACE: return reinterpret_cast<const faceSurface_t*>(surface)->bounds;
    case SF_GRID: return reinterpret_cast<const gridSurface_t*>(surface)->bounds;
    case SF_TRIANGLES: return reinterpret_cast<const triangleSurface_t*>(surface)->bounds;
    case SF_VBO_MESH: return reinterpret_cast<const vboMeshSurface_t*>(surface)->bounds;
    default: return nullptr;
    }
}

// Near corners 0..3 and far corners 4..7 of a frustum of side planes 0..3
// (left, right, bottom, top), near plane 4 and far plane 5.
void FrustumCorners(const plane_t frustum[6], vec3_t corners[8]) {
    // Bit 0 of i picks left or right, bit 1 bottom or top, and i from 4 up takes the far plane.
    // Corner 6 is where left, top and far meet.
    for (int i = 0; i < 8; i++) {
        const plane_t& side = frustum[i & 1];
        const plane_t& upDown = frustum[2 + ((i >> 1) & 1)];
        const plane_t& cap = frustum[i < 4 ? 4 : 5];
        ThreePlanesIntersection(side, upDown, cap, corners[i]);
    }
}

// Builds the plane through a point. The normal should have unit length so that dist is a true
// distance: normal (0, 0, 1) through (5, 5, 8) gives 8. The sign bits are derived from the normal
// and must be refreshed whenever it changes.
void SetPlane(plane_t& p, const vec3_t normal, const vec3_t point) {
    VectorCopy(normal, p.normal);
    p.dist = DotProduct(normal, point);
    p.type = PLANE_NON_AXIAL;
    PlaneSetSignBits(p);
}

// An orthographic projection that is never singular: a flat box is given a
// little depth and width so that its matrix stays finite.
void SafeOrtho(matrix_t m, float minX, float maxX, float minY, float maxY, float zNear, float zFar) {
    // Only the upper limit moves: a box from 10 to 10 becomes 10 to 10.001, so the scale 2 / (max
    // - min) stays finite at about 2000.
    if (maxX - minX < 1e-3f) maxX = minX + 1e-3f;
    if (maxY - minY < 1e-3f) maxY = minY + 1e-3f;
    if (zFar - zNear < 1e-3f) zFar = zNear + 1e-3f;
    MatrixOrthogonalProjection(m, minX, maxX, minY, maxY, zNear, zFar);
}

// Fits the light's matrices to one split in two passes: an orthographic box around the split's
// corners, then a crop of that box to what casters and receivers really cover, so the map's texels
// are not spent on empty space. d must be a unit vector along the light's travel.
void DirectionalSplitMatrices(trRefLight_t& light, int view, const viewParms_t& viewParms,
                              const shadowSplits_t& splits, const vec3_t d,
                              const interaction_t* interactions, int numInteractions) {
    const vec3_t* viewAxis = viewParms.orientation.axis;
    vec3_t side, up;
    CrossProduct(d, viewAxis[0], side);
    // Looking along the light: any side vector will do.
    if (VectorNormalize(side) == 0) VectorPerpendicular(side, d);
    CrossProduct(side, d, up);
    VectorNormalize(up);
    // The eye stands at the viewer, not at a sun position. Its place does not matter to an
    // orthographic map, because the box is fitted around the corners afterwards.
    MatrixLookAt(light.viewMatrix, viewParms.orientation.origin, d, up);

    vec3_t corners[8];
    FrustumCorners(splits.frustum[view], corners);
    if (r_logFile && r_logFile->integer) {
        float nearDist = DotProduct(corners[0], viewAxis[0]) - DotProduct(viewParms.orientation.origin, viewAxis[0]);
        float farDist = DotProduct(corners[4], viewAxis[0]) - DotProduct(viewParms.orientation.origin, viewAxis[0]);
        GL_LogComment(Str::Format("split frustum %i: near = %5.3f, far = %5.3f\n", view, nearDist, farDist).c_str());
        GL_LogComment("pyramid nearCorners\n");
        for (int i = 0; i < 4; i++)
            GL_LogComment(Str::Format("(%5.3f, %5.3f, %5.3f)\n", corners[i][0], corners[i][1], corners[i][2]).c_str());
        GL_LogComment("pyramid farCorners\n");
        for (int i = 4; i < 8; i++)
            GL_LogComment(Str::Format("(%5.3f, %5.3f, %5.3f)\n", corners[i][0], corners[i][1], corners[i][2]).c_str());
    }
    vec3_t lightBounds[2];
    ClearBounds(lightBounds);
    for (const vec3_t& corner : corners) {
        vec3_t p;
        MatrixTransformPoint(light.viewMatrix, corner, p);
        AddPointToBounds(p, lightBounds[0], lightBounds[1]);
    }
    matrix_t ortho, viewProjection;
    // The light looks down negative z, so the depth limits swap and change sign: corners with z
    // from -300 to -20 give near 20 and far 300. A negative near is fine in an orthographic
    // projection.
    SafeOrtho(ortho, lightBounds[0][0], lightBounds[1][0], lightBounds[0][1], lightBounds[1][1], -lightBounds[1][2],
              -lightBounds[0][2]);
    MatrixMultiply(ortho, light.viewMatrix, viewProjection);

    vec3_t casterBounds[2], receiverBounds[2], splitBounds[2];
    // The list is walked twice with the same matrix, first for casters and then for receivers.
    // Only the caster pass returns a useful count.
    int numCasters = RB_InteractionClipBounds(viewProjection, interactions, 0, numInteractions, casterBounds, true);
    RB_InteractionClipBounds(viewProjection, interactions, 0, numInteractions, receiverBounds, false);
    ClearBounds(splitBounds);
    for (const vec3_t& corner : corners) AddClipPoint(viewProjection, corner, splitBounds);
    if (r_logFile && r_logFile->integer) GL_LogComment(Str::Format("shadow casters = %i\n", numCasters).c_str());

    vec3_t crop[2];
    if (numCasters == 0) {
        VectorCopy(splitBounds[0], crop[0]);
        VectorCopy(splitBounds[1], crop[1]);
    } else {
        // Without receivers the split's own far end bounds the map.
        if (EmptyBounds(receiverBounds)) {
            VectorCopy(splitBounds[0], receiverBounds[0]);
            VectorCopy(splitBounds[1], receiverBounds[1]);
        }
        // Across the map the three boxes are intersected: casters from -0.2 to 0.6, receivers from
        // -0.8 to 0.4 and a split from -1 to 1 leave -0.2 to 0.4. Outside that range no caster can
        // darken a visible receiver.
        for (int i = 0; i < 2; i++) {
            crop[0][i] = std::max({casterBounds[0][i], receiverBounds[0][i], splitBounds[0][i]});
            crop[1][i] = std::min({casterBounds[1][i], receiverBounds[1][i], splitBounds[1][i]});
        }
        // Depth is treated differently. The near side reaches back to the closest caster, since
        // one between the light and the split still throws its shadow in; the far side stops at
        // the last receiver or the split's end.
        crop[0][2] = std::min(casterBounds[0][2], splitBounds[0][2]);
        crop[1][2] = std::min(receiverBounds[1][2], splitBounds[1][2]);
        // Casters and receivers that do not overlap the split leave nothing
        // to crop to; the split itself is the map then.
        if (crop[0][0] >= crop[1][0] || crop[0][1] >= crop[1][1] || crop[0][2] >= crop[1][2]) {
            VectorCopy(splitBounds[0], crop[0]);
            VectorCopy(splitBounds[1], crop[1]);
        }
    }
    if (r_logFile && r_logFile->integer) {
        auto logBounds = [](const char* what, const vec3_t b[2]) {
            GL_LogComment(Str::Format("%s = (%5.3f, %5.3f, %5.3f) (%5.3f, %5.3f, %5.3f)\n", what, b[0][0], b[0][1],
                                      b[0][2], b[1][0], b[1][1], b[1][2])
                              .c_str());
        };
        logBounds("shadow caster light space clip bounds", casterBounds);
        logBounds("light receiver light space clip bounds", receiverBounds);
        logBounds("split frustum light space clip bounds", splitBounds);
    }
    // The floors keep the scales below finite should the box be flat on an axis.
    float width = std::max(crop[1][0] - crop[0][0], 1e-6f);
    float height = std::max(crop[1][1] - crop[0][1], 1e-6f);
    float depth = std::max(crop[1][2] - crop[0][2], 1e-6f);
    float scaleX = 2.0f / width, scaleY = 2.0f / height, scaleZ = 1.0f / depth;
    // Maps the crop box to -1..1 in x and y and to 0..1 in depth, with the translation in the last
    // four elements. For x from -0.2 to 0.4 the scale is 3.333 and the offset -0.333, which sends
    // the two ends to -1 and 1.
    matrix_t cropMatrix = {scaleX, 0, 0, 0, 0, scaleY, 0, 0, 0, 0, scaleZ, 0,
                           -(crop[1][0] + crop[0][0]) * 0.5f * scaleX, -(crop[1][1] + crop[0][1]) * 0.5f * scaleY,
                           -crop[0][2] * scaleZ, 1};
    // The crop applies to already projected points, so it stands on the left of the product. The
    // view matrix stays separate in the light.
    MatrixMultiply(cropMatrix, ortho, light.projectionMatrix);
}

// Used without splits: a single map covers the light's whole world bounds, independent of the view
// frustum.
void DirectionalWholeMatrices(trRefLight_t& light, const viewParms_t& viewParms, const vec3_t d) {
    vec3_t angles;
    VectorToAngles(d, angles);
    matrix_t rotation, inverse;
    MatrixFromAngles(rotation, angles[0], angles[1], angles[2]);
    // Elements 12 to 14 are the translation. Inverting the placed rotation gives world to light
    // space, and the axis conversion must come after that.
    for (int i = 0; i < 3; i++) rotation[12 + i] = viewParms.orientation.origin[i];
    MatrixAffineInverse(rotation, inverse);
    MatrixMultiply(axisConversion, inverse, light.viewMatrix);
    vec3_t bounds[2];
    ClearBounds(bounds);
    // All eight corners are needed because the box is turned in light space, and any corner may
    // become an extreme.
    for (int i = 0; i < 8; i++) {
        vec3_t corner, p;
        BoxCorner(light.worldBounds, i, corner);
        MatrixTransformPoint(light.viewMatrix, corner, p);
        AddPointToBounds(p, bounds[0], bounds[1]);
    }
    SafeOrtho(light.projectionMatrix, bounds[0][0], bounds[1][0], bounds[0][1], bounds[1][1], -bounds[1][2],
              -bounds[0][2]);
}

} // namespace

// Returns -1 for no shadow, otherwise a level from 0 to 4 that RB_ShadowMapSize uses as an index.
// At scale 0.8 a projected radius of 0.5 gives 5 * (1 - 0.4) = 3; a bias of 2 raises that to 5,
// which drops the shadow.
int R_ShadowLOD(int rlType, bool noShadows, float projectedRadius) {
    if (noShadows) return -1;
    int lod = 0;
    // A radius of zero skips the formula and starts at level 0 instead of the 5 it would yield.
    if (projectedRadius != 0) {
        float scale = std::min(R_CvarFloat(r_shadowLodScale, 0.8f), 20.0f);
        lod = ClampToInt(5.0f * (1.0f - projectedRadius * scale), 0, 5);
    }
    lod += std::clamp(R_CvarInt(r_shadowLodBias, 0), -5, 5);
    if (lod > 4) return -1;
    // A negative bias can take the level below zero; such values end as level 0, or 1 for omni
    // lights.
    if (lod >= 1) return lod;
    // The cube of an omni light has six faces of the size: one level down.
    return rlType == RL_OMNI ? 1 : 0;
}


// The sun needs one view more than it has splits, since n cuts make n + 1 ranges: 2 splits give 3
// views, 4 or more give 5, and a negative setting still gives 1.
int RB_NumShadowViews(const trRefLight_t& light) {
    switch (light.l.rlType) {
    case RL_OMNI: return 6;
    case RL_DIRECTIONAL: return std::max(1, std::min(R_CvarInt(r_parallelShadowSplits, 2), 4) + 1);
    default: return 1;
    }
}

// The sun's size depends on the view, the other lights' on their level. Clamping keeps the index
// inside the tables, so a level of -1 reads entry 0 and does not mean "no shadow" here.
int RB_ShadowMapSize(const trRefLight_t& light, int view) {
    if (light.l.rlType == RL_DIRECTIONAL) return sunShadowMapSizes[std::clamp(view, 0, MAX_SHADOWMAPS - 1)];
    return shadowMapSizes[std::clamp(static_cast<int>(light.shadowLOD), 0, 4)];
}

void R_ShadowCubeFaceMatrices(const vec3_t origin, float sphereRadius, int face, matrix_t viewMatrix,
                              matrix_t projectionMatrix) {
    const cubeFace_t& f = cubeFaces[face];
    matrix_t rotation, inverse;
    MatrixFromAngles(rotation, f.pitch, f.yaw, f.roll);
    for (int i = 0; i < 3; i++) rotation[12 + i] = origin[i];
    MatrixAffineInverse(rotation, inverse);
    MatrixMultiply(axisConversion, inverse, viewMatrix);
    // Applied to both angles, the negative value flips the picture in both directions. The face
    // index must be 0 to 5.
    float fov = f.mirrored ? -90.0f : 90.0f;
    // A light reaching less than its near plane still gets a usable depth range.
    MatrixPerspectiveProjectionFovXY(projectionMatrix, fov, fov, 1.0f, std::max(sphereRadius, 1.001f));
}

// Cuts the view frustum into depth ranges, one per sun map, and has to run before the split
// matrices are computed. Unused distances stay zero.
void R_SetupShadowSplits(const viewParms_t& view, shadowSplits_t& out) {
    int numSplits = std::clamp(R_CvarInt(r_parallelShadowSplits, 2), 0, 4);
    float weight = R_CvarFloat(r_parallelShadowSplitWeight, 0.9f);
    // Near must be positive and far beyond it, or the ratio and its power below would be
    // meaningless; unusable values become 1 and twice the near distance.
    float zNear = view.zNear > 0 ? view.zNear : 1.0f;
    float zFar = view.zFar > zNear ? view.zFar : zNear * 2;
    const vec3_t& eye = view.orientation.origin;
    const vec3_t& forward = view.orientation.axis[0];
    vec3_t backward;
    VectorCopy(forward, backward);
    VectorNegate(backward);
    for (int i = 0; i < 5; i++) out.frustum[0][i] = view.frustum[i];
    for (float& d : out.distances) d = 0;
    // Runs one step past the last split so that the last range gets its far plane. With no splits
    // the single step makes range 0 the whole view.
    for (int k = 1; k <= numSplits + 1; k++) {
        float t = static_cast<float>(k) / static_cast<float>(numSplits + 1);
        // Blends a logarithmic with an even spacing. With near 4, far 1024, one split and weight
        // 0.9, the parts are 64.3 and 514, which puts the cut at about 109.3. A higher weight
        // moves it closer to the eye.
        float d = weight * zNear * 1.005f * std::pow(zFar / zNear, t) + (1 - weight) * (zNear + (zFar - zNear) * t);
        if (k <= numSplits) out.distances[k - 1] = d;
        vec3_t point;
        VectorMA(eye, d, forward, point);
        // Frustum planes face inwards, so the far plane takes the reversed view direction.
        SetPlane(out.frustum[k - 1][5], backward, point);
        if (k <= numSplits) {
            for (int i = 0; i < 4; i++) out.frustum[k][i] = view.frustum[i];
            // The next range starts half a percent before the cut, at about 108.7 for a cut at
            // 109.3, so neighbouring maps overlap instead of leaving a gap.
            VectorMA(eye, 0.995f * d, forward, point);
            SetPlane(out.frustum[k][4], forward, point);
        }
    }
}

// Collects the projected boxes of casters or of receivers. The walk ends at a null link or when
// index reaches count, whichever comes first. With nothing found the bounds stay inverted, and for
// receivers the result is always 0.
int RB_InteractionClipBounds(const matrix_t viewProjection, const interaction_t* first, int index, int count,
                             vec3_t bounds[2], bool casters) {
    ClearBounds(bounds);
    plane_t planes[6];
    R_FrustumFromMatrix(planes, viewProjection);
    int numCasters = 0;
    for (const interaction_t* ia = first; ia && index < count; ia = ia->next, index++) {
        if (!(ia->type & (casters ? IA_SHADOW : IA_LIGHT))) continue;
        const vec3_t* box = SurfaceBounds(ia->surface);
        if (!box) continue;
        bool outside = false;
        for (int p = 0; p < 6 && !outside; p++) {
            // Casters behind the near plane still throw their shadow forwards.
            if (casters && p == 4) continue;
            // A result of 2 means the box lies wholly behind the plane. Boxes that only straddle
            // one are kept and added uncut, so the bounds may reach past the split; the caller
            // intersects them later.
            outside = BoxPlaneSide(box[0], box[1], planes[p]) == 2;
        }
        if (outside) continue;
        if (casters) numCasters++;
        for (int i = 0; i < 8; i++) {
            vec3_t corner;
            BoxCorner(box, i, corner);
            AddClipPoint(viewProjection, corner, bounds);
        }
    }
    return numCasters;
}

void R_DirectionalShadowMatrices(trRefLight_t& light, int view, const viewParms_t& viewParms,
                                 const shadowSplits_t& splits, const vec3_t sunDirection, int numSplits,
                                 const interaction_t* interactions, int numInteractions) {
    vec3_t d;
    VectorCopy(sunDirection, d);
    VectorNegate(d);
    // Reversing the sun direction gives the way the light travels. A zero vector has no direction
    // to normalise, so the light then falls straight down.
    if (VectorNormalize(d) == 0) VectorSet(d, 0, 0, -1);
    if (numSplits > 0)
        DirectionalSplitMatrices(light, view, viewParms, splits, d, interactions, numInteractions);
    else
        DirectionalWholeMatrices(light, viewParms, d);
}

// Overwrites the shared backEnd.orientation, from which later draws take their matrices, so it
// must run again for each entity. Null, world and non-model entities get the identity placement,
// leaving the light's view as their model-view matrix.
void RB_RotateForEntityInLightView(const trRefEntity_t* entity, const trRefLight_t& light) {
    viewOrientation_t& o = backEnd.orientation;
    if (!entity || entity == &trWorldEntity || entity->e.reType != RT_MODEL) {
        VectorClear(o.origin);
        VectorSet(o.axis[0], 1, 0, 0);
        VectorSet(o.axis[1], 0, 1, 0);
        VectorSet(o.axis[2], 0, 0, 1);
        MatrixIdentity(o.transformMatrix);
        MatrixIdentity(o.viewMatrix);
        VectorCopy(light.origin, o.viewOrigin);
        MatrixCopy(light.viewMatrix, o.modelViewMatrix);
        return;
    }
    const refEntity_t& e = entity->e;
    VectorCopy(e.origin, o.origin);
    for (int i = 0; i < 3; i++) VectorCopy(e.axis[i], o.axis[i]);
    MatrixFromVectorsAndOrigin(o.transformMatrix, o.axis[0], o.axis[1], o.axis[2], o.origin);
    MatrixAffineInverse(o.transformMatrix, o.viewMatrix);
    MatrixMultiply(light.viewMatrix, o.transformMatrix, o.modelViewMatrix);
    vec3_t delta;
    VectorSubtract(light.origin, o.origin, delta);
    // Expresses the light's origin along the entity's axes. With scaled axes the length is divided
    // out once: an offset of 10 along an axis of length 2 gives 20, then 10. A zero-length axis is
    // left undivided.
    for (int i = 0; i < 3; i++) {
        float along = DotProduct(delta, o.axis[i]);
        if (e.nonUnitAxes) {
            float length = VectorLength(o.axis[i]);
            if (length != 0) along /= length;
        }
        o.viewOrigin[i] = along;
    }
}
