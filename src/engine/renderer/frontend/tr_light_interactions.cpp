// Static light interactions, precached at map load: for every static light
// lit at run time, its transform, bounds and frustum, the world surfaces and
// leaves it reaches, and per material an index buffer over the world vertex
// buffer holding exactly the triangles it lights.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// Reads the type tag at the start of the surface's data and hands out its bounds and its vertex
// and triangle ranges. Null data or another surface type gives false with the outputs unwritten,
// so callers must test the result unless the surface has passed here before. The bounds pointer
// refers into the surface itself.
bool SurfaceGeometry(const bspSurface_t* surf, const vec3_t*& bounds, int& numVerts, int& firstVert,
                     int& numTriangles, int& firstTriangle) {
    if (!surf->data) return false;
    // A generic lambda because the three surface structs are separate types that share only these
    // field names, so each cast must be to the exact type.
    auto take = [&](auto* s) {
        bounds = s->bounds;
        numVerts = s->numVerts;
        firstVert = s->firstVert;
        numTriangles = s->numTriangles;
        firstTriangle = s->firstTriangle;
        return true;
    };
    switch (*surf->data) {
    case SF_FACE: return take(reinterpret_cast<faceSurface_t*>(surf->data));
    case SF_GRID: return take(reinterpret_cast<gridSurface_t*>(surf->data));
    case SF_TRIANGLES: return take(reinterpret_cast<triangleSurface_t*>(surf->data));
    default: return false;
    }
}

// The normal may have any non-zero length. It is normalized before dist is taken, otherwise dist
// would be scaled by that length. The sign bits must match the final normal, since box tests pick
// their corners by them.
void SetPlane(plane_t& p, const vec3_t normal, const vec3_t point) {
    VectorCopy(normal, p.normal);
    VectorNormalize(p.normal);
    p.dist = DotProduct(p.normal, point);
    p.type = PLANE_NON_AXIAL;
    PlaneSetSignBits(p);
}

// A plane through three points facing the inside point.
void PlaneThrough(plane_t& p, const vec3_t a, const vec3_t b, const vec3_t c, const vec3_t inside) {
    // The winding of a, b and c does not matter, because the side is settled afterwards by the
    // inside point. The three points must not lie on one line, or the cross product gives no
    // normal.
    vec3_t ab, ac, n;
    VectorSubtract(b, a, ab);
    VectorSubtract(c, a, ac);
    CrossProduct(ab, ac, n);
    SetPlane(p, n, a);
    // Turning a plane round takes all three changes: normal, dist and sign bits. An inside point
    // exactly on the plane leaves it as it is.
    if (DotProduct(p.normal, inside) - p.dist < 0) {
        VectorNegate(p.normal);
        p.dist = -p.dist;
        PlaneSetSignBits(p);
    }
}

// Light-space corners of a projected light's volume: the apex (or the four
// near corners) and the four far corners, where the rays through the target
// plus or minus the right and up vectors meet the start and end planes.
int ProjectedCorners(const trStaticLight_t& l, vec3_t corners[8]) {
    // Without an end vector the volume stops at the target.
    vec3_t end;
    if (VectorLength(l.projEnd) > 0)
        VectorCopy(l.projEnd, end);
    else
        VectorCopy(l.projTarget, end);
    bool hasStart = VectorLength(l.projStart) > 0;
    vec3_t axis;
    const vec3_t origin = {0, 0, 0};
    VectorSubtract(end, hasStart ? l.projStart : origin, axis);
    // Start and end coincide, so their difference gives no direction and the target vector serves
    // as the axis.
    if (VectorNormalize(axis) == 0) {
        VectorCopy(l.projTarget, axis);
        VectorNormalize(axis);
    }
    int n = 0;
    // Adds four corners where the rays cross the plane through the point, perpendicular to the
    // axis. Bit 0 of i picks the right sign and bit 1 the up sign. With axis (1,0,0), target
    // (100,0,0), right (0,50,0), up (0,0,25) and end (200,0,0), depth is 200 and along is 100, so
    // the scale is 2 and corner 3 is (200,100,50).
    auto onPlane = [&](const vec3_t point) {
        float depth = DotProduct(axis, point);
        for (int i = 0; i < 4; i++) {
            vec3_t ray;
            VectorMA(l.projTarget, (i & 1) ? 1.0f : -1.0f, l.projRight, ray);
            VectorMA(ray, (i & 2) ? 1.0f : -1.0f, l.projUp, ray);
            float along = DotProduct(axis, ray);
            // A ray parallel to the plane never meets it; its corner falls back to the light's
            // origin instead of dividing by zero.
            VectorScale(ray, along != 0 ? depth / along : 0.0f, corners[n++]);
        }
    };
    if (hasStart)
        onPlane(l.projStart);
    else
        VectorClear(corners[n++]);
    onPlane(end);
    // 5 with an apex, 8 with a start plane. SetupLight tells the two shapes apart by this count.
    return n;
}

