// The source pool and the sounds: the choice of a source and eviction, gain
// fades, one-shot ends, looping sounds with and without a leading sample,
// and streams that run dry.
#include "engine/audio/Sound.h"

#include <gtest/gtest.h>

#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Sample.h"
#include "engine/audio/SoundCodec.h"
#include "engine/audio/SoundRequests.h"

namespace {

using Audio::GetSample;
using Audio::GetSourceRecord;
using AudioTest::SourceFloat;
using AudioTest::SourceInt;

// PlayLocal hands back the shared pointer, so a test can go on asking a sound for its state after
// the pool has let go of it.
class SourcePool : public AudioTest::RunningAudio {
protected:
    std::shared_ptr<Audio::OneShotSound> PlayLocal(const char* name = "sound/long") {
        auto sound = std::make_shared<Audio::OneShotSound>(GetSample(name));
        Audio::AttachSourceAndPlay(Audio::GetLocalEmitter(), sound);
        return sound;
    }
};

// Makes 16-bit mono PCM at 48 kHz, so each frame takes 2 bytes: 480 frames are 960 bytes and 10 ms
// of sound, 48000 frames are one second.
Audio::PcmData Silence(int frames) {
    Audio::PcmData pcm;
    pcm.sampleRate = 48000;
    pcm.byteDepth = 2;
    pcm.numChannels = 1;
    pcm.size = frames * 2;
    // The trailing () zero-fills the array; zero is silence for signed 16-bit samples, while plain
    // new[] would leave noise in it.
    pcm.data.reset(new uint8_t[pcm.size]());
    return pcm;
}

TEST_F(SourcePool, AFullPoolGivesUpRecordZero) {
    std::vector<std::shared_ptr<Audio::OneShotSound>> sounds;
    // While records are free they are handed out in index order, so sound i sits on record i.
    // After the loop the pool is full and all its records have priority 1, which leaves the
    // eviction below no priority to choose by.
    for (int i = 0; i < Audio::MAX_SOURCES; i++) {
        sounds.push_back(PlayLocal());
        ASSERT_EQ(sounds.back()->GetRecord(), &GetSourceRecord(i));
        EXPECT_EQ(GetSourceRecord(i).priority, 1);
    }
    // A stream on record 0 loses its queued buffers with the record.
    sounds[0]->Stop();
    // The update has to come between the stop and the stream. It makes record 0 free while the
    // other sounds still play, so the stream can land on no other record.
    Audio::UpdateSources();
    EXPECT_FALSE(GetSourceRecord(0).active);
    // A full second of data keeps the stream from running dry during the checks that follow.
    Audio::StreamData(7, Silence(48000), 1.0f);
    std::shared_ptr<Audio::StreamingSound> stream = Audio::GetStream(7);
    ASSERT_EQ(stream->GetRecord(), &GetSourceRecord(0));
    ALuint source0 = GetSourceRecord(0).source.Name();
    EXPECT_EQ(SourceInt(source0, AL_BUFFERS_QUEUED), 1);
    Audio::AL::Buffer second;
    ASSERT_EQ(second.Feed(Silence(48000)), AL_NO_ERROR);
    // The name is read before the move, because the stream owns the buffer afterwards. alIsBuffer
    // on the saved name then tells whether that buffer has been deleted.
    ALuint queued = second.Name();
    stream->AppendBuffer(std::move(second));
    EXPECT_EQ(SourceInt(source0, AL_BUFFERS_QUEUED), 2);
    ASSERT_TRUE(alIsBuffer(queued));

    // The pool is full again, so this sound has to evict one. OpenAL refuses to delete a buffer
    // that is still attached to a source, so a deleted "queued" name also shows that the stream's
    // queue was taken off the source before the new sample went on it.
    auto newcomer = PlayLocal("sound/other");
    EXPECT_EQ(newcomer->GetRecord(), &GetSourceRecord(0));
    EXPECT_TRUE(newcomer->IsPlaying());
    EXPECT_FALSE(stream->IsPlaying());
    EXPECT_EQ(GetSourceRecord(0).usingSound, newcomer);
    EXPECT_FALSE(alIsBuffer(queued));
    EXPECT_EQ(SourceInt(source0, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(SourceInt(source0, AL_BUFFER), static_cast<ALint>(GetSample("sound/other")->GetBuffer().Name()));
    // The next one takes record 0 again; the others keep playing.
    auto third = PlayLocal();
    EXPECT_FALSE(newcomer->IsPlaying());
    EXPECT_EQ(third->GetRecord(), &GetSourceRecord(0));
    // Counting starts at 1 because sounds[0] was stopped by hand above.
    for (int i = 1; i < Audio::MAX_SOURCES; i++) ASSERT_TRUE(sounds[i]->IsPlaying()) << i;
    // A buffer appended to the evicted stream is thrown away.
    Audio::AL::Buffer late;
    ALuint lateName = late.Name();
    stream->AppendBuffer(std::move(late));
    EXPECT_FALSE(alIsBuffer(lateName));
    // Record 0 belongs to "third" by now. The evicted stream must not reach the source it once
    // had, so the buffer on it is still the one of "sound/long".
    EXPECT_EQ(SourceInt(source0, AL_BUFFER), static_cast<ALint>(GetSample("sound/long")->GetBuffer().Name()));
}

TEST_F(SourcePool, ASoundStartsAtItsTargetAndFadesByFixedSteps) {
    auto sound = PlayLocal();
    ALuint source = sound->GetSource().Name();
    // No update has run yet when this gain is checked: a new sound begins at its target and does
    // not fade in from zero. Fades come from later changes of the volume.
    float full = Audio::SliderToAmplitude(0.8f) * 0.8f;
    EXPECT_FLOAT_EQ(sound->GetCurrentGain(), full);
    EXPECT_FLOAT_EQ(SourceFloat(source, AL_GAIN), full);
    EXPECT_FLOAT_EQ(SourceFloat(source, AL_REFERENCE_DISTANCE), Audio::SOURCE_REFERENCE_DISTANCE);

    Cvar::SetValue("audio.volume.effects", "1");
    // Each update moves the gain one step towards the new target and writes it to the source, so
    // the value the sound reports and the value OpenAL holds stay equal.
    for (int frame = 1; frame <= 3; frame++) {
        Audio::UpdateSources();
        EXPECT_NEAR(sound->GetCurrentGain(), full + frame * Audio::GAIN_FADE_STEP, 1e-5) << frame;
        EXPECT_FLOAT_EQ(SourceFloat(source, AL_GAIN), sound->GetCurrentGain());
    }
    // A step is 0.02, so 50 updates cover the whole range from 0 to 1. A hundred are more than
    // enough and show that the gain stops at its target instead of passing it.
    for (int frame = 0; frame < 100; frame++) Audio::UpdateSources();
    EXPECT_FLOAT_EQ(sound->GetCurrentGain(), 1.0f);

    Cvar::SetValue("audio.volume.effects", "0");
    // From 1.0, 49 steps of 0.02 leave 0.02, and the 50th lands on 0. The comparison after it is
    // exact, so a rounding remainder of the steps must not survive.
    for (int frame = 0; frame < 49; frame++) Audio::UpdateSources();
    EXPECT_NEAR(sound->GetCurrentGain(), 0.02f, 1e-4);
    Audio::UpdateSources();
    EXPECT_EQ(sound->GetCurrentGain(), 0.0f);
    // A volume of zero silences a sound without ending it, unlike FadeOutAndDie on a loop.
    EXPECT_TRUE(sound->IsPlaying());
}

TEST_F(SourcePool, AnEndedOneShotGivesItsSourceBack) {
    auto sound = PlayLocal("sound/short");
    // Kept apart from the sound, to look at the record after the two have parted.
    Audio::SourceRecord* record = sound->GetRecord();
    Audio::UpdateSources();
    EXPECT_TRUE(record->active);
    // OpenAL stops the source by itself when the sample ends. The pool notices it in the next
    // UpdateSources, which stops the sound and frees the record.
    ASSERT_TRUE(AudioTest::WaitStopped(record->source.Name()));
    Audio::UpdateSources();
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_FALSE(record->active);
    EXPECT_EQ(record->usingSound, nullptr);
    // The one reference left is the test's own, so the pool no longer keeps the sound alive.
    EXPECT_EQ(sound.use_count(), 1);
}

TEST_F(SourcePool, AFadingLoopDiesWhenItsGainReachesZero) {
    // Full effects volume starts the loop at a gain of 1.0, which the frame count of the fade
    // below relies on.
    Cvar::SetValue("audio.volume.effects", "1");
    auto loop = std::make_shared<Audio::LoopingSound>(GetSample("sound/short"), nullptr);
    Audio::AttachSourceAndPlay(Audio::GetLocalEmitter(), loop);
    ALuint source = loop->GetSource().Name();
    EXPECT_EQ(SourceInt(source, AL_LOOPING), AL_TRUE);
    // A looping sample outlives its own length.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    Audio::UpdateSources();
    EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_PLAYING);

    loop->FadeOutAndDie();
    int frames = 0;
    // The fade from 1.0 in steps of 0.02 takes 50 updates, and the sound stops in the update that
    // reaches zero. The limit of 200 keeps a loop that never dies from hanging the test.
    while (loop->IsPlaying() && frames < 200) {
        Audio::UpdateSources();
        frames++;
    }
    EXPECT_EQ(frames, 50);
    EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_STOPPED);
    Audio::UpdateSources();
    EXPECT_FALSE(GetSourceRecord(0).active);
}

TEST_F(SourcePool, ALeadingSamplePlaysOnceThenTheLoopTakesOver) {
    // The first sample is the one that loops, the second the one that leads.
    auto sound = std::make_shared<Audio::LoopingSound>(GetSample("sound/long"), GetSample("sound/short"));
    Audio::AttachSourceAndPlay(Audio::GetLocalEmitter(), sound);
    ALuint source = sound->GetSource().Name();
    // The leading sample must not loop: the source would never stop, and its stop is what the next
    // update takes as the sign to change over.
    EXPECT_EQ(SourceInt(source, AL_LOOPING), AL_FALSE);
    EXPECT_EQ(SourceInt(source, AL_BUFFER), static_cast<ALint>(GetSample("sound/short")->GetBuffer().Name()));
    ASSERT_TRUE(AudioTest::WaitStopped(source));
    // The change happens on the same source within one update: other buffer, looping on, playing
    // again.
    Audio::UpdateSources();
    EXPECT_TRUE(sound->IsPlaying());
    EXPECT_EQ(SourceInt(source, AL_LOOPING), AL_TRUE);
    EXPECT_EQ(SourceInt(source, AL_BUFFER), static_cast<ALint>(GetSample("sound/long")->GetBuffer().Name()));
    EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_PLAYING);

