// The CPU side of the upload: resampling, normal renormalisation, the alpha
// scan, the BC5 to DXT5 conversion and the choice of levels to skip.
#include "engine/renderer/images/tr_image.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/images/ImageTestSupport.h"
#include "support/ImageWriter.h"

namespace {

class ImageUploadMathTest : public ImageTest::ImageFixture {};

TEST_F(ImageUploadMathTest, ResampleAveragesOrRepeatsTexels) {
    TestSupport::Picture in = TestSupport::Gradient(8, 6, 9);
    // Halving averages each 2 x 2 box.
    std::vector<byte> half(4 * 3 * 4);
    R_ResampleTexture(in.rgba.data(), 8, 6, half.data(), 4, 3, false);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            for (int c = 0; c < 4; c++) {
                int sum = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) sum += in.rgba[((2 * y + dy) * 8 + 2 * x + dx) * 4 + c];
                ASSERT_EQ(sum >> 2, half[(y * 4 + x) * 4 + c]) << x << "," << y << "," << c;
            }
    // Doubling repeats each texel.
    std::vector<byte> twice(16 * 12 * 4);
    R_ResampleTexture(in.rgba.data(), 8, 6, twice.data(), 16, 12, false);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(0, std::memcmp(&twice[(y * 16 + x) * 4], &in.rgba[((y / 2) * 8 + x / 2) * 4], 4)) << x << "," << y;
}

TEST_F(ImageUploadMathTest, ResampleOfNormalsAveragesVectors) {
    byte out[4];
    // +x and -x cancel: the flat normal.
    const byte cancelling[] = {255, 128, 128, 9, 1, 128, 128, 9, 255, 128, 128, 9, 1, 128, 128, 9};
    R_ResampleTexture(cancelling, 2, 2, out, 1, 1, true);
    EXPECT_EQ(0, std::memcmp(out, "\x80\x80\xff\xff", 4));
    // Two +x and two +z samples: (0.7071, 0, 0.7071).
    const byte mixed[] = {255, 128, 128, 9, 128, 128, 255, 9, 255, 128, 128, 9, 128, 128, 255, 9};
    R_ResampleTexture(mixed, 2, 2, out, 1, 1, true);
    EXPECT_EQ(0, std::memcmp(out, "\xda\x80\xda\xff", 4));
}

TEST_F(ImageUploadMathTest, ResampleRefusesEmptySizesAndHandlesWideOnes) {
    std::vector<byte> in(16 * 4, 7);
    std::vector<byte> out(4100 * 4, 1);
    std::string logged = LogOf([&] { R_ResampleTexture(in.data(), 4, 4, out.data(), 0, 1, false); });
    EXPECT_NE(std::string::npos, logged.find("R_ResampleTexture: cannot scale 4x4 to 0x1"));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](byte b) { return b == 1; }));
    // Wider than the stack tables: every column still lands inside the input.
    R_ResampleTexture(in.data(), 4, 4, out.data(), 4096, 1, false);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 4096 * 4, [](byte b) { return b == 7; }));
    EXPECT_TRUE(std::all_of(out.begin() + 4096 * 4, out.end(), [](byte b) { return b == 1; }));
    // A very wide input to a narrow output stays inside the input.
    std::vector<byte> wide(size_t(70000) * 4 * 2, 200);
    R_ResampleTexture(wide.data(), 70000, 2, out.data(), 2048, 1, false);
    EXPECT_EQ(200, out[2047 * 4 + 3]);
}

TEST_F(ImageUploadMathTest, RenormalizeAndAlphaScan) {
    byte texels[] = {200, 128, 128, 7, 128, 128, 128, 8, 128, 28, 128, 255};
    R_RenormalizeNormalMap(texels, 3);
    // Channels truncate toward zero: -126.5 gives 128 - 126.
    const byte want[] = {255, 128, 128, 7, 128, 128, 128, 8, 128, 2, 128, 255};
    EXPECT_EQ(0, std::memcmp(texels, want, sizeof(want)));

    std::vector<byte> opaque(64 * 4, 255);
    EXPECT_FALSE(R_HasAlpha(opaque.data(), 64));
    opaque[63 * 4 + 3] = 254;
    EXPECT_TRUE(R_HasAlpha(opaque.data(), 64));
    EXPECT_FALSE(R_HasAlpha(opaque.data(), 63));
}

// The 16 green values a DXT5 colour block decodes to.
std::vector<int> DecodeDxtGreen(const byte* block) {
    int c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    auto green = [](int c) {
        int g = (c >> 5) & 63;
        return (g << 2) | (g >> 4);
    };
    int g0 = green(c0), g1 = green(c1);
    int palette[4] = {g0, g1, (2 * g0 + g1) / 3, (g0 + 2 * g1) / 3};
    std::vector<int> values;
    uint32_t bits = block[4] | block[5] << 8 | block[6] << 16 | uint32_t(block[7]) << 24;
    for (int i = 0; i < 16; i++) values.push_back(palette[(bits >> (2 * i)) & 3]);
    return values;
}

