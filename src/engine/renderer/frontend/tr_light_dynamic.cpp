// The lights of a view in the front end: which lights are drawn through
// per-surface interactions, their culling and screen scissor, and the
// interaction records of the world and entity surfaces each one reaches.
#include "engine/renderer/frontend/tr_light_dynamic.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/frontend/tr_model_md3_scene.h"
#include "engine/renderer/frontend/tr_model_skeletal_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"

// The counters with an s prefix take static lights and those with a d prefix the others.
// AddBrushModelInteractions is the exception: it adds to dlightSurfaces for both kinds.
lightCounters_t trLightCounters;

namespace {

// Above every stamp the map load leaves in the surfaces.
int32_t lightCounter = 1 << 30;

// Allocated on first use by R_InteractionPool and kept after that, so a frame block that never
// draws such lights costs no memory.
std::unique_ptr<interaction_t[]> pools[2];

bool NoCull() { return R_CvarInt(r_nocull, 0) != 0; }
bool NoWorld() { return (trf.refdef.sceneFlags & RDF_NOWORLDMODEL) || !tr.world; }

// From 2 upwards the lights here also produce shadow interactions; below that they only light.
int Shadows() { return R_CvarInt(cg_shadows, 1); }

// True when a material can give no record at all: none set, sky, or neither lit by interactions
// nor casting shadows. An unlit material that still casts a shadow passes.
bool CastsNothing(const shader_t* shader) {
    return !shader || shader->isSky || (!shader->interactLight && shader->noShadows);
}

// Boxes that touch count.
bool BoundsTouch(const vec3_t a[2], const vec3_t b[2]) {
    for (int k = 0; k < 3; k++) {
        if (a[1][k] < b[0][k] || a[0][k] > b[1][k]) return false;
    }
    return true;
}

// Points bounds into the surface itself, so it is valid as long as the surface is. For other kinds
// it returns false and leaves bounds as it was, and the caller must not read it.
bool SurfaceBounds(const int32_t* data, const vec3_t*& bounds) {
    switch (*data) {
    case SF_FACE: bounds = reinterpret_cast<const faceSurface_t*>(data)->bounds; return true;
    case SF_GRID: bounds = reinterpret_cast<const gridSurface_t*>(data)->bounds; return true;
    case SF_TRIANGLES: bounds = reinterpret_cast<const triangleSurface_t*>(data)->bounds; return true;
    case SF_VBO_MESH: bounds = reinterpret_cast<const vboMeshSurface_t*>(data)->bounds; return true;
    default: return false;
    }
}

// Interactions are handled in full here, tiled lights are only counted, and dropped ones do
// nothing.
enum class LightPath { Interactions, Tiled, Dropped };

// A map's light is seen when a leaf it reaches was marked visible for this
// view's visibility slot.
bool StaticLightVisible(const trRefLight_t& light) {
    // Only lights that came with a map source have a leaf list to test; any other light counts as
    // visible.
    if (R_CvarInt(r_noLightVisCull, 0) || !light.staticSource) return true;
    const int slot = tr.visIndex;
    // One marked leaf is enough. A light whose list is empty or wholly unmarked is hidden.
    for (const lightLeaf_t* leaf = light.staticSource->leafs; leaf; leaf = leaf->next)
        if (leaf->leaf && leaf->leaf->visitCounts[slot] == tr.visCounts[slot]) return true;
    return false;
}

LightPath ChooseLightPath(const trRefLight_t& light) {
    if (light.isStatic) {
        int mode = R_CvarInt(r_staticLight, 2);
        // A baked light is already in the precomputed or vertex lighting, so drawing it again
        // would add it twice. In mode 1 with precomputed lighting on, only a light flagged
        // notBaked still gets interactions.
        bool baked = !light.notBaked && (R_CvarInt(r_precomputedLighting, 1) || R_CvarInt(r_vertexLighting, 0));
        if (mode == 1 && !baked) return LightPath::Interactions;
        if (mode == 2) return LightPath::Tiled;
        return LightPath::Dropped;
    }
    int mode = R_CvarInt(r_dynamicLight, 2);
    // Negative lights use interactions in any mode but 0, even when the mode sends the other
    // lights to the tiles. This is reached only by lights that are not static, as the branch above
    // has returned.
    if (light.l.negativeLight) return mode != 0 ? LightPath::Interactions : LightPath::Dropped;
    if (mode < 0) return LightPath::Interactions;
    return mode > 0 ? LightPath::Tiled : LightPath::Dropped;
}

// The setup sequence of a scene light up to its local bounds.
void SetupDynamicLight(trRefLight_t* light) {
    // Both callers first put the light's own orientation into trf.orientation, because the culling
    // of the local bounds that follows works in the light's space. The frustum and world bounds
    // are left for lights that pass it.
    R_SetupLightTransform(light);
    R_SetupLightOrigin(light);
    R_SetupLightView(light);
    R_SetupLightProjection(light);
    R_SetupLightLocalBounds(light);
}

// An omni negative light tied to entities becomes a projector aimed at them.
void AimProjector(trRefLight_t* light) {
    refLight_t& l = light->l;
    const trRefdef_t& rd = trf.refdef;
    vec3_t box[2] = {{99999, 99999, 99999}, {-99999, -99999, -99999}};
    // The range comes with the light and may run past the scene's entities, so both ends are
    // limited to the list.
    int last = std::min(light->restrictInteractionLast, rd.numEntities - 1);
    for (int i = std::max(light->restrictInteractionFirst, 0); i <= last; i++) {
        AddPointToBounds(rd.entities[i].worldBounds[0], box[0], box[1]);
        AddPointToBounds(rd.entities[i].worldBounds[1], box[0], box[1]);
    }
    vec3_t centre = {0, 0, 0};
    float r = 0;
    // Still inside out when the range held no entity. The centre then stays at the world origin
    // and the radius at 0.
    if (box[0][0] <= box[1][0]) {
        for (int k = 0; k < 3; k++) centre[k] = 0.5f * (box[0][k] + box[1][k]);
        vec3_t half;
        VectorSubtract(box[1], centre, half);
        r = std::sqrt(DotProduct(half, half));
    }
    vec3_t dir, right, up;
    VectorSubtract(centre, l.origin, dir);
    // A light exactly at the centre of its entities has no direction towards them, so the x axis
    // stands in to keep the basis valid.
    if (VectorNormalize(dir) == 0) VectorSet(dir, 1, 0, 0);
    VectorPerpendicular(right, dir);
    CrossProduct(dir, right, up);
    // The change stays on the scene's light. A later view finds RL_PROJ, and the RL_OMNI test in
    // R_AddLightInteractions does not aim it again.
    l.rlType = RL_PROJ;
    VectorScale(dir, l.radius, l.projTarget);
    // The target vector has the light's radius as its length, and right and up are twice the
    // entities' radius: entities within a radius of 50 give vectors of 100.
    VectorScale(right, 2 * r, l.projRight);
    VectorScale(up, 2 * r, l.projUp);
    // R_SetupLightScissor takes a zero start to mean a pyramid with a point, not a truncated one.
    VectorClear(l.projStart);
    VectorClear(l.projEnd);
}

// Returns -1 for no shadow, otherwise a level from 0 to 4 in which larger means farther or smaller
// on screen.
int8_t ShadowLOD(const trRefLight_t& light) {
    if (light.l.noShadows) return -1;
    float p = R_ProjectedRadius(light.sphereRadius, light.origin);
    int lod = 0;
    // A larger projected radius gives a lower level. At the default scale of 0.8, a radius of 2
    // gives 5 * (1 - 1.6), which is clamped to 0.
    if (p != 0) lod = ClampToInt(5 * (1 - p * std::min(R_CvarFloat(r_shadowLodScale, 0.8f), 20.0f)), 0, 5);
    lod += std::clamp(R_CvarInt(r_shadowLodBias, 0), -5, 5);
    // The bias can push the level past either end: above 4 the shadow is dropped, and below 1 it
    // settles on the lowest level the light type uses, 1 for omni lights and 0 for the others.
    if (lod > 4) return -1;
    if (lod >= 1) return static_cast<int8_t>(lod);
    return light.l.rlType == RL_OMNI ? 1 : 0;
}

// The light's own material wins. Otherwise the projected default is chosen before the static test,
// so a static projector does not get the point light's image.
const shader_t* AttenuationMaterial(const trRefLight_t& light) {
    if (light.l.attenuationShader) return R_GetShaderByHandle(light.l.attenuationShader);
    const char* name = light.l.rlType == RL_PROJ ? "lights/defaultProjectedLight"
                       : light.isStatic          ? "lights/defaultPointLight"
                                                 : "lights/defaultDynamicLight";
    return R_FindShader(name, SHADER_LIGHT, 0);
}

void AddPointToScissor(trRefLight_t* light, const vec3_t point) {
    const viewParms_t& vp = trf.viewParms;
    vec4_t eye, clip;
    const vec4_t p = {point[0], point[1], point[2], 1};
    MatrixTransform4(vp.world.modelViewMatrix, p, eye);
    MatrixTransform4(vp.projectionMatrix, eye, clip);
    // A point with w = 0 has no screen position and is left out.
    if (clip[3] == 0) return;
    float nx = clip[0] / clip[3], ny = clip[1] / clip[3];
    // Points near the eye plane project far off screen (or to NaN): kept
    // within what an int holds, the viewport clamp cuts them later.
    auto window = [](float extent, float n, int offset) {
        // Maps -1..1 to the viewport, with half a pixel added before truncation: at a width of 640
        // and offset 0, n = 0 gives 320.5 and so 320.
        float w = extent * 0.5f * (n + 1) + offset + 0.5f;
        // Written as a negated comparison so that NaN lands here too, since any comparison with
        // NaN is false. Converting it to int directly would be undefined.
        if (!(w > -1e6f)) w = -1e6f;
        if (w > 1e6f) w = 1e6f;
        return static_cast<int>(w);
    };
    int x = window(static_cast<float>(vp.viewportWidth), nx, vp.viewportX);
    int y = window(static_cast<float>(vp.viewportHeight), ny, vp.viewportY);
    light->scissor[0] = std::min(light->scissor[0], x);
    light->scissor[1] = std::min(light->scissor[1], y);
    light->scissor[2] = std::max(light->scissor[2], x);
    light->scissor[3] = std::max(light->scissor[3], y);
}

// The part of a-b in front of the plane; false when none is.
bool ClipEdgeToPlane(vec3_t a, vec3_t b, const plane_t& plane) {
    // A point on the plane counts as in front.
    bool frontA = DotProduct(plane.normal, a) - plane.dist >= 0;
    bool frontB = DotProduct(plane.normal, b) - plane.dist >= 0;
    if (!frontA && !frontB) return false;
    if (frontA && frontB) return true;
    vec3_t ab;
    VectorSubtract(a, b, ab);
    float denominator = DotProduct(plane.normal, ab);
    if (denominator == 0) return true;
    // The cut is a + t * (a - b), so t is zero or negative. With the plane at x = 0, a at 4 and b
    // at -4, t is -4 / 8 = -0.5 and the cut lies at 4 - 4 = 0.
    float t = (plane.dist - DotProduct(plane.normal, a)) / denominator;
    vec3_t cut;
    VectorMA(a, t, ab, cut);
    // Only the end behind the plane is replaced. The arguments are changed in place, so callers
    // pass copies.
    VectorCopy(cut, frontA ? b : a);
    return true;
}

void AddEdgeToScissor(trRefLight_t* light, const vec3_t from, const vec3_t to) {
    const viewParms_t& vp = trf.viewParms;
    int mode = R_CvarInt(r_lightScissors, 1);
    auto clipped = [&](const plane_t& plane) {
        // Fresh copies for each plane: every cut starts from the whole edge and not from what an
        // earlier plane left.
        vec3_t a, b;
        VectorCopy(from, a);
        VectorCopy(to, b);
        if (!ClipEdgeToPlane(a, b, plane)) return;
        AddPointToScissor(light, a);
        AddPointToScissor(light, b);
    };
    if (mode == 1) {
        clipped(vp.frustum[4]);
    } else if (mode == 2) {
        // Each plane adds its own clipped version of the edge, so the rectangle covers the union
        // of the five pieces and not their common part.
        for (int i = 0; i < 5; i++) clipped(vp.frustum[i]);
    }
}

void AddRingEdges(trRefLight_t* light, const vec3_t ring[4]) {
    for (int i = 0; i < 4; i++) AddEdgeToScissor(light, ring[i], ring[(i + 1) % 4]);
}

// The interaction order: material, then the world entity first, then the
// entities in list order.
bool InteractionBefore(const interaction_t& a, const interaction_t& b) {
    if (a.shaderNum != b.shaderNum) return a.shaderNum < b.shaderNum;
    auto rank = [](const trRefEntity_t* e) -> intptr_t {
        // Gives list order by pointer distance, so an entity must be trWorldEntity or an element
        // of the current scene's entity array.
        return e == &trWorldEntity ? -1 : static_cast<intptr_t>(e - trf.refdef.entities);
    };
    return rank(a.entity) < rank(b.entity);
}

void SortLightInteractions(trRefLight_t* light) {
    // Needs at least one record, since both pointers are used without a test;
    // R_AddLightInteractions returns to its loop before this when nothing was added.
    interaction_t* first = light->firstInteraction;
    interaction_t* last = light->lastInteraction;
    // A light's records are added one after the other: its block is contiguous.
    interaction_t* end = last + 1;
    // Sorting moves the records themselves, which scrambles their next pointers, so the list is
    // relinked in memory order afterwards. Being stable, it keeps the order of adding for equal
    // material and entity.
    std::stable_sort(first, end, InteractionBefore);
    for (interaction_t* ia = first; ia != end; ++ia) ia->next = ia + 1 == end ? nullptr : ia + 1;
    light->lastInteraction = last;
}

void AddWorldInteractions(trRefLight_t* light) {
    // A new stamp for each light makes the marks that earlier lights left on the surfaces stale
    // without clearing them.
    lightCounter++;
    uint32_t bits = IA_LIGHT;
    // Shadow bits are asked for only if shadows are on and the light allows them. A light tied to
    // an entity range marks the world as IA_SHADOWCLIP instead of IA_SHADOW.
    if (Shadows() >= 2 && !light->l.noShadows)
        bits = light->restrictInteractionFirst >= 0 ? IA_LIGHT | IA_SHADOWCLIP : IA_LIGHT | IA_SHADOW;
    trf.currentEntity = &trWorldEntity;
    // The 31 sets the low five bits, one for each view plane the walk still has to test.
    R_RecursiveInteractionNode(tr.world->nodes, light, 31, bits);
}

// A surface merged into another is not necessarily visited itself, so a visit to the merged one
// counts for it too.
bool SurfaceInView(const bspSurface_t& surf) {
    return surf.visitCount == trf.viewCount || (surf.mergedInto && surf.mergedInto->visitCount == trf.viewCount);
}

bool HasPrecachedLists(const trRefLight_t& light) {
    return light.isStatic && light.staticSource && light.staticSource->firstInteraction;
}

// A map's light replays what the map load found it reaches: the batch
// meshes that light and shadow whole materials at once, then the surfaces
// they do not cover. A surface out of this view can still cast a shadow
// into it.
void ReplayStaticInteractions(trRefLight_t* light) {
    // Relies on HasPrecachedLists having found a static source with a first interaction.
    const trStaticLight_t& s = *light->staticSource;
    trf.currentEntity = &trWorldEntity;
    const bool shadows = Shadows() > 1 && !light->l.noShadows;
    const bool buffers = R_CvarInt(r_vboShadows, 1) || R_CvarInt(r_vboLighting, 1);
    auto add = [&](const int32_t* surface, const worldMaterial_t* material, uint8_t cubeSides, uint32_t bits,
                   int& counter) {
        // Counts only records that were really added; a full pool or a material that casts nothing
        // returns 0.
        if (R_AddLightInteraction(light, surface, R_WorldMaterialShader(material), cubeSides, bits)) counter++;
    };
    auto mesh = [](const vboMeshSurface_t* m) { return reinterpret_cast<const int32_t*>(&m->surfaceType); };
    if (buffers) {
        for (const staticLightBatch_t* b = s.firstBatch; b; b = b->next)
            if (b->lightMesh)
                add(mesh(b->lightMesh), b->shader, CUBESIDES_ALL, IA_LIGHT, trLightCounters.staticBatchInteractions);
        // A pyramid batch holds the casters of its one cube side.
        for (const staticLightBatch_t* b = s.firstBatch; b; b = b->next)
            if (b->shadowMesh)
                add(mesh(b->shadowMesh), b->shader, b->cubeSide ? b->cubeSide : CUBESIDES_ALL, IA_SHADOW,
                    trLightCounters.staticBatchInteractions);
    }
    for (const staticInteraction_t* ia = s.firstInteraction; ia; ia = ia->next) {
        const bspSurface_t* surf = ia->surface;
        // Entries marked as excluded and surfaces without geometry are passed over.
        if (ia->excluded || !surf || !surf->data) continue;
        // Starts from the shadow, which does not depend on the surface being in view, and adds
        // light only for surfaces this view visited.
        uint32_t bits = IA_SHADOW;
        if (SurfaceInView(*surf)) bits |= IA_LIGHT;
        if (!shadows) bits &= ~IA_SHADOW;
        // Only what the batches leave out: a surface whose shadow alone is
        // batched still takes its light from here.
        if (buffers && (ia->batched & STATIC_BATCHED_LIGHT)) bits &= ~IA_LIGHT;
        if (buffers && (ia->batched & STATIC_BATCHED_SHADOW)) bits &= ~IA_SHADOW;
        // Nothing left means the batches or the settings already cover this surface.
        if (!bits) continue;
        add(reinterpret_cast<const int32_t*>(surf->data), surf->shader, ia->cubeSideBits, bits,
            trLightCounters.staticListInteractions);
    }
}

bool FaceCulledByPlane(const bspSurface_t* surf, const shader_t* shader, const trRefLight_t& light) {
    if (*surf->data != SF_FACE || !R_CvarInt(r_facePlaneCull, 1)) return false;
    const plane_t& plane = reinterpret_cast<const faceSurface_t*>(surf->data)->plane;
    const float* point = light.l.rlType == RL_DIRECTIONAL ? light.direction : light.origin;
    // The light's signed distance to the face. The margin of 8 units keeps lights close to the
    // plane: a front-sided face stays at -5 and is culled at -9. Faces that are neither front- nor
    // back-sided are not culled this way.
    float d = DotProduct(plane.normal, point) - plane.dist;
    if (shader->cullType == CT_FRONT_SIDED) return d < -8;
    if (shader->cullType == CT_BACK_SIDED) return d > 8;
    return false;
}

void AddLeafInteractions(const bspNode_t* leaf, trRefLight_t* light, uint32_t bits) {
    const world_t& w = *tr.world;
    for (int i = 0; i < leaf->numMarkSurfaces; i++) {
        // Added in 64 bits so that a huge first index cannot overflow before the range check.
        int64_t mark = static_cast<int64_t>(leaf->firstMarkSurface) + i;
        if (mark < 0 || mark >= w.numMarkSurfaces) break;
        bspSurface_t* surf = w.markSurfaces[mark];
        if (!surf || !surf->data) continue;
        uint32_t newBits = bits;
        bool firstVisit = false;
        // A surface can be listed in several leaves, and scratch holds the bits already handled
        // for this light. If the first leaf asked only for a shadow and a later one for light and
        // shadow, only the light bit goes on, as a second record.
        if (surf->lightStamp == lightCounter) {
            newBits = bits & ~static_cast<uint32_t>(surf->scratch);
            if (!newBits) continue;
            surf->scratch |= static_cast<int32_t>(newBits);
        } else {
            // Marked before the culling below, so a surface that is culled is not tested again for
            // the same bits from another leaf.
            surf->lightStamp = lightCounter;
            surf->scratch = static_cast<int32_t>(bits);
            firstVisit = true;
        }
        const shader_t* shader = R_WorldMaterialShader(surf->shader);
        if (CastsNothing(shader)) continue;
        const int32_t* data = reinterpret_cast<const int32_t*>(surf->data);
        uint8_t cubeSides = CUBESIDES_ALL;
        if (!NoCull()) {
            const vec3_t* bounds = nullptr;
            // The order of these tests matters: SurfaceBounds fills bounds, and the tests after it
            // read them. The light frustum test is off unless r_noLightFrustums is set to 0.
            bool skipped = (*data == SF_GRID && R_CvarInt(r_nocurves, 0)) || !SurfaceBounds(data, bounds) ||
                           !BoundsIntersect(bounds[0], bounds[1], light->worldBounds[0], light->worldBounds[1]) ||
                           (!R_CvarInt(r_noLightFrustums, 1) &&
                            R_CullLightBounds(*light, bounds[0], bounds[1]) == CULL_OUT) ||
                           FaceCulledByPlane(surf, shader, *light);
            if (skipped) {
                // A repeat visit for further bits is not counted again, and culled surfaces of
                // static lights are left out of this number.
                if (firstVisit && !light->isStatic) trLightCounters.culledSurfaces++;
                continue;
            }
            // Without this setting the surface is sent to all cube sides, which draws more but
            // misses no caster.
            if (R_CvarInt(r_cullShadowPyramidFaces, 0)) cubeSides = R_CalcLightCubeSideBits(*light, bounds[0], bounds[1]);
        }
        R_AddLightInteraction(light, data, shader, cubeSides, newBits);
        if (firstVisit) (light->isStatic ? trLightCounters.slightSurfaces : trLightCounters.dlightSurfaces)++;
    }
}

// The caller has tested the model's box against the light, so the surfaces are not culled one by
// one and all share the cube sides found for the whole box.
void AddBrushModelInteractions(trRefLight_t* light, const bspModel_t* bmodel, uint8_t cubeSides, uint32_t bits) {
    for (int i = 0; i < bmodel->numSurfaces; i++) {
        const bspSurface_t* surf = bmodel->firstSurface + i;
        const shader_t* shader = R_WorldMaterialShader(surf->shader);
        if (!surf->data || CastsNothing(shader)) continue;
        if (R_AddLightInteraction(light, reinterpret_cast<const int32_t*>(surf->data), shader, cubeSides, bits))
            trLightCounters.dlightSurfaces++;
    }
}

} // namespace