// Derives the transform, the origin used for lighting, the world bounds and six inward planes. It
// must run before the node walk and the batches, which read these results.
void SetupLight(trStaticLight_t& l) {
    MatrixFromQuatAndOrigin(l.transformMatrix, l.rotation, l.origin);
    if (l.rlType == RL_DIRECTIONAL) {
        vec3_t p;
        // The centre of a directional light gives its direction, with light-space up as the
        // default. Subtracting the origin from the transformed point leaves only the rotated
        // vector.
        bool noCenter = !l.center[0] && !l.center[1] && !l.center[2];
        const vec3_t up = {0, 0, 1};
        MatrixTransformPoint(l.transformMatrix, noCenter ? up : l.center, p);
        VectorSubtract(p, l.origin, l.direction);
        VectorNormalize(l.direction);
        if (noCenter)
            VectorCopy(l.origin, l.transformedOrigin);
        else
            VectorMA(l.origin, 10000, l.direction, l.transformedOrigin);
    } else {
        MatrixTransformPoint(l.transformMatrix, l.center, l.transformedOrigin);
    }
    vec3_t corners[8];
    int numCorners = 0;
    if (l.rlType == RL_PROJ) {
        numCorners = ProjectedCorners(l, corners);
    } else {
        // The three low bits of i choose the signs, giving the eight corners of a box that rotates
        // with the light. A radius of 100 turned 45 degrees about z therefore reaches about 141 in
        // world x and y.
        for (int i = 0; i < 8; i++)
            VectorSet(corners[numCorners++], i & 1 ? l.radius : -l.radius, i & 2 ? l.radius : -l.radius,
                      i & 4 ? l.radius : -l.radius);
    }
    // Inverted bounds, so the first corner added sets both the minimum and the maximum.
    VectorSet(l.worldBounds[0], 99999, 99999, 99999);
    VectorSet(l.worldBounds[1], -99999, -99999, -99999);
    vec3_t world[8], centre = {0, 0, 0};
    for (int i = 0; i < numCorners; i++) {
        MatrixTransformPoint(l.transformMatrix, corners[i], world[i]);
        AddPointToBounds(world[i], l.worldBounds[0], l.worldBounds[1]);
        // The mean of the corners lies inside the convex volume and tells PlaneThrough which way
        // to face each plane.
        VectorMA(centre, 1.0f / numCorners, world[i], centre);
    }
    if (l.rlType != RL_PROJ) {
        // Six planes facing inwards, radius away along the light's axes.
        vec3_t axis[3];
        QuatToAxis(l.rotation, axis);
        // For an unrotated light at the origin with radius 100, plane 0 has normal (-1,0,0) and
        // dist -100, which keeps x <= 100, and plane 3 has normal (1,0,0) and dist -100, which
        // keeps x >= -100.
        for (int i = 0; i < 3; i++) {
            vec3_t normal, point;
            VectorCopy(axis[i], normal);
            VectorNegate(normal);
            VectorMA(l.origin, l.radius, axis[i], point);
            SetPlane(l.frustum[i], normal, point);
            VectorMA(l.origin, -l.radius, axis[i], point);
            SetPlane(l.frustum[3 + i], axis[i], point);
        }
        return;
    }
    // Pyramid (apex, far 0..3) or frustum (near 0..3, far 4..7).
    if (numCorners == 5) {
        // Far corners are numbered by sign bits, so 1 and 4 are diagonal. Walking 1, 2, 4, 3 pairs
        // true neighbours; plain numeric order would cut planes through the middle of the pyramid.
        const int sides[4][2] = {{1, 2}, {2, 4}, {4, 3}, {3, 1}};
        for (int s = 0; s < 4; s++)
            PlaneThrough(l.frustum[s], world[0], world[sides[s][0]], world[sides[s][1]], centre);
        PlaneThrough(l.frustum[4], world[1], world[2], world[3], centre);
        // A pyramid has only five faces. Repeating the far plane fills the sixth slot without
        // changing the volume.
        l.frustum[5] = l.frustum[4];
        return;
    }
    // Three corners of each face: four sides, then near, then far. Far corner k + 4 lies on the
    // ray of near corner k, so the fourth corner of a side falls on the same plane.
    const int quads[6][3] = {{0, 1, 4}, {1, 3, 5}, {3, 2, 7}, {2, 0, 6}, {0, 1, 2}, {4, 5, 6}};
    for (int s = 0; s < 6; s++)
        PlaneThrough(l.frustum[s], world[quads[s][0]], world[quads[s][1]], world[quads[s][2]], centre);
}

