// The lighting switches that the engine constants turn on, drawn: the
// per-light program (its real fragment stage behind a vertex stage that
// spreads a level plane over the window) and the light model of the
// light-mapping library, each under the header text the cvars give, read
// back at one pixel and compared with the value worked out here.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/SourceProgram.h"
#include "engine/renderer/gpu/gl_headers.h"
#include "engine/renderer/gpu/gl_shader_source.h"

namespace {

// The pixel read back: its centre sees the plane point (0.5, 0.5, 0).
constexpr int PX = 320, PY = 240;
const float LIGHT_COLOR[3] = {0.8f, 0.6f, 0.4f};

const char* const switchCvars[] = {"cg_shadows",           "r_softShadows",        "r_lightBleedReduction",
                                   "r_wrapAroundLighting", "r_halfLambertLighting", "r_normalMapping"};

// A level plane z = 0 over the window, one unit a pixel, facing +z.
const char* const planeVertexStage = "IN vec3 attr_Position;\n"
                                     "OUT(smooth) vec3 var_Position;\nOUT(smooth) vec4 var_TexCoords;\n"
                                     "OUT(smooth) vec4 var_TexAttenuation;\nOUT(smooth) vec3 var_Tangent;\n"
                                     "OUT(smooth) vec3 var_Binormal;\nOUT(smooth) vec3 var_Normal;\n"
                                     "OUT(smooth) vec4 var_Color;\n"
                                     "void main() {\n"
                                     "  gl_Position = vec4(attr_Position, 1.0);\n"
                                     "  var_Position = vec3(attr_Position.x * 320.0, attr_Position.y * 240.0, 0.0);\n"
                                     "  var_TexCoords = vec4(0.5, 0.5, 0.0, 0.0);\n"
                                     "  var_TexAttenuation = vec4(0.5, 0.5, 0.5, 1.0);\n"
                                     "  var_Tangent = vec3(1.0, 0.0, 0.0);\n  var_Binormal = vec3(0.0, 1.0, 0.0);\n"
                                     "  var_Normal = vec3(0.0, 0.0, 1.0);\n  var_Color = vec4(1.0);\n"
                                     "}\n";

struct Rgba {
    float r, g, b, a;
};

class LightingSwitches : public StartedRenderer {
protected:
    void TearDown() override {
        if (program_) glDeleteProgram(program_);
        if (!textures_.empty()) glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        glActiveTexture(GL_TEXTURE0);
        for (const char* name : switchCvars) Cvar_SetString(name, nullptr);
        StartedRenderer::TearDown();
    }

    // The cvars (latched: taken at once), then the header text they give.
    static glslHeaders_t Headers(const std::vector<std::pair<const char*, const char*>>& cvars) {
        for (const char* name : switchCvars) Cvar_SetString(name, nullptr);
        for (const auto& cvar : cvars) Cvar_SetString(cvar.first, cvar.second);
        R_Register();
        return GLSL_GenerateHeaders(GLSL_CurrentHeaderInputs());
    }
    static std::string Macros(const std::vector<const char*>& macros) {
        std::string text;
        for (const char* macro : macros) text += GLSL_DefineInt(macro, 1);
        return text;
    }

