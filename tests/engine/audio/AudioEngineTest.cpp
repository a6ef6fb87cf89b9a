// The audio engine's start, frame update and shutdown on OpenAL Soft: what
// a start creates and publishes, the named-device fallback, the reverb
// sends, the listener volume and mute rules, reverb and Doppler, restarts,
// the null back end, and a played sound as the wave writer records it.
#include "engine/audio/Audio.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/efx.h>

#include <gtest/gtest.h>

#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Reverb.h"
#include "engine/audio/Sample.h"
#include "engine/audio/SoundCodec.h"
#include "engine/audio/Sound.h"
#include "engine/audio/SoundRequests.h"
#include "engine/core/LegacyCvar.h"

namespace {

using AudioTest::RunningAudio;
using AudioTest::SourceFloat;
using AudioTest::SourceInt;

// Starts, updates, stops and restarts the audio engine and checks the outcome mostly in OpenAL's
// own state. The fixture has already called Init when a test body begins, so a test that needs
// another device or package shuts down, changes the setting and starts again. Cvar changes reach
// the library in Audio::Update, hence the order of set, update and read. The recording test must
// also shut down before it reads the wave file, and the back end tests at the end run in processes
// of their own.
float ListenerGain() {
    ALfloat gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    return gain;
}

// Needs a running engine and a valid slot index, since the effect slot is dereferenced. The start
// value -1 is no legal gain, so a failed query cannot pass for a real one.
float SlotGain(int slot) {
    ALfloat gain = -1;
    alGetAuxiliaryEffectSlotf(Audio::GetReverbSlot(slot).effectSlot->Name(), AL_EFFECTSLOT_GAIN, &gain);
    return gain;
}

TEST(SliderToAmplitude, TheVolumeCurve) {
    const struct {
        float slider;
        float amplitude;
    } cases[] = {{0.0f, 0.0f}, {0.5f, 0.183f}, {0.8f, 0.549f}, {1.0f, 1.0f}};
    // The ends map to themselves, but the curve between is not linear: half the slider gives only
    // 0.183. The tolerance matches the table's three decimals.
    for (const auto& c : cases) EXPECT_NEAR(Audio::SliderToAmplitude(c.slider), c.amplitude, 1e-3) << c.slider;
}

TEST_F(RunningAudio, StartCreatesAndPublishesEverything) {
    EXPECT_TRUE(Audio::IsInitialized());
    ASSERT_TRUE(Audio::SourcesExist());
    EXPECT_NE(Audio::GetLocalEmitter(), nullptr);
    for (int i = 0; i < Audio::NUM_REVERB_SLOTS; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Audio::GetReverbSlot(i).effectSlot);
        EXPECT_EQ(Audio::GetReverbSlot(i).presetName, "generic");
        EXPECT_EQ(Audio::GetReverbSlot(i).appliedRatio, 1.0f);
    }
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
    EXPECT_FLOAT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 8940.104f);
    // The default master volume 0.8 goes through the curve, giving about 0.549.
    EXPECT_NEAR(ListenerGain(), Audio::SliderToAmplitude(0.8f), 1e-5);
    // Every playback device the library lists, one per line.
    std::string devices = Cvar::GetValue("audio.al.availableDevices");
    // Asserted, because back() on an empty string is undefined.
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back(), '\n');
    EXPECT_NE(devices.find(alcGetString(alcGetContextsDevice(alcGetCurrentContext()), ALC_ALL_DEVICES_SPECIFIER)),
              std::string::npos);
    // The default sample got its handle and the samples load.
    EXPECT_NE(Audio::GetSampleByHandle(Audio::RegisterSample("sound/long")), nullptr);

    // A second start changes nothing.
    ALuint firstSource = Audio::GetSourceRecord(0).source.Name();
    ALCcontext* context = alcGetCurrentContext();
    // Reports success on a running engine; the same context and source name below show that
    // nothing was built anew.
    EXPECT_TRUE(Audio::Init());
    EXPECT_EQ(alcGetCurrentContext(), context);
    EXPECT_EQ(Audio::GetSourceRecord(0).source.Name(), firstSource);
}

// OpenAL gives two sends unless asked; the third reverb slot needs a third.
TEST_F(RunningAudio, EverySourceHasTheThreeReverbSends) {
    ALCint sends = 0;
    alcGetIntegerv(alcGetContextsDevice(alcGetCurrentContext()), ALC_MAX_AUXILIARY_SENDS, 1, &sends);
    // The device may grant more sends than the engine has slots, so this is a lower bound.
    EXPECT_GE(sends, Audio::NUM_REVERB_SLOTS);
    // With each call checked, a send the device refuses would appear in the log as an OpenAL
    // error.
    Cvar::SetValue("audio.al.checkAllCalls", "on");
    vec3_t origin = {100, 0, 0};
    // A position emitter is used because local sounds send to no reverb slot.
    Audio::AttachSourceAndPlay(Audio::GetEmitterForPosition(origin),
                               std::make_shared<Audio::OneShotSound>(Audio::GetSample("sound/long")));
    Audio::Update();
    EXPECT_FALSE(log_.Has("OpenAL error")) << log_.Text();
}

