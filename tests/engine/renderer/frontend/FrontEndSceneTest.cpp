// The scene interface (what a game module may add and what it is refused),
// sort keys and view sorting, the draw-surface pool, the visibility-test
// registry, and the small geometric services of the front end.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/frontend/FrontEndTestSupport.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"
#include "support/LogCapture.h"

namespace {

// Drives the renderer's scene-adding calls with good and bad values and checks what reached the
// frame's lists, the recorded views or a drop message. The usual path is to queue entities,
// lights, polygons or visibility tests, read the frame counters, and where sorting matters render
// a scene and look at the view the fixture recorded. Lists gather until R_ToggleSmpFrame or the
// export table's EndFrame empties them, so table-driven cases toggle first to count from zero.
// Other tests call the culling, projection and tangent helpers directly, some of them on the view
// a rendered scene left behind.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

class FrontEndScene : public FrontEndTest::FrontEndFixture {
protected:
    // A sprite that is accepted as it stands, with identity axes and the rest zero, so a case that
    // spoils one field is refused for that field alone.
    static refEntity_t Entity() {
        refEntity_t e{};
        e.reType = RT_SPRITE;
        e.axis[0][0] = e.axis[1][1] = e.axis[2][2] = 1;
        e.radius = 8;
        return e;
    }
    // An omni light that is accepted as it stands. Its projTarget stays zero, which the
    // projected-light cases depend on; rotation is the identity quaternion, with w in element 3.
    static refLight_t Light() {
        refLight_t l{};
        l.rlType = RL_OMNI;
        l.radius = 100;
        l.rotation[3] = 1;
        l.scale = 1;
        return l;
    }
    // Three corners in the plane at the given x, ahead of the eye that RenderEmptyWorld uses.
    // Texture coordinates stay zero.
    static std::vector<refPolyVert_t> Triangle(float x = 100) {
        std::vector<refPolyVert_t> v(3);
        const float corners[3][3] = {{x, -10, -10}, {x, 10, -10}, {x, 0, 10}};
        for (int i = 0; i < 3; i++) VectorCopy(corners[i], v[i].xyz);
        return v;
    }
    static const trSceneCounters_t& Counters() { return trf.counters; }
    // Empty means without the world model: whatever the test has queued in this frame still goes
    // through the view, from the origin along +x.
    void RenderEmptyWorld() {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t s = Scene(eye, forward, RDF_NOWORLDMODEL);
        RE_RenderScene(&s);
    }
};

TEST_F(FrontEndScene, EntitiesRefusedForBadValues) {
    const struct {
        const char* name;
        void (*spoil)(refEntity_t&);
        bool added;
    } cases[] = {
        {"a plain sprite", [](refEntity_t&) {}, true},
        {"256 bones", [](refEntity_t& e) { e.skeleton.numBones = 256; }, true},
        {"257 bones", [](refEntity_t& e) { e.skeleton.numBones = 257; }, false},
        {"a NaN origin", [](refEntity_t& e) { e.origin[1] = NaN; }, false},
        {"an infinite axis", [](refEntity_t& e) { e.axis[2][0] = Inf; }, false},
        {"a NaN radius", [](refEntity_t& e) { e.radius = NaN; }, false},
        {"a NaN skeleton bound", [](refEntity_t& e) { e.skeleton.bounds[1][2] = NaN; }, false},
        {"a negative reType passes here", [](refEntity_t& e) { e.reType = -1; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from empty lists, so the count after the case is exactly 0 or 1.
        R_ToggleSmpFrame();
        refEntity_t e = Entity();
        c.spoil(e);
        RE_AddRefEntityToScene(&e);
        EXPECT_EQ(Counters().numEntities, c.added ? 1 : 0);
    }
    // A bad positive type is a drop and not a quiet refusal, so it stands outside the table, whose
    // calls are not wrapped in DropMessage.
    refEntity_t e = Entity();
    e.reType = 3;
    EXPECT_EQ(TestSupport::DropMessage([&] { RE_AddRefEntityToScene(&e); }), "RE_AddRefEntityToScene: bad reType 3");
}

TEST_F(FrontEndScene, EntityListFullAtCapacityAndBadTypeDropsInTheView) {
    refEntity_t e = Entity();
    // One more than the list holds: the last entity is ignored and the count stays at the limit.
    for (int i = 0; i < MAX_REF_ENTITIES + 1; i++) RE_AddRefEntityToScene(&e);
    EXPECT_EQ(Counters().numEntities, MAX_REF_ENTITIES);
    // The full list has to go first, or the entity of type -1 would be refused for lack of room.
    // Adding it succeeds; the drop comes when the view goes through its entities.
    R_ToggleSmpFrame();
    e.reType = -1;
    RE_AddRefEntityToScene(&e);
    EXPECT_EQ(TestSupport::DropMessage([&] { RenderEmptyWorld(); }), "R_AddEntitySurfaces: Bad reType");
}

TEST_F(FrontEndScene, LightsRefusedForBadValues) {
    const struct {
        const char* name;
        void (*spoil)(refLight_t&);
        const char* drop; // null: no drop
        bool added;
    } cases[] = {
        {"an omni light", [](refLight_t&) {}, nullptr, true},
        {"type 3", [](refLight_t& l) { l.rlType = 3; }, "RE_AddRefLightToScene: bad rlType 3", false},
        {"type -1", [](refLight_t& l) { l.rlType = -1; }, "RE_AddRefLightToScene: bad rlType -1", false},
        {"no radius and no target", [](refLight_t& l) { l.radius = 0; }, nullptr, false},
        {"an omni light of no radius with a target", [](refLight_t& l) {
             l.radius = 0;
             l.projTarget[0] = 1;
         }, nullptr, false},
        {"a projected light of no target", [](refLight_t& l) { l.rlType = RL_PROJ; }, nullptr, false},
        {"a projected light", [](refLight_t& l) {
             l.rlType = RL_PROJ;
             l.projTarget[0] = 100;
         }, nullptr, true},
        {"a NaN origin", [](refLight_t& l) { l.origin[0] = NaN; }, nullptr, false},
        {"an infinite radius", [](refLight_t& l) { l.radius = Inf; }, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R_ToggleSmpFrame();
        refLight_t l = Light();
        c.spoil(l);
        std::string drop = TestSupport::DropMessage([&] { RE_AddRefLightToScene(&l); });
        // DropMessage gives "<no drop>" when the call returns normally, so quiet refusals are told
        // apart from drops here, and from accepted lights by the count below.
        EXPECT_EQ(drop, c.drop ? c.drop : "<no drop>");
        EXPECT_EQ(Counters().numLights, c.added ? 1 : 0);
    }
}

TEST_F(FrontEndScene, LightScalesShadowsAndEntityTies) {
    Set("r_lightScale", "2");
    Set("r_dynamicLightCastShadows", "0");
    // This reference is kept across R_ToggleSmpFrame further down, so the test relies on it still
    // naming the current frame's lists afterwards.
    frontEndFrame_t& f = R_FrontEndFrame();
    refLight_t l = Light();
    l.scale = 5;
    RE_AddRefLightToScene(&l);
    l.scale = -1;
    RE_AddRefLightToScene(&l);
    // Scales of 5 and -1 both come out as the cvar's 2, whatever the caller asked for.
    EXPECT_EQ(f.lights[0].l.scale, 2);
    EXPECT_EQ(f.lights[1].l.scale, 2);
    EXPECT_TRUE(f.lights[0].l.noShadows);

    // A negative dynamic light subtracts and always casts shadows.
    const vec3_t origin = {0, 0, 0};
    // The third argument is the intensity and the last the flags. The 3 arrives as -3, so
    // r_lightScale, still 2, does not replace it on this path.
    RE_AddLightToSceneWithFlags(origin, 100, 3, 1, 1, 1, 0, 1);
    EXPECT_EQ(f.lights[2].l.scale, -3);
    EXPECT_FALSE(f.lights[2].l.noShadows);
    // Zero-size and dark dynamic lights are refused.
    RE_AddLightToSceneWithFlags(origin, 0, 3, 1, 1, 1, 0, 0);
    RE_AddLightToSceneWithFlags(origin, 100, 0, 1, 1, 1, 0, 0);
    const vec3_t bad = {NaN, 0, 0};
    RE_AddLightToSceneWithFlags(bad, 100, 3, 1, 1, 1, 0, 0);
    // Two plain lights and the negative one; the three refused calls left no gap and no record.
    EXPECT_EQ(Counters().numLights, 3);

    // Tied to the third and fourth entity when another light follows them,
    // to the third alone when none does.
    for (bool following : {true, false}) {
        SCOPED_TRACE(following ? "a light follows" : "no light follows");
        R_ToggleSmpFrame();
        refEntity_t e = Entity();
        RE_AddRefEntityToScene(&e);
        RE_AddRefEntityToScene(&e);
        // Flag value 2 ties the light to entities added after it. Two are in the list already, so
        // the first index it may touch is 2.
        RE_AddLightToSceneWithFlags(origin, 100, 1, 1, 1, 1, 0, 2);
        RE_AddRefEntityToScene(&e);
        RE_AddRefEntityToScene(&e);
        if (following) RE_AddLightToSceneWithFlags(origin, 100, 1, 1, 1, 1, 0, 0);
        // The later light closes the range at the last entity so far, index 3. Without it the
        // range stays as it was opened, 2 to 2.
        EXPECT_EQ(f.lights[0].restrictInteractionFirst, 2);
        EXPECT_EQ(f.lights[0].restrictInteractionLast, following ? 3 : 2);
    }
}

TEST_F(FrontEndScene, DynamicLightFlagsSubtractAndTie) {
    Set("r_dynamicLightCastShadows", "0");
    frontEndFrame_t& f = R_FrontEndFrame();
    const vec3_t origin = {0, 0, 0};
    // Bit 0 makes the light negative, bit 1 ties it to the entities that follow.
    const struct {
        int flags;
        bool negative;
        float scale;
        // Case 1 shows that a negative light casts shadows even with r_dynamicLightCastShadows at
        // 0, while a positive one under the same setting does not.
        bool noShadows, tied;
    } cases[] = {{0, false, 3, true, false}, {1, true, -3, false, false}, {2, false, 3, true, true},
                 {3, true, -3, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        R_ToggleSmpFrame();
        RE_AddLightToSceneWithFlags(origin, 100, 3, 1, 1, 1, 0, c.flags);
        ASSERT_EQ(Counters().numLights, 1);
        const trRefLight_t& light = f.lights[0];
        EXPECT_EQ(light.l.negativeLight, c.negative);
        EXPECT_EQ(light.l.scale, c.scale);
        EXPECT_EQ(light.l.noShadows, c.noShadows);
        // Index 0 is a valid first entity, so an untied light is marked by a negative value and
        // the test must be >= 0.
        EXPECT_EQ(light.restrictInteractionFirst >= 0, c.tied);
    }
}

TEST_F(FrontEndScene, PolygonsRefusedForBadCountsAndValues) {
    // The first material added gets handle 1. Handle 0 is the default material, which the polygon
    // call refuses.
    AddShader("poly", 3);
    std::vector<refPolyVert_t> two = Triangle(), nan = Triangle(), inf = Triangle();
    nan[1].xyz[2] = NaN;
    inf[2].st[0] = Inf;
    // The buffer really holds 40000 vertices, so the case turns on the count alone and not on
    // reading past the data.
    std::vector<refPolyVert_t> many(40000);
    const struct {
        const char* name;
        int shader, numVerts;
        const refPolyVert_t* verts;
        int numPolys;
        int added;
    } cases[] = {
        {"a triangle", 1, 3, two.data(), 1, 1},
        {"no material", 0, 3, two.data(), 1, 0},
        {"two vertices", 1, 2, two.data(), 1, 0},
        {"a negative vertex count", 1, -3, two.data(), 1, 0},
        {"more vertices than a polygon holds", 1, 40000, many.data(), 1, 0},
        {"no vertices given", 1, 3, nullptr, 1, 0},
        {"no polygons", 1, 3, two.data(), 0, 0},
        {"a NaN position", 1, 3, nan.data(), 1, 0},
        {"an infinite texture coordinate", 1, 3, inf.data(), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R_ToggleSmpFrame();
        RE_AddPolysToScene(c.shader, c.numVerts, c.verts, c.numPolys);
        EXPECT_EQ(Counters().numPolys, c.added);
    }
    // Room for two of three polygons: the first two stay.
    R_ToggleSmpFrame();
    frontEndFrame_t& f = R_FrontEndFrame();
    // Moves the counter by hand to leave two free slots, which saves filling the list. The vertex
    // counter stays at 0 from the toggle.
    trf.counters.numPolys = f.maxPolys - 2;
    std::vector<refPolyVert_t> three = Triangle();
    three.insert(three.end(), two.begin(), two.end());
    three.insert(three.end(), two.begin(), two.end());
    RE_AddPolysToScene(1, 3, three.data(), 3);
    EXPECT_EQ(Counters().numPolys, f.maxPolys);
    // Two polygons of three vertices; the third one that was refused took no vertex space either.
    EXPECT_EQ(Counters().numPolyVerts, 6);
}

// Each case packs its fields into a key and unpacks them again. What comes back shows the widths:
// 16 bits for material and index, 13 for fog, and for lightmap and entity a largest value of 510
// and 1022, as one more reads back as -1.
TEST_F(FrontEndScene, SortKeysPackAndMaskTheirFields) {
    const struct {
        int sortedIndex, lightmap, entity, fog, index;
        float sort;
        drawSurfKey_t expected;
    } cases[] = {
        {5, 2, 7, 3, 100, 3, {5, 2, 7, 3, 100}},
        {0, -1, -1, 0, 0, 3, {0, -1, -1, 0, 0}},
        {0xFFFF, 510, 1022, 0x1FFF, 0xFFFF, 3, {0xFFFF, 510, 1022, 0x1FFF, 0xFFFF}},
        // Too large values are cut to their width and spill into nothing.
        {0x10001, 511, 1023, 0x2001, 0x10005, 3, {1, -1, -1, 1, 5}},
        // Materials sorted above 4 take their index reversed; 0 stays 0.
        {1, -1, -1, 0, 1, 6, {1, -1, -1, 0, 0xFFFF}},
        {1, -1, -1, 0, 0, 6, {1, -1, -1, 0, 0}},
    };
    for (const auto& c : cases) {
        drawSurfKey_t k = R_DecomposeSort(R_DrawSurfSortKey(c.sortedIndex, c.lightmap, c.entity, c.fog, c.index, c.sort));
        EXPECT_EQ(k.sortedIndex, c.expected.sortedIndex);
        EXPECT_EQ(k.lightmapNum, c.expected.lightmapNum);
        EXPECT_EQ(k.entityNum, c.expected.entityNum);
        EXPECT_EQ(k.fogNum, c.expected.fogNum);
        EXPECT_EQ(k.index, c.expected.index);
    }
    // The order: material first, then lightmap, entity, fog, index.
    EXPECT_LT(R_DrawSurfSortKey(1, 500, 1000, 8000, 60000, 3), R_DrawSurfSortKey(2, -1, -1, 0, 0, 3));
    // Left keys carry large values in the lower fields and right keys small ones, so the
    // comparison fails if a lower field can outweigh a higher one.
    EXPECT_LT(R_DrawSurfSortKey(1, 0, 1000, 8000, 60000, 3), R_DrawSurfSortKey(1, 1, -1, 0, 0, 3));
    EXPECT_LT(R_DrawSurfSortKey(1, 0, 0, 8000, 60000, 3), R_DrawSurfSortKey(1, 0, 1, 0, 0, 3));
    EXPECT_LT(R_DrawSurfSortKey(1, 0, 0, 0, 60000, 3), R_DrawSurfSortKey(1, 0, 0, 1, 0, 3));
}

TEST_F(FrontEndScene, ViewSortsByMaterialAndFillsSortLevels) {
    // Handles follow the order of addition: portal 1, opaque 2, blend 3. Sorted index and sort
    // value rise together here.
    shader_t* portal = AddShader("portal", 1);
    shader_t* opaque = AddShader("opaque", 3);
    shader_t* blend = AddShader("blend", 6);
    (void)portal;
    (void)opaque;
    (void)blend;
    std::vector<refPolyVert_t> t = Triangle();
    // Added as blend, opaque, blend, portal, opaque, blend.
    const int order[] = {3, 2, 3, 1, 2, 3};
    // A surface's index is its place in this sequence, from 0: blend gets 0, 2 and 5, opaque 1 and
    // 4, portal 3.
    for (int shader : order) RE_AddPolyToSceneSingle(shader, 3, t.data());
    RenderEmptyWorld();
    std::vector<drawSurf_t> surfs = LastViewSurfaces();
    ASSERT_EQ(surfs.size(), 6u);
    std::vector<int> materials, indexes;
    for (const drawSurf_t& ds : surfs) {
        drawSurfKey_t k = R_DecomposeSort(ds.sort);
        materials.push_back(k.sortedIndex);
        indexes.push_back(k.index);
    }
    EXPECT_EQ(materials, (std::vector<int>{1, 2, 2, 3, 3, 3}));
    // Opaque in order of addition; blended ones reversed, but index 0 first.
    EXPECT_EQ(std::vector<int>(indexes.begin() + 1, indexes.begin() + 3), (std::vector<int>{1, 4}));
    // Indexes 2 and 5 become 0x10000 - 2 and 0x10000 - 5, so 5 now sorts before 2, and the
    // unchanged 0 comes before both.
    EXPECT_EQ(std::vector<int>(indexes.begin() + 3, indexes.end()), (std::vector<int>{0, 0x10000 - 5, 0x10000 - 2}));
    // Entry n is the number of surfaces whose sort is below n, so level n runs from first[n] up to
    // first[n + 1]. Sort 3 covers positions 1 and 2: first[3] is 1 and first[4] is 3. Levels past
    // the last surface hold the total, 6.
    const int* first = trf.viewParms.firstDrawSurf;
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 1);
    EXPECT_EQ(first[3], 1);
    EXPECT_EQ(first[4], 3);
    EXPECT_EQ(first[6], 3);
    EXPECT_EQ(first[7], 6);
    EXPECT_EQ(first[23], 6);
}

TEST_F(FrontEndScene, MaterialOfBadSortIsADrop) {
    AddShader("broken", 0);
    std::vector<refPolyVert_t> t = Triangle();
    // Queuing the polygon is allowed; the material's sort is looked at when the view is made, so
    // the drop is expected from the render call.
    RE_AddPolyToSceneSingle(1, 3, t.data());
    EXPECT_EQ(TestSupport::DropMessage([&] { RenderEmptyWorld(); }), "Shader 'broken'with sort == SS_BAD");
}

TEST_F(FrontEndScene, DrawSurfacePoolRefusesAtCapacityAndWarnsOncePerFrame) {
    shader_t* s = AddShader("many", 3);
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    refSceneDef_t scene = Scene(eye, forward, RDF_NOWORLDMODEL);
    // A first render sets up the view state that R_AddDrawSurf works on, since the loop below
    // calls it directly.
    RE_RenderScene(&scene);
    trf.currentEntity = &trWorldEntity;
    // Surfaces are compared by address, so the two markers must be separate objects that outlive
    // the calls. A late surface written over an early one would show as a different pointer.
    static const int32_t marker[2] = {SF_POLY, 0};
    static const int32_t late[2] = {SF_POLY, 1};
    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        // Empties the view's list and points it at the current frame's pool, which has to be done
        // again after each toggle.
        trf.refdef.numDrawSurfs = 0;
        trf.refdef.drawSurfs = R_FrontEndFrame().drawSurfs;
        LogCapture log;
        for (int i = 0; i < MAX_DRAWSURFS; i++) R_AddDrawSurf(marker, s, nullptr, -1, 0, false);
        // Three refused surfaces, so a warning for each one would be counted as 3 below.
        for (int i = 0; i < 3; i++) R_AddDrawSurf(late, s, nullptr, -1, 0, false);
        EXPECT_EQ(trf.refdef.numDrawSurfs, MAX_DRAWSURFS);
        // Nothing of the frame was overwritten.
        EXPECT_EQ(trf.refdef.drawSurfs[0].surface, marker);
        EXPECT_EQ(trf.refdef.drawSurfs[MAX_DRAWSURFS - 1].surface, marker);
        std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("draw surfaces") != std::string::npos; }),
                  1);
        // The new frame must allow the warning again: the second pass has its own log and also
        // expects exactly one line.
        R_ToggleSmpFrame();
    }
}

TEST_F(FrontEndScene, VisibilityTestRegistryCountsOnlyRegisteredSlots) {
    // Handles start at 1, which leaves 0 free to mean that no slot was left.
    for (int i = 1; i <= MAX_VISTESTS; i++) ASSERT_EQ(RE_RegisterVisTest(), i);
    {
        LogCapture log;
        EXPECT_EQ(RE_RegisterVisTest(), 0);
        EXPECT_TRUE(log.Has("RE_RegisterVisTest - MAX_VISTESTS hit"));
    }
    // Unregistering one slot twice, or an unknown handle, frees one slot only.
    RE_UnregisterVisTest(5);
    RE_UnregisterVisTest(5);
    RE_UnregisterVisTest(0);
    RE_UnregisterVisTest(257);
    // The freed slot is handed out again, and the next call fails. Had the second unregistering
    // lowered the count again, the registry would think it had room for one more.
    EXPECT_EQ(RE_RegisterVisTest(), 5);
    EXPECT_EQ(RE_RegisterVisTest(), 0);
    EXPECT_EQ(RE_CheckVisibility(0), 0);
    EXPECT_EQ(RE_CheckVisibility(257), 0);

    const vec3_t p = {1, 2, 3}, bad = {0, NaN, 0};
    RE_AddVisTestToScene(7, p, 1, 2);
    RE_AddVisTestToScene(7, p, 1, 2);
    RE_AddVisTestToScene(7, p, 1, 3);
    RE_AddVisTestToScene(0, p, 1, 2);
    RE_AddVisTestToScene(7, bad, 1, 2);
    // Five calls, three records: the zero handle and the NaN position add nothing.
    ASSERT_EQ(Counters().numVisTests, 3);
    const visTestRecord_t* r = R_FrontEndFrame().visTests;
    // A record is marked as changed when it differs from the last one for its handle. The first is
    // new, the second repeats it, and the third has 3 in place of 2 as its last argument.
    EXPECT_TRUE(r[0].changed);
    EXPECT_FALSE(r[1].changed);
    EXPECT_TRUE(r[2].changed);
}

TEST_F(FrontEndScene, ProjectedRadiusAndLevelOfDetail) {
    RenderEmptyWorld();
    const vec3_t inEyePlane = {0, 50, 0}, near = {4, 0, 0}, far = {4000, 0, 0};
    // The point is level with the eye, at distance 0 along the view, so the result must be 0 and
    // not a division by zero.
    EXPECT_EQ(R_ProjectedRadius(10, inEyePlane), 0);
    // A sphere far larger than its distance is capped at 1. The far one below is about 10 / 4000 =
    // 0.0025.
    EXPECT_EQ(R_ProjectedRadius(1e6f, near), 1);
    float small = R_ProjectedRadius(10, far);
    EXPECT_GT(small, 0);
    EXPECT_LT(small, 0.01f);
    const struct {
        const char* bias;
        const vec3_t* at;
        // Three levels, 0 to 2, finest first. A bias of 9 or -9 is cut to the ends of that range.
        int expected;
    } cases[] = {{"0", &near, 0}, {"0", &far, 2}, {"9", &near, 2}, {"-9", &far, 0}};
    for (const auto& c : cases) {
        Set("r_lodBias", c.bias);
        EXPECT_EQ(R_LodForRadius(3, 10, *c.at), c.expected) << c.bias;
    }
    // A model with a single level has nothing to choose, however far away it is.
    EXPECT_EQ(R_LodForRadius(1, 10, far), 0);

    // A degenerate projection (finite values a game module may pass) gives
    // no size rather than infinity or NaN, and huge sizes give the ends of
    // the level range: nothing out of range reaches an integer.
    Set("r_lodBias", "0");
    // A reference to the live view's matrix, so the edits below reach the functions under test,
    // and the saved copy has to be put back between them.
    matrix_t& m = trf.viewParms.projectionMatrix;
    const matrix_t saved = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]};
    // In a column-major matrix these elements feed w, the divisor of the projection, which becomes
    // 0.
    m[7] = m[11] = m[15] = 0;
    EXPECT_EQ(R_ProjectedRadius(10, far), 0);
    // A size of 0 selects the finest level, unlike the small but real size above, which gave level
    // 2.
    EXPECT_EQ(R_LodForRadius(3, 10, far), 0);
    std::memcpy(m, saved, sizeof(matrix_t));
    m[5] = -1e30f;
    EXPECT_LT(R_ProjectedRadius(10, far), -1e20f);
    EXPECT_EQ(R_LodForRadius(3, 10, far), 2);
    EXPECT_EQ(R_ShadowLOD(RL_PROJ, false, R_ProjectedRadius(10, far)), -1);
    // The huge negative m[5] is still in place, so the level before the bias is already 2; adding
    // this bias to it as an int would overflow.
    Set("r_lodBias", "2147483647");
    EXPECT_EQ(R_LodForRadius(3, 10, far), 2);
    Set("r_lodBias", "0");
    std::memcpy(m, saved, sizeof(matrix_t));
}

