// Samples on OpenAL Soft: the manager and its default sample, handles by
// name, registration passes, handles across an audio restart, the sample
// list command, and samples of every codec reaching the mixer output.
#include "engine/audio/Sample.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/SoundCodec.h"
#include "support/CommandOutput.h"
#include "support/SoundWriter.h"

namespace {

using Audio::GetSampleByHandle;
using Audio::RegisterSample;

// One channel of 16 bits makes two bytes for each frame, so 100 frames fill a buffer of 200 bytes.
// The tests give their files different lengths and tell by the buffer size which one was loaded.
std::string ToneWav(int frames) {
    return TestSupport::WavBytes(1, 48000, 16, TestSupport::PcmBytes(TestSupport::Tone(frames, 48000, {500}, 9000)));
}

ALint BufferSize(const Audio::Sample& sample) {
    // A query that writes nothing leaves -1, which cannot be taken for the 0 of an empty buffer.
    ALint size = -1;
    alGetBufferi(sample.GetBuffer().Name(), AL_SIZE, &size);
    return size;
}

// Starting the samples is left to each test, because the default sample has to be in a loaded pak
// by then and some tests check what happens without it.
class SampleTest : public AudioTest::OpenALWithPaks {
protected:
    void TearDown() override {
        // Comes before the base class closes the device, since the buffers can only be deleted
        // while their context exists. It also runs after tests that never started a manager.
        Audio::ShutdownSamples();
        AudioTest::OpenALWithPaks::TearDown();
    }
    // Adds the default sample and two sounds to whatever the test brings. Their lengths of 48, 100
    // and 200 frames give buffers of 96, 200 and 400 bytes, the numbers the tests compare.
    void LoadSounds(std::vector<std::pair<std::string, std::string>> extra = {}) {
        extra.emplace_back("sound/null.wav", ToneWav(48));
        extra.emplace_back("sound/a.wav", ToneWav(100));
        extra.emplace_back("sound/b.wav", ToneWav(200));
        LoadPak("sounds", extra);
    }
};

TEST_F(SampleTest, WithoutTheDefaultSampleTheProgramStops) {
    // The process already runs the threads of OpenAL when it reaches the check. In this style the
    // child starts the test program afresh and does not go on from a fork of a process with
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoadPak("sounds", {{"sound/a.wav", ToneWav(100)}});
    // The message holds the type's name as typeid gives it with GCC and Clang: each part follows
    // its length, 5 for Audio and 6 for Sample.
    EXPECT_EXIT(Audio::InitSamples(), testing::ExitedWithCode(1),
                "Couldn't load the default resource for N5Audio6SampleE");
}

// The manager cannot start without it.
TEST(DefaultSample, TheBasePackageHoldsIt) {
    std::string file = TestSupport::ReadWholeFile(std::string(ORVANE_SOURCE_DIR) + "/pkg/korvessa_0.52.1.dpkdir/" +
                                                  Audio::DEFAULT_SAMPLE + ".wav");
    Audio::PcmData pcm = Audio::DecodeWav(file, "sound/null.wav");
    // Checked first, because the loop below would pass on an empty sample without looking at
    // anything.
    EXPECT_GT(pcm.size, 0);
    for (int32_t i = 0; i < pcm.size; i++) ASSERT_EQ(pcm.data[i], 0) << "silent";
}

// The sounds are there to be found, so the -1 and the null pointers come from the manager that was
// not started and not from absent files.
TEST_F(SampleTest, WithoutAManagerNothingIsLookedUp) {
    LoadSounds();
    EXPECT_EQ(Audio::GetSampleManager(), nullptr);
    EXPECT_EQ(RegisterSample("sound/a"), -1);
    EXPECT_EQ(Audio::GetSample("sound/a"), nullptr);
    Audio::BeginSampleRegistration();
    Audio::EndSampleRegistration();
    EXPECT_TRUE(Audio::ListSampleNames().empty());
}

TEST_F(SampleTest, SamplesAreSharedByNameWithOneHandleEach) {
    // Differs from sound/a.wav only in case and is three times as long, so its 600 bytes against
    // 200 prove that each name got its own file.
    LoadSounds({{"sound/A.wav", ToneWav(300)}});
    Audio::InitSamples();
    auto* manager = Audio::GetSampleManager();
    ASSERT_NE(manager, nullptr);
    const auto& defaultSample = manager->GetDefaultResource();
    ASSERT_NE(defaultSample, nullptr);
    EXPECT_EQ(defaultSample->GetName(), "sound/null");
    Audio::SampleHandle defaultHandle = defaultSample->GetHandle();
    ASSERT_GE(defaultHandle, 0);
    EXPECT_EQ(BufferSize(*defaultSample), 96);
    Audio::InitSamples();
    EXPECT_EQ(Audio::GetSampleManager(), manager) << "a second start keeps the manager";

    Audio::SampleHandle a = RegisterSample("sound/a");
    EXPECT_EQ(a, defaultHandle + 1) << "handles are handed out in order";
    EXPECT_EQ(RegisterSample("sound/a"), a);
    EXPECT_EQ(RegisterSample("sound/a.wav"), a + 1) << "another name is another sample";
    Audio::SampleHandle upper = RegisterSample("sound/A");
    EXPECT_EQ(upper, a + 2) << "names compare with case";
    // A name that fails to load gets the default sample's handle and uses up no index. That is why
    // sound/b below is a + 3, right after sound/A, in spite of two failed requests.
    EXPECT_EQ(RegisterSample("sound/missing"), defaultHandle);
    EXPECT_EQ(RegisterSample("sound/missing"), defaultHandle);
    EXPECT_EQ(RegisterSample("sound/b"), a + 3);

    auto sampleA = GetSampleByHandle(a);
    ASSERT_NE(sampleA, nullptr);
    EXPECT_EQ(sampleA, Audio::GetSample("sound/a"));
    EXPECT_EQ(sampleA->GetName(), "sound/a");
    EXPECT_TRUE(sampleA->IsLoaded());
    EXPECT_EQ(BufferSize(*sampleA), 200);
    EXPECT_EQ(BufferSize(*GetSampleByHandle(upper)), 600);
    EXPECT_EQ(GetSampleByHandle(defaultHandle), defaultSample);
    // Below the table, one past its last entry (sound/b has a + 3), and far beyond it.
    for (Audio::SampleHandle bad : {-1, a + 4, 1 << 30}) EXPECT_EQ(GetSampleByHandle(bad), nullptr) << bad;

    EXPECT_EQ(Audio::ListSampleNames(),
              (std::vector<std::string>{"sound/A", "sound/a", "sound/a.wav", "sound/b", "sound/null"}))
        << "a failed name does not stay";
}

TEST_F(SampleTest, FailedLoadsAreLogged) {
    // The file exists and can be opened but holds no frames. That counts as a failed load, just
    // like an absent file.
    LoadSounds({{"sound/empty.ogg", TestSupport::VorbisBytes({}, 1, 22050)}});
    Audio::InitSamples();
    // Starts after the manager, so that the loading of the default sample is not among the lines
    // compared.
    LogCapture log;
    EXPECT_EQ(RegisterSample("sound/empty"), Audio::GetSampleManager()->GetDefaultResource()->GetHandle());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"^5Debug: Loading Sample 'sound/empty'",
                                                     "^5Debug: Couldn't load sound sound/empty, it's empty!",
                                                     "^5Debug: Deleting Sample 'sound/empty'"}));
}

