// The image registry with a recording texture back end: look-up by name,
// reuse warnings, the lightmap shift, cube maps, and the upload's formats
// and the image list.
#include "engine/renderer/images/tr_image_registry.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include "engine/renderer/images/ImageTestSupport.h"
#include "support/ImageWriter.h"

namespace {

// One call of the upload hook. The texels are copied because the tests look at them after the call
// has returned. hasData tells an upload with a null picture list from one with texels.
struct UploadRecord {
    std::string name;
    int layers, levels;
    bool hasData;
    std::vector<std::string> level0; // level 0 of every layer, 4 x width x height bytes
};

// Swaps the registry's texture back end for one that numbers textures and records uploads, so no
// GL context is needed.
class ImageRegistryTest : public ImageTest::ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        // Images, lighting settings and back end are global, so each test has to start from an
        // empty registry and default settings.
        Image::ClearImages();
        Image::Lighting() = Image::LightingSettings();
        // Counts up before returning, so the first texture of a test is number 1.
        Image::Backend().genTexture = [this] { return ++textures_; };
        Image::Backend().upload = [this](byte** pics, int layers, int levels, image_t* image, const imageParams_t&) {
            UploadRecord record{image->name, layers, levels, pics != nullptr, {}};
            size_t bytes = size_t(image->width) * image->height * 4;
            // Assumes 8-byte blocks, as BC1 and BC4 have: a 4 x 4 level is 8 bytes, not 64. For a
            // format with 16-byte blocks only half of the data would be recorded.
            if (image->bits & IMG_COMPRESSED) bytes = R_CompressedLevelSize(image->width, image->height, 8);
            for (int i = 0; pics && i < layers; i++) record.level0.emplace_back(reinterpret_cast<char*>(pics[i]), bytes);
            uploads_.push_back(record);
            image->uploadWidth = image->width;
            image->uploadHeight = image->height;
        };
    }
    void TearDown() override {
        // The hooks hold a pointer to this fixture, so they are dropped first; nothing that runs
        // later in the teardown can then reach the recorder.
        Image::Backend() = Image::TextureBackend();
        Image::ClearImages();
        ImageFixture::TearDown();
    }
    uint32_t textures_ = 0;
    std::vector<UploadRecord> uploads_;
};

TEST_F(ImageRegistryTest, NamesAreFoundAgainWithoutCaseAndWithTheirBucket) {
    // The file carries an extension and the look-up does not: the registry tries the loaders'
    // extensions itself and keeps the name as asked for.
    files_.Add("textures/wall.tga", TestSupport::TgaFile(TestSupport::Gradient(4, 2)));
    imageParams_t params;
    image_t* wall = R_FindImageFile("textures/wall", params);
    ASSERT_TRUE(wall);
    EXPECT_STREQ("textures/wall", wall->name);
    EXPECT_EQ(IMAGE_TARGET_2D, wall->type);
    EXPECT_EQ(1u, wall->texnum);
    EXPECT_EQ(4, wall->width);
    EXPECT_EQ(2, wall->height);
    ASSERT_EQ(1u, uploads_.size());
    EXPECT_EQ(1, uploads_[0].layers);
    // 0 levels means the file brought no mip chain of its own.
    EXPECT_EQ(0, uploads_[0].levels);
    // 4 x 2 texels of 4 bytes make 32 bytes, which reach the upload unchanged.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(TestSupport::Gradient(4, 2).rgba.data()), 32),
              uploads_[0].level0[0]);

    // A hit returns the same record: the counts below show no second file read and no second
    // upload.
    EXPECT_EQ(wall, R_FindImageFile("TEXTURES/Wall", params));
    EXPECT_EQ(1, files_.Reads("textures/wall.tga"));
    EXPECT_EQ(1u, uploads_.size());

    // '\' hashes as '/', yet names only match as written.
    EXPECT_EQ(R_ImageNameHash("textures/wall"), R_ImageNameHash("TEXTURES\\WALL"));
    // The look-up lands in the right bucket but finds no equal name there, and no file has this
    // name either.
    EXPECT_FALSE(R_FindImageFile("textures\\wall", params));
    // Puts a second image into the same bucket. Finding both afterwards shows that a look-up walks
    // the whole chain.
    image_t* other = R_CreateImage("textures\\wall", nullptr, 8, 8, 1, params);
    EXPECT_EQ(other, R_FindImageFile("textures\\wall", params));
    EXPECT_EQ(wall, R_FindImageFile("textures/wall", params));
    EXPECT_NE(R_ImageNameHash("a"), R_ImageNameHash("b"));
    // Each lower-case letter is multiplied by 119 plus its position: 97 x 119 + 98 x 120 = 23303,
    // and the low 12 bits of that are 2823.
    EXPECT_EQ(((('a' * 119) + ('b' * 120)) & 0xFFF), R_ImageNameHash("AB"));

    // A name has room for 63 characters and the terminator, so 64 letters are a drop, and one
    // letter less, taken with substr(1), is accepted.
    std::string longName(64, 'n');
    EXPECT_EQ("R_AllocImage: \"" + longName + "\" image name is too long",
              DropOf([&] { R_CreateImage(longName.c_str(), nullptr, 1, 1, 1, params); }));
    EXPECT_TRUE(R_CreateImage(longName.substr(1).c_str(), nullptr, 1, 1, 1, params));
    // Unlinked records are listed but not found.
    R_AllocImage("hidden", false);
    EXPECT_FALSE(R_FindImageFile("hidden", params));
    // The four are the wall, its backslash twin, the 63-letter name and "hidden"; the refused name
    // left no record.
    EXPECT_EQ(4u, Image::Images().list.size());
}

