// Projected decals: projectors, their clipping onto world surfaces, the
// world's decal slots and the decal draw surfaces of a frame.
#include "engine/renderer/frontend/tr_decals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_debug.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// Marks stay off surfaces whose material says noimpact or nomarks, and off fog.
constexpr int SURF_NOIMPACT = 0x10;
constexpr int SURF_NOMARKS = 0x20;
constexpr int CONTENTS_FOG = 0x40;

struct DecalState {
    decalProjector_t projectors[MAX_DECAL_PROJECTORS];
    // Counts the requests accepted this frame and is not clamped. The slot written is this count
    // modulo MAX_DECAL_PROJECTORS, so the 33rd request (count 32) overwrites slot 0.
    int numProjectors = 0;
    // The current scene's view of them: its count and the current view's bits.
    int sceneProjectors = 0;
    // Bit i stands for projectors[i], so the bits are only meaningful until that ring slot is
    // written again.
    int decalBits = 0;
    decal_t slots[MAX_WORLD_DECAL_SLOTS];
    // Decal surfaces of the frame; each scene continues where the last one
    // stopped, so that the views queued earlier keep their decals.
    srfDecal_t surfaces[MAX_DECALS];
    int numSurfaces = 0;
    // Whether a view was set up since the world came: its time and frustum are the projectors'.
    bool viewSeen = false;
    decalCounters_t counters;
};
DecalState s_decals;

// Packs the plane as normal and distance. PlaneDistance subtracts element 3, while the texMat
// vectors add theirs, so the two kinds of vec4 must not be mixed.
void SetPlane(vec4_t out, const plane_t& p) {
    VectorCopy(p.normal, out);
    out[3] = p.dist;
}

// Returns false and leaves out untouched when the three points span no plane, for example when two
// of them coincide.
bool PlaneOf(vec4_t out, const vec3_t a, const vec3_t b, const vec3_t c) {
    plane_t p{};
    if (!PlaneFromThreePoints(p, a, b, c)) return false;
    SetPlane(out, p);
    return true;
}

// For a projector's planes a positive result is outside, and zero or less is inside.
float PlaneDistance(const vec4_t plane, const vec3_t p) { return DotProduct(plane, p) - plane[3]; }

void SetVec4(vec4_t v, float x, float y, float z, float w) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
}

// The texture vectors of a directional projector from its first three points.
void DirectionalTexMat(decalProjector_t& dp, const vec3_t points[3], const vec3_t dir, float depth) {
    // Slides each point along dir until its dot product with dir equals depth, which holds for a
    // dir of unit length. The three points then lie in one plane across dir, so texture
    // coordinates do not change along the projection.
    double moved[3][3];
    for (int i = 0; i < 3; i++) {
        double along = depth - (static_cast<double>(points[i][0]) * dir[0] + static_cast<double>(points[i][1]) * dir[1] +
                                static_cast<double>(points[i][2]) * dir[2]);
        for (int k = 0; k < 3; k++)
            moved[i][k] = points[i][k] + along * dir[k];
    }
    // The s axis runs from point 1 to point 2 and the t axis from point 0 to point 1, so the order
    // of the caller's points sets how the image is turned.
    double edges[2][3];
    for (int k = 0; k < 3; k++) {
        edges[0][k] = moved[2][k] - moved[1][k];
        edges[1][k] = moved[1][k] - moved[0][k];
    }
    for (int v = 0; v < 2; v++) {
        double length2 = edges[v][0] * edges[v][0] + edges[v][1] * edges[v][1] + edges[v][2] * edges[v][2];
        float* out = dp.texMat[0][v];
        // Points that fall together after the slide give no axis. The zero vector makes that
        // coordinate 0 everywhere and avoids dividing by zero.
        if (length2 == 0) {
            SetVec4(out, 0, 0, 0, 0);
            continue;
        }
        // Dividing the edge by its squared length makes the coordinate grow by 1 over the whole
        // edge, and w shifts it to 0 at the first moved point. An edge of (64, 0, 0) gives 64 /
        // 4096 = 1/64 per unit, so 64 units along it reads 1.
        double w = 0;
        for (int k = 0; k < 3; k++) {
            out[k] = static_cast<float>(edges[v][k] / length2);
            w -= (edges[v][k] / length2) * moved[0][k];
        }
        out[3] = static_cast<float>(w);
    }
}

