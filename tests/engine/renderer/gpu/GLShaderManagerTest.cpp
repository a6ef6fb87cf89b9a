// Deform shaders and the permutation build on the real GL: texts of deform
// steps, compile listings, and permutations built, refused, skipped,
// deformed and taken from the binary cache.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "engine/filesystem/File.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/gl_binary_cache.h"
#include "engine/renderer/gpu/gl_shader.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "support/TempDir.h"

namespace {

// A sine wave step: amplitude 2, frequency 1, div 100.
deformStage_t SineWave() {
    deformStage_t wave{};
    wave.deformation = 1;
    wave.waveFunc = 1;
    wave.amplitude = 2.0f;
    wave.frequency = 1.0f;
    // The spread is one over the div, 1 / 100 = 0.01, and comes out as the second argument of
    // DSTEP_SIN. The phase and the base stay at zero from the braces.
    wave.deformationSpread = 0.01f;
    return wave;
}

// Compares whole strings, so spacing, the trailing blank and the number of decimals count too. A
// wave prints phase, spread and frequency into its DSTEP, then base and amplitude into
// DSTEP_MODIFY_POS. For the bulge, a speed of 1000 is scaled by 0.001 and appears as 1.000000,
// beside its width of 3 and height of 5.
TEST(DeformShaders, StepsBecomeTheirText) {
    deformStage_t wave = SineWave();
    deformStage_t bulge{};
    bulge.deformation = 3;
    bulge.bulgeWidth = 3.0f;
    bulge.bulgeHeight = 5.0f;
    bulge.bulgeSpeed = 1000.0f;
    deformStage_t none{};
    EXPECT_EQ(GLShaderManager::DeformText(nullptr, 0), "#define DEFORM_STEPS ");
    EXPECT_EQ(GLShaderManager::DeformText(&wave, 1),
              "#define DEFORM_STEPS DSTEP_LOAD_POS(1.0, 1.0, 1.0) DSTEP_SIN(0.000000, 0.010000, 1.000000) "
              "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) DSTEP_MODIFY_POS(0.000000, 2.000000, 1.0) ");
    EXPECT_EQ(GLShaderManager::DeformText(&bulge, 1),
              "#define DEFORM_STEPS DSTEP_LOAD_TC(1.0, 0.0, 0.0) DSTEP_SIN(0.0, 3.000000, 1.000000) "
              "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) DSTEP_MODIFY_POS(0.0, 5.000000, 1.0) ");
    // A step whose deformation is 0 adds no text, not even a blank, so the pair gives the same
    // string as the bulge alone and the two can share one shader.
    deformStage_t pair[2] = {none, bulge};
    EXPECT_EQ(GLShaderManager::DeformText(pair, 2), GLShaderManager::DeformText(&bulge, 1));
}

// A printed "nan" or "inf" would not be a GLSL number and would break the compile. The NaN phase,
// the infinite frequency and the infinite vector component each become 0.000000, while the finite
// amplitude of 1 passes through unchanged.
TEST(DeformShaders, NonFiniteValuesNeverReachTheText) {
    deformStage_t move{};
    move.deformation = 4;
    move.waveFunc = 2;
    move.phase = std::numeric_limits<float>::quiet_NaN();
    move.frequency = std::numeric_limits<float>::infinity();
    move.moveVector[1] = -std::numeric_limits<float>::infinity();
    move.amplitude = 1.0f;
    EXPECT_EQ(GLShaderManager::DeformText(&move, 1),
              "#define DEFORM_STEPS DSTEP_SQUARE(0.000000, 0.0, 0.000000) DSTEP_LOAD_VEC(0.000000, 0.000000, 0.000000) "
              "DSTEP_MODIFY_POS(0.000000, 1.000000, 1.0) ");
}

TEST(DeformShaders, ListingsNumberLinesFromEachLineZero) {
    EXPECT_EQ(GLShaderManager::NumberedSource("a\nb\n#line 0\nc\nlast"),
              "   0: a\n   1: b\n   0: #line 0\n   1: c\n");
    std::string many = "#line 0\n";
    // The marker takes number 0, so the x lines run from 1 to 10000. Numbers are padded to four
    // places, and the last one must widen to five instead of being cut.
    for (int i = 0; i < 10000; ++i) many += "x\n";
    std::string listing = GLShaderManager::NumberedSource(many);
    EXPECT_NE(listing.find("\n9999: x\n10000: x\n"), std::string::npos);
}

// Three macros; positions through the deform shader, the colour from u_Color.
class TestProgram : public GLShader,
                    public GLCompileMacro_USE_VERTEX_SKINNING,
                    public GLCompileMacro_USE_VERTEX_ANIMATION,
                    public GLCompileMacro_USE_DELUXE_MAPPING {
public:
    // The order of the macro bases fixes their bits: skinning is 0x1, animation 0x2, deluxe
    // mapping 0x4. The tests below pass these bits as plain numbers, so reordering the bases
    // changes what they build.
    explicit TestProgram(const char* name = "testProgram")
        : GLShader(name, name, VATTR_POSITION), GLCompileMacro_USE_VERTEX_SKINNING(this),
          GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_DELUXE_MAPPING(this) {
        // DeformVertex is merely declared here; its body comes from a separately compiled deform
        // shader, without which the program cannot link. IN, OUT and DECLARE_OUTPUT are not GLSL
        // words, so the text put in front has to define them.
        _vertexShaderText =
            "IN vec3 attr_Position;\nuniform vec4 u_Color;\nOUT(smooth) vec4 var_Color;\n"
            "void DeformVertex(inout vec4 position, inout vec3 normal, inout vec2 texCoord, inout vec4 color, "
            "in float time);\n"
            "void main() {\n  vec4 p = vec4(attr_Position, 1.0);\n  vec3 n = vec3(0.0, 0.0, 1.0);\n"
            "  vec2 t = vec2(0.0);\n  vec4 c = u_Color;\n  DeformVertex(p, n, t, c, 0.0);\n"
            "  var_Color = c;\n  gl_Position = p;\n}\n";
        _fragmentShaderText =
            "IN(smooth) vec4 var_Color;\nDECLARE_OUTPUT(vec4)\nvoid main() { outputColor = var_Color; }\n";
        // Runs in the constructor body because u_Color, a member with its own initializer, is
        // constructed before the body starts.
        NumberUniforms();
    }
    GLUniform4f u_Color{this, "u_Color"};
};

// Gives each test a started renderer, a temporary home for the binary cache and a manager that
// holds just the empty deform shader. The manager is a global shared by the tests, so SetUp sets
// its state afresh and TearDown empties it.
class PermutationBuild : public StartedRenderer {
protected:
    void SetUp() override {
        StartedRenderer::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the code below would go on with no working renderer.
        if (HasFatalFailure()) return;
        home = std::make_unique<TemporaryHome>();
        ShaderKind = SHADERKIND_BUILTIN;
        gl_shaderManager._headers = GLSL_GenerateHeaders(GLSL_CurrentHeaderInputs());
        gl_shaderManager._driverVersionHash = GLSL_DriverHash(glConfig.rendererString, glConfig.versionString);
        // One of the tests changes the driver hash to force an invalidation, so both the hash and
        // this flag are set again for the next test.
        gl_shaderManager._shaderBinaryCacheInvalidated = false;
        // The tessellator outlives a renderer: a sprite drawn by an earlier
        // test would change the attributes these programs ask for.
        tess.vboVertexSprite = false;
        // The empty deform list has to take index 0, the index that most tests pass to
        // BuildPermutation. This holds because the manager's lookup starts out empty.
        ASSERT_EQ(gl_shaderManager.GetDeformShaderIndex(nullptr, 0), 0);
    }
    // The GL objects go first, while the renderer that owns their names is still up; the base
    // class comes last.
    void TearDown() override {
        program.DeletePermutations();
        gl_shaderManager.FreeAll();
        Cvar_SetString("r_deluxeMapping", nullptr);
        home.reset();
        StartedRenderer::TearDown();
    }
    std::unique_ptr<TemporaryHome> home;
    // Constructed together with the fixture, before SetUp runs.
    TestProgram program;
};

// Here a false result means that this call built nothing: it comes back for a permutation that
// already exists as well as for a forbidden combination of macros.
TEST_F(PermutationBuild, BuildsOnceAndRefusesInvalidBits) {
    ASSERT_TRUE(gl_shaderManager.BuildPermutation(&program, 0, 0));
    // Three macros give 2 * 2 * 2 = 8 records for one deform shader.
    ASSERT_EQ(program._permutations.size(), 8u);
    const GLShaderPermutation& built = program._permutations[0];
    GLint linked = 0;
    glGetProgramiv(built.program, GL_LINK_STATUS, &linked);
    EXPECT_TRUE(linked);
    EXPECT_NE(built.uniformLocations[program.u_Color.GetSlot()], -1);
    // The uniform store is counted in bytes: one vec4 of four floats is 16.
    EXPECT_EQ(built.uniformValues.size(), 16u);
    EXPECT_EQ(glGetAttribLocation(built.program, "attr_Position"), 0);
    EXPECT_EQ(built.attribs, VATTR_POSITION);

    EXPECT_FALSE(gl_shaderManager.BuildPermutation(&program, 0, 0));
    // Skinning with animation: no GL object at all.
    EXPECT_FALSE(gl_shaderManager.BuildPermutation(&program, 0x3, 0));
    EXPECT_EQ(program._permutations[3].program, 0u);
}

TEST_F(PermutationBuild, DisabledFeaturesAreSkippedWithoutCompiling) {
    Cvar_SetString("r_deluxeMapping", "0");
    // The cvar is set and registered ahead of the build, which decides by its value whether the
    // permutation is skipped.
    R_Register();
    ASSERT_TRUE(gl_shaderManager.BuildPermutation(&program, 0x4, 0));
    const GLShaderPermutation& record = program._permutations[4];
    EXPECT_TRUE(record.skipped);
    // A skipped record still owns a program name, though nothing was compiled for it. A nonzero
    // program therefore does not prove that the record can draw; the skipped flag has to be looked
    // at.
    EXPECT_NE(record.program, 0u);
    EXPECT_EQ(record.vertexShader, 0u);
    EXPECT_TRUE(record.uniformLocations.empty());
}

// A record's index is its macro bits plus 8 times the deform index, so bits 0x2 with deform shader
// 1 land at 2 + 8 = 10. The vertex shader is compiled into the base record at 2 and linked from
// there.
TEST_F(PermutationBuild, DeformedPermutationsReuseTheirBaseShaders) {
    deformStage_t wave = SineWave();
    int index = gl_shaderManager.GetDeformShaderIndex(&wave, 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(gl_shaderManager.GetDeformShaderIndex(&wave, 1), 1);
    // Two shaders: the empty one from SetUp and the wave. Asking for the wave a second time found
    // the first one by its text.
    EXPECT_EQ(gl_shaderManager._deformShaders.size(), 2u);

    ASSERT_TRUE(gl_shaderManager.BuildPermutation(&program, 0x2, index));
    EXPECT_EQ(program._permutations.size(), 16u);
    // These references are taken after the build, since the build has just grown the array from 8
    // to 16 records.
    const GLShaderPermutation& deformed = program._permutations[0x2 + 8];
    const GLShaderPermutation& base = program._permutations[0x2];
    GLint linked = 0;
    glGetProgramiv(deformed.program, GL_LINK_STATUS, &linked);
    EXPECT_TRUE(linked);
    EXPECT_NE(base.vertexShader, 0u);
    // The base record lends its compiled shaders but is not linked itself, so its program stays 0
    // until someone asks for that permutation.
    EXPECT_EQ(base.program, 0u);
    EXPECT_EQ(deformed.vertexShader, 0u);
    GLuint attached[3];
    GLsizei count = 0;
    glGetAttachedShaders(deformed.program, 3, &count, attached);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(attached[0], base.vertexShader);
    EXPECT_EQ(attached[1], gl_shaderManager._deformShaders[1]);
}

TEST_F(PermutationBuild, ASecondBuildLinksFromTheBinaryCache) {
    if (!glConfig2.getProgramBinaryAvailable) GTEST_SKIP() << "the driver has no program binaries";
    ASSERT_TRUE(gl_shaderManager.BuildPermutation(&program, 0x1, 0));
    // The file name ends in the permutation index, here 1 for skinning.
    std::string file = TestSupport::ReadWholeFile(home->dir.Join("glsl/testProgram/testProgram_1.bin"));
    ASSERT_GT(file.size(), 60u);

    // A new object of the same name finds the same cache file but has no records of its own. Its
    // vertex shader staying 0 shows that the program came from the file.
    TestProgram again;
    ASSERT_TRUE(gl_shaderManager.BuildPermutation(&again, 0x1, 0));
    const GLShaderPermutation& record = again._permutations[1];
    EXPECT_EQ(record.vertexShader, 0u) << "compiled instead of loaded";
    GLint linked = 0;
    glGetProgramiv(record.program, GL_LINK_STATUS, &linked);
    EXPECT_TRUE(linked);
    // TearDown knows only the fixture's program, so what the local objects built has to be deleted
    // here.
    glDeleteProgram(record.program);

    // Another driver: the cache is invalidated and the build compiles.
    gl_shaderManager._driverVersionHash ^= 1;
    TestProgram third;
    LogCapture log;
    ASSERT_TRUE(gl_shaderManager.BuildPermutation(&third, 0x1, 0));
    EXPECT_TRUE(log.Has("Invalidating shader binary cache")) << log.Text();
    EXPECT_NE(third._permutations[1].vertexShader, 0u);
    third.DeletePermutations();
}

TEST_F(PermutationBuild, CompileErrorsListTheSourceAndThrow) {
    TestProgram broken("broken");
    // Replaces the text after construction; the fragment text stays valid, so the error can only
    // come from the vertex stage.
    broken._vertexShaderText = "void main() { this is not GLSL }\n";
    LogCapture log;
    std::string message;
    try {
        gl_shaderManager.BuildPermutation(&broken, 0, 0);
    } catch (const ShaderException& e) {
        // If nothing is thrown the message stays empty and the comparison below fails.
        message = e.what();
    }
    EXPECT_EQ(message, "Couldn't compile vertex shader: broken");
    EXPECT_TRUE(log.Has("Source for shader program broken:\n   0: #version")) << log.Text();
    EXPECT_TRUE(log.Has("Compile log:")) << log.Text();
    EXPECT_TRUE(broken._permutations[0].uniformLocations.empty());
    // The throw leaves the record behind, and glDeleteProgram ignores a name of 0, so this works
    // whether or not a program had been created.
    glDeleteProgram(broken._permutations[0].program);
}

} // namespace

namespace {

TEST_F(PermutationBuild, BindingBuildsOnFirstUseAndRefusesWhatCannotDraw) {
    // Several bases bring their own SetMacro, so the call goes through a reference to the one that
    // is meant.
    auto& skinning = static_cast<GLCompileMacro_USE_VERTEX_SKINNING&>(program);
    auto& animation = static_cast<GLCompileMacro_USE_VERTEX_ANIMATION&>(program);
    auto& deluxe = static_cast<GLCompileMacro_USE_DELUXE_MAPPING&>(program);
    animation.SetMacro(true);
    // Bits above the macro count do not change the index.
    program._activeMacros |= 0x100;
    program.BindProgram(0);
    // The active bits are 0x102; keeping the three macro bits, 0x7, leaves index 0x2.
    ASSERT_EQ(program._currentPermutation, &program._permutations[0x2]);
    EXPECT_EQ(glstate.currentProgram, program._currentPermutation);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), program._permutations[0x2].program);