TEST_F(ImageRegistryTest, ReuseWithOtherParametersWarnsButKeepsTheFirst) {
    imageParams_t first;
    first.wrapType.s = WRAP_CLAMP;
    R_CreateImage("pic", nullptr, 8, 8, 1, first);
    R_CreateImage("_white", nullptr, 8, 8, 1, first);
    // Names that start with "_" may be reused with other parameters in silence, as the last case
    // shows. A warning quotes the name as asked for, "PIC", and not as stored.
    const struct {
        const char* name;
        int bits;
        uint32_t wrapS;
        const char* warning;
    } cases[] = {
        {"pic", 0, WRAP_CLAMP, nullptr},
        {"pic", IMG_NOPICMIP, WRAP_CLAMP, "reused image 'pic' with mixed allowPicmip parm for shader"},
        {"PIC", 0, WRAP_REPEAT, "reused image 'PIC' with mixed glWrapType parm for shader"},
        {"_White", IMG_NOPICMIP, WRAP_REPEAT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imageParams_t params;
        params.bits = c.bits;
        params.wrapType.s = c.wrapS;
        image_t* found = nullptr;
        // The log is captured for each call, so a warning from one case cannot satisfy the next.
        std::string logged = LogOf([&] { found = R_FindImageFile(c.name, params); });
        ASSERT_TRUE(found);
        // The stored wrap type wins even when the caller asked for another.
        EXPECT_EQ(WRAP_CLAMP, found->wrapType.s);
        if (c.warning)
            EXPECT_NE(std::string::npos, logged.find(c.warning)) << logged;
        else
            EXPECT_EQ("", logged);
    }
}

TEST_F(ImageRegistryTest, LightmapsAreShiftedBeforeUpload) {
    // Shifting by 2 gives 400, 200, 80. Scaling the largest to 255 keeps the hue: 255, 127, 51, or
    // ff 7f 33 in hex.
    files_.Add("lm/texels.tga", TestSupport::TgaFile(TestSupport::Solid(2, 2, 100, 50, 20, 7)));
    // DXT1 end points (4, 8, 2) and (31, 63, 31), then the indices.
    std::string block = std::string("\x02\x21\xff\xff", 4) + "\x1b\x1b\x1b\x1b";
    files_.Add("lm/blocks.dds", TestSupport::DdsFile(TestSupport::DdsOptions{"DXT1", 4, 4}, block));
    imageParams_t params;
    // The same params object serves both look-ups, and the loader adds the block format it found
    // to its bits. After the DDS file they hold IMG_BC1 as well.
    params.bits = IMG_LIGHTMAP;
    ASSERT_TRUE(R_FindImageFile("lm/texels", params));
    ASSERT_TRUE(R_FindImageFile("lm/blocks", params));
    // 100, 50, 20 shifted by 2 overflow: scaled by 255 / 400; alpha becomes opaque.
    EXPECT_EQ(std::string("\xff\x7f\x33\xff", 4), uploads_[0].level0[0].substr(0, 4));
    EXPECT_EQ(IMG_LIGHTMAP | IMG_BC1, params.bits);
    // (32, 32, 16) becomes (128, 128, 64); white stays white; indices stay.
    const auto* data = reinterpret_cast<const byte*>(uploads_[1].level0[0].data());
    // End points are 5:6:5 bits, low byte first: 128 >> 3 = 16, 128 >> 2 = 32 and 64 >> 3 = 8.
    EXPECT_EQ((16 << 11) | (32 << 5) | 8, data[0] | data[1] << 8);
    EXPECT_EQ(0xFFFF, data[2] | data[3] << 8);
    EXPECT_EQ(0, std::memcmp(data + 4, "\x1b\x1b\x1b\x1b", 4));

    // BC4 blocks hold no colours: left as they are.
    files_.Add("lm/red.dds", TestSupport::DdsFile(TestSupport::DdsOptions{"ATI1", 4, 4}, std::string(8, '\x40')));
    // Clears the IMG_BC1 left by the earlier look-up, which would otherwise describe this BC4 file
    // wrongly.
    params.bits = IMG_LIGHTMAP;
    ASSERT_TRUE(R_FindImageFile("lm/red", params));
    EXPECT_EQ(std::string(8, '\x40'), uploads_[2].level0[0]);

    // With one over-bright bit in the map the shift is 1 and not 2: 100, 50, 20 become 200, 100,
    // 40, and nothing overflows. The call works in place and, unlike the picture load above, keeps
    // alpha.
    Image::Lighting().mapOverBrightBits = 1;
    byte texel[4] = {100, 50, 20, 9};
    R_ShiftLightingColor(texel, texel);
    EXPECT_EQ(0, std::memcmp(texel, "\xc8\x64\x28\x09", 4));
}

TEST_F(ImageRegistryTest, CubeMapsHaveTheirOwnLookUp) {
    TestSupport::KtxOptions options;
    // One level with six faces of 64 bytes each.
    files_.Add("env/sky.ktx", TestSupport::KtxFile(options, {{std::vector<std::string>(6, std::string(64, 's'))}}));
    imageParams_t params;
    // A plain look-up refuses a file with six layers, and does so before the upload.
    EXPECT_FALSE(R_FindImageFile("env/sky", params));
    EXPECT_TRUE(uploads_.empty());

    image_t* sky = R_FindCubeImage("env/sky", params);
    ASSERT_TRUE(sky);
    EXPECT_EQ(IMAGE_TARGET_CUBE_MAP, sky->type);
    ASSERT_EQ(1u, uploads_.size());
    EXPECT_EQ(6, uploads_[0].layers);
    EXPECT_EQ(std::string(64, 's'), uploads_[0].level0[5]);
    // Cube maps are found again without regard to case too, and without a second upload.
    EXPECT_EQ(sky, R_FindCubeImage("ENV/SKY", params));
    EXPECT_EQ(1u, uploads_.size());

    // No single file is called env/box, so the look-up has to collect the six faces by suffix. All
    // faces hold the same texels, so layer 3 stands for any of them.
    for (const char* suffix : {"px", "nx", "py", "ny", "pz", "nz"})
        files_.Add(std::string("env/box_") + suffix + ".tga", TestSupport::TgaFile(TestSupport::Solid(2, 2, 1, 2, 3, 4)));
    image_t* box = R_FindCubeImage("env/box", params);
    ASSERT_TRUE(box);
    EXPECT_EQ(2, box->width);
    EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), uploads_[1].level0[3].substr(0, 4));
    EXPECT_FALSE(R_FindCubeImage("env/none", params));
    EXPECT_FALSE(R_FindCubeImage(nullptr, params));

    // Numbered bytes make each slice different. A slice is 2 x 2 x 4 = 16 bytes, so layer 2 starts
    // at byte 32.
    std::vector<byte> volume(2 * 2 * 3 * 4);
    for (size_t i = 0; i < volume.size(); i++) volume[i] = static_cast<byte>(i);
    image_t* grade = R_Create3DImage("_grade", volume.data(), 2, 2, 3, params);
    EXPECT_EQ(IMAGE_TARGET_3D, grade->type);
    ASSERT_EQ(3, uploads_.back().layers);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(volume.data()) + 32, 16), uploads_.back().level0[2]);
}

