// GLSL texts from the built-in map or from files under "shaderpath", and
// the assembly of one stage's text.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/LegacyCvar.h"
#include "engine/renderer/RendererTestImports.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/glsl_sources.h"
#include "engine/renderer/tr_local.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Returns the message of a ShaderException, or a marker that no real message would equal, so a
// missing throw shows up as a plain text mismatch. Other exception types pass through and fail the
// test.
std::string ExceptionOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ShaderException& e) {
        return e.what();
    }
    return "<no exception>";
}

// Removes a carriage return only when a newline follows directly. The text is gone over once:
// "\r\r\n" loses one character and stays "\r\n", and a lone "\r" at the very end is kept.
TEST(ShaderSources, LineEndingsAreNormalisedInPlace) {
    const struct {
        std::string in, out;
    } cases[] = {{"a\r\nb\r\n", "a\nb\n"}, {"a\rb\n", "a\rb\n"}, {"\r\r\n", "\r\n"}, {"", ""}, {"\r", "\r"}};
    for (const auto& c : cases) {
        std::string text = c.in;
        GLSL_NormalizeLineEndings(text);
        EXPECT_EQ(text, c.out);
    }
}

// Needs the engine imports and the registered cvars but no GL context. ShaderKind and the cvars
// are global, so TearDown puts them back for the tests that follow.
class ShaderSourceLoading : public testing::Test {
protected:
    void SetUp() override {
        refImports_t imports = RendererTest::EngineImports();
        ASSERT_NE(GetRefAPI(REF_API_VERSION, &imports), nullptr);
        R_Register();
        // Saved before GLSL_GetShaderPath runs, so TearDown restores the value that stood before
        // this fixture did anything.
        savedKind = ShaderKind;
        GLSL_GetShaderPath();
    }
    void TearDown() override {
        ShaderKind = savedKind;
        Cvar_SetString("shaderpath", nullptr);
        Cvar_SetString("r_ignoreGLErrors", nullptr);
    }
    // Switches loading to files under the temporary directory. The path is checked first, then the
    // kind is set by hand, so the following loads depend on both.
    void External() {
        Cvar_SetString("shaderpath", dir.Path().c_str());
        ASSERT_EQ(GLSL_GetShaderPath(), dir.Path());
        ShaderKind = SHADERKIND_EXTERNAL;
    }
    int savedKind = 0;
    TestSupport::TempDir dir;
};

TEST_F(ShaderSourceLoading, BuiltinTextsByExactName) {
    ShaderKind = SHADERKIND_BUILTIN;
    EXPECT_EQ(GLSL_LoadShaderSource("glsl/vertexSimple_vp.glsl"), *GLSL_FindBuiltinSource("glsl/vertexSimple_vp.glsl"));
    // The name must match in full, stage suffix included; there is no fallback to a similar text.
    EXPECT_EQ(ExceptionOf([] { GLSL_LoadShaderSource("glsl/computeLight_vp.glsl"); }),
              "No shader found for shader: glsl/computeLight_vp.glsl");
    // With no kind chosen even a name that exists is refused, so the error is about the setting
    // and not about the file.
    ShaderKind = SHADERKIND_UNSET;
    EXPECT_EQ(ExceptionOf([] { GLSL_LoadShaderSource("glsl/vertexSimple_vp.glsl"); }),
              "Internal error. ShaderKind not set.");
}

