// Portal and mirror views in the front end: whether a portal surface is seen
// closely enough to need its view, and the view's eye, axes, scissor and
// clip planes derived from the surface and its portal entity.
#include "engine/renderer/frontend/tr_portal.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"

namespace {

// How far a portal entity may stand from the surface's plane, on either side, and still belong to
// it.
constexpr float PORTAL_ENTITY_RANGE = 64;
// The starting value of the nearest-distance searches, 10000 units squared. A surface farther away
// than that counts as being at this distance.
constexpr float FAR_DISTANCE_SQUARED = 100000000;
// Surfaces with this many vertexes or more take the bounds test.
constexpr int MAX_TESTED_VERTEXES = 128;

// Clip-code bits of a clip-space point.
int ClipCode(const vec4_t clip) {
    // Bits 1 and 2 are the right and left planes, 4 and 8 top and bottom, 16 and 32 far and near.
    // A point exactly on a plane counts as outside: (10, 0, -12) with w = 10 gives 1 + 32 = 33.
    int code = 0;
    if (clip[0] >= clip[3]) code |= 1;
    else if (clip[0] <= -clip[3]) code |= 2;
    if (clip[1] >= clip[3]) code |= 4;
    else if (clip[1] <= -clip[3]) code |= 8;
    if (clip[2] >= clip[3]) code |= 16;
    else if (clip[2] <= -clip[3]) code |= 32;
    return code;
}

// The accumulated window bounds and clip codes of projected points.
struct screenBounds_t {
    // The box starts inside out, so that an ordinary window coordinate replaces both ends.
    float mins[2] = {99999, 99999};
    float maxs[2] = {-99999, -99999};
    // A bit survives here only if every added point has it, which means that all of them lie
    // beyond the same plane and nothing can be seen. With no points it stays all ones, so an empty
    // surface is rejected too.
    int andBits = ~0;
    int orBits = 0;