interaction_t* R_InteractionPool() {
    // One pool per frame block, as the draw surfaces: the render thread
    // draws one frame's records while the front end fills the other's.
    // Records are written before they are read; the pool is not cleared.
    std::unique_ptr<interaction_t[]>& pool = pools[R_SmpFrame() & 1];
    // The records are default-initialised and hold no meaningful values until
    // R_AddLightInteraction fills them.
    if (!pool) pool.reset(new interaction_t[MAX_INTERACTIONS]);
    return pool.get();
}

// Hands the view the records added since first, which must be the scene's interaction count from
// before the view's lights were added.
void R_SetViewInteractions(int first) {
    const trRefdef_t& rd = trf.refdef;
    viewParms_t& vp = trf.viewParms;
    int n = rd.numInteractions - first;
    // Cleared before the checks, so a view without records ends up with an empty list and not one
    // from an earlier use.
    vp.interactions = nullptr;
    vp.numInteractions = 0;
    if (n <= 0) return;
    if (first >= MAX_INTERACTIONS) return;
    int start = first;
    n = std::min(n, MAX_INTERACTIONS - start);
    vp.interactions = R_InteractionPool() + start;
    vp.numInteractions = n;
    // The view's last record closes the chain, so following next from it cannot lead into another
    // view's records.
    vp.interactions[n - 1].next = nullptr;
}

