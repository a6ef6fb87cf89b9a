// The sound requests: decoding of the game module's sound messages and their
// bounds, the entity-loop protocol across frames, music, and stopping
// everything.
#include "engine/audio/SoundRequests.h"

#include <gtest/gtest.h>

#include "common/IPCBuffer.h"
#include "common/Serialize.h"
#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Reverb.h"
#include "engine/audio/Sound.h"
#include "support/Drops.h"

namespace {

using Audio::GetSourceRecord;

// Packs the arguments one after another and gives the bytes to a reader, as if they had arrived
// from the game module. The types of the arguments decide the layout, so callers spell them out:
// an int in place of the uint8_t flags would shift every field behind it.
template <typename... Args> IPC::Reader Message(const Args&... args) {
    IPC::Writer writer;
    IPC::WriteValues(writer, args...);
    IPC::Reader reader;
    reader.Data() = writer.GetData();
    return reader;
}

// A payload of n zero bytes, for tests where its length matters and not its content. Bytes(0)
// serves messages without a payload.
IPC::Reader Bytes(size_t n) {
    IPC::Reader reader;
    reader.Data().assign(n, 0);
    return reader;
}

// Takes the reader by value so that a temporary can be passed. Tests that look at BytesLeft
// afterwards call HandleSoundMessage on a reader of their own.
bool Handle(int minor, IPC::Reader reader) { return Audio::HandleSoundMessage(minor, reader); }

class SoundRequests : public AudioTest::RunningAudio {
protected:
    void SetUp() override {
        // The base class comes first: the samples are registered with the audio system it sets up.
        AudioTest::RunningAudio::SetUp();
        longSfx = Audio::RegisterSample("sound/long");
        otherSfx = Audio::RegisterSample("sound/other");
    }
    // Counts records still held, which is not the same as sounds playing: a stopped sound keeps
    // its record until the next update.
    int ActiveRecords() {
        int n = 0;
        for (int i = 0; i < Audio::MAX_SOURCES; i++) n += GetSourceRecord(i).active;
        return n;
    }
    Audio::SampleHandle longSfx = -1, otherSfx = -1;
};

// The lowest flag bit asks for the origin, and the other bits are ignored, so 0xfe with entity
// 1023 still plays on the entity. An entity number out of range, here 2000 or -3, falls back to
// the origin and is not refused.
TEST_F(SoundRequests, StartSoundPlaysOnTheEntityOrAtTheOrigin) {
    const struct {
        uint8_t flags;
        int32_t entity;
        bool onEntity;
    } cases[] = {{0, 5, true}, {1, 5, false}, {0, 2000, false}, {0, -3, false}, {0xfe, 1023, true}};
    const vec3_t origin = {7, 8, 9};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.flags) << " " << c.entity);
        // Stopping alone does not free the records. The update does, so that every case finds its
        // sound in record 0.
        Audio::StopAllSounds();
        Audio::Update();
        IPC::Reader reader = Message(c.flags, origin[0], origin[1], origin[2], c.entity, longSfx);
        ASSERT_TRUE(Audio::HandleSoundMessage(Audio::START_SOUND_MSG, reader));
        EXPECT_EQ(reader.BytesLeft(), 0u);
        std::shared_ptr<Audio::Sound> sound = GetSourceRecord(0).usingSound;
        ASSERT_NE(sound, nullptr);
        // The type of the emitter shows which way was taken; a cast to the other type gives null.
        auto* entity = dynamic_cast<Audio::EntityEmitter*>(sound->GetEmitter().get());
        auto* point = dynamic_cast<Audio::PositionEmitter*>(sound->GetEmitter().get());
        if (c.onEntity) {
            ASSERT_NE(entity, nullptr);
            EXPECT_EQ(entity->GetEntityNum(), c.entity);
        } else {
            ASSERT_NE(point, nullptr);
            EXPECT_EQ(point->GetPosition()[2], 9.0f);
        }
    }
}

