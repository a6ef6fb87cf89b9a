// AVI capture: the file read back by a small RIFF reader and by ffprobe.
#include "engine/client/demos/cl_avi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/demos/AviReader.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using ClientTest::Avi;
using ClientTest::ReadAvi;

// Writes AVI captures below a temporary home path and reads them back with ReadAvi or ffprobe. A
// capture is opened by name, fed encoded frames and closed, and the file is read after closing,
// when counts and index are complete. The fixture supplies the frame rate and window size that the
// writer puts in the header. Two tests lower the file size limit so that a capture spreads over
// several files.
class VideoCapture : public testing::Test {
protected:
    void SetUp() override {
        oldHome_ = FS::GetHomePath();
        FS::SetHomePath(home_.Path());
        for (const char* name : {"cl_aviFrameRate", "cl_aviMotionJpeg", "s_initsound", "s_backend"})
            Cvar_RegisterLegacy(name, "0", 0);
        // 25 frames a second makes the 40000 microsecond frame period that the header test
        // expects.
        Cvar_SetString("cl_aviFrameRate", "25");
        Cvar_SetString("cl_aviMotionJpeg", "1");
        // ffprobe must later report this 64 by 48 size.
        cl_glconfig.windowWidth = 64;
        cl_glconfig.windowHeight = 48;
    }
    void TearDown() override {
        // A test that failed midway may leave a capture open, so it is closed while the temporary
        // home path still applies.
        CL_CloseVideoCapture();
        Video::SetFileLimit(Video::DEFAULT_FILE_LIMIT);
        cl_glconfig = refGLConfig_t{};
        FS::SetHomePath(oldHome_);
    }
    std::string Read(const std::string& path) { return TestSupport::ReadWholeFile(home_.Join(path)); }

    TestSupport::TempDir home_;
    std::string oldHome_;
};

TEST_F(VideoCapture, ClosedFileHoldsEveryFrameWithCountsIndexAndSizes) {
    struct Case { std::vector<int> sizes; };
    // No frames, a single odd-sized frame, and a mix of odd and even sizes that brings padding
    // into play.
    for (const Case& c : {Case{{}}, Case{{5}}, Case{{10, 7, 3000, 1}}}) {
        ASSERT_TRUE(CL_OpenVideoCapture("videos/a.avi"));
        EXPECT_TRUE(CL_VideoRecording());
        std::vector<std::string> written;
        for (int size : c.sizes) {
            std::string frame(static_cast<size_t>(size), '\0');
            // The bytes depend on the frame's size too, so swapped or shifted frames would not
            // compare equal.
            for (int i = 0; i < size; ++i) frame[i] = static_cast<char>(i * 7 + size);
            CL_WriteAVIVideoFrame(reinterpret_cast<const uint8_t*>(frame.data()), size);
            written.push_back(frame);
        }
        ASSERT_TRUE(CL_CloseVideoCapture());
        std::string data = Read("videos/a.avi");
        Avi avi = ReadAvi(data);
        ASSERT_TRUE(avi.ok) << c.sizes.size();
        // The RIFF size leaves out its own 8-byte chunk header.
        EXPECT_EQ(avi.riffSize, data.size() - 8);
        EXPECT_EQ(avi.avihFrames, c.sizes.size());
        EXPECT_EQ(avi.strhFrames, c.sizes.size());
        EXPECT_EQ(avi.frames, written);
        EXPECT_EQ(avi.handler, "MJPG");
        EXPECT_EQ(avi.period, 40000u);
        EXPECT_EQ(avi.rate, 25u);
        ASSERT_EQ(avi.index.size(), c.sizes.size());
        // Index offsets count from the "movi" tag, whose 4 bytes come first. Sizes 10, 7, 3000 and
        // 1 give offsets 4, 22, 38 and 3046.
        uint32_t offset = 4, largest = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            uint32_t size = static_cast<uint32_t>(c.sizes[i]);
            EXPECT_EQ(avi.index[i].flags, 16u);
            EXPECT_EQ(avi.index[i].offset, offset);
            EXPECT_EQ(avi.index[i].size, size);
            // An 8-byte chunk header and, after an odd size, one padding byte that the stored size
            // does not count: 7 takes 8 + 7 + 1 = 16.
            offset += 8 + size + (size & 1);
            largest = std::max(largest, size);
        }
        EXPECT_EQ(avi.largest, largest);
        // The index is collected in a separate file during capture, which closing must remove.
        EXPECT_FALSE(FS::HomePath::FileExists("videos/a.avi.index.dat"));
    }
}

TEST_F(VideoCapture, NothingStartsOrClosesWithoutReason) {
    EXPECT_FALSE(CL_CloseVideoCapture());
    // A rate of 0 is refused with a message, and no capture may be left half started.
    Cvar_SetString("cl_aviFrameRate", "0");
    LogCapture log;
    EXPECT_FALSE(CL_OpenVideoCapture("videos/b.avi"));
    EXPECT_TRUE(log.Has("cl_aviFrameRate must be"));
    EXPECT_FALSE(CL_VideoRecording());
    Cvar_SetString("cl_aviFrameRate", "25");
    ASSERT_TRUE(CL_OpenVideoCapture("videos/b.avi"));
    // A second capture is refused while b.avi is open.
    EXPECT_FALSE(CL_OpenVideoCapture("videos/c.avi"));
}

// At file level so that the lambda below can store to it without a capture.
uint8_t* encodeBufferSeen = nullptr;