// Appends one record to the light's list and returns 1, or returns 0 when nothing was stored. The
// caller must have set trf.currentEntity and the light's scissor, because both are copied into the
// record.
int R_AddLightInteraction(trRefLight_t* light, const int32_t* surface, const shader_t* shader, uint8_t cubeSideBits,
                          uint32_t bits) {
    if (CastsNothing(shader)) return 0;
    trRefdef_t& rd = trf.refdef;
    // A full pool refuses: wrapping would overwrite records of earlier views
    // and lights of this frame that their draw commands still point at.
    if (rd.numInteractions >= MAX_INTERACTIONS) {
        // The flag limits the warning to one, since a full pool refuses every later record too.
        if (!trf.interactionsFullWarned) {
            Log::Warn("R_AddLightInteraction: all %d interactions of the frame are taken; more are dropped",
                      MAX_INTERACTIONS);
            trf.interactionsFullWarned = true;
        }
        return 0;
    }
    int index = rd.numInteractions++;
    interaction_t* ia = &R_InteractionPool()[index];
    if (light->lastInteraction)
        light->lastInteraction->next = ia;
    else
        light->firstInteraction = ia;
    light->lastInteraction = ia;
    light->numInteractions++;
    // R_AddLightInteractions compares this count with the total to find lights that reach nothing
    // visible.
    if (!(bits & IA_LIGHT)) light->numShadowOnlyInteractions++;
    if (!(bits & (IA_SHADOW | IA_SHADOWCLIP))) light->numLightOnlyInteractions++;

    ia->type = bits;
    ia->light = light;
    ia->entity = trf.currentEntity;
    ia->surface = surface;
    ia->shader = shader;
    // Copied into the record because InteractionBefore sorts by it first.
    ia->shaderNum = shader->sortedIndex;
    ia->cubeSideBits = cubeSideBits;
    // These 16-bit fields rely on R_SetupLightScissor having limited the rectangle to the
    // viewport.
    ia->scissorX = static_cast<int16_t>(light->scissor[0]);
    ia->scissorY = static_cast<int16_t>(light->scissor[1]);
    ia->scissorWidth = static_cast<int16_t>(light->scissor[2] - light->scissor[0]);
    ia->scissorHeight = static_cast<int16_t>(light->scissor[3] - light->scissor[1]);
    ia->next = nullptr;
    (light->isStatic ? trLightCounters.slightInteractions : trLightCounters.dlightInteractions)++;
    return 1;
}

