// The sound codecs: WAV headers field by field, Vorbis and Opus streams made
// by the libraries' encoders and by the Debian command-line encoders, the
// memory read callbacks, and the choice of the file among the packages.
#include "engine/audio/SoundCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "engine/audio/AudioTestHelpers.h"
#include "support/SoundWriter.h"

namespace {

using namespace std::string_literals;
using Audio::PcmData;
using AudioTest::AudioLogLevel;
using TestSupport::PutLE16;
using TestSupport::PutLE32;
using TestSupport::WavBytes;

// Handed to DecodeWav as the name of the file. The warning texts in the tables below spell it out
// again, so a change here must be made in them too.
const char PATH[] = "sound/t.wav";

// The length comes from the size, not from a terminator, so zero bytes inside the samples stay in
// the comparison.
std::string Bytes(const PcmData& pcm) { return std::string(reinterpret_cast<const char*>(pcm.data.get()), pcm.size); }

// Takes the bytes as 16-bit samples in the machine's own byte order, channels still interleaved.
// An odd last byte is left out: 5 bytes give 2 samples and copy 4 bytes.
std::vector<int16_t> Samples(const PcmData& pcm) {
    std::vector<int16_t> s(pcm.size / 2);
    // An empty result has a null data pointer, which memcpy must not be given even for zero bytes.
    if (pcm.size) std::memcpy(s.data(), pcm.data.get(), s.size() * 2);
    return s;
}

// What a refused file must return: no data, and no format fields left over from a header that was
// partly read. A valid stream without samples is different, as it keeps its rate and channels; see
// EmptyStreamsDecodeToNothing.
void ExpectEmpty(const PcmData& pcm) {
    EXPECT_EQ(pcm.size, 0);
    EXPECT_EQ(pcm.sampleRate, 0);
    EXPECT_EQ(pcm.byteDepth, 0);
    EXPECT_EQ(pcm.numChannels, 0);
    EXPECT_EQ(pcm.data, nullptr);
}

// The log lines are compared whole, so the colour code and the level label that stand before a
// warning's text have to be added here.
std::string Warning(const std::string& text) { return "^3Warn: " + text; }

// Most cases spoil one part of a good mono file and expect the message of the check that meets it.
// The offsets are those of a plain 44-byte header: form type at 8, format id at 12, channels at
// 22, sample rate at 24, bits a sample at 34, data id at 36, data size at 40, samples from 44. A
// cut at 35 bytes thus leaves half of the bits field, and a cut at 24 ends right after the
// channels.
TEST(WavCodec, HeaderFieldsAreCheckedInOrder) {
    // Four mono frames of 16 bits. No byte is zero, so a plain literal keeps its full length.
    const std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08";
    const std::string good = WavBytes(1, 22050, 16, data);
    // Changes a copy, so the cases do not add up and `good` stays whole for the ones that cut it
    // with substr.
    auto with = [&](std::function<void(std::string&)> change) {
        std::string b = good;
        change(b);
        return b;
    };
    // Bits become bytes by dividing by 8: 32 and 24 give 4 and 3, and 7 gives 0, all refused.
    // Sizes and rates count as signed, so 0x80000000 and 0xffffffff are negative. The data id
    // without its size ends at byte 42, two bytes into the size field; its literal needs the s
    // suffix or the closing zero byte would be lost. The last case holds 3 bytes where a 16-bit
    // stereo frame takes 4.
    const struct {
        const char* what;
        std::string file;
        const char* message;
    } cases[] = {
        {"empty file", "", "The format label in sound/t.wav is not \"WAVE\"."},
        {"shorter than the form type", good.substr(0, 11), "The format label in sound/t.wav is not \"WAVE\"."},
        {"other form type", with([](std::string& b) { b.replace(8, 4, "AVI "); }),
         "The format label in sound/t.wav is not \"WAVE\"."},
        {"no format chunk id", good.substr(0, 14), "The Chunk1ID in sound/t.wav is not \"fmt\"."},
        {"format id without blank", with([](std::string& b) { b.replace(12, 4, "fmtx"); }),
         "The Chunk1ID in sound/t.wav is not \"fmt\"."},
        {"ends in the format fields", good.substr(0, 35), "Error in reading sound/t.wav."},
        {"ends after the channels", good.substr(0, 24), "Error in reading sound/t.wav."},
        {"no channels", with([](std::string& b) { PutLE16(b, 22, 0); }),
         "sound/t.wav has an unsupported number of channels."},
        {"three channels", with([](std::string& b) { PutLE16(b, 22, 3); }),
         "sound/t.wav has an unsupported number of channels."},
        {"32-bit samples", with([](std::string& b) { PutLE16(b, 34, 32); }),
         "sound/t.wav has an unsupported bytedepth."},
        {"24-bit samples", with([](std::string& b) { PutLE16(b, 34, 24); }),
         "sound/t.wav has an unsupported bytedepth."},
        {"7-bit samples", with([](std::string& b) { PutLE16(b, 34, 7); }), "sound/t.wav has an unsupported bytedepth."},
        {"no data id", with([](std::string& b) { b.replace(36, 4, "dat "); }),
         "Could not find the data chunk in sound/t.wav"},
        {"data id without its size", good.substr(0, 36) + "data\x08\x00"s,
         "Could not find the data chunk in sound/t.wav"},
        {"data size 0", with([](std::string& b) { PutLE32(b, 40, 0); }), "Error in reading sound/t.wav."},
        {"negative data size", with([](std::string& b) { PutLE32(b, 40, 0x80000000u); }),
         "Error in reading sound/t.wav."},
        {"sample rate 0", with([](std::string& b) { PutLE32(b, 24, 0); }), "Error in reading sound/t.wav."},
        {"negative sample rate", with([](std::string& b) { PutLE32(b, 24, 0xffffffffu); }),
         "Error in reading sound/t.wav."},
        {"data chunk holds less than a frame", WavBytes(2, 22050, 16, "\x01\x02\x03"), "Error in reading sound/t.wav."},
    };
    AudioLogLevel level;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the comparison below sees this case's lines and not those of
        // the cases before it.
        LogCapture log;
        ExpectEmpty(Audio::DecodeWav(c.file, PATH));
        // Comparing the whole list also fails when a refused file logs a second warning, so a
        // failed check has to end the decode.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{Warning(c.message)});
    }
}

