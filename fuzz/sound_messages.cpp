// Fuzzes the decoding of the cgame's sound messages: a minor, then the
// payload as the module would write it, against a running audio engine on
// OpenAL Soft's null output, followed by one frame update. A first byte from
// 0xe0 to 0xef instead names a sound file whose bytes follow, registered and
// played by its name (the low two bits pick WAV, Opus or Ogg Vorbis), and
// one from 0xf0 feeds PCM data of the input's format to a stream, as the
// capture test feeds what it records, over frames until the stream ends.
#include <stdlib.h>

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/IPCBuffer.h"
#include "engine/audio/Audio.h"
#include "engine/audio/AudioPrivate.h"
#include "engine/audio/Sample.h"
#include "engine/audio/SoundCodec.h"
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

// The package directory, with a sound file of each codec that inputs
// overwrite: a file is found by the listing the package was loaded with.
std::string pakDir;
const char* const fuzzSounds[] = {"sound/fuzzw.wav", "sound/fuzzp.opus", "sound/fuzzo.ogg"};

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
    for (const char* name : fuzzSounds) std::ofstream(pak + "/" + name, std::ios::binary) << Wav(48, 0);
    pakDir = pak;
    FS::SetPakSearchPaths({root});
    FS::RefreshPaks();
    FS::LoadPak(*FS::FindPakLatest("fuzz"));
    if (!Audio::Init()) abort();
    Audio::RegisterSample("sound/a");
    return true;
}

// A registration of the one file by name, played; the next registration
// without it lets it go, so that every input's file is read anew.
void SoundFile(uint8_t which, const uint8_t* data, size_t size) {
    const std::string file = fuzzSounds[which % 3];
    std::ofstream(pakDir + "/" + file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Audio::BeginSampleRegistration();
    Audio::SampleHandle handle = Audio::RegisterSample(file.substr(0, file.rfind('.')));
    Audio::EndSampleRegistration();
    Audio::StartLocalSound(handle);
    Audio::Update();
    Audio::BeginSampleRegistration();
    Audio::RegisterSample("sound/a");
    Audio::EndSampleRegistration();
}

// Header: slot, format (bit 0 the byte depth, bit 1 the channels), the
// sample rate (32 bits) and the volume (8 bits of a 0..2 scale); then PCM.
void Stream(const uint8_t* data, size_t size) {
    if (size < 7) return;
    int slot = static_cast<int>(data[0]) - 2;
    Audio::PcmData pcm;
    pcm.byteDepth = data[1] & 1 ? 1 : 2;
    pcm.numChannels = data[1] & 2 ? 2 : 1;
    pcm.sampleRate = static_cast<int32_t>(data[2] | data[3] << 8 | data[4] << 16 | static_cast<uint32_t>(data[5]) << 24);
    float volume = data[6] / 128.0f;
    pcm.size = static_cast<int32_t>(size - 7);
    pcm.data.reset(new uint8_t[size - 7 + 1]);
    std::memcpy(pcm.data.get(), data + 7, size - 7);
    // Two feeds of the same data, then frames until the queue runs dry.
    for (int i = 0; i < 2; i++) Audio::StreamData(slot, pcm, volume);
    for (int frame = 0; frame < 4; frame++) Audio::Update();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = StartEngine();
    (void)started;
    if (size < 1) return 0;
    TestSupport::SpaceOutDrops();
    if (data[0] >= 0xf0) {
        Stream(data + 1, size - 1);
    } else if (data[0] >= 0xe0) {
        SoundFile(data[0], data + 1, size - 1);
    } else {
        IPC::Reader reader;
        reader.Data().assign(data + 1, data + size);
        try {
            Audio::HandleSoundMessage(data[0] % 32, reader);
        } catch (const Sys::DropErr&) {
        }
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
