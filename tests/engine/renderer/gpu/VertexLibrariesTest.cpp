// The embedded GLSL sources: the map the build fills, and the four vertex
// libraries run on the GL, their VertexFetch results read back through
// transform feedback for vertexes whose right answers are worked out here.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/gl_headers.h"
#include "engine/renderer/gpu/glsl_sources.h"
#include "engine/renderer/gpu/tr_state.h"

namespace {

TEST(BuiltinSources, FilesAreFoundByTheirExactNames) {
    for (const char* name : {"glsl/vertexSimple_vp.glsl", "glsl/vertexSkinning_vp.glsl",
                             "glsl/vertexAnimation_vp.glsl", "glsl/vertexSprite_vp.glsl"}) {
        // The result points at the stored text, or is nullptr for an unknown name, so it is
        // asserted before it is dereferenced.
        const std::string* text = GLSL_FindBuiltinSource(name);
        ASSERT_NE(text, nullptr) << name;
        EXPECT_NE(text->find("VertexFetch"), std::string::npos) << name;
        // The version line comes from the header, never from a source.
        EXPECT_EQ(text->find("#version"), std::string::npos) << name;
        // Fetch hands its text to glShaderSource without a length, so GL would stop reading at an
        // embedded NUL.
        EXPECT_EQ(text->find('\0'), std::string::npos) << name;
    }
    // Libraries have one stage only; names are not folded.
    EXPECT_EQ(GLSL_FindBuiltinSource("glsl/vertexSimple_fp.glsl"), nullptr);
    EXPECT_EQ(GLSL_FindBuiltinSource("glsl/VertexSimple_vp.glsl"), nullptr);
    // The directory is part of the key.
    EXPECT_EQ(GLSL_FindBuiltinSource("vertexSimple_vp.glsl"), nullptr);
}

// What VertexFetch gives, in the order of the captured outputs.
struct fetched_t {
    // The bytes captured by transform feedback are copied straight over this struct, so its
    // members must keep the order of the varyings list in Fetch.
    float position[4];
    float normal[3], tangent[3], binormal[3];
    float color[4];
    float texCoord[2], lmCoord[2];
};
// 4 + 3 * 3 + 4 + 2 + 2 = 21 floats. Interleaved capture leaves no gaps, so padding in the struct
// would shift the later members.
static_assert(sizeof(fetched_t) == 21 * sizeof(float), "captured outputs are tightly packed");

// The value reaches the shader as it stands, without the scaling a packed buffer format would
// apply, so tests give the numbers the shader is to see.
struct attribute_t {
    int location;
    float value[4];
};
// The number of values picks the GL call in Fetch: 1 sets a float, 3 a vec3, and other sizes an
// array of size / 4 vec4s.
struct uniform_t {
    const char* name;
    std::vector<float> values; // vec4s for arrays and vectors, one float otherwise
};

class VertexLibraries : public StartedRenderer {
protected:
    void TearDown() override {
        // Has to come before the base class takes the renderer down, as deleting the program needs
        // the GL context.
        if (program) glDeleteProgram(program);
        StartedRenderer::TearDown();
    }

