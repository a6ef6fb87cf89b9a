// Model queries through the per-type table: tag interpolation of MD3
// frames against computed values, bone tags from an entity's skeleton,
// bone indexes, bounds, and the "modellist" lines.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/models/ModelPackage.h"

#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_queries.h"
#include "support/LogCapture.h"
#include "support/Md3Writer.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

class ModelQueries : public ModelPackage {
protected:
    void SetUp() override {
        ModelPackage::SetUp();
        saved_ = R_ModelQueries(MODEL_MD5);
    }
    void TearDown() override {
        R_SetModelQueries(MODEL_MD5, saved_);
        ModelPackage::TearDown();
    }
    // A skeletal model of the table's type with the joints "root" and "Hand".
    int SkeletalModel() {
        modelQueryFuncs_t q{};
        q.bounds = [](const model_t&, vec3_t mins, vec3_t maxs) {
            VectorSet(mins, -1, -2, -3);
            VectorSet(maxs, 1, 2, 3);
        };
        q.boneIndex = [](const model_t&, const char* name) {
            const char* joints[] = {"root", "Hand"};
            for (int j = 0; j < 2; ++j)
                if (!Q_stricmp(joints[j], name)) return j;
            // A model with more joints than a pose carries.
            if (!Q_stricmp("joint300", name)) return 300;
            return -1;
        };
        R_SetModelQueries(MODEL_MD5, q);
        model_t* m = R_AllocModel();
        Q_strncpyz(m->name, "models/s.md5mesh", sizeof(m->name));
        m->type = MODEL_MD5;
        m->dataSize = 80;
        return m->index;
    }
    static void ExpectVec(const float* actual, float x, float y, float z) {
        EXPECT_NEAR(x, actual[0], 1e-5f);
        EXPECT_NEAR(y, actual[1], 1e-5f);
        EXPECT_NEAR(z, actual[2], 1e-5f);
    }
    modelQueryFuncs_t saved_{};
};

