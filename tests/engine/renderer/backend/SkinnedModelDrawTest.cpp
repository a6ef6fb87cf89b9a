// A skinned model drawn under Xvfb: a white MD5 quad in its bind pose, then
// with its bone turned a quarter about the view axis, its pixels where the
// computed vertexes land; skinned on the CPU and by the skinning program,
// with a plain colour stage and with a lit one in a world's light grid.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/Color.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "support/ImageWriter.h"
#include "support/IqmWriter.h"
#include "support/BspWriter.h"
#include "support/Md3Writer.h"
#include "support/Md5Writer.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;

// A quad in the plane x = 0 over y 4 .. 20 and z -6 .. 6, all on the root joint.
std::string QuadModel() {
    TestSupport::Md5MeshFile f;
    f.joints = {{"root", -1, {0, 0, 0}, {0, 0, 0}}};
    TestSupport::Md5Mesh m;
    m.verts = {{0, 0, 0, 1}, {1, 0, 1, 1}, {1, 1, 2, 1}, {0, 1, 3, 1}};
    m.weights = {{0, 1, {0, 4, -6}}, {0, 1, {0, 20, -6}}, {0, 1, {0, 20, 6}}, {0, 1, {0, 4, 6}}};
    m.tris = {{0, 1, 2}, {0, 2, 3}};
    f.meshes = {m};
    return f.Text();
}

// The same quad as an IQM model on its one joint.
std::string QuadModelIQM() {
    TestSupport::IqmFile f;
    f.vertexes.resize(4);
    const float corners[4][2] = {{4, -6}, {20, -6}, {20, 6}, {4, 6}};
    for (int v = 0; v < 4; v++) f.vertexes[v].position = {0, corners[v][0], corners[v][1]};
    f.triangles = {{0, 1, 2}, {0, 2, 3}};
    f.meshes = {TestSupport::IqmMesh{}};
    f.joints = {TestSupport::IqmJoint{"root"}};
    return f.Bytes();
}

