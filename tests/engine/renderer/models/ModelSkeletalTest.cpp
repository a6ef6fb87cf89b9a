// MD5 meshes and IQM models: the records of good files, the refusals of
// broken ones (a warning and the MD3 fallback, or a drop), the vertex-buffer
// surfaces cut to a bone budget, and the registry's dispatch by content.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/models/SkeletalTestSupport.h"

#include "engine/core/LegacyString.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_queries.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/tr_local.h"
#include "support/IqmWriter.h"
#include "support/Md5Writer.h"

namespace {

using TestSupport::IqmFile;
using TestSupport::Md5MeshFile;

// Loads MD5 and IQM models from bytes built in memory, mostly by calling R_LoadMD5 or R_LoadIQM on
// a freshly allocated model, and checks the records behind the model's data pointer. A typical
// test takes a small valid triangle file, changes it, and expects a load, a refusal with a
// warning, or a drop. Loops over whole files call Reset() before the next model, so that no case
// sees the models of the one before. The bone budget of a surface is read from the global
// glConfig2, which the fixture saves and puts back so that a test may change it.
class ModelSkeletal : public SkeletalTest {
protected:
    void SetUp() override {
        SkeletalTest::SetUp();
        savedBones_ = glConfig2.maxVertexSkinningBones;
    }
    void TearDown() override {
        glConfig2.maxVertexSkinningBones = savedBones_;
        SkeletalTest::TearDown();
    }
    static model_t* NewModel() { return R_AllocModel(); }
    // The cast is unchecked: it holds only after R_LoadMD5 has succeeded on this model. IQM()
    // below has the same condition with R_LoadIQM.
    static const md5Model_t* MD5(const model_t* m) { return static_cast<const md5Model_t*>(m->data[0]); }
    static const iqmModel_t* IQM(const model_t* m) { return static_cast<const iqmModel_t*>(m->data[0]); }
    int savedBones_ = 0;
};

// Changes the first occurrence only. A pattern that is not in the text fails the test, as
// otherwise a change in the writer's layout would quietly leave a case running on the unbroken
// file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// ---- MD5 ------------------------------------------------------------------------

TEST_F(ModelSkeletal, MD5BindPoseIsWeightedJointOffsetsScaledIntoUnitRange) {
    Md5MeshFile f = TestSupport::Md5Triangle(8);
    // The joint turned a quarter about z (w derived negative: -sqrt(0.5)) and moved.
    const float h = std::sqrt(0.5f);
    // The file stores only x, y and z of the rotation; the loader works out w, which is why three
    // numbers are given here.
    f.joints[0].origin = {2, 0, 0};
    f.joints[0].quat = {0, 0, h};
    model_t* model = NewModel();
    ASSERT_TRUE(R_LoadMD5(model, f.Text(), "models/a.md5mesh"));
    EXPECT_EQ(model->type, MODEL_MD5);
    EXPECT_EQ(model->dataSize, 80);
    const md5Model_t* md5 = MD5(model);
    ASSERT_EQ(md5->numJoints, 1);
    EXPECT_STREQ(md5->joints[0].name, "root");
    EXPECT_NEAR(md5->joints[0].rotation[3], -h, 1e-6);
    ASSERT_EQ(md5->numMeshes, 1);
    const md5Mesh_t& mesh = md5->meshes[0];
    EXPECT_EQ(mesh.surfaceType, SF_MD5);
    EXPECT_STREQ(mesh.shaderName, "models/test/skin");
    ASSERT_EQ(mesh.numVerts, 3u);
    // q = (0, 0, h, -h) turns (8, 0, 0) to (0, -8, 0) (a quarter the other way,
    // w being negative) and (0, 8, 0) to (8, 0, 0); then the origin is added.
    const float expected[3][3] = {{2, 0, 0}, {2, -8, 0}, {10, 0, 0}};
    // The scale is the largest absolute coordinate of the bind pose: x runs from 2 to 10 and y
    // from -8 to 0, so it is 10. The bounds stay in model units.
    EXPECT_FLOAT_EQ(md5->internalScale, 10);
    EXPECT_FLOAT_EQ(md5->bounds[0][1], -8);
    EXPECT_FLOAT_EQ(md5->bounds[1][0], 10);
    // Positions are stored divided by the scale, so they are multiplied by 10 before the
    // comparison: the third vertex is stored as (1, 0, 0) and stands for (10, 0, 0).
    for (int v = 0; v < 3; v++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(mesh.verts[v].position[k] * 10, expected[v][k], 1e-4) << v << k;
    EXPECT_EQ(mesh.verts[1].boneIndexes[0], 0);
    EXPECT_FLOAT_EQ(mesh.verts[1].boneWeights[0], 1);
    // The vertex has a single weight; the slots after it have to read as zero, not as leftover
    // memory.
    EXPECT_EQ(mesh.verts[1].boneWeights[1], 0);
    // A flat triangle: every vertex normal is the face normal, unit length.
    for (int v = 0; v < 3; v++) EXPECT_NEAR(std::fabs(mesh.verts[v].normal[2]), 1, 1e-5);
}

TEST_F(ModelSkeletal, MD5RotationWIsDerivedFromXYZ) {
    // w is minus the square root of 1 - x² - y² - z². For x = 0.6 that is -sqrt(0.64) = -0.8. For
    // x = y = 0.8 the remainder is 1 - 1.28, below zero, and w becomes 0 instead of NaN.
    const struct {
        float x, y, z, w;
    } cases[] = {{0, 0, 0, -1}, {0.6f, 0, 0, -0.8f}, {0.8f, 0.8f, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        Reset();
        Md5MeshFile f = TestSupport::Md5Triangle();
        f.joints[0].quat = {c.x, c.y, c.z};
        model_t* model = NewModel();
        ASSERT_TRUE(R_LoadMD5(model, f.Text(), "models/a.md5mesh"));
        EXPECT_NEAR(MD5(model)->joints[0].rotation[3], c.w, 1e-6);
    }
}

TEST_F(ModelSkeletal, MD5BrokenFilesAreRefusedWithTheirWarning) {
    const std::string good = TestSupport::Md5Triangle().Text();
    Md5MeshFile noBones = TestSupport::Md5Triangle();
    noBones.numJoints = 0;
    Md5MeshFile manyBones = TestSupport::Md5Triangle();
    // One above the limit; a file with exactly 256 joints loads, as MD5ParentsAreKeptInEightBits
    // shows.
    manyBones.numJoints = 257;
    Md5MeshFile noMeshes = TestSupport::Md5Triangle();
    noMeshes.numMeshes = 0;
    Md5MeshFile badTri = TestSupport::Md5Triangle();
    // The mesh has the vertices 0 to 2, so 3 is the first index out of range. The weight range and
    // the joint below are likewise wrong by the smallest step.
    badTri.meshes[0].tris[0][1] = 3;
    Md5MeshFile badRange = TestSupport::Md5Triangle();
    badRange.meshes[0].verts[2].firstWeight = 3;
    Md5MeshFile badJoint = TestSupport::Md5Triangle();
    badJoint.meshes[0].weights[1].joint = 1;
    Md5MeshFile version = TestSupport::Md5Triangle();
    version.version = 11;
    // The cases go through the file from its head to its last section, each with one fault, so
    // that the warning names that fault and not an earlier one. Keywords compare without case: the
    // writer's "numverts" satisfies the expected 'numVerts'. With "numweights 4" the parser looks
    // for a fourth weight and meets the closing brace.
    ExpectRefused({
        {version.Text(), "R_LoadMD5: models/a.md5mesh has wrong version (11 should be 10)"},
        {Replace(good, "numJoints", "numBones"), "expected 'numJoints' found 'numBones' in model 'models/a.md5mesh'"},
        {noBones.Text(), "R_LoadMD5: 'models/a.md5mesh' has no bones"},
        {manyBones.Text(), "R_LoadMD5: 'models/a.md5mesh' has more than 256 bones (257)"},
        {Replace(good, "numMeshes", "meshes"), "expected 'numMeshes' found 'meshes'"},
        {Replace(good, "joints {", "bones {"), "expected 'joints' found 'bones'"},
        {Replace(good, "joints {", "joints ("), "expected '{' found '('"},
        {Replace(good, "-1 ( ", "-1 [ "), "expected '(' found '['"},
        {Replace(good, " ) ( ", " ] ( "), "expected ')' found ']'"},
        {Replace(good, "}\n\nmesh", "]\n\nmesh"), "expected '}' found ']'"},
        {noMeshes.Text(), "R_LoadMD5: 'models/a.md5mesh' has no surfaces"},
        {Replace(good, "mesh {", "surface {"), "expected 'mesh' found 'surface'"},
        {Replace(good, "shader", "material"), "expected 'shader' found 'material'"},
        {Replace(good, "numverts", "verts"), "expected 'numVerts' found 'verts'"},
        {Replace(good, "vert 1", "vertex 1"), "expected 'vert' found 'vertex'"},
        {Replace(good, "numtris", "tris"), "expected 'numTris' found 'tris'"},
        {Replace(good, "tri 0", "triangle 0"), "expected 'tri' found 'triangle'"},
        {Replace(good, "numweights", "weights"), "expected 'numWeights' found 'weights'"},
        {Replace(good, "weight 2", "w 2"), "expected 'weight' found 'w'"},
        {Replace(good, "numweights 3", "numweights 4"), "expected 'weight' found '}'"},
        {badTri.Text(), "has a triangle index 3 outside the 3 vertices of surface 0"},
        {badRange.Text(), "has vertex 2 with weights outside the 3 weights of surface 0"},
        {badJoint.Text(), "has weight 1 on joint 1 of only 1"},
    }, [](model_t* model, const std::string& text) { return R_LoadMD5(model, text, "models/a.md5mesh"); });
}

TEST_F(ModelSkeletal, MD5LimitsAreDropErrors) {
    // These faults end in a drop, not in a false return, so the load runs inside DropMessage and
    // the whole message is compared. The counts are one past their limits (5 weights, 10001
    // vertices, 20001 triangles); a negative vertex count gets the same message as one too large.
    Md5MeshFile parent = TestSupport::Md5Triangle();
    parent.joints[0].parent = 1;
    Md5MeshFile weights = TestSupport::Md5Triangle();
    weights.meshes[0].verts[1].numWeights = 5;
    const std::string good = TestSupport::Md5Triangle().Text();
    const struct {
        std::string text, drop;
    } cases[] = {
        {parent.Text(), "R_LoadMD5: 'models/a.md5mesh' has bone 'root' with bad parent index 1 while numBones is 1"},
        {Replace(good, "numverts 3", "numverts 10001"),
         "R_LoadMD5: 'models/a.md5mesh' has more than 10000 verts on a surface (10001)"},
        {Replace(good, "numverts 3", "numverts -1"),
         "R_LoadMD5: 'models/a.md5mesh' has more than 10000 verts on a surface (-1)"},
        {weights.Text(), "R_LoadMD5: vertex 1 requires more than 4 weights on surface (0) in model 'models/a.md5mesh'"},
        {Replace(good, "numtris 1", "numtris 20001"),
         "R_LoadMD5: 'models/a.md5mesh' has more than 20000 triangles on a surface (20001)"},
    };
    for (const auto& c : cases) {
        Reset();
        model_t* model = NewModel();
        EXPECT_EQ(TestSupport::DropMessage([&] { R_LoadMD5(model, c.text, "models/a.md5mesh"); }), c.drop);
    }
}

TEST_F(ModelSkeletal, MD5ParentsAreKeptInEightBits) {
    Md5MeshFile f = TestSupport::Md5Triangle();
    // With the root this makes 256 joints, the most a file may have. They form a chain, each on
    // the joint before it, except the last, which hangs on 200.
    for (int i = 1; i < 256; i++) f.joints.push_back({"j" + std::to_string(i), i == 255 ? 200 : i - 1});
    model_t* model = NewModel();
    ASSERT_TRUE(R_LoadMD5(model, f.Text(), "models/a.md5mesh"));
    EXPECT_EQ(MD5(model)->numJoints, 256);
    // The parent is held in a signed byte, so 200 reads back as 200 - 256 = -56. Joint numbers
    // found by name are not narrowed: "J200" still gives 200.
    EXPECT_EQ(MD5(model)->joints[255].parentIndex, -56);
    EXPECT_EQ(RE_BoneIndex(model->index, "J200"), 200);
    EXPECT_EQ(RE_BoneIndex(model->index, "nothere"), -1);
}

// Two triangles of one-weight vertexes, the first on joint 0, the second on
// joint 1: the bone budget decides whether they share a surface.
TEST_F(ModelSkeletal, MD5SurfacesAreCutToTheBoneBudget) {
    Md5MeshFile f = TestSupport::Md5Triangle();
    f.joints.push_back({"arm", 0, {0, 0, 4}, {0, 0, 0}});
    f.joints.push_back({"hand", 1, {0, 0, 8}, {0, 0, 0}});
    TestSupport::Md5Mesh& m = f.meshes[0];
    // The third number of a vertex is its first weight and the fourth its weight count, so vertex
    // n uses weight n alone. Weights 0 to 2 lie on joint 0 and 3 to 5 on joint 1.
    m.verts = {{0, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}, {0, 0, 3, 1}, {1, 0, 4, 1}, {0, 1, 5, 1}};
    m.weights = {{0, 1, {0, 0, 0}}, {0, 1, {8, 0, 0}}, {0, 1, {0, 8, 0}},
                 {1, 1, {0, 0, 0}}, {1, 1, {8, 0, 0}}, {1, 1, {0, 8, 0}}};
    m.tris = {{0, 2, 1}, {3, 5, 4}};
    const struct {
        int bones, surfaces;
        std::vector<int> joints; // of each surface, in slot order
    } cases[] = {{2, 2, {0, 1}}, {3, 1, {0, 1}}};
    // The two triangles use two joints together, yet a budget of 2 still splits them; only a
    // budget of 3 lets them share a surface.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bones);
        Reset();
        glConfig2.maxVertexSkinningBones = c.bones;
        model_t* model = NewModel();
        ASSERT_TRUE(R_LoadMD5(model, f.Text(), "models/a.md5mesh"));
        const md5Model_t* md5 = MD5(model);
        ASSERT_EQ(md5->numVBOSurfaces, c.surfaces);
        if (c.surfaces == 2) {
            for (int s = 0; s < 2; s++) {
                EXPECT_EQ(md5->vboSurfaces[s]->surfaceType, SF_VBO_MD5MESH);
                EXPECT_EQ(md5->vboSurfaces[s]->numBoneRemap, 1);
                // boneRemapInverse leads from a surface's slot to the model's joint, so slot 0 is
                // joint 0 in the first surface and joint 1 in the second. boneRemap, checked
                // below, goes the other way, from joint to slot.
                EXPECT_EQ(md5->vboSurfaces[s]->boneRemapInverse[0], c.joints[s]);
                EXPECT_EQ(md5->vboSurfaces[s]->numIndexes, 3);
            }
        } else {
            EXPECT_EQ(md5->vboSurfaces[0]->numBoneRemap, 2);
            EXPECT_EQ(md5->vboSurfaces[0]->boneRemap[1], 1);
            EXPECT_EQ(md5->vboSurfaces[0]->numIndexes, 6);
            EXPECT_EQ(md5->vboSurfaces[0]->numVerts, 6);
        }
    }
    // A triangle over three joints never fits two bones: it is left out, the other is kept.
    m.weights[3].joint = 0;
    // Weight 5 stays on joint 1, so the second triangle now touches the joints 0, 2 and 1.
    m.weights[4].joint = 2;
    Reset();
    glConfig2.maxVertexSkinningBones = 2;
    LogCapture log;
    model_t* model = NewModel();
    ASSERT_TRUE(R_LoadMD5(model, f.Text(), "models/a.md5mesh"));
    // Leaving out a triangle is only a warning: the load still succeeds, and the one surface holds
    // the 3 indexes of the first triangle.
    EXPECT_TRUE(log.Has("R_LoadMD5: could not add triangles to a remaining VBO surfaces for model 'models/a.md5mesh'"));
    ASSERT_EQ(MD5(model)->numVBOSurfaces, 1);
    EXPECT_EQ(MD5(model)->vboSurfaces[0]->numIndexes, 3);
}

TEST_F(ModelSkeletal, RegistryLoadsByContentAndFallsBackToMD3) {
    Md5MeshFile broken = TestSupport::Md5Triangle();
    broken.numMeshes = 0;
    Files({{"models/a.md5mesh", TestSupport::Md5Triangle().Text()},
           {"models/b.md5mesh", broken.Text()},
           {"models/c.iqm", TestSupport::IqmTriangle().Bytes()},
           {"models/d.iqm", TestSupport::Md5Triangle().Text()}});
    int a = RE_RegisterModel("models/a.md5mesh");
    ASSERT_GT(a, 0);
    EXPECT_EQ(R_GetModelByHandle(a)->type, MODEL_MD5);
    {
        LogCapture log;
        // The refused MD5 text goes on to the MD3 loader, which cannot read it either, so the name
        // ends with handle 0. The first loader's warning must still be logged.
        EXPECT_EQ(RE_RegisterModel("models/b.md5mesh"), 0);
        EXPECT_TRUE(log.Has("has no surfaces"));
    }
    int c = RE_RegisterModel("models/c.iqm");
    ASSERT_GT(c, 0);
    EXPECT_EQ(R_GetModelByHandle(c)->type, MODEL_IQM);
    // An MD5 text under an IQM name is read by its content.
    int d = RE_RegisterModel("models/d.iqm");
    ASSERT_GT(d, 0);
    EXPECT_EQ(R_GetModelByHandle(d)->type, MODEL_MD5);
    vec3_t mins, maxs;
    // The bounds go through the per-type query table, so this also shows that the IQM entry gives
    // model units and not the scaled positions.
    R_ModelBounds(c, mins, maxs);
    EXPECT_FLOAT_EQ(maxs[0], 8);
    EXPECT_FLOAT_EQ(maxs[1], 8);
}

// ---- IQM ------------------------------------------------------------------------

TEST_F(ModelSkeletal, IQMGoodFileFillsOneBlock) {
    IqmFile f = TestSupport::IqmTriangle(8);
    // The arm sits at (0, 0, 4) on the root, is turned a quarter about z and has scale 2; the hand
    // is given relative to it, so its pose depends on all three.
    f.joints.push_back({"arm", 0, {0, 0, 4}, {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {2, 2, 2}});
    f.joints.push_back({"hand", 1, {1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
    f.vertexes[1].blendIndexes = {1, 2, 0, 0};
    f.vertexes[1].blendWeights = {10, 100, 100, 0};
    f.vertexes[2].blendWeights = {0, 0, 0, 0};
    f.vertexes[2].st = {0.5f, -2};
    model_t* model = NewModel();
    ASSERT_TRUE(R_LoadIQM(model, f.Bytes(), "models/m.iqm"));
    const iqmModel_t* iqm = IQM(model);
    EXPECT_EQ(model->type, MODEL_IQM);
    EXPECT_EQ(iqm->numVertexes, 3);
    EXPECT_EQ(iqm->numTriangles, 1);
    EXPECT_EQ(iqm->numJoints, 3);
    EXPECT_EQ(iqm->numAnims, 0);
    EXPECT_EQ(iqm->anims, nullptr);
    // The largest coordinate is 8, so vertex 1 at x = 8 is stored as 1.
    EXPECT_FLOAT_EQ(iqm->internalScale, 8);
    EXPECT_FLOAT_EQ(iqm->positions[1][0], 1);
    // Two half floats per vertex: entries 4 and 5 are vertex 2, where 0.5 is 0x3800 and -2 is
    // 0xC000.
    EXPECT_EQ(iqm->texCoords[4], 0x3800);
    EXPECT_EQ(iqm->texCoords[5], 0xC000);
    // Weights: the first byte makes them sum to 255.
    EXPECT_EQ(iqm->blendWeights[4], 55);
    EXPECT_EQ(iqm->blendWeights[5], 100);
    EXPECT_EQ(iqm->blendWeights[8], 255);
    EXPECT_EQ(iqm->triangles[1], 2);
    ASSERT_EQ(iqm->numSurfaces, 1);
    EXPECT_EQ(iqm->surfaces[0].surfaceType, SF_IQM);
    EXPECT_STREQ(iqm->surfaces[0].name, "body");
    EXPECT_EQ(iqm->surfaces[0].num_vertexes, 3);
    EXPECT_EQ(iqm->surfaces[0].vbo, nullptr);
    // Bitangent = normal x tangent x w: (0, 0, 1) x (1, 0, 0) = (0, 1, 0).
    EXPECT_FLOAT_EQ(iqm->bitangents[0][1], 1);
    // Bind poses in model space: the hand sits at arm + 2 x (arm's rotation of (1, 0, 0)).
    EXPECT_EQ(iqm->jointParents[2], 1);
    // The quarter turn takes (1, 0, 0) to (0, 1, 0), scale 2 makes it (0, 2, 0), and the arm's
    // origin gives (0, 2, 4). Scales multiply: 2 x 1 = 2.
    const transform_t& hand = iqm->joints[2];
    EXPECT_NEAR(hand.trans[0], 0, 1e-5);
    EXPECT_NEAR(hand.trans[1], 2, 1e-5);
    EXPECT_NEAR(hand.trans[2], 4, 1e-5);
    EXPECT_FLOAT_EQ(hand.scale, 2);
    EXPECT_NEAR(hand.rot[2], std::sqrt(0.5f), 1e-6);
    EXPECT_EQ(RE_BoneIndex(model->index, "HAND"), 2);
}

TEST_F(ModelSkeletal, IQMAnimationsArePosesOfEveryFrameRegisteredByName) {
    IqmFile f = TestSupport::IqmTriangle();
    // One pose per joint: translation x and rotation z animated.
    TestSupport::IqmPose pose;
    // Bit n of the mask marks channel n as animated, so bits 0 and 5 go with scales[0] and
    // scales[5]. A frame holds one number for each marked channel, in channel order.
    pose.mask = 0x1 | 0x20;
    pose.scales[0] = 0.5f;
    pose.scales[5] = 0.001f;
    f.poses = {pose};
    f.frames = {{2, 0}, {4, 500}};
    f.bounds = {{-1, -1, -1, 1, 1, 1}, {-2, -2, -2, 2, 2, 2}};
    f.anims = {{"idle", 0, 2, 24.9f, 1}};
    model_t* model = NewModel();
    // Calling the loader directly skips the registry, which would have set the name, so it is put
    // in by hand.
    Q_strncpyz(model->name, "models/m.iqm", sizeof(model->name));
    ASSERT_TRUE(R_LoadIQM(model, f.Bytes(), "models/m.iqm"));
    const iqmModel_t* iqm = IQM(model);
    ASSERT_EQ(iqm->numAnims, 1);
    const iqmAnimData_t& anim = iqm->anims[0];
    EXPECT_STREQ(anim.name, "idle");
    EXPECT_EQ(anim.numFrames, 2);
    // The rate is cut to a whole number, not rounded: 24.9 gives 24.
    EXPECT_EQ(anim.frameRate, 24);
    EXPECT_EQ(anim.flags, 1);
    // Frame value times channel scale: 4 x 0.5 = 2 and 500 x 0.001 = 0.5. The rotation is kept as
    // it comes, not normalised, so w is still 1 beside z = 0.5.
    EXPECT_FLOAT_EQ(anim.poses[1].trans[0], 2);
    EXPECT_FLOAT_EQ(anim.poses[1].rot[2], 0.5f);
    EXPECT_FLOAT_EQ(anim.poses[1].rot[3], 1);
    // Six floats per frame, mins before maxs, so entry 6 + 3 is the largest x of frame 1.
    EXPECT_FLOAT_EQ(anim.bounds[6 + 3], 2);
    int whole = RE_RegisterAnimation("models/m.iqm");
    // A name may join the file and one animation with a colon, and case does not matter. Both
    // forms reach the same data but get handles of their own.
    int joined = RE_RegisterAnimation("MODELS/M.IQM:IDLE");
    EXPECT_GT(whole, 0);
    EXPECT_GT(joined, 0);
    EXPECT_NE(whole, joined);
    EXPECT_EQ(RE_AnimNumFrames(joined), 2);
    EXPECT_EQ(RE_AnimFrameRate(whole), 24);
}

TEST_F(ModelSkeletal, IQMBrokenFilesAreRefusedWithTheirWarning) {
    using F = IqmFile;
    const std::string good = TestSupport::IqmTriangle().Bytes();
    // Each call changes a fresh copy of the good file at one place, so the rest stays valid and
    // the faults do not add up.
    auto poke = [&](size_t at, int32_t value) {
        std::string bytes = good;
        F::PutInt(bytes, at, value);
        return bytes;
    };
    auto pokeFloat = [&](size_t at, float value) {
        std::string bytes = good;
        F::PutFloat(bytes, at, value);
        return bytes;
    };
    // Section offsets come from the header of the written file, so the pokes below still hit their
    // fields when the writer's layout moves.
    const int32_t joints = F::GetInt(good, F::OFS_JOINTS), meshes = F::GetInt(good, F::OFS_MESHES);
    const int32_t arrays = F::GetInt(good, F::OFS_VERTEXARRAYS), tris = F::GetInt(good, F::OFS_TRIANGLES);
    IqmFile unterminated = TestSupport::IqmTriangle();
    std::string badText = unterminated.Bytes();
    // Overwrites the terminator that closes the text section, so the last name would run on past
    // its end.
    badText[F::GetInt(badText, F::OFS_TEXT) + F::GetInt(badText, F::NUM_TEXT) - 1] = 'x';
    IqmFile shortPositions = TestSupport::IqmTriangle();
    // The array has 3 vertexes x 3 components x 1 byte = 9 bytes, so its size is consistent and
    // only the format can be at fault. The 12 bytes of the next one are 3 x 2 x 2.
    shortPositions.extraArrays = {{0, 1, 3, std::string(9, '\0')}};
    IqmFile halves = TestSupport::IqmTriangle();
    halves.extraArrays = {{1, 6, 2, std::string(12, '\0')}};
    IqmFile poses = TestSupport::IqmTriangle();
    poses.poses.resize(2);
    poses.frames = {{}};
    IqmFile anim = TestSupport::IqmTriangle();
    anim.poses.resize(1);
    anim.frames = {{}};
    // The animation starts at frame 0 and wants 2 frames where the file has 1.
    anim.anims = {{"run", 0, 2}};
    IqmFile blend = TestSupport::IqmTriangle();
    blend.vertexes[2].blendIndexes = {0, 1, 0, 0};
    IqmFile self = TestSupport::IqmTriangle();
    // The new joint is number 1 and names itself as parent. The number is in range, but a parent
    // has to come before its child, as poses are built from the parent's finished one.
    self.joints.push_back({"b", 1});
    // 123 bytes are one short of the IQM header. A count of 0 is refused for vertex arrays and
    // meshes with the wording for negative counts. In a joint record the parent is at byte 4 and
    // the scale at bytes 36 to 47, so joints + 40 makes the y scale 2.
    ExpectRefused({
        {good.substr(0, 123), "R_LoadIQModel: file size of models/m.iqm is too small."},
        {"INTERQUAKEMODEX" + good.substr(15), "R_LoadIQModel: file models/m.iqm doesn't contain an IQM header."},
        {poke(F::VERSION, 1), "is a unsupported IQM version (1), only version 2 is supported."},
        {poke(F::FILESIZE, static_cast<int32_t>(good.size()) + 1), "has an invalid file size"},
        {poke(F::NUM_VERTEXARRAYS, 0), "has a negative count in the vertexarray section (0)."},
        {poke(F::OFS_VERTEXARRAYS, -4), "has a negative offset to the vertexarray section (-4)."},
        {poke(F::OFS_TRIANGLES, static_cast<int32_t>(good.size()) + 4), "offset behind the end of file to the triangle"},
        {poke(F::NUM_TRIANGLES, 1000), "has the section triangle exceeding the end of file"},
        {poke(F::NUM_MESHES, 0), "has a negative count in the mesh section (0)."},
        {poke(arrays + 12, 5), "contains an invalid vertexarray size."},
        {poke(arrays + 8, 2), "uses an unsupported vertex format."},
        {shortPositions.Bytes(), "uses an unsupported vertex format."},
        {halves.Bytes(), "uses an unsupported vertex format."},
        {poke(meshes + 12, 4), "contains an invalid mesh."},
        {poke(meshes + 16, 1), "contains an invalid mesh."},
        {poke(meshes + 4, 100000), "contains an invalid mesh."},
        {poke(joints + 4, 1), "contains an invalid joint."},
        {poke(joints + 4, -2), "contains an invalid joint."},
        {pokeFloat(joints + 40, 2), "contains an invalid scale: 1.000000 2.000000 1.000000"},
        {pokeFloat(joints + 36, -1), "contains an invalid scale"},
        {self.Bytes(), "contains an invalid parent joint number."},
        {badText, "has a text section that does not end its last name."},
        {poses.Bytes(), "has 2 poses for 1 joints."},
        {anim.Bytes(), "contains an invalid animation."},
        {blend.Bytes(), "blends vertex 2 with joint 1 of only 1."},
        {poke(tris + 4, 3), ""},
    }, [](model_t* model, const std::string& bytes) { return R_LoadIQM(model, bytes, "models/m.iqm"); });
}

TEST_F(ModelSkeletal, IQMEdgesThatLoad) {
    IqmFile custom = TestSupport::IqmTriangle();
    custom.extraArrays = {{9, 1, 4, std::string(12, '\x7f')}};
    IqmFile halfScale = TestSupport::IqmTriangle();
    // Joint scales need not be exactly equal: 1.5 beside 1 loads, while 2 beside 1 is refused in
    // the test above.
    halfScale.joints[0].scale = {1, 1.5f, 1};
    IqmFile bare = TestSupport::IqmTriangle();
    bare.joints.clear();
    bare.blendArrays = false;
    for (const IqmFile* f : {&custom, &halfScale, &bare}) {
        Reset();
        model_t* model = NewModel();
        EXPECT_TRUE(R_LoadIQM(model, f->Bytes(), "models/m.iqm"));
    }
    // Reset() leaves only the bad model, so handle 1 is the model of the last pass, the bare one.
    // A file added after it in the loop would break these two checks.
    EXPECT_EQ(IQM(R_GetModelByHandle(1))->blendIndexes, nullptr);
    EXPECT_EQ(IQM(R_GetModelByHandle(1))->numJoints, 0);
    // A frame rate no int holds is 0, not an undefined conversion.
    IqmFile fast = TestSupport::IqmTriangle();
    fast.frames = {{}};
    fast.anims = {{"fast", 0, 1, 1e20f}, {"nan", 0, 1, std::nanf("")}};
    Reset();
    model_t* model = NewModel();
    ASSERT_TRUE(R_LoadIQM(model, fast.Bytes(), "models/fast.iqm"));
    EXPECT_EQ(IQM(model)->anims[0].frameRate, 0);
    EXPECT_EQ(IQM(model)->anims[1].frameRate, 0);
}

} // namespace
