// The OpenAL wrappers on OpenAL Soft: error names and checks, upload formats,
// stale errors, buffer queues, effects, and what reaches the mixer output.
#include "engine/audio/ALObjects.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/efx.h>

#include <gtest/gtest.h>

#include "engine/audio/SoundCodec.h"
#include "engine/core/CvarSystem.h"
#include "engine/audio/AudioTestHelpers.h"
#include "support/SoundWriter.h"

namespace {

using Audio::PcmData;
using AudioTest::OpenALTest;

// Leaves AL_INVALID_NAME pending.
void MakeError() { alSourcef(0xdead, AL_GAIN, 1.0f); }

// Fills the fields as given without checking that they fit together, so tests can describe odd
// formats. The size is in bytes, not samples, and the result owns its copy of them.
PcmData Pcm(int rate, int depth, int channels, const std::string& bytes) {
    PcmData pcm;
    pcm.sampleRate = rate;
    pcm.byteDepth = depth;
    pcm.numChannels = channels;
    pcm.size = static_cast<int32_t>(bytes.size());
    pcm.data.reset(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), pcm.data.get());
    return pcm;
}

ALint BufferInt(const Audio::AL::Buffer& b, ALenum param) {
    // Starts at -1 so that a failed query, which writes nothing, can't be mistaken for a real 0.
    ALint v = -1;
    alGetBufferi(b.Name(), param, &v);
    return v;
}

TEST(ALErrorToString, EveryCode) {
    // Besides the known codes, 0xA006, just past AL_OUT_OF_MEMORY, and 1 check the fallback text.
    const struct {
        ALenum code;
        const char* text;
    } cases[] = {
        {AL_NO_ERROR, "No Error"},
        {AL_INVALID_NAME, "Invalid name"},
        {AL_INVALID_ENUM, "Invalid enum"},
        {AL_INVALID_VALUE, "Invalid value"},
        {AL_INVALID_OPERATION, "Invalid operation"},
        {AL_OUT_OF_MEMORY, "Out of memory"},
        {0xA006, "Unknown OpenAL error"},
        {1, "Unknown OpenAL error"},
    };
    for (const auto& c : cases) EXPECT_EQ(Audio::AL::ErrorToString(c.code), c.text) << c.code;
}

TEST_F(OpenALTest, CheckErrorReportsAsTheCallSiteAndTheSwitchSay) {
    // A line of 0 or more is reported whether or not the switch is on. A line of -1 is reported
    // only with the switch on, and then without a number. The pending error is returned in either
    // case, and with none pending nothing is logged.
    const struct {
        bool pending;
        int line;
        bool checkAll;
        ALenum result;
        const char* logged;
    } cases[] = {
        {false, 12, false, AL_NO_ERROR, nullptr},
        {false, -1, true, AL_NO_ERROR, nullptr},
        {true, 12, false, AL_INVALID_NAME, "^3Warn: Unhandled OpenAL error on line 12: Invalid name"},
        {true, 0, true, AL_INVALID_NAME, "^3Warn: Unhandled OpenAL error on line 0: Invalid name"},
        {true, -1, false, AL_INVALID_NAME, nullptr},
        {true, -1, true, AL_INVALID_NAME, "^3Warn: Unhandled OpenAL error: Invalid name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Cvar::SetValue("audio.al.checkAllCalls", c.checkAll ? "on" : "off");
        // Started after the cvar is set, so it holds only what the check itself writes.
        LogCapture log;
        if (c.pending) MakeError();
        EXPECT_EQ(Audio::AL::CheckError(c.line), c.result);
        if (c.logged) {
            // Comparing the whole list also shows that the warning was written just once.
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.logged});
        } else {
            EXPECT_TRUE(log.Lines().empty()) << log.Text();
        }
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << "the check reads the error";
    }
}

