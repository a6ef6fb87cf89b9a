// The view records' shared parts: the world entity, entity orientations and
// the draw-surface sort keys.
#include "engine/renderer/backend/tr_view.h"

#include <cmath>

// Turns an entity's origin and axes into the matrices a draw needs, packs draw surface fields into
// 64-bit sort keys, and takes frustum planes from a matrix. The functions keep no state between
// calls. R_DecomposeSort undoes the shifts, masks and offsets of R_DrawSurfSortKey, so the two
// must change together.
trRefEntity_t trWorldEntity;

void R_EntityOrientation(const trRefEntity_t* ent, const viewParms_t* view, viewOrientation_t* out) {
    VectorCopy(ent->e.origin, out->origin);
    for (int i = 0; i < 3; i++) VectorCopy(ent->e.axis[i], out->axis[i]);
    MatrixFromVectorsAndOrigin(out->transformMatrix, out->axis[0], out->axis[1], out->axis[2], out->origin);
    MatrixAffineInverse(out->transformMatrix, out->viewMatrix);
    MatrixMultiply(view->world.viewMatrix, out->transformMatrix, out->modelViewMatrix);
    vec3_t delta;
    VectorSubtract(view->orientation.origin, out->origin, delta);
    float scale = 1;
    // Only the first axis is measured and its scale serves all three. A zero-length axis gives 0
    // instead of a division by zero.
    if (ent->e.nonUnitAxes) {
        float length = std::sqrt(DotProduct(out->axis[0], out->axis[0]));
        scale = length != 0 ? 1 / length : 0;
    }
    for (int i = 0; i < 3; i++) out->viewOrigin[i] = DotProduct(delta, out->axis[i]) * scale;
}

uint64_t R_DrawSurfSortKey(int sortedIndex, int lightmapNum, int entityNum, int fogNum, int index, float sort) {
    uint64_t i = static_cast<uint64_t>(index) & 0xFFFF;
    // Above 4.0 the index is negated modulo 0x10000, so from 1 up a higher index sorts earlier: 1
    // becomes 0xFFFF, 2 becomes 0xFFFE. R_DecomposeSort returns this stored form.
    if (sort > 4.0f) i = (0x10000 - i) & 0xFFFF;
    // Lightmap and entity numbers are stored one higher so that -1 packs as 0; entity 1022 becomes
    // 1023, the most ten bits hold.
    return (static_cast<uint64_t>(sortedIndex) & 0xFFFF) << 48 | (static_cast<uint64_t>(lightmapNum + 1) & 0x1FF) << 39 |
           (static_cast<uint64_t>(entityNum + 1) & 0x3FF) << 29 | (static_cast<uint64_t>(fogNum) & 0x1FFF) << 16 | i;
}

drawSurfKey_t R_DecomposeSort(uint64_t sort) {
    drawSurfKey_t k;
    k.sortedIndex = static_cast<int>(sort >> 48);
    k.lightmapNum = static_cast<int>((sort >> 39) & 0x1FF) - 1;
    k.entityNum = static_cast<int>((sort >> 29) & 0x3FF) - 1;
    k.fogNum = static_cast<int>((sort >> 16) & 0x1FFF);
    k.index = static_cast<int>(sort & 0xFFFF);
    return k;
}

void R_FrustumFromMatrix(plane_t frustum[6], const matrix_t m) {
    // Row r of the column-major matrix is m[r], m[4 + r], m[8 + r], m[12 + r].
    for (int i = 0; i < 6; i++) {
        int row = i / 2;
        float sign = (i & 1) ? -1.0f : 1.0f;
        plane_t& p = frustum[i];
        for (int c = 0; c < 3; c++) p.normal[c] = m[c * 4 + 3] + sign * m[c * 4 + row];
        // The sign flips because the plane equation is dot(normal, p) = dist. For an identity
        // matrix, plane 0 gets normal (1, 0, 0) and dist -1, which is x >= -1.
        p.dist = -(m[15] + sign * m[12 + row]);
        float length = std::sqrt(DotProduct(p.normal, p.normal));
        if (length != 0) {
            VectorScale(p.normal, 1 / length, p.normal);
            p.dist /= length;
        }
        p.type = PLANE_NON_AXIAL;
        PlaneSetSignBits(p);
    }
}
