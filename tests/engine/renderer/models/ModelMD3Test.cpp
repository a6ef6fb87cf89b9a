// MD3 models read from packages: the level-of-detail files of a name, the
// records of one file, the refusals of broken files, and the tag and bounds
// queries.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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
#include "support/Drops.h"
#include "support/LogCapture.h"
#include "support/Md3Writer.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Md3File;
using TestSupport::Md3Triangle;

// Builds MD3 files in memory, puts them in a package, registers them by name and checks the model
// behind the returned handle. A handle leads to a model_t whose data array has one entry per level
// of detail, and Lod reads such an entry as MD3 data. Tests with a table of cases call TearDown
// and SetUp for every row, so that each row starts with an empty model list and a new package. The
// later tests use the same models for tag lookup, bounds, the model list and the fuzz seeds.
class ModelMD3 : public ModelPackage {
protected:
    static const mdvLod_t* Lod(int handle, int level) {
        return static_cast<const mdvLod_t*>(R_GetModelByHandle(handle)->data[level]);
    }
};

TEST_F(ModelMD3, OneFileBecomesFramesTagsAndSurfaces) {
    Md3File f = Md3Triangle(2);
    f.numTags = 1;
    TestSupport::Md3Tag a, b;
    a.name = b.name = "tag_weapon";
    a.origin = {1, 2, 3};
    b.origin = {3, 2, 1};
    // Tags are stored frame by frame. With one tag and two frames, the first entry belongs to
    // frame 0 and the second to frame 1, which is why the tag of frame 1 has x = 3 below.
    f.tags = {a, b};
    f.surfaces[0].name = "Body_1";
    // Latitude 64, longitude 64: a quarter turn each.
    f.surfaces[0].normals = {0, 64 << 8 | 64, 0};
    Files({{"models/a.md3", f.Bytes()}});
    int handle = RE_RegisterModel("models/a.md3");
    ASSERT_GT(handle, 0);
    const model_t* model = R_GetModelByHandle(handle);
    EXPECT_EQ(MODEL_MD3, model->type);
    EXPECT_EQ(1, model->numLods);
    EXPECT_EQ(static_cast<int>(f.Bytes().size()), model->dataSize);
    const mdvLod_t* lod = Lod(handle, 0);
    ASSERT_NE(nullptr, lod);
    EXPECT_EQ(2, lod->numFrames);
    EXPECT_FLOAT_EQ(8, lod->frames[0].bounds[1][0]);
    ASSERT_EQ(1, lod->numTags);
    EXPECT_STREQ("tag_weapon", lod->tagNames[0].name);
    EXPECT_FLOAT_EQ(3, lod->tags[1].origin[0]);
    ASSERT_EQ(1, lod->numSurfaces);
    const mdvSurface_t& s = lod->surfaces[0];
    // The surface name is lower-cased and loses its "_1" ending, so "Body_1" becomes "body".
    EXPECT_STREQ("body", s.name);
    EXPECT_EQ(3, s.numVerts);
    EXPECT_EQ(1, s.numTriangles);
    EXPECT_FLOAT_EQ(8, s.positions[1][0]);
    // Positions of all frames lie in one array, frame after frame: with 3 vertices, vertex 2 of
    // frame 1 is at 3 + 2 = 5.
    EXPECT_FLOAT_EQ(1, s.positions[3 + 2][2]); // frame 1, vertex 2
    // Normal 0 is straight up.
    EXPECT_FLOAT_EQ(1, s.normals[0][2]);
    // The angle is about 1.577, slightly more than a quarter turn, so its cosine is about -0.006
    // and not 0. The expected values are therefore computed instead of written as 0.
    const float q = 64 * 0.024639942381096416f;
    EXPECT_NEAR(std::cos(q) * std::sin(q), s.normals[1][0], 1e-6);
    EXPECT_NEAR(std::cos(q), s.normals[1][2], 1e-6);
    // There are two numbers per vertex, so index 2 is the first coordinate of vertex 1.
    EXPECT_FLOAT_EQ(1, s.texCoords[2]);
    // No GL in this test: no buffers.
    EXPECT_EQ(0, lod->numVBOSurfaces);
}

