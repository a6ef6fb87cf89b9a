// Shared set-up of the audio tests: OpenAL Soft with its wave-file writer as
// the only back end (a configuration written once per process), a device
// with a current context per test, the audio logger at debug level without
// spam suppression, and packages holding sound files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio/ALObjects.h"
#include "engine/audio/Audio.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Sample.h"
#include "support/SoundWriter.h"
#include "engine/core/CvarSystem.h"
#include "engine/filesystem/FsTestHelpers.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace AudioTest {

// The mixer output of every device this process opens. OpenAL Soft reads its
// configuration once, at the first device, so this runs before any.
inline const std::string& WaveOutputPath() {
    static const std::string path = [] {
        static TestSupport::TempDir dir;
        std::string out = dir.Join("mix.wav");
        dir.WriteFile("alsoft.conf", "[general]\n"
                                     "drivers = wave\n"
                                     "channels = mono\n"
                                     "sample-type = int16\n"
                                     "frequency = 48000\n"
                                     "dither = false\n"
                                     "output-limiter = false\n"
                                     "[wave]\n"
                                     "file = " +
                                         out + "\n");
        setenv("ALSOFT_CONF", dir.Join("alsoft.conf").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
        return out;
    }();
    return path;
}

// The 16-bit mono samples of the last closed device's output.
inline std::vector<int16_t> ReadWaveOutput() {
    std::string bytes = TestSupport::ReadWholeFile(WaveOutputPath());
    std::vector<int16_t> samples;
    size_t data = bytes.find("data");
    if (data == std::string::npos) return samples;
    for (size_t i = data + 8; i + 1 < bytes.size(); i += 2)
        samples.push_back(
            static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return samples;
}

inline double Rms(const std::vector<int16_t>& samples, size_t begin, size_t end, size_t stride = 1, size_t offset = 0) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = begin * stride + offset; i < end * stride && i < samples.size(); i += stride, n++)
        sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / n) : 0;
}

// Waits, at most two seconds, until the source has stopped.
inline bool WaitStopped(ALuint source) {
    for (int i = 0; i < 200; i++) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The audio logger at debug level, unsuppressed, restored afterwards. Events
// logged before the recorder existed wait in its slot for the next event;
// they are handed over and dropped here, before any capture starts.
class AudioLogLevel {
public:
    AudioLogLevel() {
        { LogCapture registerRecorder; }
        Log::DispatchToTargets(Log::Event{""}, 1 << Log::GRAPHICAL);
        Cvar::SetValue("logs.logLevel.audio", "debug");
        Cvar::SetValue("logs.suppression.enabled", "off");
    }
    ~AudioLogLevel() {
        Cvar::SetValue("logs.logLevel.audio", "warning");
        Cvar::SetValue("logs.suppression.enabled", "on");
        Cvar::SetValue("audio.al.checkAllCalls", "off");
    }
};

// A wave-writer device with its context current.
struct OpenDevice {
    void Open() {
        WaveOutputPath();
        device = Audio::AL::Device::GetDefaultDevice();
        ASSERT_TRUE(device);
        context = Audio::AL::Context::Create(device);
        ASSERT_TRUE(context);
        ASSERT_TRUE(context.MakeCurrent());
        alGetError();
    }
    void Close() {
        context.Destroy();
        device.Close();
    }
    Audio::AL::Device device;
    Audio::AL::Context context;
};

// A device for each test.
class OpenALTest : public ::testing::Test {
protected:
    void SetUp() override { al_.Open(); }
    void TearDown() override { al_.Close(); }

    AudioLogLevel level_;
    LogCapture log_;
    OpenDevice al_;
};

// Packages on disk beside an OpenAL device.
class OpenALWithPaks : public FsTest::HomeAndPaks {
protected:
    void SetUp() override {
        FsTest::HomeAndPaks::SetUp();
        al_.Open();
    }
    void TearDown() override {
        // Handles outlive a restart; the next test starts a process of its own.
        Audio::ForgetSampleHandles();
        al_.Close();
        FsTest::HomeAndPaks::TearDown();
    }
    // A directory package holding the files, loaded.
    void LoadPak(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        TestSupport::WriteDirPak(paks_.Join(name + "_1.0.dpkdir"), files);
        LoadLatest(name.c_str());
    }

    AudioLogLevel level_;
    LogCapture log_;
    OpenDevice al_;
};

// Runs body in a fresh process whose OpenAL Soft knows only the given back
// end ("null", or a name of none for a machine without audio); the library
// reads its configuration once per process.
inline void InFreshProcess(const char* drivers, void (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child's failure messages then show in the death test's output.
            dup2(2, 1);
            setenv("ALSOFT_DRIVERS", drivers, 1);
            unsetenv("ALSOFT_CONF");
            body();
            exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Mono 16-bit WAV bytes of a tone at 48 kHz.
inline std::string ToneWav(int frames, double frequency = 500, double peak = 9000) {
    return TestSupport::WavBytes(1, 48000, 16,
                                 TestSupport::PcmBytes(TestSupport::Tone(frames, 48000, {frequency}, peak)));
}

inline float SourceFloat(ALuint source, ALenum param) {
    ALfloat v = -1;
    alGetSourcef(source, param, &v);
    return v;
}

inline ALint SourceInt(ALuint source, ALenum param) {
    ALint v = -1;
    alGetSourcei(source, param, &v);
    return v;
}

// The audio engine running on the wave writer over a package of sounds that
// holds the default sample: "sound/long" (2 s), "sound/short" (50 ms) and
// "sound/other" (2 s). Volumes and switches go back to their defaults after.
class RunningAudio : public FsTest::HomeAndPaks {
protected:
    void SetUp() override {
        FsTest::HomeAndPaks::SetUp();
        WaveOutputPath();
        std::vector<std::pair<std::string, std::string>> files = {
            {"sound/null.wav", ToneWav(48, 500, 0)},
            {"sound/long.wav", ToneWav(96000)},
            {"sound/short.wav", ToneWav(2400)},
            {"sound/other.wav", ToneWav(96000, 700)},
        };
        for (auto& file : extraFiles_) files.push_back(file);
        TestSupport::WriteDirPak(paks_.Join("sounds_1.0.dpkdir"), files);
        LoadLatest("sounds");
        ASSERT_TRUE(Audio::Init());
    }
    void TearDown() override {
        // The listener entity outlives a restart.
        const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        Audio::UpdateListener(0, axis);
        Audio::Shutdown();
        Audio::ForgetSampleHandles();
        for (const char* name : {"audio.volume.master", "audio.volume.effects", "audio.reverbIntensity",
                                 "audio.dopplerExaggeration", "audio.muteWhenMinimized", "audio.muteWhenUnfocused",
                                 "audio.al.device", "audio.al.checkAllCalls"})
            Cvar::SetValue(name, Cvar::FindCvar(name)->resetValue);
        FsTest::HomeAndPaks::TearDown();
    }

    std::vector<std::pair<std::string, std::string>> extraFiles_;
    AudioLogLevel level_;
    LogCapture log_;
};

} // namespace AudioTest