void R_RecursiveInteractionNode(bspNode_t* node, trRefLight_t* light, int planeBits, uint32_t bits) {
    const viewParms_t& vp = trf.viewParms;
    const int slot = tr.visIndex;
    while (node) {
        // A node outside the visible set loses only its light. Its shadow bit stays, because an
        // unseen surface can still throw a shadow into view.
        if (node->visitCounts[slot] != tr.visCounts[slot]) bits &= ~IA_LIGHT;
        if (!NoCull()) {
            for (int i = 0; i < 5; i++) {
                if (!(planeBits & (1 << i))) continue;
                int side = BoxPlaneSide(node->mins, node->maxs, vp.frustum[i]);
                // Wholly behind a view plane: nothing below can be seen lit, but it may still cast
                // a shadow, so the walk goes on with what remains.
                if (side == 2) {
                    bits &= ~IA_LIGHT;
                    break;
                }
                // A node wholly in front of a plane has all its children in front as well, so that
                // plane is not tested again below. Passing plane 0 turns 31 into 30.
                if (side == 1) planeBits &= ~(1 << i);
            }
        }
        // Without shadow bits, losing the light bit ends this branch of the walk.
        if (!bits) return;
        if (node->contents != -1) {
            AddLeafInteractions(node, light, bits);
            return;
        }
        // Sorts the light's box against the splitting plane. If it lies on one side the loop
        // continues there; if it crosses, the front child is walked by recursion and the back
        // child by the loop, each with its own copy of the bits.
        int side = BoxPlaneSide(light->worldBounds[0], light->worldBounds[1], *node->plane);
        if (side == 1) {
            node = node->children[0];
        } else if (side == 2) {
            node = node->children[1];
        } else {
            R_RecursiveInteractionNode(node->children[0], light, planeBits, bits);
            node = node->children[1];
        }
    }
}

