// The noise of the vertex deforms ("deformVertexes normal" and the like),
// evaluated by the GL from the built-in deform text: continuous in each of
// its four inputs (three of position, one of time) across the integer
// borders where a value noise is tempted to jump, and not a constant.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/SourceProgram.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/tr_state.h"

namespace {

// Rows 0 to 3 walk input a across its border at an integer, COLUMNS samples
// STEP apart; the other inputs sit inside their cells. Row 4 walks time
// through a whole cell.
constexpr int COLUMNS = 64, ROWS = 5;
constexpr float STEP = 1.0f / 1024;

const char* const VERTEX = "#version 330 core\n"
                           "in vec3 attr_Position;\n"
                           "void main() { gl_Position = vec4(attr_Position, 1.0); }\n";

std::string Fragment() {
    return "#version 330 core\n#define DEFORM_STEPS\n" + GLSL_LoadShaderSource("glsl/deformVertexes_vp.glsl") +
           "\nout vec4 noise;\n"
           "void main() {\n"
           "  int column = int(gl_FragCoord.x), row = int(gl_FragCoord.y);\n"
           "  vec4 p = vec4(3.31, -5.62, 7.13, 11.47);\n"
           "  if (row < 4) {\n"
           "    p[row] = floor(p[row]) + (float(column) - 31.5) / 1024.0;\n"
           "  } else {\n"
           "    p.w = 11.0 + float(column) / 63.0;\n"
           "  }\n"
           "  noise = DeformNoise(p);\n"
           "}\n";
}

class DeformNoise : public StartedRenderer {};

TEST_F(DeformNoise, NoiseIsContinuousAcrossCellBordersInEveryInput) {
    GLuint program = SourceProgram::Build(VERTEX, Fragment());
    ASSERT_NE(0u, program);
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, COLUMNS, ROWS, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    glViewport(0, 0, COLUMNS, ROWS);
    glUseProgram(program);
    for (int location = 0; location < ATTR_INDEX_MAX; ++location) glDisableVertexAttribArray(location);
    SourceProgram::DrawScreenQuad();
    std::vector<float> values(static_cast<size_t>(COLUMNS) * ROWS * 4);
    glReadPixels(0, 0, COLUMNS, ROWS, GL_RGBA, GL_FLOAT, values.data());
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    glstate.boundTextures[0] = 0;
    glstate.currentFBO = nullptr;
    glDeleteProgram(program);
    ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());

    auto at = [&](int row, int column, int k) { return values[(static_cast<size_t>(row) * COLUMNS + column) * 4 + k]; };
    // The blend's slope is at most 1.5 per unit and the corners span 2, so
    // a step moves each component by at most 3 x STEP; a jump of a cell's
    // worth of noise is about a hundred times that.
    const float largestStep = 3 * STEP * 1.01f;
    const char* inputs[4] = {"x", "y", "z", "time"};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(inputs[row]);
        for (int column = 1; column < COLUMNS; ++column)
            for (int k = 0; k < 4; ++k) {
                ASSERT_LE(std::fabs(at(row, column, k) - at(row, column - 1, k)), largestStep)
                    << "component " << k << " between samples " << column - 1 << " and " << column;
                ASSERT_LE(std::fabs(at(row, column, k)), 1.0f);
            }
    }
    // Through a whole cell of time the noise moves.
    for (int k = 0; k < 4; ++k) {
        float lowest = 1, highest = -1;
        for (int column = 0; column < COLUMNS; ++column) {
            lowest = std::min(lowest, at(4, column, k));
            highest = std::max(highest, at(4, column, k));
        }
        EXPECT_GT(highest - lowest, 0.05f) << "component " << k << " stays put over time";
    }
}

} // namespace
