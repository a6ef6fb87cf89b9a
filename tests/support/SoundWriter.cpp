// Sound fixture writers.
#include "support/SoundWriter.h"

#include <ogg/ogg.h>
#include <opus/opus_multistream.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace TestSupport {

namespace {

// Builds sound files in memory as byte strings: raw PCM, WAV, and Vorbis or Opus in an Ogg stream.
// Tone makes interleaved 16-bit samples that the other writers take, one value per channel in each
// frame. Both Ogg writers put their header packets first, then feed the encoder piece by piece,
// and append each finished page to the result. PutLE16 and PutLE32 change bytes of a finished file
// in place, while the Append functions extend it.
void AppendPage(std::string& out, const ogg_page& page) {
    out.append(reinterpret_cast<const char*>(page.header), page.header_len);
    out.append(reinterpret_cast<const char*>(page.body), page.body_len);
}

void AppendLE16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void AppendLE32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Flushing after each packet closes its page even when nearly empty, so every packet gets a page
// with its own granule position. ogg_stream_packetin copies the data, so the caller may reuse its
// buffer.
void FlushPacket(ogg_stream_state& os, std::string& bytes, unsigned char* data, size_t size, bool bos, bool eos,
                 int64_t granule, int64_t packetNo) {
    ogg_packet op;
    op.packet = data;
    op.bytes = static_cast<long>(size);
    op.b_o_s = bos;
    op.e_o_s = eos;
    op.granulepos = granule;
    op.packetno = packetNo;
    ogg_stream_packetin(&os, &op);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) AppendPage(bytes, page);
}

} // namespace

// Each frequency becomes one channel. The peak must stay within 32767 for the cast to hold. At
// rate 48000 a 12000 Hz tone reaches the peak at frame 1, a quarter period in.
std::vector<int16_t> Tone(int frames, int rate, const std::vector<double>& frequencies, double peak) {
    const double pi = 3.14159265358979323846;
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames) * frequencies.size());
    for (int i = 0; i < frames; i++) {
        for (double f : frequencies)
            samples.push_back(static_cast<int16_t>(std::lround(peak * std::sin(2 * pi * f * i / rate))));
    }
    return samples;
}

std::string PcmBytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    for (int16_t s : samples) AppendLE16(bytes, static_cast<uint16_t>(s));
    return bytes;
}

std::string WavBytes(int channels, int sampleRate, int bitsPerSample, const std::string& data, int formatTag) {
    // Bytes per frame: two channels of 16 bits give 4, so at 48000 Hz the byte rate below is
    // 192000.
    int blockAlign = channels * bitsPerSample / 8;
    std::string b = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make 36.
    AppendLE32(b, static_cast<uint32_t>(36 + data.size()));
    b += "WAVEfmt ";
    AppendLE32(b, 16);
    AppendLE16(b, static_cast<uint16_t>(formatTag));
    AppendLE16(b, static_cast<uint16_t>(channels));
    AppendLE32(b, static_cast<uint32_t>(sampleRate));
    AppendLE32(b, static_cast<uint32_t>(sampleRate * blockAlign));
    AppendLE16(b, static_cast<uint16_t>(blockAlign));
    AppendLE16(b, static_cast<uint16_t>(bitsPerSample));
    b += "data";
    AppendLE32(b, static_cast<uint32_t>(data.size()));
    return b + data;
}

// Overwrites without growing the string, so offset and the byte after it must already exist.
void PutLE16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xff);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PutLE32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string VorbisBytes(const std::vector<int16_t>& samples, int channels, int sampleRate, int serial) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, sampleRate, 0.4f) != 0)
        throw std::runtime_error("vorbis_encode_init_vbr");
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);

    std::string bytes;
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    // A decoder needs these three headers, in this order, before any audio. The flush after them
    // makes the audio begin on a fresh page.
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) AppendPage(bytes, page);

    // Takes every block the encoder has ready through analysis and bitrate management into
    // packets. Pages are written here only when full; the flush at the end writes the remainder.
    auto drain = [&] {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &page)) AppendPage(bytes, page);
            }
        }
    };
    size_t frames = samples.size() / channels;
    const size_t chunk = 1024;
    for (size_t start = 0; start < frames; start += chunk) {
        size_t n = std::min(chunk, frames - start);
        // The encoder wants one float array per channel, so the interleaved samples are split and
        // scaled to -1..1: 16384 becomes 0.5. The buffer is requested anew for each chunk.
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (size_t i = 0; i < n; i++) {
            for (int c = 0; c < channels; c++) buffer[c][i] = samples[(start + i) * channels + c] / 32768.0f;
        }
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        drain();
    }
    // Zero samples mark the end of the input; the drain after it collects the last blocks, whose
    // final packet carries the end-of-stream flag.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &page)) AppendPage(bytes, page);

    ogg_stream_clear(&os);
    // The block and the encoder state refer to the state set up before them, so they are cleared
    // in reverse, with vi last.
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return bytes;
}