// Fills one pair of texture vectors per dominant axis of the surface normal: pair 0 maps y and z,
// pair 1 x and z, pair 2 x and y. ProjectOntoTriangle picks the pair.
void OmnidirectionalTexMat(decalProjector_t& dp, const vec3_t p, float r) {
    // Scales the box's width of 2r to one texture width: with r = 16, f is 1/32 and the centre
    // gets 16/32 = 0.5 in x. The z offset is taken from the top of the box, so that coordinate
    // runs from -1 at the bottom to 0 at the top.
    float f = 0.5f / r;
    float x = p[0] - r, y = p[1] - r, z = p[2] + r;
    SetVec4(dp.texMat[0][0], 0, f, 0, -f * y);
    SetVec4(dp.texMat[0][1], 0, 0, f, -f * z);
    SetVec4(dp.texMat[1][0], f, 0, 0, -f * x);
    SetVec4(dp.texMat[1][1], 0, 0, f, -f * z);
    SetVec4(dp.texMat[2][0], f, 0, 0, -f * x);
    SetVec4(dp.texMat[2][1], 0, f, 0, -f * y);
}

// A surface without a material is judged by the world's default one. The result can still be null,
// which RefusesDecals treats as accepting decals.
const worldMaterial_t* TargetMaterial(const bspSurface_t* surface) {
    return surface->shader ? surface->shader : R_WorldDefaultMaterial();
}

bool RefusesDecals(const bspSurface_t* surface) {
    const worldMaterial_t* m = TargetMaterial(surface);
    return m && ((m->surfaceFlags & (SURF_NOIMPACT | SURF_NOMARKS)) || (m->contentFlags & CONTENTS_FOG));
}

// Takes the first free slot, or else evicts the live decal whose fade ends earliest, which need
// not be the one made first. On equal end times the lower slot goes.
decal_t& ChooseSlot() {
    decal_t* oldest = &s_decals.slots[0];
    for (decal_t& slot : s_decals.slots) {
        if (!slot.shader) return slot;
        if (slot.fadeEndTime < oldest->fadeEndTime) oldest = &slot;
    }
    return *oldest;
}

// Clips the winding in buffers[0] against the projector's planes; the
// count left, 0 when nothing is inside. current names the buffer holding it.
int ClipWinding(const decalProjector_t& dp, vec3_t buffers[2][MAX_DECAL_VERTS], int& current) {
    // FRONT is the outside of a projector plane and BACK the inside, so the clip keeps BACK and ON
    // points.
    enum { FRONT, BACK, ON };
    int count = 3;
    current = 0;
    for (int p = 0; p < dp.numPlanes; p++) {
        if (count > MAX_DECAL_VERTS - 2) return 0;
        // The two buffers take turns as input and output, since a cut can emit more points than it
        // has read so far.
        const vec3_t* in = buffers[current];
        vec3_t* out = buffers[current ^ 1];
        float dists[MAX_DECAL_VERTS];
        int sides[MAX_DECAL_VERTS];
        bool anyFront = false, anyBack = false;
        for (int k = 0; k < count; k++) {
            dists[k] = PlaneDistance(dp.planes[p], in[k]);
            sides[k] = dists[k] > 0 ? FRONT : dists[k] < 0 ? BACK : ON;
            anyFront |= sides[k] == FRONT;
            anyBack |= sides[k] == BACK;
        }
        // Without a point strictly inside there is no area left, which also covers a winding that
        // lies flat on the plane.
        if (!anyBack) return 0;
        // A winding with nothing outside passes unchanged. It is not copied, so current must not
        // flip here.
        if (!anyFront) continue;
        int n = 0;
        for (int k = 0; k < count; k++) {
            int next = (k + 1) % count;
            // Rounding can make a winding concave; one that outgrows the buffer is dropped.
            if (sides[k] != FRONT) {
                if (n >= MAX_DECAL_VERTS) return 0;
                VectorCopy(in[k], out[n++]);
            }
            // Only an edge that changes sides needs a cut point. An endpoint lying on the plane is
            // emitted on its own turn.
            if (sides[next] == sides[k] || sides[next] == ON) continue;
            if (n >= MAX_DECAL_VERTS) return 0;
            // Finds the fraction of the edge at which the distance reaches zero: distances 3 and
            // -1 give 3 / 4, three quarters of the way to the next point.
            float d = dists[k] - dists[next];
            float f = d == 0 ? 0 : dists[k] / d;
            for (int c = 0; c < 3; c++)
                out[n][c] = in[k][c] + (in[next][c] - in[k][c]) * f;
            n++;
        }
        // Flipped only after a real cut, so current names the buffer with the newest winding when
        // the caller reads it.
        current ^= 1;
        count = n;
        if (count < 3) return 0;
        if (count == MAX_DECAL_VERTS) break;
    }
    return count;
}