TEST_F(ModelMD3, LevelsOfDetailComeFromTheirOwnFiles) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        int handleExpected; // 0: bad model
        // How many levels count as present, which can be more than the files that loaded. When a_2
        // is refused after a_3 loaded, the count is 3: the loaded level and the two finer than the
        // refused one. When a_1 is refused it is 2.
        int numLods;
        // The level whose data each entry holds, -1 for none.
        int levels[4];
    };
    // Each level's file has as many frames as its level number + 1.
    auto good = [](int level) { return Md3Triangle(level + 1).Bytes(); };
    // Two ways to refuse a file, with different results. A wrong version costs that level, and the
    // model still loads from a coarser one, unless it is level 0 that is refused. A wrong ident at
    // level 3 fails the model even though level 0 is good.
    Md3File old = Md3Triangle();
    old.version = 14;
    Md3File wrongIdent = Md3Triangle();
    wrongIdent.ident = "IDP2";
    const std::vector<Case> cases = {
        {"models/a.md3", {{"models/a.md3", good(0)}}, 1, 1, {0, -1, -1, -1}},
        {"models/a.md3", {{"models/a.md3", good(0)}, {"models/a_3.md3", good(3)}}, 1, 2, {0, 0, 0, 3}},
        {"models/a.md3", {{"models/a_2.md3", good(2)}}, 1, 1, {2, 2, 2, -1}},
        {"models/a.md3", {{"models/a_3.md3", good(3)}, {"models/a_2.md3", old.Bytes()}}, 1, 3, {3, 3, 3, 3}},
        // The failed level lies below a missing one: the finer levels still get data.
        {"models/a.md3", {{"models/a_3.md3", good(3)}, {"models/a_1.md3", old.Bytes()}}, 1, 2, {3, 3, 3, 3}},
        {"models/a.md3",
         {{"models/a_3.md3", good(3)},
          {"models/a_2.md3", good(2)},
          {"models/a_1.md3", good(1)},
          {"models/a.md3", old.Bytes()}},
         0, 0, {}},
        {"models/a.md3", {{"models/a_3.md3", wrongIdent.Bytes()}, {"models/a.md3", good(0)}}, 0, 0, {}},
        {"models/a.mdc", {{"models/a.md3", good(0)}, {"models/a_1.md3", good(1)}}, 1, 2, {0, 1, -1, -1}},
        {"models/none.md3", {}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.size());
        SCOPED_TRACE(c.name);
        // Starting over for each row is what makes the expected handle 1 every time.
        TearDown();
        SetUp();
        Files(c.files);
        int handle = RE_RegisterModel(c.name);
        EXPECT_EQ(c.handleExpected, handle);
        if (!handle) {
            // A failed registration returns 0 but still takes up slot 1, which is marked as bad.
            EXPECT_EQ(MODEL_BAD, R_GetModelByHandle(1)->type);
            continue;
        }
        EXPECT_EQ(c.numLods, R_GetModelByHandle(handle)->numLods);
        for (int l = 0; l < 4; l++) {
            SCOPED_TRACE(l);
            const mdvLod_t* lod = Lod(handle, l);
            if (c.levels[l] < 0) {
                // Above the coarsest loaded level nothing is filled in.
                EXPECT_EQ(nullptr, lod);
                continue;
            }
            ASSERT_NE(nullptr, lod);
            // The frame count tells which file the data came from. In the row with a.md3 and
            // a_3.md3, levels 1 and 2 have one frame, so they hold the data of level 0.
            EXPECT_EQ(c.levels[l] + 1, lod->numFrames);
        }
    }
}