// A view whose two fields of view differ: each axis of the projection and
// of the frustum takes its own.
TEST_F(FrontEndScene, ProjectionAndFrustumTakeEachFieldOfView) {
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    refSceneDef_t s = FrameCheck::LevelScene(eye, forward, RDF_NOWORLDMODEL, 60);
    // The last argument of LevelScene changes only the vertical angle here. If both became 60, the
    // checks below could not tell the axes apart.
    ASSERT_EQ(s.fovX, 90);
    RE_RenderScene(&s);
    for (bool infiniteFar : {false, true}) {
        SCOPED_TRACE(infiniteFar ? "infinite far plane" : "finite far plane");
        R_SetupViewProjection(infiniteFar);
        const float* m = trf.viewParms.projectionMatrix;
        EXPECT_NEAR(m[0], 1, 1e-5f);
        // Half of 60 degrees is pi / 6, giving about 1.732, against 1 for the horizontal
        // half-angle of 45.
        EXPECT_NEAR(m[5], 1 / std::tan(static_cast<float>(M_PI) / 6), 1e-5f);
    }
    // 40 degrees up is inside the horizontal half-angle of 45 but outside
    // the vertical one of 30; 20 degrees up is inside both.
    const struct {
        float degreesUp, degreesLeft;
        int cull;
    } points[] = {{40, 0, CULL_OUT}, {20, 0, CULL_IN}, {0, 40, CULL_IN}, {0, 50, CULL_OUT}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p.degreesUp << " up, " << p.degreesLeft << " left");
        float up = p.degreesUp * static_cast<float>(M_PI) / 180, left = p.degreesLeft * static_cast<float>(M_PI) / 180;
        // All points lie at x = 100, where the frustum reaches 100 to the side and about 57.7 up.
        // 40 degrees up is z = 83.9, outside; 40 degrees left is y = 83.9, inside; 50 degrees left
        // is 119.2, outside.
        const vec3_t at = {100, 100 * std::tan(left), 100 * std::tan(up)};
        EXPECT_EQ(R_CullSphere(at, 1), p.cull);
    }
}

