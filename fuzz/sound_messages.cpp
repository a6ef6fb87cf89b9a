// Fuzzes the decoding of the cgame's sound messages: a minor, then the
// payload as the module would write it, against a running audio engine on
// OpenAL Soft's null output, followed by one frame update.
#include <stdlib.h>

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/IPCBuffer.h"
#include "engine/audio/Audio.h"
#include "engine/audio/AudioPrivate.h"
#include "engine/audio/SoundRequests.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "support/Drops.h"

namespace {

void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A mono 16-bit 48 kHz WAV file of a tone (silent at peak 0).
std::string Wav(int frames, double peak) {
    std::string data;
    for (int i = 0; i < frames; i++) {
        auto v = static_cast<int16_t>(peak * std::sin(i * 0.0576));
        data.push_back(static_cast<char>(v & 0xff));
        data.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    std::string wav = "RIFF";
    Put32(wav, static_cast<uint32_t>(36 + data.size()));
    wav += "WAVEfmt ";
    Put32(wav, 16);
    Put32(wav, 1 | 1 << 16);
    Put32(wav, 48000);
    Put32(wav, 96000);
    Put32(wav, 2 | 16 << 16);
    wav += "data";
    Put32(wav, static_cast<uint32_t>(data.size()));
    return wav + data;
}

bool StartEngine() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    unsetenv("ALSOFT_CONF");
    Audio::audioLogger.SetLevel(static_cast<Log::Level>(4));
    static char root[] = "/tmp/orvane-fuzz-sound-XXXXXX";
    if (!mkdtemp(root)) abort();
    atexit([] { std::filesystem::remove_all(root); });
    std::string pak = std::string(root) + "/fuzz_1.0.dpkdir";
    mkdir(pak.c_str(), 0700);
    mkdir((pak + "/sound").c_str(), 0700);
    std::ofstream(pak + "/sound/null.wav", std::ios::binary) << Wav(48, 0);
    std::ofstream(pak + "/sound/a.wav", std::ios::binary) << Wav(4800, 8000);
    FS::SetPakSearchPaths({root});
    FS::RefreshPaks();
    FS::LoadPak(*FS::FindPakLatest("fuzz"));
    if (!Audio::Init()) abort();
    Audio::RegisterSample("sound/a");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = StartEngine();
    (void)started;
    if (size < 1) return 0;
    TestSupport::SpaceOutDrops();
    IPC::Reader reader;
    reader.Data().assign(data + 1, data + size);
    try {
        Audio::HandleSoundMessage(data[0] % 32, reader);
    } catch (const Sys::DropErr&) {
    }
    Audio::Update();
    // Sounds and loops a run started end with it: state kept across runs
    // reads to libFuzzer as leaks, and after many such runs it stops looking
    // for leaks at all.
    Audio::StopAllSounds();
    Audio::ResetEntityLoops();
    Audio::Update();
    return 0;
}