    // Builds the libraries under the defines and fetches one vertex.
    fetched_t Fetch(const std::string& defines, const std::vector<attribute_t>& attributes,
                    const std::vector<uniform_t>& uniforms) {
        // The headers this context gets, as every vertex stage does.
        glslHeaders_t headers = GLSL_GenerateHeaders(GLSL_CurrentHeaderInputs());
        // The order matters: GLSL wants the version line first, and the defines must stand before
        // the libraries that they configure.
        std::string text = headers.versionDeclaration + headers.vertexHeader + headers.compatHeader +
                           headers.engineConstants + defines;
        // All four texts go in each time and each mentions VertexFetch; the defines select which
        // variant the main function below ends up calling.
        for (const char* name : {"glsl/vertexSimple_vp.glsl", "glsl/vertexSkinning_vp.glsl",
                                 "glsl/vertexAnimation_vp.glsl", "glsl/vertexSprite_vp.glsl"})
            text += *GLSL_FindBuiltinSource(name) + "\n";
        text += "out vec4 tfPosition;\nout vec3 tfNormal, tfTangent, tfBinormal;\nout vec4 tfColor;\n"
                "out vec2 tfTexCoord, tfLmCoord;\n"
                "void main() {\n  localBasis LB;\n"
                "  VertexFetch(tfPosition, LB, tfColor, tfTexCoord, tfLmCoord);\n"
                "  tfNormal = LB.normal; tfTangent = LB.tangent; tfBinormal = LB.binormal;\n"
                "  gl_Position = tfPosition;\n}\n";

        // Zeroed so that a failed build returns defined values, next to the failure it has already
        // reported.
        fetched_t result{};
        // A test may fetch several times, as the sprite test does, so the program of the previous
        // call is replaced here.
        if (program) glDeleteProgram(program);
        program = glCreateProgram();
        GLuint shader = glCreateShader(GL_VERTEX_SHADER);
        const char* source = text.c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint compiled = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
            char log[4096] = "";
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            ADD_FAILURE() << log;
            glDeleteShader(shader);
            return result;
        }
        glAttachShader(program, shader);
        // Once attached, the shader is merely flagged for deletion and goes away with the program.
        glDeleteShader(shader);
        // Attribute locations and the varyings list below take effect at link time, so both must
        // be set before glLinkProgram.
        for (int location = 0; location < ATTR_INDEX_MAX; ++location)
            glBindAttribLocation(program, location, attributeNames[location]);
        const char* varyings[] = {"tfPosition", "tfNormal", "tfTangent", "tfBinormal",
                                  "tfColor",    "tfTexCoord", "tfLmCoord"};
        glTransformFeedbackVaryings(program, 7, varyings, GL_INTERLEAVED_ATTRIBS);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            ADD_FAILURE() << "the libraries did not link";
            return result;
        }
        glUseProgram(program);
        for (const uniform_t& u : uniforms) {
            // A name the program does not use gives -1, which glUniform ignores without an error;
            // a misspelt uniform therefore shows up as a wrong result.
            GLint location = glGetUniformLocation(program, u.name);
            if (u.values.size() == 1)
                glUniform1f(location, u.values[0]);
            else if (u.values.size() == 3)
                glUniform3fv(location, 1, u.values.data());
            else
                glUniform4fv(location, static_cast<GLsizei>(u.values.size() / 4), u.values.data());
        }
        // Constant attributes: no arrays, one vertex.
        for (int location = 0; location < ATTR_INDEX_MAX; ++location) glDisableVertexAttribArray(location);
        // With its array disabled an attribute reads this constant value. One that the test does
        // not list keeps whatever value is current.
        for (const attribute_t& a : attributes)
            glVertexAttrib4f(a.location, a.value[0], a.value[1], a.value[2], a.value[3]);

        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
        // Room for exactly one fetched_t, because a single point is drawn.
        glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, sizeof(result), nullptr, GL_STATIC_READ);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
        // There is no fragment shader and just the captured outputs matter, so nothing is
        // rasterised.
        glEnable(GL_RASTERIZER_DISCARD);
        // The capture mode has to match the primitive type of the draw call, or GL refuses the
        // draw.
        glBeginTransformFeedback(GL_POINTS);
        glDrawArrays(GL_POINTS, 0, 1);
        glEndTransformFeedback();
        glDisable(GL_RASTERIZER_DISCARD);
        // Read after the capture has ended; GL finishes the draw before it returns the data.
        glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof(result), &result);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
        glDeleteBuffers(1, &buffer);
        glUseProgram(0);
        // Back to the state the cache believes in.
        glEnableVertexAttribArray(ATTR_INDEX_POSITION);
        glVertexAttrib4f(ATTR_INDEX_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
        // GL errors are sticky, so this one check covers the calls above.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return result;
    }

    // Owned by the fixture: made in Fetch, replaced by the next Fetch and deleted in TearDown,
    // with 0 meaning none.
    GLuint program = 0;
};

