// The cgame command buffer's messages as the host hands them on: each
// renderer message to its export slot with its values, the entity and scene
// records byte for byte, counts checked against their arrays, and the sound
// messages to the running audio engine.
#include <gtest/gtest.h>

#include <cstring>

#include "common/CGameMessages.h"
#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/SoundRequests.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/screen/ClientRenderer.h"
#include "fakes/NullRenderer.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "support/Drops.h"

namespace {

using namespace CGame;

// The message's payload as the draining loop hands it over (after the id).
IPC::Reader Payload(const IPC::Writer& message) {
    // The reader starts out empty, at its beginning, so filling its buffer is enough to make the
    // first read return the message's first field.
    IPC::Reader r;
    const std::vector<uint8_t>& bytes = message.GetData();
    // The id takes the first 4 bytes, so a message must hold at least that much; one without
    // fields gives an empty payload.
    r.Data().assign(bytes.begin() + 4, bytes.end());
    return r;
}

// Sends one message through the command buffer's handler as the host would, and returns the drop's
// text, or "<no drop>" when the handler returns normally. The id is split into its major and minor
// half here because the handler takes them apart from the payload.
std::string Handle(const IPC::Writer& message) {
    uint32_t id;
    std::memcpy(&id, message.GetData().data(), 4);
    IPC::Reader r = Payload(message);
    return TestSupport::DropMessage(
        [&] { CL_CGameVM().GetCmdBuffer().HandleCommandBufferSyscall(IPC::IdMajor(id), IPC::IdMinor(id), r); });
}

// A vertex that is zero except for its first byte, which tells the vertices of one array apart.
PolyVert Vert(uint8_t tag) {
    PolyVert v{};
    v[0] = tag;
    return v;
}

// The renderer's table holds plain function pointers, so the lambdas put into it cannot capture
// anything; what they receive is kept at file scope instead. The values outlive a test, so a test
// that needs a known start fills them first.
refEntity_t lastEntity;
refSceneDef_t lastScene;

// Runs each test against the null renderer, which records calls as text. Two slots are replaced by
// lambdas that copy the whole record, since the entity and scene tests compare contents.
class CmdBufferEntries : public testing::Test {
protected:
    void SetUp() override {
        re = NullRenderer::Exports();
        re.AddRefEntityToScene = [](const refEntity_t* e) { lastEntity = *e; };
        re.RenderScene = [](const refSceneDef_t* s) { lastScene = *s; };
        NullRenderer::ClearCalls();
    }
    // Empties the table, so nothing run later can reach this fixture's lambdas.
    void TearDown() override { re = refExports_t{}; }