    void Add(const vec4_t clip, const viewParms_t& view) {
        vec4_t normalized, window;
        R_ClipToWindow(clip, view, normalized, window);
        for (int k = 0; k < 2; ++k) {
            mins[k] = std::min(mins[k], window[k]);
            maxs[k] = std::max(maxs[k], window[k]);
        }
        int code = ClipCode(clip);
        andBits &= code;
        orBits |= code;
    }
    // Bit 32: some point lies behind the near plane, so the bounds say nothing.
    void Narrow(int rect[4]) const {
        if (orBits & 32) return;
        // The caller must fill rect first, because this only intersects it with the bounds. The
        // result can be empty, with rect[2] below rect[0]. Window coordinates may exceed int's
        // range, hence the clamped conversion.
        rect[0] = std::max(rect[0], ClampToInt(mins[0], INT_MIN, INT_MAX));
        rect[1] = std::max(rect[1], ClampToInt(mins[1], INT_MIN, INT_MAX));
        rect[2] = std::min(rect[2], ClampToInt(maxs[0], INT_MIN, INT_MAX));
        rect[3] = std::min(rect[3], ClampToInt(maxs[1], INT_MIN, INT_MAX));
    }
};

// The corners are inclusive, hence the - 1: scissorX 10 with a width of 100 gives 10 and 109.
// R_RenderPortalView adds the 1 back when it sets the new scissor.
void ViewScissorCorners(const viewParms_t& view, int rect[4]) {
    rect[0] = view.scissorX;
    rect[1] = view.scissorY;
    rect[2] = view.scissorX + view.scissorWidth - 1;
    rect[3] = view.scissorY + view.scissorHeight - 1;
}

// A portal surface's vertexes and triangles in its model space, read from
// the surface records: the back end's tessellator is not touched, so the
// test works the same with the render thread running.
struct portalGeometry_t {
    // Positions and normals run in parallel. Indexes come in threes, each within positions, so
    // readers need not check them again.
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<int> indexes;
    // False only for surface kinds that cannot be read here. A null or empty surface stays
    // readable with no positions, and the vertex test then rejects it.
    bool readable = true;
};

// Serves the surface records that share the members verts, triangles and their counts. With no
// vertexes, out stays empty.
template <typename Surface> void WorldGeometry(const Surface* surf, portalGeometry_t& out) {
    if (!surf->verts || surf->numVerts <= 0) return;
    out.positions.resize(surf->numVerts);
    out.normals.resize(surf->numVerts);
    for (int i = 0; i < surf->numVerts; ++i) {
        VectorCopy(surf->verts[i].xyz, out.positions[i].data());
        // The normal is decoded from the vertex's tangent-frame quaternion.
        R_QTangentNormal(surf->verts[i].qtangent, out.normals[i].data());
    }
    for (int t = 0; t < surf->numTriangles && surf->triangles; ++t) {
        const int32_t* idx = surf->triangles[t].indexes;
        // A triangle with an index outside the vertex array is dropped whole.
        if (idx[0] < 0 || idx[1] < 0 || idx[2] < 0 || idx[0] >= surf->numVerts || idx[1] >= surf->numVerts ||
            idx[2] >= surf->numVerts)
            continue;
        out.indexes.insert(out.indexes.end(), {idx[0], idx[1], idx[2]});
    }
}

portalGeometry_t PortalGeometry(const drawSurf_t* ds, const plane_t& modelPlane) {
    portalGeometry_t out;
    const int32_t* surface = ds->surface;
    if (!surface) return out;
    // The surface pointer points at the record's type tag, which tells what to cast it to; the
    // casts rely on the tag being the first member.
    switch (*surface) {
    case SF_FACE: WorldGeometry(reinterpret_cast<const faceSurface_t*>(surface), out); break;
    case SF_GRID: WorldGeometry(reinterpret_cast<const gridSurface_t*>(surface), out); break;
    case SF_TRIANGLES: WorldGeometry(reinterpret_cast<const triangleSurface_t*>(surface), out); break;
    case SF_POLY: {
        const scenePoly_t* poly = reinterpret_cast<const scenePoly_t*>(surface);
        if (!poly->verts) break;
        out.positions.resize(std::max(0, static_cast<int>(poly->numVerts)));
        out.normals.resize(out.positions.size());
        for (size_t i = 0; i < out.positions.size(); ++i) {
            VectorCopy(poly->verts[i].xyz, out.positions[i].data());
            // Every vertex of a scene polygon gets the plane's normal, which is what the facing
            // test will read.
            VectorCopy(modelPlane.normal, out.normals[i].data());
        }
        // A fan around vertex 0: four vertexes give 0 1 2 and 0 2 3. Fewer than three give no
        // triangle, and the vertex test rejects a polygon without one.
        for (int i = 2; i < poly->numVerts; ++i) out.indexes.insert(out.indexes.end(), {0, i - 1, i});
        break;
    }
    default:
        // Merged buffer meshes keep no vertexes on the CPU.
        out.readable = false;
        break;
    }
    return out;
}

// The surface's plane in its model space (R_SurfacePlane).
plane_t SurfacePlane(const drawSurf_t* ds) {
    plane_t plane{};
    // The fallback plane, normal +x at distance 0, for a missing surface, a degenerate triangle or
    // a surface kind not listed below.
    plane.normal[0] = 1;
    const int32_t* surface = ds->surface;
    if (!surface) return plane;
    switch (*surface) {
    case SF_FACE: return reinterpret_cast<const faceSurface_t*>(surface)->plane;
    case SF_TRIANGLES: {
        const triangleSurface_t* tri = reinterpret_cast<const triangleSurface_t*>(surface);
        if (tri->numTriangles < 1 || !tri->triangles || !tri->verts) return plane;
        const int32_t* idx = tri->triangles[0].indexes;
        for (int k = 0; k < 3; ++k)
            if (idx[k] < 0 || idx[k] >= tri->numVerts) return plane;
        // The work is done in a copy, so that a failure returns the untouched fallback whatever
        // the call wrote to p.
        plane_t p = plane;
        if (PlaneFromThreePoints(p, tri->verts[idx[0]].xyz, tri->verts[idx[1]].xyz, tri->verts[idx[2]].xyz)) {
            p.type = PLANE_NON_AXIAL;
            PlaneSetSignBits(p);
            return p;
        }
        return plane;
    }
    case SF_POLY: {
        const scenePoly_t* poly = reinterpret_cast<const scenePoly_t*>(surface);
        if (poly->numVerts < 3 || !poly->verts) return plane;
        plane_t p = plane;
        // The first three vertexes alone define the plane; the polygon is taken to be flat.
        if (PlaneFromThreePoints(p, poly->verts[0].xyz, poly->verts[1].xyz, poly->verts[2].xyz)) {
            p.type = PLANE_NON_AXIAL;
            PlaneSetSignBits(p);
            return p;
        }
        return plane;
    }
    default: return plane;
    }
}

// The bounds of the surface kinds the box test knows; null for the others.
template <typename Surface> const vec3_t* BoundsOf(const int32_t* surface) {
    return reinterpret_cast<const Surface*>(surface)->bounds;
}
const vec3_t* SurfaceBounds(const int32_t* surface) {
    switch (*surface) {
    case SF_FACE: return BoundsOf<faceSurface_t>(surface);
    case SF_GRID: return BoundsOf<gridSurface_t>(surface);
    case SF_TRIANGLES: return BoundsOf<triangleSurface_t>(surface);
    case SF_VBO_MESH: return BoundsOf<vboMeshSurface_t>(surface);
    // Without a box R_PortalOffscreenBounds cannot reject the surface: it keeps it, with the
    // view's whole scissor as the rect.
    default: return nullptr;
    }
}

// A surface with no entity counts as the world's, so its model space is world space.
bool IsWorldEntity(const trRefEntity_t* entity) { return !entity || entity == &trWorldEntity; }

// The current orientation of the surface's entity (world entities: the view's world record).
void SurfaceEntityOrientation(const drawSurf_t* ds) {
    // Overwrites trf.orientation and, for a surface of another entity than the world,
    // trf.currentEntity. Callers that still need the old values must save both.
    const viewParms_t& view = trf.viewParms;
    if (IsWorldEntity(ds->entity)) {
        trf.orientation = view.world;
        return;
    }
    trf.currentEntity = ds->entity;
    // Entities that are not models are taken to have their geometry in world space already.
    if (ds->entity->e.reType == RT_MODEL) {
        R_EntityOrientation(ds->entity, &view, &trf.orientation);
    } else {
        trf.orientation = view.world;
    }
}

// Without a shader the range is 0, which rejects any portal that is not a mirror unless its
// measured distance is 0 as well.
float PortalRange(const drawSurf_t* ds) { return ds->shader ? ds->shader->portalRange : 0; }

// Step 3 of the view set-up without the bounds test: every vertex projected.
bool VertexTestRejects(const drawSurf_t* ds, const portalGeometry_t& geometry, int rect[4]) {
    // Expects trf.orientation to be that of the surface's entity, so that the positions, the
    // normals and viewOrigin share one model space. R_RenderPortalView sets it just before and
    // restores it afterwards.
    const viewParms_t& view = trf.viewParms;
    const viewOrientation_t& o = trf.orientation;
    screenBounds_t bounds;
    for (const auto& position : geometry.positions) {
        vec4_t eye, clip;
        R_ModelToClip(position.data(), o.modelViewMatrix, view.projectionMatrix, eye, clip);
        bounds.Add(clip, view);
    }
    bounds.Narrow(rect);
    if (bounds.andBits) return true;

    // Distance and facing are sampled at the first vertex of each triangle. The distance stays
    // squared, which spares a root.
    float shortest = FAR_DISTANCE_SQUARED;
    bool anyFacing = false;
    for (size_t i = 0; i + 2 < geometry.indexes.size(); i += 3) {
        int first = geometry.indexes[i];
        vec3_t toVertex;
        VectorSubtract(geometry.positions[first].data(), o.viewOrigin, toVertex);
        shortest = std::min(shortest, DotProduct(toVertex, toVertex));
        // The triangle faces the eye when the line from the eye runs against the normal. With the
        // eye at x = 10, a vertex at x = 0 and the normal +x, the product is -10.
        if (DotProduct(toVertex, geometry.normals[first].data()) < 0) anyFacing = true;
    }
    if (!anyFacing) return true;
    float range = PortalRange(ds);
    // Mirrors have no range limit. For another portal with a range of 256, a nearest sample 300
    // away gives 90000 > 65536 and is rejected.
    return !R_PortalIsMirror(ds) && shortest > range * range;
}

// The command keeps the refdef and viewParms as they are at the call, so trf.viewParms must hold
// the outer view both when the prepare and when the finalise command is queued.
void QueuePortalCommand(bool prepare, const drawSurf_t* ds) {
    PortalCommand* command = prepare ? static_cast<PortalCommand*>(R_GetRenderCommand<PreparePortalCommand>())
                                     : static_cast<PortalCommand*>(R_GetRenderCommand<FinalisePortalCommand>());
    if (!command) return;
    command->refdef = trf.refdef;
    command->viewParms = trf.viewParms;
    command->surface = ds;
}

} // namespace