    // The per-light program as a permutation of it is built: headers, then
    // the compile macros, then the libraries and the main text.
    bool BuildForward(const std::vector<std::pair<const char*, const char*>>& cvars,
                      const std::vector<const char*>& macros) {
        glslHeaders_t h = Headers(cvars);
        std::string common = h.versionDeclaration;
        std::string vertex = common + h.vertexHeader + h.compatHeader + h.engineConstants + planeVertexStage;
        std::string fragment = common + h.fragmentHeader + h.compatHeader + h.engineConstants + Macros(macros) +
                               GLSL_BuildShaderText("forwardLighting", "computeLight reliefMapping", GL_FRAGMENT_SHADER);
        return Link(vertex, fragment);
    }
    // The light model of the light-mapping library for one light from
    // u_TestL on the normal +z, seen from +z, white diffuse, no material.
    bool BuildLightModel(const std::vector<std::pair<const char*, const char*>>& cvars) {
        glslHeaders_t h = Headers(cvars);
        std::string vertex = h.versionDeclaration + h.vertexHeader + h.compatHeader + h.engineConstants +
                             "IN vec3 attr_Position;\nvoid main() { gl_Position = vec4(attr_Position, 1.0); }\n";
        std::string fragment =
            h.versionDeclaration + h.fragmentHeader + h.compatHeader + h.engineConstants +
            GLSL_BuildShaderText("reliefMapping", "computeLight", GL_FRAGMENT_SHADER) +
            "\nuniform vec3 u_TestL;\nuniform vec3 u_LightColor;\nDECLARE_OUTPUT(vec4)\n"
            "void main() {\n  vec4 color = vec4(0.0, 0.0, 0.0, 1.0);\n"
            "  computeLight(normalize(u_TestL), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, 1.0), u_LightColor, vec4(1.0),"
            " vec4(0.0), color);\n  outputColor = color;\n}\n";
        return Link(vertex, fragment);
    }
    bool Link(const std::string& vertex, const std::string& fragment) {
        if (program_) glDeleteProgram(program_);
        program_ = SourceProgram::Build(vertex, fragment);
        if (program_) glUseProgram(program_);
        return program_ != 0;
    }

    void Uniform(const char* name, float x) { glUniform1f(glGetUniformLocation(program_, name), x); }
    void Uniform(const char* name, float x, float y) { glUniform2f(glGetUniformLocation(program_, name), x, y); }
    void Uniform(const char* name, const float* v) { glUniform3fv(glGetUniformLocation(program_, name), 1, v); }