bool NoCull() { return r_nocull && r_nocull->integer; }

// With culling off the answer is 1, crossing, so nothing is rejected as outside.
int CullLightBounds(const trStaticLight_t& l, const vec3_t mins, const vec3_t maxs) {
    return NoCull() ? 1 : R_LightFrustumCullBounds(l, mins, maxs);
}

// Working state of one precache run, shared by its lights. The stamp identifies the current light,
// the vector gathers the interactions of every light, and the mesh counters run on across lights
// to number the index buffer names.
struct Precache {
    world_t& w;
    int lightStamp = 0;
    std::vector<staticInteraction_t*> all;
    int numLightMeshes = 0;
    int numShadowMeshes = 0;
    int numPyramidMeshes = 0;
};

// Appends to the light's list through its tail pointer, keeping the order of discovery, and
// records the same pointer in the run's list. The light's head and tail must have been cleared
// beforehand.
void AddInteraction(Precache& pc, trStaticLight_t& l, bspSurface_t* surf) {
    auto* ia = R_HunkArray<staticInteraction_t>(1);
    ia->surface = surf;
    // All six cube sides, until ShadowBatches narrows them for an omnidirectional light.
    ia->cubeSideBits = 63;
    if (l.lastInteraction)
        l.lastInteraction->next = ia;
    else
        l.firstInteraction = ia;
    l.lastInteraction = ia;
    pc.all.push_back(ia);
}

// Descends to each leaf the light's world box touches. Contents of -1 mark an inner node. When the
// box straddles the plane the front child is handled by recursion and the loop goes on into the
// back child.
void PrecacheLightNode(Precache& pc, bspNode_t* node, trStaticLight_t& l) {
    while (node->contents == -1) {
        int side = BoxPlaneSide(l.worldBounds[0], l.worldBounds[1], *node->plane);
        if (side == 3) PrecacheLightNode(pc, node->children[0], l);
        node = node->children[side == 1 ? 0 : 1];
    }
    for (int i = 0; i < node->numMarkSurfaces; i++) {
        bspSurface_t* surf = pc.w.markSurfaces[node->firstMarkSurface + i];
        // A surface can be listed in several leaves. Stamping it before the filters gives it at
        // most one interaction per light and saves testing a rejected surface again.
        if (surf->lightStamp == pc.lightStamp) continue;
        surf->lightStamp = pc.lightStamp;
        const worldMaterial_t* m = surf->shader;
        const vec3_t* bounds;
        int numVerts, firstVert, numTriangles, firstTriangle;
        // A material that takes no light is still kept if it can cast shadows; one that does
        // neither is dropped, as is sky.
        if (m->isSky || (!m->interactLight && m->noShadows)) continue;
        if (!SurfaceGeometry(surf, bounds, numVerts, firstVert, numTriangles, firstTriangle)) continue;
        // A box test only, so a surface may be listed although it lies outside a projected light's
        // planes.
        if (!BoundsIntersect(bounds[0], bounds[1], l.worldBounds[0], l.worldBounds[1])) continue;
        AddInteraction(pc, l, surf);
    }
    // The leaf is recorded even if none of its surfaces gave an interaction. Unlike the surfaces,
    // leaves are tested against the planes, and they are pushed at the front, so the list runs in
    // reverse order of the walk.
    if (node->numMarkSurfaces && CullLightBounds(l, node->mins, node->maxs) != 2) {
        auto* entry = R_HunkArray<lightLeaf_t>(1);
        entry->leaf = node;
        entry->next = l.leafs;
        l.leafs = entry;
        l.numLeafs++;
    }
}

