// The scene interface: what the client and its game module add to a scene,
// checked on the way in, and scene rendering.
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_decals.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/shared/tr_globals.h"

// Gathers entities, lights, polygons and visibility tests into per-frame lists, refuses input the
// renderer cannot compute with, and turns a scene description into a view and its queue commands.
// The adding functions append to the block R_FrontEndFrame returns and raise the counts in
// trf.counters, whose "first" marks tell where the current scene begins. R_RenderScene points
// trf.refdef at the entries between mark and count, queues the commands around R_RenderView, and
// moves the marks up, so that several scenes of a frame share one list. R_ToggleSmpFrame then
// takes the counts back to 0 for the next frame.
trFrontEnd_t trf;

namespace {

// One block per frame in flight: with the render thread the next frame's
// scene never overwrites the lists the back end is drawing.
std::unique_ptr<frontEndFrame_t> frames[2];


bool Finite3(const vec3_t v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Takes the array by reference so that N comes from its type. A vec3_t that is itself a function
// parameter has decayed to a pointer and cannot bind here; Finite3 serves those.
template <size_t N> bool FiniteFloats(const float (&v)[N]) {
    for (float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

// Everything of an entity the front end computes with must be finite: one NaN
// in an origin or axis turns every cull and matrix of the view into NaN.
bool EntityFinite(const refEntity_t& e) {
    if (!Finite3(e.origin) || !Finite3(e.lightingOrigin) || !Finite3(e.previousOrigin)) return false;
    for (const vec3_t& axis : e.axis)
        if (!Finite3(axis)) return false;
    return std::isfinite(e.backLerp) && std::isfinite(e.radius) && std::isfinite(e.rotation) &&
           std::isfinite(e.materialTime) && FiniteFloats(e.materialTexCoord) && FiniteFloats(e.skeleton.bounds[0]) &&
           FiniteFloats(e.skeleton.bounds[1]) && std::isfinite(e.skeleton.scale);
}

// Covers the omni and the projective fields whatever the light's type, so a NaN in a field the
// type does not use also refuses the light. The two flags are left to ByteFlag.
bool LightFinite(const refLight_t& l) {
    return Finite3(l.origin) && FiniteFloats(l.rotation) && Finite3(l.center) && Finite3(l.color) &&
           std::isfinite(l.scale) && std::isfinite(l.radius) && Finite3(l.projTarget) && Finite3(l.projRight) &&
           Finite3(l.projUp) && Finite3(l.projStart) && Finite3(l.projEnd);
}

// Only the floating-point fields are tested; R_RenderScene checks the integer view rectangle
// against MAX_VIEW_EXTENT itself.
bool SceneFinite(const refSceneDef_t& s) {
    if (!Finite3(s.viewOrigin) || !Finite3(s.blurVec) || !std::isfinite(s.fovX) || !std::isfinite(s.fovY))
        return false;
    for (const vec3_t& axis : s.viewAxis)
        if (!Finite3(axis)) return false;
    return FiniteFloats(s.gradingWeights);
}

// The records arrive as raw bytes: a flag byte other than 0 or 1 is no valid
// bool, so it is read as a byte and made one.
bool ByteFlag(const bool* field) {
    uint8_t byte;
    // Copying the byte avoids loading the field as a bool, which is undefined for a value such as
    // 2; here 2 simply reads as true.
    std::memcpy(&byte, field, 1);
    return byte != 0;
}

// View rectangles beyond any window; their corner sums would overflow.
constexpr int64_t MAX_VIEW_EXTENT = 1 << 20;

// Serves here as a test for a zero vector: projTarget of length 0 marks a light without a
// projection.
float VectorLength3(const vec3_t v) { return std::sqrt(DotProduct(v, v)); }

DrawViewSink drawViewSink = nullptr;

} // namespace

// The low bit of the index picks the block. The capacities are read from the cvars when the block
// is made, so a later change of r_maxpolys or r_maxpolyverts takes effect only after
// R_InitFrontEnd has dropped the block.
frontEndFrame_t& R_FrontEndFrameAt(int index) {
    std::unique_ptr<frontEndFrame_t>& frame = frames[index & 1];
    if (!frame) {
        frame = std::make_unique<frontEndFrame_t>();
        frame->maxPolys = R_CvarInt(r_maxpolys, 10000);
        frame->maxPolyVerts = R_CvarInt(r_maxpolyverts, 100000);
        frame->polyStore.resize(frame->maxPolys);
        frame->polyVertStore.resize(frame->maxPolyVerts);
        // These point into the vectors' storage, and queued polygons point into it too, so the
        // vectors must not be resized while the block lives.
        frame->polys = frame->polyStore.data();
        frame->polyVerts = frame->polyVertStore.data();
    }
    return *frame;
}

frontEndFrame_t& R_FrontEndFrame() { return R_FrontEndFrameAt(R_SmpFrame()); }

void R_SetDrawViewSink(DrawViewSink sink) { drawViewSink = sink; }

// The command goes in first, so the sink sees a view that is already queued. Both get the current
// trf.refdef, which must therefore still describe the scene the view belongs to.
void R_QueueDrawView(const viewParms_t& view, bool pass) {
    R_AddDrawViewCmd(view, trf.refdef, pass);
    // Tests watch the views that go to the queue.
    if (drawViewSink) drawViewSink(view, trf.refdef, pass);
}

void R_InitFrontEnd() {
    // Dropping both blocks invalidates each pointer into their lists, among them those in
    // trf.refdef, which the next statement clears.
    for (std::unique_ptr<frontEndFrame_t>& frame : frames)
        frame.reset();
    trf = trFrontEnd_t{};
    trWorldEntity = trRefEntity_t{};
    // Zeroing left the world entity with null axes; ones on the diagonal make its orientation the
    // identity, so world geometry is neither turned nor scaled.
    trWorldEntity.e.axis[0][0] = trWorldEntity.e.axis[1][1] = trWorldEntity.e.axis[2][2] = 1;
    tr.visIndex = 0;
    for (int& count : tr.visCounts) count = 0;
    // Cluster 0 is a real cluster, so the empty state needs -1.
    for (int& cluster : tr.visClusters) cluster = -1;
}

// Only counts and once-per-frame warnings are reset; the list entries stay in place and are
// overwritten as the new frame adds its own. The registered visibility tests live in
// trf.visTestSlots and carry over from frame to frame.
void R_ToggleSmpFrame() {
    trf.counters = trSceneCounters_t{};
    trLightCounters = lightCounters_t{};
    R_ResetDecalFrame();
    trf.drawSurfsFullWarned = false;
    trf.interactionsFullWarned = false;
}

// Starts a new scene by moving each mark to the end of its list; nothing is erased, since earlier
// scenes of the frame still refer to their entries. After a scene of entities 0 to 4,
// firstSceneEntity becomes 5 and the next entity goes to index 5. Polygon vertices need no mark
// because each polygon holds its own pointer.
void RE_ClearScene() {
    trSceneCounters_t& c = trf.counters;
    c.firstSceneLight = c.numLights;
    c.firstSceneEntity = c.numEntities;
    c.firstScenePoly = c.numPolys;
    c.firstSceneVisTest = c.numVisTests;
}

void RE_AddRefEntityToScene(const refEntity_t* ent) {
    if (!tr.registered || !ent) return;
    trSceneCounters_t& c = trf.counters;
    // The limit is for all scenes of the frame together, as numEntities goes back to 0 only in
    // R_ToggleSmpFrame. Entities beyond it are dropped without a message.
    if (c.numEntities >= MAX_REF_ENTITIES) return;
    if (ent->reType > RT_PORTALSURFACE) Sys::ThrowDropError("RE_AddRefEntityToScene: bad reType %s", ent->reType);
    // A game module's bad pose or position is its own fault: the entity is
    // refused, the scene goes on.
    if (ent->skeleton.numBones > MAX_SKELETON_BONES) {
        Log::Warn("RE_AddRefEntityToScene: refused an entity with %d bones", ent->skeleton.numBones);
        return;
    }
    if (!EntityFinite(*ent)) {
        Log::Warn("RE_AddRefEntityToScene: refused an entity with a non-finite position");
        return;
    }
    trRefEntity_t& out = R_FrontEndFrame().entities[c.numEntities];
    // The record up to its pose's bones in use: the rest is never read, and
    // a full copy is most of a scene's entry cost.
    size_t used = offsetof(refEntity_t, skeleton) + offsetof(refSkeleton_t, bones) +
                  sizeof(ent->skeleton.bones[0]) * ent->skeleton.numBones;
    // The bone count has to be checked before this copy, as it sets the copy's size. Bones past
    // numBones keep whatever an earlier entity left in the slot, so readers must stop at numBones.
    std::memcpy(&out.e, ent, used);
    out.e.nonUnitAxes = ByteFlag(&ent->nonUnitAxes);
    // The slot is reused from frame to frame; a flag left true would give this entity the lighting
    // of the slot's previous owner.
    out.lightingCalculated = false;
    c.numEntities++;
}

// Returns the lowest-numbered fog volume the box touches, or 0 for none. Entry 0 stands for "no
// fog" and is counted in numFogs, so a world with numFogs of 1 has no volume to test.
int R_FogForPolyBounds(const vec3_t mins, const vec3_t maxs) {
    const world_t* w = tr.world;
    if (!w || w->numFogs <= 1) return 0;
    for (int i = 1; i < w->numFogs; i++) {
        const worldFog_t& fog = w->fogs[i];
        if (BoundsIntersect(mins, maxs, fog.bounds[0], fog.bounds[1])) return i;
    }
    return 0;
}

static void AddPolys(qhandle_t hShader, int numVerts, const refPolyVert_t* verts, int numPolys) {
    if (!tr.registered || !R_CvarInt(r_drawpolies, 1)) return;
    if (!hShader) {
        Log::Warn("RE_AddPolyToScene: NULL poly shader");
        return;
    }
    if (numPolys <= 0) return;
    // A polygon needs three corners, and its count must fit the record.
    if (numVerts < 3 || numVerts > INT16_MAX || !verts) {
        Log::Warn("RE_AddPolyToScene: refused polygons of %d vertices", numVerts);
        return;
    }
    frontEndFrame_t& f = R_FrontEndFrame();
    trSceneCounters_t& c = trf.counters;
    for (int j = 0; j < numPolys; j++) {
        // Both stores are checked for each polygon, so a batch that does not fit is cut short and
        // the polygons already added remain. The sum is made in 64 bits so that it cannot wrap.
        if (c.numPolyVerts + static_cast<int64_t>(numVerts) >= f.maxPolyVerts || c.numPolys >= f.maxPolys) {
            Log::Debug("RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
            return;
        }
        // The polygons lie back to back with equal vertex counts: with numVerts 4, polygon 2
        // starts at vertex 8. A large batch could overflow the product in 32 bits, as 70000
        // polygons of 32767 vertices would.
        const refPolyVert_t* src = verts + static_cast<int64_t>(j) * numVerts;
        // The box starts inside out, so the first vertex sets both corners.
        vec3_t mins = {99999, 99999, 99999}, maxs = {-99999, -99999, -99999};
        bool finite = true;
        for (int v = 0; v < numVerts && finite; v++) {
            finite = Finite3(src[v].xyz) && std::isfinite(src[v].st[0]) && std::isfinite(src[v].st[1]);
            AddPointToBounds(src[v].xyz, mins, maxs);
        }
        if (!finite) {
            Log::Warn("RE_AddPolyToScene: refused a polygon with a non-finite vertex");
            // A bad polygon costs only itself. Neither count has moved yet, so the next polygon
            // takes the same slot.
            continue;
        }
        scenePoly_t& poly = f.polys[c.numPolys];
        poly.surfaceType = SF_POLY;
        poly.hShader = hShader;
        poly.numVerts = static_cast<int16_t>(numVerts);
        // The vertices are copied into the frame's own store, so the caller's array is not needed
        // after the call.
        poly.verts = f.polyVerts + c.numPolyVerts;
        std::memcpy(poly.verts, src, sizeof(refPolyVert_t) * numVerts);
        poly.fogIndex = static_cast<int16_t>(R_FogForPolyBounds(mins, maxs));
        c.numPolys++;
        c.numPolyVerts += numVerts;
    }
}

void RE_AddPolyToSceneSingle(qhandle_t hShader, int numVerts, const refPolyVert_t* verts) {
    AddPolys(hShader, numVerts, verts, 1);
}

void RE_AddPolysToScene(qhandle_t hShader, int numVerts, const refPolyVert_t* verts, int numPolys) {
    AddPolys(hShader, numVerts, verts, numPolys);
}

// Bit 0 of flags makes a negative light, bit 1 restricts it to the entities added after it. The
// function does not test tr.registered; both callers in this file do so first.
void RE_AddDynamicLight(const vec3_t origin, int flags, float radius, float intensity, float r, float g, float b) {
    trSceneCounters_t& c = trf.counters;
    frontEndFrame_t& f = R_FrontEndFrame();
    // Closes the range of a restricted light before this one, even if the new light is then
    // refused. Indices count from the scene's first entity: with firstSceneEntity 10, a light
    // added at numEntities 12 starts at 2, and if the next comes at numEntities 15 the range ends
    // at 15 - 1 - 10 = 4. With no entity in between, the end falls below the start and the range
    // is empty.
    if (c.numLights - 1 >= c.firstSceneLight) {
        trRefLight_t& previous = f.lights[c.numLights - 1];
        if (previous.restrictInteractionFirst >= 0)
            previous.restrictInteractionLast = c.numEntities - 1 - c.firstSceneEntity;
    }
    // Written as !(x > 0) so that NaN is turned away along with zero and negatives. An infinite
    // value passes here and is caught by the finite test below.
    if (c.numLights >= MAX_REF_LIGHTS || !(intensity > 0) || !(radius > 0)) return;
    vec3_t colour = {r, g, b};
    if (!origin || !Finite3(origin) || !Finite3(colour) || !std::isfinite(radius) || !std::isfinite(intensity)) {
        Log::Warn("RE_AddDynamicLight: refused a light with a non-finite value");
        return;
    }
    trRefLight_t& light = f.lights[c.numLights++];
    light = trRefLight_t{};
    light.l.rlType = RL_OMNI;
    VectorCopy(origin, light.l.origin);
    // With the other three components zero, this makes the rotation the identity quaternion.
    light.l.rotation[3] = 1;
    VectorCopy(colour, light.l.color);
    light.l.radius = radius;
    light.l.negativeLight = flags & 1;
    light.l.noShadows = !(flags & 1) && !R_CvarInt(r_dynamicLightCastShadows, 1);
    // A negative light carries its sign in the scale, while the caller passes a positive intensity
    // in either case.
    light.l.scale = (flags & 1) ? -intensity : intensity;
    light.isStatic = false;
    if (flags & 2) {
        light.restrictInteractionFirst = light.restrictInteractionLast = c.numEntities - c.firstSceneEntity;
    } else {
        // -1 means no restriction; the range-closing step above looks for a start of 0 or more and
        // leaves such a light alone.
        light.restrictInteractionFirst = light.restrictInteractionLast = -1;
    }
}

void RE_AddLightToSceneWithFlags(const vec3_t origin, float radius, float intensity, float r, float g, float b, int,
                                 int flags) {
    if (!tr.registered) return;
    RE_AddDynamicLight(origin, flags, radius, intensity, r, g, b);
}

void RE_AddLightToScene(const vec3_t origin, float radius, float r, float g, float b) {
    if (!tr.registered) return;
    RE_AddDynamicLight(origin, 0, radius, R_CvarFloat(r_lightScale, 2), r, g, b);
}

void RE_AddRefLightToScene(const refLight_t* l) {
    if (!tr.registered || !l) return;
    trSceneCounters_t& c = trf.counters;
    if (c.numLights >= MAX_REF_LIGHTS) return;
    // A light with neither a radius nor a projection target is dropped silently, before its type
    // is looked at.
    if (l->radius <= 0 && VectorLength3(l->projTarget) == 0) return;
    if (l->rlType > RL_DIRECTIONAL || l->rlType < 0)
        Sys::ThrowDropError("RE_AddRefLightToScene: bad rlType %s", l->rlType);
    if (!LightFinite(*l)) {
        Log::Warn("RE_AddRefLightToScene: refused a light with a non-finite value");
        return;
    }
    // A light of no size lights nothing, and its volume's matrices divide by it.
    if ((l->rlType == RL_OMNI && !(l->radius > 0)) || (l->rlType == RL_PROJ && VectorLength3(l->projTarget) == 0)) {
        Log::Warn("RE_AddRefLightToScene: refused a light of zero size");
        return;
    }
    trRefLight_t& light = R_FrontEndFrame().lights[c.numLights++];
    light = trRefLight_t{};
    std::memcpy(&light.l, l, sizeof(refLight_t));
    // The raw copy above brought the flag bytes over as they were, so both are rewritten as proper
    // bools before anything reads them.
    light.l.noShadows = ByteFlag(&l->noShadows);
    light.l.negativeLight = ByteFlag(&l->negativeLight);
    light.isStatic = false;
    light.restrictInteractionFirst = light.restrictInteractionLast = -1;
    float lightScale = R_CvarFloat(r_lightScale, 2);
    // r_lightScale acts as both default and ceiling. At 2, a scale of 0.5 stays, while 0 and 5
    // both become 2.
    if (light.l.scale <= 0 || light.l.scale >= lightScale) light.l.scale = lightScale;
    if (!R_CvarInt(r_dynamicLightCastShadows, 1) && !light.l.negativeLight) light.l.noShadows = true;
}

// Overwrites the whole record and keeps a pointer to the static light, which must outlive the
// scene's use of it. The scale is taken as stored, without the r_lightScale ceiling that
// RE_AddRefLightToScene applies.
void R_RefLightFromStatic(const trStaticLight_t& s, trRefLight_t& light) {
    light = trRefLight_t{};
    refLight_t& l = light.l;
    l.rlType = s.rlType;
    l.attenuationShader = s.attenuationShader;
    VectorCopy(s.origin, l.origin);
    for (int k = 0; k < 4; k++) l.rotation[k] = s.rotation[k];
    VectorCopy(s.center, l.center);
    VectorCopy(s.color, l.color);
    l.scale = s.scale;
    l.radius = s.radius;
    VectorCopy(s.projTarget, l.projTarget);
    VectorCopy(s.projRight, l.projRight);
    VectorCopy(s.projUp, l.projUp);
    VectorCopy(s.projStart, l.projStart);
    VectorCopy(s.projEnd, l.projEnd);
    l.noShadows = s.noShadows;
    light.isStatic = true;
    light.notBaked = s.noRadiosity;
    light.staticSource = &s;
    light.restrictInteractionFirst = light.restrictInteractionLast = -1;
    light.frustumVBO = s.frustumVBO;
    light.frustumIBO = s.frustumIBO;
    light.frustumIndexes = s.frustumIndexes;
    light.frustumVerts = s.frustumVerts;
}

namespace {

// The map's lights that are lit at run time (those the map load precached)
// join every scene of the world, after the scene's own lights.
void AddWorldLights(frontEndFrame_t& f, trSceneCounters_t& c) {
    if (!tr.registered || !tr.world) return;
    const world_t& w = *tr.world;
    // The scene's own lights already hold their slots, so when the list fills up it is the map's
    // later lights that are left out. Each world scene of a frame adds its own copies and uses up
    // slots again.
    for (int i = 0; i < w.numLights && c.numLights < MAX_REF_LIGHTS; i++) {
        const trStaticLight_t& s = w.lights[i];
        if (!s.firstInteraction) continue;
        R_RefLightFromStatic(s, f.lights[c.numLights++]);
    }
}

} // namespace

// A handle is the slot index plus one, which leaves 0 free to mean failure: slot 0 gives handle 1.
qhandle_t RE_RegisterVisTest() {
    if (trf.numRegisteredVisTests >= MAX_VISTESTS) {
        Log::Warn("RE_RegisterVisTest - MAX_VISTESTS hit");
        return 0;
    }
    for (int i = 0; i < MAX_VISTESTS; i++) {
        visTestSlot_t& slot = trf.visTestSlots[i];
        if (slot.registered) continue;
        // Clears the values a former owner left, which would otherwise show up as this test's
        // result and as its last position.
        slot = visTestSlot_t{};
        slot.registered = true;
        trf.numRegisteredVisTests++;
        return i + 1;
    }
    return 0;
}

void RE_AddVisTestToScene(qhandle_t handle, const vec3_t position, float depthAdjust, float area) {
    trSceneCounters_t& c = trf.counters;
    // Counts the tests of all scenes in the frame, not the registered ones.
    if (c.numVisTests == MAX_VISTESTS) {
        Log::Warn("RE_AddVisTestToScene - MAX_VISTESTS hit");
        return;
    }
    if (handle <= 0 || handle > MAX_VISTESTS || !position) return;
    if (!Finite3(position) || !std::isfinite(depthAdjust) || !std::isfinite(area)) {
        Log::Warn("RE_AddVisTestToScene: refused a test with a non-finite value");
        return;
    }
    visTestSlot_t& slot = trf.visTestSlots[handle - 1];
    visTestRecord_t& record = R_FrontEndFrame().visTests[c.numVisTests];
    record.handle = handle;
    VectorCopy(position, record.position);
    record.depthAdjust = depthAdjust;
    record.area = area;
    // Compares with what the slot held from the last time this test was added, so it must come
    // before the slot is updated below. The comparison is exact: the smallest move counts as a
    // change.
    record.changed = position[0] != slot.position[0] || position[1] != slot.position[1] ||
                     position[2] != slot.position[2] || depthAdjust != slot.depthAdjust || area != slot.area;
    record.result = slot.lastResult;
    VectorCopy(position, slot.position);
    slot.depthAdjust = depthAdjust;
    slot.area = area;
    c.numVisTests++;
}

// Hands back the stored result without waiting for a test to run; a handle out of range gives 0.
float RE_CheckVisibility(qhandle_t handle) {
    if (handle <= 0 || handle > MAX_VISTESTS) return 0;
    return trf.visTestSlots[handle - 1].lastResult;
}

void RE_UnregisterVisTest(qhandle_t handle) {
    if (handle <= 0 || handle > MAX_VISTESTS) return;
    visTestSlot_t& slot = trf.visTestSlots[handle - 1];
    // Only a registered slot counts: unregistering twice must not free a
    // slot that another test holds.
    if (!slot.registered) return;
    slot.registered = false;
    trf.numRegisteredVisTests--;
}

static void R_RenderScene(const refSceneDef_t* fd) {
    int startTime = ri.Milliseconds ? ri.Milliseconds() : 0;
    if (!tr.world && !(fd->sceneFlags & RDF_NOWORLDMODEL)) Sys::ThrowDropError("R_RenderScene: NULL worldmodel");
    if (!SceneFinite(*fd)) {
        Log::Warn("R_RenderScene: refused a scene with a non-finite view");
        return;
    }
    // The extents are widened to 64 bits to match the limit. This check has to precede the
    // viewport arithmetic, where y + height would overflow for extreme values.
    for (int64_t extent : {fd->x, fd->y, fd->width, fd->height}) {
        if (extent < -MAX_VIEW_EXTENT || extent > MAX_VIEW_EXTENT) {
            Log::Warn("R_RenderScene: refused a scene with the view rectangle %d %d %d %d", fd->x, fd->y, fd->width,
                      fd->height);
            return;
        }
    }
    trRefdef_t& rd = trf.refdef;
    trSceneCounters_t& c = trf.counters;
    frontEndFrame_t& f = R_FrontEndFrame();
    rd.x = fd->x;
    rd.y = fd->y;
    rd.width = fd->width;
    rd.height = fd->height;
    rd.fovX = fd->fovX;
    rd.fovY = fd->fovY;
    VectorCopy(fd->viewOrigin, rd.viewOrigin);
    for (int i = 0; i < 3; i++) VectorCopy(fd->viewAxis[i], rd.viewAxis[i]);
    VectorCopy(fd->blurVec, rd.blurVec);
    rd.time = fd->time;
    rd.sceneFlags = fd->sceneFlags;
    std::memcpy(rd.gradingWeights, fd->gradingWeights, sizeof(rd.gradingWeights));
    rd.areaMaskModified = false;
    if (!(fd->sceneFlags & RDF_NOWORLDMODEL)) {
        // A scene with RDF_NOCULL keeps the previous area mask while the world has cached nodes,
        // so its own mask does not count as a change. Scenes without the world model leave the
        // mask alone too, and the next world scene is compared with the last mask taken over.
        bool keep = (fd->sceneFlags & RDF_NOCULL) && tr.world && tr.world->numCachedNodes > 0;
        if (!keep && std::memcmp(rd.areaMask, fd->areaMask, sizeof(rd.areaMask))) {
            std::memcpy(rd.areaMask, fd->areaMask, sizeof(rd.areaMask));
            rd.areaMaskModified = true;
        }
    }
    // Has to come before the light count and pointer are taken below, or the map's lights would be
    // missing from the scene.
    if (!(fd->sceneFlags & RDF_NOWORLDMODEL)) AddWorldLights(f, c);
    rd.numEntities = c.numEntities - c.firstSceneEntity;
    rd.entities = f.entities + c.firstSceneEntity;
    rd.numLights = c.numLights - c.firstSceneLight;
    rd.lights = f.lights + c.firstSceneLight;
    rd.numPolys = c.numPolys - c.firstScenePoly;
    rd.polys = f.polys + c.firstScenePoly;
    rd.numVisTests = c.numVisTests - c.firstSceneVisTest;
    rd.visTests = f.visTests + c.firstSceneVisTest;
    // Draw surfaces have no per-scene mark: the list continues from the frame's earlier scenes,
    // and the pointer is the start of the whole list. The new total is stored back after the view
    // is rendered.
    rd.numDrawSurfs = c.numFrameDrawSurfs;
    rd.drawSurfs = f.drawSurfs;
    rd.numInteractions = c.numFrameInteractions;
    rd.interactions = nullptr;
    rd.floatTime = rd.time * 0.001f;

    viewParms_t parms{};
    trf.frameSceneNum++;
    trf.sceneViewCount = -1;
    parms.viewportX = rd.x;
    // The scene measures y from the top of the window, GL from the bottom. In a window 1080 high,
    // y 100 and height 200 give 1080 - 300 = 780.
    parms.viewportY = glConfig.windowHeight - (rd.y + rd.height);
    parms.viewportWidth = rd.width;
    parms.viewportHeight = rd.height;
    parms.scissorX = parms.viewportX;
    parms.scissorY = parms.viewportY;
    parms.scissorWidth = parms.viewportWidth;
    parms.scissorHeight = parms.viewportHeight;
    // Corner factors in order around the rectangle, so that consecutive vertices share an edge. A
    // viewport at x 10 with width 640 gives x values 10, 650, 650, 10.
    const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
        float* v = parms.viewportVerts[i];
        v[0] = static_cast<float>(parms.viewportX + corners[i][0] * parms.viewportWidth);
        v[1] = static_cast<float>(parms.viewportY + corners[i][1] * parms.viewportHeight);
        v[2] = 0;
        v[3] = 1;
    }
    VectorCopy(rd.viewOrigin, parms.orientation.origin);
    for (int i = 0; i < 3; i++) VectorCopy(rd.viewAxis[i], parms.orientation.axis[i]);
    VectorCopy(rd.viewOrigin, parms.pvsOrigin);
    parms.fovX = rd.fovX;
    parms.fovY = rd.fovY;
    std::memcpy(parms.gradingWeights, rd.gradingWeights, sizeof(parms.gradingWeights));

    // An empty viewport still brackets the scene with its commands; only the
    // view itself needs pixels.
    R_AddClearBufferCmd(parms, rd);
    R_AddSetupLightsCmd(rd);
    if (parms.viewportWidth > 0 && parms.viewportHeight > 0) R_RenderView(parms);
    R_AddPostProcessCmd(parms, rd);

    // Carries the totals over to the next scene of the frame, which appends behind these surfaces
    // and interactions instead of overwriting them.
    c.numFrameDrawSurfs = rd.numDrawSurfs;
    c.numFrameInteractions = rd.numInteractions;
    // Closes the scene: what is added from here on belongs to the next one. It must follow the use
    // of the marks above.
    RE_ClearScene();
    if (ri.Milliseconds) trf.frontEndMsec += Sys::MillisecondsBetween(startTime, ri.Milliseconds());
}

// The export entry: a null scene or an unregistered renderer is ignored, and r_norefresh skips the
// scene before any command is queued.
void RE_RenderScene(const refSceneDef_t* fd) {
    if (!tr.registered || !fd) return;
    GL_LogComment("====== RE_RenderScene =====\n");
    if (R_CvarInt(r_norefresh, 0)) return;
    R_RenderScene(fd);
}