// The decoder hands the sample bytes over without conversion: 8-bit samples stay unsigned and
// 16-bit ones stay little-endian. What it does change is the length, which is cut to whole frames.
TEST(WavCodec, DataIsCopiedAsStored) {
    // The s suffix matters: the first byte is zero, and without the suffix the string would end
    // before it and be empty.
    const std::string data8 = "\x00\x7f\x80\xff\x10\x20"s;
    // As little-endian samples these are -32767, 32767, 0 and 0x1234, so both ends of the range
    // and a pair of unequal bytes would show a clamp or a byte swap. The 8 bytes make four mono or
    // two stereo frames.
    const std::string data16 = "\x01\x80\xff\x7f\x00\x00\x34\x12"s;
    // The depth is in bytes a sample, not bits. In the last case 8 + 3 = 11 bytes hold two whole
    // stereo frames of 4 bytes, so 8 bytes come back and the other 3 are dropped without a
    // warning.
    const struct {
        const char* what;
        std::string file;
        int rate, depth, channels;
        std::string data;
    } cases[] = {
        {"16-bit mono", WavBytes(1, 22050, 16, data16), 22050, 2, 1, data16},
        {"16-bit stereo", WavBytes(2, 44100, 16, data16), 44100, 2, 2, data16},
        {"8-bit unsigned stereo", WavBytes(2, 8000, 8, data8), 8000, 1, 2, data8},
        // 12 bits round down to one byte a sample.
        {"12 bits a sample", WavBytes(1, 11025, 12, data8), 11025, 1, 1, data8},
        // The format tag is not looked at: the bytes come as they are.
        {"not PCM", WavBytes(1, 22050, 16, data16, 0x55), 22050, 2, 1, data16},
        {"data after other chunks",
         [&] {
             // Offset 36 is where the format chunk ends, so the extra chunk of 12 bytes pushes the
             // data id to 48. The RIFF size at the front is not adjusted, and the decode has to
             // work all the same. The explicit length of 4 keeps the zero bytes of the chunk's
             // size.
             std::string b = WavBytes(1, 22050, 16, data16);
             return b.substr(0, 36) + "LIST" + std::string("\x04\x00\x00\x00", 4) + "abcd" + b.substr(36);
         }(),
         22050, 2, 1, data16},
        // Chunks are not walked: the first "data" bytes start the data chunk.
        {"data id inside an earlier chunk",
         [&] {
             // Here the letters "data" stand at 40, where the size of the LIST chunk belongs. The
             // search stops there, takes the next four bytes as a size of 2 and returns "zz"; the
             // real data chunk behind it is not reached.
             std::string b = WavBytes(1, 22050, 16, data16);
             return b.substr(0, 36) + "LISTdata" + std::string("\x02\x00\x00\x00", 4) + "zz" + b.substr(36);
         }(),
         22050, 2, 1, "zz"},
        {"a trailing partial frame", WavBytes(2, 22050, 16, data16 + "\x01\x02\x03"), 22050, 2, 2, data16},
    };
    AudioLogLevel level;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        PcmData pcm = Audio::DecodeWav(c.file, PATH);
        EXPECT_EQ(pcm.sampleRate, c.rate);
        EXPECT_EQ(pcm.byteDepth, c.depth);
        EXPECT_EQ(pcm.numChannels, c.channels);
        EXPECT_EQ(Bytes(pcm), c.data);
        EXPECT_TRUE(log.Lines().empty()) << log.Text();
    }
}