TEST_F(FrontEndScene, CullingAgainstTheFrustum) {
    RenderEmptyWorld();
    const struct {
        const char* name;
        vec3_t mins, maxs;
        int box;
    } boxes[] = {
        {"ahead", {100, -1, -1}, {102, 1, 1}, CULL_IN},
        {"behind", {-102, -1, -1}, {-100, 1, 1}, CULL_OUT},
        {"across the left side", {100, 90, -1}, {102, 110, 1}, CULL_CLIP},
        {"outside the left side", {100, 150, -1}, {102, 170, 1}, CULL_OUT},
        {"across the near plane", {1, -1, -1}, {5, 1, 1}, CULL_CLIP},
    };
    for (const auto& c : boxes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(R_CullBounds(c.mins, c.maxs), c.box);
        vec3_t centre;
        VectorAdd(c.mins, c.maxs, centre);
        VectorScale(centre, 0.5f, centre);
        vec3_t half;
        VectorSubtract(c.maxs, centre, half);
        // The sphere around the box must give the same answer. It is larger than the box, so the
        // boxes were placed where the extra size does not matter: the one outside has its centre
        // about 41.7 from the plane and a radius of about 10.1.
        EXPECT_EQ(R_CullSphere(centre, std::sqrt(DotProduct(half, half))), c.box);
    }
    Set("r_nocull", "1");
    const vec3_t behind[2] = {{-102, -1, -1}, {-100, 1, 1}};
    // With culling off, a box behind the eye is reported as clipped, so it is kept without being
    // claimed to lie wholly inside. TearDown resets the cvar.
    EXPECT_EQ(R_CullWorldBounds(behind), CULL_CLIP);
}

