// Colour grading: a 16 x 256 or 256 x 16 lookup picture copied into its slot
// of the built-in 3D image "_colorGrade" by the back end.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/renderer/PackagedRenderer.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "support/ImageWriter.h"

namespace {

// Builds lookup pictures whose texel colours encode their own table coordinates, packages them as
// PNGs and registers them as shaders. A test queues a grading request between the start and end of
// a frame, then reads the 3D image back from GL and compares each texel with its coordinates. A
// misplaced slice, row or column therefore shows up as a wrong colour. Refusals are seen on the
// command buffer's fill level instead.
class ColorGrading : public PackagedRenderer {
protected:
    Files PackageFiles() const override {
        return {{"gfx/tall.png", TestSupport::PngFile(Lookup(16, 256), false)},
                {"gfx/wide.png", TestSupport::PngFile(Lookup(256, 16), false)},
                {"gfx/square.png", TestSupport::PngFile(Lookup(64, 64), false)}};
    }
    // Texel (x, y) of slice z of a 16 x 16 x 16 table: (16x, 16y, 16z).
    static TestSupport::Picture Lookup(int width, int height) {
        TestSupport::Picture p;
        p.width = width;
        p.height = height;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Tall pictures stack slices downwards, others lay them side by side: (5, 37) in
                // the tall one and (37, 5) in the wide one both give slice 2, colour (80, 80, 32).
                int slice = width == 16 ? y / 16 : x / 16;
                int column = x % 16, row = y % 16;
                p.rgba.insert(p.rgba.end(), {static_cast<uint8_t>(16 * column), static_cast<uint8_t>(16 * row),
                                             static_cast<uint8_t>(16 * slice), 255});
            }
        }
        return p;
    }
    // Slot s of "_colorGrade" as RGBA, 16 slices of 16 x 16.
    std::vector<uint8_t> Slot(int slot) {
        // The copy is only queued by the request, so it must have run before the texture is read.
        R_SyncRenderThread();
        image_t* grade = R_Builtins().colorGradeImage;
        std::vector<uint8_t> all(16 * 16 * 64 * 4);
        glBindTexture(GL_TEXTURE_3D, grade->texnum);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
        glBindTexture(GL_TEXTURE_3D, 0);
        // The raw binds above bypass this record, so it is set to match the unbound texture.
        glstate.boundTextures[glstate.activeUnit] = 0;
        // A slot takes 16 * 16 * 16 * 4 = 16384 bytes, so the 64 slices hold slots 0 to 3.
        return std::vector<uint8_t>(all.begin() + slot * 16 * 1024, all.begin() + (slot + 1) * 16 * 1024);
    }
    static void ExpectTable(const std::vector<uint8_t>& slot) {
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    // x runs fastest, then y, then z: (1, 2, 3) starts at byte 3204 and should
                    // read (16, 32, 48).
                    const uint8_t* t = &slot[((z * 16 + y) * 16 + x) * 4];
                    ASSERT_NEAR(t[0], 16 * x, 2) << x << " " << y << " " << z;
                    ASSERT_NEAR(t[1], 16 * y, 2) << x << " " << y << " " << z;
                    ASSERT_NEAR(t[2], 16 * z, 2) << x << " " << y << " " << z;
                }
    }
};

TEST_F(ColorGrading, BothShapesFillTheirSlot) {
    ASSERT_NE(R_Builtins().colorGradeImage, nullptr);
    qhandle_t tall = re->RegisterShader("gfx/tall", 1);
    qhandle_t wide = re->RegisterShader("gfx/wide", 1);
    ASSERT_GT(tall, 0);
    ASSERT_GT(wide, 0);
    re->BeginFrame();
    re->SetColorGrading(1, tall);
    re->SetColorGrading(2, wide);
    re->EndFrame(nullptr, nullptr);
    ExpectTable(Slot(1));
    ExpectTable(Slot(2));
}

TEST_F(ColorGrading, RefusedRequestsQueueNothing) {
    qhandle_t tall = re->RegisterShader("gfx/tall", 1);
    qhandle_t square = re->RegisterShader("gfx/square", 1);
    re->BeginFrame();
    int used = R_CurrentBackEndData()->commandBufferUsed;
    re->SetColorGrading(-1, tall);
    re->SetColorGrading(4, tall);
    // 64 x 64 has as many texels as 16 x 256, so a check of the count alone would let it through.
    re->SetColorGrading(0, square);
    re->SetColorGrading(0, 0);
    EXPECT_EQ(R_CurrentBackEndData()->commandBufferUsed, used);
    // A valid request does move the fill level, which gives the unchanged value above its meaning.
    re->SetColorGrading(0, tall);
    EXPECT_GT(R_CurrentBackEndData()->commandBufferUsed, used);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
}

} // namespace