TEST_F(RunningAudio, ShutdownReleasesAndARestartRebuilds) {
    // Music and stream data are handed over first, so the null checks after the shutdown are not
    // made on an idle engine.
    Audio::StartMusic("sound/long", "");
    Audio::StreamData(3, Audio::PcmData{}, 1.0f);
    Audio::Shutdown();
    EXPECT_FALSE(Audio::IsInitialized());
    EXPECT_FALSE(Audio::SourcesExist());
    EXPECT_EQ(Audio::GetLocalEmitter(), nullptr);
    EXPECT_EQ(Audio::GetMusic(), nullptr);
    EXPECT_EQ(Audio::GetStream(3), nullptr);
    EXPECT_EQ(Audio::GetSampleManager(), nullptr);
    EXPECT_FALSE(Audio::GetReverbSlot(0).effectSlot);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    // Without the engine these do nothing.
    Audio::Update();
    // A second shutdown must be harmless: the fixture's TearDown calls it again even when a test
    // has already stopped the engine.
    Audio::Shutdown();
    Audio::StartLocalSound(0);

    ASSERT_TRUE(Audio::Init());
    EXPECT_TRUE(Audio::SourcesExist());
    EXPECT_NE(Audio::GetLocalEmitter(), nullptr);
    // Slot 2 is the last of the three, so the rebuild got through all of them.
    EXPECT_TRUE(Audio::GetReverbSlot(2).effectSlot);
    Audio::StartLocalSound(Audio::RegisterSample("sound/long"));
    EXPECT_TRUE(Audio::GetSourceRecord(0).active);
}

TEST_F(RunningAudio, AMissingNamedDeviceFallsBackToTheDefault) {
    // Init changes nothing on a running engine, so it has to stop before another device name can
    // take effect.
    Audio::Shutdown();
    Cvar::SetValue("audio.al.device", "No Such Device 42");
    LogCapture log;
    ASSERT_TRUE(Audio::Init());
    EXPECT_TRUE(log.Has("Could not open OpenAL device 'No Such Device 42', trying the default device.")) << log.Text();
    EXPECT_TRUE(Audio::IsInitialized());
}

TEST_F(RunningAudio, ListenerGainFollowsTheMasterVolumeAndTheMuteRules) {
    Cvar_RegisterLegacy("com_minimized", "0", 0);
    Cvar_RegisterLegacy("com_unfocused", "0", 0);
    // A mute switch acts only on its own window state. With muteMinimized on, an unfocused window
    // keeps gain 1, while a minimized one drops it to 0. With both switches off, even a minimized
    // and unfocused window plays at the master volume: 0.5 gives 0.183.
    const struct {
        const char* master;
        bool muteMinimized, muteUnfocused;
        int minimized, unfocused;
        float gain;
    } cases[] = {
        {"0.5", false, false, 1, 1, 0.183f}, {"1", true, false, 0, 1, 1.0f},   {"1", true, false, 1, 0, 0.0f},
        {"1", false, true, 0, 1, 0.0f},      {"1", false, true, 1, 0, 1.0f},   {"0", false, false, 0, 0, 0.0f},
        {"0.8", true, true, 0, 0, 0.549f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.master << c.muteMinimized << c.muteUnfocused << c.minimized
                                        << c.unfocused);
        Cvar::SetValue("audio.volume.master", c.master);
        Cvar::SetValue("audio.muteWhenMinimized", c.muteMinimized ? "on" : "off");
        Cvar::SetValue("audio.muteWhenUnfocused", c.muteUnfocused ? "on" : "off");
        Cvar_SetFloat("com_minimized", c.minimized);
        Cvar_SetFloat("com_unfocused", c.unfocused);
        Audio::Update();
        EXPECT_NEAR(ListenerGain(), c.gain, 1e-3);
    }
    // The fixture resets the audio cvars but not these two, so they are put back here for later
    // tests.
    Cvar_SetFloat("com_minimized", 0);
    Cvar_SetFloat("com_unfocused", 0);
}

TEST_F(RunningAudio, ReverbGainsAndDopplerFollowTheirCvars) {
    Cvar::SetValue("audio.reverbIntensity", "0.5");
    Cvar::SetValue("audio.dopplerExaggeration", "0.25");
    Audio::ApplyReverbPreset(1, "cave", 0.5f);
    Audio::Update();
    // A slot's gain is its preset ratio times the intensity. Slots 0 and 2 keep ratio 1 and get 1
    // * 0.5 = 0.5; slot 1 gets 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(SlotGain(0), 0.5f);
    EXPECT_FLOAT_EQ(SlotGain(1), 0.25f);
    EXPECT_FLOAT_EQ(SlotGain(2), 0.5f);
    EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 0.25f);
}