// Without and with the models' vertex buffers (GPU skinning where the driver has it).
class SkinnedModelDraw : public PakFilesRenderer, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_vboModels", GetParam() ? "1" : "0"}};
    }
    void SetUp() override {
        StartWith("skinned",
                  {{"models/quad.md5mesh", QuadModel()},
                   {"models/quad.iqm", QuadModelIQM()},
                   {"scripts/skinned.shader", Material()},
                   {"gfx/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255))},
                   {"gfx/grey.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 160, 160, 160, 255))},
                   {"maps/room.bsp", RoomWithAmbientGrid()}},
                  64 << 20);
    }
    virtual std::string Material() const { return "models/test/skin\n{\ncull none\n{\nmap $whiteimage\n}\n}\n"; }
    // The quad's colour where it is drawn, and around it.
    virtual Rgb QuadColour() const { return {255, 255, 255}; }
    virtual Rgb Background() const { return {51, 51, 51}; }
    // A room around the model whose light grid holds ambient light only.
    static std::string RoomWithAmbientGrid() {
        TestSupport::MapBuilder map = TestSupport::BoxRoomMap();
        map.AddUniformLightGrid({64, 64, 128}, TestSupport::LightGridPoint({255, 255, 255}, {0, 0, 0}, 0, 0));
        return map.Bytes();
    }
    int sceneFlags_ = RDF_NOWORLDMODEL;
    void TearDown() override {
        PakFilesRenderer::TearDown();
        Cvar_SetString("r_vboModels", nullptr);
    }
    std::vector<uint8_t> Draw(const refEntity_t& entity) {
        qhandle_t white = re->RegisterShader("gfx/white", RSF_NOMIP);
        re->BeginFrame();
        const Color::Color dark{0.2f, 0.2f, 0.2f, 1};
        re->SetColor(&dark);
        re->DrawStretchPic(0, 0, WIDTH, HEIGHT, 0, 0, 1, 1, white);
        re->SetColor(nullptr);
        re->ClearScene();
        re->AddRefEntityToScene(&entity);
        // 64 units before the model, looking along +x; 4:3 with 90 degrees across.
        const vec3_t eye = {-64, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t scene = LevelScene(eye, forward, sceneFlags_, 73.74f, WIDTH, HEIGHT);
        re->RenderScene(&scene);
        std::vector<uint8_t> rows = FrameCheck::ReadFrame(WIDTH, HEIGHT);
        re->EndFrame(nullptr, nullptr);
        return rows;
    }
    void ExpectQuadFollowsItsBone(const char* name);
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) {
        const uint8_t* p = &pixels[(y * WIDTH + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// A point (0, y, z) lands at column 320 - 5y and row 240 - 5z.
void SkinnedModelDraw::ExpectQuadFollowsItsBone(const char* name) {
    SCOPED_TRACE(name);
    qhandle_t handle = re->RegisterModel(name);
    ASSERT_GT(handle, 0);
    const model_t* model = R_GetModelByHandle(handle);
    if (GetParam()) {
        // Mesa's software GL has room for the bones: the skinning program draws.
        ASSERT_TRUE(glConfig2.vboVertexSkinningAvailable);
        if (model->type == MODEL_MD5) {
            const auto* md5 = static_cast<const md5Model_t*>(model->data[0]);
            ASSERT_EQ(md5->numVBOSurfaces, 1);
            ASSERT_NE(md5->vboSurfaces[0]->vbo, nullptr);
        } else {
            ASSERT_NE(static_cast<const iqmModel_t*>(model->data[0])->surfaces[0].vbo, nullptr);
        }
    }
    refEntity_t entity{};
    entity.reType = RT_MODEL;
    entity.modelHandle = handle;
    VectorSet(entity.axis[0], 1, 0, 0);
    VectorSet(entity.axis[1], 0, 1, 0);
    VectorSet(entity.axis[2], 0, 0, 1);
    entity.skeleton.scale = 1;

    std::vector<uint8_t> bind = Draw(entity);
    const Rgb white = QuadColour(), dark = Background();
    ExpectNear(At(bind, 260, 240), white, 2, "bind pose: the quad's middle (0, 12, 0)");
    ExpectNear(At(bind, 225, 215), white, 2, "bind pose: near the corner (0, 19, 5)");
    ExpectNear(At(bind, 310, 240), dark, 2, "bind pose: left of the quad (0, 2, 0)");
    ExpectNear(At(bind, 320, 180), dark, 2, "bind pose: above the middle (0, 0, 12)");

    // A quarter turn about x takes (0, y, z) to (0, -z, y): the quad stands above the middle.
    entity.skeleton.type = SKEL_ABSOLUTE;
    entity.skeleton.numBones = 1;
    VectorSet(entity.skeleton.bounds[0], -1, -8, 2);
    VectorSet(entity.skeleton.bounds[1], 1, 8, 22);
    const float h = std::sqrt(0.5f);
    R_SkeletonBones(&entity.skeleton)[0].t = {{h, 0, 0, h}, {0, 0, 0}, 1};
    std::vector<uint8_t> turned = Draw(entity);
    ExpectNear(At(turned, 320, 180), white, 2, "turned: the quad's middle (0, 0, 12)");
    ExpectNear(At(turned, 292, 143), white, 2, "turned: near the corner (0, 5.6, 19.4)");
    ExpectNear(At(turned, 260, 240), dark, 2, "turned: where the bind pose was");
    ExpectNear(At(turned, 320, 230), dark, 2, "turned: below the quad (0, 0, 2)");
}

TEST_P(SkinnedModelDraw, TurnedBoneMovesTheQuadWhereItsVertexesLand) {
    ExpectQuadFollowsItsBone("models/quad.md5mesh");
    ExpectQuadFollowsItsBone("models/quad.iqm");
}

// The quad in a lit material, drawn in a room by the light-mapping stage
// and lit by the room's grid: its ambient light alone, the same on both
// sides of the quad.
class LitSkinnedModelDraw : public SkinnedModelDraw {
protected:
    std::string Material() const override {
        return "models/test/skin\n{\ncull none\n{\ndiffuseMap gfx/grey\n}\n}\n";
    }
    Rgb QuadColour() const override {
        const uint8_t* texel = tr.world->lightGridData1;
        int c[3];
        for (int k = 0; k < 3; k++)
            c[k] = std::min(255, static_cast<int>(std::lround(160 * 2 * (texel[3] / 255.0) * (texel[k] / 255.0))));
        return {c[0], c[1], c[2]};
    }
    // The world's view is cleared to black.
    Rgb Background() const override { return {0, 0, 0}; }
    void SetUp() override {
        SkinnedModelDraw::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
        sceneFlags_ = 0;
    }
};

TEST_P(LitSkinnedModelDraw, TurnedBoneMovesTheLitQuadWhereItsVertexesLand) {
    const shader_t* skin = R_FindShader("models/test/skin", SHADER_3D_DYNAMIC, 0);
    ASSERT_TRUE(skin && skin->stages[0]);
    ASSERT_EQ(ST_COLLAPSE_lighting_PBR, skin->stages[0]->type);
    ExpectQuadFollowsItsBone("models/quad.md5mesh");
    ExpectQuadFollowsItsBone("models/quad.iqm");
}

// An IQM model without joints drawn from its buffers uploads one bone: its scale.
class SkinnedModelFromBuffers : public SkinnedModelDraw {};

TEST_P(SkinnedModelFromBuffers, IQMWithoutJointsUploadsOneBone) {
    TestSupport::IqmFile f = TestSupport::IqmTriangle(8);
    f.joints.clear();
    f.blendArrays = false;
    model_t* model = R_AllocModel();
    ASSERT_TRUE(R_LoadIQM(model, f.Bytes(), "models/bare.iqm"));
    const iqmSurface_t& surf = static_cast<const iqmModel_t*>(model->data[0])->surfaces[0];
    ASSERT_NE(surf.vbo, nullptr);
    static int bones;
    static float scale;
    bones = 0;
    Tess_Begin([] {
        bones = tess.numBones;
        scale = tess.bones[0][7];
    }, nullptr, nullptr, nullptr, false, false, -1, 0);
    trRefEntity_t entity{};
    entity.e.skeleton.scale = 0.5f;
    backEnd.currentEntity = &entity;
    Tess_Surface(&surf.surfaceType);
    backEnd.currentEntity = nullptr;
    EXPECT_EQ(bones, 1);
    EXPECT_FLOAT_EQ(scale, 0.5f * 8);
    R_BindNullVBO();
    R_BindNullIBO();
}

// A CPU-skinned surface that makes the batch flush indexes its own
// vertexes from the batch's new start.
TEST_P(SkinnedModelDraw, IQMSurfaceAfterAFlushIndexesFromTheNewBatch) {
    static int flushes;
    flushes = 0;
    Tess_Begin([] { flushes++; }, nullptr, nullptr, nullptr, false, false, -1, 0);
    model_t* model = R_AllocModel();
    ASSERT_TRUE(R_LoadIQM(model, TestSupport::IqmTriangle().Bytes(), "models/m.iqm"));
    iqmSurface_t surf = static_cast<const iqmModel_t*>(model->data[0])->surfaces[0];
    surf.vbo = nullptr;
    surf.ibo = nullptr;
    tess.numVertexes = SHADER_MAX_VERTEXES - 2;
    tess.numIndexes = 3;
    Tess_Surface(&surf.surfaceType);
    EXPECT_EQ(flushes, 1);
    ASSERT_EQ(tess.numVertexes, 3);
    ASSERT_EQ(tess.numIndexes, 3);
    EXPECT_EQ(tess.indexes[0], 0u);
    EXPECT_EQ(tess.indexes[1], 2u);
    EXPECT_EQ(tess.indexes[2], 1u);
    tess.numVertexes = tess.numIndexes = 0;
}

// An MD3 surface drawn from its buffer of frames: the two frames and the
// new frame's weight go to the vertex-animation program.
TEST_P(SkinnedModelDraw, MD3BufferSurfaceHandsOverItsFrames) {
    model_t* model = R_AllocModel();
    ASSERT_TRUE(R_LoadMD3(model, 0, TestSupport::Md3Triangle(2).Bytes(), "models/a.md3"));
    const auto* lod = static_cast<const mdvLod_t*>(model->data[0]);
    ASSERT_EQ(lod->numVBOSurfaces, 1);
    static struct {
        int draws, indexes, newFrame, oldFrame;
        float interpolation;
        bool animation;
    } seen;
    const struct {
        int frame, previous;
        float backLerp;
        int newFrame, oldFrame;
        float interpolation;
    } cases[] = {{1, 0, 0.25f, 1, 0, 0.75f}, {1, 1, 0.25f, 1, 1, 0}, {7, -2, 0.5f, 1, 0, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        seen = {};
        Tess_Begin([] {
            seen.draws++;
            seen.indexes = tess.numIndexes;
            seen.animation = tess.vboVertexAnimation;
            seen.interpolation = glstate.attribInterpolation;
            seen.newFrame = glstate.attribNewFrame;
            seen.oldFrame = glstate.attribOldFrame;
        }, nullptr, nullptr, nullptr, false, false, -1, 0);
        trRefEntity_t entity{};
        entity.e.frame = c.frame;
        entity.e.previousFrame = c.previous;
        entity.e.backLerp = c.backLerp;
        backEnd.currentEntity = &entity;
        Tess_Surface(&lod->vboSurfaces[0]->surfaceType);
        backEnd.currentEntity = nullptr;
        EXPECT_EQ(seen.draws, 1);
        EXPECT_EQ(seen.indexes, 3);
        EXPECT_TRUE(seen.animation);
        EXPECT_FLOAT_EQ(seen.interpolation, c.interpolation);
        EXPECT_EQ(seen.newFrame, c.newFrame);
        EXPECT_EQ(seen.oldFrame, c.oldFrame);
    }
    glstate.attribInterpolation = -1;
    glstate.attribNewFrame = glstate.attribOldFrame = 0;
    R_BindNullVBO();
    R_BindNullIBO();
}

INSTANTIATE_TEST_SUITE_P(Buffers, SkinnedModelDraw, testing::Bool());
INSTANTIATE_TEST_SUITE_P(Buffers, LitSkinnedModelDraw, testing::Bool());
INSTANTIATE_TEST_SUITE_P(Buffers, SkinnedModelFromBuffers, testing::Values(true));

} // namespace