    // Without any sample the loop holds its source until stopped.
    auto empty = std::make_shared<Audio::LoopingSound>(nullptr, nullptr);
    Audio::AttachSourceAndPlay(Audio::GetLocalEmitter(), empty);
    for (int i = 0; i < 5; i++) Audio::UpdateSources();
    EXPECT_TRUE(empty->IsPlaying());
    EXPECT_TRUE(empty->GetRecord()->active);
    empty->Stop();
    Audio::UpdateSources();
    EXPECT_FALSE(GetSourceRecord(1).active);
}

TEST_F(SourcePool, AStreamThatRunsDryStopsAndLeavesItsSlot) {
    Audio::StreamData(2, Silence(480), 0.5f);
    std::shared_ptr<Audio::StreamingSound> stream = Audio::GetStream(2);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetCategoryVolume(), 0.5f);
    ALuint source = stream->GetSource().Name();
    // More data for a slot in use is queued on the stream already there; no second stream is made.
    Audio::StreamData(2, Silence(480), 0.5f);
    EXPECT_EQ(Audio::GetStream(2), stream);
    EXPECT_EQ(SourceInt(source, AL_BUFFERS_QUEUED), 2);
    // Data that cannot be uploaded is lost; the stream goes on.
    Audio::PcmData bad = Silence(1);
    bad.byteDepth = 3;
    bad.size = 3;
    Audio::StreamData(2, bad, 0.5f);
    EXPECT_EQ(SourceInt(source, AL_BUFFERS_QUEUED), 2);
    // The test gives up its own reference, so it does not keep the stream alive through the
    // clean-up. The source name is a plain number and stays usable.
    stream.reset();

    ASSERT_TRUE(AudioTest::WaitStopped(source));
    Audio::Update();
    EXPECT_EQ(SourceInt(source, AL_BUFFERS_QUEUED), 0);
    EXPECT_FALSE(GetSourceRecord(0).active);
    EXPECT_EQ(Audio::GetStream(2), nullptr);
    // The next data makes a new stream; slots outside the table are ignored.
    Audio::StreamData(2, Silence(480), 1.0f);
    EXPECT_NE(Audio::GetStream(2), nullptr);
    // NUM_STREAMS is the first index past the table and -1 lies before it. The new stream for slot
    // 2 took record 0, so a stream made by mistake would show up on record 1.
    Audio::StreamData(Audio::NUM_STREAMS, Silence(480), 1.0f);
    Audio::StreamData(-1, Silence(480), 1.0f);
    EXPECT_FALSE(GetSourceRecord(1).active);
}

} // namespace