// The eye-space point is an output too, because the bounds test takes its distances from it.
void R_ModelToClip(const vec3_t point, const matrix_t modelView, const matrix_t projection, vec4_t eye,
                   vec4_t clip) {
    const vec4_t in = {point[0], point[1], point[2], 1};
    MatrixTransform4(modelView, in, eye);
    MatrixTransform4(projection, eye, clip);
}

// Depth maps from -w .. w to 0 .. 1. For a viewport 640 wide at X 0, clip x = 0 gives 320.5, cut
// to 320, and x = w gives 640.
void R_ClipToWindow(const vec4_t clip, const viewParms_t& view, vec4_t normalized, vec4_t window) {
    float w = clip[3];
    normalized[0] = clip[0] / w;
    normalized[1] = clip[1] / w;
    normalized[2] = (clip[2] + w) * 0.5f / w;
    normalized[3] = 1;
    // Truncated in floating point: a point near the eye plane lies far outside int's range.
    window[0] = std::trunc(view.viewportWidth * 0.5f * (normalized[0] + 1) + view.viewportX + 0.5f);
    window[1] = std::trunc(view.viewportHeight * 0.5f * (normalized[1] + 1) + view.viewportY + 0.5f);
    window[2] = normalized[2];
    window[3] = 1;
}