// A declared size that is too large is forgiven with a warning, unlike a zero or negative one,
// which is refused. The file holds 6 bytes: 7 is one too many, and 0x7fffffff is the largest
// positive signed size, where adding an offset in 32 bits would overflow.
TEST(WavCodec, ADataChunkPastTheEndIsCutToTheFile) {
    const std::string data = "\x01\x02\x03\x04\x05\x06";
    for (uint32_t declared : {7u, 1000u, 0x7fffffffu}) {
        SCOPED_TRACE(declared);
        std::string file = WavBytes(1, 22050, 16, data);
        // Overwrites the data size alone; the samples behind it stay as they were.
        PutLE32(file, 40, declared);
        AudioLogLevel level;
        LogCapture log;
        PcmData pcm = Audio::DecodeWav(file, PATH);
        EXPECT_EQ(Bytes(pcm), data);
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{
                      Warning("The data chunk of sound/t.wav runs past the end of the file; reading what it holds.")});
    }
}

// One encoder input. The frames are counted per channel, and there is one frequency for each
// channel, with 0 for silence. The rate is used by the Vorbis test; the Opus test makes its tone
// at 48000 instead.
struct ToneCase {
    const char* what;
    int channels, rate, frames;
    std::vector<double> frequencies;
};

// A 440 Hz tone on the first channel and silence on the second: each channel
// is checked on its own, so a swap or a wrong interleave shows.
void ExpectTone(const PcmData& pcm, const ToneCase& c, int rate, int frames) {
    EXPECT_EQ(pcm.sampleRate, rate);
    EXPECT_EQ(pcm.byteDepth, 2);
    EXPECT_EQ(pcm.numChannels, c.channels);
    // The length must be exact, so what a codec adds at the start or pads at the end has to be
    // trimmed. The stereo case gives 9000 * 2 * 2 = 36000 bytes, the odd one 12345 * 2 = 24690.
    EXPECT_EQ(pcm.size, frames * c.channels * 2);
    std::vector<int16_t> s = Samples(pcm);
    // Must equal the amplitude that the tests pass to Tone, since the limits below are worked out
    // from it.
    double peak = 12000;
    // Past the codecs' start-up and before the end.
    size_t begin = frames / 10, end = frames - frames / 10;
    // The RMS of a sine is its peak divided by the square root of 2, here about 8485, with 840
    // allowed either way for the loss in coding. A wrong gain or a missing stretch of the tone
    // falls outside.
    EXPECT_NEAR(AudioTest::Rms(s, begin, end, c.channels, 0), peak / std::sqrt(2.0), peak * 0.07);
    // Lossy stereo coding may leak a little of the tone into the silent channel, so the limit is
    // 360 and not zero.
    if (c.channels == 2) EXPECT_LT(AudioTest::Rms(s, begin, end, 2, 1), peak * 0.03);
}