TEST_F(ImageRegistryTest, UploadFormatFollowsBitsAndDriver) {
    std::vector<byte> opaque(16 * 4, 255), translucent(16 * 4, 255);
    // One texel of sixteen with alpha 254 is enough to need an alpha channel.
    translucent[7 * 4 + 3] = 254;
    UploadCaps all, none;
    none.floatTextures = none.rgTextures = none.integerTextures = none.s3tc = none.rgtc = false;
    UploadCaps noRg = all, noRgtc = all;
    noRg.rgTextures = false;
    noRgtc.rgtc = false;
    // Some fallbacks keep the image usable. BC4 without RGTC is uploaded as DXT1, whose blocks are
    // also 8 bytes, and BC5 becomes DXT5 but needs its blocks converted. Only the compressed image
    // without any driver support is unusable. With null data nothing can be scanned for alpha, so
    // RGBA8 is chosen; a lightmap is RGB8 even when its texels are translucent.
    const struct {
        int bits;
        // A reference, so the four caps objects above have to outlive the table.
        const UploadCaps& caps;
        const byte* data;
        uint32_t internalFormat;
        int blockSize;
        bool convertBC5, unusable;
        const char* warning;
    } cases[] = {
        {IMG_DEPTH24, all, nullptr, GL_DEPTH_COMPONENT24, 0, false, false, nullptr},
        {IMG_DEPTH24_STENCIL8, all, nullptr, GL_DEPTH24_STENCIL8, 0, false, false, nullptr},
        {IMG_RGBA16F, all, nullptr, GL_RGBA16F, 0, false, false, nullptr},
        {IMG_TWOCOMP16F, noRg, nullptr, GL_LUMINANCE_ALPHA16F_ARB, 0, false, false, nullptr},
        {IMG_ONECOMP32F, all, nullptr, GL_R32F, 0, false, false, nullptr},
        {IMG_RGBA32F, none, nullptr, GL_RGBA8, 0, false, false, "floating point image 'img' cannot be loaded"},
        {IMG_RGBA32UI, none, nullptr, GL_RGBA32UI, 0, false, false, "integer image 'img' cannot be loaded"},
        {IMG_BC1, all, opaque.data(), GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, false, false, nullptr},
        {IMG_BC3, all, opaque.data(), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, false, false, nullptr},
        {IMG_BC4, noRgtc, opaque.data(), GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, false, false, nullptr},
        {IMG_BC5, all, opaque.data(), GL_COMPRESSED_RG_RGTC2, 16, false, false, nullptr},
        {IMG_BC5, noRgtc, opaque.data(), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, true, false, nullptr},
        {IMG_BC2, none, opaque.data(), 0, 0, false, true, "compressed image 'img' cannot be loaded"},
        {0, all, opaque.data(), GL_RGB8, 0, false, false, nullptr},
        {0, all, translucent.data(), GL_RGBA8, 0, false, false, nullptr},
        {0, all, nullptr, GL_RGBA8, 0, false, false, nullptr},
        {IMG_ALPHA, all, opaque.data(), GL_RGBA8, 0, false, false, nullptr},
        {IMG_LIGHTMAP, all, translucent.data(), GL_RGB8, 0, false, false, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        // All the images are called "img", so the running number is what identifies a failing
        // case.
        SCOPED_TRACE(n++);
        image_t image = {};
        std::strcpy(image.name, "img");
        image.bits = static_cast<uint32_t>(c.bits);
        UploadFormat format;
        std::string logged = LogOf([&] { format = R_ChooseUploadFormat(image, c.caps, c.data, 16); });
        EXPECT_EQ(c.internalFormat, format.internalFormat);
        EXPECT_EQ(c.blockSize, format.blockSize);
        EXPECT_EQ(c.convertBC5, format.convertBC5);
        EXPECT_EQ(c.unusable, format.unusable);
        if (c.warning) EXPECT_NE(std::string::npos, logged.find(c.warning)) << logged;
    }
    EXPECT_TRUE(R_FormatHasAlpha(GL_RGBA8));
    EXPECT_TRUE(R_FormatHasAlpha(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
    EXPECT_FALSE(R_FormatHasAlpha(GL_RGB8));
    EXPECT_FALSE(R_FormatHasAlpha(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
}

TEST_F(ImageRegistryTest, ImageListShowsEveryColumnAndTotals) {
    // Sets the listed fields directly and uploads nothing, so the list is tested apart from
    // loading and format choice.
    auto add = [](const char* name, uint32_t type, int w, int h, uint32_t format, int filter, uint32_t s, uint32_t t) {
        image_t* image = R_AllocImage(name, true);
        image->type = type;
        image->uploadWidth = static_cast<uint16_t>(w);
        image->uploadHeight = static_cast<uint16_t>(h);
        image->internalFormat = format;
        image->filterType = filter;
        image->wrapType.s = s;
        image->wrapType.t = t;
    };
    // The six records cover each image type and the ways a column is printed. Only FILTER_DEFAULT
    // counts as mipmapped. "odd" shows the fallback: format 0x1234 and wrap values without a short
    // name are printed as plain numbers.
    add("_default", IMAGE_TARGET_2D, 128, 128, GL_RGBA8, FILTER_DEFAULT, WRAP_REPEAT, WRAP_REPEAT);
    add("_whiteCube", IMAGE_TARGET_CUBE_MAP, 32, 32, GL_RGB8, FILTER_LINEAR, WRAP_EDGE_CLAMP, WRAP_EDGE_CLAMP);
    add("_colorGrade", IMAGE_TARGET_3D, 16, 16, GL_RGBA8, FILTER_LINEAR, WRAP_ZERO_CLAMP, WRAP_ALPHA_ZERO_CLAMP);
    add("odd", IMAGE_TARGET_2D, 4, 4, 0x1234, FILTER_NEAREST, WRAP_ONE_CLAMP, 9);
    add("_fontAtlas", IMAGE_TARGET_2D, 8, 8, GL_RGBA, FILTER_LINEAR, WRAP_CLAMP, WRAP_CLAMP);
    add("_depthStencil", IMAGE_TARGET_2D, 8, 8, GL_DEPTH24_STENCIL8, FILTER_NEAREST, WRAP_CLAMP, WRAP_CLAMP);

    std::string logged = LogOf([] { R_ImageList_f(nullptr); });
    // A cube counts six faces, but the 3D image only one 16 x 16 slice. RGB8 counts 3 bytes a
    // texel, so the cube is 6144 x 3 = 18432 bytes, and the unknown format counts 4. The sum of
    // 85568 bytes prints as 0.08 MB.
    const char* lines[] = {
        "\n      -w-- -h-- -mm- -type-   -if-- wrap --name-------",
        "   0:  128  128  yes   2D   RGBA8    s.rept  t.rept   _default",
        "   1:   32   32  no    CUBE RGB8     s.eclmp t.eclmp  _whiteCube",
        "   2:   16   16  no    3D   RGBA8    s.zclmp t.azclmp _colorGrade",
        "   3:    4    4  no    2D    4660    s.   3  t.   9   odd",
        "   4:    8    8  no    2D   RGBA     s.clmp  t.clmp   _fontAtlas",
        "   5:    8    8  no    2D   D24S8    s.clmp  t.clmp   _depthStencil",
        " ---------",
        // 128 x 128 + 32 x 32 x 6 + 16 x 16 + 4 x 4 + 2 x 8 x 8 texels;
        // 65536 + 18432 + 1024 + 64 + 2 x 256 bytes.
        " 22928 total texels (not including mipmaps)",
        " 0.08 MB total image memory",
        " 6 total images",
    };
    for (const char* line : lines) EXPECT_NE(std::string::npos, logged.find(line)) << line << "\n" << logged;

    // The filter limits the rows and the texel and memory sums, here to 32 x 32 x 6 = 6144 texels.
    // The image count at the end stays that of the whole registry, 6, even when nothing matches.
    logged = LogOf([] { R_ImageList_f("_w*"); });
    EXPECT_NE(std::string::npos, logged.find("_whiteCube"));
    EXPECT_EQ(std::string::npos, logged.find("_default"));
    EXPECT_NE(std::string::npos, logged.find(" 6144 total texels"));
    logged = LogOf([] { R_ImageList_f("nothing"); });
    EXPECT_NE(std::string::npos, logged.find("-w-- -h--"));
    EXPECT_NE(std::string::npos, logged.find(" 0 total texels (not including mipmaps)"));
    EXPECT_NE(std::string::npos, logged.find(" 0.00 MB total image memory"));
    EXPECT_NE(std::string::npos, logged.find(" 6 total images"));
}

TEST_F(ImageRegistryTest, BuiltinImagesInOrderWithTheirTexelsAndSizes) {
    BuiltinSettings settings;
    // 601 is not divisible by 4 or 16, nor is 1000 by 16, so the sizes below show which targets
    // round down and which round up.
    settings.windowWidth = 1000;
    settings.windowHeight = 601;
    BuiltinImages builtins;
    R_CreateBuiltinImages(settings, builtins);
    std::vector<std::string> names;
    for (const auto& image : Image::Images().list) names.push_back(image->name);
    // Creation order is part of the contract here. Each image is uploaded once, so the positions
    // also index uploads_ below: 3 is "_red", 20 "_lighttileRender", 25 "_autoCube", 27
    // "_colorGrade".
    const std::vector<std::string> order = {
        "_default", "_white", "_black", "_red", "_green", "_blue", "_flat", "_quadratic", "_randomNormals", "_fog",
        "_noFalloff", "_attenuationXY", "_contrastRenderFBO", "_bloomRenderFBO0", "_bloomRenderFBO1",
        "_currentRender[0]", "_currentRender[1]", "_currentDepth", "_depthtile1Render", "_depthtile2Render",
        "_lighttileRender", "_portalRender", "_downScaleFBOImage_quarter", "_downScaleFBOImage_64x64", "_blackCube",
        "_autoCube", "_whiteCube", "_colorGrade"};
    EXPECT_EQ(order, names);
    ASSERT_EQ(order.size(), uploads_.size());

    // Texels as uploaded.
    const std::string& frame = uploads_[0].level0[0];
    EXPECT_EQ(std::string(4, '\xff'), frame.substr(0, 4));
    // Texel (5, 5) of the 128 wide picture lies inside the white border, where all four bytes are
    // 0x20.
    EXPECT_EQ(std::string(4, '\x20'), frame.substr((5 * 128 + 5) * 4, 4));
    EXPECT_EQ(std::string("\xff\0\0\xff", 4), uploads_[3].level0[0].substr(60, 4));
    // A flat normal points straight up: x and y at the middle value 0x80, z at full.
    EXPECT_EQ(std::string("\x80\x80\xff\xff", 4), uploads_[6].level0[0].substr(0, 4));
    EXPECT_EQ(6, uploads_[25].layers);
    EXPECT_EQ(std::string(32 * 32 * 4, '\0'), uploads_[25].level0[5]);
    EXPECT_EQ(std::string(32 * 32 * 4, '\xff'), uploads_[26].level0[0]);
    ASSERT_EQ(64, uploads_[27].layers);
    // The first texel of layer 17 has blue 17 (0x11) with red and green 0, so blue grows with the
    // depth of the volume.
    EXPECT_EQ(std::string("\0\0\x11\xff", 4), uploads_[27].level0[17].substr(0, 4));

    // Targets follow the window and carry no data.
    const struct {
        image_t* image;
        int width, height, bits, filter;
        uint32_t wrap;
    } targets[] = {
        {builtins.contrastRenderFBOImage, 250, 150, 0, FILTER_DEFAULT, WRAP_CLAMP},
        {builtins.currentRenderImage[1], 1000, 601, 0, FILTER_NEAREST, WRAP_CLAMP},
        {builtins.currentDepthImage, 1000, 601, IMG_DEPTH24_STENCIL8, FILTER_NEAREST, WRAP_CLAMP},
        {builtins.depthtile1RenderImage, 250, 151, IMG_RGBA32F, FILTER_NEAREST, WRAP_ONE_CLAMP},
        {builtins.depthtile2RenderImage, 63, 38, IMG_RGBA32F, FILTER_NEAREST, WRAP_CLAMP},
        {builtins.lighttileRenderImage, 63, 38, IMG_RGBA32UI, FILTER_NEAREST, WRAP_CLAMP},
        {builtins.downScaleFBOImage_64x64, 64, 64, 0, FILTER_NEAREST, WRAP_CLAMP},
        {builtins.fogImage, 256, 32, 0, FILTER_DEFAULT, WRAP_CLAMP},
        {builtins.flatImage, 8, 8, IMG_NORMALMAP, FILTER_LINEAR, WRAP_REPEAT},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.image->name);
        EXPECT_EQ(t.width, t.image->width);
        EXPECT_EQ(t.height, t.image->height);
        // Every target also carries IMG_NOPICMIP, since a picmip setting must not shrink it.
        EXPECT_EQ(uint32_t(IMG_NOPICMIP | t.bits), t.image->bits);
        EXPECT_EQ(t.filter, t.image->filterType);
        EXPECT_EQ(t.wrap, t.image->wrapType.s);
        EXPECT_EQ(t.wrap, t.image->wrapType.t);
    }
    EXPECT_EQ(IMAGE_TARGET_3D, builtins.lighttileRenderImage->type);
    EXPECT_FALSE(uploads_[20].hasData);
    EXPECT_EQ(4, uploads_[20].layers);
    // With the default settings neither the light image nor the shadow targets exist.
    EXPECT_FALSE(builtins.dlightImage);
    EXPECT_TRUE(builtins.shadowMapFBOImage.empty());
}

TEST_F(ImageRegistryTest, ShadowTargetsFollowTheShadowSettings) {
    // Shadow targets need float textures and a technique above 1; otherwise there are none, and
    // bits and filter are not looked at. There are five sizes, so 5 or 10 maps. In technique 6
    // evsm decides between one component and four.
    const struct {
        bool floatTextures;
        int shadows;
        bool soft, evsm, linear;
        size_t maps;
        int bits, filter;
    } cases[] = {
        {true, 1, false, false, true, 0, 0, 0},
        {false, 5, false, false, true, 0, 0, 0},
        {true, 2, true, false, true, 5, IMG_ONECOMP16F, FILTER_LINEAR},
        // The blur's second images come from technique 4 on.
        {true, 3, true, false, true, 5, IMG_ONECOMP32F, FILTER_LINEAR},
        {true, 4, true, false, false, 10, IMG_TWOCOMP16F, FILTER_NEAREST},
        {true, 6, false, true, true, 5, IMG_ONECOMP32F, FILTER_LINEAR},
        {true, 6, false, false, true, 5, IMG_RGBA32F, FILTER_LINEAR},
        {true, 7, true, false, true, 10, IMG_RGBA16F, FILTER_LINEAR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shadows " << c.shadows << " soft " << c.soft);
        // The registry outlives the loop pass, so each case starts from an empty one.
        Image::ClearImages();
        BuiltinSettings settings;
        settings.floatTextures = c.floatTextures;
        settings.shadows = c.shadows;
        settings.softShadowsPP = c.soft;
        settings.evsmPostProcess = c.evsm;
        settings.shadowMapLinearFilter = c.linear;
        // With uniform buffers off dlightImage is made in every case, even in those without shadow
        // maps.
        settings.uniformBuffers = false;
        BuiltinImages builtins;
        R_CreateBuiltinImages(settings, builtins);
        ASSERT_TRUE(builtins.dlightImage);
        EXPECT_EQ(uint32_t(IMG_NOPICMIP | IMG_RGBA32F), builtins.dlightImage->bits);
        EXPECT_EQ(c.maps, builtins.shadowMapFBOImage.size());
        EXPECT_EQ(c.maps, builtins.sunShadowClipMapFBOImage.size());
        // The cubes get no second set for the blur: five of them, also when there are ten maps.
        EXPECT_EQ(c.maps ? 5u : 0u, builtins.shadowCubeFBOImage.size());
        // back() on an empty vector is undefined, so cases without maps stop here.
        if (!c.maps) continue;
        image_t* last = builtins.shadowMapFBOImage.back();
        // A second set repeats the five sizes: with 10 maps the last index 9 wraps to 4, the same
        // size as with 5.
        EXPECT_EQ(settings.shadowMapSizes[(c.maps - 1) % 5], last->width);
        EXPECT_EQ(uint32_t(IMG_NOPICMIP | c.bits), last->bits);
        EXPECT_EQ(c.filter, last->filterType);
        EXPECT_EQ(WRAP_ONE_CLAMP, last->wrapType.s);
        EXPECT_EQ(settings.sunShadowMapSizes[0], builtins.sunShadowMapFBOImage[0]->width);
        EXPECT_EQ(IMAGE_TARGET_CUBE_MAP, builtins.shadowClipCubeFBOImage[4]->type);
        // Flat shadow maps clamp to one outside their border, cubes to the edge.
        EXPECT_EQ(WRAP_EDGE_CLAMP, builtins.shadowClipCubeFBOImage[4]->wrapType.t);
    }
}

TEST_F(ImageRegistryTest, TextureModeTableIgnoresCase) {
    // Checks the mode the program starts with, so it must come before the first change.
    EXPECT_EQ(uint32_t(GL_LINEAR_MIPMAP_NEAREST), R_CurrentTextureMode().minimize);
    const struct {
        const char* name;
        uint32_t min, mag;
    } cases[] = {
        {"gl_nearest", GL_NEAREST, GL_NEAREST},
        {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        {"Gl_Nearest_Mipmap_Linear", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(R_SetTextureMode(c.name));
        EXPECT_EQ(c.min, R_CurrentTextureMode().minimize) << c.name;
        EXPECT_EQ(c.mag, R_CurrentTextureMode().maximize) << c.name;
    }
    // A name not in the table fails and leaves the mode of the last good call in place.
    std::string logged = LogOf([] { EXPECT_FALSE(R_SetTextureMode("GL_TRILINEAR")); });
    EXPECT_NE(std::string::npos, logged.find("bad filter name"));
    EXPECT_EQ(uint32_t(GL_NEAREST_MIPMAP_LINEAR), R_CurrentTextureMode().minimize);
    // The mode is global and SetUp does not reset it, so the starting mode is restored for later
    // tests.
    R_SetTextureMode("GL_LINEAR_MIPMAP_NEAREST");
}

TEST_F(ImageRegistryTest, ExportWritesEveryLevelAndFaceAsKtx) {
    // A fake GL: level l of face f holds bytes 16 * l + f.
    Image::TextureBackend::LevelInfo described;
    // The hooks refer to locals of this test, and TearDown removes them only after those are gone;
    // nothing may export in between. described must be set before each export, as it is all the
    // exporter learns about the texture.
    Image::Backend().describe = [&](const image_t*, Image::TextureBackend::LevelInfo& info) {
        info = described;
        return true;
    };
    // A 4 x 4 DXT1 level is one 8-byte block.
    Image::Backend().compressedLevelSize = [](const image_t*, int) { return uint64_t(8); };
    std::vector<std::string> reads;
    Image::Backend().readLevel = [&](const image_t* image, int face, int level, uint32_t glFormat, uint32_t glType,
                                     byte* out) {
        reads.push_back(Str::Format("%s %d %d %x %x", image->name, face, level, glFormat, glType));
        // Writes exactly what the real read-back would: width x height x 4 with sides never below
        // 1, so 4 x 2 gives 32, 8 and 4 bytes, or one 8-byte block for the compressed format.
        uint64_t size = described.internalFormat == GL_RGBA8 ? uint64_t(std::max(1, described.width >> level)) *
                                                                   std::max(1, described.height >> level) * 4
                                                             : 8;
        std::memset(out, 16 * level + face, size);
    };
    imageParams_t params;
    image_t* flat = R_CreateImage("textures/a_b", nullptr, 4, 2, 1, params);
    // With mips, 4 x 2 has three levels: 4 x 2, 2 x 1 and 1 x 1.
    described = {GL_RGBA8, 4, 2, 1, true};
    ASSERT_TRUE(R_ExportTexture(flat));
    // Both "/" and "_" become "z" in the file name, so "textures/a_b" is written as "textureszazb"
    // directly in texexp.
    ASSERT_EQ(1u, files_.Written().count("texexp/textureszazb.ktx"));
    EXPECT_EQ(3u, reads.size());
    // The numbers are hexadecimal: 1908 is GL_RGBA and 1401 GL_UNSIGNED_BYTE, with face 0 and
    // level 2 before them.
    EXPECT_EQ("textures/a_b 0 2 1908 1401", reads[2]);
    // Feeds the written file back to the KTX loader, so writer and reader have to agree on the
    // layout.
    files_.Add("flat.ktx", files_.Written().at("texexp/textureszazb.ktx"));
    auto loaded = ImageTest::Load(R_LoadKTX, "flat.ktx");
    ASSERT_TRUE(loaded->pic[0]);
    EXPECT_EQ(3, loaded->mips);
    EXPECT_EQ(4, loaded->width);
    EXPECT_EQ(std::string(32, '\0'), std::string(reinterpret_cast<char*>(loaded->pic[0]), 32));
    EXPECT_EQ(std::string(8, '\x10'), std::string(reinterpret_cast<char*>(loaded->pic[1]), 8));
    EXPECT_EQ(std::string(4, '\x20'), std::string(reinterpret_cast<char*>(loaded->pic[2]), 4));

    // Empties the record so that the six reads below are those of the cube's faces alone.
    reads.clear();
    image_t* cube = R_CreateCubeImage("env_cube", nullptr, 4, 4, params);
    described = {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 1, false};
    ASSERT_TRUE(R_ExportTexture(cube));
    EXPECT_EQ(6u, reads.size());
    files_.Add("cube.ktx", files_.Written().at("texexp/envzcube.ktx"));
    loaded = ImageTest::Load(R_LoadKTX, "cube.ktx");
    ASSERT_TRUE(loaded->pic[0]);
    EXPECT_EQ(6, loaded->layers);
    EXPECT_EQ(IMG_BC1, loaded->bits);
    // Level 0 of face 5 was filled with 16 x 0 + 5, which shows that the faces keep their order.
    EXPECT_EQ(std::string(8, '\x05'), std::string(reinterpret_cast<char*>(loaded->pic[5]), 8));

    // With "r_exportTextures" set every new image is written out.
    Cvar::SetValue("r_exportTextures", "1");
    // Set before the image is created, because the export happens inside R_CreateImage.
    described = {GL_RGBA8, 8, 8, 1, false};
    R_CreateImage("later", nullptr, 8, 8, 1, params);
    // Cvars outlive the test, so the switch goes back to 0; the next image shows that nothing is
    // written any more.
    Cvar::SetValue("r_exportTextures", "0");
    R_CreateImage("not_exported", nullptr, 8, 8, 1, params);
    EXPECT_EQ(1u, files_.Written().count("texexp/later.ktx"));
    EXPECT_EQ(0u, files_.Written().count("texexp/notzexported.ktx"));

    described = {GL_LUMINANCE_ALPHA16F_ARB, 4, 4, 1, false};
    std::string logged = LogOf([&] { EXPECT_FALSE(R_ExportTexture(flat)); });
    EXPECT_NE(std::string::npos, logged.find("KTX image 'texexp/textureszazb.ktx' format '881f' is not supported"))
        << logged;
    // Without a describe hook the export has to fail with a warning and must not call the empty
    // function.
    Image::Backend().describe = nullptr;
    logged = LogOf([&] { EXPECT_FALSE(R_ExportTexture(flat)); });
    EXPECT_NE(std::string::npos, logged.find("cannot be read back"));
}

TEST_F(ImageRegistryTest, ExportFormatsAndLevelSizes) {
    // The level size pads each row to 4 bytes. A row of 3 texels in GL_R8 is 3 bytes, padded to 4,
    // so two rows make 8; GL_RGB565 has 6, padded to 8, so 16. GL_RGB8 is exported as RGBA and
    // needs no padding: 3 x 4 x 2 = 24. Half floats are read as full floats. Compressed formats
    // give 0, as their sizes come from the back end.
    const struct {
        uint32_t internalFormat;
        bool exported;
        uint32_t glFormat, glType, typeSize, base;
        uint64_t levelSize3x2; // uncompressed 3 x 2 level, rows padded to 4
    } cases[] = {
        {GL_RGB8, true, GL_RGBA, GL_UNSIGNED_BYTE, 1, GL_RGBA, 24},
        {GL_RGBA16, true, GL_RGBA, GL_UNSIGNED_SHORT, 2, GL_RGBA, 48},
        {GL_DEPTH_COMPONENT16, true, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, GL_DEPTH_COMPONENT, 16},
        {GL_DEPTH24_STENCIL8, true, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, GL_DEPTH_STENCIL, 24},
        {GL_RG16F, true, GL_RG, GL_FLOAT, 4, GL_RG, 48},
        {GL_RGBA32UI, true, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, GL_RGBA, 96},
        {GL_R8, true, GL_RED, GL_UNSIGNED_BYTE, 1, GL_RED, 8},
        {GL_RGB565, true, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, GL_RGB, 16},
        {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, true, 0, 0, 1, GL_RGB, 0},
        {GL_COMPRESSED_SIGNED_RG_RGTC2, true, 0, 0, 1, GL_RG, 0},
        {GL_ALPHA16F_ARB, false, 0, 0, 0, 0, 0},
        {GL_LUMINANCE_ALPHA32F_ARB, false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.internalFormat);
        ExportFormat format;
        ASSERT_EQ(c.exported, R_FindExportFormat(c.internalFormat, format));
        // For a refused format only the return value is checked.
        if (!c.exported) continue;
        EXPECT_EQ(c.glFormat, format.glFormat);
        EXPECT_EQ(c.glType, format.glType);
        EXPECT_EQ(c.typeSize, format.glTypeSize);
        EXPECT_EQ(c.base, format.glBaseInternalFormat);
        EXPECT_EQ(c.levelSize3x2, R_ExportLevelSize(format, 3, 2, 1));
    }
    // Without mips there is one level whatever the size. Otherwise the largest side decides,
    // halved down to 1: 256 gives 9 levels, and a depth of 64 gives 7 although width and height
    // are only 16.
    EXPECT_EQ(1, R_ExportLevelCount(false, 256, 64, 1));
    EXPECT_EQ(9, R_ExportLevelCount(true, 256, 64, 1));
    EXPECT_EQ(7, R_ExportLevelCount(true, 16, 16, 64));
    EXPECT_EQ(1, R_ExportLevelCount(true, 1, 1, 1));
}

} // namespace