    GLuint NewTexture(GLenum target) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        textures_.push_back(texture);
        glBindTexture(target, texture);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (target == GL_TEXTURE_CUBE_MAP) glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        return texture;
    }
    // A float texture of size x size texels, texel (x, y) from f; for a
    // cube map every face but -Z holds lit.
    GLuint FloatTexture(GLenum target, int size, const std::function<Rgba(int, int)>& f, Rgba lit = {}) {
        GLuint texture = NewTexture(target);
        std::vector<float> texels, plain;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                Rgba t = f(x, y);
                texels.insert(texels.end(), {t.r, t.g, t.b, t.a});
                plain.insert(plain.end(), {lit.r, lit.g, lit.b, lit.a});
            }
        if (target == GL_TEXTURE_2D) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, size, size, 0, GL_RGBA, GL_FLOAT, texels.data());
        } else {
            for (int face = 0; face < 6; face++) {
                GLenum faceTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
                const std::vector<float>& data = faceTarget == GL_TEXTURE_CUBE_MAP_NEGATIVE_Z ? texels : plain;
                glTexImage2D(faceTarget, 0, GL_RGBA32F, size, size, 0, GL_RGBA, GL_FLOAT, data.data());
            }
        }
        return texture;
    }
    GLuint Solid(Rgba colour) {
        return FloatTexture(GL_TEXTURE_2D, 1, [colour](int, int) { return colour; });
    }
    // Moments as the sources read them: red and green with RG textures,
    // else alpha and red.
    static Rgba Moments(float m1, float m2) {
        return glConfig2.textureRGAvailable ? Rgba{m1, m2, 0, 1} : Rgba{m2, 0, 0, m1};
    }
    // Binds each named sampler to a unit of its own.
    void Bind(const std::vector<std::pair<const char*, std::pair<GLenum, GLuint>>>& samplers) {
        int unit = 0;
        for (const auto& s : samplers) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(s.second.first, s.second.second);
            glUniform1i(glGetUniformLocation(program_, s.first), unit);
            unit++;
        }
        glActiveTexture(GL_TEXTURE0);
    }

    // The uniforms and textures of one light over the plane point; the
    // shadow maps given by the case.
    void SetUpLight(const float* origin, float wrapAround, GLuint normalMap, GLenum shadowTarget = GL_TEXTURE_2D,
                    GLuint shadowMap = 0) {
        GLuint white = Solid({1, 1, 1, 1}), black = Solid({0, 0, 0, 0});
        if (!shadowMap) shadowMap = FloatTexture(shadowTarget, 1, [](int, int) { return Moments(1, 1); }, Moments(1, 1));
        bool proj = glGetUniformLocation(program_, "u_ShadowMap0") >= 0;
        Bind({{"u_DiffuseMap", {GL_TEXTURE_2D, white}},
              {"u_MaterialMap", {GL_TEXTURE_2D, black}},
              {"u_AttenuationMapXY", {GL_TEXTURE_2D, white}},
              {"u_AttenuationMapZ", {GL_TEXTURE_2D, white}},
              {"u_RandomMap", {GL_TEXTURE_2D, white}},
              {"u_NormalMap", {GL_TEXTURE_2D, normalMap}},
              {"u_HeightMap", {GL_TEXTURE_2D, white}},
              {proj ? "u_ShadowMap0" : "u_ShadowMap", {shadowTarget, shadowMap}},
              {proj ? "u_ShadowClipMap0" : "u_ShadowClipMap", {shadowTarget, shadowMap}}});
        Uniform("u_LightOrigin", origin);
        Uniform("u_LightColor", LIGHT_COLOR);
        Uniform("u_LightRadius", 200.0f);
        Uniform("u_LightScale", 1.0f);
        Uniform("u_LightWrapAround", wrapAround);
        Uniform("u_AlphaThreshold", 1.5f);
        const float view[3] = {0.5f, 0.5f, 50};
        Uniform("u_ViewOrigin", view);
        const float scale[3] = {1, 1, 1};
        Uniform("u_NormalScale", scale);
        Uniform("u_SpecularExponent", 0.0f, 16.0f);
        Uniform("u_ReliefDepthScale", 0.0f);
        Uniform("u_ReliefOffsetBias", 0.0f);
        // The plane point at the shadow-map texel centre (128, 128) of 256.
        const float shadowMatrix[16] = {1 / 256.0f, 0, 0, 0, 0, 1 / 256.0f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
        glUniformMatrix4fv(glGetUniformLocation(program_, "u_ShadowMatrix"), 1, GL_FALSE, shadowMatrix);
    }

    // The pixel after one draw over a cleared window.
    static std::array<int, 3> Draw() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 640, 480);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        SourceProgram::DrawScreenQuad();
        uint8_t rgba[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(PX, PY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
        return {rgba[0], rgba[1], rgba[2]};
    }
    // The light's colour times a factor, as bytes.
    static std::array<int, 3> Lit(double factor) {
        std::array<int, 3> out{};
        for (int k = 0; k < 3; k++)
            out[k] = static_cast<int>(std::lround(std::clamp(LIGHT_COLOR[k] * factor, 0.0, 1.0) * 255));
        return out;
    }
    static void ExpectNear(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance = 2) {
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(got[k], want[k], tolerance) << "channel " << k << ": got " << got[0] << " " << got[1] << " "
                                                    << got[2] << ", want " << want[0] << " " << want[1] << " "
                                                    << want[2];
    }

    GLuint FlatNormals() { return Solid({0.5f, 0.5f, 1, 1}); }

    GLuint program_ = 0;
    std::vector<GLuint> textures_;
};

// Chebyshev's bound of a variance shadow map: receiver at d, moments m1, m2.
double Chebyshev(double m1, double m2, double d, double bleed) {
    double variance = std::max(m2 - m1 * m1, 1.0e-4);
    double p = variance / (variance + (d - m1) * (d - m1));
    if (bleed != 0) p = std::clamp((p - bleed) / (1 - bleed), 0.0, 1.0);
    return d <= m1 ? 1 : p;
}