TEST_F(OpenALTest, CheckAllCallsNamesTheFailingCall) {
    Audio::AL::Source source;
    // A negative gain is refused by OpenAL with AL_INVALID_VALUE.
    source.SetGain(-1.0f);
    EXPECT_TRUE(log_.Lines().empty()) << "unchecked by default";
    // Reading the error also clears it, so the second half starts with nothing pending.
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "the error stays pending";

    Cvar::SetValue("audio.al.checkAllCalls", "on");
    source.SetGain(-1.0f);
    // A valid call follows the failing one. The single line expected below shows that the error
    // was taken at the first call and not blamed on the second.
    source.SetGain(0.5f);
    std::vector<std::string> lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u) << log_.Text();
    // Only the start of the text is compared: the number is a source line inside the wrapper and
    // moves whenever that code is edited.
    EXPECT_EQ(lines[0].rfind("^3Warn: Unhandled OpenAL error on line ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(": Invalid value"), std::string::npos) << lines[0];
    ALfloat gain = 0;
    alGetSourcef(source.Name(), AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.5f);
}

TEST_F(OpenALTest, FeedChoosesTheFormat) {
    const struct {
        int depth, channels;
        ALint bits, alChannels;
    } cases[] = {
        {1, 1, 8, 1},
        {1, 2, 8, 2},
        {2, 1, 16, 1},
        {2, 2, 16, 2},
        // Anything else uploads as 16-bit mono.
        {1, 3, 16, 1},
        {3, 1, 16, 1},
        {3, 2, 16, 1},
        {4, 2, 16, 1},
    };
    // 48 bytes divide evenly into frames of 1, 2 and 4 bytes, so the same data is valid for every
    // format OpenAL is given here.
    const std::string bytes(48, '\x10');
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << "x" << c.channels);
        Audio::AL::Buffer buffer;
        EXPECT_EQ(buffer.Feed(Pcm(11025, c.depth, c.channels, bytes)), AL_NO_ERROR);
        EXPECT_EQ(BufferInt(buffer, AL_BITS), c.bits);
        EXPECT_EQ(BufferInt(buffer, AL_CHANNELS), c.alChannels);
        EXPECT_EQ(BufferInt(buffer, AL_FREQUENCY), 11025);
        // The size stays at 48 in each row: the bytes are uploaded as they are, even where the
        // format falls back to 16-bit mono.
        EXPECT_EQ(BufferInt(buffer, AL_SIZE), 48);
    }
}

TEST_F(OpenALTest, AStaleErrorNeverFailsTheUpload) {
    const std::string bytes(64, '\0');
    for (bool checkAll : {false, true}) {
        SCOPED_TRACE(checkAll);
        Cvar::SetValue("audio.al.checkAllCalls", checkAll ? "on" : "off");
        LogCapture log;
        Audio::AL::Buffer buffer;
        // Raised after the buffer exists, so it is Feed that meets the old error. Feed has to
        // clear it first, or it would take it for its own and report a good upload as failed.
        MakeError();
        EXPECT_EQ(buffer.Feed(Pcm(22050, 2, 1, bytes)), AL_NO_ERROR);
        EXPECT_EQ(BufferInt(buffer, AL_SIZE), 64);
        std::vector<std::string> lines = log.Lines();
        if (checkAll) {
            // Reported before the upload, at its own call site.
            ASSERT_EQ(lines.size(), 1u) << log.Text();
            EXPECT_NE(lines[0].find("Unhandled OpenAL error on line "), std::string::npos);
            EXPECT_NE(lines[0].find("Invalid name"), std::string::npos);
        } else {
            EXPECT_TRUE(lines.empty()) << log.Text();
        }
    }
}

TEST_F(OpenALTest, AFailedUploadReturnsItsError) {
    const struct {
        bool checkAll;
        const char* logged;
    } cases[] = {
        {false, nullptr},
        {true, "^3Warn: Unhandled OpenAL error: Invalid value"},
    };
    for (const auto& c : cases) {
        Cvar::SetValue("audio.al.checkAllCalls", c.checkAll ? "on" : "off");
        LogCapture log;
        Audio::AL::Buffer buffer;
        // A sample rate of 0 makes the upload fail. The caller gets the error with the switch on
        // or off; the switch only decides whether it is also logged.
        EXPECT_EQ(buffer.Feed(Pcm(0, 2, 1, std::string(8, '\0'))), AL_INVALID_VALUE);
        if (c.logged) {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.logged});
        } else {
            EXPECT_TRUE(log.Lines().empty()) << log.Text();
        }
    }
}

