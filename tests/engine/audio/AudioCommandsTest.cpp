// The audio cvars and commands, with and without the running engine.
#include "engine/audio/Audio.h"

#include <gtest/gtest.h>

#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/Sound.h"
#include "engine/audio/SoundRequests.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "support/CommandOutput.h"

namespace {

using TestSupport::RunCommand;

// Runs the audio cvars and commands by name and compares the printed lines and the resulting
// engine state with what is expected. The first two tests need an engine that is not running; they
// cover registration, default values and what each command prints on its own. The fixture's tests
// start the engine over the wave writer, then read a command's effect back from source records,
// the current music, entity loops, OpenAL or the log. Source records are taken in order from 0, so
// a test can tell which sound holds which record.
TEST(AudioCvars, DefaultsAndRanges) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"audio.volume.master", "0.800000"},     {"audio.volume.effects", "0.800000"},
        {"audio.volume.music", "0.800000"},      {"audio.dopplerExaggeration", "0.400000"},
        {"audio.reverbIntensity", "1.000000"},   {"audio.muteWhenMinimized", "off"},
        {"audio.muteWhenUnfocused", "off"},      {"audio.al.checkAllCalls", "off"},
        {"audio.al.device", ""},                 {"audio.al.captureDevice", ""},
        {"logs.logLevel.audio", "warning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asserted, because the next line dereferences the result.
        ASSERT_NE(Cvar::FindCvar(c.name), nullptr);
        // Compares the reset value as text, six decimals included, so a value set elsewhere in the
        // process cannot disturb the check.
        EXPECT_EQ(Cvar::FindCvar(c.name)->resetValue, c.value);
    }
    // Checked for existence only: a start fills the device list from the machine, so there is no
    // fixed text to compare.
    for (const char* name : {"audio.al.availableDevices", "audio.al.availableCaptureDevices"})
        EXPECT_NE(Cvar::FindCvar(name), nullptr) << name;
    // The out-of-range 1.5 is refused as a whole: the old 0.800000 stays, and nothing is clamped
    // to a limit.
    Cvar::SetValue("audio.volume.master", "1.5");
    EXPECT_EQ(Cvar::GetValue("audio.volume.master"), "0.800000");
}