// None of the lengths is a multiple of 960, the frames of a 20 ms Opus packet at 48 kHz, so a
// decoder that returned whole packets would fail the size check.
const ToneCase toneCases[] = {
    {"mono", 1, 44100, 22050, {440}},
    {"stereo", 2, 32000, 9000, {440, 0}},
    {"odd length", 1, 48000, 12345, {440}},
};

// Vorbis keeps the rate of its input, so the same c.rate goes into the tone, the encoder and the
// expected result.
TEST(OggCodecs, VorbisDecodesTheEncodedTone) {
    for (const ToneCase& c : toneCases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> tone = TestSupport::Tone(c.frames, c.rate, c.frequencies, 12000);
        PcmData pcm = Audio::DecodeOgg(TestSupport::VorbisBytes(tone, c.channels, c.rate), "sound/t.ogg");
        ExpectTone(pcm, c, c.rate, c.frames);
    }
}

// Opus decodes at 48 kHz, so the tone is made at that rate and c.rate is left aside. Input and
// output frames can then be compared one to one, without resampling in between.
TEST(OggCodecs, OpusDecodesTheEncodedToneAt48kHz) {
    for (const ToneCase& c : toneCases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> tone = TestSupport::Tone(c.frames, 48000, c.frequencies, 12000);
        PcmData pcm = Audio::DecodeOpus(TestSupport::OpusBytes(tone, c.channels), "sound/t.opus");
        ExpectTone(pcm, c, 48000, c.frames);
    }
}

// Streams that cannot be opened, that belong to the other codec, or that open but have a layout
// the engine does not play. All of them give an empty result and one warning, also when the stream
// itself is valid.
TEST(OggCodecs, RefusedStreams) {
    std::vector<int16_t> mono = TestSupport::Tone(4800, 48000, {440}, 12000);
    std::vector<int16_t> stereo = TestSupport::Tone(4800, 48000, {440, 440}, 12000);
    std::vector<int16_t> three = TestSupport::Tone(4800, 48000, {440, 440, 440}, 12000);
    std::vector<int16_t> six = TestSupport::Tone(4800, 48000, {440, 440, 440, 440, 440, 440}, 12000);
    const struct {
        const char* what;
        // A function and not a finished result, so that the decode runs inside the loop, where the
        // log is being captured. Calls made while the table is built would log too early.
        std::function<PcmData()> decode;
        // The two layout checks of Opus are kept apart: the stream of two streams has an allowed
        // two channels, and the one of three channels has a single stream, so each case can fail
        // one check alone.
        const char* message;
    } cases[] = {
        {"Vorbis garbage", [] { return Audio::DecodeOgg("not an ogg file at all", "a.ogg"); },
         "Error while reading a.ogg"},
        {"Vorbis empty file", [] { return Audio::DecodeOgg("", "a.ogg"); }, "Error while reading a.ogg"},
        {"Opus garbage", [] { return Audio::DecodeOpus("not an ogg file at all", "a.opus"); },
         "Error while reading a.opus"},
        {"Opus read as Vorbis", [&] { return Audio::DecodeOgg(TestSupport::OpusBytes(mono, 1), "a.ogg"); },
         "Error while reading a.ogg"},
        {"Vorbis read as Opus", [&] { return Audio::DecodeOpus(TestSupport::VorbisBytes(mono, 1, 48000), "a.opus"); },
         "Error while reading a.opus"},
        {"Opus of two streams", [&] { return Audio::DecodeOpus(TestSupport::OpusBytes(stereo, 2, 2, 0), "a.opus"); },
         "Only one stream is supported in Opus files: a.opus"},
        {"Opus of three channels", [&] { return Audio::DecodeOpus(TestSupport::OpusBytes(three, 3, 1, 1), "a.opus"); },
         "Only mono and stereo Opus files are supported: a.opus"},
        {"Vorbis of six channels", [&] { return Audio::DecodeOgg(TestSupport::VorbisBytes(six, 6, 48000), "a.ogg"); },
         "Only mono and stereo Ogg Vorbis files are supported: a.ogg"},
    };
    AudioLogLevel level;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ExpectEmpty(c.decode());
        EXPECT_EQ(log.Lines(), std::vector<std::string>{Warning(c.message)});
    }
}