TEST_F(VideoCapture, FileThatWouldPassTheLimitContinuesInANewFile) {
    Cvar_RegisterLegacy("timescale", "1", 0);
    re.TakeVideoFrame = [](int, int, uint8_t*, uint8_t* encode, bool) { encodeBufferSeen = encode; };
    cls.state = CA_ACTIVE;
    // This is 224 + 216 + 32 + 20 = 492 bytes: headers, two frames with their index entries, and
    // 20 spare, too few for a third 108-byte chunk. Frame 3 therefore triggers the new file and
    // frame 4 is the first one in it.
    Video::SetFileLimit(224 + 2 * (8 + 100) + 16 * 2 + 20);
    ASSERT_TRUE(CL_OpenVideoCapture("videos/r.avi"));
    CL_TakeVideoFrame();
    uint8_t* before = encodeBufferSeen;
    ASSERT_NE(before, nullptr);
    std::string frame(100, 'x');
    for (int i = 0; i < 4; ++i) CL_WriteAVIVideoFrame(reinterpret_cast<const uint8_t*>(frame.data()), 100);
    // A frame queued before the roll-over still finds its buffer.
    CL_TakeVideoFrame();
    EXPECT_EQ(encodeBufferSeen, before);
    // The renderer table is global, so the stub is removed before other tests run.
    re = refExports_t{};
    cls.state = CA_DISCONNECTED;
    ASSERT_TRUE(CL_CloseVideoCapture());
    Avi first = ReadAvi(Read("videos/r.avi"));
    // The follow-up file takes the same name with an underscore added.
    Avi second = ReadAvi(Read("videos/r.avi_"));
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    // The frame that brought the roll-over is not written.
    EXPECT_EQ(first.frames.size(), 2u);
    EXPECT_EQ(second.frames.size(), 1u);
}

TEST_F(VideoCapture, FramesFromAnotherThreadAreWholeAndCounted) {
    // Room for about 40 frames of 64 bytes a file, so 200 frames force several changes of file
    // while the other thread writes.
    Video::SetFileLimit(224 + 40 * (8 + 64) + 16 * 40);
    ASSERT_TRUE(CL_OpenVideoCapture("videos/t.avi"));
    std::string frame(64, 'y');
    std::thread render([&] {
        for (int i = 0; i < 200; ++i) CL_WriteAVIVideoFrame(reinterpret_cast<const uint8_t*>(frame.data()), 64);
    });
    // Queries the capture from this thread while the render thread may be writing or changing
    // files.
    for (int i = 0; i < 50; ++i) CL_VideoRecording();
    // Joining first ensures that no frame is written after the capture is closed.
    render.join();
    ASSERT_TRUE(CL_CloseVideoCapture());
    for (const char* name : {"videos/t.avi", "videos/t.avi_", "videos/t.avi__"}) {
        Avi avi = ReadAvi(Read(name));
        EXPECT_TRUE(avi.ok) << name;
        // The number of frames per file depends on the limit, so the header is compared with the
        // frames found.
        EXPECT_EQ(avi.avihFrames, avi.frames.size()) << name;
    }
}

TEST_F(VideoCapture, FfprobeReadsTheFrameCount) {
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
    // A real JPEG frame so the decoder accepts the stream.
    std::string jpeg = home_.Join("f.jpg");
    // The picture has the size set in SetUp, so stream and header agree.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 -y " + jpeg).c_str()), 0);
    std::string frame = TestSupport::ReadWholeFile(jpeg);
    ASSERT_FALSE(frame.empty());
    ASSERT_TRUE(CL_OpenVideoCapture("videos/p.avi"));
    for (int i = 0; i < 3; ++i)
        CL_WriteAVIVideoFrame(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int>(frame.size()));
    ASSERT_TRUE(CL_CloseVideoCapture());
    std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + home_.Join("videos/p.avi");
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    char out[256] = {};
    size_t got = fread(out, 1, sizeof(out) - 1, pipe);
    pclose(pipe);
    // Codec, width, height and the number of frames ffprobe actually decoded.
    EXPECT_EQ(std::string(out, got), "mjpeg,64,48,3\n");
}

TEST_F(VideoCapture, DemoVideoCommandNeedsPlaybackAndAPlainName) {
    LogCapture log;
    Cmd::ExecuteCommand("demo_video");
    EXPECT_TRUE(log.Has("The demo_video command can only be used when playing back demos"));
    EXPECT_FALSE(CL_VideoRecording());
    // Playback is faked through the shared demo state, as the command checks for it before
    // anything else.
    Demo::GetState().playing = true;
    Demo::GetState().name = "dm";
    Cmd::ExecuteCommand("demo_video ../x");
    EXPECT_FALSE(CL_VideoRecording());
    EXPECT_TRUE(log.Has("not a plain file name"));
    // An existing file, even an empty one, takes number 0000, so the automatic name moves on to
    // 0001.
    home_.WriteFile("videos/dm-0000.avi", "");
    Cmd::ExecuteCommand("demo_video");
    EXPECT_TRUE(log.Has("Writing demo video to videos/dm-0001.avi"));
    // Must be closed before the next command, since a second capture is refused while one is open.
    EXPECT_TRUE(CL_CloseVideoCapture());
    Cmd::ExecuteCommand("demo_video clip");
    EXPECT_TRUE(log.Has("Writing demo video to videos/clip.avi"));
    // The demo state is global and the fixture does not reset it, so a later test would otherwise
    // still see a demo playing.
    Demo::GetState() = Demo::State{};
}

} // namespace
