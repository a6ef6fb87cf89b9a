// The model registry: handles by name, failures that stay failed, the full
// registry, handle checks, and the half floats of model texture coordinates.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/models/tr_model.h"
#include "support/LogCapture.h"

namespace {

// Checks that the model registry gives handles by name, remembers failures, fills up, checks
// handles and truncates, all without model files. The fixture puts FakeMD3 into the loader table,
// so registering a new valid name runs it and a counter shows how often. That counter is a static
// shared by the tests, so SetUp zeroes it. FloatToHalf is tested apart and needs no registry.
int& LoaderCalls() {
    static int calls = 0;
    return calls;
}

// Stands in for the MD3 loader: names starting with "models/good" load.
bool FakeMD3(model_t* model, const char* name) {
    // Counted before the name is checked, so refused loads count too; the test of failed names
    // relies on that.
    LoaderCalls()++;
    if (strncmp(name, "models/good", 11)) return false;
    model->type = MODEL_MD3;
    model->numLods = 1;
    return true;
}

class ModelRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        R_InitModels();
        R_SetModelLoaders({nullptr, nullptr, &FakeMD3});
        LoaderCalls() = 0;
    }
    void TearDown() override {
        R_SetModelLoaders({});
        R_InitModels();
    }
};

TEST_F(ModelRegistry, NamesGiveStableHandles) {
    int a = RE_RegisterModel("models/good/a.md3");
    EXPECT_EQ(1, a);
    EXPECT_EQ(a, RE_RegisterModel("models/good/a.md3"));
    EXPECT_EQ(1, LoaderCalls());
    // Names compare with case.
    int upper = RE_RegisterModel("models/good/A.md3");
    EXPECT_NE(a, upper);
    EXPECT_STREQ("models/good/A.md3", R_GetModelByHandle(upper)->name);
    EXPECT_EQ(MODEL_MD3, R_GetModelByHandle(a)->type);
    EXPECT_EQ(a, R_GetModelByHandle(a)->index);
}

TEST_F(ModelRegistry, AFailedNameStaysFailedWithoutLoadingAgain) {
    EXPECT_EQ(0, RE_RegisterModel("models/missing.md3"));
    EXPECT_EQ(0, RE_RegisterModel("models/missing.md3"));
    EXPECT_EQ(1, LoaderCalls());
    // The failed name keeps a slot: the bad model at 0 and this one at 1 make 2.
    EXPECT_EQ(2, R_NumModels());
    EXPECT_EQ(MODEL_BAD, R_GetModelByHandle(1)->type);
    // Until the registry is made anew.
    R_InitModels();
    EXPECT_EQ(0, RE_RegisterModel("models/missing.md3"));
    EXPECT_EQ(2, LoaderCalls());
}

TEST_F(ModelRegistry, BadNames) {
    struct Case {
        const char* name;
        std::string note;
    };
    std::string longName(64, 'm');
    const Case cases[] = {{nullptr, "RE_RegisterModel: NULL name"},
                          {"", "RE_RegisterModel: NULL name"},
                          {longName.c_str(), "Model name exceeds MAX_QPATH"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        LogCapture log;
        EXPECT_EQ(0, RE_RegisterModel(c.name));
        EXPECT_TRUE(log.Has(c.note));
    }
    EXPECT_EQ(0, LoaderCalls());
    // The prefix has 12 characters, and 12 + 51 = 63 is the longest name accepted; the 64 above
    // are refused.
    std::string longest = "models/good/" + std::string(51, 'x');
    ASSERT_EQ(63u, longest.size());
    EXPECT_NE(0, RE_RegisterModel(longest.c_str()));
}

TEST_F(ModelRegistry, AFullRegistryRefusesNewNamesOnly) {
    int first = RE_RegisterModel("models/good/first.md3");
    // Fills the free slots with nameless models, so that a known name has to be found without a
    // new slot.
    while (R_NumModels() < MAX_MODELS)
        ASSERT_NE(nullptr, R_AllocModel());
    EXPECT_EQ(nullptr, R_AllocModel());
    LogCapture log;
    EXPECT_EQ(0, RE_RegisterModel("models/good/new.md3"));
    EXPECT_TRUE(log.Has("RE_RegisterModel: R_AllocModel() failed for 'models/good/new.md3'"));
    EXPECT_EQ(first, RE_RegisterModel("models/good/first.md3"));
}

TEST_F(ModelRegistry, HandlesOutOfRangeGiveTheBadModel) {
    // R_NumModels() is the first handle past the end, here 1, as only the bad model exists.
    for (int handle : {-1, R_NumModels(), 5000}) {
        SCOPED_TRACE(handle);
        LogCapture log;
        const model_t* m = R_GetModelByHandle(handle);
        EXPECT_EQ(0, m->index);
        EXPECT_EQ(MODEL_BAD, m->type);
        EXPECT_STREQ("", m->name);
        EXPECT_TRUE(log.Has(Str::Format("R_GetModelByHandle: index=%d out of range", handle)));
    }
}

TEST_F(ModelRegistry, TruncationForgetsOnlyLaterModels) {
    int kept = RE_RegisterModel("models/good/kept.md3");
    R_AllocModel();
    R_AllocModel();
    // The argument is a count, not a last handle: kept is 1, so 2 models stay.
    R_TruncateModels(kept + 1);
    EXPECT_EQ(kept + 1, R_NumModels());
    EXPECT_EQ(kept, RE_RegisterModel("models/good/kept.md3"));
    // The bad model is never given up.
    R_TruncateModels(0);
    EXPECT_EQ(1, R_NumModels());
}

TEST(FloatToHalf, TruncatesIntoHalfBits) {
    // 65504 is the largest finite half. 2/3 is 1.333 x 2^-1: the exponent gives 0x3800, the
    // fraction 341.33 is cut to 341 (0x155), together 0x3955.
    const std::pair<float, uint16_t> cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.5f, 0x3800},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        // 1 + 2^-11 lies between two halves: truncated down.
        {1.00048828125f, 0x3C00},
        {65504.0f, 0x7BFF},
        {2.0f / 3, 0x3955},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, FloatToHalf(c.first)) << c.first;
}

} // namespace
