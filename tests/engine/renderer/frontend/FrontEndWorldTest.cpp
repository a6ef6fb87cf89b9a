// World traversal and views on a small two-room world: visibility rows, area
// masks, the cluster cache, face-plane and frustum culling, one draw surface
// per surface and view, and the view limits.
#include <algorithm>
#include <set>

#include "engine/renderer/frontend/FrontEndTestSupport.h"
#include "support/LogCapture.h"

namespace {

using TestSupport::MapBuilder;

// Two rooms split by a wall at x in [-8, 8]: area 0 for x < 0, area 1 for
// x > 0. Face A (x = -300) faces -x in room 0, face B (x = 500) faces -x in
// room 1, and the floor F (z = -900) crosses both rooms.
struct TwoRooms {
    int faceA = -1, faceB = -1, floor = -1;
    int clusterLeft = -1, clusterRight = -1;
};

MapBuilder TwoRoomMap(TwoRooms& r, const std::string& visibility) {
    MapBuilder b;
    b.AddShader("textures/solid", 0, TestSupport::BSP_CONTENTS_SOLID);
    b.AddShader("textures/wall", 0, 0);
    b.AddBoxBrush({-8, -1024, -1024}, {8, 1024, 1024}, 0);
    r.faceA = b.AddQuadFace(1, {-300, 64, -64}, {0, -128, 0}, {0, 0, 128}, {-1, 0, 0});
    r.faceB = b.AddQuadFace(1, {500, 64, -64}, {0, -128, 0}, {0, 0, 128}, {-1, 0, 0});
    r.floor = b.AddQuadFace(1, {-600, -600, -900}, {1200, 0, 0}, {0, 1200, 0}, {0, 0, 1});
    b.file.entities = TestSupport::WorldspawnEntity();
    MapBuilder::TreeOptions options;
    options.maxBrushesPerLeaf = 0;
    options.areaOf = [](const TestSupport::Vec3& c) { return c[0] > 0 ? 1 : 0; };
    b.BuildTree({-1024, -1024, -1024}, {1024, 1024, 1024}, options);
    b.AddWorldModel({-1024, -1024, -1024}, {1024, 1024, 1024});
    b.file.visibility = visibility;
    return b;
}

class FrontEndWorld : public FrontEndTest::FrontEndFixture {
protected:
    // Loads the two rooms; with separate set, each room's clusters see only
    // the clusters of the same room. Unmerged: the floor lies in both rooms'
    // leaves, and merged with one room's wall it would draw that wall from
    // the other room too.
    void LoadRooms(bool separate) {
        Unload();
        Set("r_mergeLeafSurfaces", "0");
        MapBuilder plain = TwoRoomMap(rooms_, "");
        Load(plain.Bytes());
        int clusters = plain.NumClusters();
        std::vector<int> roomOf(clusters, 0);
        for (int i = 0; i < World().numNodes; i++) {
            const bspNode_t& n = World().nodes[i];
            if (n.contents != -1 && n.cluster >= 0) roomOf[n.cluster] = n.area;
        }
        int rowBytes = (clusters + 7) / 8;
        std::string rows(static_cast<size_t>(clusters * rowBytes), '\0');
        for (int c = 0; c < clusters; c++)
            for (int o = 0; o < clusters; o++)
                if (!separate || roomOf[c] == roomOf[o]) rows[c * rowBytes + o / 8] |= static_cast<char>(1 << (o % 8));
        Unload();
        Load(TwoRoomMap(rooms_, TestSupport::VisibilityLump(clusters, rowBytes, rows)).Bytes());
    }

    static void Unload() {
        R_InitWorldState();
        Hunk_Clear();
        R_InitFrontEnd();
    }

    // The world surfaces (by index) of the last view.
    std::set<int> Drawn() {
        std::set<int> drawn;
        for (const drawSurf_t& ds : LastViewSurfaces()) {
            for (int i = 0; i < World().numSurfaces; i++)
                if (ds.surface == reinterpret_cast<const int32_t*>(World().surfaces[i].data)) drawn.insert(i);
        }
        return drawn;
    }
    int DrawnCount(int surface) {
        int n = 0;
        for (const drawSurf_t& ds : LastViewSurfaces())
            n += ds.surface == reinterpret_cast<const int32_t*>(World().surfaces[surface].data);
        return n;
    }