void ProjectOntoTriangle(decalProjector_t& dp, const float* q0, const float* q1, const float* q2,
                         bspSurface_t* target) {
    plane_t plane{};
    // A degenerate triangle has no normal to test or shade with, so it takes no decal.
    if (!PlaneFromThreePoints(plane, q0, q1, q2)) return;
    const float* n = plane.normal;
    // g dims colour by the angle to a directional projector, and alpha fades an omnidirectional
    // one by distance. Whichever does not apply stays 1.
    float g = 1, alpha = 1;
    int axis = 0;
    if (dp.omnidirectional) {
        // Fades linearly with the distance from the centre to the triangle's plane: a quarter of
        // the radius away leaves alpha at 0.75, and beyond the radius the triangle is skipped.
        float e = std::fabs(DotProduct(n, dp.center) - plane.dist) / dp.radius;
        if (e > 1) return;
        alpha = 1 - e;
        float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
        // Picks the texture pair for the axis the triangle faces most, which stretches the image
        // least. Ties go to z first, then x.
        if (az >= ax && az >= ay)
            axis = 2;
        else if (ax >= ay && ax >= az)
            axis = 0;
        else
            axis = 1;
    } else {
        // The cosine between the triangle's normal and the projector's first plane; triangles
        // facing away are skipped. The small tolerance lets edge-on ones through, and there 255 *
        // -0.0001 truncates to 0 below instead of wrapping round in a byte.
        g = DotProduct(n, dp.planes[0]);
        if (g < -0.0001f) return;
    }
    vec3_t buffers[2][MAX_DECAL_VERTS];
    VectorCopy(q0, buffers[0][0]);
    VectorCopy(q1, buffers[0][1]);
    VectorCopy(q2, buffers[0][2]);
    int current;
    int count = ClipWinding(dp, buffers, current);
    if (count < 3) return;

    // Chosen only once clipping has left a polygon, so a triangle the projector misses never
    // evicts a live decal. Each triangle hit takes a slot of its own.
    decal_t& slot = ChooseSlot();
    s_decals.counters.created++;
    slot.parent = target;
    slot.shader = dp.shader;
    slot.fadeStartTime = static_cast<float>(dp.fadeStartTime);
    slot.fadeEndTime = static_cast<float>(dp.fadeEndTime);
    slot.fogIndex = target->fogIndex;
    slot.numVerts = count;
    for (int i = 0; i < count; i++) {
        refPolyVert_t& v = slot.verts[i];
        const float* xyz = buffers[current][i];
        VectorCopy(xyz, v.xyz);
        v.st[0] = DotProduct(dp.texMat[axis][0], xyz) + dp.texMat[axis][0][3];
        v.st[1] = DotProduct(dp.texMat[axis][1], xyz) + dp.texMat[axis][1][3];
        float a = alpha;
        if (!dp.omnidirectional) {
            // Both distances are negative inside, and their sum is minus the gap between the first
            // and last planes. The clamped result is 1 over the near half and then falls to 0 at
            // the far plane: with a gap of 64, a point 48 deep gives 2 * -16 / -64 = 0.5.
            float d0 = PlaneDistance(dp.planes[0], xyz), d1 = PlaneDistance(dp.planes[1], xyz);
            a = d0 + d1 != 0 ? 2 * d1 / (d0 + d1) : 0;
            a = a < 0 ? 0 : a > 1 ? 1 : a;
        }
        // Colour takes both the angle and the fade, while alpha below takes only the fade. The
        // casts through int truncate: 200 with g = 0.5 and a = 0.5 becomes 50.
        for (int c = 0; c < 3; c++)
            v.modulate[c] = static_cast<uint8_t>(static_cast<int>(static_cast<int>(dp.color[c] * g) * a));
        v.modulate[3] = static_cast<uint8_t>(static_cast<int>(dp.color[3] * a));
    }
}