// Sorting by address brings the surfaces of one material together, which the batch loops need to
// find runs. The order between materials may differ from one run of the program to the next.
bool InteractionOrder(const staticInteraction_t* a, const staticInteraction_t* b) {
    const worldMaterial_t *ma = a->surface->shader, *mb = b->surface->shader;
    if (ma != mb) return ma < mb;
    return ma->alphaTest < mb->alphaTest;
}

// Marks the triangles of a run of interactions and makes a batch mesh of
// them over the world vertex buffer; null when nothing is lit.
vboMeshSurface_t* MakeBatchMesh(Precache& pc, trStaticLight_t& l, const std::vector<staticInteraction_t*>& members,
                                const worldMaterial_t* material, const char* nameFormat, int& counter,
                                bool zeroBounds, uint8_t covers) {
    std::vector<uint32_t> indexes;
    int numVerts = 0;
    vec3_t mins = {99999, 99999, 99999}, maxs = {-99999, -99999, -99999};
    for (staticInteraction_t* ia : members) {
        // Set before any triangle is tested, so a surface with no lit triangles also counts as
        // covered, even when no mesh results.
        ia->batched |= covers;
        const vec3_t* bounds;
        int verts, firstVert, numTriangles, firstTriangle;
        // The result can be ignored: PrecacheLightNode only makes interactions for surfaces that
        // passed this call.
        SurfaceGeometry(ia->surface, bounds, verts, firstVert, numTriangles, firstTriangle);
        // Counts the vertices of every member, lit or not, so the mesh's numVerts can exceed the
        // number its indexes use.
        numVerts += verts;
        if (!pc.w.triangles || firstTriangle < 0) continue;
        worldTriangle_t* tris = pc.w.triangles + firstTriangle;
        // The facing flags sit in the world's shared triangles and hold for this light only, so
        // they are read right away, before another marking overwrites them.
        if (!R_MarkLightTriangles(pc.w.verts, numTriangles, tris, ia->surface->shader->cullType, l)) continue;
        BoundsUnion(mins, maxs, bounds[0], bounds[1]);
        for (int t = 0; t < numTriangles; t++) {
            if (!tris[t].facingFlag) continue;
            // Indexes go in unchanged because the mesh draws from the world vertex buffer; no
            // vertices are copied.
            for (int32_t index : tris[t].indexes)
                indexes.push_back(static_cast<uint32_t>(index));
        }
    }
    // Leaves before the counter moves, so empty groups use up no buffer number.
    if (!numVerts || indexes.empty()) return nullptr;
    auto* mesh = R_HunkArray<vboMeshSurface_t>(1);
    mesh->surfaceType = SF_VBO_MESH;
    if (!zeroBounds) {
        VectorCopy(mins, mesh->bounds[0]);
        VectorCopy(maxs, mesh->bounds[1]);
        R_BoundsToSphere(mins, maxs, mesh->origin, mesh->radius);
    }
    mesh->shader = material;
    mesh->lightmapNum = -1;
    mesh->numIndexes = static_cast<int32_t>(indexes.size());
    mesh->numVerts = numVerts;
    mesh->vbo = pc.w.vbo;
    mesh->ibo = R_UploadWorldIndexes(Str::Format(nameFormat, counter++).c_str(), indexes);
    return mesh;
}

