// The TGA, PNG, JPEG and WebP loaders on fixtures written by the test
// writers and the libraries' encoders, and on damaged files.
#include "engine/renderer/images/tr_image.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <png.h>

#include "engine/renderer/images/ImageTestSupport.h"
#include "support/ImageWriter.h"
#include "support/PakWriter.h"

namespace {

using ImageTest::Load;
using TestSupport::Picture;
using TestSupport::Rgba;

// The base fixture supplies files_, the in-memory files the loaders read, log_, and the helpers
// DropOf, Logged and ExpectRefused. This subclass only gives the tests their own suite name.
class ImageDecodeTest : public ImageTest::ImageFixture {};

// An 18-byte TGA header.
std::string TgaHeader(int type, int w, int h, int bits, int attributes = 0, int colorMap = 0) {
    // Starts from zeros so the bytes not set below, among them the ID length in byte 0, mean
    // "none"; texels can then follow the header directly.
    std::string file(18, '\0');
    file[1] = static_cast<char>(colorMap);
    file[2] = static_cast<char>(type);
    // Sizes are 16 bits, low byte first: a width of 300 becomes 0x2C, 0x01.
    file[12] = static_cast<char>(w & 0xFF);
    file[13] = static_cast<char>(w >> 8);
    file[14] = static_cast<char>(h & 0xFF);
    file[15] = static_cast<char>(h >> 8);
    file[16] = static_cast<char>(bits);
    file[17] = static_cast<char>(attributes);
    return file;
}

// Every texel of the load equals the picture's, alpha replaced when given.
void ExpectPicture(const ImageTest::Loaded& loaded, const Picture& picture, int alpha = -1, bool grey = false) {
    // A failed ASSERT leaves this helper only, not the calling test. It stops at the first wrong
    // texel, so a wholly wrong picture gives one message.
    ASSERT_TRUE(loaded.pic[0]);
    ASSERT_EQ(picture.width, loaded.width);
    ASSERT_EQ(picture.height, loaded.height);
    for (int y = 0; y < picture.height; y++) {
        for (int x = 0; x < picture.width; x++) {
            uint32_t want = picture.Texel(x, y);
            // Texels are packed with red in the low byte and alpha in the top one. The expected
            // grey is therefore the picture's red in all three colours, with its alpha kept.
            if (grey) want = Rgba(want & 0xFF, want & 0xFF, want & 0xFF, want >> 24);
            // Runs after the grey step so that a given alpha wins in both cases; -1 leaves the
            // picture's own.
            if (alpha >= 0) want = (want & 0xFFFFFF) | uint32_t(alpha) << 24;
            ASSERT_EQ(want, loaded.Texel(x, y)) << x << "," << y;
        }
    }
}

TEST_F(ImageDecodeTest, TgaLayoutsDeliverTheSameTexels) {
    // alphaByte is what the loader is given. 32-bit files must ignore it and keep their own alpha,
    // while 24-bit and grey ones, which store none, must take it over; hence both 255 and 0 occur.
    const struct {
        int type, pixelSize;
        bool topFirst;
        int alphaByte;
        bool keepsAlpha, grey;
    } cases[] = {
        {2, 32, false, 255, true, false}, {2, 32, true, 255, true, false},  {2, 24, false, 255, false, false},
        {2, 24, true, 0, false, false},   {3, 8, false, 255, false, true},  {3, 8, true, 0, false, true},
        {10, 32, false, 255, true, false}, {10, 24, true, 0, false, false}, {10, 24, false, 255, false, false},
    };
    // The loop below makes texels 1 to 6 of row 0 equal, leaving texel 0 on its own.
    Picture picture = TestSupport::Gradient(7, 5, 3);
    // Runs of equal texels, so run and raw packets mix and cross rows.
    for (int x = 2; x < 7; x++) std::copy_n(&picture.rgba[4], 4, &picture.rgba[x * 4]);
    // Bytes 28 to 69 repeat texel 0: all of row 1 and the first three texels of row 2, plus red
    // and green of the fourth. Equal texels thus cross a row end in either row order: from row 1
    // into row 2 when the top comes first, from row 1 into texel 0 of row 0 when the bottom does.
    for (int i = 7 * 4; i < 7 * 5 * 4 / 2; i++) picture.rgba[i] = picture.rgba[i % 4];
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.pixelSize << " top " << c.topFirst);
        TestSupport::TgaOptions options;
        options.imageType = c.type;
        options.pixelSize = c.pixelSize;
        options.topFirst = c.topFirst;
        // The ID text lies between header and texels, so a loader that did not skip its 7 bytes
        // would shift every colour.
        options.id = "fixture";
        files_.Add("t.tga", TestSupport::TgaFile(picture, options));
        auto loaded = Load(R_LoadTGA, "t.tga", static_cast<byte>(c.alphaByte));
        ExpectPicture(*loaded, picture, c.keepsAlpha ? -1 : c.alphaByte, c.grey);
        // A TGA has no layers, mip levels or block format to report, so these stay 0.
        EXPECT_EQ(0, loaded->layers);
        EXPECT_EQ(0, loaded->mips);
        EXPECT_EQ(0, loaded->bits);
    }
}