template <typename Surface> void ProjectTriangles(decalProjector_t& dp, const Surface* s, bspSurface_t* target) {
    for (int t = 0; t < s->numTriangles; t++) {
        const int32_t* idx = s->triangles[t].indexes;
        // Indexes come from the map; the loader checked them against the surface.
        ProjectOntoTriangle(dp, s->verts[idx[0]].xyz, s->verts[idx[1]].xyz, s->verts[idx[2]].xyz, target);
    }
}

template <typename Surface> bool SphereTouches(const decalProjector_t& dp, const Surface* s) {
    vec3_t d;
    VectorSubtract(s->origin, dp.center, d);
    return DotProduct(d, d) < s->radius * s->radius + dp.radius2;
}

} // namespace

// Turns a request into a projector in the frame's ring; no surface is touched until a view
// projects it. For 3 or 4 points, projection holds the direction and, in element 3, the depth. A
// single point is a sphere-like mark whose radius is that fourth element.
void RE_ProjectDecal(qhandle_t material, int numPoints, vec3_t* points, vec4_t projection, const Color::Color* color,
                     int lifeTime, int fadeTime) {
    // The scene time and view come from the last rendered scene.
    if (!s_decals.viewSeen) return;
    if (numPoints != 1 && numPoints != 3 && numPoints != 4) {
        Log::Warn("Invalid number of decal points (%d)", numPoints);
        return;
    }
    if (!points || !projection || !color) return;
    float depth = projection[3];
    // A lifetime of 0 asks for nothing. The negated comparison also turns away a depth that is
    // NaN.
    if (lifeTime == 0 || !(depth > 0)) return;
    // A negative time makes a mark whose fade starts and ends now. R_AddWorldDecals skips the fade
    // for it, draws it once and then frees the slot.
    if (lifeTime < 0 || fadeTime < 0) lifeTime = fadeTime = 0;

    // Built in a local and copied into the ring at the very end, so an early return leaves no
    // half-made projector behind.
    decalProjector_t dp{};
    dp.shader = R_GetShaderByHandle(material);
    const float channels[4] = {color->red, color->green, color->blue, color->alpha};
    for (int k = 0; k < 4; k++)
        dp.color[k] = static_cast<uint8_t>(ClampToInt(255 * channels[k], 0, 255));
    // At scene time 10000, a life of 5000 with a fade of 1000 gives a fade from 14000 to 15000.
    int t = trf.refdef.time;
    dp.fadeEndTime = t + lifeTime;
    dp.fadeStartTime = t + lifeTime - fadeTime;

    vec3_t corners[4], dir;
    VectorCopy(projection, dir);
    // A single point becomes a box around it: a square at height r above the point, projected
    // straight down by 2r. The rest of the function then treats it as four corners. The corner
    // order matters, because the plane normals built from it must point out of the box.
    if (numPoints == 1) {
        const float* p = points[0];
        float r = depth;
        dp.omnidirectional = true;
        VectorSet(dir, 0, 0, -1);
        depth = 2 * r;
        VectorSet(corners[0], p[0] - r, p[1] - r, p[2] + r);
        VectorSet(corners[1], p[0] - r, p[1] + r, p[2] + r);
        VectorSet(corners[2], p[0] + r, p[1] + r, p[2] + r);
        VectorSet(corners[3], p[0] + r, p[1] - r, p[2] + r);
        OmnidirectionalTexMat(dp, p, r);
        numPoints = 4;
    } else {
        for (int i = 0; i < numPoints; i++)
            VectorCopy(points[i], corners[i]);
        DirectionalTexMat(dp, corners, dir, depth);
    }

    // Starts the box inside out, so that the first point added sets both ends.
    VectorSet(dp.mins, 99999, 99999, 99999);
    VectorSet(dp.maxs, -99999, -99999, -99999);
    vec3_t far[4];
    for (int i = 0; i < numPoints; i++) {
        VectorMA(corners[i], depth, dir, far[i]);
        AddPointToBounds(corners[i], dp.mins, dp.maxs);
        AddPointToBounds(far[i], dp.mins, dp.maxs);
    }
    // The culling sphere surrounds the whole box. For a single point with r = 16 its radius is
    // about 27.7, half the diagonal, and not 16.
    VectorAdd(dp.mins, dp.maxs, dp.center);
    VectorScale(dp.center, 0.5f, dp.center);
    vec3_t half;
    VectorSubtract(dp.maxs, dp.center, half);
    dp.radius = VectorLength(half);
    dp.radius2 = dp.radius * dp.radius;
    if (!R_CvarInt(r_nocull, 0) && R_CullSphere(dp.center, dp.radius) == CULL_OUT) return;

    if (!PlaneOf(dp.planes[0], corners[0], corners[1], corners[2])) return;
    // The far plane is the near one turned round and moved to the far points. Its distance has to
    // be computed after the negation, since it depends on the flipped normal.
    VectorCopy(dp.planes[0], dp.planes[1]);
    VectorNegate(dp.planes[1]);
    dp.planes[1][3] = DotProduct(dp.planes[1], far[0]);
    for (int j = 0; j < numPoints; j++) {
        // Each side plane holds one edge and the projection direction. Repeated corners or a
        // direction along an edge give no plane, and the request is dropped.
        if (!PlaneOf(dp.planes[2 + j], corners[(j + 1) % numPoints], corners[j], far[j])) return;
    }
    // Near, far and one plane per edge: 5 for three points, 6 for four, which fills planes.
    dp.numPlanes = numPoints + 2;
    s_decals.projectors[s_decals.numProjectors % MAX_DECAL_PROJECTORS] = dp;
    s_decals.numProjectors++;
}

