// The audio engine's start-up, frame update and shutdown, its cvars, its
// console commands, the OpenAL report and the capture test.
#include "engine/audio/Audio.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/efx.h>

#include <memory>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Reverb.h"
#include "engine/audio/Sample.h"
#include "engine/audio/SoundCodec.h"
#include "engine/audio/Sound.h"
#include "engine/audio/SoundRequests.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/PakPath.h"

namespace Audio {

using FloatCvar = Cvar::Range<Cvar::Cvar<float>>;

// Construction order follows the rest of the engine's static objects.
FloatCvar effectsVolume("audio.volume.effects", "the volume of the effects", 0, 0.8f, 0.0f, 1.0f);

namespace {

// These settings sit in an unnamed namespace because only this file reads them; effectsVolume
// stays outside it since AudioPrivate.h declares it extern for the other audio files.
FloatCvar musicVolume("audio.volume.music", "the volume of the music", 0, 0.8f, 0.0f, 1.0f);
FloatCvar dopplerExaggeration("audio.dopplerExaggeration", "controls the pitch change of the doppler effect",
                              CVAR_ARCHIVE, 0.4f, 0.0f, 1.0f);
FloatCvar reverbIntensity("audio.reverbIntensity", "the intensity of the reverb effects", CVAR_ARCHIVE, 1.0f, 0.0f,
                          1.0f);

// Runs or ends a reverb test from the console. The word "stop" is compared before the preset
// lookup, so a preset of that name could not be started from here.
class TestReverbCmd : public Cmd::StaticCmd {
public:
    TestReverbCmd() : StaticCmd("testReverb", Cmd::CMD_AUDIO, "Tests a reverb preset.") {}
    void Run(const Cmd::Args& args) const override {
        // Argc counts the command name too, so 2 means exactly one argument.
        if (args.Argc() != 2) {
            PrintUsage(args, "stop", "stop the test");
            PrintUsage(args, "[preset name]", "tests the reverb preset.");
            return;
        }
        if (!IsInitialized()) return;
        const std::string& name = args.Argv(1);
        if (name == "stop") {
            StopReverbTest();
        } else if (!StartReverbTest(name)) {
            Print("Reverb preset '%s' doesn't exist.", name);
        }
    }
    // Offers the preset names that begin with the typed prefix, then the two fixed words. Only the
    // first argument is completed, as Run accepts no second one.
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        Cmd::CompletionResult result;
        if (argNum != 1) return result;
        for (const std::string& name : ReverbPresetNames()) {
            // An empty prefix matches every name. A name shorter than the prefix compares unequal,
            // so "cave" is offered for "ca" but not for "cavern".
            if (name.compare(0, prefix.size(), prefix) == 0) result.emplace_back(name, "");
        }
        Cmd::AddToCompletion(result, prefix, {{"stop", "stops the test"}, {"none", "no effect at all"}});
        return result;
    }
};
TestReverbCmd testReverbCmd;

} // namespace

// Defined between the unnamed namespaces because AudioPrivate.h declares it extern; inside one of
// them the other audio files would not link against it.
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

// Samples per second, used both to open the capture device and to label the captured data. The two
// must agree, or the playback changes pitch and speed.
constexpr int CAPTURE_RATE = 16000;

// Set by Init once a context exists and cleared as the last step of Shutdown, so the teardown
// calls still see a running engine.
bool initialized = false;
// Declared before the context: static objects are destroyed in reverse order, so a context still
// alive at exit goes before the device it was made on.
AL::Device device;
AL::Context context;
// A raw handle with no owning wrapper: CloseCaptureDevice has to release it, and null means no
// capture is open.
ALCdevice* captureDevice = nullptr;
bool captureTestRunning = false;

// OpenAL returns the names back to back, each ended by a zero byte, with an empty name ending the
// list. For "abc", "de" the pointer moves 4 bytes, then 3, and then meets the final zero.
std::vector<std::string> DeviceList(ALCenum which) {
    std::vector<std::string> names;
    const ALCchar* list = alcGetString(nullptr, which);
    // A null list gives an empty result; the loop below would otherwise read through the null
    // pointer.
    if (!list) return names;
    for (const ALCchar* name = list; *name; name += names.back().size() + 1) names.emplace_back(name);
    return names;
}

