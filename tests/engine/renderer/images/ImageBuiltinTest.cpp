// Texels of the generated built-in images.
#include "engine/renderer/images/tr_image.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Red sits in the lowest byte and alpha in the highest, whatever the byte order of the machine, so
// opaque red reads 0xFF0000FF. Slices follow one another as whole images.
uint32_t TexelOf(const BuiltinPixels& p, int x, int y, int slice = 0) {
    const byte* t = &p.texels[((size_t(slice) * p.height + y) * p.width + x) * 4];
    return uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
}

TEST(ImageBuiltin, SolidImagesAndCubes) {
    const struct {
        const char* name;
        int size, faces;
        // Alpha is part of the comparison: the black images are expected with alpha 0 as well, so
        // they are fully transparent.
        uint32_t texel;
    } cases[] = {
        {"_white", 8, 1, 0xFFFFFFFF},   {"_black", 8, 1, 0},           {"_red", 8, 1, 0xFF0000FF},
        {"_green", 8, 1, 0xFF00FF00},   {"_blue", 8, 1, 0xFFFF0000},   {"_flat", 8, 1, 0xFFFF8080},
        {"_noFalloff", 8, 1, 0xFFFFFFFF}, {"_blackCube", 32, 6, 0},    {"_autoCube", 32, 6, 0},
        {"_whiteCube", 32, 6, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltinPixels p = R_BuiltinImagePixels(c.name);
        ASSERT_EQ(c.size, p.width);
        ASSERT_EQ(c.size, p.height);
        ASSERT_EQ(c.faces, p.faces);
        // The size must be right before the loop reads, since TexelOf does no bounds check of its
        // own.
        ASSERT_EQ(size_t(c.size) * c.size * 4 * c.faces, p.texels.size());
        // The row i / size runs on past the first face on purpose: for a 32 x 32 cube, i = 1024
        // gives row 32, the first row of the second face.
        for (int i = 0; i < c.size * c.size * c.faces; i++) ASSERT_EQ(c.texel, TexelOf(p, i % c.size, i / c.size));
    }
    EXPECT_TRUE(R_BuiltinImagePixels("_unknown").texels.empty());
}

TEST(ImageBuiltin, DefaultHasAWhiteFrame) {
    BuiltinPixels p = R_BuiltinImagePixels("_default");
    ASSERT_EQ(128, p.width);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            bool edge = x == 0 || y == 0 || x == 127 || y == 127;
            // The inside has 0x20 in all four bytes, alpha included.
            ASSERT_EQ(edge ? 0xFFFFFFFFu : 0x20202020u, TexelOf(p, x, y)) << x << "," << y;
        }
}

TEST(ImageBuiltin, FalloffRamps) {
    BuiltinPixels quadratic = R_BuiltinImagePixels("_quadratic");
    EXPECT_EQ(0u, TexelOf(quadratic, 0, 0));
    // The ramp depends on the column alone, which is why the samples take unrelated rows. It rises
    // from 0 at the left edge to full at columns 63 and 64 and falls back to 0 at 127.
    EXPECT_EQ(0u, TexelOf(quadratic, 127, 77));
    EXPECT_EQ(0xFFFFFFFFu, TexelOf(quadratic, 63, 5));
    EXPECT_EQ(0xFFFFFFFFu, TexelOf(quadratic, 64, 100));
    for (int x = 1; x < 64; x++) EXPECT_GE(TexelOf(quadratic, x, 0) & 0xFF, TexelOf(quadratic, x - 1, 0) & 0xFF);

    BuiltinPixels attenuation = R_BuiltinImagePixels("_attenuationXY");
    EXPECT_EQ(0xFFFFFFFFu, TexelOf(attenuation, 63, 64));
    EXPECT_EQ(0xFFFFFFFFu, TexelOf(attenuation, 64, 63));
    // The corners are black but keep full alpha, unlike the edges of the quadratic ramp, where
    // alpha is 0 too.
    for (int corner : {0, 127}) {
        EXPECT_EQ(0xFF000000u, TexelOf(attenuation, corner, 0));
        EXPECT_EQ(0xFF000000u, TexelOf(attenuation, corner, 127));
    }
    // 1000 / (2.5² + 0.5²) = 153: between the cut-offs the value shows as it is.
    EXPECT_EQ(0xFF999999u, TexelOf(attenuation, 61, 64));
}

TEST(ImageBuiltin, RandomNormalsAreUnitVectorsFacingUp) {
    BuiltinPixels p = R_BuiltinImagePixels("_randomNormals");
    ASSERT_EQ(128, p.width);
    for (size_t i = 0; i < p.texels.size(); i += 4) {
        float v[3];
        // Byte 128 stands for 0 and 255 for 1. Rounding the components to bytes moves the length
        // slightly, hence the tolerance of 0.03.
        for (int c = 0; c < 3; c++) v[c] = (p.texels[i + c] - 128) / 127.0f;
        ASSERT_NEAR(1.0f, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.03f) << i / 4;
        ASSERT_GE(p.texels[i + 2], 128) << i / 4;
        ASSERT_EQ(255, p.texels[i + 3]);
    }
}

TEST(ImageBuiltin, FogFollowsTheFogTable) {
    float ones[256], ramp[256];
    // With a table of ones, alpha can fall below 255 only through the fog geometry; the ramp makes
    // alpha follow the table position instead.
    for (int i = 0; i < 256; i++) ones[i] = 1.0f, ramp[i] = i / 255.0f;
    BuiltinPixels full = R_BuiltinImagePixels("_fog", ones);
    ASSERT_EQ(256, full.width);
    ASSERT_EQ(32, full.height);
    for (int x = 0; x < 256; x++) {
        // The first row lies below the fog: alpha 0; colour is always white.
        EXPECT_EQ(0x00FFFFFFu, TexelOf(full, x, 0)) << x;
        EXPECT_EQ(0xFFFFFFFFu, TexelOf(full, x, 31)) << x;
    }
    BuiltinPixels graded = R_BuiltinImagePixels("_fog", ramp);
    // Rows below the last two scale t by depth; alpha grows along each row.
    for (int y : {1, 16, 31})
        for (int x = 1; x < 256; x++) EXPECT_GE(TexelOf(graded, x, y) >> 24, TexelOf(graded, x - 1, y) >> 24);
    // In one column, a row nearer the fog boundary must be thinner than the last row.
    EXPECT_LT(TexelOf(graded, 200, 5) >> 24, TexelOf(graded, 200, 31) >> 24);
    EXPECT_EQ(255u, TexelOf(graded, 255, 31) >> 24);
}

TEST(ImageBuiltin, ColorGradeHoldsFourIdentityCubes) {
    BuiltinPixels p = R_BuiltinImagePixels("_colorGrade");
    ASSERT_EQ(16, p.width);
    ASSERT_EQ(16, p.height);
    // Four cubes of 16 slices each are stacked along the depth.
    ASSERT_EQ(64, p.depth);
    // Slices 5 and 21 are the same place in two cubes: 21 % 16 is 5, so both expect blue 85. The
    // factor 17 stretches 0 to 15 over 0 to 255.
    for (int s : {0, 5, 21, 63})
        for (int y : {0, 9, 15})
            for (int x : {0, 3, 15})
                EXPECT_EQ(uint32_t(17 * x) | uint32_t(17 * y) << 8 | uint32_t(17 * (s % 16)) << 16 | 0xFF000000u, TexelOf(p, x, y, s)) << s << "/" << x << "," << y;
}

} // namespace