// Gives the plane in world space and axes whose first is its normal. It leaves trf.orientation and
// trf.currentEntity set for the surface's entity, which R_RenderPortalView relies on for the
// vertex test; callers restore them when done.
portalOrientation_t R_PortalSurfaceOrientation(const drawSurf_t* ds, plane_t& plane) {
    plane_t model = SurfacePlane(ds);
    SurfaceEntityOrientation(ds);
    plane = model;
    if (!IsWorldEntity(ds->entity)) {
        MatrixTransformNormal(trf.orientation.transformMatrix, model.normal, plane.normal);
        // The entity's origin shifts the plane along its normal: normal +z, model distance 8 and
        // an origin at z = 100 give 108.
        plane.dist = DotProduct(plane.normal, trf.orientation.origin) + model.dist;
    }
    portalOrientation_t surface{};
    VectorCopy(plane.normal, surface.axis[0]);
    // This is the plane's point nearest the world origin. It is enough for a mirror, where both
    // sides share it; for other portals R_PortalCamera replaces it.
    VectorScale(plane.normal, plane.dist, surface.origin);
    VectorPerpendicular(surface.axis[1], surface.axis[0]);
    CrossProduct(surface.axis[0], surface.axis[1], surface.axis[2]);
    return surface;
}

// The first portal entity in list order wins, not the nearest. Only the distance from the plane is
// measured, not that from the surface's outline.
const trRefEntity_t* R_FindPortalEntity(const plane_t& plane) {
    const trRefdef_t& rd = trf.refdef;
    for (int i = 0; i < rd.numEntities; ++i) {
        const trRefEntity_t& ent = rd.entities[i];
        if (ent.e.reType != RT_PORTALSURFACE) continue;
        if (std::fabs(DotProduct(plane.normal, ent.e.origin) - plane.dist) <= PORTAL_ENTITY_RANGE) return &ent;
    }
    return nullptr;
}