// The light model's diffuse factor for N.L = c: half-Lambert, wrap-around
// by the constant, or the plain clamp, as the cvars say.
TEST_F(LightingSwitches, LightModelWrapsAroundOnlyWhenItsConstantIsOn) {
    const struct {
        const char* halfLambert;
        const char* wrap;
        std::function<double(double)> factor;
    } cases[] = {
        {"1", "0.7", [](double c) { return (c * 0.5 + 0.5) * (c * 0.5 + 0.5); }},
        {"0", "0.7", [](double c) { return std::clamp(c + 0.7, 0.0, 1.0) / std::clamp(1.7, 0.0, 1.0); }},
        {"0", "0.3", [](double c) { return std::clamp(c + 0.3, 0.0, 1.0) / std::clamp(1.3, 0.0, 1.0); }},
        {"0", "0", [](double c) { return std::clamp(c, 0.0, 1.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "r_halfLambertLighting " << c.halfLambert << ", r_wrapAroundLighting "
                                        << c.wrap);
        ASSERT_TRUE(BuildLightModel({{"r_halfLambertLighting", c.halfLambert}, {"r_wrapAroundLighting", c.wrap}}));
        Uniform("u_LightColor", LIGHT_COLOR);
        for (double cosine : {-0.5, -0.2, 0.0, 0.4, 0.9}) {
            SCOPED_TRACE(testing::Message() << "N.L " << cosine);
            const float l[3] = {static_cast<float>(std::sqrt(1 - cosine * cosine)), 0, static_cast<float>(cosine)};
            Uniform("u_TestL", l);
            ExpectNear(Draw(), Lit(c.factor(cosine)));
        }
    }
}

// The per-light program wraps N.L by the light's own amount while the
// switch is on, and clamps it without.
TEST_F(LightingSwitches, ForwardLightWrapsAroundWhileTheSwitchIsOn) {
    const struct {
        const char* wrap;
        float lightWrap;
        bool wraps;
    } cases[] = {{"0.7", 0.5f, true}, {"0.2", 0.5f, true}, {"0.7", 0.0f, true}, {"0", 0.5f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "r_wrapAroundLighting " << c.wrap << ", light wrap " << c.lightWrap);
        ASSERT_TRUE(BuildForward({{"r_wrapAroundLighting", c.wrap}}, {}));
        for (double cosine : {-0.3, 0.1, 0.8}) {
            SCOPED_TRACE(testing::Message() << "N.L " << cosine);
            const float origin[3] = {0.5f + 100 * static_cast<float>(std::sqrt(1 - cosine * cosine)), 0.5f,
                                     100 * static_cast<float>(cosine)};
            SetUpLight(origin, c.lightWrap, FlatNormals());
            double nl = c.wraps ? std::clamp(cosine + c.lightWrap, 0.0, 1.0) / std::clamp(1.0 + c.lightWrap, 0.0, 1.0)
                                : std::clamp(cosine, 0.0, 1.0);
            ExpectNear(Draw(), Lit(nl));
        }
    }
}

// Filtering looks around the point, between 0.71 and 1 filter width away,
// never at it. A small occluder right under the point shades it when the
// map is read once and is missed by every filter sample; a ring of
// occluders at the filter's reach shades the point only when filtered.
TEST_F(LightingSwitches, SoftShadowsFilterProjectedAndOmniShadows) {
    const float origin[3] = {0.5f, 0.5f, 100};
    // The receiver: 100 units from the light of radius 200, less the bias.
    const double d = 100 / 200.0 - 0.010;
    const double occluded = Chebyshev(0.2, 0.04, d, 0), lit = 1;
    ASSERT_LT(occluded, 0.01);
    const struct {
        const char* light;
        std::vector<const char*> macros;
        GLenum target;
        int size;
        float centre;    // the point's place on the map, in texels
        float texelSize; // with the blur of 16, a filter width of 16 texels
    } lights[] = {
        {"projected", {"USE_SHADOWING", "LIGHT_PROJ"}, GL_TEXTURE_2D, 256, 128.5f, 1 / 256.0f},
        {"omni", {"USE_SHADOWING"}, GL_TEXTURE_CUBE_MAP, 64, 32.0f, 1 / 32.0f},
    };
    const struct {
        const char* pattern;
        std::function<bool(float)> occluder; // by texel distance from the point
    } patterns[] = {
        {"occluder under the point", [](float r) { return r <= 6; }},
        {"ring of occluders", [](float r) { return r >= 9 && r <= 18; }},
    };
    for (const auto& light : lights) {
        for (const auto& pattern : patterns) {
            for (const char* soft : {"0", "1", "2", "3", "4", "5"}) {
                SCOPED_TRACE(testing::Message() << light.light << " light, " << pattern.pattern << ", r_softShadows "
                                                << soft);
                ASSERT_TRUE(BuildForward({{"cg_shadows", "4"}, {"r_softShadows", soft}}, light.macros));
                GLuint map = FloatTexture(
                    light.target, light.size,
                    [&](int x, int y) {
                        float r = std::hypot(x + 0.5f - light.centre, y + 0.5f - light.centre);
                        return pattern.occluder(r) ? Moments(0.2f, 0.04f) : Moments(1, 1);
                    },
                    Moments(1, 1));
                SetUpLight(origin, 0, FlatNormals(), light.target, map);
                Uniform("u_ShadowTexelSize", light.texelSize);
                Uniform("u_ShadowBlur", 16.0f);
                bool filtered = soft[0] != '0';
                bool underPoint = pattern.pattern[0] == 'o';
                // Read once, the point's own texel decides; filtered, the ring.
                double shadow = filtered ? (underPoint ? lit : occluded) : (underPoint ? occluded : lit);
                ExpectNear(Draw(), Lit(shadow));
            }
        }
    }
}

// A variance map whose moments spread around the receiver lets a share of
// the light through; the bleed reduction cuts the low shares away.
TEST_F(LightingSwitches, LightBleedReductionCutsTheVarianceBound) {
    const float origin[3] = {0.5f, 0.5f, 100};
    const double d = 100 / 200.0 - 0.010;
    const float m1 = 0.3f, m2 = 0.1f;
    for (const char* technique : {"4", "5"}) {
        for (const char* bleed : {"0", "0.1", "0.15", "0.2"}) {
            for (const char* light : {"projected", "omni"}) {
                SCOPED_TRACE(testing::Message() << "cg_shadows " << technique << ", r_lightBleedReduction " << bleed
                                                << ", " << light << " light");
                bool proj = light[0] == 'p';
                std::vector<const char*> macros = {"USE_SHADOWING"};
                if (proj) macros.push_back("LIGHT_PROJ");
                ASSERT_TRUE(BuildForward({{"cg_shadows", technique}, {"r_lightBleedReduction", bleed}}, macros));
                GLenum target = proj ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
                GLuint map = FloatTexture(target, 4, [&](int, int) { return Moments(m1, m2); }, Moments(m1, m2));
                SetUpLight(origin, 0, FlatNormals(), target, map);
                double shadow = Chebyshev(m1, m2, d, std::stod(bleed));
                ASSERT_GT(shadow, 0);
                ExpectNear(Draw(), Lit(shadow));
            }
        }
    }
}

// Without normal mapping the surface keeps its own normal even where the
// normal map also holds the relief's height; with it the map's normal
// (here +x, away from the light overhead) is read.
TEST_F(LightingSwitches, ReliefWithoutNormalMappingKeepsTheSurfaceNormal) {
    const float origin[3] = {0.5f, 0.5f, 100};
    const struct {
        const char* normalMapping;
        double nl;
    } cases[] = {{"0", 1.0}, {"1", 0.0}};
    for (const auto& c : cases) {
        for (bool heightInNormalMap : {true, false}) {
            SCOPED_TRACE(testing::Message() << "r_normalMapping " << c.normalMapping << ", height in the normal map "
                                            << heightInNormalMap);
            std::vector<const char*> macros = {"USE_RELIEF_MAPPING"};
            if (heightInNormalMap) macros.push_back("USE_HEIGHTMAP_IN_NORMALMAP");
            ASSERT_TRUE(BuildForward({{"r_normalMapping", c.normalMapping}, {"r_wrapAroundLighting", "0"}}, macros));
            // +x either way: rgb (1, 0.5, 0.5) with the height in alpha, or
            // x in alpha with red 1.
            GLuint tilted = heightInNormalMap ? Solid({1, 0.5f, 0.5f, 1}) : Solid({1, 0.5f, 0, 1});
            SetUpLight(origin, 0, tilted);
            ExpectNear(Draw(), Lit(c.nl));
        }
    }
}

} // namespace
