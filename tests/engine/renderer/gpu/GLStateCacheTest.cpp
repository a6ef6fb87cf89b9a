// The GL state cache against a real context: which GL calls each setter
// sends, which it holds back as redundant, and what the context then has.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "engine/renderer/GLCallCounter.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/gpu/gl_shader.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"

namespace {

using Calls = std::map<std::string, int>;

// Turns the counted calls into text such as "glBlendFunc=1 glEnable=1 " for failure messages, in
// name order because the map is sorted. An empty map gives "none", so that a failure with no calls
// is still readable.
std::string Describe(const Calls& calls) {
    std::string text;
    for (const auto& entry : calls) text += entry.first + "=" + std::to_string(entry.second) + " ";
    return text.empty() ? "none" : text;
}

GLint GetInt(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

class GLStateCache : public StartedRenderer {
protected:
    void SetUp() override {
        StartedRenderer::SetUp();
        if (HasFatalFailure()) return;
        // The back end state is global, and GL_Cull and GL_ApplyViewParms read the view in it. It
        // is cleared before the default state is set, so a mirror or portal view from one test
        // cannot reach the next.
        backEnd = backEndState_t{};
        GL_SetDefaultState();
    }
    void TearDown() override {
        GLCallCounter::Stop();
        StartedRenderer::TearDown();
    }
};

// One transition from a word to the next. The calls are the exact set expected, so an extra call
// fails a row just as a missing one does.
struct stateCase_t {
    const char* what;
    uint32_t before; // applied before counting
    uint32_t word;
    Calls calls;
    GLenum blendSrc, blendDst; // 0: blending off
    GLenum depthFunc;
};

TEST_F(GLStateCache, StateWordSendsOnlyTheGroupsThatChange) {
    // In 0x402 the part 0x002 selects the source factor and 0x400 the destination, both GL_ONE.
    // The alpha test bits belong to the stored word but cause no GL call, and depth func value 3
    // maps to the same function as the default, so neither row sends anything.
    const stateCase_t cases[] = {
        {"same word", GLSTATE_DEFAULT, GLSTATE_DEFAULT, {}, 0, 0, GL_LEQUAL},
        {"alpha test only", GLSTATE_DEFAULT, GLSTATE_DEFAULT | GLSTATE_ATEST_GE_128, {}, 0, 0, GL_LEQUAL},
        {"one, one", GLSTATE_DEFAULT, GLSTATE_DEFAULT | 0x402, {{"glEnable", 1}, {"glBlendFunc", 1}}, GL_ONE, GL_ONE,
         GL_LEQUAL},
        {"same blend again", GLSTATE_DEFAULT | 0x402, GLSTATE_DEFAULT | 0x402, {}, GL_ONE, GL_ONE, GL_LEQUAL},
        {"blend off keeps the factors", GLSTATE_DEFAULT | 0x402, GLSTATE_DEFAULT, {{"glDisable", 1}}, 0, 0, GL_LEQUAL},
        {"depth func 3 is lequal", GLSTATE_DEFAULT, GLSTATE_DEFAULT | GLSTATE_DEPTHFUNC_BITS, {}, 0, 0, GL_LEQUAL},
        {"depth func less", GLSTATE_DEFAULT, GLSTATE_DEFAULT | GLSTATE_DEPTHFUNC_LESS, {{"glDepthFunc", 1}}, 0, 0,
         GL_LESS},
        {"depth test and writes", GLSTATE_DEFAULT, 0, {{"glEnable", 1}, {"glDepthMask", 1}}, 0, 0, GL_LEQUAL},
        {"red off", GLSTATE_DEFAULT, GLSTATE_DEFAULT | GLSTATE_REDMASK_FALSE, {{"glColorMask", 1}}, 0, 0, GL_LEQUAL},
        {"lines", GLSTATE_DEFAULT, GLSTATE_DEFAULT | GLSTATE_POLYMODE_LINE, {{"glPolygonMode", 1}}, 0, 0, GL_LEQUAL},
    };
    for (const stateCase_t& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the default state and then its own first word, both before counting
        // begins, so only the second GL_State call is measured and the rows do not depend on each
        // other.
        GL_SetDefaultState();
        GL_State(c.before);
        GLCallCounter::Scope counting;
        GL_State(c.word);
        EXPECT_EQ(GLCallCounter::Counts(), c.calls) << Describe(GLCallCounter::Counts());
        // The whole word is stored even when a changed bit needed no GL call, as with the alpha
        // test row. Otherwise the next comparison would start from an outdated word.
        EXPECT_EQ(glstate.glStateBits, c.word);
        EXPECT_EQ(glIsEnabled(GL_BLEND), c.blendSrc != 0);
        // Factors are read back only while blending is on. Switching it off sends a single
        // glDisable and leaves the old factors in the context, where they have no effect.
        if (c.blendSrc) {
            EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), static_cast<GLint>(c.blendSrc));
            EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), static_cast<GLint>(c.blendDst));
        }
        EXPECT_EQ(GetInt(GL_DEPTH_FUNC), static_cast<GLint>(c.depthFunc));
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), (c.word & GLSTATE_DEPTHTEST_DISABLE) == 0);
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_EQ(mask[0], (c.word & GLSTATE_REDMASK_FALSE) ? GL_FALSE : GL_TRUE);
    }
}