TEST_F(SampleTest, ARegistrationPassLoadsAtItsEnd) {
    LoadSounds({{"sound/c.wav", ToneWav(50)}});
    Audio::InitSamples();
    auto* manager = Audio::GetSampleManager();
    Audio::SampleHandle a = RegisterSample("sound/a");
    // Held by the map alone, without a handle.
    ASSERT_TRUE(manager->Get("sound/c"));

    // Between begin and end, registering only hands out handles; the loading is put off to the
    // end. Three samples cover the cases: sound/a was loaded before and is not asked for again,
    // sound/b is new, and sound/c is in the map with no handle.
    Audio::BeginSampleRegistration();
    EXPECT_TRUE(manager->InRegistration());
    Audio::SampleHandle b = RegisterSample("sound/b");
    auto sampleB = GetSampleByHandle(b);
    ASSERT_NE(sampleB, nullptr);
    EXPECT_FALSE(sampleB->IsLoaded());
    EXPECT_EQ(BufferSize(*sampleB), 0) << "nothing is uploaded during the pass";
    Audio::SampleHandle missing = RegisterSample("sound/missing");
    EXPECT_NE(missing, manager->GetDefaultResource()->GetHandle()) << "unloaded, it cannot have failed yet";
    // Kept so that the handle can be compared with the same object after the pass, when the sample
    // can no longer be found by its name.
    auto sampleMissing = GetSampleByHandle(missing);
    Audio::EndSampleRegistration();

    EXPECT_FALSE(manager->InRegistration());
    EXPECT_TRUE(sampleB->IsLoaded());
    EXPECT_EQ(BufferSize(*sampleB), 400);
    auto sampleA = GetSampleByHandle(a);
    ASSERT_NE(sampleA, nullptr) << "a sample not asked for again keeps its handle";
    EXPECT_EQ(BufferSize(*sampleA), 200);
    // The failed one leaves the map; its handle names it, without a buffer.
    EXPECT_EQ(GetSampleByHandle(missing), sampleMissing);
    EXPECT_TRUE(sampleMissing->IsFailed());
    EXPECT_EQ(sampleMissing->GetBuffer().Name(), 0u);
    EXPECT_EQ(Audio::ListSampleNames(), (std::vector<std::string>{"sound/a", "sound/b", "sound/null"}))
        << "unused sound/c is dropped, sound/missing failed";
}