std::string JoinLines(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return text;
}

// The legacy window-state cvars, found once they exist.
bool LegacyFlag(const char* name) {
    // Looked up again on each call, so a cvar registered late is still picked up. Until it exists
    // the flag counts as off and nothing is muted.
    legacyCvar_t* cvar = Cvar_FindLegacy(name);
    return cvar && cvar->integer != 0;
}

// Moves whatever the capture device has gathered since the last frame into the capture stream,
// which plays it back. Update calls this once per frame; without a running test it does nothing.
void FeedCapture() {
    if (!captureTestRunning || !captureDevice) return;
    ALCint n = 0;
    alcGetIntegerv(captureDevice, ALC_CAPTURE_SAMPLES, 1, &n);
    // With no samples waiting, no empty block is allocated or streamed.
    if (n <= 0) return;
    PcmData pcm;
    pcm.sampleRate = CAPTURE_RATE;
    pcm.byteDepth = 2;
    pcm.numChannels = 1;
    // One channel of 16-bit samples takes 2 bytes per sample: 320 waiting samples, 20 ms at 16000
    // Hz, make 640 bytes.
    pcm.size = 2 * n;
    pcm.data.reset(new uint8_t[pcm.size]);
    // The count here is in samples, not bytes. It must not exceed what the device reported above,
    // as OpenAL rejects a request for more than it holds.
    alcCaptureSamples(captureDevice, pcm.data.get(), n);
    StreamData(CAPTURE_STREAM, pcm, 1.0f);
}

// May be called at any time: the handle is cleared after closing, so the second call that Shutdown
// makes after StopCaptureTest finds null and returns.
void CloseCaptureDevice() {
    if (!captureDevice) return;
    alcCaptureCloseDevice(captureDevice);
    captureDevice = nullptr;
}

} // namespace

Cvar::Cvar<bool> alCheckAllCalls("audio.al.checkAllCalls", "check all OpenAL calls for errors", 0, false);

bool IsInitialized() { return initialized; }

std::vector<std::string> ListPlaybackDevices() { return DeviceList(ALC_ALL_DEVICES_SPECIFIER); }

std::vector<std::string> ListCaptureDevices() { return DeviceList(ALC_CAPTURE_DEVICE_SPECIFIER); }

// Builds the report from the top down and returns what it has so far at the first query that gives
// null. If the vendor query already fails, only the title line is left.
std::string GetALInfo(ALCdevice* playback, ALCdevice* capture) {
    std::string text = "OpenAL System Info:\n";
    // A query without text ends the report there.
    auto line = [&text](const char* heading, const char* value) {
        if (!value) return false;
        text += heading;
        text += value;
        text += "\n";
        return true;
    };
    auto list = [&text](const char* heading, const std::vector<std::string>& names) {
        text += heading;
        text += "\n";
        for (const std::string& name : names) text += "   - " + name + "\n";
    };
    // The || chain stops at the first failed line, so no later heading is added after a gap.
    if (!line(" - Vendor: ", alGetString(AL_VENDOR)) || !line(" - Version: ", alGetString(AL_VERSION)) ||
        !line(" - Renderer: ", alGetString(AL_RENDERER)) || !line(" - AL Extensions: ", alGetString(AL_EXTENSIONS)))
        return text;
    // The lines about a device in use are skipped, not treated as a failure, when its handle is
    // null.
    if (playback && (!line(" - ALC Extensions: ", alcGetString(playback, ALC_EXTENSIONS)) ||
                     !line(" - Using Device: ", alcGetString(playback, ALC_ALL_DEVICES_SPECIFIER))))
        return text;
    if (capture && !line(" - Using Capture Device: ", alcGetString(capture, ALC_ALL_DEVICES_SPECIFIER))) return text;
    list(" - Available Devices: ", ListPlaybackDevices());
    if (!line(" - Default Device: ", alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER))) return text;
    list(" - Available Capture Devices: ", ListCaptureDevices());
    // The result is ignored because nothing follows this line.
    line(" - Default Capture Device: ", alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER));
    return text;
}

