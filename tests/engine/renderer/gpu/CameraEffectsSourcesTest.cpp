// The camera pass's grading: every grade of non-zero weight counts, in any
// mix, whatever grades before or after it weigh nothing, then the gamma.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/SourceProgram.h"
#include "engine/renderer/gpu/tr_state.h"

namespace {

// The view's colour, and the colour every texel of grade k holds: the result
// does not depend on where in a grade the view's colour falls.
const uint8_t viewColour[4] = {200, 100, 40, 255};
// Indexed by grade, then by channel. The grades differ in every channel from at least one other,
// so a wrong mix shifts the result.
const uint8_t gradeColours[4][3] = {{240, 20, 20}, {20, 240, 20}, {20, 20, 240}, {120, 120, 120}};
// Texels along each side of one grade. The four grades are stacked along z in one texture 64
// slices deep: slice 37 belongs to grade 37 / 16 = 2.
constexpr int GRADE_SIZE = 16;

// Make builds the program and both textures once; Draw may then be called repeatedly with other
// weights, since it sets all the uniforms it depends on each time.
class CameraEffectsSources : public StartedRenderer {
protected:
    void TearDown() override {
        if (program_) glDeleteProgram(program_);
        // One glGenTextures call fills both names, so the first tells whether either exists.
        if (textures_[0]) glDeleteTextures(2, textures_);
        StartedRenderer::TearDown();
    }

    // Returns void because it uses a fatal assertion; callers must check for failure before
    // drawing.
    void Make() {
        program_ = SourceProgram::Build(SourceProgram::Stage(true, "cameraEffects"),
                                        SourceProgram::Stage(false, "cameraEffects"));
        ASSERT_NE(program_, 0u);
        glGenTextures(2, textures_);
        int w = glConfig.windowWidth, h = glConfig.windowHeight;
        std::vector<uint8_t> view(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < view.size(); i++) view[i] = viewColour[i % 4];
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, view.data());
        // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave
        // the texture incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        std::vector<uint8_t> grades;
        // z is the outer loop because glTexImage3D expects whole slices one after another.
        for (int z = 0; z < 4 * GRADE_SIZE; z++)
            for (int texel = 0; texel < GRADE_SIZE * GRADE_SIZE; texel++)
                grades.insert(grades.end(), {gradeColours[z / GRADE_SIZE][0], gradeColours[z / GRADE_SIZE][1],
                                             gradeColours[z / GRADE_SIZE][2], 255});
        // Unit 3 is where Draw points u_ColorMap.
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_3D, textures_[1]);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, GRADE_SIZE, GRADE_SIZE, 4 * GRADE_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     grades.data());
        // Linear filtering mixes slices 15 and 16, so a lookup that strayed past its own grade
        // would pick up the neighbour's colour.
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glActiveTexture(GL_TEXTURE0);
    }

    std::array<int, 3> Draw(const std::array<float, 4>& weights, float inverseGamma) {
        glUseProgram(program_);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(glGetUniformLocation(program_, "u_ModelViewProjectionMatrix"), 1, GL_FALSE, identity);
        glUniformMatrix4fv(glGetUniformLocation(program_, "u_TextureMatrix"), 1, GL_FALSE, identity);
        glUniform4f(glGetUniformLocation(program_, "u_ColorModulate"), weights[0], weights[1], weights[2], weights[3]);
        glUniform1f(glGetUniformLocation(program_, "u_InverseGamma"), inverseGamma);
        glUniform1i(glGetUniformLocation(program_, "u_CurrentMap"), 0);
        glUniform1i(glGetUniformLocation(program_, "u_ColorMap"), 3);
        // Arrays left enabled by earlier drawing would otherwise be fetched by this draw too.
        for (int location = 0; location < ATTR_INDEX_MAX; ++location) glDisableVertexAttribArray(location);
        glViewport(0, 0, glConfig.windowWidth, glConfig.windowHeight);
        SourceProgram::DrawScreenQuad();
        uint8_t pixel[4] = {};
        glReadPixels(glConfig.windowWidth / 2, glConfig.windowHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glUseProgram(0);
        // The current colour attribute is context state that outlasts the program, so it is set to
        // white for whatever draws next.
        glVertexAttrib4f(ATTR_INDEX_COLOR, 1, 1, 1, 1);
        // Reports errors left from Make as well, on the first draw.
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
        return {pixel[0], pixel[1], pixel[2]};
    }

    GLuint program_ = 0;
    GLuint textures_[2] = {0, 0};
};

TEST_F(CameraEffectsSources, EachGradeOfNonZeroWeightCounts) {
    ASSERT_NO_FATAL_FAILURE(Make());
    // Zero weights stand before, between and after the counting ones, and the last row has no
    // counting grade at all, which must give black.
    const struct {
        std::array<float, 4> weights;
        float inverseGamma;
    } cases[] = {
        {{1, 0, 0, 0}, 1},      {{0, 1, 0, 0}, 1},          {{0, 0, 0, 1}, 1},         {{0, 0, 0.5f, 0}, 1},
        {{0.25f, 0, 0.75f, 0}, 1}, {{0.5f, 0.25f, 0.125f, 0.125f}, 1}, {{0, 0.5f, 0, 0.5f}, 0.5f},
        {{0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        std::array<int, 3> got = Draw(c.weights, c.inverseGamma);
        for (int channel = 0; channel < 3; channel++) {
            double sum = 0;
            for (int k = 0; k < 4; k++) sum += c.weights[static_cast<size_t>(k)] * gradeColours[k][channel] / 255.0;
            // For weights 0, 0.5, 0, 0.5 and inverse gamma 0.5, red sums to 0.5 * 20 + 0.5 * 120 =
            // 70; 70 / 255 is 0.2745, its root 0.524, so about 133.6 is wanted. The view's colour
            // does not enter.
            double want = std::pow(std::min(std::max(sum, 0.0), 1.0), c.inverseGamma) * 255.0;
            // The margin of 1.5 steps out of 255 leaves room for rounding to 8 bits in the
            // textures and the framebuffer.
            EXPECT_NEAR(got[static_cast<size_t>(channel)], want, 1.5)
                << "weights " << c.weights[0] << " " << c.weights[1] << " " << c.weights[2] << " " << c.weights[3]
                << " channel " << channel;
        }
    }
}

} // namespace