// A handle that names no sample is not a bad message: it is read, reported as handled and plays
// nothing. The values cover a negative handle, one far out of range and one a little past those in
// use.
TEST_F(SoundRequests, InvalidHandlesPlayNothing) {
    for (int32_t handle : {-1, 1 << 20, longSfx + 100}) {
        SCOPED_TRACE(handle);
        EXPECT_TRUE(Handle(Audio::START_SOUND_MSG, Message(uint8_t(0), 0.0f, 0.0f, 0.0f, int32_t(1), handle)));
        EXPECT_TRUE(Handle(Audio::START_LOCAL_SOUND_MSG, Message(handle)));
        EXPECT_TRUE(Handle(Audio::ADD_LOOPING_SOUND_MSG, Message(int32_t(1), handle)));
    }
    EXPECT_EQ(ActiveRecords(), 0);
    EXPECT_EQ(Audio::GetEntityLoop(1), nullptr);
    // Handles given out before a restart play again after it.
    Audio::Shutdown();
    ASSERT_TRUE(Audio::Init());
    EXPECT_TRUE(Handle(Audio::START_SOUND_MSG, Message(uint8_t(0), 0.0f, 0.0f, 0.0f, int32_t(1), longSfx)));
    Audio::StartLocalSound(otherSfx);
    // One record for the sound on the entity and one for the local sound.
    EXPECT_EQ(ActiveRecords(), 2);
}

// Every sound message with each of its payloads cut short.
TEST_F(SoundRequests, ShortPayloadsAreDrops) {
    const struct {
        int minor;
        // The size of the shortest valid payload. The start message is 1 + 3 * 4 + 4 + 4 = 21
        // bytes, the listener's 4 + 9 * 4 = 40. A string counts as its 4-byte length alone, as
        // zero bytes make it empty: two of them give the 8 of the background track, and one
        // between two 4-byte values gives the 12 of the reverb.
        size_t full;
    } cases[] = {
        {Audio::START_SOUND_MSG, 21},           {Audio::START_LOCAL_SOUND_MSG, 4},
        {Audio::ADD_LOOPING_SOUND_MSG, 8},      {Audio::STOP_LOOPING_SOUND_MSG, 4},
        {Audio::UPDATE_ENTITY_POSITION_MSG, 16}, {Audio::RESPATIALIZE_MSG, 40},
        {Audio::UPDATE_ENTITY_VELOCITY_MSG, 16}, {Audio::START_BACKGROUND_TRACK_MSG, 8},
        {Audio::SET_REVERB_MSG, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minor);
        for (size_t n = 0; n < c.full; n++) {
            ASSERT_EQ(TestSupport::DropMessage([&] { Handle(c.minor, Bytes(n)); }), "IPC: Unexpected end of message")
                << n;
        }
        // The same zeros at full length must pass, which shows that the drops above came from the
        // length and not from the values.
        EXPECT_EQ(TestSupport::DropMessage([&] { Handle(c.minor, Bytes(c.full)); }), "<no drop>");
    }
    // A string longer than what is left.
    IPC::Reader track = Message(uint32_t(1000), 'a');
    // The length claims 1000 bytes where one is left, so it has to be checked against the rest of
    // the message.
    EXPECT_EQ(TestSupport::DropMessage([&] { Audio::HandleSoundMessage(Audio::START_BACKGROUND_TRACK_MSG, track); }),
              "IPC: Unexpected end of message");
    // Neither a sound message nor anything read.
    for (int minor : {0, 15, 23, 30, 41, -1}) {
        IPC::Reader reader = Bytes(4);
        // The reader must be untouched, so that the caller can still treat the message as
        // something else.
        EXPECT_FALSE(Audio::HandleSoundMessage(minor, reader)) << minor;
        EXPECT_EQ(reader.BytesLeft(), 4u);
    }
}

