// The material console commands: "shaderlist" with its columns, filter and
// order, and "shaderexp".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/Command.h"
#include "engine/renderer/materials/MaterialTestSupport.h"
#include "support/CommandOutput.h"

namespace {

using MaterialTest::MaterialFixture;

// The renderer's start adds the commands; here the fixture does.
class MaterialCommands : public MaterialFixture {
protected:
    // The base goes first, as it prepares the log and the images. The casts name the form of each
    // function that takes no parameters, the one the command system can call and the one the
    // legacy test calls directly.
    void SetUp() override {
        MaterialFixture::SetUp();
        Cmd_AddCallbackCommand("shaderlist", static_cast<void (*)()>(&R_ShaderList_f));
        Cmd_AddCallbackCommand("shaderexp", static_cast<void (*)()>(&R_ShaderExp_f));
    }
    void TearDown() override {
        // The commands are taken out again before the base shuts down, so the next SetUp can add
        // them afresh.
        Cmd_RemoveCallbackCommand("shaderlist");
        Cmd_RemoveCallbackCommand("shaderexp");
        MaterialFixture::TearDown();
    }
    // Runs a console command and returns only the lines it logged. Earlier output, such as
    // warnings from parsing the scripts, is cut off by the count taken first.
    std::vector<std::string> Run(const std::string& command) {
        size_t before = log.Lines().size();
        TestSupport::RunCommand(command);
        // The lines are copied once, so that begin() and end() below belong to the same vector.
        std::vector<std::string> lines = log.Lines();
        return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
    }
};

TEST_F(MaterialCommands, ShaderList) {
    // "w", "n" and "g" are the images named by the scripts. "textures/plain" has an image but no
    // script, so it becomes a material made from the picture alone.
    for (const char* name : {"w", "n", "g", "textures/plain"}) images.AddFile(name);
    StartWith("textures/wall\n{\ndiffuseMap w\nnormalMap n\n}\n"
              "textures/glass\n{\n{\nmap g\nblendfunc add\n}\n}\n"
              "textures/odd\n{\nsort 7.5\n{\nmap g\n}\n}\n");
    // The order of these calls is the order of the unsorted listing. "textures/missing" has
    // neither script nor image and is therefore marked as defaulted.
    Find("textures/wall", SHADER_3D_STATIC);
    Find("textures/glass", SHADER_2D);
    RE_RegisterShader("textures/missing", 0);
    Find("textures/plain", SHADER_3D_DYNAMIC);
    Find("textures/odd", SHADER_2D);
    Find("other", SHADER_2D);

    // The columns are kind, lighting, sort name, image flag and name. A sort of 7.5 has no name,
    // so that column stays blank for "textures/odd".
    const std::vector<std::string> registration = {
        "-----------------------",
        "3D_S lighting_PHONG SS_OPAQUE           IA : textures/wall",
        "2D                  SS_BLEND0              : textures/glass",
        "2D                  SS_FOG                 : textures/missing (DEFAULTED)",
        "3D_D                SS_OPAQUE           IA : textures/plain",
        "2D                                         : textures/odd",
        "5 total shaders",
        "------------------",
    };
    EXPECT_EQ(registration, Run("shaderlist \"textures/*\""));

    // Ordered by sort value, "textures/odd" with 7.5 comes between the opaque and the fog
    // materials. The two opaque ones keep their registration order.
    const std::vector<std::string> sorted = {
        "-----------------------",
        "3D_S lighting_PHONG SS_OPAQUE           IA : textures/wall",
        "3D_D                SS_OPAQUE           IA : textures/plain",
        "2D                                         : textures/odd",
        "2D                  SS_FOG                 : textures/missing (DEFAULTED)",
        "2D                  SS_BLEND0              : textures/glass",
        "5 total shaders",
        "------------------",
    };
    // The filter ignores case, and the second argument asks for sorted output.
    EXPECT_EQ(sorted, Run("shaderlist \"TEXTURES/*\" x"));

    // Unquoted, "/*" opens a console comment: the filter is just the prefix.
    EXPECT_EQ(registration, Run("shaderlist textures/*"));

    std::vector<std::string> all = Run("shaderlist");
    // The three extra lines are the opening rule, the total and the closing rule. The total is
    // thus the second line from the end, as checked below.
    EXPECT_EQ(static_cast<size_t>(trShaders.numShaders) + 3, all.size());
    EXPECT_EQ("3D_D                SS_OPAQUE           IA : <default>", all[1]);
    EXPECT_EQ(std::to_string(trShaders.numShaders) + " total shaders", all[all.size() - 2]);
}

TEST_F(MaterialCommands, ShaderExp) {
    StartWith("table ramp { { 0 10 } }\n");
    // Five operations are the three numbers, the multiplication and the addition; the product is
    // taken first, 1 + 6 = 7.
    const std::vector<std::string> sum = {"-----------------------", "5 total ops", "7.000000 result",
                                          "------------------"};
    EXPECT_EQ(sum, Run("shaderexp 1 + 2 * 3"));
    // Two operations: the number and the table lookup. Position 0.25 in a table of two values is
    // 0.25 * 2 = 0.5, halfway between 0 and 10, so the result is 5.
    const std::vector<std::string> table = {"-----------------------", "2 total ops", "5.000000 result",
                                            "------------------"};
    EXPECT_EQ(table, Run("shaderexp ramp[0.25]"));
    // The missing operand is noticed only during evaluation. Both operations are therefore counted
    // before the warning, and the result is the default of 0.
    const std::vector<std::string> short_ = {"-----------------------", "2 total ops",
                                             "^3Warn: shader dummy has numOps < 2 for binary operator +",
                                             "0.000000 result", "------------------"};
    EXPECT_EQ(short_, Run("shaderexp 1 +"));
    // Here the parser rejects the surplus bracket, so its warning comes before the count. The
    // three operations stored so far are still reported, but the result is the default.
    const std::vector<std::string> bad = {"-----------------------",
                                          "^3Warn: invalid infix expression in shader 'dummy'", "3 total ops",
                                          "0.000000 result", "------------------"};
    EXPECT_EQ(bad, Run("shaderexp ( 1 + 2 ) )"));
}

TEST_F(MaterialCommands, LegacyFormsReadTheCurrentArguments) {
    StartWith("");
    // The functions without parameters read the current command arguments, which are global state.
    // They are saved before being replaced and restored before the checks, so a failing assertion
    // cannot leave them changed.
    Cmd::SaveCurrentArgs();
    Cmd::SetCurrentArgs(Cmd::Args("shaderexp 2 * 4"));
    size_t before = log.Lines().size();
    R_ShaderExp_f();
    Cmd::SetCurrentArgs(Cmd::Args("shaderlist <default>"));
    R_ShaderList_f();
    Cmd::RestoreCurrentArgs();
    std::vector<std::string> lines = log.Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    // Four lines come from shaderexp and five from shaderlist: the opening rule, two materials,
    // the total and the closing rule. The total is therefore at index 4 + 3 = 7.
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ("8.000000 result", lines[2]);
    EXPECT_EQ("2 total shaders", lines[7]) << "<default> and <default>$depth";
}

// StartWith is not called, so no material exists yet. The list must cope with an empty table, and
// an expression must still be evaluated.
TEST_F(MaterialCommands, WorkBeforeTheRendererStarts) {
    const std::vector<std::string> empty = {"-----------------------", "0 total shaders", "------------------"};
    EXPECT_EQ(empty, Run("shaderlist"));
    EXPECT_EQ("3.000000 result", Run("shaderexp 1 + 2")[2]);
}

} // namespace
