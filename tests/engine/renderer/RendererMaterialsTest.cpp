// The started renderer's materials: loaded at registration over the image
// registry, reached through the export table, forgotten at shutdown.
#include <vector>

#include <gtest/gtest.h>

#include "StartedRenderer.h"
#include "engine/core/Hunk.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/tr_image_registry.h"
#include "support/ImageWriter.h"
#include "support/PakWriter.h"
#include "engine/renderer/tr_shader_registry_services.h"

namespace {

class RendererMaterialsTest : public PackagedRenderer {
protected:
    void SetUp() override {
        std::string png = TestSupport::PngFile(TestSupport::Solid(4, 4, 200, 10, 10, 255));
        StartWith("probe", {{"textures/probe/red.png", png}}, 32 << 20);
    }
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

} // namespace