TEST_F(GLStateCache, BadBlendFieldsDropAndKeepTheWord) {
    // Blending needs a valid factor in both fields. 0x602 has a good source and a refused
    // destination, 0x200 has a destination but an empty source, and 0x403 has a source value that
    // is refused. The added depth function shows how far GL_State got before the drop.
    const struct {
        uint32_t word;
        const char* message;
    } cases[] = {
        {0x602 | GLSTATE_DEPTHFUNC_LESS, "GL_State: invalid dst blend state bits"},
        {0x200 | GLSTATE_DEPTHFUNC_LESS, "GL_State: invalid src blend state bits"},
        {0x003 | 0x400 | GLSTATE_DEPTHFUNC_LESS, "GL_State: invalid src blend state bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        GL_SetDefaultState();
        EXPECT_EQ(TestSupport::DropMessage([&] { GL_State(c.word | GLSTATE_DEFAULT); }), c.message);
        // The new word is not stored when a group refuses its bits, so the cached word is still
        // the default one even though part of the request reached GL.
        EXPECT_EQ(glstate.glStateBits, GLSTATE_DEFAULT);
        // The depth group ran before the blend group refused.
        EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LESS);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
    }
}

// A bit set in glStateBitsMask keeps its current value whatever the requested word says. The
// request asks for all colour writes off and leaves out the default bits, yet only the depth
// function, which lies outside the mask, changes.
TEST_F(GLStateCache, MaskedBitsAreNeverChanged) {
    glstate.glStateBitsMask = 0x3C0A0000;
    GLCallCounter::Scope counting;
    GL_State(GLSTATE_COLORMASK_BITS | GLSTATE_DEPTHFUNC_EQUAL);
    EXPECT_EQ(GLCallCounter::Counts(), (Calls{{"glDepthFunc", 1}})) << Describe(GLCallCounter::Counts());
    EXPECT_EQ(glstate.glStateBits, GLSTATE_DEFAULT | GLSTATE_DEPTHFUNC_EQUAL);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GL_TRUE);
}

TEST_F(GLStateCache, CullingSendsOnlyChanges) {
    // The steps run in sequence without a reset, so a row's expected calls depend on the row
    // before it. Moving or inserting a step changes the counts of the one that follows.
    const struct {
        int cullType;
        bool mirror;
        Calls calls;
        bool enabled;
        GLenum face;
        GLenum frontFace;
    } steps[] = {
        {3, false, {{"glEnable", 1}}, true, GL_FRONT, GL_CCW},
        {3, false, {}, true, GL_FRONT, GL_CCW},
        {3, true, {{"glFrontFace", 1}}, true, GL_FRONT, GL_CW},
        {CT_BACK_SIDED, true, {{"glCullFace", 1}}, true, GL_BACK, GL_CW},
        {CT_FRONT_SIDED, false, {{"glFrontFace", 1}, {"glCullFace", 1}}, true, GL_FRONT, GL_CCW},
        {CT_TWO_SIDED, false, {{"glDisable", 1}}, false, GL_FRONT, GL_CCW},
        {CT_TWO_SIDED, false, {}, false, GL_FRONT, GL_CCW},
    };
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(index++);
        // A mirrored view reverses the winding, so GL_Cull switches the front face to GL_CW and
        // keeps the culled face. The third step repeats cull type 3 with just the mirror flag
        // changed, so comparing the cull type alone would miss it.
        backEnd.viewParms.isMirror = step.mirror;
        GLCallCounter::Scope counting;
        GL_Cull(step.cullType);
        EXPECT_EQ(GLCallCounter::Counts(), step.calls) << Describe(GLCallCounter::Counts());
        EXPECT_EQ(glstate.faceCulling, step.cullType);
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE), step.enabled);
        // The two-sided steps disable culling and leave face and winding as they were, so GL still
        // reports GL_FRONT and GL_CCW there.
        EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), static_cast<GLint>(step.face));
        EXPECT_EQ(GetInt(GL_FRONT_FACE), static_cast<GLint>(step.frontFace));
    }
}