// Brings audio up in dependency order: device, context, then the objects that live in the context.
// A failure before the flag is set leaves the engine down, and a later call may try again.
bool Init() {
    if (initialized) return true;
    std::string name = alDevice.Get();
    if (!name.empty()) {
        device = AL::Device::Open(name);
        if (!device) Log::Warn("Could not open OpenAL device '%s', trying the default device.", name);
    }
    // Reached with an empty device both when no name is configured and when the named device
    // failed to open.
    if (!device) device = AL::Device::GetDefaultDevice();
    if (!device) {
        Log::Warn("Could not open an OpenAL device.");
        return false;
    }
    // OpenAL gives each source two auxiliary sends unless asked; every
    // positional source sends to the three reverb slots.
    context = AL::Context::Create(device, {ALC_MAX_AUXILIARY_SENDS, NUM_REVERB_SLOTS, 0});
    if (!context) {
        // The device is a static object and would stay open after the failed start if it were not
        // closed here.
        device.Close();
        Log::Warn("Could not create an OpenAL context.");
        return false;
    }
    alAvailableDevices.Set(JoinLines(ListPlaybackDevices()));
    // OpenAL calls act on the current context, so this has to come before the report and before
    // any buffer, source or effect slot is created.
    context.MakeCurrent();
    alAvailableCaptureDevices.Set(JoinLines(ListCaptureDevices()));
    audioLogger.Notice("%s", GetALInfo(device.Get(), nullptr));
    // Set before the parts below start, so IsInitialized already answers true while they are being
    // set up.
    initialized = true;

    InitReverbPresets();
    InitSamples();
    InitSources();
    InitReverbSlots();
    // Clamped means that a source nearer than its reference distance gets no louder, and one
    // beyond its maximum distance gets no quieter.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    AL::CheckCall(__LINE__);
    // OpenAL weighs this against the source and listener velocities for the Doppler shift, so it
    // must be in the same units as the velocities the game module sends.
    alSpeedOfSound(8940.104f);
    AL::CheckCall(__LINE__);
    InitEmitters();
    // A new context has a listener gain of 1, so the volume setting is applied now instead of at
    // the first Update.
    UpdateMasterVolume();
    ResetEntityLoops();
    return true;
}

// Muting only sets the listener gain to 0; the sources play on and are heard at their current
// point once the gain returns. Update calls this each frame, which is how changed settings and
// window states take effect.
void UpdateMasterVolume() {
    bool muted = (muteWhenMinimized.Get() && LegacyFlag("com_minimized")) ||
                 (muteWhenUnfocused.Get() && LegacyFlag("com_unfocused"));
    AL::SetListenerGain(muted ? 0.0f : SliderToAmplitude(masterVolume.Get()));
}

void Update() {
    if (!initialized) return;
    UpdateEntityLoopsBefore();
    UpdateMasterVolume();
    FeedCapture();
    UpdateEmitters();
    for (int i = 0; i < NUM_REVERB_SLOTS; i++) {
        ReverbSlot& slot = GetReverbSlot(i);
        // The intensity setting scales each slot's own ratio: 0.5 with a ratio of 0.8 gives a gain
        // of 0.4. Slots without an OpenAL object are passed over.
        if (slot.effectSlot) slot.effectSlot->SetGain(reverbIntensity.Get() * slot.appliedRatio);
    }
    // A factor of 0 turns the Doppler shift off.
    alDopplerFactor(dopplerExaggeration.Get());
    AL::CheckCall(__LINE__);
    UpdateSources();
    UpdateEntityLoopsAfter();
}

// Takes things down from users to used. OpenAL refuses to delete an effect slot or a buffer that a
// source still refers to, so the sources go before the reverb slots and samples. The context must
// outlive all of them, and the device closes only after its context is gone.
void Shutdown() {
    if (!initialized) return;
    ShutdownSoundRequests();
    if (captureTestRunning) StopCaptureTest();
    CloseCaptureDevice();
    ReleaseStreams();
    ShutdownSources();
    ShutdownEmitters();
    ShutdownReverbSlots();
    ShutdownSamples();
    context.Destroy();
    device.Close();
    initialized = false;
}