    void Render(const vec3_t eye, const vec3_t forward, const uint8_t* areaMask = nullptr) {
        refSceneDef_t s = Scene(eye, forward);
        if (areaMask) std::memcpy(s.areaMask, areaMask, sizeof(s.areaMask));
        RE_RenderScene(&s);
    }

    TwoRooms rooms_;
};

TEST_F(FrontEndWorld, VisibilityRowsAreaMasksAndNovis) {
    const vec3_t eye = {-700, 0, 0}, forward = {1, 0, 0};
    const struct {
        const char* name;
        bool separate;
        int closedArea; // -1: none
        bool novis;
        bool seesA, seesB;
    } cases[] = {
        {"every cluster sees every other", false, -1, false, true, true},
        {"the rows hide the other room", true, -1, false, true, false},
        {"r_novis ignores the rows", true, -1, true, true, true},
        {"closing area 1 hides room 1", false, 1, false, true, false},
        {"closing area 0 hides the eye's own room", false, 0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadRooms(c.separate);
        Set("r_novis", c.novis ? "1" : "0");
        uint8_t mask[MAX_MAP_AREA_BYTES] = {};
        if (c.closedArea >= 0) mask[c.closedArea / 8] |= 1 << (c.closedArea % 8);
        std::string drop = TestSupport::DropMessage([&] { Render(eye, forward, mask); });
        EXPECT_EQ(drop, "<no drop>");
        std::set<int> drawn = Drawn();
        EXPECT_EQ(drawn.count(rooms_.faceA), c.seesA ? 1u : 0u);
        EXPECT_EQ(drawn.count(rooms_.faceB), c.seesB ? 1u : 0u);
        R_ToggleSmpFrame();
    }
}

// The load's warm-up view marks every leaf from its cluster; a later view
// from that cluster must mark its own leaves, not find the warm-up's.
TEST_F(FrontEndWorld, TheWarmUpViewsMarksAreNotReusedByTheNextView) {
    const vec3_t eye = {-700, 0, 0}, forward = {1, 0, 0};
    LoadRooms(true);
    trf.cullNothing = true;
    Render(eye, forward);
    trf.cullNothing = false;
    EXPECT_EQ(1u, Drawn().count(rooms_.faceB)) << "the warm-up view takes every face";
    R_ToggleSmpFrame();
    Render(eye, forward);
    std::set<int> drawn = Drawn();
    EXPECT_EQ(1u, drawn.count(rooms_.faceA));
    EXPECT_EQ(0u, drawn.count(rooms_.faceB)) << "the rows hide the other room";
}

TEST_F(FrontEndWorld, SurfaceInTwoLeavesIsDrawnOncePerView) {
    LoadRooms(false);
    const vec3_t eye = {-700, 0, 0}, down = {0, 0, -1};
    // The floor lies in leaves of both rooms.
    int leavesWithFloor = 0;
    for (int i = 0; i < World().numNodes; i++) {
        const bspNode_t& n = World().nodes[i];
        for (int m = 0; n.contents != -1 && m < n.numMarkSurfaces; m++)
            leavesWithFloor += World().markSurfaces[n.firstMarkSurface + m] == &World().surfaces[rooms_.floor];
    }
    ASSERT_GE(leavesWithFloor, 2);
    Render(eye, down);
    EXPECT_EQ(DrawnCount(rooms_.floor), 1);
    Render(eye, down);
    EXPECT_EQ(DrawnCount(rooms_.floor), 1);
}

// A leaf draws the merged surface of its faces of one material, lightmap
// and fog: one draw surface over the faces' joined index range in place of
// one per face, so a large open map stays within the frame's draw
// surfaces. The faces are still taken in the view, for the decals.
TEST_F(FrontEndWorld, ALeafDrawsItsMergedSurfaceInPlaceOfItsFaces) {
    constexpr int WALLS = 8;
    for (bool merge : {true, false}) {
        SCOPED_TRACE(merge ? "merged" : "not merged");
        Unload();
        Set("r_mergeLeafSurfaces", merge ? "1" : "0");
        Load(TestSupport::LayeredWallsMap(WALLS).Bytes());
        const vec3_t eye = {-240, 0, 0}, forward = {1, 0, 0};
        Render(eye, forward);
        int meshes = 0, meshIndexes = 0, faces = 0;
        for (const drawSurf_t& ds : LastViewSurfaces()) {
            if (*ds.surface == SF_VBO_MESH) {
                meshes++;
                meshIndexes += reinterpret_cast<const vboMeshSurface_t*>(ds.surface)->numIndexes;
            }
            faces += *ds.surface == SF_FACE;
        }
        EXPECT_EQ(merge ? 1 : 0, meshes);
        EXPECT_EQ(merge ? WALLS * 6 : 0, meshIndexes);
        EXPECT_EQ(merge ? 0 : WALLS, faces);
        int taken = 0;
        for (int i = 0; i < World().numSurfaces; i++)
            taken += *World().surfaces[i].data == SF_FACE && World().surfaces[i].visitCount == trf.viewCount;
        EXPECT_EQ(WALLS, taken);
        R_ToggleSmpFrame();
    }
}

TEST_F(FrontEndWorld, FacePlaneAndFrustumCulling) {
    LoadRooms(false);
    const struct {
        const char* name;
        float eyeX;
        float forwardX;
        bool facePlaneCull;
        bool seesA;
    } cases[] = {
        {"in front of A, looking at it", -700, 1, true, true},
        {"looking away from A", -700, -1, true, false},
        {"5 units behind A's plane is still drawn", -295, -1, true, true},
        {"9 units behind A's plane is dropped", -291, -1, true, false},
        {"without face-plane culling it stays", -291, -1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Set("r_facePlaneCull", c.facePlaneCull ? "1" : "0");
        const vec3_t eye = {c.eyeX, 0, 0}, forward = {c.forwardX, 0, 0};
        trf.pc = frontEndCounters_t{};
        Render(eye, forward);
        EXPECT_EQ(Drawn().count(rooms_.faceA), c.seesA ? 1u : 0u);
        if (c.eyeX == -291 && c.facePlaneCull) EXPECT_GE(trf.pc.planeOut, 1);
    }
}

TEST_F(FrontEndWorld, ClusterCacheAndAreaMaskChanges) {
    LoadRooms(true);
    const vec3_t eye = {-700, 0, 0}, forward = {1, 0, 0};
    Set("r_showcluster", "1");
    {
        LogCapture log;
        Render(eye, forward);
        EXPECT_TRUE(log.Has("update cluster:"));
    }
    int marks = tr.visCounts[tr.visIndex];
    {
        LogCapture log;
        Render(eye, forward);
        EXPECT_FALSE(log.Has("cluster:"));
    }
    EXPECT_EQ(tr.visCounts[tr.visIndex], marks);
    // Another cluster takes the next slot; coming back finds the first one.
    const vec3_t other = {700, 0, 0}, back = {-1, 0, 0};
    Render(other, back);
    int otherSlot = tr.visIndex;
    Render(eye, forward);
    EXPECT_NE(tr.visIndex, otherSlot);
    EXPECT_EQ(tr.visCounts[tr.visIndex], marks);
    // One byte of the area mask: slot 0 re-marked, the others forgotten.
    uint8_t mask[MAX_MAP_AREA_BYTES] = {};
    mask[31] = 0x80;
    Render(eye, forward, mask);
    EXPECT_EQ(tr.visIndex, 0);
    for (int s = 1; s < 5; s++) EXPECT_EQ(tr.visClusters[s], -1);
    EXPECT_EQ(tr.visClusters[0], R_PointInLeaf(eye)->cluster);
}

TEST_F(FrontEndWorld, LockedVisibilityKeepsItsMarks) {
    LoadRooms(true);
    const vec3_t left = {-700, 0, 0}, right = {700, 0, 0}, forward = {1, 0, 0};
    Render(left, forward);
    Set("r_lockpvs", "1");
    Set("r_facePlaneCull", "0");
    // From the right room, looking back across, the left room stays marked
    // and the right room's own face stays unmarked.
    const vec3_t back = {-1, 0, 0};
    Render(right, back);
    std::set<int> drawn = Drawn();
    EXPECT_EQ(drawn.count(rooms_.faceA), 1u);
    EXPECT_EQ(drawn.count(rooms_.faceB), 0u);
}

TEST_F(FrontEndWorld, SceneWithoutWorldNeedsTheFlag) {
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    refSceneDef_t s = Scene(eye, forward);
    EXPECT_EQ(TestSupport::DropMessage([&] { RE_RenderScene(&s); }), "R_RenderScene: NULL worldmodel");
    s.sceneFlags = RDF_NOWORLDMODEL;
    RE_RenderScene(&s);
    ASSERT_EQ(FrontEndTest::Views().size(), 1u);
    EXPECT_FALSE(FrontEndTest::Views()[0].pass);
    EXPECT_EQ(trf.viewParms.zFar, 2048);
}

TEST_F(FrontEndWorld, ViewLimitsPerScene) {
    LoadRooms(false);
    const vec3_t eye = {-700, 0, 0}, forward = {1, 0, 0};
    refSceneDef_t s = Scene(eye, forward);
    RE_RenderScene(&s);
    viewParms_t parms = trf.viewParms;
    size_t views = FrontEndTest::Views().size();
    int viewCount = trf.viewCount;
    // Nine more views fit into the scene, the eleventh is refused.
    for (int i = 0; i < 9; i++) R_RenderView(parms);
    EXPECT_EQ(FrontEndTest::Views().size(), views + 9 * 2);
    LogCapture log;
    R_RenderView(parms);
    EXPECT_TRUE(log.Has("MAX_VIEWS (10) hit."));
    EXPECT_EQ(FrontEndTest::Views().size(), views + 9 * 2);
    EXPECT_EQ(trf.viewCount, viewCount + 10);
}

TEST_F(FrontEndWorld, ZeroWidthSceneRendersNoView) {
    LoadRooms(false);
    const vec3_t eye = {-700, 0, 0}, forward = {1, 0, 0};
    refSceneDef_t s = Scene(eye, forward);
    s.width = 0;
    RE_RenderScene(&s);
    EXPECT_TRUE(FrontEndTest::Views().empty());
}

TEST_F(FrontEndWorld, ProjectionsAndFarPlane) {
    LoadRooms(false);
    const vec3_t eye = {-700, 0, 0}, forward = {1, 0, 0};
    Render(eye, forward);
    const viewParms_t& vp = trf.viewParms;
    // The second projection is finite, its far plane at the farthest corner
    // of what was found visible.
    float farthest = 0;
    for (int i = 0; i < 8; i++) {
        vec3_t corner = {vp.visBounds[i & 1][0], vp.visBounds[(i >> 1) & 1][1], vp.visBounds[(i >> 2) & 1][2]};
        vec3_t d;
        VectorSubtract(corner, eye, d);
        farthest = std::max(farthest, std::sqrt(DotProduct(d, d)));
    }
    EXPECT_GT(farthest, 0);
    EXPECT_FLOAT_EQ(vp.zFar, farthest);
    EXPECT_FLOAT_EQ(vp.zNear, 3);
    Set("r_zfar", "100000");
    Render(eye, forward);
    EXPECT_FLOAT_EQ(trf.viewParms.zFar, 100000);
}

} // namespace

namespace {

class FrontEndEntities : public FrontEndTest::FrontEndFixture {};

TEST_F(FrontEndEntities, BrushModelsAndSpritesByViewAndFlags) {
    MapBuilder b;
    b.AddShader("textures/solid", 0, TestSupport::BSP_CONTENTS_SOLID);
    b.AddShader("textures/door", 0, 0);
    b.AddBoxBrush({-8, -1024, -1024}, {8, 1024, 1024}, 0);
    b.file.entities = TestSupport::WorldspawnEntity();
    MapBuilder::TreeOptions options;
    options.maxBrushesPerLeaf = 0;
    b.BuildTree({-1024, -1024, -1024}, {1024, 1024, 1024}, options);
    b.AddWorldModel({-1024, -1024, -1024}, {1024, 1024, 1024});
    // A door of one face facing -x at its local origin.
    int door = b.AddQuadFace(1, {0, 32, -32}, {0, -64, 0}, {0, 0, 64}, {-1, 0, 0});
    b.AddModel({0, -32, -32}, {1, 32, 32}, door, 1, 0, 0);
    Load(b.Bytes());
    int doorModel = RE_RegisterModel("*1");
    ASSERT_GT(doorModel, 0);
    AddShader("sprite", 3);
    const int32_t* doorSurface = reinterpret_cast<const int32_t*>(World().surfaces[door].data);

    const struct {
        const char* name;
        int reType;
        float x; // entity origin; the eye is at -700 looking +x
        int renderFlags;
        bool drawn;
    } cases[] = {
        {"a door ahead", RT_MODEL, -400, 0, true},
        {"a door behind the eye", RT_MODEL, -800, 0, false},
        {"a sprite ahead", RT_SPRITE, -400, 0, true},
        {"a sprite only for portal views", RT_SPRITE, -400, RF_THIRD_PERSON, false},
        {"a first-person sprite in the main view", RT_SPRITE, -400, RF_FIRST_PERSON, true},
        {"a portal camera adds nothing", RT_PORTALSURFACE, -400, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R_ToggleSmpFrame();
        FrontEndTest::Views().clear();
        refEntity_t e{};
        e.reType = c.reType;
        e.renderFlags = c.renderFlags;
        e.modelHandle = doorModel;
        e.materialHandle = c.reType == RT_SPRITE ? 1 : 0;
        e.radius = 8;
        e.axis[0][0] = e.axis[1][1] = e.axis[2][2] = 1;
        VectorSet(e.origin, c.x, 0, 0);
        RE_AddRefEntityToScene(&e);
        const vec3_t eye = {-700, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t s = Scene(eye, forward);
        RE_RenderScene(&s);
        std::vector<drawSurf_t> surfs = LastViewSurfaces();
        int entitySurfaces = 0;
        for (const drawSurf_t& ds : surfs) {
            if (R_DecomposeSort(ds.sort).entityNum != 0) continue;
            entitySurfaces++;
            EXPECT_EQ(ds.entity, &trf.refdef.entities[0]);
            if (c.reType == RT_MODEL) EXPECT_EQ(ds.surface, doorSurface);
            if (c.reType == RT_MODEL) EXPECT_TRUE(ds.bspSurface);
        }
        EXPECT_EQ(entitySurfaces, c.drawn ? 1 : 0);
    }
}

TEST_F(FrontEndEntities, FogOfBoxesAndPolygons) {
    Load(TestSupport::LitRoomMap().Bytes());
    ASSERT_GE(World().numFogs, 2);
    const worldFog_t& fog = World().fogs[1];
    const vec3_t inside[2] = {{fog.bounds[0][0] + 1, fog.bounds[0][1] + 1, fog.bounds[0][2] + 1},
                              {fog.bounds[0][0] + 2, fog.bounds[0][1] + 2, fog.bounds[0][2] + 2}};
    // Touching the fog's top face from above.
    const vec3_t touching[2] = {{fog.bounds[0][0], fog.bounds[0][1], fog.bounds[1][2]},
                                {fog.bounds[1][0], fog.bounds[1][1], fog.bounds[1][2] + 10}};
    trf.refdef.sceneFlags = 0;
    EXPECT_EQ(R_FogForBounds(inside), 1);
    EXPECT_EQ(R_FogForBounds(touching), 0);
    // Scene polygons count a touching box as inside.
    EXPECT_EQ(R_FogForPolyBounds(touching[0], touching[1]), 1);
    trf.refdef.sceneFlags = RDF_NOWORLDMODEL;
    EXPECT_EQ(R_FogForBounds(inside), 0);
}

} // namespace
