// Static light interactions precached at map load: which lights take part,
// the surfaces and leaves a light reaches, and the lit triangles of each
// material batch.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/renderer/RendererTestImports.h"
#include "engine/renderer/world/WorldTestHelpers.h"

namespace {

using TestSupport::MapBuilder;

std::string Light(const std::string& keys) { return "{\n\"classname\" \"light\"\n" + keys + "}\n"; }

class WorldInteractions : public WorldTest::WorldFixture {
protected:
    // The lit room with the given light entities.
    void LoadRoom(const std::string& lights) {
        MapBuilder map = TestSupport::LitRoomMap();
        map.file.entities = TestSupport::WorldspawnEntity() + lights;
        Load(map.Bytes());
    }
    static int Count(const trStaticLight_t& l) {
        int n = 0;
        for (const staticInteraction_t* ia = l.firstInteraction; ia; ia = ia->next)
            n++;
        return n;
    }
    static bool Reaches(const trStaticLight_t& l, int surface) {
        for (const staticInteraction_t* ia = l.firstInteraction; ia; ia = ia->next) {
            if (ia->surface == &World().surfaces[surface]) return true;
        }
        return false;
    }
};

// Materials that take light, front-sided.
const worldMaterial_t* LitMaterials(const char* name, shaderType_t kind, int) {
    static std::vector<std::unique_ptr<worldMaterial_t>> made;
    for (const auto& m : made) {
        if (!strcmp(m->name, name) && m->kind == kind) return m.get();
    }
    made.push_back(std::make_unique<worldMaterial_t>());
    worldMaterial_t* m = made.back().get();
    strncpy(m->name, name, sizeof(m->name) - 1);
    m->kind = kind;
    m->index = static_cast<int>(made.size());
    m->interactLight = true;
    return m;
}

TEST_F(WorldInteractions, OnlyLightsOutsideThePrecomputedLightingArePrecached) {
    const std::string lights = Light("\"origin\" \"0 0 0\"\n\"light\" \"300\"\n\"noradiosity\" \"1\"\n") +
                               Light("\"origin\" \"0 0 0\"\n\"light\" \"300\"\n") +
                               Light("\"origin\" \"0 0 0\"\n\"light\" \"10\"\n\"noradiosity\" \"1\"\n");
    LoadRoom(lights);
    const world_t& w = World();
    ASSERT_EQ(3, w.numLights);
    // The six walls and the floor patch, each once although they lie in many leaves.
    EXPECT_FLOAT_EQ(-300, w.lights[0].worldBounds[0][0]);
    EXPECT_EQ(7, Count(w.lights[0]));
    EXPECT_GT(w.lights[0].numLeafs, 1);
    EXPECT_EQ(0, Count(w.lights[1]));
    // A light whose box meets no surface gets nothing.
    EXPECT_EQ(0, Count(w.lights[2]));
    EXPECT_EQ(nullptr, w.lights[2].firstBatch);
    EXPECT_EQ(7, w.numInteractions);

    R_InitWorldState();
    Set("r_precomputedLighting", "0");
    LoadRoom(lights);
    EXPECT_EQ(7, Count(World().lights[1]));
    EXPECT_EQ(14, World().numInteractions);
}

TEST_F(WorldInteractions, ProjectedLightsReachWhatTheirPyramidHolds) {
    LoadRoom(Light("\"origin\" \"0 0 0\"\n\"light_target\" \"0 0 -300\"\n\"light_right\" \"100 0 0\"\n"
                   "\"light_up\" \"0 100 0\"\n\"noradiosity\" \"1\"\n"));
    const trStaticLight_t& l = World().lights[0];
    ASSERT_EQ(RL_PROJ, l.rlType);
    EXPECT_FLOAT_EQ(-300, l.worldBounds[0][2]);
    EXPECT_FLOAT_EQ(0, l.worldBounds[1][2]);
    // The floor (surface 0) and the patch on it, not the ceiling or the walls.
    EXPECT_EQ(2, Count(l));
    EXPECT_TRUE(Reaches(l, 0));
    EXPECT_FALSE(Reaches(l, 1));
    const vec3_t below[2] = {{-10, -10, -260}, {10, 10, -250}}, above[2] = {{-10, -10, 100}, {10, 10, 120}},
                 aside[2] = {{200, -10, -260}, {220, 10, -250}};
    EXPECT_NE(2, R_LightFrustumCullBounds(l, below[0], below[1]));
    EXPECT_EQ(2, R_LightFrustumCullBounds(l, above[0], above[1]));
    EXPECT_EQ(2, R_LightFrustumCullBounds(l, aside[0], aside[1]));
}

TEST_F(WorldInteractions, BatchesHoldTheTrianglesFacingTheLight) {
    R_SetWorldMaterialFinder(&LitMaterials);
    // Just above the floor: the floor faces the light, the ceiling as well
    // (all walls face into the room), a light under the floor faces none.
    LoadRoom(Light("\"origin\" \"0 0 -200\"\n\"light\" \"600\"\n\"noradiosity\" \"1\"\n") +
             Light("\"origin\" \"0 0 -300\"\n\"light\" \"60\"\n\"noradiosity\" \"1\"\n"));
    const world_t& w = World();
    const trStaticLight_t& inside = w.lights[0];
    ASSERT_NE(nullptr, inside.firstBatch);
    const staticLightBatch_t* walls = inside.firstBatch;
    const staticLightBatch_t* curve = walls->next;
    ASSERT_NE(nullptr, curve);
    // One batch per material: the walls and the patch.
    EXPECT_EQ(nullptr, curve->next);
    if (strcmp(walls->shader->name, "textures/wall")) std::swap(walls, curve);
    EXPECT_STREQ("textures/wall", walls->shader->name);
    ASSERT_NE(nullptr, walls->lightMesh);
    EXPECT_EQ(6 * 2 * 3, walls->lightMesh->numIndexes);
    EXPECT_EQ(6 * 4, walls->lightMesh->numVerts);
    EXPECT_EQ(-1, walls->lightMesh->lightmapNum);
    for (const staticInteraction_t* ia = inside.firstInteraction; ia; ia = ia->next)
        EXPECT_EQ(1, ia->batched);
    // Below the floor nothing faces the light: the floor's back is turned.
    const trStaticLight_t& under = w.lights[1];
    EXPECT_TRUE(Reaches(under, 0));
    EXPECT_EQ(nullptr, under.firstBatch);
    const faceSurface_t* floor = reinterpret_cast<const faceSurface_t*>(w.surfaces[0].data);
    EXPECT_EQ(0, w.triangles[floor->firstTriangle].facingFlag);
}

// Shadows need the renderer's shadow cvars: "cg_shadows" above 1.
class WorldShadowBatches : public WorldInteractions {
protected:
    void SetUp() override {
        WorldInteractions::SetUp();
        refImports_t imports = RendererTest::EngineImports();
        ASSERT_NE(GetRefAPI(REF_API_VERSION, &imports), nullptr);
        R_Register();
        saved_ = cg_shadows->integer;
        // A latched cvar: the renderer reads the value it started with.
        cg_shadows->integer = 2;
        R_SetWorldMaterialFinder(&LitMaterials);
    }
    void TearDown() override {
        cg_shadows->integer = saved_;
        WorldInteractions::TearDown();
    }
    static int ShadowBatches(const trStaticLight_t& l, int side = -1) {
        int n = 0;
        for (const staticLightBatch_t* b = l.firstBatch; b; b = b->next) {
            if (b->shadowMesh && (side < 0 || b->cubeSide == (1 << side))) n++;
        }
        return n;
    }
    int saved_ = 1;
};

TEST_F(WorldShadowBatches, OpaqueMaterialsShareACasterMeshAlphaTestedOnesHaveTheirOwn) {
    const std::string projected = Light("\"origin\" \"0 0 0\"\n\"light_target\" \"0 0 -300\"\n"
                                        "\"light_right\" \"100 0 0\"\n\"light_up\" \"0 100 0\"\n"
                                        "\"noradiosity\" \"1\"\n");
    LoadRoom(projected);
    const trStaticLight_t& l = World().lights[0];
    // The floor and the patch under the light: two opaque materials, one mesh.
    EXPECT_EQ(1, ShadowBatches(l));

    R_InitWorldState();
    const_cast<worldMaterial_t*>(LitMaterials("textures/curve", SHADER_3D_STATIC, 0))->alphaTest = true;
    LoadRoom(projected);
    EXPECT_EQ(2, ShadowBatches(World().lights[0]));
    const_cast<worldMaterial_t*>(LitMaterials("textures/curve", SHADER_3D_STATIC, 0))->alphaTest = false;

    // A two-sided opaque material does not join a one-sided one's mesh,
    // which is drawn with one culling for all of it.
    R_InitWorldState();
    const_cast<worldMaterial_t*>(LitMaterials("textures/curve", SHADER_3D_STATIC, 0))->cullType = CT_TWO_SIDED;
    LoadRoom(projected);
    EXPECT_EQ(2, ShadowBatches(World().lights[0]));
    const_cast<worldMaterial_t*>(LitMaterials("textures/curve", SHADER_3D_STATIC, 0))->cullType = CT_FRONT_SIDED;

    // No shadows from a light that casts none.
    R_InitWorldState();
    LoadRoom(Light("\"origin\" \"0 0 0\"\n\"light\" \"300\"\n\"noradiosity\" \"1\"\n\"noshadows\" \"1\"\n"));
    EXPECT_EQ(0, ShadowBatches(World().lights[0]));
}

TEST_F(WorldShadowBatches, OmniLightsCastPerCubeSide) {
    // Near the floor: the floor lies in the -z pyramid and the four sides',
    // the ceiling in +z's and theirs.
    LoadRoom(Light("\"origin\" \"0 0 -200\"\n\"light\" \"600\"\n\"noradiosity\" \"1\"\n"));
    const world_t& w = World();
    const trStaticLight_t& l = w.lights[0];
    const staticInteraction_t* floor = nullptr;
    const staticInteraction_t* ceiling = nullptr;
    for (const staticInteraction_t* ia = l.firstInteraction; ia; ia = ia->next) {
        if (ia->surface == &w.surfaces[0]) floor = ia;
        if (ia->surface == &w.surfaces[1]) ceiling = ia;
    }
    ASSERT_TRUE(floor && ceiling);
    EXPECT_TRUE(floor->cubeSideBits & (1 << 5));
    EXPECT_FALSE(floor->cubeSideBits & (1 << 4));
    EXPECT_TRUE(ceiling->cubeSideBits & (1 << 4));
    EXPECT_FALSE(ceiling->cubeSideBits & (1 << 5));
    for (int side = 0; side < 6; side++)
        EXPECT_GE(ShadowBatches(l, side), 1) << side;
    for (const staticLightBatch_t* b = l.firstBatch; b; b = b->next) {
        if (b->shadowMesh) EXPECT_FLOAT_EQ(0, b->shadowMesh->bounds[1][0]);
    }
}

} // namespace