void RE_ClearDecals() {
    // Only the world's slots ever hold decals.
    if (!tr.world || tr.world->numModels <= 0) return;
    // Frees the stored decals only. Projectors already queued this frame stay and can still make
    // new ones.
    for (decal_t& slot : s_decals.slots)
        slot.shader = nullptr;
}

void R_CullDecalProjectors() {
    s_decals.viewSeen = true;
    // A scene starts with every projector of the frame.
    if (trf.sceneViewCount == 0)
        s_decals.sceneProjectors = std::min(s_decals.numProjectors, MAX_DECAL_PROJECTORS);
    int count = std::min(s_decals.sceneProjectors, MAX_DECAL_PROJECTORS);
    bool noCull = R_CvarInt(r_nocull, 0);
    int bits = 0, kept = 0;
    for (int i = 0; i < count; i++) {
        decalProjector_t& dp = s_decals.projectors[i];
        if (!dp.shader) continue;
        if (!noCull && R_CullSphere(dp.center, dp.radius) == CULL_OUT) {
            // Clearing the shader changes the stored projector itself, so later views of the frame
            // skip it as well.
            dp.shader = nullptr;
            continue;
        }
        bits |= 1 << i;
        // The highest kept index plus one, not the number kept, because the bits go by index.
        // Keeping slots 0 and 3 gives bits 9 and a count of 4.
        kept = i + 1;
    }
    s_decals.sceneProjectors = kept;
    s_decals.decalBits = bits;
    s_decals.counters.projectors += kept;
}

