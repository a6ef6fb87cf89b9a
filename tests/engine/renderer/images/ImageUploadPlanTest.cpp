// What the upload hands to GL: kept levels, sizes, formats and data.
#include "engine/renderer/images/tr_image_registry.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include <gtest/gtest.h>

#include "engine/renderer/images/ImageTestSupport.h"
#include "support/ImageWriter.h"

namespace {

// The tests pass R_PlanUpload hand-built pictures and an image_t record, then check the returned
// plan. caps_ and params_ keep their default values throughout; a test that needs a weaker driver
// makes its own UploadCaps, so no change carries over into another case.
class ImageUploadPlanTest : public ImageTest::ImageFixture {
protected:
    // Starts from a zeroed record, so fields not set here are zero. Width and height are narrowed
    // to 16 bits, so sizes must stay below 65536. The name "img" is the one quoted by the refusal
    // message checked in the last test.
    image_t Image(int width, int height, int bits, int filter = FILTER_DEFAULT) {
        image_t image = {};
        std::strcpy(image.name, "img");
        image.width = static_cast<uint16_t>(width);
        image.height = static_cast<uint16_t>(height);
        image.bits = static_cast<uint32_t>(bits);
        image.filterType = filter;
        return image;
    }
    // One block holding every level of a block-compressed chain.
    std::vector<byte*> Chain(std::vector<byte>& storage, int width, int height, int levels, int blockSize,
                             int layers = 1) {
        // Offsets are collected before the storage has its size. Pointers taken in this loop would
        // dangle after the resize below, so they are formed only at the end.
        std::vector<uint64_t> offsets;
        uint64_t total = 0;
        // Levels form the outer loop, so a picture sits at level * layers + layer: with six faces,
        // level 1 face 2 is entry 8. The tests index the chain by the same rule.
        for (int level = 0; level < levels; level++)
            for (int layer = 0; layer < layers; layer++) {
                offsets.push_back(total);
                // The shift can reach zero on the shorter side, as with 512 >> 10 in the 1024 x
                // 512 chain, so each side is held at 1.
                total += R_CompressedLevelSize(std::max(1, width >> level), std::max(1, height >> level), blockSize);
            }
        storage.resize(total);
        // 13 is odd, so the byte pattern repeats only after 256 bytes and neighbouring blocks
        // differ. A plan that picked the wrong block would show.
        for (size_t i = 0; i < storage.size(); i++) storage[i] = static_cast<byte>(i * 13);
        // Entries past the last level stay null. Levels times layers must not exceed
        // MAX_IMAGE_PICS, as the loop below writes without a check.
        std::vector<byte*> pics(MAX_IMAGE_PICS);
        for (size_t i = 0; i < offsets.size(); i++) pics[i] = storage.data() + offsets[i];
        // The pointers refer to the caller's storage, which has to outlive them and must not be
        // resized while they are in use.
        return pics;
    }
    UploadCaps caps_;
    imageParams_t params_;
};

// The same picMip of 2 meets two kinds of delivery. A lone picture keeps its full size and asks
// for generated mipmaps, while a delivered chain starts two levels down: 1024 x 512 becomes 256 x
// 128, and 11 - 2 = 9 levels remain.
TEST_F(ImageUploadPlanTest, LevelsKeptFollowPicMipAndDelivery) {
    MipSkipSettings settings;
    settings.picMip = 2;
    settings.maxTextureSize = 4096;
    // Every byte is 255, so each texel is opaque; that is why GL_RGB8 and no added bits are
    // expected below.
    std::vector<byte> texels(1024 * 512 * 4, 255);
    byte* one[MAX_IMAGE_PICS] = {texels.data()};
    UploadPlan single = R_PlanUpload(one, 1, 1, Image(1024, 512, 0), params_, settings, caps_);
    ASSERT_EQ(1u, single.levels.size());
    EXPECT_EQ(1024, single.width);
    EXPECT_EQ(512, single.height);
    EXPECT_TRUE(single.generateMipmaps);
    EXPECT_EQ(uint32_t(GL_RGB8), single.format.internalFormat);
    EXPECT_EQ(0u, single.addBits);

    std::vector<byte> storage;
    // 11 levels are the full chain for a longer side of 1024, from 1024 down to 1. BC1 takes 8
    // bytes for each block of 4 x 4 texels.
    std::vector<byte*> chain = Chain(storage, 1024, 512, 11, 8);
    UploadPlan dxt = R_PlanUpload(chain.data(), 1, 11, Image(1024, 512, IMG_BC1), params_, settings, caps_);
    ASSERT_EQ(9u, dxt.levels.size());
    EXPECT_EQ(256, dxt.width);
    EXPECT_EQ(128, dxt.height);
    EXPECT_FALSE(dxt.generateMipmaps);
    EXPECT_EQ(uint32_t(GL_COMPRESSED_RGB_S3TC_DXT1_EXT), dxt.format.internalFormat);
    for (int level = 0; level < 9; level++) {
        // Comparing pointers rather than contents shows that the blocks are handed on without a
        // copy, with plan level 0 being delivered level 2.
        EXPECT_EQ(chain[level + 2], dxt.levels[level].layers[0]) << level;
        // For level 0 this is 64 x 32 blocks of 8 bytes, or 16384 bytes.
        EXPECT_EQ(R_CompressedLevelSize(std::max(1, 256 >> level), std::max(1, 128 >> level), 8),
                  dxt.levels[level].bytes);
    }
}

// With a limit of 16, a 64 x 32 picture is halved twice to 16 x 8, although IMG_NOPICMIP is set:
// the flag does not lift the driver's limit.
TEST_F(ImageUploadPlanTest, OversizedTexturesShrinkToTheDriverLimit) {
    MipSkipSettings settings;
    settings.maxTextureSize = 16;
    // Left half red, right half blue: the halves survive the reduction.
    TestSupport::Picture picture = TestSupport::Solid(64, 32, 200, 0, 0, 255);
    // Only columns 32 to 63 are overwritten. The literal holds zero bytes, so it is copied by
    // length and not as a string.
    for (int y = 0; y < 32; y++)
        for (int x = 32; x < 64; x++) std::memcpy(&picture.rgba[(y * 64 + x) * 4], "\x00\x00\xc8\xff", 4);
    byte* pics[MAX_IMAGE_PICS] = {picture.rgba.data()};
    UploadPlan plan = R_PlanUpload(pics, 1, 1, Image(64, 32, IMG_NOPICMIP), params_, settings, caps_);
    ASSERT_EQ(16, plan.width);
    ASSERT_EQ(8, plan.height);
    // The first and the last texel are compared. The last one is (7 * 16 + 15) * 4 = byte 508 of
    // 512. Both lie far from the red and blue border, where filtering may mix the colours.
    const byte* out = plan.levels[0].layers[0];
    EXPECT_EQ(0, std::memcmp(out, "\xc8\x00\x00\xff", 4));
    EXPECT_EQ(0, std::memcmp(out + (7 * 16 + 15) * 4, "\x00\x00\xc8\xff", 4));

    // Block data cannot be resampled: the delivered level of the right size is used.
    std::vector<byte> storage;
    // Nine levels run from 256 to 1. Under a limit of 64 the first usable one is level 2, 256 >> 2
    // = 64, which leaves seven.
    std::vector<byte*> chain = Chain(storage, 256, 256, 9, 8);
    UploadPlan dxt = R_PlanUpload(chain.data(), 1, 9, Image(256, 256, IMG_BC1 | IMG_NOPICMIP), params_,
                                  MipSkipSettings{0, 0, false, false, false, 64}, caps_);
    ASSERT_EQ(7u, dxt.levels.size());
    EXPECT_EQ(64, dxt.width);
    EXPECT_EQ(chain[2], dxt.levels[0].layers[0]);
    EXPECT_EQ(R_CompressedLevelSize(64, 64, 8), dxt.levels[0].bytes);
}

TEST_F(ImageUploadPlanTest, AlphaAndNormalsDecideTheStoredTexels) {
    MipSkipSettings settings;
    std::vector<byte> texels(4 * 4 * 4, 255);
    byte* pics[MAX_IMAGE_PICS] = {texels.data()};
    // One texel of the sixteen, one step below opaque, is enough to switch the format to GL_RGBA8
    // and to report IMG_HASALPHA.
    texels[9 * 4 + 3] = 254;
    UploadPlan translucent = R_PlanUpload(pics, 1, 1, Image(4, 4, 0), params_, settings, caps_);
    EXPECT_EQ(uint32_t(GL_RGBA8), translucent.format.internalFormat);
    EXPECT_EQ(uint32_t(IMG_HASALPHA), translucent.addBits);
    // For a plain picture of permitted size the texels must reach the plan unchanged, across all
    // 64 bytes.
    EXPECT_EQ(0, std::memcmp(texels.data(), translucent.levels[0].layers[0], texels.size()));

    // As a normal, 200, 128, 128 points along x but is too short: 72 steps from the middle value
    // 128. Normalising stretches it to 255, 128, 128, and the alpha of 16 is carried along. Byte
    // 20 is the start of texel 5.
    for (size_t i = 0; i < texels.size(); i += 4) std::memcpy(&texels[i], "\xc8\x80\x80\x10", 4);
    UploadPlan normals = R_PlanUpload(pics, 1, 1, Image(4, 4, IMG_NORMALMAP), params_, settings, caps_);
    EXPECT_EQ(0, std::memcmp(normals.levels[0].layers[0] + 20, "\xff\x80\x80\x10", 4));
    // The delivered texels stay as they were.
    EXPECT_EQ(0, std::memcmp(texels.data() + 20, "\xc8\x80\x80\x10", 4));
}

TEST_F(ImageUploadPlanTest, CubeFacesTargetsAndDriverGaps) {
    MipSkipSettings settings;
    // A face of 8 x 8 texels takes 256 bytes, which is the stride used in the loop below.
    std::vector<byte> faces(6 * 8 * 8 * 4);
    std::vector<byte*> pics(MAX_IMAGE_PICS);
    for (int i = 0; i < 6; i++) {
        // Each face gets its own value, 0, 40 and so on up to 200, so a swapped face is noticed;
        // face 5 must read 200 at whatever offset is tested.
        std::memset(faces.data() + i * 256, i * 40, 256);
        pics[i] = faces.data() + i * 256;
    }
    UploadPlan cube = R_PlanUpload(pics.data(), 6, 1, Image(8, 8, 0, FILTER_LINEAR), params_, settings, caps_);
    ASSERT_EQ(6u, cube.levels[0].layers.size());
    EXPECT_FALSE(cube.generateMipmaps);
    EXPECT_EQ(200, cube.levels[0].layers[5][100]);

    // Null pictures describe a render target: one level with a size but an empty layer list. There
    // are no texels to examine for alpha, and the expected format is GL_RGBA8.
    UploadPlan target = R_PlanUpload(nullptr, 1, 1, Image(640, 480, IMG_NOPICMIP), params_, settings, caps_);
    ASSERT_EQ(1u, target.levels.size());
    EXPECT_TRUE(target.levels[0].layers.empty());
    EXPECT_EQ(uint32_t(GL_RGBA8), target.format.internalFormat);
    UploadPlan depth =
        R_PlanUpload(nullptr, 1, 1, Image(640, 480, IMG_DEPTH24_STENCIL8, FILTER_NEAREST), params_, settings, caps_);
    EXPECT_EQ(uint32_t(GL_DEPTH_STENCIL), depth.format.pixelFormat);

    // BC5 on a driver without RGTC: DXT5 blocks in scratch, per level and face.
    std::vector<byte> storage;
    // Each face has four 16-byte blocks at 8 x 8 and one at 4 x 4, so the twelve pictures take 6 *
    // (64 + 16) = 480 bytes.
    std::vector<byte*> chain = Chain(storage, 8, 8, 2, 16, 6);
    UploadCaps noRgtc;
    noRgtc.rgtc = false;
    UploadPlan bc5 = R_PlanUpload(chain.data(), 6, 2, Image(8, 8, IMG_BC5), params_, settings, noRgtc);
    EXPECT_TRUE(bc5.format.convertBC5);
    ASSERT_EQ(2u, bc5.levels.size());
    for (int level = 0; level < 2; level++)
        for (int face = 0; face < 6; face++) {
            const byte* converted = bc5.levels[level].layers[face];
            const byte* source = chain[level * 6 + face];
            // The conversion must not happen in place. The converted layers lie inside the plan's
            // own scratch memory, so they are usable only as long as that memory is.
            EXPECT_NE(source, converted);
            EXPECT_GE(converted, bc5.scratch.data());
            // Checks the end of the level as well as its start, so a scratch buffer sized for too
            // few levels or faces fails here.
            EXPECT_LE(converted + bc5.levels[level].bytes, bc5.scratch.data() + bc5.scratch.size());
            // A BC5 block is two 8-byte channel blocks, and the alpha half of a DXT5 block has the
            // same layout. The first channel can therefore be kept as it is, and only the second
            // half is recoded.
            EXPECT_EQ(0, std::memcmp(source, converted, 8));
            byte want[16];
            R_ConvertBC5Block(source, want);
            EXPECT_EQ(0, std::memcmp(want, converted, 16));
        }

    UploadCaps noS3tc;
    noS3tc.s3tc = false;
    std::string logged;
    UploadPlan refused;
    // The plan is assigned inside the lambda because LogOf returns the logged text. A refusal
    // leaves the level list empty, so callers have to test format.unusable before they read
    // levels[0].
    logged = LogOf([&] { refused = R_PlanUpload(chain.data(), 6, 2, Image(8, 8, IMG_BC5), params_, settings, noS3tc); });
    EXPECT_TRUE(refused.format.unusable);
    EXPECT_TRUE(refused.levels.empty());
    EXPECT_NE(std::string::npos, logged.find("compressed image 'img' cannot be loaded"));
}

} // namespace
