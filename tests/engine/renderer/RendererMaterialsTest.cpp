// The started renderer's materials: loaded at registration over the image
// registry, reached through the export table, forgotten at shutdown.
#include <GL/glew.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/Command.h"
#include "engine/core/Hunk.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/MaterialProbe.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/materials/tr_shader_registry_services.h"
#include "support/ImageWriter.h"
#include "support/PakWriter.h"

namespace {

// The deform step of "deformVertexes wave 4 sin 1 2 0.5 0.25".
deformStage_t WavyStep() {
    deformStage_t wave{};
    wave.deformation = 1;
    wave.waveFunc = 1;
    wave.base = 1;
    wave.amplitude = 2;
    wave.phase = 0.5f;
    wave.frequency = 0.25f;
    wave.deformationSpread = 0.25f;
    return wave;
}

class RendererMaterialsTest : public PakFilesRenderer {
protected:
    void SetUp() override {
        std::string png = TestSupport::PngFile(TestSupport::Solid(4, 4, 200, 10, 10, 255));
        StartWith("probe", {{"textures/probe/red.png", png}, {"scripts/probe.shader", deformScript}}, 32 << 20);
    }
    static constexpr const char* deformScript =
        "textures/probe/wavy\n{\n  deformVertexes wave 4 sin 1 2 0.5 0.25\n  deformVertexes flare 8\n"
        "  {\n    map textures/probe/red.png\n  }\n  {\n    map textures/probe/red.png\n    blendfunc add\n  }\n}\n"
        "textures/probe/wavy_too\n{\n  deform wave 4 sin 1 2 0.5 0.25\n  {\n    map textures/probe/red.png\n  }\n}\n"
        "textures/probe/bulgy\n{\n  deformVertexes bulge 3 5 7\n  {\n    map textures/probe/red.png\n  }\n}\n"
        "textures/probe/skyonly\n{\n  skyparms - 512 -\n}\n";
};

TEST_F(RendererMaterialsTest, ExportsReachTheMaterialsOfTheStartedRenderer) {
    EXPECT_EQ(R_GetMaterialServices(), &R_RegistryMaterialServices());
    // No image of the name exists: the default material, handle 0.
    EXPECT_EQ(re->RegisterShader("textures/none/here", 0), 0);

    // The packaged image, found through the registry: a material of its own.
    qhandle_t handle = re->RegisterShader("textures/probe/red", 0);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(re->RegisterShader("textures/probe/red.png", 0), handle);
    ASSERT_TRUE(re->GetShaderByHandle(handle));
    EXPECT_NE(re->GetShaderByHandle(handle), re->GetShaderByHandle(0));

    re->Shutdown(true);
    // Forgotten with the renderer: nothing reaches the material parser.
    EXPECT_EQ(re->RegisterShader("textures/probe/red", 0), 0);
    EXPECT_EQ(re->GetShaderByHandle(handle), nullptr);
}

// Materials with vertex deforms get the deform program of their steps: one
// per distinct list of steps, each built from the parsed values.
TEST_F(RendererMaterialsTest, DeformsReachTheirStagesAsDeformPrograms) {
    // What the GLSL start-up provides.
    int kind = ShaderKind;
    ShaderKind = SHADERKIND_BUILTIN;
    gl_shaderManager._headers = GLSL_GenerateHeaders(GLSL_CurrentHeaderInputs());
    LogCapture log;
    auto stages = [&](const char* name) {
        return MaterialProbe::StageDeformIndexes(re->GetShaderByHandle(re->RegisterShader(name, 0)));
    };
    std::vector<int> wavy = stages("textures/probe/wavy");
    ASSERT_EQ(wavy.size(), 2u);
    EXPECT_GT(wavy[0], 0);
    EXPECT_EQ(wavy[1], wavy[0]);
    // The same steps, written with the short keyword and without the flare,
    // which is no vertex step: the same program.
    EXPECT_EQ(stages("textures/probe/wavy_too"), std::vector<int>{wavy[0]});
    std::vector<int> bulgy = stages("textures/probe/bulgy");
    ASSERT_EQ(bulgy.size(), 1u);
    EXPECT_GT(bulgy[0], 0);
    EXPECT_NE(bulgy[0], wavy[0]);
    EXPECT_EQ(stages("textures/probe/red"), std::vector<int>{0});

    // The program of the wave is the one of the parsed values.
    deformStage_t wave = WavyStep();
    EXPECT_EQ(gl_shaderManager.GetDeformShaderIndex(&wave, 1), wavy[0]);
    deformStage_t bulge{};
    bulge.deformation = 3;
    bulge.bulgeWidth = 3;
    bulge.bulgeHeight = 5;
    bulge.bulgeSpeed = 7;
    EXPECT_EQ(gl_shaderManager.GetDeformShaderIndex(&bulge, 1), bulgy[0]);
    EXPECT_FALSE(log.Has("deform program not built")) << log.Text();
    gl_shaderManager.FreeAll();
    ShaderKind = kind;
}

// "glsl_restart" hands deform programs out anew: every material takes the
// index of its own steps, never one that now means another material's.
TEST_F(RendererMaterialsTest, DeformIndexesFollowARestart) {
    auto stages = [&](const char* name) {
        return MaterialProbe::StageDeformIndexes(re->GetShaderByHandle(re->RegisterShader(name, 0)));
    };
    std::vector<int> wavy = stages("textures/probe/wavy_too");
    ASSERT_EQ(wavy.size(), 1u);
    ASSERT_GT(wavy[0], 0);
    Cmd::ExecuteCommand("glsl_restart");
    std::vector<int> bulgy = stages("textures/probe/bulgy");
    ASSERT_EQ(bulgy.size(), 1u);
    EXPECT_GT(bulgy[0], 0);
    wavy = stages("textures/probe/wavy_too");
    EXPECT_GT(wavy[0], 0);
    EXPECT_NE(bulgy[0], wavy[0]);
    deformStage_t wave = WavyStep();
    EXPECT_EQ(gl_shaderManager.GetDeformShaderIndex(&wave, 1), wavy[0]);
}

// Textures the game module hands over become 2D materials of their own,
// named in sequence; their sizes are read back through the material.
TEST_F(RendererMaterialsTest, GeneratedTexturesAndTheirSizes) {
    std::vector<uint8_t> pixels(2 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 9 + 1);
    qhandle_t first = re->GenerateTexture(pixels.data(), 2, 3);
    qhandle_t second = re->GenerateTexture(pixels.data(), 2, 3);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, first);
    std::string name = MaterialProbe::Name(re->GetShaderByHandle(first));
    ASSERT_EQ(name.compare(0, 6, "rocket"), 0) << name;
    EXPECT_EQ(MaterialProbe::Name(re->GetShaderByHandle(second)), "rocket" + std::to_string(std::stoi(name.substr(6)) + 1));

    int width = -1, height = -1;
    re->GetTextureSize(second, &width, &height);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 3);
    re->GetTextureSize(second, nullptr, &height);

    image_t* image = R_FindImage(name.c_str());
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> texels(pixels.size());
    glBindTexture(GL_TEXTURE_2D, image->texnum);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(texels, pixels);

    LogCapture log;
    width = height = -1;
    re->GetTextureSize(re->RegisterShader("textures/probe/skyonly", 0), &width, &height);
    EXPECT_TRUE(log.Has("RE_GetTextureSize: shader textures/probe/skyonly is missing base image")) << log.Text();
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(re->GenerateTexture(pixels.data(), 0, 3), 0);
    EXPECT_EQ(re->GenerateTexture(pixels.data(), 2, 70000), 0);
    EXPECT_TRUE(log.Has("RE_GenerateTexture: bad size 2x70000")) << log.Text();
}

} // namespace
