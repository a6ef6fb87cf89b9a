// Animated model surfaces tessellated on the CPU: MD3 frames blended by the
// entity's back-lerp, MD5 and IQM vertexes skinned by an absolute skeleton,
// each vertex against the position computed here.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/Hunk.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "support/Drops.h"
#include "support/IqmWriter.h"
#include "support/Md3Writer.h"
#include "support/Md5Writer.h"

namespace {

class ModelSurfaces : public ::testing::Test {
protected:
    void SetUp() override {
        static std::vector<unsigned char> block(16u << 20);
        Hunk::UseBlock(block.data(), block.size());
        Hunk_Clear();
        R_InitModels();
        R_InitAnimations();
        TestSupport::SpaceOutDrops();
        // The tessellator writes into arrays of the test's own.
        saved_ = tess;
        savedVBO_ = glstate.currentVBO;
        savedIBO_ = glstate.currentIBO;
        savedEntity_ = backEnd.currentEntity;
        glstate.currentVBO = nullptr;
        glstate.currentIBO = nullptr;
        tess.verts = verts_.data();
        tess.indexes = indexes_.data();
        tess.numVertexes = tess.numIndexes = 0;
        tess.attribBits = 0;
        tess.skipTangentSpaces = false;
        tess.buildingStaticWorld = false;
        entity_ = trRefEntity_t{};
        entity_.e.skeleton.scale = 1;
        backEnd.currentEntity = &entity_;
    }
    void TearDown() override {
        tess = saved_;
        glstate.currentVBO = savedVBO_;
        glstate.currentIBO = savedIBO_;
        backEnd.currentEntity = savedEntity_;
        R_InitModels();
        R_InitAnimations();
        Hunk_Clear();
        Hunk::Shutdown();
    }
    void ExpectVertex(int v, float x, float y, float z, float tolerance = 1e-4f) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(tess.verts[v].xyz[0], x, tolerance);
        EXPECT_NEAR(tess.verts[v].xyz[1], y, tolerance);
        EXPECT_NEAR(tess.verts[v].xyz[2], z, tolerance);
    }
    // Bone 0 of the entity's skeleton: absolute, a quarter turn about z and moved.
    void TurnBone(int bone, const vec3_t trans) {
        refSkeleton_t& skel = entity_.e.skeleton;
        skel.type = SKEL_ABSOLUTE;
        skel.numBones = static_cast<uint16_t>(std::max<int>(skel.numBones, bone + 1));
        transform_t& t = R_SkeletonBones(&skel)[bone].t;
        const float h = std::sqrt(0.5f);
        t = {{0, 0, h, h}, {trans[0], trans[1], trans[2]}, 1};
    }

    trRefEntity_t entity_;

private:
    std::vector<shaderVertex_t> verts_ = std::vector<shaderVertex_t>(SHADER_MAX_VERTEXES);
    std::vector<uint32_t> indexes_ = std::vector<uint32_t>(SHADER_MAX_INDEXES);
    tessBuffer_t saved_;
    VBO_t* savedVBO_;
    IBO_t* savedIBO_;
    trRefEntity_t* savedEntity_;
};

TEST_F(ModelSurfaces, MD3FramesBlendByBackLerp) {
    TestSupport::Md3File f = TestSupport::Md3Triangle(2);
    f.surfaces[0].positions[3] = {0, 0, 8};
    f.surfaces[0].positions[4] = {16, 0, 8};
    f.surfaces[0].positions[5] = {0, 16, 8};
    model_t* model = R_AllocModel();
    ASSERT_TRUE(R_LoadMD3(model, 0, f.Bytes(), "models/a.md3"));
    const mdvSurface_t* surf = &static_cast<const mdvLod_t*>(model->data[0])->surfaces[0];
    // Frame 1 is (0,0,8) (16,0,8) (0,16,8), frame 0 (0,0,0) (8,0,0) (0,8,0).
    const struct {
        int frame, previous;
        float backLerp;
        float t; // the share of frame 1
    } cases[] = {
        {1, 0, 0, 1}, {1, 0, 1, 0}, {1, 0, 0.25f, 0.75f}, {0, 1, 0.25f, 0.25f}, {1, 1, 0.6f, 1}, {0, 0, 0.6f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backLerp);
        SCOPED_TRACE(c.frame);
        tess.numVertexes = tess.numIndexes = 0;
        tess.verts[0].xyz[0] = -1;
        tess.numVertexes = 1; // indexes follow the vertexes already in the batch
        entity_.e.frame = c.frame;
        entity_.e.previousFrame = c.previous;
        entity_.e.backLerp = c.backLerp;
        Tess_Surface(&surf->surfaceType);
        ASSERT_EQ(tess.numVertexes, 4);
        ASSERT_EQ(tess.numIndexes, 3);
        EXPECT_EQ(tess.indexes[0], 1u);
        ExpectVertex(1, 0, 0, 8 * c.t);
        ExpectVertex(2, 8 + 8 * c.t, 0, 8 * c.t);
        ExpectVertex(3, 0, 8 + 8 * c.t, 8 * c.t);
        EXPECT_EQ(tess.attribBits, VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT);
    }
    // Frames past the model are clamped, never read beyond it.
    tess.numVertexes = tess.numIndexes = 0;
    entity_.e.frame = entity_.e.previousFrame = 7;
    Tess_Surface(&surf->surfaceType);
    ExpectVertex(1, 16, 0, 8);
}