// Clears the bits of projectors whose sphere's box misses the node. It never sets a bit, so a
// parent's result can be handed on to its children.
int R_DecalBitsForNode(const bspNode_t* node, int decalBits) {
    if (!decalBits) return 0;
    for (int i = 0; i < s_decals.sceneProjectors; i++) {
        if (!(decalBits & (1 << i))) continue;
        const decalProjector_t& dp = s_decals.projectors[i];
        bool overlaps = dp.shader != nullptr;
        for (int k = 0; overlaps && k < 3; k++)
            overlaps = dp.center[k] + dp.radius > node->mins[k] && dp.center[k] - dp.radius < node->maxs[k];
        if (!overlaps) decalBits &= ~(1 << i);
    }
    return decalBits;
}

void R_ProjectDecalsOntoSurface(int decalBits, bspSurface_t* surface) {
    if (!decalBits) return;
    for (int i = 0; i < s_decals.sceneProjectors; i++) {
        decalProjector_t& dp = s_decals.projectors[i];
        if ((decalBits & (1 << i)) && dp.shader) R_ProjectDecalOntoSurface(dp, surface);
    }
}

void R_ProjectDecalOntoSurface(decalProjector_t& dp, bspSurface_t* target) {
    if (RefusesDecals(target)) return;
    s_decals.counters.testSurfs++;
    // A surface's data starts with its kind, which must be read before the pointer is cast to a
    // concrete type. The data must not be null.
    const int32_t kind = *target->data;
    switch (kind) {
    case SF_FACE: {
        const auto* face = reinterpret_cast<const faceSurface_t*>(target->data);
        if (!SphereTouches(dp, face)) return;
        const float* n = face->plane.normal;
        // A face with a zero normal has no usable plane and goes on to the triangle tests. For the
        // others, two tests on the shared plane can spare clipping every triangle.
        if (n[0] != 0 || n[1] != 0 || n[2] != 0) {
            if (DotProduct(dp.planes[0], n) < -0.0001f) return;
            if (dp.radius <= std::fabs(DotProduct(n, dp.center) - face->plane.dist)) return;
        }
        s_decals.counters.clipSurfs++;
        ProjectTriangles(dp, face, target);
        return;
    }
    case SF_TRIANGLES: {
        const auto* soup = reinterpret_cast<const triangleSurface_t*>(target->data);
        if (!SphereTouches(dp, soup)) return;
        s_decals.counters.clipSurfs++;
        ProjectTriangles(dp, soup, target);
        return;
    }
    case SF_GRID: {
        const auto* grid = reinterpret_cast<const gridSurface_t*>(target->data);
        if (!SphereTouches(dp, grid)) return;
        s_decals.counters.clipSurfs++;
        if (grid->width < 2 || grid->height < 2) return;
        // Cuts each cell of the grid into two triangles that share the edge from v[1] to below[0].
        // A 3 by 3 grid has 4 cells and so gives 8 triangles.
        for (int i = 0; i < grid->height - 1; i++) {
            for (int j = 0; j < grid->width - 1; j++) {
                const worldVertex_t* v = grid->verts + i * grid->width + j;
                const worldVertex_t* below = v + grid->width;
                ProjectOntoTriangle(dp, v[0].xyz, below[0].xyz, v[1].xyz, target);
                ProjectOntoTriangle(dp, v[1].xyz, below[0].xyz, below[1].xyz, target);
            }
        }
        return;
    }
    default: return;
    }
}