void R_AddEntityInteractions(trRefLight_t* light) {
    trRefdef_t& rd = trf.refdef;
    const viewParms_t& vp = trf.viewParms;
    for (int i = 0; i < rd.numEntities; i++) {
        // Worked out anew for each entity, as the tests below take bits away.
        uint32_t bits = Shadows() < 2 || light->l.noShadows ? IA_LIGHT : IA_LIGHT | IA_SHADOW;
        if (light->restrictInteractionFirst >= 0) {
            bool inside = i >= light->restrictInteractionFirst && i <= light->restrictInteractionLast;
            // For a light tied to a range, the entities inside it only cast shadows, and those
            // outside only receive the light.
            bits = inside ? bits & ~IA_LIGHT : IA_LIGHT;
        }
        trRefEntity_t* ent = &rd.entities[i];
        // Set before any surface is added, since each record takes its entity from here.
        trf.currentEntity = ent;
        // First-person models belong to the viewer's own eye and would float in the air in a
        // mirror or portal.
        if ((ent->e.renderFlags & RF_FIRST_PERSON) && (vp.isPortal || vp.isMirror)) continue;
        if (ent->e.reType == RT_SPRITE || ent->e.reType == RT_PORTALSURFACE) continue;
        // Sprites and portal surfaces were passed over above, so any other type that is not a
        // model is an error that ends the frame by a throw.
        if (ent->e.reType != RT_MODEL) Sys::ThrowDropError("R_AddEntityInteractions: Bad reType");
        const model_t* model = R_GetModelByHandle(ent->e.modelHandle);
        if (!model) continue;
        if (model->type < MODEL_BAD || model->type > MODEL_IQM)
            Sys::ThrowDropError("R_AddEntityInteractions: Bad modeltype");
        // An entity out of view is not lit, but its shadow may still fall into view.
        if (ent->cull == CULL_OUT) bits &= ~IA_LIGHT;
        const bspModel_t* bmodel =
            model->type == MODEL_BRUSH ? static_cast<const bspModel_t*>(model->data[0]) : nullptr;
        bool outside = !BoundsIntersect(ent->worldBounds[0], ent->worldBounds[1], light->worldBounds[0],
                                        light->worldBounds[1]) ||
                       (!R_CvarInt(r_noLightFrustums, 1) &&
                        R_CullLightBounds(*light, ent->worldBounds[0], ent->worldBounds[1]) == CULL_OUT);
        if (outside) {
            // A rejected brush model counts all its surfaces as culled; other models add nothing
            // here.
            if (bmodel) trLightCounters.culledSurfaces += bmodel->numSurfaces;
            continue;
        }
        uint8_t cubeSides = R_CalcLightCubeSideBits(*light, ent->worldBounds[0], ent->worldBounds[1]);
        // A third-person model is kept out of ordinary views and gets interactions only in a
        // portal view.
        if ((ent->e.renderFlags & RF_THIRD_PERSON) && !vp.isPortal) continue;
        if (bmodel)
            AddBrushModelInteractions(light, bmodel, cubeSides, bits);
        else if (model->type == MODEL_MD3)
            R_AddMDVInteractions(light, ent, model, cubeSides, bits);
        else if (model->type == MODEL_MD5 || model->type == MODEL_IQM)
            R_AddSkeletalInteractions(light, ent, model, cubeSides, bits);
    }
    // Put back so that records added later are not credited to the last entity.
    trf.currentEntity = &trWorldEntity;
}