    // The attributes of the program and of its active macros, exactly.
    R_BindVBO(trBuffers.unitCubeVBO);
    // Comes after R_BindVBO because vertex pointers refer to the buffer bound when they are set.
    // POSITION is the program's own attribute, while POSITION2 and QTANGENT2 are added by the
    // animation macro.
    program.SetRequiredVertexPointers();
    EXPECT_EQ(glstate.attribArraysEnabled, VATTR_POSITION | VATTR_POSITION2 | VATTR_QTANGENT2);

    // The first case is a combination that can never be built, the second a permutation skipped
    // because its cvar is off. Both must end in the same exception, whose text lists the active
    // macros, each followed by a blank.
    const struct {
        bool skin, anim, deluxeOn;
        const char* cvarDeluxe;
        std::string message;
    } refused[] = {
        {true, true, false, "1", "Invalid shader configuration: shader = 'testProgram', macros = "
                                 "'USE_VERTEX_SKINNING USE_VERTEX_ANIMATION '"},
        {false, false, true, "0", "Invalid shader configuration: shader = 'testProgram', macros = "
                                  "'USE_DELUXE_MAPPING '"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        Cvar_SetString("r_deluxeMapping", c.cvarDeluxe);
        R_Register();
        // The macros stay set on the program from one case to the next, so all three are written
        // each time.
        skinning.SetMacro(c.skin);
        animation.SetMacro(c.anim);
        deluxe.SetMacro(c.deluxeOn);
        std::string message;
        try {
            program.BindProgram(0);
        } catch (const ShaderException& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        // Twice: a skipped record stays refused, never bound.
        EXPECT_THROW(program.BindProgram(0), ShaderException);
        // A refused bind leaves the earlier permutation current.
        EXPECT_EQ(program._currentPermutation, &program._permutations[0x2]);
    }
}

} // namespace

namespace {

// Runs two rounds to show that FreeAll leaves the manager fit for use again, not just empty.
TEST_F(PermutationBuild, ResettingTwiceLeavesNoGLObject) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // SetUp made the empty deform shader for the first round; FreeAll removed it, so the
        // second round has to ask for it again before building.
        if (gl_shaderManager._deformShaders.empty()) ASSERT_EQ(gl_shaderManager.GetDeformShaderIndex(nullptr, 0), 0);
        gl_shaderManager._shaders.push_back(std::make_unique<TestProgram>());
        GLShader* owned = gl_shaderManager._shaders.back().get();
        ASSERT_TRUE(gl_shaderManager.BuildPermutation(owned, 0, 0));
        ASSERT_TRUE(gl_shaderManager.BuildPermutation(owned, 0x2, 0));
        // GL merely marks a program for deletion while it is in use, and glIsProgram stays true
        // for it. With one bound here, the checks below pass only if FreeAll also unbinds it.
        owned->BindProgram(0);
        // The names are copied out because FreeAll destroys the manager's shaders, after which the
        // owned pointer must not be used.
        std::vector<GLuint> programs, shaders = gl_shaderManager._deformShaders;
        for (const GLShaderPermutation& p : owned->_permutations) {
            if (p.program) programs.push_back(p.program);
            if (p.vertexShader) shaders.push_back(p.vertexShader);
            if (p.fragmentShader) shaders.push_back(p.fragmentShader);
        }
        ASSERT_EQ(programs.size(), 2u);
        gl_shaderManager.FreeAll();
        for (GLuint name : programs) EXPECT_FALSE(glIsProgram(name)) << name;
        for (GLuint name : shaders) EXPECT_FALSE(glIsShader(name)) << name;
        EXPECT_TRUE(gl_shaderManager._shaders.empty());
        EXPECT_TRUE(gl_shaderManager._deformShaderLookup.empty());
        EXPECT_EQ(gl_shaderManager._totalBuildTime, 0);
        EXPECT_EQ(glstate.currentProgram, nullptr);
    }
}