// The model's size for "modellist" adds each level's own size field; a
// file may claim any size, and the sum stays within its range.
TEST_F(ModelMD3, LevelSizesAddUpWithinTheirRange) {
    auto claiming = [](int32_t size) {
        std::string bytes = Md3Triangle().Bytes();
        // Writes the claimed size over the header's size field at offset 104, lowest byte first:
        // 1000 becomes E8 03 00 00. The value is made unsigned so that the shift works on plain
        // bits for negative sizes too.
        for (int i = 0; i < 4; i++) bytes[104 + i] = static_cast<char>(static_cast<uint32_t>(size) >> (8 * i));
        return bytes;
    };
    struct Case {
        int32_t first, second;
        int32_t dataSize;
    };
    // The first sum fits: 1000 + 24 = 1024. The others would be 4000000000 and -4000000000, which
    // do not fit in 32 bits, so they stop at the largest and smallest value.
    const Case cases[] = {
        {1000, 24, 1024},
        {2000000000, 2000000000, INT32_MAX},
        {-2000000000, -2000000000, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        TearDown();
        SetUp();
        Files({{"models/a.md3", claiming(c.first)}, {"models/a_1.md3", claiming(c.second)}});
        int handle = RE_RegisterModel("models/a.md3");
        ASSERT_GT(handle, 0);
        EXPECT_EQ(c.dataSize, R_GetModelByHandle(handle)->dataSize);
    }
}

TEST_F(ModelMD3, BrokenFilesAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        // Broken files are refused in two ways. Bad content gives a warning and handle 0, while a
        // surface over a size limit ends in a drop, which has its own expected text.
        const char* warning; // null: a drop
        const char* drop;
    };
    Md3File noFrames = Md3Triangle();
    noFrames.numFrames = 0;
    Md3File badIndex = Md3Triangle();
    // The surface has vertices 0 to 2, so 3 is the first index that is out of range.
    badIndex.surfaces[0].triangles = {0, 1, 3};
    Md3File manyVerts = Md3Triangle();
    manyVerts.surfaces[0].numVerts = MD3_MAX_VERTS + 1;
    // The largest allowed count, the partner of the row with one vertex more. It checks that the
    // limit itself does not cause a drop and says nothing about the handle.
    Md3File atLimit = Md3Triangle();
    atLimit.surfaces[0].numVerts = MD3_MAX_VERTS;
    Md3File manyTris = Md3Triangle();
    manyTris.surfaces[0].triangles.assign(3 * (MD3_MAX_TRIANGLES + 1), 0);
    std::string truncated = Md3Triangle().Bytes();
    truncated.resize(truncated.size() - 10);
    const std::vector<Case> cases = {
        {"no frames", noFrames.Bytes(), "R_LoadMD3: models/b.md3 has no frames", nullptr},
        {"bad index", badIndex.Bytes(), "R_LoadMD3: models/b.md3 has a triangle index 3 outside its 3 vertices",
         nullptr},
        {"truncated", truncated, "R_LoadMD3: models/b.md3 has a surface whose data lies outside the file", nullptr},
        {"short", "IDP3", "R_LoadMD3: models/b.md3 is too short for a header", nullptr},
        {"verts", manyVerts.Bytes(), nullptr, "R_LoadMD3: models/b.md3 has more than 10000 verts on a surface (10001)"},
        {"tris", manyTris.Bytes(), nullptr,
         "R_LoadMD3: models/b.md3 has more than 20000 triangles on a surface (20001)"},
        {"limit", atLimit.Bytes(), nullptr, "<no drop>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Files({{"models/b.md3", c.bytes}});
        LogCapture log;
        int handle = 0;
        // The handle keeps its 0 if the call drops, because the assignment is then never reached.
        std::string drop = TestSupport::DropMessage([&] { handle = RE_RegisterModel("models/b.md3"); });
        if (c.warning) {
            EXPECT_EQ("<no drop>", drop);
            EXPECT_EQ(0, handle);
            EXPECT_TRUE(log.Has(c.warning));
        } else {
            EXPECT_EQ(c.drop, drop);
        }
    }
}

TEST_F(ModelMD3, TagsAndBoundsOfAnEntity) {
    Md3File f = Md3Triangle(3);
    f.numTags = 2;
    // Each frame adds hand and then head, so within a frame the hand is tag 0 and the head is tag
    // 1. The hand moves 10 units along x per frame.
    for (int fr = 0; fr < 3; fr++) {
        TestSupport::Md3Tag hand, head;
        hand.name = "tag_hand";
        head.name = "tag_head";
        hand.origin = {10.0f * fr, 0, 0};
        // Frame 1 turns the first axis a quarter turn about z.
        if (fr == 1) hand.axis = {{{0, 2, 0}, {-1, 0, 0}, {0, 0, 1}}};
        head.origin = {0, 0, 5};
        f.tags.push_back(hand);
        f.tags.push_back(head);
    }
    Files({{"models/c.md3", f.Bytes()}});
    int handle = RE_RegisterModel("models/c.md3");
    ASSERT_GT(handle, 0);
    refEntity_t entity = {};
    entity.modelHandle = handle;
    entity.frame = 1;
    entity.previousFrame = 0;
    orientation_t tag;
    struct Case {
        int frame, previousFrame;
        float backLerp;
        const char* name;
        int start;
        int result;
        float x;
    };
    // The fields are frame, previous frame, weight of the previous frame, name, first tag index to
    // search, expected result and x. Between x = 10 and x = 0 a weight of 0.5 gives 5. Frame 9 is
    // held to the last frame, 2, so x is 20. The result is the tag's index, or -1 when the name is
    // not found from the start index on; upper and lower case count as different.
    for (const Case& c : {Case{1, 0, 0, "tag_hand", 0, 0, 10}, Case{1, 0, 1, "tag_hand", 0, 0, 0},
                          Case{1, 0, 0.5f, "tag_hand", 0, 0, 5}, Case{9, -4, 0, "tag_hand", 0, 0, 20},
                          Case{1, 0, 0, "tag_head", 0, 1, 0}, Case{1, 0, 0, "tag_hand", 1, -1, 0},
                          Case{1, 0, 0, "tag_head", 3, -1, 0}, Case{1, 0, 0, "TAG_HAND", 0, -1, 0}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.frame) + " " + std::to_string(c.backLerp));
        entity.frame = c.frame;
        entity.previousFrame = c.previousFrame;
        entity.backLerp = c.backLerp;
        EXPECT_EQ(c.result, RE_LerpTag(&tag, &entity, c.name, c.start));
        EXPECT_FLOAT_EQ(c.x, tag.origin[0]);
        // When the model has tags but not this one, the output is reset to a zero origin and
        // identity axes.
        if (c.result < 0) {
            EXPECT_FLOAT_EQ(1, tag.axis[0][0]);
            EXPECT_FLOAT_EQ(1, tag.axis[2][2]);
        }
    }
    // Frame 1's axes come out normalised.
    entity.frame = 1;
    entity.backLerp = 0;
    RE_LerpTag(&tag, &entity, "tag_hand", 0);
    // The axis was written as 0, 2, 0 and comes back with length 1.
    EXPECT_FLOAT_EQ(1, tag.axis[0][1]);

    vec3_t mins, maxs;
    R_ModelBounds(handle, mins, maxs);
    EXPECT_FLOAT_EQ(8, maxs[1]);
    EXPECT_FLOAT_EQ(0, mins[2]);
    LogCapture log;
    // An unknown handle is reported in the log, and the bounds are set to zero, not left with the
    // values of the call before.
    R_ModelBounds(99, mins, maxs);
    EXPECT_TRUE(log.Has("R_GetModelByHandle: index=99 out of range"));
    EXPECT_FLOAT_EQ(0, maxs[1]);
    // Models without tags answer -1 and leave the tag alone.
    entity.modelHandle = 0;
    tag.origin[0] = 42;
    EXPECT_EQ(-1, RE_LerpTag(&tag, &entity, "tag_hand", 0));
    EXPECT_FLOAT_EQ(42, tag.origin[0]);
}

