// Materials over the real image registry: images come from files in a
// package, built-in images from the registry's own records.
#include "engine/renderer/materials/tr_shader_registry_services.h"

#include <gtest/gtest.h>

#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/MaterialTestSupport.h"
#include "engine/renderer/materials/tr_shader.h"
#include "support/ImageWriter.h"

namespace {

// Runs the material code over the real image registry instead of fake images, so every test can
// compare the image pointers held by stages with actual registry records. The registry and its
// file access are shared by the whole process, which is why SetUp starts from an empty registry
// and TearDown puts the earlier file access back.
class MaterialRegistryServicesTest : public MaterialTest::MaterialFixture {
protected:
    void SetUp() override {
        MaterialFixture::SetUp();
        // Image::Files() returns a reference to shared state, so the old value has to be copied
        // before the next line overwrites it.
        savedFiles_ = Image::Files();
        Image::Files() = Image::EngineFiles();
        // The registry is emptied before the built-in images are made. Clearing it afterwards
        // would remove the records that builtins_ points to.
        Image::ClearImages();
        R_CreateBuiltinImages(BuiltinSettings(), builtins_);
        // Comes after MaterialFixture::SetUp so that the registry's services are the ones in force
        // when a test starts the materials.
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
        // Both pictures are 4 texels wide, the width the tests check later. Having one PNG and one
        // TGA means that a lookup without an extension has to find more than one file format.
        std::string png = TestSupport::PngFile(TestSupport::Solid(4, 4, 200, 10, 10, 255));
        std::string tga = TestSupport::TgaFile(TestSupport::Solid(4, 4, 10, 200, 10, 128));
        StartWithFiles({{"scripts/test.shader", script},
                        {"textures/base/wall.png", png},
                        {"textures/base/floor.tga", tga}});
    }
    // The name without extension of a record in the registry; "" when the
    // pointer is no record of it.
    static std::string RecordName(const image_t* image) {
        // Compares addresses only and never reads through the argument, so a null or unrelated
        // pointer is harmless and falls through to "". Records keep their extension:
        // "textures/base/wall.png" comes back as "textures/base/wall", which lets the tests ignore
        // which format was loaded.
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
    // The three scripted materials name their picture with an extension, without one, and with a
    // file that is not in the package. The last must turn the whole material into a default one,
    // not just leave its stage empty.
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
        // A default material has no picture of its own to compare, so the stage checks below are
        // skipped for it.
        if (!c.image) {
            EXPECT_TRUE(sh->defaultShader);
            continue;
        }
        EXPECT_FALSE(sh->defaultShader);
        const image_t* image = Stage(sh, 0).bundle[0].image[0];
        EXPECT_EQ(RecordName(image), c.image);
        // A null image has already failed the name check above as "". The guard keeps that failure
        // from becoming a crash.
        if (image) EXPECT_EQ(image->width, 4);
    }
}

TEST_F(MaterialRegistryServicesTest, DefaultMaterialUsesTheBuiltinDefaultImage) {
    StartWithImages("");
    // Without these two assertions the comparison below could pass with null on both sides.
    ASSERT_TRUE(builtins_.defaultImage);
    ASSERT_TRUE(trShaders.defaultShader);
    EXPECT_EQ(Stage(trShaders.defaultShader, 0).bundle[0].image[0], builtins_.defaultImage);
    MaterialServices& s = R_RegistryMaterialServices();
    // Built-in images are asked for by their underscore name, and an unknown name gives null
    // rather than the default image.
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
    // The extension asked for does not have to match the file: "wall.jpg" exists because
    // "wall.png" does. The whole name must match, though, so the prefix "wal" is not found.
    for (const Case& c : cases)
        EXPECT_EQ(R_RegistryMaterialServices().ImageFileExists(c.name), c.exists) << c.name;
}

// The base and map packages as the build lays them out: the scripts with
// the pictures generated beside them.
TEST_F(MaterialRegistryServicesTest, BasePackageMaterialsFindEveryPicture) {
    // The packages are read from the build directory, so they must have been built before this
    // test runs. The search path is set first because RefreshPaks and FindPakLatest depend on it.
    FS::SetPakSearchPaths({std::string(ORVANE_BINARY_DIR) + "/pkg"});
    FS::RefreshPaks();
    for (const char* name : {"korvessa", "map-plaza"}) {
        const FS::PakInfo* pak = FS::FindPakLatest(name);
        ASSERT_TRUE(pak) << name;
        FS::LoadPak(*pak);
    }
    // Called directly, without a script written by the test, because the scripts come from the
    // packages just loaded. Starting the materials before LoadPak would leave them without those
    // scripts.
    R_InitShaders();
    // A stage can hold several pictures, so each row names both a stage and a bundle: stage 0 of
    // wall_stone has the "_d" picture in bundle 0 and the "_n" picture in bundle 1.
    const struct {
        const char* material;
        int stage, bundle;
        const char* image;
    } cases[] = {
        {"textures/korvessa/wall_stone", 0, 0, "textures/korvessa/wall_stone_d"},
        {"textures/korvessa/wall_stone", 0, 1, "textures/korvessa/wall_stone_n"},
        {"textures/korvessa/wall_metal", 1, 0, "textures/korvessa/wall_metal"},
        {"textures/korvessa/floor_tiles", 0, 0, "textures/korvessa/floor_tiles_d"},
        {"textures/korvessa/floor_grate", 0, 0, "textures/korvessa/floor_grate"},
        {"textures/korvessa/sky_dusk", 0, 0, "textures/korvessa/clouds"},
        {"textures/korvessa/light_panel", 1, 0, "textures/korvessa/light_panel_glow"},
        {"textures/korvessa/screen", 1, 0, "textures/korvessa/scanlines"},
        {"textures/solid", 0, 1, "textures/korvessa/wall_stone_n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.material);
        shader_t* sh = Find(c.material);
        ASSERT_FALSE(sh->defaultShader);
        const image_t* image = Stage(sh, c.stage).bundle[c.bundle].image[0];
        EXPECT_EQ(RecordName(image), c.image);
        // Walls and floors at 256 texels, the effects at 64.
        bool surface = std::string(c.image).find("wall_") != std::string::npos ||
                       std::string(c.image).find("floor_tiles") != std::string::npos;
        // The size follows from the picture's name, not the material's: "wall_metal" contains
        // "wall_" and must be 256 wide, while "floor_grate" matches neither pattern and must be
        // 64.
        if (image) EXPECT_EQ(image->width, surface ? 256 : 64);
    }
    // The client's and the game module's pictures and the map's own materials.
    for (const char* name : {"gfx/2d/bigchars", "white", "console", "gfx/crosshair"})
        EXPECT_FALSE(R_FindShader(name, SHADER_2D, 0)->defaultShader) << name;
    for (const char* name : {"textures/floor", "textures/ceiling", "textures/fog", "textures/curve", "textures/wall",
                             "models/player/body", "models/testbox"})
        EXPECT_FALSE(Find(name)->defaultShader) << name;
    EXPECT_GT(Find("textures/fog")->fogParms.depthForOpaque, 0);
    const shader_t* screen = Find("textures/korvessa/screen");
    // The animation frames sit in one bundle in order. The array counts from 0 and the file names
    // from 1, so image[0] is "screen_1" and image[2] is "screen_3".
    for (int frame = 0; frame < 3; frame++)
        EXPECT_EQ(RecordName(Stage(screen, 0).bundle[0].image[frame]),
                  "textures/korvessa/screen_" + std::to_string(frame + 1));
    const shader_t* sky = Find("textures/korvessa/sky_dusk");
    // The next line reads through the pointer, so a sky without an outer box has to end the test
    // here.
    ASSERT_TRUE(sky->sky.outerbox);
    EXPECT_EQ(sky->sky.outerbox->type, IMAGE_TARGET_CUBE_MAP);
    // The renderer's own materials come from the package too.
    for (const char* name : {"flareShader", "sun", "lights/defaultPointLight", "lights/defaultProjectedLight",
                             "lights/defaultDynamicLight"})
        EXPECT_FALSE(Find(name, SHADER_LIGHT)->defaultShader) << name;
    const shader_t* light = Find("lights/defaultPointLight", SHADER_LIGHT);
    ASSERT_EQ(light->numStages, 2);
    EXPECT_EQ(RecordName(Stage(light, 0).bundle[0].image[0]), "lights/squarelight1a");
    EXPECT_EQ(RecordName(Stage(light, 1).bundle[0].image[0]), "lights/korvessa/round");
    // Checked last so that it covers the start-up and all the lookups above. A warning fails the
    // test even if every material checked was found, and the log is printed to show which one it
    // was.
    EXPECT_FALSE(log.Has("Warn")) << log.Text();
}

} // namespace