// Identity bones draw the bind pose scaled by the skeleton's scale; an
// absolute skeleton moves every vertex by its bone relative to the bind pose.
TEST_F(ModelSurfaces, MD5VertexesFollowTheirBones) {
    TestSupport::Md5MeshFile f = TestSupport::Md5Triangle(8);
    f.joints[0].origin = {0, 0, 4};
    model_t* model = R_AllocModel();
    ASSERT_TRUE(R_LoadMD5(model, f.Text(), "models/a.md5mesh"));
    const md5Mesh_t& mesh = static_cast<const md5Model_t*>(model->data[0])->meshes[0];
    entity_.e.skeleton.scale = 2;
    Tess_Surface(&mesh.surfaceType);
    ASSERT_EQ(tess.numVertexes, 3);
    ExpectVertex(0, 0, 0, 8);
    ExpectVertex(1, 16, 0, 8);
    ExpectVertex(2, 0, 16, 8);

    // The joint sits at (0, 0, 4) in the bind pose; turned a quarter about z
    // and moved to (1, 2, 3), a vertex p goes to turn(p - (0, 0, 4)) + (1, 2, 3).
    tess.numVertexes = tess.numIndexes = 0;
    entity_.e.skeleton.scale = 1;
    const vec3_t to = {1, 2, 3};
    TurnBone(0, to);
    Tess_Surface(&mesh.surfaceType);
    ExpectVertex(0, 1, 2, 3);
    ExpectVertex(1, 1, 10, 3);
    ExpectVertex(2, -7, 2, 3);
}

TEST_F(ModelSurfaces, IQMVertexesBlendTheirJoints) {
    TestSupport::IqmFile f = TestSupport::IqmTriangle(8);
    f.joints.push_back({"arm", 0, {0, 0, 0}});
    // Vertex 1 half on each joint; vertex 2 with file weights (0, 0, 0, 0), stored
    // as 255 on its first joint, the arm.
    f.vertexes[1].blendIndexes = {0, 1, 0, 0};
    f.vertexes[1].blendWeights = {0, 128, 0, 0};
    f.vertexes[2].blendIndexes = {1, 0, 0, 0};
    f.vertexes[2].blendWeights = {0, 0, 0, 0};
    model_t* model = R_AllocModel();
    ASSERT_TRUE(R_LoadIQM(model, f.Bytes(), "models/m.iqm"));
    const iqmSurface_t& surf = static_cast<const iqmModel_t*>(model->data[0])->surfaces[0];
    const vec3_t still = {0, 0, 0}, up = {0, 0, 4};
    TurnBone(0, still);
    R_SkeletonBones(&entity_.e.skeleton)[0].t = {{0, 0, 0, 1}, {0, 0, 0}, 1};
    TurnBone(1, up);
    Tess_Surface(&surf.surfaceType);
    ASSERT_EQ(tess.numVertexes, 3);
    ExpectVertex(0, 0, 0, 0);
    // Weights 127/255 on the root (unmoved) and 128/255 on the turned arm.
    const float a = 127.0f / 255.0f, b = 128.0f / 255.0f;
    ExpectVertex(1, a * 8, b * 8, b * 4);
    ExpectVertex(2, -8, 0, 4);
}

// A mesh whose triangle names a vertex of another mesh stays inside the
// vertexes it put into the batch.
TEST_F(ModelSurfaces, IQMMeshIndexesStayInTheirMesh) {
    TestSupport::IqmFile f = TestSupport::IqmTriangle(8);
    f.vertexes.resize(6);
    f.triangles = {{0, 2, 1}, {3, 4, 0}};
    f.meshes = {{"a", "models/test/skin", 0, 3, 0, 1}, {"b", "models/test/skin", 3, 3, 1, 1}};
    model_t* model = R_AllocModel();
    ASSERT_TRUE(R_LoadIQM(model, f.Bytes(), "models/m.iqm"));
    const iqmSurface_t& b = static_cast<const iqmModel_t*>(model->data[0])->surfaces[1];
    tess.numVertexes = 5;
    Tess_Surface(&b.surfaceType);
    ASSERT_EQ(tess.numVertexes, 8);
    ASSERT_EQ(tess.numIndexes, 3);
    EXPECT_EQ(tess.indexes[0], 5u);
    EXPECT_EQ(tess.indexes[1], 6u);
    EXPECT_EQ(tess.indexes[2], 5u);
}

} // namespace