TEST_F(ModelQueries, MD3TagsInterpolateBetweenFrames) {
    TestSupport::Md3File f = TestSupport::Md3Triangle(3);
    f.numTags = 1;
    const std::array<std::array<float, 3>, 3> axes[3] = {
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
        {{{0, 0, 4}, {0, 3, 0}, {-2, 0, 0}}},
    };
    const std::array<float, 3> origins[3] = {{0, 0, 0}, {8, -4, 2}, {16, 4, 6}};
    for (int fr = 0; fr < 3; ++fr) {
        TestSupport::Md3Tag tag;
        tag.name = "tag_weapon";
        tag.origin = origins[fr];
        tag.axis = axes[fr];
        f.tags.push_back(tag);
    }
    Files({{"models/t.md3", f.Bytes()}});
    int handle = RE_RegisterModel("models/t.md3");
    ASSERT_GT(handle, 0);
    const float h = std::sqrt(0.5f);
    const struct {
        int previousFrame, frame;
        float backLerp;
        vec3_t origin, axis0, axis1, axis2;
    } cases[] = {
        // backLerp 0 is frame exactly; the axes come out normalised.
        {0, 1, 0.0f, {8, -4, 2}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {0, 2, 0.0f, {16, 4, 6}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        // backLerp 1 is the previous frame.
        {1, 2, 1.0f, {8, -4, 2}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        // Half way: (1,0,0) and (0,1,0) meet at 45 degrees; the origin is not normalised.
        {0, 1, 0.5f, {4, -2, 1}, {h, h, 0}, {-h, h, 0}, {0, 0, 1}},
        // A quarter of frame 1 and three quarters of frame 2.
        {1, 2, 0.25f, {14, 2, 5}, {0, 0.25f / std::sqrt(0.25f * 0.25f + 9.0f), 3 / std::sqrt(0.25f * 0.25f + 9.0f)},
         {-0.25f / std::sqrt(0.25f * 0.25f + 2.25f * 2.25f), 2.25f / std::sqrt(0.25f * 0.25f + 2.25f * 2.25f), 0},
         {-1.5f / std::sqrt(1.5f * 1.5f + 0.25f * 0.25f), 0, 0.25f / std::sqrt(1.5f * 1.5f + 0.25f * 0.25f)}},
        // Frames past the last use the last, negative frames the first.
        {-3, 7, 0.5f, {8, 2, 3}, {0.5f / std::sqrt(4.25f), 0, 2 / std::sqrt(4.25f)}, {0, 1, 0},
         {-1 / std::sqrt(1.25f), 0, 0.5f / std::sqrt(1.25f)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.previousFrame) + " " + std::to_string(c.frame) + " " +
                     std::to_string(c.backLerp));
        refEntity_t entity{};
        entity.modelHandle = handle;
        entity.previousFrame = c.previousFrame;
        entity.frame = c.frame;
        entity.backLerp = c.backLerp;
        orientation_t tag;
        ASSERT_EQ(0, RE_LerpTag(&tag, &entity, "tag_weapon", 0));
        ExpectVec(tag.origin, c.origin[0], c.origin[1], c.origin[2]);
        ExpectVec(tag.axis[0], c.axis0[0], c.axis0[1], c.axis0[2]);
        ExpectVec(tag.axis[1], c.axis1[0], c.axis1[1], c.axis1[2]);
        ExpectVec(tag.axis[2], c.axis2[0], c.axis2[1], c.axis2[2]);
    }
    refEntity_t entity{};
    entity.modelHandle = handle;
    orientation_t tag;
    // A start index past the tags finds nothing: the identity and -1.
    EXPECT_EQ(-1, RE_LerpTag(&tag, &entity, "tag_weapon", 2));
    ExpectVec(tag.origin, 0, 0, 0);
    ExpectVec(tag.axis[0], 1, 0, 0);
    ExpectVec(tag.axis[1], 0, 1, 0);
    ExpectVec(tag.axis[2], 0, 0, 1);
    // MD3 models have no bones.
    EXPECT_EQ(-1, RE_BoneIndex(handle, "tag_weapon"));
}

TEST_F(ModelQueries, SkeletalTagsComeFromTheEntitysBones) {
    int handle = SkeletalModel();
    refEntity_t entity{};
    entity.modelHandle = handle;
    entity.skeleton.type = 2;
    entity.skeleton.numBones = 2;
    entity.skeleton.scale = 2;
    // Bone 1 turned a quarter about z, at (1, 2, 3).
    const float rotation[4] = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    const float translation[3] = {1, 2, 3};
    std::memcpy(entity.skeleton.bones[1] + 16, rotation, sizeof(rotation));
    std::memcpy(entity.skeleton.bones[1] + 32, translation, sizeof(translation));
    orientation_t tag;
    EXPECT_EQ(1, RE_LerpTag(&tag, &entity, "hand", 0));
    ExpectVec(tag.origin, 2, 4, 6);
    // The bone's z axis leads, then its turned x and y axes.
    ExpectVec(tag.axis[0], 0, 0, 1);
    ExpectVec(tag.axis[1], 0, 1, 0);
    ExpectVec(tag.axis[2], -1, 0, 0);
    // Joint 0 and unknown names leave the tag as it was.
    tag.origin[0] = 42;
    EXPECT_EQ(-1, RE_LerpTag(&tag, &entity, "ROOT", 0));
    EXPECT_EQ(-1, RE_LerpTag(&tag, &entity, "foot", 0));
    // A joint past the 256 bones of the entity's pose is no tag either.
    EXPECT_EQ(-1, RE_LerpTag(&tag, &entity, "joint300", 0));
    EXPECT_FLOAT_EQ(42, tag.origin[0]);

    EXPECT_EQ(1, RE_BoneIndex(handle, "HAND"));
    EXPECT_EQ(0, RE_BoneIndex(handle, "root"));
    EXPECT_EQ(-1, RE_BoneIndex(handle, "foot"));
    LogCapture log;
    EXPECT_EQ(-1, RE_BoneIndex(handle + 1, "hand"));
    EXPECT_TRUE(log.Has("out of range"));
}

TEST_F(ModelQueries, BoundsByType) {
    int skeletal = SkeletalModel();
    model_t* bad = R_AllocModel();
    bad->type = MODEL_BAD;
    model_t* iqm = R_AllocModel();
    iqm->type = MODEL_IQM;
    const struct {
        int handle;
        float maxs[3];
    } cases[] = {{0, {0, 0, 0}}, {skeletal, {1, 2, 3}}, {bad->index, {0, 0, 0}}, {iqm->index, {0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        vec3_t mins = {9, 9, 9}, maxs = {9, 9, 9};
        R_ModelBounds(c.handle, mins, maxs);
        ExpectVec(maxs, c.maxs[0], c.maxs[1], c.maxs[2]);
        ExpectVec(mins, -c.maxs[0], -c.maxs[1], -c.maxs[2]);
    }
}

TEST_F(ModelQueries, SizesAsMegaBytes) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {{0, "0.00 MB"}, {1572864, "1.50 MB"}, {1048575, "0.99 MB"}, {10485760, "10.00 MB"}, {10486, "0.01 MB"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, R_ModelMegaBytes(c.bytes));
}

TEST_F(ModelQueries, ListCountsModelsAndMemory) {
    Files({{"models/t.md3", TestSupport::Md3Triangle().Bytes()}});
    ASSERT_GT(RE_RegisterModel("models/t.md3"), 0);
    SkeletalModel();
    model_t* brush = R_AllocModel();
    Q_strncpyz(brush->name, "*1", sizeof(brush->name));
    brush->type = MODEL_BRUSH;
    LogCapture log;
    R_Modellist_f(false);
    std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"0.00 MB 'models/t.md3' LOD = 0", "\t\tnumTags = 0",
                                               "0.00 MB 'models/s.md5mesh'", "0.00 MB '*1'",
                                               " 0.00 MB total model memory", " 3 total models"}));
}

} // namespace
