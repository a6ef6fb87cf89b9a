// The FXAA library's read paths: plain reads, constant texel offsets and
// four-texel gathers each give the same anti-aliased edge, whose blend is
// computed from the filter's sub-pixel term, with luma taken from green.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/SourceProgram.h"
#include "engine/renderer/gpu/glsl_sources.h"
#include "engine/renderer/gpu/tr_state.h"

namespace {

class FxaaSources : public StartedRenderer {
protected:
    void TearDown() override {
        if (texture_) glDeleteTextures(1, &texture_);
        StartedRenderer::TearDown();
    }

    // A frame-sized picture: magenta left of column 320, green from it on.
    // Only green carries luma, so the edge exists for the filter only when it
    // reads luma from green.
    void MakeEdge() {
        int w = glConfig.windowWidth, h = glConfig.windowHeight;
        std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                uint8_t* t = &texels[(static_cast<size_t>(y) * w + x) * 4];
                bool right = x >= w / 2;
                t[0] = right ? 0 : 255;
                t[1] = right ? 255 : 0;
                t[2] = right ? 0 : 255;
                t[3] = 255;
            }
        }
        glGenTextures(1, &texture_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    // One row of the filtered frame around the edge, under the given
    // configuration lines after the version.
    std::vector<std::vector<int>> Filter(const std::string& configuration) {
        std::string version = "#version 450 core\n" + configuration;
        GLuint program =
            SourceProgram::Build(SourceProgram::Stage(true, "fxaa", "", &version),
                                 SourceProgram::Stage(false, "fxaa", "fxaa3_11", &version));
        if (!program) return {};
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "u_ColorMap"), 0);
        for (int location = 0; location < ATTR_INDEX_MAX; ++location) glDisableVertexAttribArray(location);
        glViewport(0, 0, glConfig.windowWidth, glConfig.windowHeight);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        SourceProgram::DrawScreenQuad();
        std::vector<uint8_t> row(static_cast<size_t>(glConfig.windowWidth) * 4);
        glReadPixels(0, glConfig.windowHeight / 2, glConfig.windowWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        glDeleteProgram(program);
        glstate.boundTextures[0] = 0;
        glVertexAttrib4f(ATTR_INDEX_COLOR, 1, 1, 1, 1);
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
        std::vector<std::vector<int>> out;
        for (int x = 0; x < glConfig.windowWidth; x++) out.push_back({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]});
        return out;
    }

    GLuint texture_ = 0;
};

TEST_F(FxaaSources, EveryReadPathBlendsTheEdgeByTheSubPixelTerm) {
    MakeEdge();
    // Along a straight edge through the whole frame no end is found: only the
    // sub-pixel term moves the read, by 0.75 (f(1/3))^2 of a pixel towards
    // the other side, f(c) = (3 - 2c) c^2.
    const double c = 1.0 / 3.0, f = (3 - 2 * c) * c * c, shift = 0.75 * f * f;
    const int edge = glConfig.windowWidth / 2;
    const double left[3] = {255 * (1 - shift), 255 * shift, 255 * (1 - shift)};
    const double right[3] = {255 * shift, 255 * (1 - shift), 255 * shift};
    const struct {
        const char* what;
        const char* configuration;
    } paths[] = {
        {"plain reads", ""},
        {"constant offsets", "#define HAVE_EXT_gpu_shader4 1\n"},
        {"gathers", "#define HAVE_ARB_gpu_shader5 1\n"},
    };
    std::vector<std::vector<int>> first;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.what);
        std::vector<std::vector<int>> row = Filter(path.configuration);
        ASSERT_EQ(static_cast<size_t>(glConfig.windowWidth), row.size());
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(left[k], row[edge - 1][k], 2.0) << "left of the edge, channel " << k;
            EXPECT_NEAR(right[k], row[edge][k], 2.0) << "right of the edge, channel " << k;
        }
        // Away from the edge the picture is untouched.
        EXPECT_EQ((std::vector<int>{255, 0, 255}), row[edge - 20]);
        EXPECT_EQ((std::vector<int>{0, 255, 0}), row[edge + 20]);
        if (first.empty()) {
            first = row;
            continue;
        }
        for (int x = edge - 4; x < edge + 4; x++)
            for (int k = 0; k < 3; k++) EXPECT_NEAR(first[x][k], row[x][k], 1) << "column " << x;
    }
}

// The library's configuration as the context's extensions set it.
TEST_F(FxaaSources, ExtensionsChooseTheReadPaths) {
    const struct {
        const char* configuration;
        int offsets, gathers;
    } cases[] = {
        {"", 0, 0},
        {"#define HAVE_EXT_gpu_shader4 1\n", 1, 0},
        {"#define HAVE_NV_gpu_shader5 1\n", 1, 0},
        {"#define HAVE_ARB_gpu_shader5 1\n", 1, 1},
    };
    glslHeaders_t h = GLSL_GenerateHeaders(GLSL_CurrentHeaderInputs());
    const std::string* library = GLSL_FindBuiltinSource("glsl/fxaa3_11_fp.glsl");
    ASSERT_NE(nullptr, library);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration);
        std::string fragment = "#version 450 core\n" + std::string(c.configuration) + h.fragmentHeader + *library +
                               "DECLARE_OUTPUT(vec4)\nvoid main() { outputColor = vec4(float(FXAA_FAST_PIXEL_OFFSET), "
                               "float(FXAA_GATHER4_ALPHA), float(FXAA_QUALITY_PRESET) / 255.0, "
                               "float(FXAA_PC * FXAA_GREEN_AS_LUMA * FXAA_GLSL_130)); }\n";
        std::string vertex = "#version 450 core\n" + h.vertexHeader +
                             "IN vec3 attr_Position;\nvoid main() { gl_Position = vec4(attr_Position, 1.0); }\n";
        GLuint program = SourceProgram::Build(vertex, fragment);
        ASSERT_NE(0u, program);
        glUseProgram(program);
        for (int location = 0; location < ATTR_INDEX_MAX; ++location) glDisableVertexAttribArray(location);
        glViewport(0, 0, glConfig.windowWidth, glConfig.windowHeight);
        SourceProgram::DrawScreenQuad();
        uint8_t pixel[4] = {};
        glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glUseProgram(0);
        glDeleteProgram(program);
        glVertexAttrib4f(ATTR_INDEX_COLOR, 1, 1, 1, 1);
        EXPECT_EQ(c.offsets * 255, pixel[0]);
        EXPECT_EQ(c.gathers * 255, pixel[1]);
        EXPECT_EQ(12, pixel[2]);
        EXPECT_EQ(255, pixel[3]);
    }
}

} // namespace