TEST_F(GLStateCache, RectanglesModesAndOffsetsAreSentOnce) {
    GLCallCounter::Scope counting;
    // The first pass differs from the default state in all four settings and sends one call for
    // each. The next two passes repeat the same values and must add nothing.
    for (int i = 0; i < 3; ++i) {
        GL_Viewport(1, 2, 30, 40);
        GL_Scissor(5, 6, 70, 80);
        GL_PolygonOffset(-1.0f, -2.0f);
        GL_PolygonMode(GL_LINE);
    }
    EXPECT_EQ(GLCallCounter::Counts(),
              (Calls{{"glViewport", 1}, {"glScissor", 1}, {"glPolygonOffset", 1}, {"glPolygonMode", 1}}))
        << Describe(GLCallCounter::Counts());
    GLint rect[4];
    glGetIntegerv(GL_VIEWPORT, rect);
    // One sum stands for the four viewport numbers: 1 + 2 + 30 + 40 = 73.
    EXPECT_EQ(rect[0] + rect[1] + rect[2] + rect[3], 1 + 2 + 30 + 40);
    glGetIntegerv(GL_SCISSOR_BOX, rect);
    EXPECT_EQ(rect[2], 70);
    // GL can report a front and a back polygon mode here, so the query needs room for two values
    // even though one is checked.
    GLint modes[2];
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_LINE);
}

// Four pushes are allowed from index 0, so the stack has five usable levels, 0 to 4. A refused
// push or pop must leave the index alone, or later matrix loads would write outside the stack or
// to the wrong level.
TEST_F(GLStateCache, MatrixStackStopsAtItsEnds) {
    for (int i = 0; i < 4; ++i) GL_PushMatrix();
    EXPECT_EQ(glstate.stackIndex, 4);
    EXPECT_EQ(TestSupport::DropMessage([] { GL_PushMatrix(); }), "GL_PushMatrix: stack overflow = 4");
    EXPECT_EQ(glstate.stackIndex, 4);
    for (int i = 0; i < 4; ++i) GL_PopMatrix();
    EXPECT_EQ(TestSupport::DropMessage([] { GL_PopMatrix(); }), "GL_PushMatrix: stack underflow");
    EXPECT_EQ(glstate.stackIndex, 0);
}

TEST_F(GLStateCache, LoadsKeepTheProductAndSkipEqualMatrixes) {
    matrix_t projection, modelView;
    MatrixIdentity(projection);
    MatrixIdentity(modelView);
    // With a scale of 2 on x and a translation of 3, the product's element 12 is 2 * 3 = 6.
    // Multiplying in the other order would give 3, so the check also fixes the order as projection
    // times model view.
    projection[0] = 2.0f;
    modelView[12] = 3.0f;
    GL_LoadProjectionMatrix(projection);
    GL_LoadModelViewMatrix(modelView);
    // Column-major: element 12 is x of the translation, scaled by 2.
    EXPECT_EQ(glstate.modelViewProjectionMatrix[0][12], 6.0f);
    EXPECT_EQ(glstate.modelViewProjectionMatrix[0][0], 2.0f);

    // 99 is a marker written into the stored product. Loading an equal projection must return
    // early and leave it there, while a recomputed product would put 1 back.
    glstate.modelViewProjectionMatrix[0][5] = 99.0f;
    GL_LoadProjectionMatrix(projection);
    EXPECT_EQ(glstate.modelViewProjectionMatrix[0][5], 99.0f);

    GL_PushMatrix();
    // A projection that differs is stored and multiplied on the pushed level: element 5 becomes 4
    // * 1 = 4. The marker on level 0 shows that the level below is not touched.
    projection[5] = 4.0f;
    GL_LoadProjectionMatrix(projection);
    EXPECT_EQ(glstate.modelViewProjectionMatrix[1][5], 4.0f);
    EXPECT_EQ(glstate.modelViewProjectionMatrix[0][5], 99.0f);
    GL_PopMatrix();
}