TEST_F(SampleTest, HandlesKeepTheirSamplesAcrossARestart) {
    LoadSounds();
    Audio::InitSamples();
    Audio::SampleHandle oldDefault = Audio::GetSampleManager()->GetDefaultResource()->GetHandle();
    Audio::SampleHandle oldA = RegisterSample("sound/a");
    // The test holds this pointer through the shutdown, so the object outlives its manager. The
    // shutdown must therefore release the buffer itself and cannot leave that to the destructor.
    auto sampleA = GetSampleByHandle(oldA);
    ALuint oldBuffer = sampleA->GetBuffer().Name();
    ASSERT_TRUE(alIsBuffer(oldBuffer));

    // The second round checks that samples brought back by a restart survive the next one in the
    // same way.
    for (int restart = 0; restart < 2; restart++) {
        SCOPED_TRACE(restart);
        Audio::ShutdownSamples();
        EXPECT_EQ(Audio::GetSampleManager(), nullptr);
        EXPECT_EQ(sampleA->GetBuffer().Name(), 0u);
        // Has to be asked before the device is closed, as alIsBuffer needs a current context.
        EXPECT_FALSE(alIsBuffer(oldBuffer)) << "deleted while its device was open";
        al_.Close();
        al_.Open();
        Audio::InitSamples();

        // The game module's handles play their sounds again, from buffers of
        // the new context, and asking again gives the same handles.
        EXPECT_EQ(Audio::GetSampleManager()->GetDefaultResource()->GetHandle(), oldDefault);
        EXPECT_EQ(RegisterSample("sound/a"), oldA);
        // Looked up anew: the handle is what stays the same for the game module, and the test does
        // not ask whether the object behind it does.
        auto again = GetSampleByHandle(oldA);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetName(), "sound/a");
        EXPECT_TRUE(alIsBuffer(again->GetBuffer().Name()));
        EXPECT_EQ(BufferSize(*again), 200);
        EXPECT_EQ(GetSampleByHandle(oldDefault)->GetName(), Audio::DEFAULT_SAMPLE);
        // Gives the next round the buffer that its shutdown has to delete.
        oldBuffer = again->GetBuffer().Name();
    }
    // Restarts did not grow the table: the next new name takes the next index.
    EXPECT_EQ(RegisterSample("sound/b"), std::max(oldDefault, oldA) + 1);
}

TEST_F(SampleTest, AHandledSampleWhoseFileWentPlaysNothingAfterARestart) {
    LoadSounds({{"sound/c.wav", ToneWav(50)}});
    Audio::InitSamples();
    Audio::SampleHandle c = RegisterSample("sound/c");
    Audio::ShutdownSamples();
    al_.Close();
    al_.Open();
    // The file goes while no manager runs, so the next start meets a handle whose sound cannot be
    // loaded.
    ASSERT_EQ(0, std::remove(paks_.Join("sounds_1.0.dpkdir/sound/c.wav").c_str()));
    LoadSounds();
    Audio::InitSamples();
    // The old handle is not turned over to the default sample. It still leads to a sample, but a
    // failed and empty one, while a new request by name gets the default handle.
    auto sample = GetSampleByHandle(c);
    ASSERT_NE(sample, nullptr);
    EXPECT_TRUE(sample->IsFailed());
    EXPECT_EQ(BufferSize(*sample), 0);
    // Asked for by name it is the default sample now.
    EXPECT_EQ(RegisterSample("sound/c"), Audio::GetSampleManager()->GetDefaultResource()->GetHandle());
}