// Callers pass one mesh and null for the other. The cube side is a single bit for an
// omnidirectional shadow mesh and 0 for lighting and other shadow meshes.
void AppendBatch(trStaticLight_t& l, const worldMaterial_t* material, vboMeshSurface_t* lightMesh,
                 vboMeshSurface_t* shadowMesh, uint8_t cubeSide) {
    auto* batch = R_HunkArray<staticLightBatch_t>(1);
    batch->shader = material;
    batch->lightMesh = lightMesh;
    batch->shadowMesh = shadowMesh;
    batch->cubeSide = cubeSide;
    if (l.lastBatch)
        l.lastBatch->next = batch;
    else
        l.firstBatch = batch;
    l.lastBatch = batch;
}

void LightingBatches(Precache& pc, trStaticLight_t& l) {
    std::vector<staticInteraction_t*> list;
    for (staticInteraction_t* ia = l.firstInteraction; ia; ia = ia->next) {
        const worldMaterial_t* m = ia->surface->shader;
        // Portal surfaces stay out and so keep their lighting flag clear, which marks them as not
        // covered by a batch.
        if (!ia->excluded && m->interactLight && !m->isPortal) list.push_back(ia);
    }
    std::stable_sort(list.begin(), list.end(), InteractionOrder);
    for (size_t i = 0; i < list.size();) {
        const worldMaterial_t* material = list[i]->surface->shader;
        size_t j = i;
        // Finds the half-open run [i, j) of one material. For materials A, A, B the runs are [0,
        // 2) and [2, 3), giving at most two meshes.
        while (j < list.size() && list[j]->surface->shader == material)
            j++;
        std::vector<staticInteraction_t*> members(list.begin() + i, list.begin() + j);
        i = j;
        if (vboMeshSurface_t* mesh = MakeBatchMesh(pc, l, members, material, "staticLightMesh_IBO %i",
                                                   pc.numLightMeshes, false, STATIC_BATCHED_LIGHT))
            AppendBatch(l, material, mesh, nullptr, 0);
    }
}

bool ShadowCandidate(const staticInteraction_t* ia) {
    const worldMaterial_t* m = ia->surface->shader;
    return !ia->excluded && m->interactLight && !m->isSky && !m->isPortal && !m->noShadows && m->sort <= 4.0f;
}

// Casters in material order: an alpha-tested material is a group of its
// own, every other material joins the opaque ones next to it that cull the
// same faces. A mesh is drawn with the culling of its first material, so
// one of two-sided casters behind a one-sided material would lose them
// (which material comes first follows the materials' addresses).
void ShadowGroups(Precache& pc, trStaticLight_t& l, std::vector<staticInteraction_t*> list, const char* nameFormat,
                  int& counter, uint8_t cubeSide) {
    std::stable_sort(list.begin(), list.end(), InteractionOrder);
    for (size_t i = 0; i < list.size();) {
        const worldMaterial_t* first = list[i]->surface->shader;
        size_t j = i + 1;
        // Only neighbours in the sorted list can join. With opaque A and B, alpha-tested C and
        // opaque D, all culling alike, the groups are A with B, then C, then D.
        auto joins = [first](const worldMaterial_t* m) {
            return first->alphaTest ? m == first : !m->alphaTest && m->cullType == first->cullType;
        };
        while (j < list.size() && joins(list[j]->surface->shader))
            j++;
        std::vector<staticInteraction_t*> members(list.begin() + i, list.begin() + j);
        i = j;
        if (vboMeshSurface_t* mesh = MakeBatchMesh(pc, l, members, first, nameFormat, counter, cubeSide != 0,
                                                   STATIC_BATCHED_SHADOW))
            AppendBatch(l, first, nullptr, mesh, cubeSide);
    }
}