TEST_F(GLStateCache, PortalViewsClipOnThePortalPlane) {
    // With these values 1 + element 10 is 0, so the plane distance drops out of the dot product
    // and the expected numbers stay exact in floating point. That is why they can be compared with
    // EXPECT_EQ.
    viewParms_t& view = backEnd.viewParms;
    MatrixIdentity(view.projectionMatrix);
    view.projectionMatrix[0] = 2.0f;
    view.projectionMatrix[5] = 4.0f;
    view.projectionMatrix[10] = -1.0f;
    view.projectionMatrix[14] = -2.0f;
    view.isPortal = 1;
    // a = -0 counts as negative: its term is (-0)(-1)/2.
    view.portalPlane[0] = -0.0f;
    view.portalPlane[1] = -1.0f;
    view.portalPlane[2] = 0.5f;
    view.portalPlane[3] = 4.0f;
    view.viewportWidth = view.scissorWidth = 32;
    view.viewportHeight = view.scissorHeight = 16;
    GL_ApplyViewParms();
    // dot = 0 + (-1)(-1)/4 + 4 * 0 / -2 - 0.5 = -0.25, s = -8.
    const float* p = glstate.projectionMatrix[0];
    // The matrix's third row is replaced by the scaled plane: 6 is s * b = -8 * -1 = 8, 10 is s *
    // c + 1 = -4 + 1 = -3, and 14 is s * d = -8 * 4 = -32. Element 0 belongs to another row and
    // keeps its value.
    EXPECT_EQ(p[6], 8.0f);
    EXPECT_EQ(p[10], -3.0f);
    EXPECT_EQ(p[14], -32.0f);
    EXPECT_EQ(p[0], 2.0f);
    EXPECT_EQ(glstate.viewport[2], 32);
    EXPECT_EQ(glstate.scissor[3], 16);
}

TEST_F(GLStateCache, TextureUnitsAndBindsAreCachedPerUnit) {
    image_t first{}, second{};
    std::strcpy(first.name, "first");
    std::strcpy(second.name, "second");
    first.type = second.type = GL_TEXTURE_2D;
    glGenTextures(1, &first.texnum);
    glGenTextures(1, &second.texnum);
    // An arbitrary frame number, so that the check on frameUsed below can tell that a bind stamped
    // the image.
    frameCount = 7;

    {
        GLCallCounter::Scope counting;
        // The first call selects unit 3 and binds. The second finds the texture there, and GL_Bind
        // works on the unit now active, which is still 3, so neither sends anything.
        GL_BindToTMU(3, &first);
        GL_BindToTMU(3, &first);
        GL_Bind(&first);
        EXPECT_EQ(GLCallCounter::Counts(), (Calls{{"glActiveTexture", 1}, {"glBindTexture", 1}}))
            << Describe(GLCallCounter::Counts());
    }
    EXPECT_EQ(first.frameUsed, 7);
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
    EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(first.texnum));

    // Moves away from unit 3 before counting starts, so that the next block can tell whether a
    // redundant bind switches units.
    GL_SelectTexture(0);
    {
        GLCallCounter::Scope counting;
        // Already there: the unit stays as it is.
        GL_BindToTMU(3, &first);
        EXPECT_EQ(glstate.activeUnit, 0);
        // A different texture does need unit 3, so this one call accounts for both the
        // glActiveTexture and the glBindTexture counted below, and it leaves unit 3 active for the
        // GL_Unbind that follows.
        GL_BindToTMU(3, &second);
        EXPECT_EQ(GLCallCounter::Counts(), (Calls{{"glActiveTexture", 1}, {"glBindTexture", 1}}))
            << Describe(GLCallCounter::Counts());
    }
    EXPECT_EQ(glstate.boundTextures[3], second.texnum);

    GL_Unbind(&second);
    EXPECT_EQ(glstate.boundTextures[3], 0u);
    EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), 0);

    // Units run from 0 to 31, so 32 and -1 are the nearest values outside on either side.
    // GL_BindToTMU checks the range itself and drops with its own text, which ends in a newline.
    for (int unit : {32, -1})
        EXPECT_EQ(TestSupport::DropMessage([unit] { GL_SelectTexture(unit); }),
                  Str::Format("GL_SelectTexture: unit = %i", unit));
    EXPECT_EQ(TestSupport::DropMessage([&] { GL_BindToTMU(32, &first); }), "GL_BindToTMU: unit 32 is out of range\n");

    glDeleteTextures(1, &first.texnum);
    glDeleteTextures(1, &second.texnum);
}