TEST_F(SoundRequests, MessagesReachTheirOperations) {
    // Position and velocity are stored for the entity first. Making entity 6 the listener then
    // carries them over to OpenAL, where they are read back below.
    ASSERT_TRUE(Handle(Audio::UPDATE_ENTITY_POSITION_MSG, Message(int32_t(6), 1.0f, 2.0f, 3.0f)));
    ASSERT_TRUE(Handle(Audio::UPDATE_ENTITY_VELOCITY_MSG, Message(int32_t(6), 4.0f, 5.0f, 6.0f)));
    ASSERT_TRUE(Handle(Audio::RESPATIALIZE_MSG, Message(int32_t(6), 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f,
                                                        1.0f)));
    EXPECT_EQ(Audio::GetListenerEntity(), 6);
    ALfloat v[3] = {};
    alGetListenerfv(AL_VELOCITY, v);
    EXPECT_EQ(v[2], 6.0f);
    alGetListenerfv(AL_POSITION, v);
    EXPECT_EQ(v[1], 2.0f);

    ASSERT_TRUE(Handle(Audio::SET_REVERB_MSG, Message(int32_t(2), std::string("cave"), 0.25f)));
    EXPECT_EQ(Audio::GetReverbSlot(2).presetName, "cave");
    EXPECT_EQ(Audio::GetReverbSlot(2).appliedRatio, 0.25f);

    ASSERT_TRUE(Handle(Audio::START_BACKGROUND_TRACK_MSG, Message(std::string("sound/short"), std::string("sound/long"))));
    ASSERT_NE(Audio::GetMusic(), nullptr);
    ASSERT_TRUE(Handle(Audio::STOP_BACKGROUND_TRACK_MSG, Bytes(0)));
    EXPECT_EQ(Audio::GetMusic(), nullptr);

    ASSERT_TRUE(Handle(Audio::ADD_LOOPING_SOUND_MSG, Message(int32_t(9), longSfx)));
    ASSERT_NE(Audio::GetEntityLoop(9), nullptr);
    ASSERT_TRUE(Handle(Audio::STOP_LOOPING_SOUND_MSG, Message(int32_t(9))));
    // The stop request takes effect in the update, which empties the slot.
    Audio::Update();
    EXPECT_TRUE(Audio::GetEntityLoop(9) == nullptr);

    ASSERT_TRUE(Handle(Audio::BEGIN_SOUND_REGISTRATION_MSG, Bytes(0)));
    EXPECT_TRUE(Audio::GetSampleManager()->InRegistration());
    ASSERT_TRUE(Handle(Audio::END_SOUND_REGISTRATION_MSG, Bytes(0)));
    EXPECT_FALSE(Audio::GetSampleManager()->InRegistration());

    ASSERT_TRUE(Handle(Audio::START_LOCAL_SOUND_MSG, Message(longSfx)));
    EXPECT_TRUE(Audio::GetSourceRecord(0).active);
}

