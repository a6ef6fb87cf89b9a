// Codec choice and the WAV reader. WAV chunks are not walked: the sample data
// follows the first "data" id after the format fields, and every offset and
// size read from the file is checked against its length first.
#include "engine/audio/SoundCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/SoundCodecPrivate.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/filesystem/PakPath.h"
#include "engine/filesystem/Path.h"

namespace Audio {

// Turns a sound name into PCM in memory. LoadSoundFile goes straight to the decoder for a name
// whose file exists under a known extension; otherwise FindSoundCodec picks a table row, and that
// row's decoder gets the name with the extension added. The WAV decoder validates the header, cuts
// the data to whole frames and copies it out through MakePcm. PcmBuffer serves decoders that learn
// the size as they go: Reserve, write at End, Commit, and Finish last. The two memory readers hand
// out bytes from a MemoryStream and advance its position.
const SoundCodec soundCodecs[NUM_SOUND_CODECS] = {
    {".wav", LoadWavCodec},
    {".opus", LoadOpusCodec},
    {".ogg", LoadOggCodec},
};

namespace {

// Offsets of the fixed WAV header fields.
constexpr size_t WAV_FORM_TYPE = 8;
constexpr size_t WAV_FMT_ID = 12;
constexpr size_t WAV_CHANNELS = 22;
constexpr size_t WAV_SAMPLE_RATE = 24;
constexpr size_t WAV_BITS = 34;
constexpr size_t WAV_HEADER_END = 36;

// Does no bounds check: the caller must know the bytes exist, as DecodeWav does by testing
// WAV_HEADER_END first. A plain char may be signed, hence the uint8_t view.
uint32_t ReadLE16(const std::string& file, size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + offset;
    return p[0] | (p[1] << 8);
}

uint32_t ReadLE32(const std::string& file, size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + offset;
    // The top byte is widened before the shift; as an int, 0x80 << 24 would not fit in 31 value
    // bits.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool HasBytesAt(const std::string& file, size_t offset, const char (&id)[5]) {
    return file.size() >= offset + 4 && std::memcmp(file.data() + offset, id, 4) == 0;
}

PcmData Refuse(Str::StringRef format, Str::StringRef path) {
    audioLogger.Warn(format, path);
    return PcmData();
}

} // namespace

bool ReadSoundFile(Str::StringRef path, std::string& file) {
    try {
        file = FS::PakPath::ReadFile(path);
    } catch (const std::system_error& err) {
        audioLogger.Warn("Failed to open %s: %s", path, err.what());
        return false;
    }
    return true;
}

PcmData MakePcm(int32_t sampleRate, int32_t byteDepth, int32_t numChannels, const uint8_t* data, size_t size) {
    PcmData pcm;
    pcm.sampleRate = sampleRate;
    pcm.byteDepth = byteDepth;
    pcm.numChannels = numChannels;
    pcm.size = static_cast<int32_t>(size);
    if (size) {
        pcm.data.reset(new uint8_t[size]);
        std::memcpy(pcm.data.get(), data, size);
    }
    return pcm;
}

bool PcmBuffer::Reserve(size_t count, Str::StringRef path) {
    // Subtracting keeps the test from wrapping for a huge count; it relies on size_ staying within
    // MAX_PCM_BYTES, which holds while callers commit no more than they reserved.
    if (count > MAX_PCM_BYTES - size_) {
        audioLogger.Warn("%s decodes to more than %i bytes; the rest is dropped.", path, MAX_PCM_BYTES);
        return false;
    }
    if (size_ + count <= capacity_) return true;
    // The first growth gives at least 65536 bytes, then capacity doubles unless the request needs
    // more: with 65000 of 65536 bytes used, a count of 4000 needs 69000 and gets 131072.
    size_t capacity = std::max<size_t>(capacity_ * 2, std::max<size_t>(size_ + count, 65536));
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
    return true;
}

PcmData PcmBuffer::Finish(int32_t sampleRate, int32_t byteDepth, int32_t numChannels) {
    PcmData pcm;
    pcm.sampleRate = sampleRate;
    pcm.byteDepth = byteDepth;
    pcm.numChannels = numChannels;
    pcm.size = static_cast<int32_t>(size_);
    if (size_) pcm.data = std::move(data_);
    return pcm;
}

PcmData DecodeWav(const std::string& file, Str::StringRef path) {
    if (!HasBytesAt(file, WAV_FORM_TYPE, "WAVE")) return Refuse("The format label in %s is not \"WAVE\".", path);
    if (!HasBytesAt(file, WAV_FMT_ID, "fmt ")) return Refuse("The Chunk1ID in %s is not \"fmt\".", path);
    // Too short to hold the format fields.
    if (file.size() < WAV_HEADER_END) return Refuse("Error in reading %s.", path);

    uint32_t numChannels = ReadLE16(file, WAV_CHANNELS);
    if (numChannels != 1 && numChannels != 2) return Refuse("%s has an unsupported number of channels.", path);
    auto sampleRate = static_cast<int32_t>(ReadLE32(file, WAV_SAMPLE_RATE));
    uint32_t byteDepth = ReadLE16(file, WAV_BITS) / 8;
    if (byteDepth != 1 && byteDepth != 2) return Refuse("%s has an unsupported bytedepth.", path);

    size_t dataId = file.find("data", WAV_HEADER_END);
    // An id without its four size bytes is no data chunk either.
    if (dataId == std::string::npos || file.size() - dataId < 8)
        return Refuse("Could not find the data chunk in %s", path);
    // The check above leaves at least eight bytes from dataId on, so this read is in range and
    // dataStart is at most the file size, which keeps the subtraction below from wrapping.
    auto dataSize = static_cast<int32_t>(ReadLE32(file, dataId + 4));
    if (dataSize <= 0 || sampleRate <= 0) return Refuse("Error in reading %s.", path);

    size_t dataStart = dataId + 8;
    size_t size = static_cast<size_t>(dataSize);
    if (size > file.size() - dataStart) {
        audioLogger.Warn("The data chunk of %s runs past the end of the file; reading what it holds.", path);
        size = file.size() - dataStart;
    }
    // OpenAL takes whole frames only; a cut frame would fail the whole upload.
    size -= size % (byteDepth * numChannels);
    // For example, 1003 bytes of 16-bit stereo have 4-byte frames and become 1000; 3 bytes become
    // 0 and are refused here.
    if (size == 0) return Refuse("Error in reading %s.", path);
    return MakePcm(sampleRate, byteDepth, numChannels, reinterpret_cast<const uint8_t*>(file.data()) + dataStart, size);
}

PcmData LoadWavCodec(std::string path) {
    std::string file;
    if (!ReadSoundFile(path, file)) return PcmData();
    return DecodeWav(file, path);
}

int FindSoundCodec(const std::string& base) {
    const auto& paks = FS::GetLoadedPaks();
    int chosen = -1;
    size_t chosenPak = 0;
    for (int i = 0; i < NUM_SOUND_CODECS; i++) {
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(base + soundCodecs[i].extension);
        if (!pak) continue;
        // The position in the loaded list, so the pointer from LocateFile must point into that
        // same vector.
        auto position = static_cast<size_t>(pak - paks.data());
        // Strictly less keeps the earlier table row on a tie: .wav and .ogg both in package 1 give
        // .wav, but .ogg in package 0 beats .wav in package 2.
        if (chosen < 0 || position < chosenPak) {
            chosen = i;
            chosenPak = position;
        }
    }
    return chosen;
}

PcmData LoadSoundFile(std::string name) {
    std::string ext = FS::Path::Extension(name);
    if (!ext.empty()) {
        for (const SoundCodec& codec : soundCodecs) {
            if (ext == codec.extension && FS::PakPath::FileExists(name)) return codec.decoder(name);
        }
    }
    // The extension is first treated as part of the name: a missing "a.wav" is tried as
    // "a.wav.wav", "a.wav.opus" and "a.wav.ogg", and then, once stripped, as "a.wav", "a.opus" and
    // "a.ogg".
    int index = FindSoundCodec(name);
    if (!ext.empty() && index < 0) {
        name = FS::Path::StripExtension(name);
        index = FindSoundCodec(name);
    }
    if (index < 0) {
        if (FS::PakPath::FileExists(name)) {
            audioLogger.Warn("No codec available for opening %s.", name);
        } else {
            // A warning: a game that asks for a sound it does not ship should hear of it.
            audioLogger.Warn("Sound file '%s' not found.", name);
        }
        return PcmData();
    }
    return soundCodecs[index].decoder(Str::Format("%s%s", name, soundCodecs[index].extension));
}

int OpusMemoryRead(void* stream, unsigned char* destination, int count) {
    if (!destination) {
        errno = EFAULT;
        return 0;
    }
    if (count == 0) {
        errno = 0;
        return 0;
    }
    auto* s = static_cast<MemoryStream*>(stream);
    // A negative count must be caught before the cast below makes it huge. A position equal to the
    // size is valid and yields 0 bytes, the end of the stream.
    if (!s || !s->file || s->position > s->file->size() || count < 0) {
        errno = EBADF;
        return 0;
    }
    size_t n = std::min(static_cast<size_t>(count), s->file->size() - s->position);
    std::memcpy(destination, s->file->data() + s->position, n);
    s->position += n;
    return static_cast<int>(n);
}

size_t VorbisMemoryRead(void* destination, size_t size, size_t count, void* stream) {
    if (!destination) {
        errno = EFAULT;
        return 0;
    }
    if (size == 0 || count == 0) {
        errno = 0;
        return 0;
    }
    auto* s = static_cast<MemoryStream*>(stream);
    if (!s || !s->file || s->position > s->file->size()) {
        errno = EBADF;
        return 0;
    }
    size_t left = s->file->size() - s->position;
    // size * count cannot be trusted not to wrap.
    size_t n = count > left / size ? left : size * count;
    if (n == 0) return 0;
    std::memcpy(destination, s->file->data() + s->position, n);
    s->position += n;
    // Rounds up: with 10 bytes left, size 4 and count 3, 3 exceeds 10 / 4 = 2, so n is 10 and (10
    // + 3) / 4 returns 3.
    return (n + size - 1) / size;
}

} // namespace Audio