// A stream with valid headers and no samples is not an error: the size is 0, the format is still
// reported, and nothing is logged. An empty file, which has no headers at all, is refused in
// RefusedStreams.
TEST(OggCodecs, EmptyStreamsDecodeToNothing) {
    AudioLogLevel level;
    LogCapture log;
    PcmData vorbis = Audio::DecodeOgg(TestSupport::VorbisBytes({}, 1, 22050), "a.ogg");
    EXPECT_EQ(vorbis.size, 0);
    EXPECT_EQ(vorbis.sampleRate, 22050);
    PcmData opus = Audio::DecodeOpus(TestSupport::OpusBytes({}, 2), "a.opus");
    EXPECT_EQ(opus.size, 0);
    EXPECT_EQ(opus.numChannels, 2);
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

// Opus links are read on while they keep the first link's channel count; a
// link of another ends the decode, keeping the links before it.
TEST(OggCodecs, ChainedLinks) {
    std::vector<int16_t> mono = TestSupport::Tone(4800, 48000, {440}, 12000);
    std::vector<int16_t> stereo = TestSupport::Tone(4800, 48000, {440, 0}, 12000);
    const struct {
        const char* what;
        std::function<PcmData()> decode;
        // In bytes, which tells how many links were decoded: one mono link is 4800 * 2 = 9600
        // bytes, two are 19200. Both Vorbis cases stop after the first link without a warning.
        int32_t size;
        // Null where the decode must log nothing.
        const char* message;
    } cases[] = {
        // Read as a stream, vorbisfile meets a hole where the first link ends.
        {"Vorbis, one format",
         [&] {
             return Audio::DecodeOgg(
                 TestSupport::VorbisBytes(mono, 1, 48000, 1) + TestSupport::VorbisBytes(mono, 1, 48000, 2), "a.ogg");
         },
         4800 * 2, nullptr},
        {"Vorbis, then stereo",
         [&] {
             return Audio::DecodeOgg(
                 TestSupport::VorbisBytes(mono, 1, 48000, 1) + TestSupport::VorbisBytes(stereo, 2, 48000, 2), "a.ogg");
         },
         4800 * 2, nullptr},
        {"Opus, one format",
         [&] {
             return Audio::DecodeOpus(
                 TestSupport::OpusBytes(mono, 1, 1, -1, 1) + TestSupport::OpusBytes(mono, 1, 1, -1, 2), "a.opus");
         },
         2 * 4800 * 2, nullptr},
        {"Opus, then stereo",
         [&] {
             return Audio::DecodeOpus(
                 TestSupport::OpusBytes(mono, 1, 1, -1, 1) + TestSupport::OpusBytes(stereo, 2, 1, -1, 2), "a.opus");
         },
         4800 * 2, "a.opus changes its number of channels; the rest is dropped."},
    };
    AudioLogLevel level;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        PcmData pcm = c.decode();
        EXPECT_EQ(pcm.size, c.size);
        // The first link sets the channel count, also where a stereo link follows.
        EXPECT_EQ(pcm.numChannels, 1);
        if (c.message) {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{Warning(c.message)});
        } else {
            EXPECT_TRUE(log.Lines().empty()) << log.Text();
        }
    }
}