// Equal origin and previousOrigin mark a mirror; otherwise previousOrigin is where the camera
// stands. With no portal entity the answer is false, so the range limit applies.
bool R_PortalIsMirror(const drawSurf_t* ds) {
    // The orientation the caller works in survives the look-up.
    viewOrientation_t saved = trf.orientation;
    trRefEntity_t* savedEntity = trf.currentEntity;
    plane_t plane;
    R_PortalSurfaceOrientation(ds, plane);
    trf.orientation = saved;
    trf.currentEntity = savedEntity;
    const trRefEntity_t* portal = R_FindPortalEntity(plane);
    return portal && VectorCompare(portal->e.origin, portal->e.previousOrigin);
}

// Gives the frame that the surface's frame is mapped onto. For a portal that is not a mirror it
// also rewrites surface.origin, so the caller must pass that same surface on to R_MirrorPoint.
portalOrientation_t R_PortalCamera(const refEntity_t& e, const plane_t& plane, int time,
                                   portalOrientation_t& surface, bool& isMirror) {
    portalOrientation_t camera{};
    isMirror = VectorCompare(e.origin, e.previousOrigin);
    if (isMirror) {
        VectorCopy(surface.origin, camera.origin);
        // Turning round only the normal makes the mapping a reflection: a point 5 in front of the
        // surface ends up 5 behind it.
        VectorScale(surface.axis[0], -1, camera.axis[0]);
        VectorCopy(surface.axis[1], camera.axis[1]);
        VectorCopy(surface.axis[2], camera.axis[2]);
        return camera;
    }
    // The surface's origin is the point of the plane under the entity.
    float d = DotProduct(e.origin, plane.normal) - plane.dist;
    VectorMA(e.origin, -d, plane.normal, surface.origin);
    VectorCopy(e.previousOrigin, camera.origin);
    // Two axes are negated, which is a half turn and not a reflection. A look straight into the
    // surface, against its normal, becomes a look along the entity's axis[0].
    VectorScale(e.axis[0], -1, camera.axis[0]);
    VectorScale(e.axis[1], -1, camera.axis[1]);
    VectorCopy(e.axis[2], camera.axis[2]);

    bool rotate = false;
    float angle = 0;
    // With previousFrame set the camera moves. A nonzero frame turns it steadily: frame 30 at time
    // 2000 gives 60. With frame 0 it swings by 4 to each side of portalAngle. Without
    // previousFrame, portalAngle is a fixed turn.
    if (e.previousFrame) {
        rotate = true;
        angle = e.frame ? e.frame * (time * 0.001f) : 4 * std::sin(time * 0.003f) + static_cast<float>(e.portalAngle);
    } else if (e.portalAngle) {
        rotate = true;
        angle = static_cast<float>(e.portalAngle);
    }
    if (rotate) {
        vec3_t turned;
        RotatePointAroundAxis(turned, camera.axis[0], camera.axis[1], angle);
        VectorCopy(turned, camera.axis[1]);
        // The third axis is rebuilt from the other two, so that it follows the turn about axis[0].
        CrossProduct(camera.axis[0], camera.axis[1], camera.axis[2]);
    }
    return camera;
}

// Measures the vector along the surface's axes and lays the same amounts along the camera's. No
// origin is involved, so it suits directions. Since out is cleared first, it must not be the same
// array as in.
void R_MirrorVector(const vec3_t in, const portalOrientation_t& surface, const portalOrientation_t& camera,
                    vec3_t out) {
    VectorClear(out);
    for (int i = 0; i < 3; ++i) VectorMA(out, DotProduct(in, surface.axis[i]), camera.axis[i], out);
}

