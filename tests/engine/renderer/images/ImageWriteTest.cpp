// The JPEG and PNG writers read back through the loaders, the KTX writer of
// the texture export read back through the KTX loader, and export names.
#include "engine/renderer/images/tr_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/images/ImageTestSupport.h"
#include "support/ImageWriter.h"

namespace {

using ImageTest::Load;

// Adds nothing to the shared fixture. The tests store a writer's output in files_ under a name and
// load it again from there, so writer and loader are checked against each other.
class ImageWriteTest : public ImageTest::ImageFixture {};

// Bottom-up RGB rows: the lower half red, the upper half blue.
std::vector<byte> Bands(int width, int height) {
    // Three bytes per texel without row padding. Row 0 is the bottom of the picture, which the
    // round trips below have to turn over.
    std::vector<byte> rgb(size_t(width) * height * 3);
    for (int row = 0; row < height; row++)
        for (int x = 0; x < width; x++) {
            // Widening row first makes the whole index a size_t calculation instead of an int one.
            byte* t = &rgb[(size_t(row) * width + x) * 3];
            // Integer division gives the odd row to the upper band: with a height of 7, rows 0 to
            // 2 are red and rows 3 to 6 are blue.
            t[0] = row < height / 2 ? 220 : 10;
            t[1] = 30;
            t[2] = row < height / 2 ? 10 : 230;
        }
    return rgb;
}

TEST_F(ImageWriteTest, JpegFitsItsBufferAndIsTopDown) {
    std::vector<byte> flat(64 * 64 * 3, 90);
    // 0xEE is a guard value. What still holds it after the call was not written by the encoder.
    std::vector<byte> buffer(64 * 64 * 3, 0xEE);
    size_t written = SaveJPGToBuffer(buffer.data(), buffer.size(), 64, 64, flat.data());
    ASSERT_GT(written, 100u);
    // The result must be shorter than the buffer, or the guard check below would run over an empty
    // range and pass without testing anything.
    ASSERT_LT(written, buffer.size());
    // The count ends at the end-of-image marker; nothing was written after it.
    EXPECT_EQ(0xFF, buffer[written - 2]);
    EXPECT_EQ(0xD9, buffer[written - 1]);
    EXPECT_TRUE(std::all_of(buffer.begin() + written, buffer.end(), [](byte b) { return b == 0xEE; }));

    std::vector<byte> bands = Bands(16, 16);
    // The buffer still holds the end of the longer or shorter first picture, so only the first
    // written bytes go into the file.
    written = SaveJPGToBuffer(buffer.data(), buffer.size(), 16, 16, bands.data());
    files_.Add("shot.jpg", std::string(reinterpret_cast<char*>(buffer.data()), written));
    auto loaded = Load(R_LoadJPG, "shot.jpg");
    ASSERT_TRUE(loaded->pic[0]);
    for (int y = 0; y < 16; y++) {
        uint32_t texel = loaded->Texel(5, y);
        // The input was bottom-up with blue in the upper half, so a top-down file has blue in rows
        // 0 to 7.
        bool blue = y < 8;
        // JPEG is lossy, hence the tolerance of 6 instead of equality. Red is the lowest byte of a
        // texel and blue the third, which explains the shift by 16 below.
        EXPECT_NEAR(blue ? 10 : 220, int(texel & 0xFF), 6) << y;
        EXPECT_NEAR(blue ? 230 : 10, int((texel >> 16) & 0xFF), 6) << y;
    }
}

TEST_F(ImageWriteTest, JpegIntoTooSmallABufferFailsSafely) {
    // Random texels compress badly, so even the 600-byte buffer is too small for 32 x 32 of them.
    std::vector<byte> noise(32 * 32 * 3);
    // A fixed seed gives the same noise on each run with the same library, so a failure can be
    // repeated.
    std::srand(3);
    for (byte& b : noise) b = static_cast<byte>(std::rand());
    for (size_t size : {size_t(0), size_t(100), size_t(600)}) {
        SCOPED_TRACE(size);
        // The buffer is 16 bytes longer than the size passed to the writer. These extra bytes
        // catch a write past the stated end, and they exist even for size 0.
        std::vector<byte> buffer(size + 16, 0xEE);
        // Starts at 1 so that the 0 expected below must come from the call and not from the
        // initial value.
        size_t written = 1;
        std::string logged = LogOf([&] { written = SaveJPGToBuffer(buffer.data(), size, 32, 32, noise.data()); });
        EXPECT_EQ(0u, written);
        EXPECT_NE(std::string::npos,
                  logged.find("Output buffer for encoded JPEG image has insufficient size of " + std::to_string(size) +
                              " bytes"))
            << logged;
        EXPECT_TRUE(std::all_of(buffer.begin() + size, buffer.end(), [](byte b) { return b == 0xEE; }));
    }
}

TEST_F(ImageWriteTest, PngRoundTripsExactly) {
    // At 33 x 7 a row is 99 bytes, no multiple of four, so a writer or loader that assumed padded
    // rows would shift the picture. 1 x 1 is the smallest size, where the first row is also the
    // last.
    const struct {
        int width, height;
        bool noise;
    } cases[] = {{16, 16, false}, {33, 7, true}, {1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<byte> rgb = Bands(c.width, c.height);
        std::srand(11);
        if (c.noise)
            for (byte& b : rgb) b = static_cast<byte>(std::rand());
        ASSERT_TRUE(SavePNG("screenshots/shot.png", rgb.data(), c.width, c.height));
        // The save goes to the fixture's record of written files. It is then added under another
        // name, since the loader reads from the added files.
        ASSERT_EQ(1u, files_.Written().count("screenshots/shot.png"));
        files_.Add("shot.png", files_.Written().at("screenshots/shot.png"));
        auto loaded = Load(R_LoadPNG, "shot.png");
        ASSERT_TRUE(loaded->pic[0]);
        ASSERT_EQ(c.width, loaded->width);
        ASSERT_EQ(c.height, loaded->height);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                // The file's first row is the input's last.
                const byte* t = &rgb[(size_t(c.height - 1 - y) * c.width + x) * 3];
                // PNG is lossless, so equality is required. The input has no alpha, and the loader
                // has to supply 255.
                ASSERT_EQ(TestSupport::Rgba(t[0], t[1], t[2], 255), loaded->Texel(x, y)) << x << "," << y;
            }
    }
    // The null pointer comes with a width of 0, so the size has to be refused before any pixel is
    // read.
    std::string logged = LogOf([&] { EXPECT_FALSE(SavePNG("bad.png", nullptr, 0, 4)); });
    EXPECT_NE(std::string::npos, logged.find("SavePNG: cannot encode a 0x4 picture"));
}

// Each case builds a KtxTexture by hand, turns it into file bytes with R_BuildKTX and loads them
// again, which must give back the level count, the layer count, the format bit and the data.
TEST_F(ImageWriteTest, KtxExportReadsBackThroughTheLoader) {
    const struct {
        uint32_t internalFormat;
        uint32_t faces;
        // Bytes of one face at each level, not of the whole level. For RGBA8, 4 x 4 is 64, 2 x 2
        // is 16 and 1 x 1 is 4. DXT1 stays at 8 because one 4 x 4 block is the smallest unit it
        // can store.
        std::vector<uint32_t> sizes;
        int bit;
    } cases[] = {
        {0x8058, 6, {64, 16, 4}, 0},     // RGBA8 cube map of 4 x 4, three levels
        {0x83F0, 1, {8, 8, 8}, IMG_BC1}, // DXT1 of 4 x 4 down to 1 x 1
        {0x8058, 1, {4 * 3 * 4, 4 * 1 * 4}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.internalFormat << " faces " << c.faces);
        KtxTexture texture;
        texture.glInternalFormat = c.internalFormat;
        // In KTX the format field is 0 for compressed data, so only the RGBA8 cases name a pixel
        // format here.
        texture.glFormat = c.internalFormat == 0x8058 ? 0x1908 : 0;
        texture.glBaseInternalFormat = 0x1908;
        texture.width = c.sizes.size() == 2 ? 3 : 4;
        texture.height = 4;
        texture.faces = c.faces;
        texture.levelSize = c.sizes;
        for (size_t level = 0; level < c.sizes.size(); level++) {
            // The faces of a level are joined without gaps in face order. Each is filled with its
            // own letter: level 0 face 0 is 'a', level 2 face 5 is 'a' + 17 = 'r', so swapped
            // faces or levels become visible.
            std::string data;
            for (uint32_t face = 0; face < c.faces; face++)
                data += std::string(c.sizes[level], static_cast<char>('a' + level * 6 + face));
            texture.levelData.push_back(data);
        }
        std::string file = R_BuildKTX(texture);
        uint32_t internalFormat;
        // In the KTX header the internal format follows the 12-byte identifier and four 32-bit
        // fields, 12 + 4 * 4 = 28. It is read directly, so a mistake shared by writer and loader
        // would still show.
        std::memcpy(&internalFormat, file.data() + 28, 4);
        EXPECT_EQ(c.internalFormat, internalFormat);
        files_.Add("export.ktx", file);
        auto loaded = Load(R_LoadKTX, "export.ktx");
        ASSERT_TRUE(loaded->pic[0]);
        EXPECT_EQ(c.bit, loaded->bits);
        EXPECT_EQ(int(c.sizes.size()), loaded->mips);
        // A plain texture is reported with 0 layers, not 1; only the cube map reports its six.
        EXPECT_EQ(c.faces == 6 ? 6 : 0, loaded->layers);
        for (size_t level = 0; level < c.sizes.size(); level++)
            for (uint32_t face = 0; face < c.faces; face++) {
                // The loader lists the pictures level by level with the faces inside, so the index
                // is level * faces + face.
                const byte* p = loaded->pic[level * c.faces + face];
                EXPECT_EQ(std::string(c.sizes[level], static_cast<char>('a' + level * 6 + face)),
                          std::string(reinterpret_cast<const char*>(p), c.sizes[level]));
            }
    }
}

TEST_F(ImageWriteTest, ExportPathKeepsOnlySafeCharacters) {
    // Letters, digits, dots and hyphens are kept, with their case; the slash, underscore, space
    // and backslash each become 'z'. No separator survives, so "../../up" stays a single file name
    // inside texexp. Different names can meet: by this rule "a/b" and "a_b" both give "azb".
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"textures/wall_01", "texexp/textureszwallz01.ktx"},
        {"_white", "texexp/zwhite.ktx"},
        {"a-b.C9", "texexp/a-b.C9.ktx"},
        {"../../up", "texexp/..z..zup.ktx"},
        {"sp ace\\x", "texexp/spzacezx.ktx"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.path, R_ExportTexturePath(c.name)) << c.name;
}

} // namespace