TEST_F(GLStateCache, BindingNothingWarnsAndBindsTheDefaultImage) {
    image_t fallback{};
    std::strcpy(fallback.name, "_default");
    fallback.type = GL_TEXTURE_2D;
    glGenTextures(1, &fallback.texnum);
    // The global points at a local image for the length of one GL_Bind call and is cleared right
    // after, since the image ends with this test.
    defaultImage = &fallback;
    LogCapture log;
    GL_Bind(nullptr);
    defaultImage = nullptr;
    EXPECT_TRUE(log.Has("GL_Bind: NULL image")) << log.Text();
    EXPECT_EQ(glstate.boundTextures[0], fallback.texnum);
    EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(fallback.texnum));
    glDeleteTextures(1, &fallback.texnum);
}

TEST_F(GLStateCache, NoBindDrawsEveryImageBlack) {
    image_t black{}, other{};
    black.type = other.type = GL_TEXTURE_2D;
    glGenTextures(1, &black.texnum);
    glGenTextures(1, &other.texnum);
    blackImage = &black;
    Cvar_SetString("r_nobind", "1");
    // With r_nobind set the requested image is replaced at bind time, so GL reports the texture of
    // blackImage although the caller passed another one.
    GL_Bind(&other);
    blackImage = nullptr;
    EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(black.texnum));
    glDeleteTextures(1, &black.texnum);
    glDeleteTextures(1, &other.texnum);
}

TEST_F(GLStateCache, ProgramsAreBoundOnce) {
    GLShaderPermutation program;
    program.program = glCreateProgram();
    {
        GLCallCounter::Scope counting;
        GL_BindProgram(&program);
        GL_BindProgram(&program);
        GL_BindNullProgram();
        GL_BindNullProgram();
        GL_BindProgram(nullptr);
        // Of five calls two reach GL: the first bind of the program and the first unbind. Binding
        // a null permutation counts as the unbound state that is already there, so it adds no
        // third call.
        EXPECT_EQ(GLCallCounter::Count("glUseProgram"), 2);
    }
    EXPECT_EQ(glstate.currentProgram, nullptr);
    glDeleteProgram(program.program);
}

class AttributePointers : public GLStateCache {
protected:
    void SetUp() override {
        GLStateCache::SetUp();
        if (HasFatalFailure()) return;
        float positions[9] = {};
        int16_t qtangents[12] = {};
        uint8_t colors[12] = {};
        // The arrays struct holds plain pointers to these local buffers, which are gone once SetUp
        // returns, so the buffer object has to take its contents during R_CreateVBO.
        vboArrays_t arrays{};
        arrays.positions = positions;
        arrays.qtangents = qtangents;
        arrays.colors = colors;
        arrays.numVertexes = 3;
        vbo = R_CreateVBO("pointers_VBO", VBOLAYOUT_GENERAL, arrays);
        // GL_VertexAttribPointers takes these global flags into account when it picks the arrays,
        // so they are cleared for a plain mesh. TearDown clears the sprite flag again because one
        // test sets it.
        tess.vboVertexSprite = false;
        tess.vboVertexSkinning = false;
    }
    void TearDown() override {
        tess.vboVertexSprite = false;
        GLStateCache::TearDown();
    }
    VBO_t* vbo = nullptr;
};