TEST_F(FrontEndScene, FrustumPlanesFromAProjection) {
    matrix_t m;
    MatrixIdentity(m);
    plane_t planes[6];
    // With the identity, w is 1, and a plane such as x + 1 >= 0 becomes normal (1, 0, 0) with dist
    // -1. Inside is where the dot product is at least dist: the origin gives 0 >= -1.
    R_FrustumFromMatrix(planes, m);
    // The unit cube: x >= -1, x <= 1, ... as unit planes.
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 6; i++) {
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(planes[i].normal[k], normals[i][k]) << i;
        EXPECT_FLOAT_EQ(planes[i].dist, -1) << i;
        // The type is the general one even though these normals lie along axes.
        EXPECT_EQ(planes[i].type, PLANE_NON_AXIAL);
    }
}

TEST_F(FrontEndScene, PackedTangentFramesAndTheirNormals) {
    // The identity frame packs to the unit quaternion; a left-handed frame
    // keeps its normal and stores a negative w.
    const struct {
        const char* name;
        vec3_t t, b, n;
        bool leftHanded;
    } cases[] = {
        {"identity", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, false},
        {"flipped bitangent", {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t q[4];
        R_TangentFrameToQTangent(c.t, c.b, c.n, q);
        // 32767 stands for 1.0 in the packed form, so this is (0, 0, 0, 1).
        if (!c.leftHanded) EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}), (std::vector<int>{0, 0, 0, 32767}));
        // A quaternion and its negative are the same rotation, which leaves the sign of w free to
        // carry the handedness.
        EXPECT_EQ(q[3] < 0, c.leftHanded);
        vec3_t normal;
        R_QTangentNormal(q, normal);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(normal[i], c.n[i], 1e-3);
    }
    // Tilted frames give back their normal.
    const vec3_t normals[] = {{0, 0.6f, 0.8f}, {-0.8f, 0, 0.6f}, {0, 0, -1}, {0.48f, 0.6f, 0.64f}};
    for (const vec3_t& n : normals) {
        vec3_t t, b;
        VectorPerpendicular(t, n);
        // n x t completes a right-handed frame for whatever perpendicular was picked. The sample
        // normals have unit length, as in 0.48, 0.6, 0.64.
        CrossProduct(n, t, b);
        int16_t q[4];
        R_TangentFrameToQTangent(t, b, n, q);
        vec3_t back;
        R_QTangentNormal(q, back);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], n[i], 2e-3);
    }
    // -32768 / 32767 is about -1.00003, and without a clamp the error in the normal would exceed
    // the 1e-6 allowed below.
    const int16_t minimum[4] = {-32768, 0, 0, 0};
    vec3_t normal;
    R_QTangentNormal(minimum, normal);
    // Taken as (-1, 0, 0, 0), a half turn about x: exactly -z, not a
    // quaternion slightly longer than 1.
    EXPECT_NEAR(normal[2], -1, 1e-6);
}