// A sound played at the listener at full volume reaches the wave writer's
// output sample for sample.
TEST_F(RunningAudio, APlayedSoundIsRecordedAsItIs) {
    // 200 ms at 48 kHz, the rate the wave writer is configured for, so the tone needs no
    // resampling.
    const int frames = 9600;
    std::vector<int16_t> tone = TestSupport::Tone(frames, 48000, {440}, 12000);
    extraFiles_.clear();
    // The package is written and loaded while the engine is down; the later Init also opens a new
    // device, whose output is the one read back.
    Audio::Shutdown();
    TestSupport::WriteDirPak(paks_.Join("tone_1.0.dpkdir"),
                             {{"sound/tone.wav", TestSupport::WavBytes(1, 48000, 16, TestSupport::PcmBytes(tone))}});
    LoadLatest("tone");
    // Both volumes must be 1, because any lower gain would scale the samples and spoil the
    // comparison.
    Cvar::SetValue("audio.volume.master", "1");
    Cvar::SetValue("audio.volume.effects", "1");
    ASSERT_TRUE(Audio::Init());
    Audio::StartLocalSound(Audio::RegisterSample("sound/tone"));
    Audio::SourceRecord& record = Audio::GetSourceRecord(0);
    ASSERT_TRUE(record.active);
    EXPECT_FLOAT_EQ(SourceFloat(record.source.Name(), AL_GAIN), 1.0f);
    ASSERT_TRUE(AudioTest::WaitStopped(record.source.Name()));
    // The stopped source is given back in the update, not at the moment the sound ends.
    Audio::Update();
    EXPECT_FALSE(record.active);
    // Closes the device, so that the wave file is complete before it is read.
    Audio::Shutdown();

    std::vector<int16_t> out = AudioTest::ReadWaveOutput();
    size_t first = 0;
    while (first < out.size() && out[first] == 0) first++;
    // Also keeps the comparison loop in bounds, as its last index is below first + frames.
    ASSERT_LT(first + frames, out.size()) << "the sound is not in the output";
    // The tone starts at 0 rising: its first non-zero output sample is the
    // tone's second sample.
    size_t start = first - 1;
    int worst = 0;
    for (int i = 0; i < frames; i++) worst = std::max(worst, std::abs(out[start + i] - tone[i]));
    // Leaves two steps of the 16-bit range for rounding in the mixer.
    EXPECT_LE(worst, 2) << "at offset " << start;
    // The next 4800 samples, 100 ms, must be silent, so a reverberation tail would fail here. The
    // minimum stops the loop at the end of a shorter recording.
    for (size_t i = start + frames; i < std::min(out.size(), start + frames + 4800); i++)
        ASSERT_EQ(out[i], 0) << "after the sound, at " << i;
}

TEST(AudioBackEnds, TheNullOutputRunsTheEngine) {
    // The body is passed as a plain function pointer, so the lambda captures nothing and sets up
    // its own package directory.
    AudioTest::InFreshProcess("null", [] {
        TestSupport::TempDir dir;
        TestSupport::WriteDirPak(dir.Join("s_1.0.dpkdir"),
                                 {{"sound/null.wav", AudioTest::ToneWav(48)}, {"sound/a.wav", AudioTest::ToneWav(4800)}});
        FS::SetPakSearchPaths({dir.Path()});
        FS::RefreshPaks();
        FS::LoadPak(*FS::FindPakLatest("s"));
        ASSERT_TRUE(Audio::Init());
        ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
        // The device name shows that the null back end was really opened.
        EXPECT_STREQ(alcGetString(device, ALC_ALL_DEVICES_SPECIFIER), "No Output");
        Audio::StartLocalSound(Audio::RegisterSample("sound/a"));
        EXPECT_TRUE(Audio::GetSourceRecord(0).active);
        for (int i = 0; i < 3; i++) Audio::Update();
        Audio::Shutdown();
        EXPECT_FALSE(Audio::IsInitialized());
    });
}

TEST(AudioBackEnds, WithoutADeviceTheStartFailsWithAWarning) {
    AudioTest::InFreshProcess("no-such-backend", [] {
        LogCapture log;
        EXPECT_FALSE(Audio::Init());
        EXPECT_FALSE(Audio::IsInitialized());
        EXPECT_FALSE(Audio::SourcesExist());
        // Compares the whole log: the failed start gives this one warning and nothing more at the
        // default log level.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"^3Warn: Could not open an OpenAL device."});
        // These calls must return quietly after a failed start; a crash would change the child's
        // exit code and fail the test.
        Audio::Update();
        Audio::StartLocalSound(0);
        Audio::Shutdown();
    });
}

} // namespace