// The pyramid tests of the precaching, for its report.
struct {
    // A test covers one box and adds one result for each of the six sides, so visible, clipped and
    // culled together make six times tests.
    int tests, visible, clipped, culled;
} pyramids;

// The cube-map sides of an omnidirectional light whose 90-degree pyramids
// (out to the light's reach) a box touches.
uint8_t CubeSideBits(const trStaticLight_t& l, const vec3_t mins, const vec3_t maxs) {
    // The full mask stands when pyramids do not apply, and such calls are left out of the counts.
    if (l.rlType != RL_OMNI || !cg_shadows || cg_shadows->integer <= 1 ||
        (r_noShadowPyramids && r_noShadowPyramids->integer))
        return 63;
    // Forward axes of the six sides: +x, -x, +y, -y, +z, -z.
    uint8_t bits = 0;
    pyramids.tests++;
    for (int side = 0; side < 6; side++) {
        vec3_t forward = {0, 0, 0};
        int axis = side / 2;
        forward[axis] = side & 1 ? -1.0f : 1.0f;
        plane_t planes[5];
        int numPlanes = 0;
        // Adding plus or minus one on each other axis tilts the normal by 45 degrees. For +x this
        // gives (1,1,0), (1,-1,0), (1,0,1) and (1,0,-1), which together mean x >= |y| and x >= |z|
        // from the light.
        for (int other = 0; other < 3; other++) {
            if (other == axis) continue;
            for (float sign : {1.0f, -1.0f}) {
                vec3_t normal;
                VectorCopy(forward, normal);
                normal[other] += sign;
                SetPlane(planes[numPlanes++], normal, l.transformedOrigin);
            }
        }
        // The near plane lies one unit ahead of the light. No far plane is needed, as the surfaces
        // were already checked against the light's bounds.
        vec3_t nearPoint;
        VectorMA(l.transformedOrigin, 1.0f, forward, nearPoint);
        SetPlane(planes[numPlanes++], forward, nearPoint);
        bool outside = false, crossing = false;
        for (const plane_t& p : planes) {
            // Lying behind one plane is enough to drop a side. With the light at the origin and a
            // box of x 10 to 20, y and z -5 to 5, the +x planes all have it in front, while +y
            // fails because y - x is at most -5. The result is 1.
            int result = BoxPlaneSide(mins, maxs, p);
            outside = outside || result == 2;
            crossing = crossing || result == 3;
        }
        if (outside) {
            pyramids.culled++;
            continue;
        }
        (crossing ? pyramids.clipped : pyramids.visible)++;
        bits |= static_cast<uint8_t>(1 << side);
    }
    return bits;
}

void ShadowBatches(Precache& pc, trStaticLight_t& l) {
    if (!cg_shadows || cg_shadows->integer <= 1 || !l.firstInteraction || l.noShadows) return;
    bool vboShadows = !r_vboShadows || r_vboShadows->integer;
    std::vector<staticInteraction_t*> candidates;
    for (staticInteraction_t* ia = l.firstInteraction; ia; ia = ia->next) {
        if (l.rlType == RL_OMNI) {
            const vec3_t* bounds;
            int numVerts, firstVert, numTriangles, firstTriangle;
            // Done before the r_vboShadows check, so the side bits are narrowed even when no
            // shadow meshes are built.
            ia->cubeSideBits = SurfaceGeometry(ia->surface, bounds, numVerts, firstVert, numTriangles, firstTriangle)
                                   ? CubeSideBits(l, bounds[0], bounds[1])
                                   : 63;
        }
        if (ShadowCandidate(ia)) candidates.push_back(ia);
    }
    if (!vboShadows) return;
    if (l.rlType != RL_OMNI) {
        ShadowGroups(pc, l, candidates, "staticShadowMesh_IBO %i", pc.numShadowMeshes, 0);
        return;
    }
    // A caster touching several sides goes into a mesh for each: bits 5 put it in those of +x and
    // +y. Each side can then be drawn alone.
    for (int side = 0; side < 6; side++) {
        std::vector<staticInteraction_t*> onSide;
        for (staticInteraction_t* ia : candidates) {
            if (ia->cubeSideBits & (1 << side)) onSide.push_back(ia);
        }
        ShadowGroups(pc, l, onSide, "staticShadowPyramidMesh_IBO %i", pc.numPyramidMeshes,
                     static_cast<uint8_t>(1 << side));
    }
}