    // The newest recorded call as "name(arguments)", the form the tables below use. Without a call
    // it gives "(none)", so a mismatch reads clearly and back() is not used on an empty list.
    static std::string LastCall() {
        std::vector<NullRenderer::Call> calls = NullRenderer::Calls();
        if (calls.empty()) return "(none)";
        return std::string(calls.back().name) + "(" + calls.back().args + ")";
    }
};

TEST_F(CmdBufferEntries, RendererMessagesReachTheirSlots) {
    // The single polygon message takes its count from the array's size, 3 or 0. The message for
    // several polygons carries its own numbers, vertices per polygon first: 1 and 3 mean three
    // polygons of one vertex, which just use up the array.
    std::vector<PolyVert> three = {Vert(1), Vert(2), Vert(3)};
    const struct {
        IPC::Writer message;
        const char* call;
    } cases[] = {
        {IPC::MakeMsg<ScissorEnableMsg>(true), "RE_ScissorEnable(1)"},
        {IPC::MakeMsg<ScissorSetMsg>(1, 2, 3, 4), "RE_ScissorSet(1 2 3 4)"},
        {IPC::MakeMsg<ClearSceneMsg>(), "RE_ClearScene()"},
        {IPC::MakeMsg<AddPolyToSceneMsg>(7, three), "RE_AddPolyToSceneSingle(7 3)"},
        {IPC::MakeMsg<AddPolyToSceneMsg>(7, std::vector<PolyVert>{}), "RE_AddPolyToSceneSingle(7 0)"},
        {IPC::MakeMsg<AddPolysToSceneMsg>(8, three, 1, 3), "RE_AddPolysToScene(8 1 3)"},
        {IPC::MakeMsg<AddLightToSceneMsg>(Vec3{1, 2, 3}, 300.0f, 2.0f, 0.5f, 0.25f, 1.0f, 99, 4),
         "RE_AddLightToSceneWithFlags(300.000000 2.000000 0.500000 0.250000 1.000000 4)"},
        {IPC::MakeMsg<AddAdditiveLightToSceneMsg>(Vec3{1, 2, 3}, 200.0f, 1.0f, 0.0f, 0.5f),
         "RE_AddLightToScene(200.000000 1.000000 0.000000 0.500000)"},
        {IPC::MakeMsg<Add2dPolysIndexedMsg>(three, 3, std::vector<int32_t>{0, 1, 2, 2, 1, 0}, 6, 5, 6, 9),
         "RE_Add2dPolysIndexed(3 6 5 6 9)"},
        {IPC::MakeMsg<SetColorMsg>(1.0f, 0.5f, 0.25f, 1.0f), "RE_SetColor(1.000000 0.500000 0.250000 1.000000)"},
        {IPC::MakeMsg<SetClipRegionMsg>(1.0f, 2.0f, 3.0f, 4.0f),
         "RE_SetClipRegion(1.000000 2.000000 3.000000 4.000000)"},
        {IPC::MakeMsg<ResetClipRegionMsg>(), "RE_SetClipRegion((null))"},
        {IPC::MakeMsg<DrawStretchPicMsg>(10.0f, 20.0f, 30.0f, 40.0f, 0.0f, 0.0f, 1.0f, 1.0f, 5),
         "RE_StretchPic(10.000000 20.000000 30.000000 40.000000 5)"},
        {IPC::MakeMsg<DrawRotatedPicMsg>(10.0f, 20.0f, 30.0f, 40.0f, 0.0f, 0.0f, 1.0f, 1.0f, 5, 90.0f),
         "RE_RotatedPic(10.000000 20.000000 30.000000 40.000000 5 90.000000)"},
        {IPC::MakeMsg<AddVisTestToSceneMsg>(3, Vec3{0, 0, 0}, 1.5f, 2.5f), "RE_AddVisTestToScene(3 1.500000 2.500000)"},
        {IPC::MakeMsg<UnregisterVisTestMsg>(3), "RE_UnregisterVisTest(3)"},
        {IPC::MakeMsg<SetColorGradingMsg>(1, 12), "RE_SetColorGrading(1 12)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Cleared for each case, so that the count of 1 below belongs to this message alone and an
        // extra call would show.
        NullRenderer::ClearCalls();
        EXPECT_EQ(Handle(c.message), "<no drop>");
        EXPECT_EQ(LastCall(), c.call);
        EXPECT_EQ(NullRenderer::CallCount(), 1u);
    }
}

TEST_F(CmdBufferEntries, CountsBeyondTheirArraysAreRefusedBeforeAnythingIsDrawn) {
    std::vector<PolyVert> three = {Vert(1), Vert(2), Vert(3)};
    // The polygon counts are picked for their products: 2 x 2 is 4, one more than sent; -1 x -3 is
    // 3, which would fit if signs were ignored; 65536 x 65536 is 2^32, which wraps to 0 in 32
    // bits. An index is held against the count the message states, not the array: index 2 is
    // refused for 2 vertices though 3 were sent. The BufferMsg cases build messages with fields
    // missing or with a false array size.
    const struct {
        IPC::Writer message;
        const char* drop;
    } cases[] = {
        {IPC::MakeMsg<AddPolysToSceneMsg>(8, three, 2, 2), "AddPolysToScene: 2 polygons of 2 vertices need more than the 3 sent"},
        {IPC::MakeMsg<AddPolysToSceneMsg>(8, three, -1, -3), "AddPolysToScene: -3 polygons of -1 vertices need more than the 3 sent"},
        {IPC::MakeMsg<AddPolysToSceneMsg>(8, three, 65536, 65536),
         "AddPolysToScene: 65536 polygons of 65536 vertices need more than the 3 sent"},
        {IPC::MakeMsg<Add2dPolysIndexedMsg>(three, 4, std::vector<int32_t>{0}, 1, 0, 0, 9),
         "Add2dPolysIndexed: counts 4 and 1 exceed the 3 vertices and 1 indexes sent"},
        {IPC::MakeMsg<Add2dPolysIndexedMsg>(three, 3, std::vector<int32_t>{0}, 2, 0, 0, 9),
         "Add2dPolysIndexed: counts 3 and 2 exceed the 3 vertices and 1 indexes sent"},
        {IPC::MakeMsg<Add2dPolysIndexedMsg>(three, 2, std::vector<int32_t>{0, 2}, 2, 0, 0, 9),
         "Add2dPolysIndexed: index 2 outside the 2 vertices"},
        {IPC::MakeMsg<Add2dPolysIndexedMsg>(three, 3, std::vector<int32_t>{-1}, 1, 0, 0, 9),
         "Add2dPolysIndexed: index -1 outside the 3 vertices"},
        {IPC::MakeMsg<BufferMsg<CG_R_SETCOLOR, float, float, float>>(1.0f, 0.5f, 0.25f), "IPC: Unexpected end of message"},
        {IPC::MakeMsg<BufferMsg<CG_R_SCISSOR_SET, int32_t, int32_t, int32_t>>(1, 2, 3), "IPC: Unexpected end of message"},
        {IPC::MakeMsg<BufferMsg<CG_R_ADDPOLYTOSCENE, int32_t, uint32_t>>(1, 0xFFFFFFFFu),
         "IPC: Size out of range in message"},
        {IPC::MakeMsg<BufferMsg<CG_R_ADDPOLYTOSCENE, int32_t, uint32_t>>(1, 100u), "IPC: Unexpected end of message"},
        {IPC::MakeMsg<BufferMsg<39>>(), "Bad minor CGame QVM Command Buffer number: 39"},
        {IPC::MakeMsg<BufferMsg<23, int32_t>>(1), "Bad minor CGame QVM Command Buffer number: 23"},
        {IPC::MakeMsg<IPC::Message<IPC::Id(1, 40)>>(), "Bad major CGame Command Buffer number: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drop);
        NullRenderer::ClearCalls();
        EXPECT_EQ(Handle(c.message), c.drop);
        EXPECT_EQ(NullRenderer::CallCount(), 0u);
    }
}

// Writes the entity message field by field, so a test can state a bone count that does not match
// the data. With withBones false no bone bytes follow, which lets a huge count be sent without
// allocating for it.
IPC::Writer EntityMessage(uint32_t bones, uint8_t boneFill, bool withBones = true) {
    IPC::Writer w;
    w.Write<uint32_t>(IPC::Id(0, CG_R_ADDREFENTITYTOSCENE));
    refEntity_t e{};
    e.modelHandle = 17;
    e.origin[0] = 1.5f;
    e.radius = 9.0f;
    // Only the entity's leading fields go as one block; the skeleton follows piece by piece: type,
    // bone count, bounds, scale, bones.
    w.WriteData(&e, REF_ENTITY_FIELDS_SIZE);
    w.Write<uint32_t>(2);
    w.Write<uint32_t>(bones);
    // The six bounds are numbered 0 to 5, so bounds[1][2], at 1 x 3 + 2, must arrive as 5.
    for (int i = 0; i < 6; i++) w.Write<float>(float(i));
    w.Write<float>(0.5f);
    std::vector<uint8_t> boneBytes(withBones ? BONE_SIZE * bones : 0, boneFill);
    w.WriteData(boneBytes.data(), boneBytes.size());
    return w;
}

TEST_F(CmdBufferEntries, EntitiesAndScenesArriveByteForByte) {
    // A fill that no expected value matches, so a field left unwritten is noticed.
    std::memset(&lastEntity, 0xEE, sizeof(lastEntity));
    // 256 bones is the largest count accepted; 257 is refused below.
    ASSERT_EQ(Handle(EntityMessage(256, 0x42)), "<no drop>");
    EXPECT_EQ(lastEntity.modelHandle, 17);
    EXPECT_EQ(lastEntity.origin[0], 1.5f);
    EXPECT_EQ(lastEntity.radius, 9.0f);
    EXPECT_EQ(lastEntity.skeleton.type, 2);
    EXPECT_EQ(lastEntity.skeleton.numBones, 256);
    EXPECT_EQ(lastEntity.skeleton.bounds[1][2], 5.0f);
    EXPECT_EQ(lastEntity.skeleton.scale, 0.5f);
    EXPECT_EQ(lastEntity.skeleton.bones[255][47], 0x42);

    // Fewer bones: the slots beyond stay zero, not what came before.
    ASSERT_EQ(Handle(EntityMessage(1, 0x11)), "<no drop>");
    EXPECT_EQ(lastEntity.skeleton.bones[0][0], 0x11);
    // The slot copies the whole record, so these zeros come from the record handed on and not from
    // lastEntity, which still held 0x42 here.
    EXPECT_EQ(lastEntity.skeleton.bones[1][0], 0);
    EXPECT_EQ(lastEntity.skeleton.pad1[0], 0);

    // Filled again so that the unchanged handle proves the refused entity did not reach the
    // renderer.
    std::memset(&lastEntity, 0xEE, sizeof(lastEntity));
    EXPECT_EQ(Handle(EntityMessage(257, 0)), "IPC: Too many bones for refSkeleton_t: 257");
    EXPECT_EQ(lastEntity.modelHandle, static_cast<int32_t>(0xEEEEEEEE));
    // At 48 bytes a bone this count needs 2^32 + 32 bytes, which 32 bits would wrap to 32. The
    // size is refused before the bone limit is looked at, hence the other message.
    EXPECT_EQ(Handle(EntityMessage(89478486, 0, false)), "IPC: Size out of range in message");

    SceneDef scene{};
    // Neighbouring bytes differ, so a shifted or swapped field fails the comparison; the pattern
    // repeats after 256 bytes.
    for (size_t i = 0; i < scene.size(); i++) scene[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(Handle(IPC::MakeMsg<RenderSceneMsg>(scene)), "<no drop>");
    EXPECT_EQ(std::memcmp(&lastScene, scene.data(), sizeof(lastScene)), 0);
}

class CmdBufferSounds : public AudioTest::RunningAudio {
protected:
    void TearDown() override {
        // The loops are engine state that would outlast the test, so they go before the base class
        // takes the audio down.
        Audio::ClearEntityLoops();
        AudioTest::RunningAudio::TearDown();
    }
};

TEST_F(CmdBufferSounds, SoundMessagesReachTheAudioEngine) {
    int32_t sample = Audio::RegisterSample("sound/long");
    ASSERT_GT(sample, 0);
    EXPECT_EQ(Handle(IPC::MakeMsg<AddLoopingSoundMsg>(5, sample)), "<no drop>");
    EXPECT_NE(Audio::GetEntityLoop(5), nullptr);
    // Entity numbers outside 0..1023 change nothing.
    EXPECT_EQ(Handle(IPC::MakeMsg<AddLoopingSoundMsg>(1024, sample)), "<no drop>");
    EXPECT_EQ(Handle(IPC::MakeMsg<AddLoopingSoundMsg>(-1, sample)), "<no drop>");
    EXPECT_EQ(Handle(IPC::MakeMsg<UpdateEntityPositionMsg>(1024, Vec3{1, 2, 3})), "<no drop>");
    // This must come before the listener is set: the next message names entity 7 and carries three
    // axis vectors but no position, so the listener's z of 3 can only come from here.
    EXPECT_EQ(Handle(IPC::MakeMsg<UpdateEntityPositionMsg>(7, Vec3{1, 2, 3})), "<no drop>");
    EXPECT_EQ(Handle(IPC::MakeMsg<RespatializeMsg>(7, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1})), "<no drop>");
    EXPECT_EQ(Audio::GetListenerEntity(), 7);
    ALfloat position[3] = {};
    alGetListenerfv(AL_POSITION, position);
    EXPECT_EQ(position[2], 3.0f);
    EXPECT_EQ(Handle(IPC::MakeMsg<StartSoundMsg>(false, Vec3{0, 0, 0}, 7, sample)), "<no drop>");
    EXPECT_EQ(Handle(IPC::MakeMsg<StartLocalSoundMsg>(sample)), "<no drop>");
    // An entity number out of range is ignored without a drop, and the listener stays with entity
    // 7.
    EXPECT_EQ(Handle(IPC::MakeMsg<RespatializeMsg>(4096, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1})), "<no drop>");
    EXPECT_EQ(Audio::GetListenerEntity(), 7);
    // The message ends before the entity number and the sample, so reading them drops.
    EXPECT_EQ(Handle(IPC::MakeMsg<BufferMsg<CG_S_STARTSOUND, bool, Vec3>>(false, Vec3{0, 0, 0})), "IPC: Unexpected end of message");
}

} // namespace
