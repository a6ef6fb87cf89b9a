// The table hand-shake, the bot debug-draw hand-over and the recording null
// renderer; none of them needs a window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/NullRenderer.h"
#include "engine/renderer/RendererTestImports.h"
#include "engine/renderer/backend/tr_debug.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/tr_local.h"
#include "support/LogCapture.h"

namespace {

// Reads the table as a plain array of pointers, which holds only while refExports_t consists of
// pointer-sized slots and is at least REF_EXPORT_SLOTS of them long. A new entry in the table
// needs the constant raised too, or it goes unchecked.
bool AllSlotsFilled(const refExports_t& exports) {
    void* slots[REF_EXPORT_SLOTS];
    std::memcpy(slots, &exports, sizeof(slots));
    for (int i = 0; i < REF_EXPORT_SLOTS; ++i)
        if (!slots[i]) return false;
    return true;
}

TEST(RefApi, HandShakeChecksTheVersionAfterStoringTheImports) {
    refImports_t imports = RendererTest::EngineImports();
    // Cleared so that the comparison after the refused call can only succeed if that very call
    // stored the imports.
    std::memset(&ri, 0, sizeof(ri));
    {
        // The inner scope ends the capture before the second, accepted hand-shake.
        LogCapture log;
        EXPECT_EQ(GetRefAPI(9, &imports), nullptr);
        EXPECT_TRUE(log.Has("Calling GetRefAPI"));
        EXPECT_TRUE(log.Has("Mismatched REF_API_VERSION: expected 10, got 9"));
        EXPECT_TRUE(log.Has("Couldn't initialize refresh module"));
        // Stored before the check.
        EXPECT_EQ(std::memcmp(&ri, &imports, sizeof(ri)), 0);
    }
    refExports_t* exports = GetRefAPI(REF_API_VERSION, &imports);
    ASSERT_NE(exports, nullptr);
    EXPECT_TRUE(AllSlotsFilled(*exports));
    EXPECT_EQ(exports->Shutdown, &RE_Shutdown);
    EXPECT_EQ(exports->BeginRegistration, &RE_BeginRegistration);
    EXPECT_EQ(exports->EndRegistration, &RE_EndRegistration);
    EXPECT_EQ(exports->SetBotDebugDrawCommands, &RE_SetBotDebugDrawCommands);
}

// The setter takes its vector by move: the caller's copy ends up empty and the getter returns the
// contents.
TEST(RefApi, BotDebugDrawCommandsAreTakenOver) {
    std::vector<char> first(1000, 'a');
    RE_SetBotDebugDrawCommands(std::move(first));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(R_BotDebugDrawCommands(), std::vector<char>(1000, 'a'));
    std::vector<char> second = {'x', 'y'};
    // A second hand-over replaces the first 1000 bytes rather than adding to them.
    RE_SetBotDebugDrawCommands(std::move(second));
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(R_BotDebugDrawCommands(), (std::vector<char>{'x', 'y'}));
    // The commands outlive the test, so an empty vector is left behind for whatever runs next.
    RE_SetBotDebugDrawCommands({});
}

class NullRendererTest : public testing::Test {
protected:
    void SetUp() override {
        refImports_t imports = RendererTest::EngineImports();
        re = NullRenderer::GetRefAPI(REF_API_VERSION, &imports);
        ASSERT_NE(re, nullptr);
        // Puts the null renderer back to its start state, which the tests expecting a first handle
        // of 1 rely on. Shutdown is itself a recorded call, so the record is cleared after it, not
        // before.
        re->Shutdown(true);
        NullRenderer::ClearCalls();
    }
    void TearDown() override { re->Shutdown(true); }

    // Turns each record into one line of slot, name and arguments, such as "46
    // RE_AnimFrameRate(3)", so that a whole sequence can be compared at once.
    std::vector<std::string> CallTexts() {
        std::vector<std::string> out;
        for (const NullRenderer::Call& call : NullRenderer::Calls())
            out.push_back(Str::Format("%d %s(%s)", call.slot, call.name, call.args));
        return out;
    }

    refExports_t* re = nullptr;
};

TEST_F(NullRendererTest, TableIsCompleteAndVersioned) {
    EXPECT_TRUE(AllSlotsFilled(*re));
    refImports_t imports = RendererTest::EngineImports();
    EXPECT_EQ(NullRenderer::GetRefAPI(9, &imports), nullptr);
    // The last two rows lie just outside the table on either side: slot 60 is the last with a
    // name, and 61 and -1 must give an empty string, not a null pointer.
    const struct {
        int slot;
        const char* name;
    } names[] = {
        {0, "RE_Shutdown"},        {1, "RE_BeginRegistration"}, {26, "RE_BeginFrame"},
        {27, "RE_EndFrame"},       {46, "RE_AnimFrameRate"},    {47, "RE_AnimNumFrames"},
        {60, "RE_SetBotDebugDrawCommands"}, {61, ""},            {-1, ""},
    };
    for (const auto& n : names) EXPECT_STREQ(NullRenderer::SlotName(n.slot), n.name) << n.slot;
}

TEST_F(NullRendererTest, RecordsEachCallWithItsArguments) {
    refGLConfig_t config;
    refGLConfig2_t config2;
    // With every byte set beforehand, the zero and false checked below show that BeginRegistration
    // wrote those fields.
    std::memset(&config, 0xAB, sizeof(config));
    ASSERT_TRUE(re->BeginRegistration(&config, &config2));
    EXPECT_TRUE(NullRenderer::Registered());
    EXPECT_EQ(config.windowWidth, NullRenderer::WINDOW_WIDTH);
    EXPECT_EQ(config.windowHeight, NullRenderer::WINDOW_HEIGHT);
    EXPECT_EQ(config.reserved0, 0);
    EXPECT_FALSE(config.renderThreadActive);

    re->BeginFrame();
    re->RegisterShader("gfx/2d/bigchars", 1);
    // The record keeps the rectangle and the shader 7 but not the four texture coordinates, as the
    // expected text below shows.
    re->DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, 7);
    // Set to -1 so that the zeros expected afterwards must come from EndFrame.
    int frontEnd = -1, backEnd = -1;
    re->EndFrame(&frontEnd, &backEnd);
    EXPECT_EQ(frontEnd, 0);
    EXPECT_EQ(backEnd, 0);
    re->AnimFrameRate(3);
    re->AnimNumFrames(4);
    re->Shutdown(false);
    EXPECT_FALSE(NullRenderer::Registered());
    EXPECT_EQ(CallTexts(), (std::vector<std::string>{
                               "1 RE_BeginRegistration()",
                               "26 RE_BeginFrame()",
                               "4 RE_RegisterShader(gfx/2d/bigchars 1)",
                               "22 RE_StretchPic(0.000000 0.000000 640.000000 480.000000 7)",
                               "27 RE_EndFrame()",
                               "46 RE_AnimFrameRate(3)",
                               "47 RE_AnimNumFrames(4)",
                               "0 RE_Shutdown(0)",
                           }));
}