TEST_F(OpenALTest, BuffersMoveTheirName) {
    Audio::AL::Buffer a;
    // Kept as a plain number, so the buffer can be followed through the moves below.
    ALuint name = a.Name();
    ASSERT_NE(name, 0u);
    Audio::AL::Buffer b(std::move(a));
    // Name 0 marks an object that no longer owns a buffer.
    EXPECT_EQ(a.Name(), 0u);
    EXPECT_EQ(b.Name(), name);
    Audio::AL::Buffer c;
    // c already owns a buffer of its own, which would leak if the assignment merely overwrote the
    // name.
    ALuint replaced = c.Name();
    c = std::move(b);
    EXPECT_EQ(c.Name(), name);
    EXPECT_FALSE(alIsBuffer(replaced)) << "assignment deletes the buffer it replaces";
    { Audio::AL::Buffer gone(std::move(c)); }
    // The last owner went out of scope in the block above and took the OpenAL buffer with it.
    EXPECT_FALSE(alIsBuffer(name));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(OpenALTest, QueuedBuffersBelongToTheSource) {
    Cvar::SetValue("audio.al.checkAllCalls", "on");
    Audio::AL::Source source;
    std::vector<ALuint> names;
    for (int i = 0; i < 3; i++) {
        Audio::AL::Buffer buffer;
        // 9600 bytes of 16-bit mono are 4800 frames, a tenth of a second at 48000 Hz.
        ASSERT_EQ(buffer.Feed(Pcm(48000, 2, 1, std::string(9600, '\0'))), AL_NO_ERROR);
        // Noted before the move, because the object reports 0 afterwards.
        names.push_back(buffer.Name());
        source.QueueBuffer(std::move(buffer));
        // buffer, now empty, goes out of scope here.
    }
    for (ALuint n : names) EXPECT_TRUE(alIsBuffer(n)) << "destroying a moved-out buffer deletes nothing";
    EXPECT_EQ(source.GetNumQueuedBuffers(), 3);

    // Played and stopped, every queued buffer counts as processed.
    source.Play();
    source.Stop();
    {
        // Buffers come back in the order they were queued, and the caller becomes the owner. At
        // the end of this block popped deletes its buffer, which the next check confirms.
        Audio::AL::Buffer popped = source.PopBuffer();
        EXPECT_EQ(popped.Name(), names[0]);
    }
    EXPECT_FALSE(alIsBuffer(names[0]));
    EXPECT_EQ(source.GetNumQueuedBuffers(), 2);

    // Playing again, so two buffers may still be unprocessed. RemoveAllQueuedBuffers has to stop
    // the source to get them back, and it deletes them too.
    source.Play();
    source.RemoveAllQueuedBuffers();
    EXPECT_TRUE(source.IsStopped());
    EXPECT_EQ(source.GetNumQueuedBuffers(), 0);
    EXPECT_FALSE(alIsBuffer(names[1]));
    EXPECT_FALSE(alIsBuffer(names[2]));
    EXPECT_TRUE(log_.Lines().empty()) << log_.Text();
}

TEST_F(OpenALTest, RemoveAllQueuedBuffersLeavesAStaticSourceAlone) {
    Cvar::SetValue("audio.al.checkAllCalls", "on");
    // Declared before the source and so destroyed after it: OpenAL refuses to delete a buffer that
    // a source still uses.
    Audio::AL::Buffer buffer;
    ASSERT_EQ(buffer.Feed(Pcm(48000, 2, 1, std::string(4800, '\0'))), AL_NO_ERROR);
    Audio::AL::Source source;
    source.SetBuffer(buffer);
    // The sound lasts only 50 ms. Without looping it could end by itself, and the check for a
    // playing source would then depend on timing.
    source.SetLooping(true);
    source.Play();
    source.RemoveAllQueuedBuffers();
    EXPECT_FALSE(source.IsStopped());
    ALint attached = 0;
    alGetSourcei(source.Name(), AL_BUFFER, &attached);
    // A buffer set with SetBuffer still belongs to the caller. The call must neither detach nor
    // delete it, unlike queued ones.
    EXPECT_EQ(static_cast<ALuint>(attached), buffer.Name());
    source.Stop();
    EXPECT_TRUE(log_.Lines().empty()) << log_.Text();
}

TEST_F(OpenALTest, SourceAndListenerProperties) {
    Cvar::SetValue("audio.al.checkAllCalls", "on");
    Audio::AL::Source source;
    // All components differ, so swapped axes or a mix-up of position and velocity would show.
    const vec3_t position = {1, 2, 3};
    const vec3_t velocity = {-4, 5, -6};
    source.SetPosition(position);
    source.SetVelocity(velocity);
    source.SetRelative(true);
    source.SetLooping(true);
    source.SetGain(0.25f);
    Audio::AL::SetListenerGain(0.75f);

    // The values are read back through OpenAL itself, not through the wrapper, so they show what
    // really reached it.
    ALfloat v[3];
    alGetSourcefv(source.Name(), AL_POSITION, v);
    EXPECT_EQ(std::vector<float>(v, v + 3), std::vector<float>(position, position + 3));
    alGetSourcefv(source.Name(), AL_VELOCITY, v);
    EXPECT_EQ(std::vector<float>(v, v + 3), std::vector<float>(velocity, velocity + 3));
    ALint i = 0;
    alGetSourcei(source.Name(), AL_SOURCE_RELATIVE, &i);
    EXPECT_EQ(i, AL_TRUE);
    alGetSourcei(source.Name(), AL_LOOPING, &i);
    EXPECT_EQ(i, AL_TRUE);
    ALfloat f = 0;
    alGetSourcef(source.Name(), AL_GAIN, &f);
    EXPECT_FLOAT_EQ(f, 0.25f);
    alGetListenerf(AL_GAIN, &f);
    EXPECT_FLOAT_EQ(f, 0.75f);
    // The listener belongs to the context and not to the source, so its gain is put back to 1 by
    // hand.
    Audio::AL::SetListenerGain(1.0f);
    EXPECT_TRUE(log_.Lines().empty()) << log_.Text();
}

TEST_F(OpenALTest, EffectSlotTakesAnEffectAndAGain) {
    Cvar::SetValue("audio.al.checkAllCalls", "on");
    Audio::AL::EffectSlot slot;
    ASSERT_NE(slot.Name(), 0u);
    {
        // The effect is gone before the slot is used again. That is allowed because a slot takes a
        // copy of the effect's settings when it is attached.
        Audio::AL::Effect effect;
        alEffecti(effect.Name(), AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        slot.SetEffect(effect);
    }
    slot.SetGain(0.3f);
    ALfloat gain = 0;
    alGetAuxiliaryEffectSlotf(slot.Name(), AL_EFFECTSLOT_GAIN, &gain);
    // The gain must still be settable after the effect object has been destroyed.
    EXPECT_FLOAT_EQ(gain, 0.3f);
    EXPECT_TRUE(log_.Lines().empty()) << log_.Text();
}

TEST(ALDevice, MissingDevicesAreEmpty) {
    AudioTest::WaveOutputPath();
    Audio::AL::Device missing = Audio::AL::Device::Open("No Such Device 1234");
    EXPECT_FALSE(missing);
    // An empty device gives an empty context, and making that current returns false, so a caller
    // can test the result at any of the three steps.
    Audio::AL::Context none = Audio::AL::Context::Create(missing);
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.MakeCurrent());

    Audio::AL::Device device = Audio::AL::Device::GetDefaultDevice();
    ASSERT_TRUE(device);
    // Asked of an open device, this returns that device's own name, which must be good for opening
    // it a second time while the first is still open.
    const ALCchar* name = alcGetString(device.Get(), ALC_ALL_DEVICES_SPECIFIER);
    ASSERT_NE(name, nullptr);
    Audio::AL::Device byName = Audio::AL::Device::Open(name);
    EXPECT_TRUE(byName) << name;
}

TEST(ALDevice, DestroyingTheCurrentContextLeavesNoneCurrent) {
    AudioTest::WaveOutputPath();
    Audio::AL::Device device = Audio::AL::Device::GetDefaultDevice();
    ASSERT_TRUE(device);
    Audio::AL::Context context = Audio::AL::Context::Create(device);
    ASSERT_TRUE(context.MakeCurrent());
    EXPECT_EQ(alcGetCurrentContext(), context.Get());
    // The context is current when it is moved. Ownership changes hands, but OpenAL's current
    // context stays the same.
    Audio::AL::Context moved(std::move(context));
    EXPECT_FALSE(context);
    moved.Destroy();
    // No destroyed context may stay current, since later OpenAL calls would go to it.
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

// What a buffer holds is what the mixer plays: a tone fed to a buffer and
// played at the listener reaches the wave writer's output at its level.
TEST(ALMixerOutput, AFedBufferIsHeard) {
    AudioTest::OpenDevice al;
    al.Open();
    const int frames = 4800;
    std::vector<int16_t> tone = TestSupport::Tone(frames, 48000, {1000}, 16000);
    {
        Audio::AL::Buffer buffer;
        ASSERT_EQ(buffer.Feed(Pcm(48000, 2, 1, TestSupport::PcmBytes(tone))), AL_NO_ERROR);
        Audio::AL::Source source;
        // Relative to the listener and at the default position (0, 0, 0), the source sits at the
        // listener and loses nothing to distance.
        source.SetRelative(true);
        source.SetBuffer(buffer);
        source.Play();
        // The tone has to play to its end, or the output would hold only part of it.
        ASSERT_TRUE(AudioTest::WaitStopped(source.Name()));
    }
    al.Close();

    std::vector<int16_t> out = AudioTest::ReadWaveOutput();
    // Skips the quiet samples before the tone: it starts at the first one with a magnitude of 1000
    // or more.
    size_t first = 0;
    while (first < out.size() && std::abs(out[first]) < 1000) first++;
    // Stops here if the tone is missing or cut short, so the measurement below stays inside the
    // output.
    ASSERT_LT(first + frames, out.size()) << "the tone is not in the output";
    double expected = AudioTest::Rms(tone, 0, frames);
    // Leaves out 100 samples at either end, so that a soft start or a small shift doesn't count.
    // With first at 500 the bounds are 600 and 5200.
    double heard = AudioTest::Rms(out, first + 100, first + frames - 100);
    // Compares the levels as a ratio and allows 30 percent either way, since the mixer needn't
    // reproduce the samples exactly.
    EXPECT_NEAR(heard / expected, 1.0, 0.3);
}

} // namespace
