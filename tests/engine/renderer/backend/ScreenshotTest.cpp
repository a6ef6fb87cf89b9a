// Screenshots and video frames of the started renderer: names, formats,
// messages and the row layouts of the read-back.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/Color.h"
#include "engine/filesystem/ConfigFile.h"
#include "engine/renderer/PackagedRenderer.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_screenshot.h"
#include "engine/renderer/backend/tr_shade.h"
#include "support/CommandOutput.h"
#include "support/ImageWriter.h"

namespace {

// Filled by the AVI callback below. That lambda captures nothing, so what it writes to has to live
// at namespace scope, where it also outlasts a test: clear it before the frame to be checked.
std::vector<uint8_t> videoFrame;
// The answer to the renderer's question whether a video is recorded. Shared by the tests of one
// process, so a test that turns it off has to turn it on again.
bool recording = true;

class Screenshots : public PackagedRenderer {
protected:
    // A white image leaves the colour set in Fill unchanged when the two are multiplied.
    Files PackageFiles() const override {
        return {{"gfx/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255))}};
    }
    void SetUp() override {
        PackagedRenderer::SetUp();
        // A fatal failure in the base SetUp returns only from that function; without this line the
        // rest would use a renderer that didn't start.
        if (HasFatalFailure()) return;
        // A stopped clock makes the automatic names predictable and lets shots collide within one
        // second. Years count from 1900 and months from 0, so 126 and 11 become 2026-12 in the
        // names.
        ri.RealTime = [](timeFields_t* t) {
            *t = timeFields_t{};
            t->tm_year = 126;
            t->tm_mon = 11;
            t->tm_mday = 26;
            t->tm_hour = 21;
            t->tm_min = 5;
            t->tm_sec = 9;
            return 0;
        };
        ri.CL_VideoRecording = [] { return recording; };
        ri.CL_WriteAVIVideoFrame = [](const uint8_t* data, int size) { videoFrame.assign(data, data + size); };
        white = re->RegisterShader("gfx/white", 1);
    }
    // A frame of one colour over the whole window.
    void Fill(float r, float g, float b) {
        const Color::Color c{r, g, b, 1};
        re->SetColor(&c);
        re->DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, white);
    }
    // A file that can't be opened reads as an empty string, so the size assertions catch it before
    // a byte is indexed.
    std::string Read(const std::string& name) {
        std::ifstream in(home.dir.Path() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // As a member it is constructed before SetUp starts the renderer and destroyed after TearDown.
    TemporaryHome home;
    qhandle_t white = 0;
};

TEST_F(Screenshots, NamedShotsStayInsideTheScreenshotFolder) {
    for (const char* name : {"../escape", "a/b", "dot.png", "semi;colon", "%s", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(R_ScreenshotNameAcceptable(name));
    }
    EXPECT_FALSE(R_ScreenshotNameAcceptable(std::string(65, 'a')));
    EXPECT_TRUE(R_ScreenshotNameAcceptable(std::string(64, 'a')));
    EXPECT_TRUE(R_ScreenshotNameAcceptable("Shot_2-b"));

    re->BeginFrame();
    // Read after BeginFrame, so only the refused commands lie between this value and the later
    // ones: an equal fill shows that they queued nothing.
    int used = R_CurrentBackEndData()->commandBufferUsed;
    std::vector<std::string> printed = TestSupport::RunCommand("screenshotPNG ../../escape");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "ScreenshotCmd: a name holds at most 64 letters, digits, '_' and '-'");
    EXPECT_EQ(R_CurrentBackEndData()->commandBufferUsed, used);
    printed = TestSupport::RunCommand("screenshotPNG a b");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_NE(printed[0].find("[name]"), std::string::npos) << printed[0];
    EXPECT_EQ(R_CurrentBackEndData()->commandBufferUsed, used);
    re->EndFrame(nullptr, nullptr);
}

TEST_F(Screenshots, TargaAndJpegFilesHoldTheFrame) {
    re->BeginFrame();
    Fill(1, 0.5f, 0);
    LogCapture log;
    // The command only queues the shot; the file is written when the queue runs, hence the checks
    // after EndFrame and the sync.
    EXPECT_TRUE(TestSupport::RunCommand("screenshot shot").empty());
    EXPECT_TRUE(TestSupport::RunCommand("screenshotJPEG shot").empty());
    // Nothing is reported before the files exist.
    EXPECT_FALSE(log.Has("Wrote")) << log.Text();
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_TRUE(log.Has("Wrote screenshots/korvessa-shot.tga")) << log.Text();
    EXPECT_TRUE(log.Has("Wrote screenshots/korvessa-shot.jpg")) << log.Text();

    std::string tga = Read("screenshots/korvessa-shot.tga");
    ASSERT_EQ(tga.size(), 18u + 640 * 480 * 3);
    // Type 2 is uncompressed true colour, and sizes are stored low byte first: 640 becomes 128, 2
    // and 480 becomes 224, 1.
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 640 & 255, 640 >> 8, 480 & 255, 480 >> 8, 24, 0};
    EXPECT_EQ(tga.compare(0, 18, reinterpret_cast<const char*>(header), 18), 0);
    // Blue, green, red.
    EXPECT_EQ(static_cast<uint8_t>(tga[18]), 0);
    // Half of 255 is 127.5, cut down to 127.
    EXPECT_EQ(static_cast<uint8_t>(tga[19]), 127);
    EXPECT_EQ(static_cast<uint8_t>(tga[20]), 255);
    std::string jpg = Read("screenshots/korvessa-shot.jpg");
    ASSERT_GT(jpg.size(), 4u);
    // JPEG is lossy, so only its opening marker FF D8 is compared, no pixels.
    EXPECT_EQ(static_cast<uint8_t>(jpg[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(jpg[1]), 0xD8);
}

TEST_F(Screenshots, AutomaticNamesDifferWithinOneFrame) {
    re->BeginFrame();
    Fill(0, 0, 1);
    LogCapture log;
    // Neither file exists while the two names are chosen, so looking at the disk alone would give
    // both the number 000.
    TestSupport::RunCommand("screenshot");
    TestSupport::RunCommand("screenshot");
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_TRUE(log.Has("Wrote screenshots/korvessa_2026-12-26_210509_000.tga")) << log.Text();
    EXPECT_TRUE(log.Has("Wrote screenshots/korvessa_2026-12-26_210509_001.tga")) << log.Text();
    // A later frame takes the next free name.
    re->BeginFrame();
    TestSupport::RunCommand("screenshot");
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_TRUE(log.Has("Wrote screenshots/korvessa_2026-12-26_210509_002.tga")) << log.Text();
}

TEST_F(Screenshots, ReadBackIsTightlyPackedWhateverTheAlignment) {
    re->BeginFrame();
    Fill(0.2f, 0.4f, 0.6f);
    R_SyncRenderThread();
    // Draws the quad still held in the batch; otherwise the read-back could miss the fill.
    if (tess.numIndexes) Tess_End();
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    // 5 pixels are 15 bytes a row: padded to 16 by GL, packed to 15 here.
    std::vector<uint8_t> pixels = RB_ReadFramePixels(3, 3, 5, 3, 7);
    // Back to GL's initial value, as the setting stays with the context.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The last argument keeps 7 bytes free ahead of the pixels: 7 + 5 * 3 * 3 = 52 bytes, with the
    // first red at index 7.
    ASSERT_EQ(pixels.size(), 7u + 5 * 3 * 3);
    for (size_t i = 7; i < pixels.size(); i += 3) {
        EXPECT_EQ(pixels[i], 51);
        EXPECT_EQ(pixels[i + 1], 102);
        EXPECT_EQ(pixels[i + 2], 153);
    }
    re->EndFrame(nullptr, nullptr);
}

TEST_F(Screenshots, UncompressedVideoFramesPadTheirRows) {
    // 5 pixels: 15 bytes of blue, green, red and one zero byte a row.
    const int width = 5, height = 2;
    // The 0xEE filling tells a padding byte written as zero from one never touched.
    std::vector<uint8_t> capture(64 + height * 16 * 2), encode(height * 16 * 2, 0xEE);
    videoFrame.clear();
    re->BeginFrame();
    Fill(1, 0, 0.5f);
    re->TakeVideoFrame(width, height, capture.data(), encode.data(), false);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    // Two rows of 16 bytes, though the buffer passed in holds 64.
    ASSERT_EQ(videoFrame.size(), 32u);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            EXPECT_EQ(videoFrame[row * 16 + 3 * x], 127);
            EXPECT_EQ(videoFrame[row * 16 + 3 * x + 1], 0);
            EXPECT_EQ(videoFrame[row * 16 + 3 * x + 2], 255);
        }
        EXPECT_EQ(videoFrame[row * 16 + 15], 0);
    }
    // Without recording nothing is written.
    recording = false;
    videoFrame.clear();
    re->BeginFrame();
    re->TakeVideoFrame(width, height, capture.data(), encode.data(), true);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_TRUE(videoFrame.empty());
    recording = true;
}

} // namespace