// The length comes from expected, so actual must point to at least that many floats.
void ExpectNear(const float* actual, std::vector<float> expected, const char* what) {
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << "[" << i << "]";
}

// The quaternion is stored x, y, z, w, so this one turns nothing.
const float identity[4] = {0, 0, 0, 1};
const float halfTurn = static_cast<float>(std::sqrt(0.5)); // sin 45 = cos 45

TEST_F(VertexLibraries, PlainVertexesPassTheirAttributesThrough) {
    fetched_t v = Fetch("", {{ATTR_INDEX_POSITION, {1, 2, 3, 1}},
                             {ATTR_INDEX_QTANGENT, {0, 0, halfTurn, -halfTurn}},
                             {ATTR_INDEX_COLOR, {0.1f, 0.2f, 0.3f, 0.4f}},
                             {ATTR_INDEX_TEXCOORD, {0.25f, 0.5f, 0.75f, 1.0f}}},
                        {});
    ExpectNear(v.position, {1, 2, 3, 1}, "position");
    // -90 degrees about z, left-handed: the tangent flips.
    ExpectNear(v.normal, {0, 0, 1}, "normal");
    // Turning x by -90 degrees gives (0, -1, 0), which the flip makes (0, 1, 0). The binormal is y
    // turned the same way, (1, 0, 0), and is not flipped.
    ExpectNear(v.tangent, {0, 1, 0}, "tangent");
    ExpectNear(v.binormal, {1, 0, 0}, "binormal");
    ExpectNear(v.color, {0.1f, 0.2f, 0.3f, 0.4f}, "color");
    // One attribute carries both pairs: x and y are the texture coordinates, z and w the lightmap
    // ones.
    ExpectNear(v.texCoord, {0.25f, 0.5f}, "texCoord");
    ExpectNear(v.lmCoord, {0.75f, 1.0f}, "lmCoord");
}

TEST_F(VertexLibraries, AFullWeightFollowsItsBoneExactly) {
    // Bone 1: 90 degrees about z, scale 2, then moved by (10, 0, 0).
    std::vector<float> bones(4 * 8, 0.0f);
    // A bone takes two vec4s, so bone 1 starts at float 8: first the rotation quaternion, then the
    // translation with the scale in w. Bone 0 stays all zero, so weight leaking to it would pull
    // the result off.
    float* bone1 = &bones[4 * 2];
    bone1[2] = halfTurn;
    bone1[3] = halfTurn;
    bone1[4] = 10.0f;
    bone1[7] = 2.0f;
    // The factor 1 * 256 + 255 means bone 1 in the high byte and the full weight of 255 in the low
    // byte; the other three factors have weight 0.
    fetched_t v = Fetch("#define USE_VERTEX_SKINNING\n",
                        {{ATTR_INDEX_POSITION, {1, 0, 0, 1}},
                         {ATTR_INDEX_QTANGENT, {identity[0], identity[1], identity[2], identity[3]}},
                         {ATTR_INDEX_BONE_FACTORS, {1 * 256 + 255, 0, 0, 0}},
                         {ATTR_INDEX_TEXCOORD, {0.5f, 0.25f, 0, 0}}},
                        {{"u_Bones", bones}});
    // (1, 0, 0) turns to (0, 1, 0), scales to (0, 2, 0) and moves to (10, 2, 0). The basis vectors
    // are turned but keep unit length.
    ExpectNear(v.position, {10, 2, 0, 1}, "position");
    ExpectNear(v.normal, {0, 0, 1}, "normal");
    ExpectNear(v.tangent, {0, 1, 0}, "tangent");
    ExpectNear(v.binormal, {-1, 0, 0}, "binormal");
    // Skinned vertexes take the lightmap coordinates from x and y, unlike the plain ones above,
    // which take them from z and w.
    ExpectNear(v.lmCoord, {0.5f, 0.25f}, "lmCoord");
}