// Without the engine the messages are still read whole, and do nothing.
TEST_F(SoundRequests, WithoutTheEngineMessagesAreReadAndIgnored) {
    Audio::Shutdown();
    // The payload has to be consumed even though nothing plays; bytes left over would mean the
    // message was not read to its end.
    IPC::Reader start = Message(uint8_t(0), 0.0f, 0.0f, 0.0f, int32_t(1), longSfx);
    EXPECT_TRUE(Audio::HandleSoundMessage(Audio::START_SOUND_MSG, start));
    EXPECT_EQ(start.BytesLeft(), 0u);
    IPC::Reader track = Message(std::string("sound/long"), std::string(""));
    EXPECT_TRUE(Audio::HandleSoundMessage(Audio::START_BACKGROUND_TRACK_MSG, track));
    EXPECT_EQ(track.BytesLeft(), 0u);
    EXPECT_EQ(Audio::GetMusic(), nullptr);
    IPC::Reader listener = Message(int32_t(8), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(Audio::HandleSoundMessage(Audio::RESPATIALIZE_MSG, listener));
    EXPECT_NE(Audio::GetListenerEntity(), 8);
    EXPECT_TRUE(Handle(Audio::BEGIN_SOUND_REGISTRATION_MSG, Bytes(0)));
    // These have no result to check. They must simply return while the engine is down.
    Audio::AddEntityLoopingSound(1, 0);
    Audio::StopAllSounds();
    Audio::ClearEntityLoops();
}

// The game module adds a loop again in every frame it should be heard, and the update drops the
// loops that were not added since the one before. Several adds within a frame count as one.
TEST_F(SoundRequests, ALoopLivesWhileItIsAddedEveryFrame) {
    Audio::AddEntityLoopingSound(7, longSfx);
    std::shared_ptr<Audio::LoopingSound> first = Audio::GetEntityLoop(7);
    ASSERT_NE(first, nullptr);
    for (int frame = 0; frame < 5; frame++) {
        Audio::AddEntityLoopingSound(7, longSfx);
        Audio::Update();
    }
    // Still the same object in a single record: adding a loop that plays neither restarts nor
    // doubles it.
    EXPECT_EQ(Audio::GetEntityLoop(7), first);
    EXPECT_EQ(ActiveRecords(), 1);
    float gain = first->GetCurrentGain();

    // A frame without the add: it fades by one step in that same update and
    // leaves the slot.
    Audio::Update();
    // The slot is empty while the sound itself plays on and fades, kept alive by the audio system
    // and by `first`.
    EXPECT_EQ(Audio::GetEntityLoop(7), nullptr);
    EXPECT_TRUE(first->IsFadingOut());
    EXPECT_NEAR(first->GetCurrentGain(), gain - Audio::GAIN_FADE_STEP, 1e-5);
    // Added again: a new sound from the start, at full gain, beside the old.
    Audio::AddEntityLoopingSound(7, longSfx);
    std::shared_ptr<Audio::LoopingSound> second = Audio::GetEntityLoop(7);
    ASSERT_NE(second, first);
    EXPECT_FLOAT_EQ(second->GetCurrentGain(), gain);
    EXPECT_EQ(ActiveRecords(), 2);
    // Enough frames for the old loop to fade out and give back its record. The new one has to be
    // added in each of them or it would fade as well.
    for (int frame = 0; frame < 60; frame++) {
        Audio::AddEntityLoopingSound(7, longSfx);
        Audio::Update();
    }
    EXPECT_FALSE(first->IsPlaying());
    EXPECT_EQ(ActiveRecords(), 1);
    // Requests that do not count as adds let it fade.
    Audio::AddEntityLoopingSound(7, -1);
    // Entity numbers end at MAX_GENTITIES - 1, so this one is out of range.
    Audio::AddEntityLoopingSound(Audio::MAX_GENTITIES, longSfx);
    Audio::Update();
    EXPECT_EQ(Audio::GetEntityLoop(7), nullptr);
}

// With every source taken, a new loop takes record 0 whoever holds it (here
// the loop nearest the listener, 100 units away, for one 5000 units away);
// the loop that lost it is not started again by its next add, is dropped at
// the end of the frame, and only a later add makes it a new sound, which
// takes record 0 in its turn.
TEST_F(SoundRequests, ALoopThatLostItsSourceIsDroppedAndMadeAnew) {
    const vec3_t ear = {0, 0, 0}, axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    constexpr int LISTENER = 1000, NEARBY = 7, FAR_OFF = 8;
    // The entity's position has to be set before the listener update, which takes the ear's
    // position from it.
    Audio::UpdateEntityPosition(LISTENER, ear);
    Audio::UpdateListener(LISTENER, axis);
    const vec3_t nearAt = {100, 0, 0}, farAt = {5000, 0, 0};
    Audio::UpdateEntityPosition(NEARBY, nearAt);
    Audio::UpdateEntityPosition(FAR_OFF, farAt);
    Audio::AddEntityLoopingSound(NEARBY, longSfx);
    std::shared_ptr<Audio::LoopingSound> nearLoop = Audio::GetEntityLoop(NEARBY);
    // The first sound takes the first free record, so the near loop holds the one that is
    // contested below.
    ASSERT_EQ(nearLoop->GetRecord(), &GetSourceRecord(0));
    std::vector<std::shared_ptr<Audio::OneShotSound>> others;
    // Fills the records from 1 up. The sounds are kept so that the end of the test can show that
    // none of them lost its source.
    for (int i = 1; i < Audio::MAX_SOURCES; i++) {
        others.push_back(std::make_shared<Audio::OneShotSound>(Audio::GetSample("sound/long")));
        Audio::AttachSourceAndPlay(Audio::GetLocalEmitter(), others.back());
    }
    ASSERT_EQ(ActiveRecords(), Audio::MAX_SOURCES);

    Audio::AddEntityLoopingSound(FAR_OFF, longSfx);
    std::shared_ptr<Audio::LoopingSound> farLoop = Audio::GetEntityLoop(FAR_OFF);
    EXPECT_EQ(farLoop->GetRecord(), &GetSourceRecord(0));
    EXPECT_TRUE(farLoop->IsPlaying());
    EXPECT_FALSE(nearLoop->IsPlaying());
    // The slot still holds the loop that lost its source, so this add finds it there and neither
    // restarts it nor makes another.
    Audio::AddEntityLoopingSound(NEARBY, longSfx);
    EXPECT_FALSE(nearLoop->IsPlaying());
    EXPECT_EQ(GetSourceRecord(0).usingSound, farLoop);
    nearLoop.reset();
    Audio::Update();
    EXPECT_EQ(Audio::GetEntityLoop(NEARBY), nullptr);
    EXPECT_EQ(Audio::GetEntityLoop(FAR_OFF), farLoop);

    // The far loop is added again first, so that it loses its source to the new near loop and not
    // for want of an add.
    Audio::AddEntityLoopingSound(FAR_OFF, longSfx);
    Audio::AddEntityLoopingSound(NEARBY, longSfx);
    std::shared_ptr<Audio::LoopingSound> again = Audio::GetEntityLoop(NEARBY);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsPlaying());
    EXPECT_EQ(again->GetRecord(), &GetSourceRecord(0));
    EXPECT_FALSE(farLoop->IsPlaying());
    for (const auto& sound : others) EXPECT_TRUE(sound->IsPlaying());
}