// Both callbacks read from the same MemoryStream but report differently: Opus is asked for a
// number of bytes and returns bytes, Vorbis takes an element size and a count as fread does and
// returns elements. For the three-byte elements, 12 bytes are asked for at position 3 and 7 are
// left, which is two whole elements and a part of one: the result is 3 and the position ends at
// 10.
TEST(OggCodecs, MemoryReadCallbacks) {
    const std::string file = "0123456789";
    const struct {
        const char* what;
        // False passes a null pointer for the destination or the stream, or leaves the stream
        // without a file.
        bool destination, stream, fileSet;
        size_t position;
        size_t size;
        int count;
        size_t opusResult;
        size_t vorbisResult;
        // The errno expected after the call, where it is checked at all; see the condition in the
        // loop.
        int error;
        size_t newPosition;
        std::string copied;
    } cases[] = {
        {"plain read", true, true, true, 2, 1, 4, 4, 4, 0, 6, "2345"},
        {"read past the end", true, true, true, 7, 1, 8, 3, 3, 0, 10, "789"},
        {"at the end", true, true, true, 10, 1, 4, 0, 0, 0, 10, ""},
        {"no destination", false, true, true, 0, 1, 4, 0, 0, EFAULT, 0, ""},
        {"nothing asked for", true, true, true, 0, 1, 0, 0, 0, 0, 0, ""},
        {"no stream", true, false, true, 0, 1, 4, 0, 0, EBADF, 0, ""},
        {"no file", true, true, false, 0, 1, 4, 0, 0, EBADF, 0, ""},
        {"position beyond the file", true, true, true, 11, 1, 4, 0, 0, EBADF, 11, ""},
        // A partly filled element counts as one.
        {"elements of three bytes", true, true, true, 3, 3, 4, 4, 3, 0, 10, "3456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool opus : {true, false}) {
            SCOPED_TRACE(opus ? "opus" : "vorbis");
            // Each callback gets a stream of its own, because a read moves the position and the
            // second one has to start from the same place.
            Audio::MemoryStream stream;
            stream.file = c.fileSet ? &file : nullptr;
            stream.position = c.position;
            // Zeroed and larger than the file, so whatever was copied is followed by a terminator
            // and can be compared as a string. A refused read leaves it empty.
            char buffer[64] = {};
            // A value that no case expects. A callback that leaves errno alone is found out, also
            // where the expected value is 0.
            errno = 12345;
            size_t result;
            if (opus) {
                // The Opus callback has no element size, so a case with larger elements applies to
                // Vorbis alone.
                if (c.size != 1) continue;
                result = static_cast<size_t>(
                    Audio::OpusMemoryRead(c.stream ? &stream : nullptr,
                                          c.destination ? reinterpret_cast<unsigned char*>(buffer) : nullptr, c.count));
                EXPECT_EQ(result, c.opusResult);
            } else {
                result = Audio::VorbisMemoryRead(c.destination ? buffer : nullptr, c.size, c.count,
                                                 c.stream ? &stream : nullptr);
                EXPECT_EQ(result, c.vorbisResult);
            }
            // A result of 0 can mean the end, an error or an empty request, and errno tells them
            // apart. An empty request must set it to 0. After other reads without an error it is
            // not checked.
            if (c.error || !c.count) EXPECT_EQ(errno, c.error);
            // A refused read must not move the position, even one that starts beyond the file: 11
            // stays 11.
            EXPECT_EQ(stream.position, c.newPosition);
            EXPECT_EQ(std::string(buffer), c.copied);
        }
    }
    // The position is not set here. The last read below gets all ten bytes because a new stream
    // starts at 0 and the refused negative count does not move it.
    Audio::MemoryStream stream;
    stream.file = &file;
    unsigned char byte;
    errno = 0;
    EXPECT_EQ(Audio::OpusMemoryRead(&stream, &byte, -1), 0);
    EXPECT_EQ(errno, EBADF);
    char buffer[16];
    // 4 * (SIZE_MAX / 2) does not fit in a size_t, so the request has to be limited by what is
    // left before it is multiplied out. Ten bytes in elements of four are two whole ones and a
    // part, hence 3, and they fit the buffer of 16.
    EXPECT_EQ(Audio::VorbisMemoryRead(buffer, 4, SIZE_MAX / 2, &stream), 3u) << "a huge count does not wrap";
    EXPECT_EQ(stream.position, 10u);
}