// Maps the offset from surface.origin like a direction and sets it down at camera.origin.
void R_MirrorPoint(const vec3_t in, const portalOrientation_t& surface, const portalOrientation_t& camera,
                   vec3_t out) {
    vec3_t local;
    VectorSubtract(in, surface.origin, local);
    R_MirrorVector(local, surface, camera, out);
    VectorAdd(out, camera.origin, out);
}

// Fills planes 0 to 3 with the sides of the pyramid from the eye through rect, and plane 4 and
// clipPlane with the portal's plane, all in the new view's eye space. It returns the near
// distance. The view must already hold its new orientation.
float R_PortalClipPlanes(const viewParms_t& view, const portalOrientation_t& camera, const int rect[4],
                         int windowWidth, int windowHeight, plane_t planes[5], float clipPlane[4]) {
    matrix_t unproject;
    MatrixCopy(view.projectionMatrix, unproject);
    // The result takes window pixels straight to eye space. The steps apply in reverse order:
    // scale to 0 .. 2, shift to -1 .. 1, then undo the projection. In a window 800 wide, x = 400
    // becomes 1 and then 0, the centre.
    MatrixInverse(unproject);
    MatrixMultiplyTranslation(unproject, -1, -1, -1);
    MatrixMultiplyScale(unproject, 2.0f / windowWidth, 2.0f / windowHeight, 2);

    const float corners[4][2] = {{static_cast<float>(rect[0]), static_cast<float>(rect[1])},
                                 {static_cast<float>(rect[2]), static_cast<float>(rect[1])},
                                 {static_cast<float>(rect[2]), static_cast<float>(rect[3])},
                                 {static_cast<float>(rect[0]), static_cast<float>(rect[3])}};
    vec3_t c[4];
    for (int i = 0; i < 4; ++i) {
        const vec4_t window = {corners[i][0], corners[i][1], -1, 1};
        vec4_t eye;
        MatrixTransform4(unproject, window, eye);
        float w = eye[3] != 0 ? eye[3] : 1;
        VectorScale(eye, 1 / w, c[i]);
    }
    // The order of the pairs makes planes 0 to 3 left, right, bottom and top, and the order within
    // each pair turns the normals inward. Swapping a pair would flip its plane, and the table of
    // sides below depends on the numbering.
    const int pairs[4][2] = {{0, 3}, {2, 1}, {1, 0}, {3, 2}};
    for (int i = 0; i < 4; ++i) {
        plane_t& p = planes[i];
        CrossProduct(c[pairs[i][0]], c[pairs[i][1]], p.normal);
        VectorNormalize(p.normal);
        // The sides pass through the eye, which is the origin of eye space.
        p.dist = 0;
        p.type = PLANE_NON_AXIAL;
        PlaneSetSignBits(p);
    }

    // The portal plane in the new view's eye space (x = -left, y = up, z = -forward).
    const viewOrientation_t& o = view.orientation;
    vec3_t n, toEye;
    // The kept side is the one camera.axis[0] points away from. The fourth number is the eye's
    // signed distance from the plane: a mirror seen from 50 in front has its new eye 50 behind,
    // which gives -50.
    VectorScale(camera.axis[0], -1, n);
    VectorSubtract(o.origin, camera.origin, toEye);
    clipPlane[0] = -DotProduct(n, o.axis[1]);
    clipPlane[1] = DotProduct(n, o.axis[2]);
    clipPlane[2] = -DotProduct(n, o.axis[0]);
    clipPlane[3] = DotProduct(n, toEye);
    plane_t& portal = planes[4];
    VectorCopy(clipPlane, portal.normal);
    // A plane_t holds normal . p = dist, while the four-number form adds its last term, hence the
    // opposite sign.
    portal.dist = -clipPlane[3];
    portal.type = PLANE_NON_AXIAL;
    PlaneSetSignBits(portal);

    // The nearest of the corners where the portal plane meets the sides.
    const int sides[4][2] = {{0, 3}, {1, 3}, {1, 2}, {0, 2}};
    // Negative means that no corner has been found yet. If none is, the maximum at the end leaves
    // r_znear.
    float nearest = -1;
    for (const auto& side : sides) {
        vec3_t point;
        if (!ThreePlanesIntersection(planes[4], planes[side[0]], planes[side[1]], point)) continue;
        float distance = VectorLength(point);
        if (nearest < 0 || distance < nearest) nearest = distance;
    }
    return std::max(R_CvarFloat(r_znear, 3), nearest);
}