TEST_F(AttributePointers, StaticBuffersArePointedOnce) {
    R_BindVBO(vbo);
    GLCallCounter::Scope counting;
    GL_VertexAttribPointers(VATTR_POSITION | VATTR_COLOR);
    // Two attributes are pointed but one array is enabled: an array that is already on is not
    // enabled a second time.
    EXPECT_EQ(GLCallCounter::Counts(), (Calls{{"glVertexAttribPointer", 2}, {"glEnableVertexAttribArray", 1}}))
        << Describe(GLCallCounter::Counts());
    // Zeroes the counts while the scope stays open, so the zero total covers the repeated request
    // alone, and the later count of one disable covers that repeat together with the narrower
    // request.
    GLCallCounter::Reset();
    GL_VertexAttribPointers(VATTR_POSITION | VATTR_COLOR);
    EXPECT_EQ(GLCallCounter::Total(), 0) << Describe(GLCallCounter::Counts());

    // Dropping one attribute disables just its array.
    GL_VertexAttribPointers(VATTR_POSITION);
    EXPECT_EQ(GLCallCounter::Counts(), (Calls{{"glDisableVertexAttribArray", 1}})) << Describe(GLCallCounter::Counts());
    GLint enabled = 0;
    glGetVertexAttribiv(ATTR_INDEX_COLOR, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
    glGetVertexAttribiv(ATTR_INDEX_POSITION, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 1);
}

TEST_F(AttributePointers, RebindingTheSameBufferKeepsThePointers) {
    R_BindVBO(vbo);
    GL_VertexAttribPointers(VATTR_POSITION);
    GLCallCounter::Scope counting;
    R_BindVBO(vbo);
    GL_VertexAttribPointers(VATTR_POSITION);
    EXPECT_EQ(GLCallCounter::Total(), 0) << Describe(GLCallCounter::Counts());

    // Another buffer points every requested attribute anew.
    R_BindVBO(trBuffers.unitCubeVBO);
    GL_VertexAttribPointers(VATTR_POSITION);
    EXPECT_EQ(GLCallCounter::Counts(), (Calls{{"glBindBuffer", 1}, {"glVertexAttribPointer", 1}}))
        << Describe(GLCallCounter::Counts());
    GLint stride = 0;
    glGetVertexAttribiv(ATTR_INDEX_POSITION, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    EXPECT_EQ(stride, 12);
}

TEST_F(AttributePointers, TheDynamicBufferIsPointedEveryTimeAtItsBatch) {
    R_BindVBO(tess.vbo);
    tess.batchFirstVertex = 5;
    GL_VertexAttribPointers(VATTR_POSITION);
    GLCallCounter::Scope counting;
    // Batches share one buffer, so the same attributes start elsewhere in it for each batch. With
    // 32 bytes per vertex, batch start 7 gives offset 32 * 7 = 224, and pointers kept from batch 5
    // would draw the wrong vertices.
    tess.batchFirstVertex = 7;
    GL_VertexAttribPointers(VATTR_POSITION);
    EXPECT_EQ(GLCallCounter::Counts(), (Calls{{"glVertexAttribPointer", 1}})) << Describe(GLCallCounter::Counts());
    void* pointer = nullptr;
    glGetVertexAttribPointerv(ATTR_INDEX_POSITION, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), 32u * 7);
    tess.batchFirstVertex = 0;
}

TEST_F(AttributePointers, SpritesTakeTheOrientationForTheTangentFrame) {
    tess.vboVertexSprite = true;
    R_BindVBO(vbo);
    // The caller asks for the tangent frame, but with the sprite flag set the orientation array is
    // enabled in its place. The mask of enabled arrays records what was really switched on, not
    // what was requested.
    GL_VertexAttribPointers(VATTR_POSITION | VATTR_QTANGENT);
    EXPECT_EQ(glstate.attribArraysEnabled, VATTR_POSITION | VATTR_ORIENTATION);
    GLint enabled = 0;
    glGetVertexAttribiv(ATTR_INDEX_ORIENTATION, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 1);
    glGetVertexAttribiv(ATTR_INDEX_QTANGENT, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
}

TEST_F(AttributePointers, InterpolatedFramesAreRepointedToTheirFrames) {
    float positions[2 * 3 * 3] = {};
    vboArrays_t arrays{};
    arrays.positions = positions;
    arrays.numVertexes = 3;
    arrays.numFrames = 2;
    VBO_t* frames = R_CreateVBO("frames_VBO", VBOLAYOUT_FRAMES, arrays);
    R_BindVBO(frames);
    glstate.attribInterpolation = 0.5f;
    glstate.attribOldFrame = 0;
    glstate.attribNewFrame = 1;
    GL_VertexAttribPointers(VATTR_POSITION | VATTR_POSITION2);
    void* pointer = nullptr;
    glGetVertexAttribPointerv(ATTR_INDEX_POSITION2, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    // POSITION2 takes the new frame, here frame 1, which starts at byte 48. Three tightly packed
    // positions would take 3 * 12 = 36, so the offset must come from the buffer's layout and not
    // from the source array.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), 48u);
    GLCallCounter::Scope counting;
    GL_VertexAttribPointers(VATTR_POSITION | VATTR_POSITION2);
    // The frame numbers can change while buffer and attributes stay the same, so both position
    // arrays are pointed again on each call, even when nothing has changed as here.
    EXPECT_EQ(GLCallCounter::Count("glVertexAttribPointer"), 2);
}

} // namespace

namespace {

TEST_F(AttributePointers, NoBoundBufferIsFatal) {
    // In this style the child process starts the test program afresh and runs the test up to the
    // exit, instead of going on from a fork of a process that may already have driver threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            R_BindNullVBO();
            GL_VertexAttribPointers(VATTR_POSITION);
        },
        testing::ExitedWithCode(1), "GL_VertexAttribPointers: no VBO bound");
}

} // namespace
