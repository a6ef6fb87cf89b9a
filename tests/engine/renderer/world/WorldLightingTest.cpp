// The world's lighting without GL: HDR lightmap headers and texels, the order
// of lightmap file names, and light grid samples at points.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/world/WorldTestHelpers.h"
#include "engine/renderer/world/tr_light.h"
#include "support/LogCapture.h"

namespace {

using TestSupport::MapBuilder;

std::string Floats(const std::vector<float>& values) {
    std::string out;
    for (float f : values) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int k = 0; k < 4; k++)
            out += static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
    return out;
}

struct Decoded {
    std::string drop;
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
};

Decoded Decode(const std::string& bytes) {
    Decoded d;
    d.drop = TestSupport::DropMessage([&] { R_DecodeHDRLightmap("maps/m/lm.hdr", bytes, d.rgba, d.width, d.height); });
    return d;
}

TEST(HdrLightmap, RowsAreAsWideAsTheNumberAfterX) {
    Decoded d = Decode("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n-Y 1 +X 3\n" +
                       Floats({300, 150, 0, 1, 2, 3, -5, NAN, 255}));
    ASSERT_EQ("<no drop>", d.drop);
    EXPECT_EQ(3, d.width);
    EXPECT_EQ(1, d.height);
    // The brightest channel above 255 scales the texel down; negative and
    // undefined values carry no light.
    const std::vector<uint8_t> expected = {255, 127, 0, 255, 1, 2, 3, 255, 0, 0, 255, 255};
    EXPECT_EQ(expected, d.rgba);
}

TEST(HdrLightmap, BrokenHeaders) {
    struct Case {
        const char* header;
        const char* drop;
        const char* warning;
    };
    const std::string texels = Floats({1, 1, 1, 1, 1, 1});
    for (const Case& c : {
             Case{"-Y 1 +X 2\n", "RGBE image 'maps/m/lm.hdr' has no format", nullptr},
             Case{"FORMAT=32-bit_rle_rgbe\n", "RGBE image 'maps/m/lm.hdr' has an invalid image size", nullptr},
             Case{"FORMAT=32-bit_rle_rgbe\n-Y 0 +X 2\n", "RGBE image 'maps/m/lm.hdr' has an invalid image size",
                  nullptr},
             Case{"FORMAT=16-bit_rle_rgbe\n-Y 1 +X 2\n", "RGBE image 'maps/m/lm.hdr' has no format",
                  "RGBE image 'maps/m/lm.hdr' has expected '32' but found '16' instead"},
             Case{"FORMAT=32-bit_rle_rgbe\n-Y 1 -X 2\n-Y 1 +X 2\n", "<no drop>",
                  "RGBE image 'maps/m/lm.hdr' has expected '+' but found '-' instead"},
             Case{"FORMAT=32-bit_rle_rgbe\n-Y 3 +X 2\n",
                  "RGBE image 'maps/m/lm.hdr' holds fewer than its 2 x 3 texels", nullptr},
             Case{"FORMAT=32-bit_rle_rgbe\n-Y 1 +X 99999\n", "RGBE image 'maps/m/lm.hdr' has an invalid image size",
                  nullptr},
         }) {
        SCOPED_TRACE(c.header);
        LogCapture log;
        Decoded d = Decode(std::string(c.header) + texels);
        EXPECT_EQ(c.drop, d.drop);
        if (c.warning) EXPECT_TRUE(log.Has(c.warning));
    }
}

TEST(LightmapNames, CompareWithoutCaseAndSeparators) {
    EXPECT_EQ(-1, R_CompareLightmapNames("lm_0000.tga", "LM_0001.tga"));
    EXPECT_EQ(1, R_CompareLightmapNames("LM_0001.tga", "lm_0000.tga"));
    EXPECT_EQ(0, R_CompareLightmapNames("a\\b:c", "A/B/C"));
    EXPECT_EQ(-1, R_CompareLightmapNames("lm", "lm_0"));
}

class WorldLightSamples : public WorldTest::WorldFixture {};

TEST_F(WorldLightSamples, PointsBetweenGridPointsMixTheirLight) {
    vec3_t ambient = {9, 9, 9}, directed, direction;
    vec3_t point = {0, 0, 0};
    EXPECT_EQ(0, R_SampleLightForPoint(point, ambient, directed, direction));
    EXPECT_EQ(9, ambient[0]);

    // A 3 x 3 x 1 grid from (-64, -64, 0): red ambient light in the column
    // x = -64, blue directed light from straight above elsewhere.
    MapBuilder map = TestSupport::LitRoomMap();
    map.file.models[0].mins = {-100, -100, -50};
    map.file.models[0].maxs = {100, 100, 50};
    map.file.lightGrid.clear();
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 3; x++)
            map.file.lightGrid += x == 0 ? TestSupport::LightGridPoint({64, 0, 0}, {0, 0, 0}, 0, 0)
                                         : TestSupport::LightGridPoint({0, 0, 0}, {0, 0, 64}, 0, 0);
    }
    Load(map.Bytes());
    // On the red column: red ambient light (64 shifted by two bits), nothing directed.
    vec3_t onRed = {-64, 0, 0};
    ASSERT_EQ(1, R_SampleLightForPoint(onRed, ambient, directed, direction));
    EXPECT_NEAR(1.0f, ambient[0], 0.01f);
    EXPECT_NEAR(0.0f, directed[0], 0.01f);
    // Half way to the blue column: half of each.
    vec3_t between = {-32, 0, 0};
    ASSERT_EQ(1, R_SampleLightForPoint(between, ambient, directed, direction));
    EXPECT_NEAR(0.5f, ambient[0], 0.01f);
    EXPECT_NEAR(0.5f, directed[2], 0.01f);
    EXPECT_NEAR(1.0f, direction[2], 1e-5f);
    // Far outside the grid the nearest points answer; no light at all gives
    // the forced ambient.
    vec3_t far = {5000, 5000, 5000};
    ASSERT_EQ(1, R_SampleLightForPoint(far, ambient, directed, direction));
    EXPECT_FLOAT_EQ(0.125f, ambient[0]);
    EXPECT_NEAR(1.0f, directed[2], 0.01f);
}

} // namespace