std::string OpusBytes(const std::vector<int16_t>& samples, int channels, int streams, int coupled, int serial) {
    // By default mono has no coupled stream and stereo has one.
    if (coupled < 0) coupled = channels - 1;
    // With one coupled stream and four channels, the coded channels are 0 and 1 and the mapping is
    // 0, 1, 1, 1.
    std::vector<unsigned char> mapping(channels);
    // Channels beyond the coded ones share the last coded channel.
    for (int c = 0; c < channels; c++) mapping[c] = static_cast<unsigned char>(std::min(c, streams + coupled - 1));
    int error = 0;
    OpusMSEncoder* enc = opus_multistream_encoder_create(48000, channels, streams, coupled, mapping.data(),
                                                         OPUS_APPLICATION_AUDIO, &error);
    if (!enc) throw std::runtime_error("opus_multistream_encoder_create");
    opus_int32 preSkip = 0;
    // The encoder's delay in samples, which the header tells the decoder to discard.
    opus_multistream_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&preSkip));

    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    std::string bytes;

    // Mapping family 0 covers mono and stereo in one stream and has no table; otherwise the stream
    // counts and the mapping must follow the family byte.
    bool family0 = streams == 1 && channels <= 2;
    std::string head = "OpusHead";
    head.push_back(1);
    head.push_back(static_cast<char>(channels));
    AppendLE16(head, static_cast<uint16_t>(preSkip));
    AppendLE32(head, 48000);
    AppendLE16(head, 0);
    head.push_back(family0 ? 0 : 1);
    if (!family0) {
        head.push_back(static_cast<char>(streams));
        head.push_back(static_cast<char>(coupled));
        head.append(reinterpret_cast<const char*>(mapping.data()), mapping.size());
    }
    FlushPacket(os, bytes, reinterpret_cast<unsigned char*>(&head[0]), head.size(), true, false, 0, 0);
    std::string tags = "OpusTags";
    // The length must match the vendor string appended next; the zero after it means no comments.
    AppendLE32(tags, 6);
    tags += "orvane";
    AppendLE32(tags, 0);
    FlushPacket(os, bytes, reinterpret_cast<unsigned char*>(&tags[0]), tags.size(), false, false, 0, 1);

    // 960 samples are 20 ms at 48 kHz, a frame length Opus accepts.
    const int frameSize = 960;
    const int64_t frames = static_cast<int64_t>(samples.size() / channels);
    const int64_t end = preSkip + frames;
    std::vector<opus_int16> pcm(static_cast<size_t>(frameSize) * channels);
    std::vector<unsigned char> packet(4000);
    // The headers were packets 0 and 1. The loop also tests for 2 so that at least one audio
    // packet is written, whatever the input's length.
    int64_t packetNo = 2;
    // Past the pre-skip the encoder is fed zeros; the last granule position
    // trims the decoded stream to the input's length.
    for (int64_t done = 0; done < end || packetNo == 2; done += frameSize) {
        for (int i = 0; i < frameSize; i++) {
            for (int c = 0; c < channels; c++) {
                int64_t frame = done + i;
                pcm[static_cast<size_t>(i) * channels + c] =
                    frame < frames ? samples[static_cast<size_t>(frame) * channels + c] : 0;
            }
        }
        int n =
            opus_multistream_encode(enc, pcm.data(), frameSize, packet.data(), static_cast<opus_int32>(packet.size()));
        if (n < 0) throw std::runtime_error("opus_multistream_encode");
        // With a pre-skip of 312 and 1000 input frames, end is 1312: the first packet has granule
        // position 960, the second is last and has 1312 instead of 1920, which leaves 1000 frames
        // after the pre-skip.
        bool last = done + frameSize >= end;
        FlushPacket(os, bytes, packet.data(), static_cast<size_t>(n), false, last, last ? end : done + frameSize,
                    packetNo++);
    }
    ogg_stream_clear(&os);
    opus_multistream_encoder_destroy(enc);
    return bytes;
}

} // namespace TestSupport