// The light's volume as a mesh of world positions, built once.
void VolumeMesh(trStaticLight_t& l) {
    // A temporary light carries the set-up, which is finished before the mesh is built. Only the
    // buffers and counts pass to the static light, which keeps them after the temporary is gone.
    trRefLight_t light;
    R_RefLightFromStatic(l, light);
    R_SetupLightTransform(&light);
    R_SetupLightOrigin(&light);
    R_SetupLightView(&light);
    R_SetupLightProjection(&light);
    R_SetupLightLocalBounds(&light);
    R_BuildLightVolumeMesh(&light);
    l.frustumVBO = light.frustumVBO;
    l.frustumIBO = light.frustumIBO;
    l.frustumIndexes = light.frustumIndexes;
    l.frustumVerts = light.frustumVerts;
}

} // namespace

// Runs each chosen light through set-up, the node walk, lighting batches, shadow batches and
// volume mesh, in that order, since each later step reads what the earlier ones stored.
void R_PrecacheInteractions() {
    world_t& w = *R_LoadingWorld();
    auto start = std::chrono::steady_clock::now();
    worldLoadSettings_t settings = R_WorldLoadSettings();
    Precache pc{w};
    // Light stamps start at 1, so -1 matches no light and every surface begins unvisited.
    for (int i = 0; i < w.numSurfaces; i++)
        w.surfaces[i].lightStamp = -1;
    pyramids = {};
    Log::Debug("...precaching %i lights", w.numLights);
    bool allRuntime = !settings.precomputedLighting && !settings.vertexLighting;
    bool vboLighting = !r_vboLighting || r_vboLighting->integer;
    for (int i = 0; i < w.numLights; i++) {
        trStaticLight_t& l = w.lights[i];
        // With precomputed or vertex lighting, only lights flagged noRadiosity are handled at run
        // time; the others are skipped with their fields untouched.
        if (!allRuntime && !l.noRadiosity) continue;
        SetupLight(l);
        // The append helpers follow the tail pointers, so stale ones would link this light's
        // entries to an old list.
        l.firstInteraction = l.lastInteraction = nullptr;
        l.firstBatch = l.lastBatch = nullptr;
        l.leafs = nullptr;
        l.numLeafs = 0;
        pc.lightStamp++;
        if (w.nodes) PrecacheLightNode(pc, w.nodes, l);
        if (vboLighting) LightingBatches(pc, l);
        ShadowBatches(pc, l);
        // A light that reaches no surface gets no volume mesh.
        if (l.firstInteraction) VolumeMesh(l);
    }
    w.numInteractions = static_cast<int>(pc.all.size());
    // The vector ends with this function, so its pointers are copied to the hunk. The array and
    // the per-light lists refer to the same interaction objects.
    w.interactions = R_HunkArray<staticInteraction_t*>(w.numInteractions);
    std::copy(pc.all.begin(), pc.all.end(), w.interactions);
    Log::Debug("%i interactions precached", w.numInteractions);
    if (cg_shadows && cg_shadows->integer > 1) {
        Log::Debug("%i omni pyramid tests", pyramids.tests);
        Log::Debug("%i omni pyramid surfaces visible", pyramids.visible);
        Log::Debug("%i omni pyramid surfaces clipped", pyramids.clipped);
        Log::Debug("%i omni pyramid surfaces culled", pyramids.culled);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Log::Debug("lights precaching time = %5.2f seconds", seconds);
}

namespace {
// The world loader runs the precache through its seam.
struct InstallPrecache {
    // Runs during static initialization, so the step is registered without any explicit call.
    InstallPrecache() { R_SetWorldInteractionStep(&R_PrecacheInteractions); }
} s_installPrecache;
} // namespace