TEST_F(ImageDecodeTest, TgaRowOrderFollowsTheAttributeBit) {
    // Two rows of one texel: the file's first row is (1, 2, 3), its second (4, 5, 6).
    std::string rows = "\x03\x02\x01\x06\x05\x04";
    // Each texel is stored blue, green, red, so the bytes 3, 2, 1 load as (1, 2, 3). Attribute bit
    // 0x20 marks the top row as first; without it the file starts at the bottom row.
    files_.Add("bottom.tga", TgaHeader(2, 1, 2, 24) + rows);
    files_.Add("top.tga", TgaHeader(2, 1, 2, 24, 0x20) + rows);

    auto bottom = Load(R_LoadTGA, "bottom.tga");
    ASSERT_TRUE(bottom->pic[0]);
    // The file's second row is the upper one here, so it lands at y = 0.
    EXPECT_EQ(Rgba(4, 5, 6, 255), bottom->Texel(0, 0));
    EXPECT_EQ(Rgba(1, 2, 3, 255), bottom->Texel(0, 1));
    auto top = Load(R_LoadTGA, "top.tga");
    ASSERT_TRUE(top->pic[0]);
    EXPECT_EQ(Rgba(1, 2, 3, 255), top->Texel(0, 0));
    EXPECT_EQ(Rgba(4, 5, 6, 255), top->Texel(0, 1));
}

TEST_F(ImageDecodeTest, TgaRunCrossingARowContinuesOnTheRowAbove) {
    // The top bit of a packet's first byte marks a run, and the low seven bits hold the count less
    // one: 0x83 is a run of 4, 0x01 is 2 raw texels, together the 6 texels of a 3 x 2 picture.
    std::string file = TgaHeader(10, 3, 2, 24);
    // Run of 4 (fills the bottom row and one texel above), then 2 raw texels.
    file += std::string("\x83\x30\x20\x10", 4) + std::string("\x01\x07\x08\x09\x0a\x0b\x0c", 7);
    files_.Add("run.tga", file);
    auto loaded = Load(R_LoadTGA, "run.tga");
    ASSERT_TRUE(loaded->pic[0]);
    for (int x = 0; x < 3; x++) EXPECT_EQ(Rgba(0x10, 0x20, 0x30, 255), loaded->Texel(x, 1));
    EXPECT_EQ(Rgba(0x10, 0x20, 0x30, 255), loaded->Texel(0, 0));
    // The raw packet starts in the middle of the upper row: bytes 7, 8, 9 are blue, green, red and
    // give (9, 8, 7).
    EXPECT_EQ(Rgba(9, 8, 7, 255), loaded->Texel(1, 0));
    EXPECT_EQ(Rgba(0x0c, 0x0b, 0x0a, 255), loaded->Texel(2, 0));
}