// One plane with the box wholly behind it is enough to reject. A box near a corner can be outside
// without being behind any single plane and is then kept, which costs work but loses nothing. The
// light's frustum must be set up first.
int R_LightFrustumCullBounds(const trRefLight_t& light, const vec3_t mins, const vec3_t maxs) {
    int result = CULL_IN;
    for (const plane_t& plane : light.frustum) {
        int side = BoxPlaneSide(mins, maxs, plane);
        if (side == 2) return CULL_OUT;
        if (side == 3) result = CULL_CLIP;
    }
    return result;
}

int R_CullLightBounds(const trRefLight_t& light, const vec3_t mins, const vec3_t maxs) {
    // With culling switched off the answer is CULL_CLIP, which neither rejects the box nor claims
    // that it lies fully inside.
    return NoCull() ? CULL_CLIP : R_LightFrustumCullBounds(light, mins, maxs);
}

// Returns one bit for each of the six 90 degree pyramids around an omni light that the box may
// touch, so shadow casters can skip the other cube sides. A box reaching only side 0 gives 1.
uint8_t R_CalcLightCubeSideBits(const trRefLight_t& light, const vec3_t mins, const vec3_t maxs) {
    // Sides matter only for omni lights that cast shadows. In the other cases all are returned,
    // which excludes nothing.
    if (light.l.rlType != RL_OMNI || Shadows() <= 1 || R_CvarInt(r_noShadowPyramids, 0)) return CUBESIDES_ALL;
    const float angles[6][2] = {{0, 0}, {0, 180}, {0, 90}, {0, 270}, {-90, 0}, {90, 0}};
    // Turns the light's axes, with x forward and z up, into eye axes that look down -z with y up.
    const matrix_t axisFlip = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    float r = light.sphereRadius;
    matrix_t projection = {};
    projection[0] = projection[5] = 1;
    // A 90 degree projection with its near plane at 1 and its far plane at the light's radius. For
    // r = 100 these entries are 101 / -99 and 200 / -99. At r = 1 the two planes meet and the
    // division would be by zero, so 0 is used.
    projection[10] = r != 1 ? (1 + r) / (1 - r) : 0;
    projection[11] = -1;
    projection[14] = r != 1 ? 2 * r / (1 - r) : 0;
    uint8_t bits = 0;
    trLightCounters.pyramidTests++;
    for (int side = 0; side < 6; side++) {
        matrix_t rotation, inverse, view, viewProjection;
        MatrixFromAngles(rotation, angles[side][0], angles[side][1], 0);
        rotation[12] = light.origin[0];
        rotation[13] = light.origin[1];
        rotation[14] = light.origin[2];
        // The matrix built above places the side in the world; its inverse brings world points
        // into the side's own space.
        MatrixAffineInverse(rotation, inverse);
        MatrixMultiply(axisFlip, inverse, view);
        MatrixMultiply(projection, view, viewProjection);
        plane_t frustum[6];
        R_FrustumFromMatrix(frustum, viewProjection);
        bool out = false, clipped = false;
        // Stops at the first plane that has the box wholly behind it. Only five of the six planes
        // are tested.
        for (int i = 0; i < 5 && !out; i++) {
            int result = BoxPlaneSide(mins, maxs, frustum[i]);
            out = result == 2;
            clipped |= result == 3;
        }
        if (out) {
            trLightCounters.pyramidOut++;
            continue;
        }
        bits |= 1 << side;
        (clipped ? trLightCounters.pyramidClip : trLightCounters.pyramidIn)++;
    }
    return bits;
}

