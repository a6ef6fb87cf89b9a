// Program base, compile macros and uniforms: permutation validity and names,
// the numbering of uniform slots and storage, and uploads that are sent only
// when a permutation's stored copy differs.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/renderer/GLCallCounter.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/FlatColorProgram.h"
#include "engine/renderer/gpu/gl_shader.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "support/Drops.h"

namespace {

// The generic program: seven macros.
using GenericLike = GLShader_generic;

// Registration order fixes a macro's bit, so USE_ALPHA_TESTING, the last of seven, gets 1 << 6 =
// 0x40. A new macro in the generic program moves these numbers, and the table below has to move
// with them.
TEST(CompileMacros, BitsFollowRegistrationAndConflictsMakePermutationsInvalid) {
    bool skinning = glConfig2.vboVertexSkinningAvailable;
    GenericLike generic;
    ASSERT_EQ(generic.GetCompileMacros().size(), 7u);
    EXPECT_EQ(static_cast<GLCompileMacro_USE_ALPHA_TESTING&>(generic).GetBit(), 0x40u);
    // The conflicts in bits: 0x03 joins skinning and vertex animation, 0x18 joins the environment
    // and lightmap coordinates, and 0x24 joins the sprite and depth fade macros. 0x41 needs
    // skinning support from the driver, so the same bits appear once as valid and once as invalid.
    // Names come out in bit order, each followed by a space.
    const struct {
        uint32_t bits;
        bool skinningAvailable;
        bool valid;
        const char* text; // when valid
    } cases[] = {
        {0x00, true, true, ""},
        {0x41, true, true, "USE_VERTEX_SKINNING USE_ALPHA_TESTING "},
        {0x41, false, false, nullptr},
        {0x03, true, false, nullptr},
        {0x18, true, false, nullptr},
        {0x24, true, false, nullptr},
        {0x28, true, true, "USE_TCGEN_ENVIRONMENT USE_DEPTH_FADE "},
        // Bits above the macro count take no part.
        {0x82, true, true, "USE_VERTEX_ANIMATION "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        // This flag belongs to the whole process, so the value saved at the top is put back after
        // the loop. The loop uses EXPECT rather than ASSERT, so a failing row cannot return before
        // that happens.
        glConfig2.vboVertexSkinningAvailable = c.skinningAvailable;
        std::string text;
        EXPECT_EQ(generic.GetCompileMacrosString(c.bits, text), c.valid);
        if (c.valid) EXPECT_EQ(text, c.text);
    }
    glConfig2.vboVertexSkinningAvailable = skinning;

    EXPECT_EQ(generic.PermutationIndex(0x41, 0), 0x41u);
    // The seven macro bits take the low end of the index and the second argument starts above
    // them: 0x41 + (2 << 7) = 65 + 256 = 321.
    EXPECT_EQ(generic.PermutationIndex(0x41, 2), 0x41u + (2u << 7));
    static_cast<GLCompileMacro_USE_TCGEN_LIGHTMAP&>(generic).SetMacro(true);
    static_cast<GLCompileMacro_USE_VERTEX_SPRITE&>(generic).SetMacro(true);
    static_cast<GLCompileMacro_USE_VERTEX_SPRITE&>(generic).SetMacro(false);
    // The sprite macro was switched on and off again, so what is left is the lightmap bit.
    // Clearing one macro must not disturb another.
    EXPECT_EQ(generic._activeMacros, 0x10u);
}

TEST(CompileMacros, OneSideListingTheOtherIsEnough) {
    class Reflective : public GLShader, public GLCompileMacro_USE_VERTEX_SPRITE,
                       public GLCompileMacro_USE_REFLECTIVE_SPECULAR, public GLCompileMacro_USE_LIGHT_MAPPING {
    public:
        // The bases are constructed in the order the class declares them, so GLShader exists
        // before the macros register with it. They get 0x1, 0x2 and 0x4, which makes 0x3 the
        // sprite and specular pair that conflicts and 0x5 the sprite and light mapping pair that
        // does not.
        Reflective()
            : GLShader("r", "r", 0), GLCompileMacro_USE_VERTEX_SPRITE(this),
              GLCompileMacro_USE_REFLECTIVE_SPECULAR(this), GLCompileMacro_USE_LIGHT_MAPPING(this) {}
    } program;
    std::string text;
    EXPECT_FALSE(program.GetCompileMacrosString(0x3, text));
    EXPECT_TRUE(program.GetCompileMacrosString(0x5, text));
    EXPECT_EQ(text, "USE_VERTEX_SPRITE USE_LIGHT_MAPPING ");
    EXPECT_EQ(static_cast<GLCompileMacro_USE_VERTEX_SPRITE&>(program).GetRequiredVertexAttributes(), VATTR_QTANGENT);
}

// The nine objects share one macro type, so the limit counts registrations and not distinct names.
// The refused tenth must leave the list at nine entries.
TEST(CompileMacros, NineMacrosFitATenthIsADrop) {
    GLShader program("many", "many", 0);
    std::vector<std::unique_ptr<GLCompileMacro>> macros;
    for (int i = 0; i < 9; ++i) macros.push_back(std::make_unique<GLCompileMacro_USE_SHADOWING>(&program));
    EXPECT_EQ(TestSupport::DropMessage([&] { GLCompileMacro_USE_SHADOWING tenth(&program); }),
              "Can't register more than 9 compile macros for a single shader");
    EXPECT_EQ(program.GetCompileMacros().size(), 9u);
}

// The uniforms register through their member initialisers, so the declaration order below is the
// registration order that the slots and offsets come from. Reordering the members changes the
// expected table in the next test.
class Flat : public GLShader {
public:
    Flat() : GLShader("flat", "flat", VATTR_POSITION) {}
    GLUniformMatrix4f u_TextureMatrix{this, "u_TextureMatrix"};
    GLUniform3f u_ViewOrigin{this, "u_ViewOrigin"};
    GLUniform3f u_ViewUp{this, "u_ViewUp"};
    GLUniform4fv u_Bones{this, "u_Bones"};
    GLUniform1f u_AlphaThreshold{this, "u_AlphaThreshold"};
    GLUniformMatrix4f u_ModelMatrix{this, "u_ModelMatrix"};
    GLUniform4f u_Color{this, "u_Color"};
};

// Offsets are running byte sums: a matrix takes 64, so u_ViewOrigin starts at 64, u_ViewUp at 76
// and the next at 88. The u_Bones array takes a slot but no storage, which is why u_AlphaThreshold
// also starts at 88. Then 92 + 64 = 156, and 156 + 16 = 172 in total.
TEST(Uniforms, SlotsAndOffsetsFollowRegistration) {
    Flat flat;
    flat.NumberUniforms();
    const struct {
        const GLUniform* uniform;
        size_t slot, offset;
    } cases[] = {{&flat.u_TextureMatrix, 0, 0}, {&flat.u_ViewOrigin, 1, 64},     {&flat.u_ViewUp, 2, 76},
                 {&flat.u_Bones, 3, 88},         {&flat.u_AlphaThreshold, 4, 88}, {&flat.u_ModelMatrix, 5, 92},
                 {&flat.u_Color, 6, 156}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uniform->GetName());
        EXPECT_EQ(c.uniform->GetSlot(), c.slot);
        EXPECT_EQ(c.uniform->GetStorageOffset(), c.offset);
    }
    EXPECT_EQ(flat.GetUniformStorageSize(), 172u);
}

class UniformUploads : public StartedRenderer {
protected:
    void SetUp() override {
        StartedRenderer::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it is checked
        // here before anything needs the GL context.
        if (HasFatalFailure()) return;
        flat.NumberUniforms();
        // The shader uses u_Color, u_AlphaThreshold and u_Bones in its output, so the linker keeps
        // them. The other uniforms of Flat are absent and get location -1, which a later test
        // relies on.
        const char* vertex = "#version 150\nin vec3 attr_Position;\nuniform vec4 u_Color;\nuniform float u_AlphaThreshold;\n"
                             "uniform vec4 u_Bones[2];\nout vec4 color;\n"
                             "void main() { color = u_Color * u_AlphaThreshold + u_Bones[1]; "
                             "gl_Position = vec4(attr_Position, 1.0); }\n";
        const char* fragment = "#version 150\nin vec4 color;\nout vec4 fragColor;\nvoid main() { fragColor = color; }\n";
        for (GLShaderPermutation* p : {&first, &second}) {
            p->program = BuildTestProgram(vertex, fragment);
            ASSERT_NE(p->program, 0u);
            // Locations are pushed in the list's order so that a uniform's slot can index them, as
            // UploadedColor does. The zeros assigned afterwards match the value GL gives uniforms
            // when a program is linked.
            for (GLUniform* u : flat.GetUniforms())
                p->uniformLocations.push_back(glGetUniformLocation(p->program, u->GetName()));
            p->uniformValues.assign(flat.GetUniformStorageSize(), 0);
        }
    }
    void TearDown() override {
        GLCallCounter::Stop();
        // GL delays the deletion of a program that is still in use, so it is unbound first. The
        // programs must also go before the base class takes the renderer down.
        GL_BindNullProgram();
        for (GLShaderPermutation* p : {&first, &second})
            if (p->program) glDeleteProgram(p->program);
        StartedRenderer::TearDown();
    }
    // Both steps are needed: the shader's current permutation supplies the locations and the
    // stored copy, while glUniform calls act on whichever program GL has bound.
    void Use(GLShaderPermutation& p) {
        flat._currentPermutation = &p;
        GL_BindProgram(&p);
    }
    // Asks GL for the program's own value, not the stored copy, and the program need not be bound
    // for it. The red component is enough, since the tests tell red from zero.
    float UploadedColor(GLShaderPermutation& p) {
        float value[4] = {};
        glGetUniformfv(p.program, p.uniformLocations[flat.u_Color.GetSlot()], value);
        return value[0];
    }

