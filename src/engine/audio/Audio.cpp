// The audio seam: never initialised. The audio cvars, logger and commands
// exist anyway; commands that need a device say that none is open.
#include "engine/audio/Audio.h"

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/Reverb.h"
#include "engine/audio/Sample.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Log.h"

namespace Audio {

namespace {

using FloatCvar = Cvar::Range<Cvar::Cvar<float>>;

// Construction order follows the rest of the engine's static objects.
FloatCvar effectsVolume("audio.volume.effects", "the volume of the effects", 0, 0.8f, 0.0f, 1.0f);
FloatCvar musicVolume("audio.volume.music", "the volume of the music", 0, 0.8f, 0.0f, 1.0f);
FloatCvar dopplerExaggeration("audio.dopplerExaggeration", "controls the pitch change of the doppler effect",
                              CVAR_ARCHIVE, 0.4f, 0.0f, 1.0f);
FloatCvar reverbIntensity("audio.reverbIntensity", "the intensity of the reverb effects", CVAR_ARCHIVE, 1.0f, 0.0f,
                          1.0f);

const char notRunning[] = "%s: the audio engine is not running";

class TestReverbCmd : public Cmd::StaticCmd {
public:
    TestReverbCmd() : StaticCmd("testReverb", Cmd::CMD_AUDIO, "Tests a reverb preset.") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "stop", "stop the test");
            PrintUsage(args, "[preset name]", "tests the reverb preset.");
            return;
        }
        if (!IsInitialized()) {
            Print(notRunning, args.Argv(0));
            return;
        }
        const std::string& name = args.Argv(1);
        if (name == "stop") {
            StopReverbTest();
        } else if (!StartReverbTest(name)) {
            Print("Reverb preset '%s' doesn't exist.", name);
        }
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        Cmd::CompletionResult result;
        if (argNum != 1) return result;
        for (const std::string& name : ReverbPresetNames()) {
            if (name.compare(0, prefix.size(), prefix) == 0) result.emplace_back(name, "");
        }
        Cmd::AddToCompletion(result, prefix, {{"stop", "stops the test"}, {"none", "no effect at all"}});
        return result;
    }
};
TestReverbCmd testReverbCmd;

} // namespace

Log::Logger audioLogger("audio", "", Log::Level::WARNING);

namespace {

FloatCvar masterVolume("audio.volume.master", "the global audio volume", CVAR_ARCHIVE, 0.8f, 0.0f, 1.0f);
Cvar::Cvar<bool> muteWhenMinimized("audio.muteWhenMinimized", "should the game be muted when minimized", 0, false);
Cvar::Cvar<bool> muteWhenUnfocused("audio.muteWhenUnfocused", "should the game be muted when not focused", 0, false);
Cvar::Cvar<std::string> alDevice("audio.al.device", "the OpenAL device to use", CVAR_ARCHIVE, "");
Cvar::Cvar<std::string> alAvailableDevices("audio.al.availableDevices", "the available OpenAL devices", 0, "");
Cvar::Cvar<std::string> alCaptureDevice("audio.al.captureDevice", "the OpenAL capture device to use", CVAR_ARCHIVE,
                                        "");
Cvar::Cvar<std::string> alAvailableCaptureDevices("audio.al.availableCaptureDevices",
                                                  "the available capture OpenAL devices", 0, "");

// The commands that act on the running engine; without it each says so.
class NeedsEngineCmd : public Cmd::StaticCmd {
public:
    NeedsEngineCmd(std::string name, std::string description)
        : StaticCmd(std::move(name), Cmd::CMD_AUDIO, std::move(description)) {}
    void Run(const Cmd::Args& args) const override {
        if (!IsInitialized()) Print(notRunning, args.Argv(0));
    }
};

class ALInfoCmd : public NeedsEngineCmd {
public:
    ALInfoCmd() : NeedsEngineCmd("printALInfo", "Prints information about OpenAL") {}
};
ALInfoCmd alInfoCmd;

class ListSamplesCmd : public Cmd::StaticCmd {
public:
    ListSamplesCmd() : StaticCmd("listAudioSamples", Cmd::CMD_AUDIO, "Lists all the loaded sound samples") {}
    void Run(const Cmd::Args&) const override {
        std::vector<std::string> names = ListSampleNames();
        for (const std::string& name : names) Print("%s", name);
        Print("%i samples", static_cast<int>(names.size()));
    }
};
ListSamplesCmd listSamplesCmd;

class StopSoundsCmd : public NeedsEngineCmd {
public:
    StopSoundsCmd() : NeedsEngineCmd("stopSounds", "Stops the music and the looping sounds") {}
};
StopSoundsCmd stopSoundsCmd;

class StartCaptureTestCmd : public NeedsEngineCmd {
public:
    StartCaptureTestCmd() : NeedsEngineCmd("startSoundCaptureTest", "Starts testing the sound capture") {}
};
StartCaptureTestCmd startCaptureTestCmd;

// No capture test can run without the engine, and stopping none prints nothing.
class StopCaptureTestCmd : public Cmd::StaticCmd {
public:
    StopCaptureTestCmd()
        : StaticCmd("stopSoundCaptureTest", Cmd::CMD_AUDIO, "Stops the testing of the sound capture") {}
    void Run(const Cmd::Args&) const override {}
};
StopCaptureTestCmd stopCaptureTestCmd;

class PlaySoundCmd : public Cmd::StaticCmd {
public:
    PlaySoundCmd() : StaticCmd("playSound", Cmd::CMD_AUDIO, "Plays the given sound effects") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "/playSound <file> [<file>\u2026]", "play sound files");
            return;
        }
        if (!IsInitialized()) Print(notRunning, args.Argv(0));
    }
};
PlaySoundCmd playSoundCmd;

class PlayMusicCmd : public Cmd::StaticCmd {
public:
    PlayMusicCmd() : StaticCmd("playMusic", Cmd::CMD_AUDIO, "Plays a music") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "/playMusic <file>", "play a music file");
            return;
        }
        if (!IsInitialized()) Print(notRunning, args.Argv(0));
    }
};
PlayMusicCmd playMusicCmd;

class StopMusicCmd : public NeedsEngineCmd {
public:
    StopMusicCmd() : NeedsEngineCmd("stopMusic", "Stops the currently playing music") {}
};
StopMusicCmd stopMusicCmd;

} // namespace

Cvar::Cvar<bool> alCheckAllCalls("audio.al.checkAllCalls", "check all OpenAL calls for errors", 0, false);

bool IsInitialized() { return false; }

void Update() {}

void Shutdown() {}

} // namespace Audio
