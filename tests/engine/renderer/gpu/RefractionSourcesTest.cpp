// The refraction and dispersion sources: a surface drawn over a cube map of
// six known colours, the pixel computed from the ray's refraction, its
// reflection and the fresnel term, with and without the skinned normal.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/SourceProgram.h"
#include "engine/renderer/gpu/tr_state.h"

namespace {

using Vec = std::array<double, 3>;

Vec Scale(const Vec& v, double s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// GLSL's refract and reflect.
Vec Refract(const Vec& i, const Vec& n, double eta) {
    double d = Dot(n, i);
    double k = 1 - eta * eta * (1 - d * d);
    return Sub(Scale(i, eta), Scale(n, eta * d + std::sqrt(k)));
}
Vec Reflect(const Vec& i, const Vec& n) { return Sub(i, Scale(n, 2 * Dot(n, i))); }

// Face colours in GL's face order: +x, -x, +y, -y, +z, -z.
const uint8_t faceColours[6][3] = {{240, 40, 80}, {10, 10, 10}, {20, 200, 120}, {60, 100, 250}, {128, 128, 128},
                                   {0, 0, 0}};

// The face a direction leaves the cube through (no direction lies near an edge here).
int FaceOf(const Vec& d) {
    int axis = 0;
    for (int k = 1; k < 3; k++)
        if (std::fabs(d[k]) > std::fabs(d[axis])) axis = k;
    return 2 * axis + (d[axis] < 0 ? 1 : 0);
}

struct Uniforms {
    double refractionIndex = 1;
    Vec etaRatio = {1, 1, 1};
    double fresnelPower = 1, fresnelScale = 0, fresnelBias = 0;
};

class RefractionSources : public StartedRenderer {
protected:
    void TearDown() override {
        if (program_) glDeleteProgram(program_);
        if (cube_) glDeleteTextures(1, &cube_);
        StartedRenderer::TearDown();
    }

    bool Build(const std::string& name) {
        program_ = SourceProgram::Build(SourceProgram::Stage(true, name), SourceProgram::Stage(false, name));
        return program_ != 0;
    }

    void MakeCube() {
        glGenTextures(1, &cube_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube_);
        for (int face = 0; face < 6; face++) {
            const uint8_t texel[4] = {faceColours[face][0], faceColours[face][1], faceColours[face][2], 255};
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        }
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }

    // A screen-filling quad, placed in the world plane x = 0 by the model
    // matrix (screen x to world y, screen y to world z), seen from far down -x,
    // so every pixel's view ray is (1, 0, 0). Returns the centre pixel.
    std::array<int, 3> Draw(const Uniforms& u, const Vec& attributeNormal, bool skinned, const float bone[16]) {
        glUseProgram(program_);
        // Columns: screen x -> world y, screen y -> world z, screen z -> world x.
        const float model[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(glGetUniformLocation(program_, "u_ModelMatrix"), 1, GL_FALSE, model);
        glUniformMatrix4fv(glGetUniformLocation(program_, "u_ModelViewProjectionMatrix"), 1, GL_FALSE, identity);
        glUniform3f(glGetUniformLocation(program_, "u_ViewOrigin"), -1e6f, 0, 0);
        glUniform1f(glGetUniformLocation(program_, "u_RefractionIndex"), static_cast<float>(u.refractionIndex));
        glUniform3f(glGetUniformLocation(program_, "u_EtaRatio"), static_cast<float>(u.etaRatio[0]),
                    static_cast<float>(u.etaRatio[1]), static_cast<float>(u.etaRatio[2]));
        glUniform1f(glGetUniformLocation(program_, "u_FresnelPower"), static_cast<float>(u.fresnelPower));
        glUniform1f(glGetUniformLocation(program_, "u_FresnelScale"), static_cast<float>(u.fresnelScale));
        glUniform1f(glGetUniformLocation(program_, "u_FresnelBias"), static_cast<float>(u.fresnelBias));
        glUniform1i(glGetUniformLocation(program_, "u_ColorMap"), 0);
        glUniform1i(glGetUniformLocation(program_, "u_VertexSkinning"), skinned ? 1 : 0);
        glUniformMatrix4fv(glGetUniformLocation(program_, "u_BoneMatrix[0]"), 1, GL_FALSE, bone);

        for (int location = 0; location < ATTR_INDEX_MAX; ++location) glDisableVertexAttribArray(location);
        GLint normal = glGetAttribLocation(program_, "attr_Normal");
        if (normal >= 0)
            glVertexAttrib4f(normal, static_cast<float>(attributeNormal[0]), static_cast<float>(attributeNormal[1]),
                             static_cast<float>(attributeNormal[2]), 0);
        GLint indexes = glGetAttribLocation(program_, "attr_BoneIndexes");
        if (indexes >= 0) glVertexAttrib4f(indexes, 0, 0, 0, 0);
        GLint weights = glGetAttribLocation(program_, "attr_BoneWeights");
        if (weights >= 0) glVertexAttrib4f(weights, 1, 0, 0, 0);
        glViewport(0, 0, glConfig.windowWidth, glConfig.windowHeight);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube_);
        SourceProgram::DrawScreenQuad();
        uint8_t pixel[4] = {};
        glReadPixels(glConfig.windowWidth / 2, glConfig.windowHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        // Back to the state the cache believes in.
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        glUseProgram(0);
        glVertexAttrib4f(ATTR_INDEX_COLOR, 1, 1, 1, 1);
        glstate.boundTextures[0] = 0;
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
        return {pixel[0], pixel[1], pixel[2]};
    }

    GLuint program_ = 0, cube_ = 0;
};

// The colour the sources give for the view ray (1, 0, 0) and world normal n.
std::array<double, 3> Expected(const Uniforms& u, const Vec& n, bool dispersion) {
    const Vec i = {1, 0, 0};
    double fresnel = u.fresnelBias + std::pow(1 - Dot(i, n), u.fresnelPower) * u.fresnelScale;
    const uint8_t* reflected = faceColours[FaceOf(Reflect(i, n))];
    std::array<double, 3> out{};
    for (int c = 0; c < 3; c++) {
        double eta = dispersion ? u.etaRatio[c] : u.refractionIndex;
        const uint8_t* refracted = faceColours[FaceOf(Refract(i, n, eta))];
        out[c] = (1 - fresnel) * refracted[c] + fresnel * reflected[c];
    }
    return out;
}

void ExpectColour(const std::array<int, 3>& got, const std::array<double, 3>& want, const std::string& what) {
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 2.0) << what << " channel " << c;
}

// The world normal (-cos 60, -sin 60, 0) turns the refracted ray toward +y
// for small ratios and leaves it on +x near 1; the reflection goes to -y.
const Vec tilted = {-0.5, -std::sqrt(0.75), 0};
// The attribute that the model matrix turns into that normal.
const Vec tiltedAttribute = {tilted[1], tilted[2], tilted[0]};
const float identityBone[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(RefractionSources, RefractionMixesTheRefractedAndReflectedCubeByFresnel) {
    ASSERT_TRUE(Build("refraction_C"));
    MakeCube();
    const struct {
        const char* what;
        Uniforms u;
        Vec normal;
    } cases[] = {
        {"straight through", {1.0, {}, 1, 0, 0}, {-1, 0, 0}},
        {"all reflected", {1.0, {}, 1, 0, 1}, {-1, 0, 0}},
        {"bent to +y, fresnel 0.4", {0.2, {}, 1, 0.2, 0.1}, tilted},
        {"nearly straight, squared fresnel", {0.9, {}, 2, 0.1, 0.05}, tilted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Vec attribute = {c.normal[1], c.normal[2], c.normal[0]};
        ExpectColour(Draw(c.u, attribute, false, identityBone), Expected(c.u, c.normal, false), c.what);
    }
}

TEST_F(RefractionSources, DispersionBendsEachChannelByItsOwnRatio) {
    ASSERT_TRUE(Build("dispersion_C"));
    MakeCube();
    Uniforms u;
    u.etaRatio = {1.0, 0.9, 0.2};
    u.fresnelScale = 0.2;
    u.fresnelBias = 0.1;
    std::array<double, 3> want = Expected(u, tilted, true);
    // Red and green leave through +x, blue through +y: the channels differ.
    ASSERT_EQ(0, FaceOf(Refract({1, 0, 0}, tilted, 1.0)));
    ASSERT_EQ(2, FaceOf(Refract({1, 0, 0}, tilted, 0.2)));
    ExpectColour(Draw(u, tiltedAttribute, false, identityBone), want, "dispersed");
}

TEST_F(RefractionSources, SkinnedNormalsComeFromTheBone) {
    if (!glConfig2.vboVertexSkinningAvailable) GTEST_SKIP() << "no GPU skinning in this context";
    ASSERT_TRUE(Build("refraction_C"));
    MakeCube();
    Uniforms u{0.2, {}, 1, 0.2, 0.1};
    // The bone turns the attribute a quarter about the screen z axis: it maps attribute (a, b, c) to (-b, a, c); the attribute that lands on
    // tiltedAttribute is (t1, -t0, t2).
    const float quarter[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Vec attribute = {tiltedAttribute[1], -tiltedAttribute[0], tiltedAttribute[2]};
    ExpectColour(Draw(u, attribute, true, quarter), Expected(u, tilted, false), "skinned");
    // Without skinning the same attribute is another normal, another colour.
    const Vec unskinned = {attribute[2], attribute[0], attribute[1]};
    std::array<double, 3> other = Expected(u, unskinned, false);
    std::array<int, 3> plain = Draw(u, attribute, false, quarter);
    ExpectColour(plain, other, "unskinned");
}

} // namespace
