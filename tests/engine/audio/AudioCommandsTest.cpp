// The audio cvars and commands while no audio device is open.
#include "engine/audio/Audio.h"

#include <gtest/gtest.h>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "support/CommandOutput.h"

namespace {

using TestSupport::RecordingEnv;
using TestSupport::RunCommand;

TEST(AudioCvars, DefaultsAndRanges) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"audio.volume.master", "0.800000"},     {"audio.volume.effects", "0.800000"},
        {"audio.volume.music", "0.800000"},      {"audio.dopplerExaggeration", "0.400000"},
        {"audio.reverbIntensity", "1.000000"},   {"audio.muteWhenMinimized", "off"},
        {"audio.muteWhenUnfocused", "off"},      {"audio.al.checkAllCalls", "off"},
        {"audio.al.device", ""},                 {"audio.al.availableDevices", ""},
        {"audio.al.captureDevice", ""},          {"audio.al.availableCaptureDevices", ""},
        {"logs.logLevel.audio", "warning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Cvar::FindCvar(c.name), nullptr);
        EXPECT_EQ(Cvar::GetValue(c.name), c.value);
    }
    Cvar::SetValue("audio.volume.master", "1.5");
    EXPECT_EQ(Cvar::GetValue("audio.volume.master"), "0.800000");
}

TEST(AudioCommands, WithoutTheEngine) {
    const std::string notRunning = ": the audio engine is not running";
    const struct {
        const char* command;
        std::vector<std::string> printed;
    } cases[] = {
        {"listAudioSamples", {"0 samples"}},
        {"playSound", {"usage: playSound /playSound <file> [<file>\u2026] — play sound files"}},
        {"playSound a b", {"playSound" + notRunning}},
        {"playMusic", {"usage: playMusic /playMusic <file> — play a music file"}},
        {"playMusic a b", {"usage: playMusic /playMusic <file> — play a music file"}},
        {"playMusic a", {"playMusic" + notRunning}},
        {"stopMusic", {"stopMusic" + notRunning}},
        {"stopSounds", {"stopSounds" + notRunning}},
        {"startSoundCaptureTest", {"startSoundCaptureTest" + notRunning}},
        {"stopSoundCaptureTest", {}},
        {"printALInfo", {"printALInfo" + notRunning}},
        {"testReverb",
         {"usage: testReverb stop — stop the test", "usage: testReverb [preset name] — tests the reverb preset."}},
        {"testReverb generic", {"testReverb" + notRunning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(RunCommand(c.command), c.printed);
    }
    const Cmd::CommandRecord* record = Cmd::FindCommand("playSound");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->cmd->GetFlags(), Cmd::CMD_AUDIO);
}

} // namespace