TEST_F(SoundRequests, ANewSampleSwapsTheLoopInOneUpdate) {
    Audio::AddEntityLoopingSound(7, longSfx);
    Audio::Update();
    std::shared_ptr<Audio::LoopingSound> old = Audio::GetEntityLoop(7);
    float gain = old->GetCurrentGain();
    Audio::AddEntityLoopingSound(7, otherSfx);
    // The add notes the new sample and leaves the old loop in place. The change happens in the
    // update, so a second add in the same frame does no harm.
    EXPECT_EQ(Audio::GetEntityLoop(7), old);
    Audio::AddEntityLoopingSound(7, otherSfx);
    Audio::Update();
    std::shared_ptr<Audio::LoopingSound> fresh = Audio::GetEntityLoop(7);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh, old);
    EXPECT_TRUE(old->IsFadingOut());
    EXPECT_NEAR(old->GetCurrentGain(), gain - Audio::GAIN_FADE_STEP, 1e-5);
    // The new loop starts at full gain while the old one takes its first fade step, so there is no
    // silent frame between them.
    EXPECT_FLOAT_EQ(fresh->GetCurrentGain(), gain);
    // The name of the buffer on the source proves that the new loop plays the other sample.
    EXPECT_EQ(AudioTest::SourceInt(fresh->GetSource().Name(), AL_BUFFER),
              static_cast<ALint>(Audio::GetSampleByHandle(otherSfx)->GetBuffer().Name()));
}

TEST_F(SoundRequests, StoppingEverythingLetsLoopsComeBack) {
    Audio::StartMusic("sound/long", "");
    std::shared_ptr<Audio::LoopingSound> music = Audio::GetMusic();
    Audio::AddEntityLoopingSound(7, longSfx);
    Audio::StartLocalSound(longSfx);
    Audio::StopAllSounds();
    EXPECT_EQ(Audio::GetMusic(), nullptr);
    EXPECT_FALSE(music->IsPlaying());
    // Music, loop and local sound hold records 0 to 2.
    for (int i = 0; i < 3; i++) EXPECT_TRUE(GetSourceRecord(i).active) << "released by the next update";
    // Comes too early: the slot still holds the stopped loop, which an add does not restart. The
    // update then clears the slot and the records, and the next add makes a new loop.
    Audio::AddEntityLoopingSound(7, longSfx);
    Audio::Update();
    EXPECT_EQ(ActiveRecords(), 0);
    EXPECT_EQ(Audio::GetEntityLoop(7), nullptr);
    Audio::AddEntityLoopingSound(7, longSfx);
    ASSERT_NE(Audio::GetEntityLoop(7), nullptr);
    EXPECT_TRUE(Audio::GetEntityLoop(7)->IsPlaying());
}

TEST_F(SoundRequests, MusicWithoutSamplesHoldsASourceUntilStopped) {
    Audio::StartMusic("sound/long", "sound/other");
    std::shared_ptr<Audio::LoopingSound> first = Audio::GetMusic();
    // Empty names still replace the running music, with a loop that makes no sound but counts as
    // playing and holds a source.
    Audio::StartMusic("", "");
    std::shared_ptr<Audio::LoopingSound> silent = Audio::GetMusic();
    ASSERT_NE(silent, nullptr);
    EXPECT_FALSE(first->IsPlaying());
    for (int i = 0; i < 3; i++) Audio::Update();
    EXPECT_TRUE(silent->IsPlaying());
    EXPECT_EQ(ActiveRecords(), 1);
    Audio::StopMusic();
    // The sound stops at once; its record is freed by the update that follows.
    EXPECT_FALSE(silent->IsPlaying());
    Audio::Update();
    EXPECT_EQ(ActiveRecords(), 0);
    // A missing file plays the default sample, which got a handle.
    Audio::StartMusic("sound/missing", "");
    EXPECT_NE(Audio::GetMusic(), nullptr);
    // Both names give the same handle, so a missing file shares the default sample and gets no
    // entry of its own.
    EXPECT_EQ(Audio::RegisterSample("sound/missing"), Audio::RegisterSample(Audio::DEFAULT_SAMPLE));
}

} // namespace