void R_SetupLightScissor(trRefLight_t* light) {
    // Starts inside out, so that the first projected point sets all four sides.
    light->scissor[0] = light->scissor[1] = 100000000;
    light->scissor[2] = light->scissor[3] = -100000000;
    if (light->l.rlType == RL_OMNI) {
        const vec3_t* b = light->worldBounds;
        for (int i = 0; i < 8; i++) {
            // Bits 0, 1 and 2 of i choose the minimum or maximum in x, y and z. Corner 0 links to
            // corners 1, 2 and 4, and over all eight corners this gives the box's 12 edges.
            vec3_t corner = {b[i & 1][0], b[(i >> 1) & 1][1], b[(i >> 2) & 1][2]};
            // Each edge once: towards the corner with one more maximum.
            for (int axis = 0; axis < 3; axis++) {
                if (i & (1 << axis)) continue;
                int j = i | (1 << axis);
                vec3_t other = {b[j & 1][0], b[(j >> 1) & 1][1], b[(j >> 2) & 1][2]};
                AddEdgeToScissor(light, corner, other);
            }
        }
    } else if (light->l.rlType == RL_PROJ) {
        vec3_t farCorners[4];
        R_FrustumFarCorners(light->frustum, farCorners);
        // Without a start distance the light is a pyramid, whose point is where three of its side
        // planes meet. If they do not meet in a point, the light's origin is used.
        if (VectorLength(light->l.projStart) == 0) {
            vec3_t apex;
            if (!ThreePlanesIntersection(light->frustum[0], light->frustum[1], light->frustum[3], apex))
                VectorCopy(light->origin, apex);
            for (const vec3_t& c : farCorners) AddEdgeToScissor(light, apex, c);
        } else {
            // With a start distance the light is a truncated pyramid: the near ring and the four
            // edges to the far corners are added here, and the far ring below serves both shapes.
            vec3_t nearCorners[4];
            R_FrustumNearCorners(light->frustum, nearCorners);
            AddRingEdges(light, nearCorners);
            for (int i = 0; i < 4; i++) AddEdgeToScissor(light, nearCorners[i], farCorners[i]);
        }
        AddRingEdges(light, farCorners);
    }
    const viewParms_t& vp = trf.viewParms;
    auto clamp = [](int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); };
    int x0 = vp.viewportX, x1 = vp.viewportX + vp.viewportWidth;
    int y0 = vp.viewportY, y1 = vp.viewportY + vp.viewportHeight;
    // Cuts off the parts that lie outside the screen, including the values of up to a million that
    // AddPointToScissor lets through and that would not fit a record's 16-bit fields.
    light->scissor[0] = clamp(light->scissor[0], x0, x1);
    light->scissor[2] = clamp(light->scissor[2], x0, x1);
    light->scissor[1] = clamp(light->scissor[1], y0, y1);
    light->scissor[3] = clamp(light->scissor[3], y0, y1);
}

void R_SetupLightOrientation(const trRefLight_t& light, const viewParms_t& view, viewOrientation_t* out) {
    VectorCopy(light.l.origin, out->origin);
    QuatToAxis(light.l.rotation, out->axis);
    MatrixFromVectorsAndOrigin(out->transformMatrix, out->axis[0], out->axis[1], out->axis[2], out->origin);
    MatrixAffineInverse(out->transformMatrix, out->viewMatrix);
    // Joins the light's placement with the view's matrix, taking points from the light's space
    // straight to eye space.
    MatrixMultiply(view.world.viewMatrix, out->transformMatrix, out->modelViewMatrix);
    vec3_t delta;
    VectorSubtract(view.orientation.origin, out->origin, delta);
    // The viewer's position along the light's own axes, which the dot products give without a
    // matrix inverse.
    for (int i = 0; i < 3; i++) out->viewOrigin[i] = DotProduct(delta, out->axis[i]);
}