TEST_F(NullRendererTest, HandlesAreStablePerNameAndKindUntilShutdown) {
    qhandle_t a = re->RegisterShader("textures/a", 0);
    qhandle_t b = re->RegisterShader("textures/b", 0);
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    // Names are matched without regard to case, so this is the same handle and not a third one.
    EXPECT_EQ(re->RegisterShader("TEXTURES/A", 0), a);
    // Models, skins and animations are each numbered on their own: all three start at 1 although
    // two shaders are already registered.
    EXPECT_EQ(re->RegisterModel("models/a.md3"), 1);
    EXPECT_EQ(re->RegisterSkin("models/a.skin"), 1);
    EXPECT_EQ(re->RegisterAnimation("anims/a.md5anim"), 1);
    // An empty or null name gives handle 0, which no real registration returns here.
    EXPECT_EQ(re->RegisterShader("", 0), 0);
    EXPECT_EQ(re->RegisterModel(nullptr), 0);
    // Generated textures have no name to be found by, so each call gives a new handle, and it must
    // not collide with the shaders' handles.
    qhandle_t generated = re->GenerateTexture(nullptr, 2, 2);
    EXPECT_NE(generated, a);
    EXPECT_NE(generated, b);
    EXPECT_NE(re->GenerateTexture(nullptr, 2, 2), generated);
    EXPECT_NE(re->RegisterVisTest(), re->RegisterVisTest());
    re->Shutdown(false);
    // This name was registered second before the shutdown. Getting 1 now shows that the names were
    // forgotten and the numbering began again.
    EXPECT_EQ(re->RegisterShader("textures/b", 0), 1);
}

TEST_F(NullRendererTest, QueriesAnswerThatNothingIsThere) {
    EXPECT_EQ(re->RegisterFont("fonts/a.ttf", nullptr, 16), nullptr);
    EXPECT_EQ(re->LerpTag(nullptr, nullptr, "tag_head", 0), -1);
    EXPECT_EQ(re->BoneIndex(1, "bone"), -1);
    EXPECT_EQ(re->CheckVisibility(1), 0.0f);
    EXPECT_EQ(re->GetShaderByHandle(1), nullptr);
    // The buffer starts non-empty to show that a failed query still writes an empty string.
    char token[8] = "x";
    EXPECT_FALSE(re->GetEntityToken(token, sizeof(token)));
    EXPECT_STREQ(token, "");
    int width = -1, height = -1;
    re->GetTextureSize(1, &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    vec3_t mins = {1, 2, 3}, maxs = {4, 5, 6};
    re->ModelBounds(1, mins, maxs);
    EXPECT_EQ(mins[2], 0.0f);
    EXPECT_EQ(maxs[0], 0.0f);
    // Even a renderer that draws nothing must take the vector over, as the real one does.
    std::vector<char> commands = {'a'};
    re->SetBotDebugDrawCommands(std::move(commands));
    EXPECT_TRUE(commands.empty());
}

TEST_F(NullRendererTest, RecordKeepsTheLatestCallsOnly) {
    const size_t total = NullRenderer::MAX_RECORDED_CALLS + 100;
    // The loop index is passed as an argument, so each record tells which call it came from.
    for (size_t i = 0; i < total; ++i) re->SetColorGrading(static_cast<int>(i), 0);
    // The count covers every call made, including those whose records were dropped.
    EXPECT_EQ(NullRenderer::CallCount(), total);
    std::vector<NullRenderer::Call> calls = NullRenderer::Calls();
    ASSERT_EQ(calls.size(), NullRenderer::MAX_RECORDED_CALLS);
    // Calls 0 to 99 were pushed out by the 100 beyond the limit, so the oldest one kept is number
    // 100.
    EXPECT_EQ(calls.front().args, "100 0");
    EXPECT_EQ(calls.back().args, Str::Format("%d 0", static_cast<int>(total - 1)));
    // Clearing resets the running count as well as the kept records.
    NullRenderer::ClearCalls();
    EXPECT_EQ(NullRenderer::CallCount(), 0u);
    EXPECT_TRUE(NullRenderer::Calls().empty());
}

} // namespace