TEST_F(ShaderSourceLoading, ExternalFilesAreComparedWithTheirBuiltinTwins) {
    External();
    const std::string builtin = *GLSL_FindBuiltinSource("glsl/vertexSimple_vp.glsl");
    std::string crlf;
    // Writes the built-in text with Windows line endings. It must load equal to the built-in one
    // and without the note, which shows that the endings are normalised before the comparison.
    for (char c : builtin) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    dir.WriteFile("glsl/vertexSimple_vp.glsl", crlf);
    dir.WriteFile("glsl/extra_vp.glsl", "void Extra() {}\n");
    dir.WriteFile("glsl/empty_vp.glsl", "");
    dir.WriteFile("glsl/vertexSprite_vp.glsl", "");

    // The note follows from treating a missing twin as empty text. extra_vp has content and no
    // twin, so it differs; empty_vp has neither, so it does not; vertexSprite_vp is empty beside a
    // twin with text, so it differs and is then refused.
    const struct {
        const char* name;
        std::string text;      // when loaded
        std::string exception; // else
        bool differs;
    } cases[] = {
        {"glsl/vertexSimple_vp.glsl", builtin, "", false},
        {"glsl/extra_vp.glsl", "void Extra() {}\n", "", true},
        {"glsl/empty_vp.glsl", "", "Shader from file is empty: " + dir.Path() + "/glsl/empty_vp.glsl", false},
        {"glsl/vertexSprite_vp.glsl", "", "Shader from file is empty: " + dir.Path() + "/glsl/vertexSprite_vp.glsl",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so a line logged for one file cannot satisfy the check
        // for the next.
        LogCapture log;
        std::string text;
        std::string exception = ExceptionOf([&] { text = GLSL_LoadShaderSource(c.name); });
        if (c.exception.empty()) {
            EXPECT_EQ(exception, "<no exception>");
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(exception, c.exception);
        }
        EXPECT_TRUE(log.Has("Loading shader '" + dir.Path() + "/" + c.name + "'")) << log.Text();
        EXPECT_EQ(log.Has("Note shader file differs from built-in shader: " + dir.Path() + "/" + c.name), c.differs)
            << log.Text();
    }
    // rfind with position 0 tests whether the message starts with this text; the reason after the
    // colon is left open.
    EXPECT_EQ(ExceptionOf([] { GLSL_LoadShaderSource("glsl/missing_fp.glsl"); })
                  .rfind("Cannot load shader from file " + dir.Path() + "/glsl/missing_fp.glsl: ", 0),
              0u);
}

TEST_F(ShaderSourceLoading, AStageIsDefinesThenLibrariesThenItsOwnFile) {
    ShaderKind = SHADERKIND_BUILTIN;
    Cvar_SetString("r_ignoreGLErrors", "1");
    refGLConfig_t savedConfig = glConfig;
    refGLConfig2_t savedConfig2 = glConfig2;
    float savedStep[2] = {glstate.tileStep[0], glstate.tileStep[1]};
    glConfig.windowWidth = 1280;
    glConfig.windowHeight = 720;
    // One feature is on and two are off: TEXTURE_RG is defined, and the other two leave no trace
    // in the text.
    glConfig2.textureRGAvailable = true;
    glConfig2.uniformBufferObjectAvailable = false;
    glConfig2.textureIntegerAvailable = false;
    // The steps are 16 / 1280 = 0.0125 and 16 / 720 = 0.0222. As floats with eight decimals they
    // print as 1.25000002e-02 and 2.22222228e-02, enough digits to read the same float back.
    glstate.tileStep[0] = 16.0f / 1280;
    glstate.tileStep[1] = 16.0f / 720;

    // Library names are split at blanks, and the trailing one does not produce an empty name.
    // GL_VERTEX_SHADER selects the "_vp" files.
    std::string text = GLSL_BuildShaderText("vertexSprite", "vertexSimple vertexSkinning ", GL_VERTEX_SHADER);
    const std::string defines = "#ifndef TEXTURE_RG\n#define TEXTURE_RG 1\n#endif\n"
                                "#ifndef r_AmbientScale\n#define r_AmbientScale 1.00000000e+00\n#endif\n"
                                "#ifndef r_SpecularScale\n#define r_SpecularScale 1.00000000e+00\n#endif\n"
                                "#ifndef r_zNear\n#define r_zNear 3.00000000e+00\n#endif\n"
                                "#ifndef M_PI\n#define M_PI 3.14159274e+00\n#endif\n"
                                "#ifndef MAX_SHADOWMAPS\n#define MAX_SHADOWMAPS 5\n#endif\n"
                                "#ifndef MAX_REF_LIGHTS\n#define MAX_REF_LIGHTS 1024\n#endif\n"
                                "#ifndef TILE_SIZE\n#define TILE_SIZE 16\n#endif\n"
                                "#ifndef r_FBufSize\n#define r_FBufSize vec2(1.28000000e+03, 7.20000000e+02)\n#endif\n"
                                "#ifndef r_tileStep\n#define r_tileStep vec2(1.25000002e-02, 2.22222228e-02)\n#endif\n"
                                "#line 0\n";
    EXPECT_EQ(text, defines + *GLSL_FindBuiltinSource("glsl/vertexSimple_vp.glsl") + "#line 0\n" +
                        *GLSL_FindBuiltinSource("glsl/vertexSkinning_vp.glsl") + "#line 0\n" +
                        *GLSL_FindBuiltinSource("glsl/vertexSprite_vp.glsl"));
    EXPECT_EQ(GLSL_BuildShaderText("vertexSprite", "", GL_VERTEX_SHADER),
              defines + *GLSL_FindBuiltinSource("glsl/vertexSprite_vp.glsl"));
    // The stage alone decides the suffix, so the same name asks for a "_fp" file, which the
    // built-in map does not have.
    EXPECT_EQ(ExceptionOf([] { GLSL_BuildShaderText("vertexSprite", "", GL_FRAGMENT_SHADER); }),
              "No shader found for shader: glsl/vertexSprite_fp.glsl");

    // The checks above are EXPECT, not ASSERT, as an early return would leave these globals
    // changed for later tests.
    glConfig = savedConfig;
    glConfig2 = savedConfig2;
    glstate.tileStep[0] = savedStep[0];
    glstate.tileStep[1] = savedStep[1];
}

// 400 is the GLSL version that has the feature built in. At 330 the text needs the #extension
// line, at 450 the define is enough, and if the feature is disabled or unsupported nothing is
// added.
TEST(ShaderSources, ExtensionLinesDependOnTheVersion) {
    const struct {
        bool enabled;
        int version;
        bool supported;
        const char* text;
    } cases[] = {
        {true, 330, true, "#extension GL_ARB_gpu_shader5 : require\n#define HAVE_ARB_gpu_shader5 1\n"},
        {true, 450, true, "#define HAVE_ARB_gpu_shader5 1\n"},
        {true, 330, false, ""},
        {false, 450, true, ""},
    };
    for (const auto& c : cases) {
        // Starts with some text to show that the function appends and does not overwrite.
        std::string text = "x";
        GLSL_AppendExtension(text, c.enabled, 400, c.supported, "ARB_gpu_shader5", c.version);
        EXPECT_EQ(text, std::string("x") + c.text);
    }
    // A name of 70 characters is cut so that the result has 63 in total.
    EXPECT_EQ(GLSL_SourceFileName(std::string(70, 'n'), GL_VERTEX_SHADER).size(), 63u);
}

} // namespace