TEST_F(VertexLibraries, AnimatedVertexesBlendTheirFrames) {
    fetched_t v = Fetch("#define USE_VERTEX_ANIMATION\n",
                        {{ATTR_INDEX_POSITION, {0.5f, 0, -0.25f, 1}},
                         {ATTR_INDEX_POSITION2, {1, 0, 0.25f, 1}},
                         {ATTR_INDEX_QTANGENT, {identity[0], identity[1], identity[2], identity[3]}},
                         {ATTR_INDEX_QTANGENT2, {0, 0, halfTurn, halfTurn}}},
                        {{"u_VertexInterpolation", {0.5f}}});
    // Frame positions are fractions of 512: x goes from 256 to 512 and is 384 halfway, while z
    // goes from -128 to 128 and cancels to 0.
    ExpectNear(v.position, {384, 0, 0, 1}, "position");
    // Halfway between x and y, normalised.
    ExpectNear(v.tangent, {halfTurn, halfTurn, 0}, "tangent");
    ExpectNear(v.normal, {0, 0, 1}, "normal");
}

TEST_F(VertexLibraries, SpritesTurnOrFaceTheViewer) {
    // Looking down z from (0, 0, 10) with y up, so a sprite at the origin that faces the viewer
    // has the normal (0, 0, 1).
    const std::vector<uniform_t> view = {{"u_ViewOrigin", {0, 0, 10}}, {"u_ViewUp", {0, 1, 0}}};
    // No radius: the turning branch, collapsed on the centre.
    fetched_t still = Fetch("#define USE_VERTEX_SPRITE\n",
                            {{ATTR_INDEX_POSITION, {1, 2, 0, 1}},
                             {ATTR_INDEX_TEXCOORD, {0, 0, -1, 1}},
                             {ATTR_INDEX_ORIENTATION, {0, 1, 0, 0}}},
                            view);
    // The radius is the orientation's w, here 0, so the corner signs in texcoord z and w cannot
    // move the vertex off its centre.
    ExpectNear(still.position, {1, 2, 0, 1}, "position");
    // A corner sign of -1 becomes texture coordinate 0 and a sign of 1 becomes 1.
    ExpectNear(still.texCoord, {0, 1}, "texCoord");
    ExpectNear(still.lmCoord, {1, 1}, "lmCoord");

    // Radius 2 facing the viewer: left = up x normal = x, up = left x normal = -y.
    fetched_t facing = Fetch("#define USE_VERTEX_SPRITE\n",
                             {{ATTR_INDEX_POSITION, {0, 0, 0, 1}},
                              {ATTR_INDEX_TEXCOORD, {0, 0, 1, 1}},
                              {ATTR_INDEX_ORIENTATION, {0, 0, 0, 2}}},
                             view);
    // The corner (1, 1) is radius * (left + up) from the centre: 2 * ((1, 0, 0) + (0, -1, 0)) =
    // (2, -2, 0).
    ExpectNear(facing.position, {2, -2, 0, 1}, "position");
    ExpectNear(facing.normal, {0, 0, 1}, "normal");
    // The basis reuses those vectors, up as the tangent and left as the binormal.
    ExpectNear(facing.tangent, {0, -1, 0}, "tangent");
    ExpectNear(facing.binormal, {1, 0, 0}, "binormal");
    ExpectNear(facing.texCoord, {1, 1}, "texCoord");

    // Turned by 90 degrees: left' = s * up, up' = -s * left.
    fetched_t turned = Fetch("#define USE_VERTEX_SPRITE\n",
                             {{ATTR_INDEX_POSITION, {0, 0, 0, 1}},
                              {ATTR_INDEX_TEXCOORD, {0, 0, 1, 1}},
                              {ATTR_INDEX_ORIENTATION, {90, 0, 0, 2}}},
                             view);
    // The angle is the orientation's x, in degrees. With s = 1, left' is (0, -1, 0) and up' is
    // (-1, 0, 0), so the same corner lands on 2 * (-1, -1, 0).
    ExpectNear(turned.position, {-2, -2, 0, 1}, "position");
}

} // namespace