// Brings all five planes, the portal's included, from portalFrustum to world space in frustum. The
// world matrix must already belong to this view.
void R_PortalViewFrustum(viewParms_t& view) {
    // eye = R world + t; an eye-space plane N . eye = d is (R^T N) . world = d - N . t.
    const float* m = view.world.viewMatrix;
    for (int i = 0; i < 5; ++i) {
        const plane_t& eyePlane = view.portalFrustum[i];
        plane_t& p = view.frustum[i];
        const float* n = eyePlane.normal;
        // Multiplying by the columns of m applies the transpose, which undoes the rotation only
        // because a view matrix has no scale.
        for (int k = 0; k < 3; ++k) p.normal[k] = m[k * 4 + 0] * n[0] + m[k * 4 + 1] * n[1] + m[k * 4 + 2] * n[2];
        // With no rotation, t = (0, 0, -10), N = (0, 0, -1) and d = 4, this gives 4 - 10 = -6, the
        // plane at world z = 6.
        p.dist = eyePlane.dist - (n[0] * m[12] + n[1] * m[13] + n[2] * m[14]);
        p.type = PLANE_NON_AXIAL;
        PlaneSetSignBits(p);
    }
}

// True means rejected. The rect is set to the full scissor before anything can return, so it is
// usable even for a surface without a box. The renderer's orientation and entity are put back.
bool R_PortalOffscreenBounds(const drawSurf_t* ds, int rect[4]) {
    const viewParms_t& view = trf.viewParms;
    ViewScissorCorners(view, rect);
    const int32_t* surface = ds->surface;
    if (!surface) return false;
    const vec3_t* box = SurfaceBounds(surface);
    if (!box) return false;
    const float* mins = box[0];
    const float* maxs = box[1];
    viewOrientation_t saved = trf.orientation;
    trRefEntity_t* savedEntity = trf.currentEntity;
    SurfaceEntityOrientation(ds);
    matrix_t transform;
    // The matrix is copied out because trf.orientation is restored before the corners are
    // projected.
    MatrixCopy(trf.orientation.transformMatrix, transform);
    trf.orientation = saved;
    trf.currentEntity = savedEntity;

    screenBounds_t bounds;
    float shortest = FAR_DISTANCE_SQUARED;
    for (int i = 0; i < 8; ++i) {
        // The three bits of i choose mins or maxs for each axis: 5 takes maxs in x and z and mins
        // in y.
        const vec3_t corner = {(i & 1) ? maxs[0] : mins[0], (i & 2) ? maxs[1] : mins[1], (i & 4) ? maxs[2] : mins[2]};
        vec3_t world;
        MatrixTransformPoint(transform, corner, world);
        vec4_t eye, clip;
        R_ModelToClip(world, view.world.modelViewMatrix, view.projectionMatrix, eye, clip);
        // The eye is the origin of eye space, so the squared length there is the squared distance
        // from it. Only corners are measured, not the nearest point of the box.
        shortest = std::min(shortest, eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
        bounds.Add(clip, view);
    }
    bounds.Narrow(rect);
    if (bounds.andBits) return true;
    float range = PortalRange(ds);
    // A box has no normals, so unlike the vertex test this one does not ask whether the surface
    // faces the eye.
    return !R_PortalIsMirror(ds) && shortest > range * range;
}

// Tests the surface, queues the prepare command, derives and renders the inner view, then restores
// the outer one and queues the finalise command. False means that no view was set up.
bool R_RenderPortalView(drawSurf_t* ds) {
    viewParms_t& view = trf.viewParms;
    // isPortal is the nesting depth. The first condition lets the outermost view open a portal
    // whatever the limit; with the default of 5, a view at depth 5 opens no more.
    if (view.isPortal >= 1 && view.isPortal >= R_CvarInt(r_max_portal_levels, 5)) {
        Log::Warn("recursive mirror/portal found");
        return false;
    }
    if (R_CvarInt(r_noportals, 0)) return false;

    int rect[4];
    ViewScissorCorners(view, rect);
    viewOrientation_t savedOrientation = trf.orientation;
    trRefEntity_t* savedEntity = trf.currentEntity;
    plane_t modelPlane;
    {
        plane_t worldPlane;
        // Called for its effect on trf.orientation, which the vertex test needs; worldPlane itself
        // is not used.
        R_PortalSurfaceOrientation(ds, worldPlane);
        modelPlane = SurfacePlane(ds);
    }
    portalGeometry_t geometry = PortalGeometry(ds, modelPlane);
    bool useBounds = glConfig.renderThreadActive || !geometry.readable ||
                     static_cast<int>(geometry.positions.size()) >= MAX_TESTED_VERTEXES;
    bool rejected = useBounds ? R_PortalOffscreenBounds(ds, rect) : VertexTestRejects(ds, geometry, rect);
    trf.orientation = savedOrientation;
    trf.currentEntity = savedEntity;
    if (rejected) return false;

    // The copy is taken before isPortal goes up and newParms after it, so the inner view knows its
    // depth and the outer one gets its own back.
    viewParms_t saved = view;
    QueuePortalCommand(true, ds);
    view.isPortal++;
    viewParms_t newParms = view;

    plane_t plane;
    portalOrientation_t surface = R_PortalSurfaceOrientation(ds, plane);
    const trRefEntity_t* portal = R_FindPortalEntity(plane);
    // Every way out from here must go through this: the prepare command is already queued and
    // needs its partner, and trf.viewParms still carries the raised depth. The view is restored
    // first because the command copies it.
    auto finish = [&]() {
        view = saved;
        trf.orientation = savedOrientation;
        trf.currentEntity = savedEntity;
        QueuePortalCommand(false, ds);
    };
    if (!portal) {
        finish();
        return false;
    }
    bool isMirror;
    portalOrientation_t camera = R_PortalCamera(portal->e, plane, trf.refdef.time, surface, isMirror);
    newParms.isMirror = isMirror;
    // A mirrored eye lies behind the surface, so visibility starts from the portal entity's
    // previousOrigin, which for a mirror is its own origin.
    VectorCopy(portal->e.previousOrigin, newParms.pvsOrigin);

    // The new eye and axes come from the saved outer view. They must be in place before
    // R_PortalClipPlanes, which reads them from newParms.
    R_MirrorPoint(saved.orientation.origin, surface, camera, newParms.orientation.origin);
    for (int k = 0; k < 3; ++k) R_MirrorVector(saved.orientation.axis[k], surface, camera, newParms.orientation.axis[k]);

    newParms.scissorX = rect[0];
    newParms.scissorY = rect[1];
    newParms.scissorWidth = rect[2] - rect[0] + 1;
    newParms.scissorHeight = rect[3] - rect[1] + 1;

    newParms.zNear = R_PortalClipPlanes(newParms, camera, rect, glConfig.windowWidth, glConfig.windowHeight,
                                        newParms.portalFrustum, newParms.portalPlane);

    // Narrowing can leave an empty rect. The rendering is then skipped, but the command pair is
    // still closed and the result is true.
    if (newParms.scissorWidth >= 1 && newParms.scissorHeight >= 1) R_RenderView(newParms);
    finish();
    return true;
}
