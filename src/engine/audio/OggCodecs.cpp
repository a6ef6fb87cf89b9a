// The Ogg Opus and Ogg Vorbis codecs: a whole file decoded from memory
// through a read callback alone, so the libraries treat it as a stream.
// Opus decodes a chained file across its links only while they keep the
// first link's channel count: the result has one format.
#include "engine/audio/SoundCodec.h"

#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/SoundCodecPrivate.h"

namespace Audio {

namespace {

// 120 ms at 48 kHz, the longest Opus packet.
constexpr int OPUS_READ_FRAMES = 5760;
constexpr int VORBIS_READ_BYTES = 4096;

struct OpusFileDeleter {
    void operator()(OggOpusFile* of) const { op_free(of); }
};

struct VorbisFileDeleter {
    void operator()(OggVorbis_File* vf) const {
        ov_clear(vf);
        delete vf;
    }
};

} // namespace

PcmData DecodeOpus(const std::string& file, Str::StringRef path) {
    MemoryStream stream;
    stream.file = &file;
    OpusFileCallbacks callbacks = {OpusMemoryRead, nullptr, nullptr, nullptr};
    int error = 0;
    std::unique_ptr<OggOpusFile, OpusFileDeleter> of(op_open_callbacks(&stream, &callbacks, nullptr, 0, &error));
    if (!of) {
        audioLogger.Warn("Error while reading %s", path);
        return PcmData();
    }
    const OpusHead* head = op_head(of.get(), -1);
    if (!head) {
        audioLogger.Warn("Could not read OpusHead in %s", path);
        return PcmData();
    }
    if (head->stream_count != 1) {
        audioLogger.Warn("Only one stream is supported in Opus files: %s", path);
        return PcmData();
    }
    int numChannels = head->channel_count;
    if (numChannels != 1 && numChannels != 2) {
        audioLogger.Warn("Only mono and stereo Opus files are supported: %s", path);
        return PcmData();
    }

    // Decoded straight into the result.
    const size_t readBytes = static_cast<size_t>(OPUS_READ_FRAMES) * numChannels * sizeof(opus_int16);
    PcmBuffer out;
    while (out.Reserve(readBytes, path)) {
        int link = 0;
        auto* values = reinterpret_cast<opus_int16*>(out.End());
        int frames = op_read(of.get(), values, OPUS_READ_FRAMES * numChannels, &link);
        if (frames <= 0) break;
        if (op_channel_count(of.get(), link) != numChannels) {
            audioLogger.Warn("%s changes its number of channels; the rest is dropped.", path);
            break;
        }
        // Native 16-bit values are little-endian on the only target.
        out.Commit(static_cast<size_t>(frames) * numChannels * sizeof(opus_int16));
    }
    return out.Finish(48000, 2, numChannels);
}

PcmData LoadOpusCodec(std::string path) {
    std::string file;
    if (!ReadSoundFile(path, file)) return PcmData();
    return DecodeOpus(file, path);
}

PcmData DecodeOgg(const std::string& file, Str::StringRef path) {
    MemoryStream stream;
    stream.file = &file;
    ov_callbacks callbacks = {VorbisMemoryRead, nullptr, nullptr, nullptr};
    std::unique_ptr<OggVorbis_File, VorbisFileDeleter> vf(new OggVorbis_File());
    if (ov_open_callbacks(&stream, vf.get(), nullptr, 0, callbacks) != 0) {
        audioLogger.Warn("Error while reading %s", path);
        return PcmData();
    }
    if (ov_streams(vf.get()) != 1) {
        audioLogger.Warn("Unsupported number of streams in %s.", path);
        return PcmData();
    }
    const vorbis_info* info = ov_info(vf.get(), 0);
    if (!info) {
        audioLogger.Warn("Could not read vorbis_info in %s.", path);
        return PcmData();
    }
    // Vorbis allows up to 255 channels; more than two would play as noise.
    if ((info->channels != 1 && info->channels != 2) || info->rate > INT32_MAX) {
        audioLogger.Warn("Only mono and stereo Ogg Vorbis files are supported: %s", path);
        return PcmData();
    }
    int numChannels = info->channels;
    long sampleRate = info->rate;

    PcmBuffer out;
    while (out.Reserve(VORBIS_READ_BYTES, path)) {
        int link = 0;
        long read = ov_read(vf.get(), reinterpret_cast<char*>(out.End()), VORBIS_READ_BYTES, 0, 2, 1, &link);
        // The end, or a hole; read from a stream, a chained file reports a
        // hole where its first link ends, so only that link is decoded.
        if (read <= 0) break;
        out.Commit(static_cast<size_t>(read));
    }
    return out.Finish(static_cast<int32_t>(sampleRate), 2, numChannels);
}

PcmData LoadOggCodec(std::string path) {
    std::string file;
    if (!ReadSoundFile(path, file)) return PcmData();
    return DecodeOgg(file, path);
}

} // namespace Audio