// An RGTC2 block whose green half holds explicit end points and indices.
std::vector<byte> Bc5Block(int g0, int g1, const int (&indices)[16]) {
    std::vector<byte> block = {11, 22, 33, 44, 55, 66, 77, 88, byte(g0), byte(g1)};
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++) bits |= uint64_t(indices[i]) << (3 * i);
    for (int i = 0; i < 6; i++) block.push_back(static_cast<byte>(bits >> (8 * i)));
    return block;
}

TEST_F(ImageUploadMathTest, Bc5BecomesDxt5WithRedInAlpha) {
    const int ramp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    const int zeros[16] = {};
    const struct {
        int g0, g1;
        const int (&indices)[16];
    } cases[] = {{240, 16, ramp}, {16, 240, ramp}, {100, 100, zeros}, {252, 252, zeros}, {0, 0, zeros}, {255, 200, ramp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.g0 << "," << c.g1);
        std::vector<byte> in = Bc5Block(c.g0, c.g1, c.indices);
        byte out[16];
        R_ConvertBC5Block(in.data(), out);
        EXPECT_EQ(0, std::memcmp(out, in.data(), 8));
        // Red 31, blue 0 in both colours; the two colours never equal.
        int c0 = out[8] | out[9] << 8, c1 = out[10] | out[11] << 8;
        EXPECT_EQ(31, c0 >> 11);
        EXPECT_EQ(0, c0 & 31);
        EXPECT_EQ(0, c1 & 31);
        EXPECT_NE(c0, c1);
        EXPECT_GT(c0, c1);
        // Four DXT levels stand for up to eight: each value comes back within
        // a sixth of the block's range (and the rounding of 6-bit green).
        int palette[8] = {c.g0, c.g1};
        for (int i = 1; i <= 6; i++) palette[i + 1] = ((7 - i) * c.g0 + i * c.g1) / 7;
        if (c.g0 <= c.g1) {
            for (int i = 1; i <= 4; i++) palette[i + 1] = ((5 - i) * c.g0 + i * c.g1) / 5;
            palette[6] = 0;
            palette[7] = 255;
        }
        std::vector<int> decoded = DecodeDxtGreen(out + 8);
        int lo = 255, hi = 0;
        for (int index : c.indices) lo = std::min(lo, palette[index]), hi = std::max(hi, palette[index]);
        for (int i = 0; i < 16; i++) EXPECT_NEAR(palette[c.indices[i]], decoded[i], (hi - lo) / 6 + 8) << i;
    }
}

TEST_F(ImageUploadMathTest, MipSkipFollowsSettingsAndLimits) {
    const struct {
        int width, height, levels, bits, minDim, maxDim;
        MipSkipSettings settings;
        int skip, outWidth, outHeight, outLevels;
    } cases[] = {
        // One delivered level is never reduced by skipping.
        {1024, 512, 1, 0, 0, 0, {2}, 0, 1024, 512, 1},
        {1024, 512, 11, 0, 0, 0, {2}, 2, 256, 128, 9},
        {512, 512, 10, 0, 128, 0, {5}, 2, 128, 128, 8},
        {2048, 1024, 12, 0, 0, 0, {0, 256}, 3, 256, 128, 9},
        {2048, 1024, 12, IMG_NOPICMIP, 0, 0, {0, 256}, 0, 2048, 1024, 12},
        {1024, 1024, 11, 0, 64, 256, {5, 0, false, false, true}, 2, 256, 256, 9},
        {1024, 1024, 11, 0, 0, 128, {0, 0, false, true}, 0, 1024, 1024, 11},
        {1024, 1024, 11, 0, 0, 128, {0}, 3, 128, 128, 8},
        {1024, 1024, 11, 0, 512, 0, {4, 0, true}, 4, 64, 64, 7},
        // The driver's limit halves both sides, never below 1.
        {4096, 16, 1, 0, 0, 0, {0, 0, false, false, false, 1024}, 0, 1024, 4, 1},
        {8192, 1, 1, 0, 0, 0, {0, 0, false, false, false, 2048}, 0, 2048, 1, 1},
        {0, 0, 0, 0, 0, 0, {3}, 0, 1, 1, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        MipSkip skip = R_ComputeMipSkip(c.width, c.height, c.levels, c.bits, c.minDim, c.maxDim, c.settings);
        EXPECT_EQ(c.skip, skip.skip);
        EXPECT_EQ(c.outWidth, skip.width);
        EXPECT_EQ(c.outHeight, skip.height);
        EXPECT_EQ(c.outLevels, skip.levels);
    }
}

} // namespace
