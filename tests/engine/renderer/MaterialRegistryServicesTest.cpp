// Materials over the real image registry: images come from files in a
// package, built-in images from the registry's own records.
#include "engine/renderer/tr_shader_registry_services.h"

#include <gtest/gtest.h>

#include "MaterialTestSupport.h"
#include "engine/renderer/tr_image_registry.h"
#include "support/ImageWriter.h"

namespace {

class MaterialRegistryServicesTest : public MaterialTest::MaterialFixture {
protected:
    void SetUp() override {
        MaterialFixture::SetUp();
        savedFiles_ = Image::Files();
        Image::Files() = Image::EngineFiles();
        Image::ClearImages();
        R_CreateBuiltinImages(BuiltinSettings(), builtins_);
        R_SetMaterialServices(&R_RegistryMaterialServices());
    }
    void TearDown() override {
        MaterialFixture::TearDown();
        Image::ClearImages();
        Image::Files() = savedFiles_;
    }
    // A package with the script and a 4 x 4 PNG "textures/base/wall.png"
    // and TGA "textures/base/floor.tga", then the material start-up.
    void StartWithImages(const std::string& script) {
        std::string png = TestSupport::PngFile(TestSupport::Solid(4, 4, 200, 10, 10, 255));
        std::string tga = TestSupport::TgaFile(TestSupport::Solid(4, 4, 10, 200, 10, 128));
        StartWithFiles({{"scripts/test.shader", script},
                        {"textures/base/wall.png", png},
                        {"textures/base/floor.tga", tga}});
    }
    // The name without extension of a record in the registry; "" when the
    // pointer is no record of it.
    static std::string RecordName(const image_t* image) {
        for (const auto& record : Image::Images().list) {
            if (record.get() != image) continue;
            char stripped[MAX_QPATH];
            COM_StripExtension(record->name, stripped);
            return stripped;
        }
        return "";
    }

    BuiltinImages builtins_{};
    Image::FileAccess savedFiles_;
};

TEST_F(MaterialRegistryServicesTest, StageImagesAreTheRegistryRecordsOrTheDefault) {
    StartWithImages("textures/base/wallmat\n{\n  {\n    map textures/base/wall.png\n  }\n}\n"
                    "textures/base/floormat\n{\n  {\n    map textures/base/floor\n  }\n}\n"
                    "textures/base/missingmat\n{\n  {\n    map textures/base/nothere.png\n  }\n}\n");
    struct Case {
        const char* material;
        const char* image; // the record the first stage holds; null: the default material
    } cases[] = {
        {"textures/base/wallmat", "textures/base/wall"},
        {"textures/base/floormat", "textures/base/floor"},
        // An implicit material of an image file in the package.
        {"textures/base/wall", "textures/base/wall"},
        {"textures/base/missingmat", nullptr},
        {"textures/base/nothere", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.material);
        shader_t* sh = Find(c.material);
        ASSERT_TRUE(sh);
        if (!c.image) {
            EXPECT_TRUE(sh->defaultShader);
            continue;
        }
        EXPECT_FALSE(sh->defaultShader);
        const image_t* image = Stage(sh, 0).bundle[0].image[0];
        EXPECT_EQ(RecordName(image), c.image);
        if (image) EXPECT_EQ(image->width, 4);
    }
}

TEST_F(MaterialRegistryServicesTest, DefaultMaterialUsesTheBuiltinDefaultImage) {
    StartWithImages("");
    ASSERT_TRUE(builtins_.defaultImage);
    ASSERT_TRUE(trShaders.defaultShader);
    EXPECT_EQ(Stage(trShaders.defaultShader, 0).bundle[0].image[0], builtins_.defaultImage);
    MaterialServices& s = R_RegistryMaterialServices();
    EXPECT_EQ(s.BuiltinImage("_white"), builtins_.whiteImage);
    EXPECT_EQ(s.BuiltinImage("_noSuchBuiltin"), nullptr);
}

TEST_F(MaterialRegistryServicesTest, FileExistsSeesPackagedImagesInAnyFormat) {
    StartWithImages("");
    struct Case {
        const char* name;
        bool exists;
    } cases[] = {
        {"textures/base/wall", true},     {"textures/base/wall.jpg", true}, {"textures/base/floor", true},
        {"textures/base/nothere", false}, {"textures/base/wal", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(R_RegistryMaterialServices().ImageFileExists(c.name), c.exists) << c.name;
}

} // namespace