// Without the engine the commands that need it do nothing.
TEST(AudioCommands, WithoutTheEngine) {
    ASSERT_FALSE(Audio::IsInitialized());
    // An empty list means the command prints nothing. playSound takes several files, so "a b" is
    // accepted silently, while playMusic takes exactly one and answers "a b" with its usage.
    const struct {
        const char* command;
        std::vector<std::string> printed;
    } cases[] = {
        {"listAudioSamples", {"0 samples"}},
        {"playSound", {"usage: playSound /playSound <file> [<file>\u2026] — play sound files"}},
        {"playSound a b", {}},
        {"playMusic", {"usage: playMusic /playMusic <file> — play a music file"}},
        {"playMusic a b", {"usage: playMusic /playMusic <file> — play a music file"}},
        {"playMusic a", {}},
        {"stopMusic", {}},
        {"stopSounds", {}},
        {"startSoundCaptureTest", {}},
        {"stopSoundCaptureTest", {}},
        {"printALInfo", {"OpenAL System Info:\n"}},
        {"testReverb",
         {"usage: testReverb stop — stop the test", "usage: testReverb [preset name] — tests the reverb preset."}},
        {"testReverb generic", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(RunCommand(c.command), c.printed);
    }
    EXPECT_FALSE(Audio::IsCaptureTestRunning());
    for (const char* name : {"printALInfo", "listAudioSamples", "stopSounds", "startSoundCaptureTest",
                             "stopSoundCaptureTest", "playSound", "playMusic", "stopMusic", "testReverb"}) {
        const Cmd::CommandRecord* record = Cmd::FindCommand(name);
        ASSERT_NE(record, nullptr) << name;
        // Compared for equality, so a command carrying a further flag fails as well.
        EXPECT_EQ(record->cmd->GetFlags(), Cmd::CMD_AUDIO) << name;
    }
}

class AudioCommandsRunning : public AudioTest::RunningAudio {
protected:
    int ActiveRecords() {
        int n = 0;
        // The flag adds 0 or 1, so the sum is the number of records in use.
        for (int i = 0; i < Audio::MAX_SOURCES; i++) n += Audio::GetSourceRecord(i).active;
        return n;
    }
};

TEST_F(AudioCommandsRunning, PlaySoundAndMusic) {
    EXPECT_EQ(RunCommand("playSound sound/long sound/other"), std::vector<std::string>{});
    EXPECT_EQ(ActiveRecords(), 2);
    // Record 0 went to the first file, so record 1 belongs to the second; both play on the local
    // emitter.
    EXPECT_EQ(Audio::GetLocalEmitter(), Audio::GetSourceRecord(1).usingSound->GetEmitter());
    EXPECT_EQ(RunCommand("playMusic"), std::vector<std::string>{"usage: playMusic /playMusic <file> — play a music file"});
    // A call with the wrong number of files must not start any music.
    EXPECT_EQ(Audio::GetMusic(), nullptr);
    EXPECT_EQ(RunCommand("playMusic sound/short"), std::vector<std::string>{});
    ASSERT_NE(Audio::GetMusic(), nullptr);
    EXPECT_EQ(RunCommand("stopMusic"), std::vector<std::string>{});
    EXPECT_EQ(Audio::GetMusic(), nullptr);
    // Expected in name order, not in the order of use, with the count last. sound/null is the
    // package's default sample, listed although no command here named it.
    EXPECT_EQ(RunCommand("listAudioSamples"),
              (std::vector<std::string>{"sound/long", "sound/null", "sound/other", "sound/short", "4 samples"}));
}

TEST_F(AudioCommandsRunning, StopSoundsFadesLoopsAndKeepsOneShots) {
    Audio::StartLocalSound(Audio::RegisterSample("sound/long"));
    Audio::AddEntityLoopingSound(3, Audio::RegisterSample("sound/other"));
    Audio::StartMusic("sound/long", "");
    // Held here because the engine drops its own entry for entity 3, as the last check shows; the
    // fading loop can then still be examined.
    std::shared_ptr<Audio::LoopingSound> loop = Audio::GetEntityLoop(3);
    EXPECT_EQ(RunCommand("stopSounds"), std::vector<std::string>{});
    EXPECT_EQ(Audio::GetMusic(), nullptr);
    Audio::AddEntityLoopingSound(4, Audio::RegisterSample("sound/other"));
    Audio::Update();
    // The one-shot lasts two seconds, so it is still playing unless stopSounds cut it off.
    EXPECT_TRUE(Audio::GetSourceRecord(0).usingSound->IsPlaying());
    EXPECT_TRUE(loop->IsFadingOut());
    // A loop that fades out still counts as playing until the fade ends.
    EXPECT_TRUE(loop->IsPlaying());
    EXPECT_EQ(Audio::GetEntityLoop(3), nullptr);
}

TEST_F(AudioCommandsRunning, TheOpenALReport) {
    std::vector<std::string> printed = RunCommand("printALInfo");
    // The whole report arrives as one entry, which the next line indexes.
    ASSERT_EQ(printed.size(), 1u);
    const std::string& text = printed[0];
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    std::string expected = std::string("OpenAL System Info:\n - Vendor: ") + alGetString(AL_VENDOR) + "\n";
    // Compares only the beginning of the report, as the rest depends on the machine.
    EXPECT_EQ(text.compare(0, expected.size(), expected), 0) << text;
    size_t using_ = text.find(std::string(" - Using Device: ") + alcGetString(device, ALC_ALL_DEVICES_SPECIFIER) + "\n");
    size_t available = text.find(" - Available Devices: \n   - ");
    size_t defaultCapture = text.find(" - Default Capture Device: ");
    EXPECT_NE(using_, std::string::npos) << text;
    // npos is the largest size_t, so a missing "Using Device" line would fail this order check
    // too.
    EXPECT_LT(using_, available) << text;
    EXPECT_LT(text.find(" - Default Device: "), text.find(" - Available Capture Devices: \n")) << text;
    EXPECT_EQ(text.find(" - Using Capture Device: "), std::string::npos);
    // Ends after the default capture device when there is one.
    if (defaultCapture != std::string::npos) EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("ALC Extensions: ") != std::string::npos, true);
}

// The wave writer has no capture: the test does not start, and says why once.
TEST_F(AudioCommandsRunning, ACaptureTestNeedsACaptureDevice) {
    // With a capture device present the test could start, and the expectations below would not
    // hold.
    if (!Audio::ListCaptureDevices().empty()) GTEST_SKIP() << "this OpenAL has a capture device";
    LogCapture log;
    EXPECT_EQ(RunCommand("startSoundCaptureTest"), std::vector<std::string>{});
    EXPECT_FALSE(Audio::IsCaptureTestRunning());
    EXPECT_TRUE(log.Has("^3Warn: Could not open an OpenAL capture device.")) << log.Text();
    EXPECT_TRUE(log.Has("Starting the sound capture test")) << log.Text();
    // Stopping a test that never started prints nothing, and the update after it must not create a
    // capture stream.
    EXPECT_EQ(RunCommand("stopSoundCaptureTest"), std::vector<std::string>{});
    Audio::Update();
    EXPECT_EQ(Audio::GetStream(Audio::CAPTURE_STREAM), nullptr);
}

} // namespace
