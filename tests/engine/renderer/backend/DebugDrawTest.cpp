// The debug primitive interface under Xvfb: batches split at their
// capacity, quads, lines and points land on the pixels their window
// coordinates give, and the line width and point size are put back.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_debug.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/gpu/tr_state.h"
#include "support/Drops.h"
#include "support/LogCapture.h"

namespace {

using namespace FrameCheck;

// The set-up runs the base start first, since the GL calls need its context, and leaves the window
// black, so a pixel that no primitive covered reads back as {0, 0, 0}. The tests rely on that for
// their "beside" and "below" samples.
class DebugDraw : public StartedRenderer {
protected:
    void SetUp() override {
        StartedRenderer::SetUp();
        width_ = config.windowWidth;
        height_ = config.windowHeight;
        // Window pixels, origin at the top left.
        RB_SetGL2D();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    std::vector<uint8_t> ReadBack() {
        // Waits until GL has completed the draws issued so far.
        glFinish();
        return ReadWindow(width_, height_);
    }
    Rgb At(const std::vector<uint8_t>& pixels, int x, int y) const { return PixelAt(pixels, width_, x, y); }
    int width_ = 0, height_ = 0;
};

TEST_F(DebugDraw, FullBatchesAreDrawnAndAnotherBegun) {
    const struct {
        // The totals sit on either side of a split and are whole primitives: 9996 is 2499 quads
        // and still one draw, while 10000 vertexes take two. An empty batch must issue no draw at
        // all.
        int mode, vertexes, draws;
    } cases[] = {{DEBUG_POINTS, 10000, 2}, {DEBUG_POINTS, 9999, 1}, {DEBUG_LINES, 9998, 1}, {DEBUG_LINES, 10000, 2},
                 {DEBUG_TRIANGLES, 3, 1}, {DEBUG_QUADS, 9996, 1}, {DEBUG_QUADS, 10000, 2}, {DEBUG_TRIANGLES, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.vertexes));
        // The counter keeps running over the cases, so each case compares the difference.
        int before = drawCounters.c_drawElements;
        DebugDrawBegin(c.mode, 1);
        for (int i = 0; i < c.vertexes; ++i) {
            // Rows of 600 vertexes keep the positions small: the last of 10000, i = 9999, lands at
            // (399, 16).
            const vec3_t p = {static_cast<float>(i % 600), static_cast<float>(i / 600), 0};
            DebugDrawVertex(p, Color::White, nullptr);
        }
        // The end draws what is left in the batch, so the counter is read only after it.
        DebugDrawEnd();
        EXPECT_EQ(c.draws, drawCounters.c_drawElements - before);
    }
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(DebugDraw, PrimitivesLandOnTheirPixels) {
    const Color::Color green{0, 1, 0, 1}, blue{0, 0, 1, 1}, half{1, 1, 1, 0.5f};
    // A quad from (100, 100) to (200, 160).
    DebugDrawBegin(DEBUG_QUADS, 0);
    const vec3_t quad[4] = {{100, 100, 0}, {200, 100, 0}, {200, 160, 0}, {100, 160, 0}};
    for (const auto& p : quad) DebugDrawVertex(p, green, nullptr);
    DebugDrawEnd();
    // A line along row 300 from column 50 to 250, through pixel centres.
    DebugDrawBegin(DEBUG_LINES, 1);
    // Row 300 spans y = 300 to 301, so 300.5 keeps a line of width 1 inside that row.
    const vec3_t a = {50, 300.5f, 0}, b = {250, 300.5f, 0};
    DebugDrawVertex(a, blue, nullptr);
    DebugDrawVertex(b, blue, nullptr);
    DebugDrawEnd();
    // Blended half over the green quad: (0.5, 1, 0.5).
    DebugDrawBegin(DEBUG_TRIANGLES, 0);
    // Must follow the quad, because the blend reads what is already in the window. It stays clear
    // of the two pixels that test the plain green, (110, 105) and (195, 155).
    const vec3_t tri[3] = {{150, 120, 0}, {190, 120, 0}, {150, 150, 0}};
    for (const auto& p : tri) DebugDrawVertex(p, half, nullptr);
    DebugDrawEnd();
    // A point of size 4 at (400, 400).
    DebugDrawBegin(DEBUG_POINTS, 4);
    // Four pixels centred on 400 reach from 398 to 402, so the sample at 401 is covered and the
    // one at 405 is not.
    const vec3_t point = {400, 400, 0};
    DebugDrawVertex(point, blue, nullptr);
    DebugDrawEnd();

    std::vector<uint8_t> pixels = ReadBack();
    ExpectNear(At(pixels, 110, 105), {0, 255, 0}, 1, "quad inside");
    ExpectNear(At(pixels, 195, 155), {0, 255, 0}, 1, "quad far corner");
    ExpectNear(At(pixels, 98, 105), {0, 0, 0}, 1, "left of the quad");
    ExpectNear(At(pixels, 110, 162), {0, 0, 0}, 1, "below the quad");
    ExpectNear(At(pixels, 150, 300), {0, 0, 255}, 1, "line");
    ExpectNear(At(pixels, 150, 302), {0, 0, 0}, 1, "beside the line");
    ExpectNear(At(pixels, 260, 300), {0, 0, 0}, 1, "past the line's end");
    // White at alpha 0.5 over green gives 0.5 x 255 = 127.5 in red and blue and leaves green at
    // 255; the tolerance of 2 absorbs the rounding.
    ExpectNear(At(pixels, 155, 125), {127, 255, 127}, 2, "blended triangle");
    ExpectNear(At(pixels, 401, 401), {0, 0, 255}, 1, "point");
    ExpectNear(At(pixels, 405, 405), {0, 0, 0}, 1, "beside the point");
    GLfloat width = 0, size = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(1, width);
    EXPECT_EQ(1, size);
}

// The bot debug-draw stream of the game module, replayed into the view.
class BotDebugDraw : public DebugDraw {
protected:
    void TearDown() override {
        Cvar_SetString("r_debugSurface", nullptr);
        DebugDraw::TearDown();
    }
    // Appends the value's raw bytes in the machine's own order, without padding. The type sets the
    // width: Put<uint8_t>(out, 3) adds one byte, while a plain Put(out, 3) would add an int.
    template <typename T> static void Put(std::vector<char>& out, T value) {
        const char* p = reinterpret_cast<const char*>(&value);
        out.insert(out.end(), p, p + sizeof(value));
    }
    static void Vertex(std::vector<char>& out, float x, float y, float z, uint32_t color) {
        // The tag byte 3 precedes three floats and the packed colour, 17 bytes in all.
        Put<uint8_t>(out, 3);
        Put(out, x);
        Put(out, y);
        Put(out, z);
        Put(out, color);
    }
    // A scene without a world, which keeps what is already in the window.
    void RenderScene() {
        // The frame is left open so that a caller can read its pixels; each caller ends it with
        // EndFrame.
        re->BeginFrame();
        re->ClearScene();
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        refSceneDef_t scene = LevelScene(eye, forward, RDF_NOWORLDMODEL, 73.74f, width_, height_);
        re->RenderScene(&scene);
    }
};

// The tangent of half of 73.74 degrees is 0.75, so 64 units ahead 48 units fill the 240 pixels of
// half the window's height: 5 pixels a unit. The 16 units to either side are then 80 pixels around
// the centre (320, 240).
TEST_F(BotDebugDraw, AQuadOfTheStreamLandsInTheView) {
    Cvar_SetString("r_debugSurface", "1");
    // A blue square 64 units ahead, 32 units on a side: window pixels 240..400, 160..320.
    std::vector<char> stream;
    // Each record is a tag byte followed by its own fields: after 0 come a mode byte and a float,
    // while 1 and 5 stand alone here.
    Put<uint8_t>(stream, 0);
    Put<uint8_t>(stream, DEBUG_QUADS);
    Put(stream, 1.0f);
    const float corners[4][2] = {{-16, -16}, {16, -16}, {16, 16}, {-16, 16}};
    // Red is the lowest byte of the packed colour, so 0xFFFF0000 is opaque blue.
    for (const auto& c : corners) Vertex(stream, 64, c[0], c[1], 0xFFFF0000u);
    Put<uint8_t>(stream, 1);
    Put<uint8_t>(stream, 5);
    re->SetBotDebugDrawCommands(std::move(stream));
    RenderScene();
    // The scene has to be drawn before the window is read back.
    R_SyncRenderThread();
    std::vector<uint8_t> pixels = ReadBack();
    re->EndFrame(nullptr, nullptr);
    // A replayed stream is used up and doesn't show again in the next frame.
    EXPECT_TRUE(R_BotDebugDrawCommands().empty());
    ExpectNear(At(pixels, 320, 240), {0, 0, 255}, 1, "the square");
    ExpectNear(At(pixels, 250, 170), {0, 0, 255}, 1, "near its corner");
    ExpectNear(At(pixels, 230, 240), {0, 0, 0}, 1, "left of it");
    ExpectNear(At(pixels, 320, 330), {0, 0, 0}, 1, "below it");
}

TEST_F(BotDebugDraw, BrokenStreams) {
    Cvar_SetString("r_debugSurface", "1");
    {
        std::vector<char> stream;
        // An unknown tag only logs a warning, and the frame carries on to its normal end.
        Put<uint8_t>(stream, 9);
        re->SetBotDebugDrawCommands(std::move(stream));
        LogCapture log;
        RenderScene();
        re->EndFrame(nullptr, nullptr);
        EXPECT_TRUE(log.Has("malformed bot debug draw commands"));
    }
    {
        std::vector<char> stream;
        Put<uint8_t>(stream, 0);
        Put<uint8_t>(stream, DEBUG_LINES);
        // One byte stands where the four of the float belong, so the read runs past the end and
        // drops.
        Put<uint8_t>(stream, 3);
        re->SetBotDebugDrawCommands(std::move(stream));
        std::string drop = TestSupport::DropMessage([&] { RenderScene(); });
        EXPECT_EQ("IPC: Unexpected end of message", drop);
        // The drop leaves RenderScene with the frame still open, so it is ended here. The stream
        // must be gone even so, or the next scene would drop on it again.
        re->EndFrame(nullptr, nullptr);
        EXPECT_TRUE(R_BotDebugDrawCommands().empty());
    }
    // Without r_debugSurface the stream waits.
    Cvar_SetString("r_debugSurface", "0");
    // Parentheses make this one byte of value 5; braces would make two bytes, 1 and 5.
    std::vector<char> stream(1, 5);
    re->SetBotDebugDrawCommands(std::move(stream));
    RenderScene();
    re->EndFrame(nullptr, nullptr);
    EXPECT_EQ(1u, R_BotDebugDrawCommands().size());
}

} // namespace