// Grows the view's visible bounds by the box of each light that will be drawn through
// interactions, using the same path, visibility and box tests as R_AddLightInteractions. No
// records are made here.
void R_SetupViewLights() {
    trRefdef_t& rd = trf.refdef;
    viewParms_t& vp = trf.viewParms;
    for (int i = 0; i < rd.numLights; i++) {
        trRefLight_t* light = &rd.lights[i];
        if (ChooseLightPath(*light) != LightPath::Interactions) continue;
        if (light->isStatic && !StaticLightVisible(*light)) continue;
        R_SetupLightOrientation(*light, vp, &trf.orientation);
        SetupDynamicLight(light);
        if (R_CullLocalBounds(light->localBounds) == CULL_OUT) continue;
        R_SetupLightWorldBounds(light);
        // Adding both opposite corners takes in the whole box.
        AddPointToBounds(light->worldBounds[0], vp.visBounds[0], vp.visBounds[1]);
        AddPointToBounds(light->worldBounds[1], vp.visBounds[0], vp.visBounds[1]);
    }
    // The loop left the last light's orientation in place, so the view's own is put back for
    // whatever runs next.
    trf.orientation = vp.world;
}

void R_AddLightInteractions() {
    trRefdef_t& rd = trf.refdef;
    viewParms_t& vp = trf.viewParms;
    for (int i = 0; i < rd.numLights; i++) {
        trRefLight_t* light = &rd.lights[i];
        LightPath path = ChooseLightPath(*light);
        if (path != LightPath::Interactions) {
            // Marked as culled so that the field does not keep the value from an earlier view. A
            // tiled light is counted as drawn all the same.
            light->cull = CULL_OUT;
            if (path == LightPath::Tiled) {
                trLightCounters.tiledLights++;
                (light->isStatic ? trLightCounters.slights : trLightCounters.dlights)++;
            }
            continue;
        }
        // Must come before the setup below, which has to work from the projector's type and
        // vectors and not from the omni light's.
        if (light->l.rlType == RL_OMNI && light->l.negativeLight && light->restrictInteractionFirst >= 0)
            AimProjector(light);
        if (light->isStatic && !StaticLightVisible(*light)) {
            trLightCounters.pvsOut++;
            light->cull = CULL_OUT;
            continue;
        }
        // The light's orientation is needed only for the setup and the culling of its local
        // bounds. The view's is restored before the test, so the continue below leaves it right as
        // well.
        R_SetupLightOrientation(*light, vp, &trf.orientation);
        SetupDynamicLight(light);
        light->cull = R_CullLocalBounds(light->localBounds);
        trf.orientation = vp.world;
        if (light->cull == CULL_OUT) {
            trLightCounters.boxOut++;
            continue;
        }
        (light->cull == CULL_IN ? trLightCounters.boxIn : trLightCounters.boxClip)++;
        // Done only for lights that survive the box test. The world bounds are needed at once
        // below, and the frustum by the scissor and the surface culling.
        R_SetupLightWorldBounds(light);
        R_SetupLightFrustum(light);
        if (!BoundsTouch(light->worldBounds, vp.visBounds)) {
            light->cull = CULL_OUT;
            continue;
        }

        // Has to precede all adding, because each record copies the rectangle.
        R_SetupLightScissor(light);
        light->shadowLOD = ShadowLOD(*light);
        light->shader = AttenuationMaterial(*light);
        // A light is visited once per view, so the list and counts of an earlier view are dropped
        // before new records are linked.
        light->firstInteraction = light->lastInteraction = nullptr;
        light->numInteractions = light->numShadowOnlyInteractions = light->numLightOnlyInteractions = 0;
        light->noSort = false;
        int firstRecord = rd.numInteractions;

        if (R_CvarInt(r_drawworld, 1) && !NoWorld()) {
            // Map lights with a precomputed list skip the walk through the tree; all others search
            // it for surfaces within their reach.
            if (HasPrecachedLists(*light))
                ReplayStaticInteractions(light);
            else
                AddWorldInteractions(light);
        }
        if (R_CvarInt(r_drawentities, 1)) R_AddEntityInteractions(light);
        trf.currentEntity = &trWorldEntity;

        int added = rd.numInteractions - firstRecord;
        // A light that reached nothing has no list to sort and is not counted as drawn.
        if (added <= 0) continue;
        if (light->numShadowOnlyInteractions == light->numInteractions && added < 0x10000) {
            // Nothing of it is lit: its records are given back.
            rd.numInteractions = firstRecord;
            light->firstInteraction = light->lastInteraction = nullptr;
            light->numInteractions = light->numShadowOnlyInteractions = light->numLightOnlyInteractions = 0;
            continue;
        }
        // Groups the records by material and entity. Either the setting or the light's noSort flag
        // leaves them in the order they were added.
        if (!R_CvarInt(r_noInteractionSort, 0) && !light->noSort) SortLightInteractions(light);
        (light->isStatic ? trLightCounters.slights : trLightCounters.dlights)++;
    }
}

// Gets its level from R_ShadowLOD and not from the local ShadowLOD, whose result is what
// R_AddLightInteractions stores in the light.
int R_CalcLightShadowLOD(const trRefLight_t& light) {
    return R_ShadowLOD(light.l.rlType, light.l.noShadows, R_ProjectedRadius(light.sphereRadius, light.origin));
}