    Flat flat;
    GLShaderPermutation first, second;
};

TEST_F(UniformUploads, EqualValuesAreNotSentAgain) {
    Use(first);
    const vec4_t red = {1, 0, 0, 1};
    const vec4_t zero = {0, 0, 0, 0};
    GLCallCounter::Scope counting;
    // A fresh copy equals the GL's own zero: nothing to send.
    flat.u_Color.SetValue(zero);
    flat.u_Color.SetValue(red);
    flat.u_Color.SetValue(red);
    flat.u_AlphaThreshold.SetValue(0.5f);
    flat.u_AlphaThreshold.SetValue(0.5f);
    // Of the three u_Color calls, the zero matches the fresh copy, the first red differs and is
    // sent, and the second red matches again: one upload.
    EXPECT_EQ(GLCallCounter::Count("glUniform4f"), 1);
    EXPECT_EQ(GLCallCounter::Count("glUniform1f"), 1);
    EXPECT_EQ(UploadedColor(first), 1.0f);

    // Arrays keep no copy: every call is sent.
    const vec4_t bones[2] = {{0, 0, 0, 1}, {1, 2, 3, 4}};
    flat.u_Bones.SetValue(2, bones);
    flat.u_Bones.SetValue(2, bones);
    EXPECT_EQ(GLCallCounter::Count("glUniform4fv"), 2);
}

TEST_F(UniformUploads, EachPermutationKeepsItsOwnCopy) {
    const vec4_t red = {1, 0, 0, 1};
    Use(first);
    flat.u_Color.SetValue(red);
    Use(second);
    GLCallCounter::Scope counting;
    // The first permutation already holds red, but the second still stores zeros, so this must be
    // sent. A copy shared between permutations would skip it and leave the second program's colour
    // at zero.
    flat.u_Color.SetValue(red);
    EXPECT_EQ(GLCallCounter::Count("glUniform4f"), 1);
    EXPECT_EQ(UploadedColor(second), 1.0f);

    // A uniform the code does not use has location -1: harmless, still stored.
    EXPECT_EQ(second.uniformLocations[flat.u_ViewUp.GetSlot()], -1);
    const vec3_t up = {0, 0, 1};
    flat.u_ViewUp.SetValue(up);
    float stored[3];
    // Storage offsets count bytes, so the three floats of u_ViewUp are copied out from byte 76 on.
    // GL ignores an upload to location -1 without raising an error, which the last check confirms.
    std::memcpy(stored, second.uniformValues.data() + flat.u_ViewUp.GetStorageOffset(), sizeof(stored));
    EXPECT_EQ(stored[2], 1.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