TEST_F(PermutationBuild, InfoLogsOfEveryKind) {
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    GLuint linkedProgram = glCreateProgram();
    LogCapture log;
    // Nothing compiled yet: an empty log, and no newline after the label.
    GLShaderManager::WarnInfoLog(shader);
    GLShaderManager::WarnInfoLog(linkedProgram);
    // A name that belongs to neither a shader nor a program takes the third path.
    GLShaderManager::WarnInfoLog(0xFFFFFF);
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u) << log.Text();
    EXPECT_EQ(lines[0], "^3Warn: Compile log:");
    EXPECT_EQ(lines[1], "^3Warn: Link log:");
    EXPECT_EQ(lines[2], "^3Warn: object is not a shader or program\n");
    glDeleteShader(shader);
    glDeleteProgram(linkedProgram);
}

} // namespace

namespace {

// Goes through 5 types times 6 wave functions. Indices are handed out in order from 1, as 0 is the
// empty shader, so an index equal to expected is a new shader and a lower one is a reuse. The
// first step gets 1 and moves expected to 2.
TEST_F(PermutationBuild, EveryStepKindCompilesOnceAndLinks) {
    int expected = 1;
    for (int type = 1; type <= 5; ++type) {
        for (int wave = 1; wave <= 6; ++wave) {
            SCOPED_TRACE(Str::Format("type %d wave %d", type, wave));
            deformStage_t step{};
            step.deformation = type;
            step.waveFunc = wave;
            step.amplitude = 1.0f;
            step.frequency = 0.5f;
            // Speed and vector change with the wave so that bulge and move steps differ in text as
            // well.
            step.bulgeSpeed = 10.0f * wave;
            step.moveVector[0] = static_cast<float>(wave);
            // If the call throws, -1 remains and the two checks after it add no second failure.
            int index = -1;
            EXPECT_NO_THROW(index = gl_shaderManager.GetDeformShaderIndex(&step, 1));
            // Normal, bulge and rotgrow steps ignore the wave function.
            if (index == expected) ++expected;
            EXPECT_LT(index, expected);
        }
    }
    EXPECT_EQ(static_cast<int>(gl_shaderManager._deformShaders.size()), expected);
    // The last one linked into a program.
    EXPECT_TRUE(gl_shaderManager.BuildPermutation(&program, 0, expected - 1));
}

} // namespace