TEST_F(ModelMD3, ModelListShowsEachLevelOnce) {
    Md3File tagged = Md3Triangle(2);
    tagged.numTags = 1;
    TestSupport::Md3Tag tag;
    tag.name = "tag_flag";
    tagged.tags = {tag, tag};
    Files({{"models/d.md3", tagged.Bytes()}, {"models/d_3.md3", Md3Triangle().Bytes()}});
    ASSERT_GT(RE_RegisterModel("models/d.md3"), 0);
    // Adds a second model without a file, to show how a brush model is listed: 1572864 bytes
    // divided by 1048576 is the 1.50 MB expected below.
    model_t* big = R_AllocModel();
    Q_strncpyz(big->name, "*7", sizeof(big->name));
    big->type = MODEL_BRUSH;
    big->dataSize = 1572864;
    LogCapture log;
    R_Modellist_f(true);
    // A file for level 0 and one for level 3 load, so these two are printed; the filled-in levels
    // between them hold data that is already listed.
    EXPECT_TRUE(log.Has("'models/d.md3' LOD = 0"));
    EXPECT_TRUE(log.Has("'models/d.md3' LOD = 3"));
    // Levels 1 and 2 repeat level 3 and are not listed again.
    EXPECT_FALSE(log.Has("LOD = 1"));
    EXPECT_TRUE(log.Has("\tnumFrames = 2"));
    EXPECT_TRUE(log.Has("\t\tmesh = 'body'"));
    EXPECT_TRUE(log.Has("\t\t\ttagName = 'tag_flag'"));
    EXPECT_TRUE(log.Has("1.50 MB '*7'"));
    // The total includes slot 0, which exists before anything is registered, along with the MD3
    // model and the brush model.
    EXPECT_TRUE(log.Has(" 3 total models"));
}