void R_AddWorldDecals() {
    float t = static_cast<float>(trf.refdef.time);
    for (decal_t& slot : s_decals.slots) {
        if (s_decals.numSurfaces >= MAX_DECALS) return;
        // Draws only decals whose surface the current view visited. An expired decal out of sight
        // therefore keeps its slot until it is seen, or until ChooseSlot reuses it.
        if (!slot.shader || !slot.parent || slot.parent->visitCount != trf.viewCount) continue;
        // The vertices are copied because the slot may be freed or refilled while the frame's
        // surface is still waiting to be drawn.
        srfDecal_t& out = s_decals.surfaces[s_decals.numSurfaces++];
        out.surfaceType = SF_DECAL;
        out.numVerts = slot.numVerts;
        std::memcpy(out.verts, slot.verts, sizeof(refPolyVert_t) * slot.numVerts);
        // The second condition keeps a decal without a fade period from dividing by zero. With a
        // fade from 14000 to 15000, time 14750 gives f = 0.25 and a channel of 200 becomes 50.
        if (t > slot.fadeStartTime && slot.fadeEndTime > slot.fadeStartTime) {
            float f = (slot.fadeEndTime - t) / (slot.fadeEndTime - slot.fadeStartTime);
            for (int i = 0; i < out.numVerts; i++)
                for (uint8_t& c : out.verts[i].modulate)
                    c = static_cast<uint8_t>(static_cast<int>(c * f));
        }
        R_AddDrawSurf(&out.surfaceType, slot.shader, nullptr, -1, slot.fogIndex, false);
        s_decals.counters.decalSurfs++;
        // Freed after it has been queued, so a decal that ends now still gets this last draw.
        if (t >= slot.fadeEndTime) slot.shader = nullptr;
    }
}

// Leaves the world's slots and viewSeen alone: stored decals outlive the frame, and requests
// between frames still have a view to go by.
void R_ResetDecalFrame() {
    s_decals.counters = decalCounters_t{};
    s_decals.numProjectors = 0;
    s_decals.sceneProjectors = 0;
    s_decals.decalBits = 0;
    s_decals.numSurfaces = 0;
}

void R_ResetWorldDecals() {
    // Blocks RE_ProjectDecal until R_CullDecalProjectors has run for a view again.
    s_decals.viewSeen = false;
    for (decal_t& slot : s_decals.slots) {
        slot.shader = nullptr;
        // The parents point into the world's surfaces, so they must not survive that world.
        slot.parent = nullptr;
    }
}

int R_NumDecalProjectors() { return s_decals.numProjectors; }
decalProjector_t* R_DecalProjector(int index) {
    // The second modulo is for negative indexes, since % keeps the sign in C++: -1 becomes -1 + 32
    // = 31.
    return &s_decals.projectors[((index % MAX_DECAL_PROJECTORS) + MAX_DECAL_PROJECTORS) % MAX_DECAL_PROJECTORS];
}
int R_SceneDecalProjectors() { return s_decals.sceneProjectors; }
int R_SceneDecalBits() { return s_decals.decalBits; }
const decal_t* R_WorldDecals() { return s_decals.slots; }
int R_NumFrameDecals() { return s_decals.numSurfaces; }
const srfDecal_t* R_FrameDecals() { return s_decals.surfaces; }
decalCounters_t& R_DecalCounters() { return s_decals.counters; }

namespace {
bool OverlayProjector(int index, vec3_t center, vec3_t mins, vec3_t maxs) {
    // The count can pass the ring's size, so it is limited here; false tells a caller stepping up
    // from 0 that the list has ended. Culled projectors are still reported.
    if (index >= std::min(R_NumDecalProjectors(), MAX_DECAL_PROJECTORS)) return false;
    const decalProjector_t& dp = *R_DecalProjector(index);
    VectorCopy(dp.center, center);
    VectorCopy(dp.mins, mins);
    VectorCopy(dp.maxs, maxs);
    return true;
}

const srfDecal_t* OverlaySurfaces(int* count) {
    *count = R_NumFrameDecals();
    return R_FrameDecals();
}

// The world loader resets the world's decal slots, and the debug overlay
// reads the projectors, through their seams.
struct InstallDecalSeams {
    // Runs during static initialisation, so it may only hand over function addresses and must not
    // rely on renderer state.
    InstallDecalSeams() {
        R_SetWorldDecalReset(&R_ResetWorldDecals);
        R_SetDebugDecalSource({&OverlayProjector, &OverlaySurfaces});
    }
} s_installDecalSeams;
} // namespace