// Does nothing while a capture is already open, so a repeated command cannot replace the handle
// and leak the first device.
void StartCaptureTest() {
    if (!initialized || captureDevice || captureTestRunning) return;
    audioLogger.Notice("Starting the sound capture test");
    audioLogger.Notice("Started the OpenAL capture with rate %i", CAPTURE_RATE);
    const ALCchar* name = alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
    // The last argument is the capture buffer's length in samples: 16000 * 2 / 16 = 2000, or 125
    // ms. FeedCapture has to empty it more often than that, or samples are lost.
    captureDevice = alcCaptureOpenDevice(name, CAPTURE_RATE, AL_FORMAT_MONO16, CAPTURE_RATE * 2 / 16);
    // Nothing to capture from: the test does not run, and says why.
    if (!captureDevice) {
        audioLogger.Warn("Could not open an OpenAL capture device.");
        return;
    }
    alcCaptureStart(captureDevice);
    captureTestRunning = true;
}

// Also clears the running flag when no device is open. It logs its notice in any case, which is
// why its callers check the flag first.
void StopCaptureTest() {
    audioLogger.Notice("Stopping the sound capture test");
    if (initialized && captureDevice) {
        audioLogger.Notice("Stopped the OpenAL capture");
        alcCaptureStop(captureDevice);
        CloseCaptureDevice();
    }
    captureTestRunning = false;
}

bool IsCaptureTestRunning() { return captureTestRunning; }

namespace {

// Every argument names a file of the loaded packages.
Cmd::CompletionResult CompleteSoundFile(const std::string& prefix) {
    return FS::PakPath::CompleteFilename(prefix, "", "");
}

class ALInfoCmd : public Cmd::StaticCmd {
public:
    ALInfoCmd() : StaticCmd("printALInfo", Cmd::CMD_AUDIO, "Prints information about OpenAL") {}
    void Run(const Cmd::Args&) const override {
        // Without a running engine a null playback device is passed, which leaves the lines about
        // the device in use out of the report.
        Print("%s", GetALInfo(initialized ? device.Get() : nullptr, captureDevice));
    }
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

class StopSoundsCmd : public Cmd::StaticCmd {
public:
    StopSoundsCmd() : StaticCmd("stopSounds", Cmd::CMD_AUDIO, "Stops the music and the looping sounds") {}
    void Run(const Cmd::Args&) const override {
        if (!initialized) return;
        ClearEntityLoops();
        StopMusic();
    }
};
StopSoundsCmd stopSoundsCmd;

class StartCaptureTestCmd : public Cmd::StaticCmd {
public:
    StartCaptureTestCmd()
        : StaticCmd("startSoundCaptureTest", Cmd::CMD_AUDIO, "Starts testing the sound capture") {}
    // No check is needed here, as StartCaptureTest itself returns when audio is down or a test is
    // running.
    void Run(const Cmd::Args&) const override { StartCaptureTest(); }
};
StartCaptureTestCmd startCaptureTestCmd;

class StopCaptureTestCmd : public Cmd::StaticCmd {
public:
    StopCaptureTestCmd()
        : StaticCmd("stopSoundCaptureTest", Cmd::CMD_AUDIO, "Stops the testing of the sound capture") {}
    void Run(const Cmd::Args&) const override {
        if (captureTestRunning) StopCaptureTest();
    }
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
        if (!initialized) return;
        // Starts at 1 to skip the command name. The files are started one after another without
        // waiting for the previous one to end.
        for (int i = 1; i < args.Argc(); i++) StartLocalSound(RegisterSample(args.Argv(i)));
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        // Every argument after the command name is completed, since the command takes several
        // files.
        if (argNum < 1) return {};
        return CompleteSoundFile(prefix);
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
        StartMusic(args.Argv(1), "");
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        if (argNum != 1) return {};
        return CompleteSoundFile(prefix);
    }
};
PlayMusicCmd playMusicCmd;

class StopMusicCmd : public Cmd::StaticCmd {
public:
    StopMusicCmd() : StaticCmd("stopMusic", Cmd::CMD_AUDIO, "Stops the currently playing music") {}
    void Run(const Cmd::Args&) const override {
        if (initialized) StopMusic();
    }
};
StopMusicCmd stopMusicCmd;

} // namespace

} // namespace Audio