// The fuzz seeds of the MD3 reader are files of the writer; run with
// ORVANE_WRITE_MODEL_SEEDS=1 to write them anew.
TEST_F(ModelMD3, CommittedSeedsAreTheWritersModels) {
    Md3File tagged = Md3Triangle(2);
    tagged.numTags = 1;
    TestSupport::Md3Tag tag;
    tag.name = "tag_weapon";
    tagged.tags = {tag, tag};
    Md3File two = Md3Triangle();
    two.surfaces.push_back(two.surfaces[0]);
    two.surfaces[1].name = "head_1";
    const std::vector<std::pair<std::string, std::string>> seeds = {{"tagged.md3", tagged.Bytes()},
                                                                    {"twosurfaces.md3", two.Bytes()}};
    const std::string dir = std::string(ORVANE_SOURCE_DIR) + "/fuzz/corpus/model_md3/";
    // The variable just has to exist; its value is not looked at.
    bool write = getenv("ORVANE_WRITE_MODEL_SEEDS") != nullptr;
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.first);
        if (write) {
            // Binary mode matters, since translated line ends would change the bytes of the model
            // on some platforms.
            std::ofstream out(dir + seed.first, std::ios::binary | std::ios::trunc);
            out.write(seed.second.data(), static_cast<std::streamsize>(seed.second.size()));
        }
        model_t* model = R_AllocModel();
        // Calls the reader directly for level 0, without a package, and so makes sure that each
        // seed is a file the reader accepts.
        EXPECT_TRUE(R_LoadMD3(model, 0, seed.second, seed.first.c_str()));
        // The comparison comes after any writing, so a run that writes the seeds checks the new
        // files. Comparing inside EXPECT_TRUE keeps the binary contents out of the failure text.
        EXPECT_TRUE(seed.second == TestSupport::ReadWholeFile(dir + seed.first))
            << "the MD3 writer changed: write the seeds again with ORVANE_WRITE_MODEL_SEEDS=1";
    }
}

} // namespace