TEST_F(ImageDecodeTest, TgaFaultsAreDrops) {
    // Takes the colour map second, unlike TgaHeader, where it comes last; the table rows follow
    // this order.
    auto header = [](int type, int colorMap, int w, int h, int bits) { return TgaHeader(type, w, h, bits, 0, colorMap); };
    // The short files miss by little where they can: 63 of 4 x 4 x 4 = 64 bytes, or a run of 15
    // (0x8e) for 16 texels. The raw packet 0x0f promises 16 texels but holds one, and the last
    // file ends inside the header. 65535 x 65535 texels would need over 17 billion bytes, more
    // than 32 bits can count.
    const struct {
        std::string file;
        std::string drop;
    } cases[] = {
        {header(1, 0, 2, 2, 24) + std::string(12, 'x'),
         "TGA image 'bad.tga' has unsupported image type (1). Only type 2 (uncompressed RGB), 3 (gray), and 10 "
         "(compressed RGB) TGA images supported"},
        {header(2, 1, 2, 2, 24), "TGA image 'bad.tga' has color map and not supported"},
        {header(10, 0, 2, 2, 16),
         "TGA image 'bad.tga' has unsupported pixel size (16). Only 32 or 24 bit images supported (except gray ones)"},
        {header(2, 0, 0, 2, 24), "TGA image 'bad.tga' has an invalid image size"},
        {header(3, 0, 65535, 65535, 8), "TGA image 'bad.tga' has an invalid image size"},
        {header(3, 0, 2, 2, 16) + std::string(8, 'x'), "TGA image 'bad.tga' has illegal pixel_size (16)"},
        // Short files: the texels or packets stop before the picture is full.
        {header(2, 0, 4, 4, 32) + std::string(63, 'x'), "TGA image 'bad.tga' is truncated"},
        {header(10, 0, 4, 4, 32) + std::string("\x8e\1\2\3\4", 5), "TGA image 'bad.tga' is truncated"},
        {header(10, 0, 4, 4, 24) + std::string("\x0f\1\2\3", 4), "TGA image 'bad.tga' is truncated"},
        {std::string(10, '\0'), "TGA image 'bad.tga' is truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drop);
        files_.Add("bad.tga", c.file);
        std::unique_ptr<ImageTest::Loaded> loaded;
        // The whole message is compared, so any change to a loader's wording has to be made here
        // too.
        EXPECT_EQ(c.drop, DropOf([&] { loaded = Load(R_LoadTGA, "bad.tga"); }));
    }
}

TEST_F(ImageDecodeTest, PngColourTypesBecomeRgba) {
    Picture gradient = TestSupport::Gradient(9, 6, 1);
    files_.Add("rgba.png", TestSupport::PngFile(gradient));
    // The false leaves out the alpha channel. This file is loaded with 255 and with 0 below to
    // show that the missing alpha comes from the argument and is not a constant.
    files_.Add("rgb.png", TestSupport::PngFile(gradient, false));
    ExpectPicture(*Load(R_LoadPNG, "rgba.png", 255), gradient);
    ExpectPicture(*Load(R_LoadPNG, "rgb.png", 255), gradient, 255);
    ExpectPicture(*Load(R_LoadPNG, "rgb.png", 0), gradient, 0);

    // Grey 8 bits, grey 2 bits (packed), 16-bit RGB, palette with tRNS, interlaced grey.
    files_.Add("grey.png", TestSupport::PngFileRaw(3, 1, PNG_COLOR_TYPE_GRAY, 8, {"\x10\x80\xff"}));
    // 0x1b is 00 01 10 11 in bits: the four samples 0, 1, 2, 3 in one byte.
    files_.Add("grey2.png", TestSupport::PngFileRaw(4, 1, PNG_COLOR_TYPE_GRAY, 2, {"\x1b"}));
    // Of each 16-bit sample only the high byte is kept: 0x1234 becomes 0x12.
    files_.Add("rgb16.png", TestSupport::PngFileRaw(1, 1, PNG_COLOR_TYPE_RGB, 16, {"\x12\x34\x56\x78\x9a\xbc"}));
    // Lengths are given because a zero byte would end the literal. The transparency list has two
    // entries for three colours, and the one left out counts as opaque, so the alpha argument 200
    // appears nowhere.
    files_.Add("palette.png", TestSupport::PngFileRaw(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {std::string("\0\1\2", 3)},
                                                      std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9),
                                                      std::string("\x00\x7f", 2)));
    // Interlacing works on 8 x 8 blocks, so 9 x 9 texels reach into a second block both ways.
    files_.Add("interlaced.png",
               TestSupport::PngFileRaw(9, 9, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::string>(9, "\x01\x02\x03\x04\x05\x06\x07\x08\x09"),
                                       "", "", true));
    const struct {
        const char* name;
        std::vector<uint32_t> row0;
    } cases[] = {
        {"grey.png", {Rgba(0x10, 0x10, 0x10, 200), Rgba(0x80, 0x80, 0x80, 200), Rgba(0xff, 0xff, 0xff, 200)}},
        // 2-bit values 0..3 scale to 0, 85, 170, 255.
        {"grey2.png", {Rgba(0, 0, 0, 200), Rgba(85, 85, 85, 200), Rgba(170, 170, 170, 200), Rgba(255, 255, 255, 200)}},
        {"rgb16.png", {Rgba(0x12, 0x56, 0x9a, 200)}},
        {"palette.png", {Rgba(0x10, 0x20, 0x30, 0), Rgba(0x40, 0x50, 0x60, 0x7f), Rgba(0x70, 0x80, 0x90, 255)}},
        {"interlaced.png", {Rgba(1, 1, 1, 200), Rgba(2, 2, 2, 200), Rgba(3, 3, 3, 200)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = Load(R_LoadPNG, c.name, 200);
        ASSERT_TRUE(loaded->pic[0]);
        for (size_t x = 0; x < c.row0.size(); x++) EXPECT_EQ(c.row0[x], loaded->Texel(static_cast<int>(x), 0)) << x;
    }
    // Row 0 alone would miss errors in the later passes, so the far corner is checked as well.
    auto interlaced = Load(R_LoadPNG, "interlaced.png", 200);
    EXPECT_EQ(Rgba(9, 9, 9, 200), interlaced->Texel(8, 8));
}

TEST_F(ImageDecodeTest, DamagedPngsWarnAndDeliverWhatTheyCan) {
    // Noise does not compress, so a cut file ends inside the rows.
    Picture noise = TestSupport::Gradient(64, 64);
    // The fixed seed repeats the same noise, and so the same cut, on each run with one C library.
    std::srand(7);
    for (uint8_t& b : noise.rgba) b = static_cast<uint8_t>(std::rand());
    std::string whole = TestSupport::PngFile(noise);
    files_.Add("cut.png", whole.substr(0, whole.size() / 2));
    auto cut = Load(R_LoadPNG, "cut.png");
    ASSERT_TRUE(cut->pic[0]);
    EXPECT_TRUE(log_.Has("PNG image 'cut.png' has second exception handler called"));
    // Rows decoded before the cut are kept, and texels never reached read as 0, alpha included, so
    // the loader must hand out a buffer that started cleared.
    EXPECT_EQ(noise.Texel(5, 0), cut->Texel(5, 0));
    EXPECT_EQ(0u, cut->Texel(63, 63));

    // A header claiming 20000 x 20000 texels is refused before any allocation.
    std::string huge = TestSupport::PngFile(TestSupport::Solid(1, 1, 1, 2, 3, 4));
    // Width and height follow the 8-byte signature and the chunk's length and type, at offsets 16
    // and 20, high byte first: 0x4e20 is 20000.
    for (int offset : {16, 20}) huge.replace(offset, 4, std::string("\x00\x00\x4e\x20", 4));
    // The checksum covers the chunk type and its 13 data bytes, offsets 12 to 28, and is stored at
    // 29. It must be computed after the edit, or the library would reject the header before the
    // loader sees the size.
    uint32_t crc = TestSupport::Crc32(huge.substr(12, 17));
    huge.replace(29, 4, std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)});
    files_.Add("huge.png", huge);

    // The 20 bytes of header.png end between width and height, so the library fails before there
    // is a size to allocate for.
    const struct {
        const char* name;
        std::string data;
        const char* warning;
    } cases[] = {
        {"text.png", "this is no picture", "PNG image 'text.png' has first exception handler called"},
        {"header.png", whole.substr(0, 20), "PNG image 'header.png' has first exception handler called"},
        {"huge.png", huge, "PNG image 'huge.png' has an unsupported size or layout (20000x20000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_.Add(c.name, c.data);
        auto loaded = Load(R_LoadPNG, c.name);
        EXPECT_FALSE(loaded->pic[0]);
        EXPECT_TRUE(log_.Has(c.warning)) << Logged();
    }
    EXPECT_FALSE(Load(R_LoadPNG, "missing.png")->pic[0]);
}

TEST_F(ImageDecodeTest, JpegDecodesToOpaqueRgba) {
    // Flat 8 x 8 blocks survive JPEG almost exactly.
    Picture picture = TestSupport::Solid(16, 16, 0, 0, 0, 255);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            uint8_t* t = &picture.rgba[(y * 16 + x) * 4];
            // Red changes at column 8 and green at row 8, which gives four flat quarters on block
            // borders.
            t[0] = x < 8 ? 200 : 40;
            t[1] = y < 8 ? 180 : 60;
            t[2] = 100;
        }
    files_.Add("c.jpg", TestSupport::JpegFile(picture, 100));
    files_.Add("g.jpeg", TestSupport::JpegFile(picture, 100, true));
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey);
        // Passes alpha 0 yet expects 255 below: a JPEG is opaque whatever the caller asks for.
        auto loaded = Load(R_LoadJPG, grey ? "g.jpeg" : "c.jpg", 0);
        ASSERT_TRUE(loaded->pic[0]);
        ASSERT_EQ(16, loaded->width);
        ASSERT_EQ(16, loaded->height);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                uint32_t texel = loaded->Texel(x, y);
                int want[3] = {x < 8 ? 200 : 40, y < 8 ? 180 : 60, 100};
                if (grey) want[1] = want[2] = want[0];
                // The tolerance of 6 allows for rounding in the colour conversion and in the lossy
                // coding; alpha is not coded at all and must be exact.
                for (int c = 0; c < 3; c++) EXPECT_NEAR(want[c], int((texel >> (8 * c)) & 0xFF), 6) << x << "," << y;
                EXPECT_EQ(255u, texel >> 24);
            }
    }
}