TEST_F(SampleTest, ListAudioSamplesInByteOrder) {
    // Asked before the manager is started, when the command must still answer with a count.
    EXPECT_EQ(TestSupport::RunCommand("listAudioSamples"), std::vector<std::string>{"0 samples"});
    LoadSounds({{"sound/B.wav", ToneWav(10)}});
    Audio::InitSamples();
    RegisterSample("sound/b");
    RegisterSample("sound/B");
    RegisterSample("sound/a");
    EXPECT_EQ(TestSupport::RunCommand("listAudioSamples"),
              (std::vector<std::string>{"sound/B", "sound/a", "sound/b", "sound/null", "4 samples"}));
}

// A sample of each codec, played at the listener, is heard at its level.
TEST_F(SampleTest, SamplesOfEveryCodecReachTheOutput) {
    const int frames = 4800;
    std::vector<int16_t> tone = TestSupport::Tone(frames, 48000, {1000}, 12000);
    std::string bytes8;
    // WAV files store 8 bit samples unsigned around 128: a peak of 12000 becomes 46 + 128 = 174,
    // and -12000 becomes -47 + 128 = 81.
    for (int16_t s : tone) bytes8.push_back(static_cast<char>((s >> 8) + 128));
    LoadSounds({
        {"sound/t16.wav", TestSupport::WavBytes(1, 48000, 16, TestSupport::PcmBytes(tone))},
        {"sound/t8.wav", TestSupport::WavBytes(1, 48000, 8, bytes8)},
        {"sound/t.ogg", TestSupport::VorbisBytes(tone, 1, 48000)},
        {"sound/t.opus", TestSupport::OpusBytes(tone, 1)},
    });
    Audio::InitSamples();
    // The last two carry their extension because they share the base name sound/t, which could not
    // tell the codecs apart.
    const char* names[] = {"sound/t16", "sound/t8", "sound/t.ogg", "sound/t.opus"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        auto sample = GetSampleByHandle(RegisterSample(name));
        ASSERT_NE(sample, nullptr);
        // A codec that failed would give the default sample here, and the fault would only show
        // later as a tone that is not heard.
        ASSERT_NE(sample, Audio::GetSampleManager()->GetDefaultResource());
        Audio::AL::Source source;
        // A relative source at its default position sits right at the listener, so distance does
        // not lower the level that is measured.
        source.SetRelative(true);
        source.SetBuffer(sample->GetBuffer());
        source.Play();
        ASSERT_TRUE(AudioTest::WaitStopped(source.Name()));
        // More than one mixer period of silence before the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Samples first, while their context exists, then the device, so that its output is complete
    // before it is read.
    Audio::ShutdownSamples();
    al_.Close();

    // The four tones follow each other in the output, with silence between.
    std::vector<int16_t> out = AudioTest::ReadWaveOutput();
    double expected = AudioTest::Rms(tone, 0, frames);
    size_t pos = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        while (pos < out.size() && std::abs(out[pos]) < 1500) pos++;
        // The search stops at the first value of at least 1500, an eighth of the tone's peak. A
        // whole tone must still fit behind it, or the measurement would run past the end.
        ASSERT_LT(pos + frames, out.size()) << "not heard";
        // Leaves out 300 values at each end, where the tone sets in and dies away. The ratio may
        // lie between 0.7 and 1.3, which leaves room for lossy codecs and 8 bit samples.
        EXPECT_NEAR(AudioTest::Rms(out, pos + 300, pos + frames - 300) / expected, 1.0, 0.3);
        // Goes 5000 values on, past the 4800 of the tone and a margin for its tail, so that the
        // search for the next one does not find this one again.
        pos += frames + 200;
        while (pos < out.size() && std::abs(out[pos]) >= 200) pos++;
    }
}

} // namespace