TEST_F(FrontEndScene, ScenesOfAFrameShareItsListsButSeeOnlyTheirOwn) {
    AddShader("poly", 3);
    std::vector<refPolyVert_t> t = Triangle();
    RE_AddPolyToSceneSingle(1, 3, t.data());
    RE_AddPolyToSceneSingle(1, 3, t.data());
    RenderEmptyWorld();
    EXPECT_EQ(LastViewSurfaces().size(), 2u);
    RE_AddPolyToSceneSingle(1, 3, t.data());
    RenderEmptyWorld();
    // The second scene's view is a range of its own after the first one's.
    std::vector<drawSurf_t> second = LastViewSurfaces();
    ASSERT_EQ(second.size(), 1u);
    // Indexes run on through the frame: this is its third polygon, so 2, although it is alone in
    // its view.
    EXPECT_EQ(R_DecomposeSort(second[0].sort).index, 2);
    EXPECT_EQ(Counters().numPolys, 3);
    R_ToggleSmpFrame();
    EXPECT_EQ(Counters().numPolys, 0);
    EXPECT_EQ(Counters().numFrameDrawSurfs, 0);
}

} // namespace

namespace {

class FrontEndSlots : public FrontEndTest::FrontEndFixture {};

TEST_F(FrontEndSlots, ExportTableReachesTheSceneAndTheFrameEndEmptiesIt) {
    refImports_t imports = RendererTest::EngineImports();
    refExports_t* re = GetRefAPI(REF_API_VERSION, &imports);
    ASSERT_NE(re, nullptr);
    AddShader("poly", 3);
    refEntity_t e{};
    e.reType = RT_SPRITE;
    e.axis[0][0] = e.axis[1][1] = e.axis[2][2] = 1;
    re->ClearScene();
    re->AddRefEntityToScene(&e);
    // The first vertex stays at the origin.
    std::vector<refPolyVert_t> t(3);
    VectorSet(t[1].xyz, 0, 10, 0);
    VectorSet(t[2].xyz, 0, 0, 10);
    re->AddPolyToScene(1, 3, t.data());
    const vec3_t origin = {0, 0, 0};
    re->AddLightToScene(origin, 100, 1, 1, 1);
    qhandle_t test = re->RegisterVisTest();
    EXPECT_EQ(test, 1);
    re->AddVisTestToScene(test, origin, 0, 1);
    EXPECT_EQ(trf.counters.numEntities, 1);
    EXPECT_EQ(trf.counters.numPolys, 1);
    EXPECT_EQ(trf.counters.numLights, 1);
    EXPECT_EQ(trf.counters.numVisTests, 1);
    const vec3_t forward = {1, 0, 0};
    refSceneDef_t s = Scene(origin, forward, RDF_NOWORLDMODEL);
    // With r_norefresh nothing of the scene is drawn.
    Set("r_norefresh", "1");
    // The skipped render leaves the queued lists alone; the same scene is drawn by the second
    // call.
    re->RenderScene(&s);
    EXPECT_TRUE(FrontEndTest::Views().empty());
    Set("r_norefresh", "0");
    re->RenderScene(&s);
    EXPECT_FALSE(FrontEndTest::Views().empty());
    int frontEnd = 0, backEnd = 0;
    // The light counters are the frame's too.
    trLightCounters.dlights = 3;
    trLightCounters.slightInteractions = 5;
    re->EndFrame(&frontEnd, &backEnd);
    EXPECT_EQ(trLightCounters.dlights, 0);
    EXPECT_EQ(trLightCounters.slightInteractions, 0);
    EXPECT_EQ(trf.counters.numEntities, 0);
    EXPECT_EQ(trf.counters.numPolys, 0);
    EXPECT_EQ(trf.counters.numLights, 0);
    EXPECT_EQ(trf.counters.numVisTests, 0);
    // The handle is returned by its own call, apart from the per-frame records that EndFrame
    // cleared.
    re->UnregisterVisTest(test);
    EXPECT_EQ(trf.numRegisteredVisTests, 0);
}

TEST_F(FrontEndSlots, VisibilityRecordsOfAFrameAreBounded) {
    const vec3_t p = {0, 0, 0};
    // The same handle is added again and again, and each call takes a record: the limit is on
    // records, not on distinct handles.
    for (int i = 0; i < MAX_VISTESTS; i++) RE_AddVisTestToScene(1, p, 0, 1);
    // Capturing starts after the list is full, so the warning found belongs to the one call too
    // many.
    LogCapture log;
    RE_AddVisTestToScene(1, p, 0, 1);
    EXPECT_TRUE(log.Has("RE_AddVisTestToScene - MAX_VISTESTS hit"));
    EXPECT_EQ(trf.counters.numVisTests, MAX_VISTESTS);
}

} // namespace