// Files that sox, oggenc and opusenc write, as a player would meet them.
TEST(SoundCodecs, FilesOfTheCommandLineEncoders) {
    TestSupport::TempDir dir;
    std::string wav = dir.Join("t.wav");
    // sox writes half a second of stereo, and remix 1 0 keeps the tone on the left and silences
    // the right. Both encoders read that WAV, so the order matters, and && makes the first failure
    // the status of the whole command.
    std::string commands = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.5 sine 440 gain -8 remix 1 0 2>&1 && " +
                           "oggenc -Q -o '" + dir.Join("t.ogg") + "' '" + wav + "' 2>&1 && " + "opusenc --quiet '" +
                           wav + "' '" + dir.Join("t.opus") + "' 2>&1";
    // Fatal, since without the three files there is nothing to decode. The programs have to be
    // installed where the test runs.
    ASSERT_EQ(std::system(commands.c_str()), 0) << commands;

    AudioLogLevel level;
    LogCapture log;
    const struct {
        const char* file;
        PcmData (*decode)(const std::string&, Str::StringRef);
        int rate;
        int frames;
        // Frames the length may be off. Half a second is 22050 frames at 44.1 kHz and has to be
        // exact; at 48 kHz it is 24000, and resampling may shift that by 24, half a millisecond.
        int slack;
    } cases[] = {
        {"t.wav", Audio::DecodeWav, 44100, 22050, 0},
        {"t.ogg", Audio::DecodeOgg, 44100, 22050, 0},
        // Resampled to 48 kHz.
        {"t.opus", Audio::DecodeOpus, 48000, 24000, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        PcmData pcm = c.decode(TestSupport::ReadWholeFile(dir.Join(c.file)), c.file);
        EXPECT_EQ(pcm.sampleRate, c.rate);
        EXPECT_EQ(pcm.numChannels, 2);
        EXPECT_EQ(pcm.byteDepth, 2);
        // Two channels of two bytes make a frame of 4 bytes.
        int frames = pcm.size / 4;
        EXPECT_NEAR(frames, c.frames, c.slack);
        std::vector<int16_t> s = Samples(pcm);
        // sox's sine at -8 dB: peak 0.398 of full scale, on the left only.
        double rms = 32767 * 0.398 / std::sqrt(2.0);
        // About 9222, with 646 either way on the left; the silent right channel has to stay below
        // 277.
        EXPECT_NEAR(AudioTest::Rms(s, frames / 10, frames * 9 / 10, 2, 0), rms, rms * 0.07);
        EXPECT_LT(AudioTest::Rms(s, frames / 10, frames * 9 / 10, 2, 1), rms * 0.03);
    }
    // One capture spans the three decodes, so a warning from any of them fails here.
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

// Each codec's fixture has its own rate, so the rate says which file was read.
class SoundFileChoice : public FsTest::HomeAndPaks {
protected:
    // Like the two fixtures below, about 10 ms of mono: enough to load, and quick to encode for
    // each case.
    std::string Wav() {
        return WavBytes(1, 22050, 16, TestSupport::PcmBytes(TestSupport::Tone(220, 22050, {440}, 9000)));
    }
    std::string Ogg() { return TestSupport::VorbisBytes(TestSupport::Tone(320, 32000, {440}, 9000), 1, 32000); }
    std::string Opus() { return TestSupport::OpusBytes(TestSupport::Tone(480, 48000, {440}, 9000), 1); }
    AudioLogLevel level_;
};

// A name whose extension has a codec opens that very file if it exists. Otherwise the extension is
// taken off and the base name is looked up with the known ones: the earliest package that has a
// candidate wins, and within one package the order is wav, opus, ogg. So an ogg in the first
// package beats a wav in the second, though in one package the wav would win.
TEST_F(SoundFileChoice, ByExtensionThenByCandidateFiles) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        // Loaded in this order: the first package is the earliest.
        std::vector<Files> paks;
        const char* name;
        // 0 when nothing was loaded.
        int rate;
        // Messages name the base name when the lookup fails: "sound/x.mp3" exists but has no
        // codec, so the search goes on for "sound/x" and finds nothing. A file called just
        // "sound/x" is found, and then fails for want of a codec.
        const char* message;
    } cases[] = {
        {"the named file", {{{"sound/x.ogg", Ogg()}, {"sound/x.wav", Wav()}}}, "sound/x.ogg", 32000, nullptr},
        {"opus by name", {{{"sound/x.opus", Opus()}}}, "sound/x.opus", 48000, nullptr},
        {"a missing extension's base name", {{{"sound/x.ogg", Ogg()}}}, "sound/x.wav", 32000, nullptr},
        {"no extension, one package",
         {{{"sound/x.ogg", Ogg()}, {"sound/x.wav", Wav()}, {"sound/x.opus", Opus()}}},
         "sound/x",
         22050,
         nullptr},
        {"no extension, opus before ogg",
         {{{"sound/x.ogg", Ogg()}, {"sound/x.opus", Opus()}}},
         "sound/x",
         48000,
         nullptr},
        {"the earlier package wins", {{{"sound/x.ogg", Ogg()}}, {{"sound/x.wav", Wav()}}}, "sound/x", 32000, nullptr},
        {"the earlier package wins, named",
         {{{"sound/x.opus", Opus()}}, {{"sound/x.wav", Wav()}}},
         "sound/x.mp3",
         48000,
         nullptr},
        {"no codec for the extension", {{{"sound/x.mp3", "ID3"}}}, "sound/x.mp3", 0, "^3Warn: Sound file 'sound/x' not found."},
        {"extensions compare with case",
         {{{"sound/x.WAV", Wav()}}},
         "sound/x.WAV",
         0,
         "^3Warn: Sound file 'sound/x' not found."},
        {"a file without extension",
         {{{"sound/x", Wav()}}},
         "sound/x",
         0,
         "^3Warn: No codec available for opening sound/x."},
        {"nothing", {{{"sound/y.wav", Wav()}}}, "sound/none", 0, "^3Warn: Sound file 'sound/none' not found."},
    };
    // Counts on across the cases, so every package gets a new name and no case writes into the
    // directory of an earlier one.
    int pak = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the files of the cases before would still be found, and as they were loaded
        // earlier they would win.
        FS::UnloadAllPaks();
        for (const Files& files : c.paks) {
            std::string name = Str::Format("p%d", pak++);
            TestSupport::WriteDirPak(paks_.Join(name + "_1.0.dpkdir"), files);
            LoadLatest(name.c_str());
        }
        LogCapture log;
        Audio::PcmData pcm = Audio::LoadSoundFile(c.name);
        EXPECT_EQ(pcm.sampleRate, c.rate);
        std::vector<std::string> lines;
        // Debug lines are left out of the comparison. The rfind with position 0 tests for a
        // prefix.
        for (const std::string& line : log.Lines()) {
            if (line.rfind("^5Debug: ", 0) != 0) lines.push_back(line);
        }
        if (c.message) {
            EXPECT_EQ(lines, std::vector<std::string>{c.message});
        } else {
            EXPECT_TRUE(lines.empty()) << log.Text();
        }
    }
}

TEST_F(SoundFileChoice, AnUnreadableFileIsNamed) {
    std::vector<TestSupport::ZipEntry> entries = {TestSupport::ZipFile("sound/bad.wav", Wav())};
    // The member is listed in the package as usual, and its wrong checksum shows when it is read.
    entries[0].badCrc = true;
    TestSupport::WriteZip(paks_.Join("bad_1.0.dpk"), entries);
    LoadLatest("bad");
    // Once by its full name and once through the search by base name; both must report the same
    // file, extension included.
    for (const char* name : {"sound/bad.wav", "sound/bad"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        EXPECT_EQ(Audio::LoadSoundFile(name).size, 0);
        // The file system names the package and the member; the audio code
        // names the sound.
        std::vector<std::string> lines = log.Lines();
        // Fatal, because the two lines are indexed next.
        ASSERT_EQ(lines.size(), 2u) << log.Text();
        // Compared by prefix, as the rest of the line depends on where the package lies.
        EXPECT_EQ(lines[0].rfind("^3Warn: [FS] Could not read 'sound/bad.wav' from package ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("^3Warn: Failed to open sound/bad.wav: ", 0), 0u) << lines[1];
    }
}

} // namespace