TEST_F(ImageDecodeTest, DamagedJpegsWarnAndNeverEndTheProgram) {
    std::string good = TestSupport::JpegFile(TestSupport::Gradient(32, 32));
    // Corrupt the frame header's component count.
    std::string badFrame = good;
    // The frame marker FF C0 is followed by a 2-byte length, 1 byte of precision, and 2 bytes each
    // of height and width, so the component count is at offset 9 and the sizes start at 5.
    size_t sof = badFrame.find("\xff\xc0");
    ASSERT_NE(std::string::npos, sof);
    badFrame[sof + 9] = 7;
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"text.jpg", "not a jpeg file at all"},
        {"header.jpg", good.substr(0, 30)},
        {"frame.jpg", badFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_.Add(c.name, c.data);
        auto loaded = Load(R_LoadJPG, c.name);
        EXPECT_FALSE(loaded->pic[0]);
        EXPECT_TRUE(log_.Has(std::string("JPG image '") + c.name + "' could not be decoded: ")) << Logged();
    }
    // A frame too large to allocate for is refused before any texel is read.
    std::string huge = good;
    // 0x9c40 is 40000. 40000 x 40000 x 4 is 6400000000, which the message shows modulo 2^32 as
    // 2105032704. Unlike the damaged files above, this one is a drop and not a warning.
    huge.replace(sof + 5, 4, std::string("\x9c\x40\x9c\x40", 4));
    files_.Add("huge.jpg", huge);
    EXPECT_EQ("JPG image 'huge.jpg' has an invalid format: 40000x40000*4=2105032704, components: 3",
              DropOf([&] { Load(R_LoadJPG, "huge.jpg"); }));

    // An empty file is silent.
    files_.Add("empty.jpg", "");
    // Earlier cases have already logged, so silence means that the log did not grow.
    std::string before = Logged();
    EXPECT_FALSE(Load(R_LoadJPG, "empty.jpg")->pic[0]);
    EXPECT_EQ(before, Logged());
}

TEST_F(ImageDecodeTest, WebpLosslessRoundTripsAndDamageWarns) {
    Picture picture = TestSupport::Gradient(13, 7, 5);
    std::string webp = TestSupport::WebpFile(picture);
    files_.Add("p.webp", webp);
    // The given alpha 0 must not show: the file has its own.
    ExpectPicture(*Load(R_LoadWEBP, "p.webp", 0), picture);

    std::string scrambled = webp;
    // The first 30 bytes stay intact so that the file still looks like WebP. Which later check
    // fails is left open, hence a warning text that ends at "has".
    for (size_t i = 30; i < scrambled.size(); i++) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);
    const struct {
        const char* name;
        std::string data;
        const char* warning;
    } cases[] = {
        {"text.webp", "RIFF....WEBPnothing", "WebP image 'text.webp' has an invalid format"},
        {"cut.webp", webp.substr(0, webp.size() / 2), "WebP image 'cut.webp' has bad header or data"},
        {"scrambled.webp", scrambled, "WebP image 'scrambled.webp' has"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_.Add(c.name, c.data);
        ExpectRefused([&] { return Load(R_LoadWEBP, c.name); }, c.warning);
    }
}

} // namespace
