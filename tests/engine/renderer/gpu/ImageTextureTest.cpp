// Images uploaded by the real renderer's texture back end under Xvfb: texels
// read back from GL, the filters and wraps set, the built-in images, and a
// shutdown that deletes every texture.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/images/ImageTestSupport.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "support/ImageWriter.h"

namespace {

using Texels = std::vector<byte>;

// w x h RGBA texels, each byte a function of its place so that a swapped,
// flipped or shifted upload shows.
Texels Pattern(int w, int h, int seed, bool opaque) {
    // Each byte is seed * 37 + i * 11 cut to eight bits, so seed 4 gives 148 + 22 = 170 at index
    // 2. As 11 is odd, the sequence repeats only after 256 bytes. With opaque set, every fourth
    // byte, the alpha, is 255 instead.
    Texels texels(size_t(w) * h * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = (opaque && i % 4 == 3) ? 255 : static_cast<byte>(seed * 37 + i * 11);
    return texels;
}

// Cube maps need two targets, the face to read and the cube map to bind, while other textures pass
// the same one twice. The 0xCD fill makes a read that GL refuses show up as a mismatch. RGBA rows
// are multiples of four bytes, so GL's default pack alignment adds no padding.
Texels ReadBack(GLenum target, GLenum bindTarget, GLuint texture, size_t bytes) {
    Texels out(bytes, 0xCD);
    glBindTexture(bindTarget, texture);
    glGetTexImage(target, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(bindTarget, 0);
    return out;
}

GLint Parameter(GLenum target, GLuint texture, GLenum name) {
    GLint value = 0;
    glBindTexture(target, texture);
    glGetTexParameteriv(target, name, &value);
    glBindTexture(target, 0);
    return value;
}

// Gives the two axes different wraps. The other table rows use the one-argument constructor, which
// sets both axes alike.
wrapType_t Wrap(uint32_t s, uint32_t t) {
    wrapType_t wrap;
    wrap.s = s;
    wrap.t = t;
    return wrap;
}

class ImageTexture : public StartedRenderer {};

// The opaque flag drives both the texels that are generated and the alpha bit expected on the
// image, so it must agree with the internal format given in the same row.
struct texture2DCase_t {
    const char* what;
    int width, height;
    bool opaque;
    int filterType;
    wrapType_t wrap;
    GLint internalFormat;
    GLint minFilter, magFilter, wrapS, wrapT;
};
const texture2DCase_t texture2DCases[] = {
    {"alpha, nearest, repeat", 4, 2, false, FILTER_NEAREST, wrapType_t(WRAP_REPEAT), GL_RGBA8, GL_NEAREST,
     GL_NEAREST, GL_REPEAT, GL_REPEAT},
    {"opaque, linear, edge clamp", 3, 5, true, FILTER_LINEAR, wrapType_t(WRAP_EDGE_CLAMP), GL_RGB8, GL_LINEAR,
     GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
    {"mipmapped, mixed wraps", 8, 8, false, FILTER_DEFAULT, Wrap(WRAP_CLAMP, WRAP_ZERO_CLAMP), GL_RGBA8, GL_LINEAR_MIPMAP_LINEAR,
     GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER},
};

TEST_F(ImageTexture, TexelsFiltersAndWrapsOf2DImagesReadBack) {
    for (const texture2DCase_t& c : texture2DCases) {
        SCOPED_TRACE(c.what);
        Texels texels = Pattern(c.width, c.height, c.width, c.opaque);
        byte* pics[] = {texels.data()};
        imageParams_t params;
        // Keeps the renderer from shrinking the image by its picmip setting, so the uploaded size
        // and the texels can be compared with the source directly.
        params.bits = IMG_NOPICMIP;
        params.filterType = c.filterType;
        params.wrapType = c.wrap;
        image_t* image = R_CreateImage(Str::Format("test/%s", c.what).c_str(), pics, c.width, c.height, 1, params);
        ASSERT_NE(image, nullptr);
        ASSERT_NE(image->texnum, 0u);
        EXPECT_EQ(image->uploadWidth, c.width);
        EXPECT_EQ(image->uploadHeight, c.height);
        EXPECT_EQ(image->internalFormat, static_cast<uint32_t>(c.internalFormat));
        // The params carry no alpha flag, so the bit on the image comes from looking at the
        // texels. It goes together with the choice between GL_RGBA8 and GL_RGB8.
        EXPECT_EQ((image->bits & IMG_HASALPHA) != 0, !c.opaque);

        // This also holds for GL_RGB8: GL returns full alpha for a format that stores none, and
        // the opaque pattern has 255 in that place.
        EXPECT_EQ(ReadBack(GL_TEXTURE_2D, GL_TEXTURE_2D, image->texnum, texels.size()), texels);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, image->texnum, GL_TEXTURE_MIN_FILTER), c.minFilter);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, image->texnum, GL_TEXTURE_MAG_FILTER), c.magFilter);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, image->texnum, GL_TEXTURE_WRAP_S), c.wrapS);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, image->texnum, GL_TEXTURE_WRAP_T), c.wrapT);
        if (c.filterType == FILTER_DEFAULT) {
            // The generated chain reaches 1x1, and the zero clamp's border is opaque black.
            GLint last = 0;
            glBindTexture(GL_TEXTURE_2D, image->texnum);
            // An 8 x 8 image halves to 4, 2 and 1, so level 3 is the last one and must be one
            // texel wide. A missing level would report a width of 0.
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &last);
            float border[4] = {-1, -1, -1, -1};
            glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
            glBindTexture(GL_TEXTURE_2D, 0);
            EXPECT_EQ(last, 1);
            EXPECT_EQ(std::vector<float>(border, border + 4), (std::vector<float>{0, 0, 0, 1}));
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(ImageTexture, CubeFacesAnd3DSlicesReadBackInOrder) {
    imageParams_t params;
    params.bits = IMG_NOPICMIP;
    params.filterType = FILTER_NEAREST;

    std::vector<Texels> faces;
    std::vector<byte*> pics;
    // A separate seed per face makes the faces differ, so two faces uploaded in the wrong order
    // cannot pass the comparison.
    for (int face = 0; face < 6; ++face) faces.push_back(Pattern(4, 4, face + 1, false));
    for (Texels& face : faces) pics.push_back(face.data());
    image_t* cube = R_CreateCubeImage("test/cube", pics.data(), 4, 4, params);
    ASSERT_NE(cube, nullptr);
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        // The six face targets are consecutive GL values starting at positive X, so the index in
        // pics is also the offset of the target.
        EXPECT_EQ(ReadBack(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, GL_TEXTURE_CUBE_MAP, cube->texnum,
                           faces[face].size()),
                  faces[face]);
    }

    // A 2 x 12 pattern serves as three 2 x 4 slices, 96 bytes in all. GL returns a 3D texture's
    // slices in one read, so a single comparison checks their order as well as their texels.
    Texels slices = Pattern(2, 4 * 3, 9, false); // three slices back to back
    image_t* solid = R_Create3DImage("test/volume", slices.data(), 2, 4, 3, params);
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(ReadBack(GL_TEXTURE_3D, GL_TEXTURE_3D, solid->texnum, slices.size()), slices);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

struct builtinCase_t {
    const char* what;
    // A pointer to a member rather than an image, because the table is built before the renderer
    // starts. It is resolved through R_Builtins() inside the test, when the images exist.
    image_t* BuiltinImages::*slot;
    byte rgba[4];
};
const builtinCase_t builtinCases[] = {
    {"white", &BuiltinImages::whiteImage, {255, 255, 255, 255}},
    {"black", &BuiltinImages::blackImage, {0, 0, 0, 0}},
    {"red", &BuiltinImages::redImage, {255, 0, 0, 255}},
    {"flat", &BuiltinImages::flatImage, {128, 128, 255, 255}},
};

TEST_F(ImageTexture, BuiltinImagesAreUploadedAtStart) {
    for (const builtinCase_t& c : builtinCases) {
        SCOPED_TRACE(c.what);
        image_t* image = R_Builtins().*c.slot;
        ASSERT_NE(image, nullptr);
        ASSERT_NE(image->texnum, 0u);
        Texels texels = ReadBack(GL_TEXTURE_2D, GL_TEXTURE_2D, image->texnum,
                                 size_t(image->uploadWidth) * image->uploadHeight * 4);
        // Without this an image of size zero would pass, as the loop below would have no bytes to
        // compare.
        ASSERT_FALSE(texels.empty());
        for (size_t i = 0; i < texels.size(); ++i)
            ASSERT_EQ(texels[i], c.rgba[i % 4]) << "byte " << i;
    }
}

// The generated images reach GL texel for texel as their formulas make them.
TEST_F(ImageTexture, GeneratedBuiltinsReadBackTheirFormulas) {
    const struct {
        const char* name;
        GLenum target, bind;
    } cases[] = {
        {"_default", GL_TEXTURE_2D, GL_TEXTURE_2D},
        {"_quadratic", GL_TEXTURE_2D, GL_TEXTURE_2D},
        {"_attenuationXY", GL_TEXTURE_2D, GL_TEXTURE_2D},
        {"_noFalloff", GL_TEXTURE_2D, GL_TEXTURE_2D},
        {"_colorGrade", GL_TEXTURE_3D, GL_TEXTURE_3D},
        {"_whiteCube", GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltinPixels pixels = R_BuiltinImagePixels(c.name);
        // Generated cube data holds its faces back to back, and one face's share is compared. The
        // cube row reads GL's negative Z face against the first share, which works for a cube with
        // equal faces; one with differing faces would need its own offset.
        size_t bytes = pixels.texels.size() / pixels.faces;
        image_t* image = R_FindImage(c.name);
        ASSERT_NE(image, nullptr);
        Texels texels = ReadBack(c.target, c.bind, image->texnum, bytes);
        EXPECT_TRUE(texels == Texels(pixels.texels.begin(), pixels.texels.begin() + bytes));
    }
    // The edges of the formulas.
    Texels quadratic = ReadBack(GL_TEXTURE_2D, GL_TEXTURE_2D, R_Builtins().quadraticImage->texnum, 128 * 128 * 4);
    // Offsets into the first row, four bytes per texel. The curve is symmetric across the 128
    // columns: columns 63 and 64 share the peak of 255, and the outer columns 0 and 127 are both
    // 0.
    EXPECT_EQ(quadratic[0], 0);
    EXPECT_EQ(quadratic[63 * 4], 255);
    EXPECT_EQ(quadratic[64 * 4], 255);
    EXPECT_EQ(quadratic[127 * 4], 0);
    Texels attenuation =
        ReadBack(GL_TEXTURE_2D, GL_TEXTURE_2D, R_Builtins().attenuationXYImage->texnum, 128 * 128 * 4);
    // The index is (row * 128 + column) * 4, so this is the texel at 64, 64, where the attenuation
    // is full. The two opposite corners checked next must have fallen to 0.
    EXPECT_EQ(attenuation[(64 * 128 + 64) * 4], 255);
    EXPECT_EQ(attenuation[0], 0);
    EXPECT_EQ(attenuation[(127 * 128 + 127) * 4], 0);
}

// Six face files of one naming convention become the cube map's faces in
// GL's order and orientation, as the face loader turns them.
TEST_F(ImageTexture, CubeMapFacesFromFilesReadBackInGLOrder) {
    ImageTest::MemoryFiles files;
    const char* suffixes[] = {"rt", "lf", "bk", "ft", "up", "dn"};
    // Each face file gets a different gradient, seeded 2, 7, 12 and so on up to 27, so a face that
    // lands in another's place is noticed.
    for (int i = 0; i < 6; i++)
        files.Add(std::string("env/glsky_") + suffixes[i] + ".tga",
                  TestSupport::TgaFile(TestSupport::Gradient(4, 4, i * 5 + 2)));
    CubeFaces expected;
    int bits = 0;
    // The expected faces come from the loader itself, so this test covers the way from the
    // loader's result to GL. It does not judge on its own whether the loader turned the faces
    // correctly.
    ASSERT_TRUE(R_LoadCubeFaces("env/glsky", &bits, expected));
    imageParams_t params;
    params.bits = IMG_NOPICMIP;
    params.filterType = FILTER_NEAREST;
    image_t* cube = R_FindCubeImage("env/glsky", params);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->type, IMAGE_TARGET_CUBE_MAP);
    for (int face = 0; face < 6; face++) {
        SCOPED_TRACE(face);
        EXPECT_EQ(ReadBack(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, GL_TEXTURE_CUBE_MAP, cube->texnum, 4 * 4 * 4),
                  Texels(expected.faces[face], expected.faces[face] + 4 * 4 * 4));
    }
    // A second lookup with the same name and params must return the registered image instead of
    // uploading the cube again.
    EXPECT_EQ(R_FindCubeImage("env/glsky", params), cube);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A compressed file that delivers nothing leaves no compression bit behind:
// the picture found in its place is uploaded as texels, and six picture
// faces make the cube map that the single file could not.
TEST_F(ImageTexture, AFailedCompressedFileLeavesItsFallbackUncompressed) {
    ImageTest::MemoryFiles files;
    const char* suffixes[] = {"px", "nx", "py", "ny", "pz", "nz"};
    for (const auto& c : ImageTest::UnusableCubeFiles("env/")) {
        SCOPED_TRACE(c.base + "." + c.ext);
        files.Add(c.base + "." + c.ext, c.data);
        // The red value 40 * i runs from 0 to 200 and identifies the face. The faces are one solid
        // colour, so checking the first texel of each is enough further down.
        for (int i = 0; i < 6; i++)
            files.Add(c.base + "_" + suffixes[i] + ".png",
                      TestSupport::PngFile(TestSupport::Solid(4, 4, static_cast<uint8_t>(40 * i), 200, 7, 255)));
        // Built anew for each file, since the check that its bits are unchanged after the lookup
        // must not see what an earlier file left behind.
        imageParams_t params;
        params.bits = IMG_NOPICMIP;
        params.filterType = FILTER_NEAREST;
        image_t* cube = R_FindCubeImage(c.base.c_str(), params);
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(cube->type, IMAGE_TARGET_CUBE_MAP);
        EXPECT_EQ(params.bits, IMG_NOPICMIP);
        EXPECT_EQ(cube->bits & IMG_COMPRESSED, 0u);
        for (int face = 0; face < 6; face++) {
            SCOPED_TRACE(face);
            Texels texels = ReadBack(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, GL_TEXTURE_CUBE_MAP, cube->texnum, 64);
            EXPECT_EQ(Texels(texels.begin(), texels.begin() + 4), (Texels{static_cast<byte>(40 * face), 200, 7, 255}));
        }
    }

    // A material's "a.crn" beside "a.png".
    files.Add("textures/a.crn", TestSupport::CrnFile(TestSupport::CrnOptions{}));
    TestSupport::Picture picture = TestSupport::Gradient(4, 4, 9);
    // The gradient's alpha is forced to 255 so that the image counts as opaque and is stored as
    // GL_RGB8, whose alpha reads back as 255. With other alpha values neither the format nor the
    // texel comparison would hold.
    for (size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
    files.Add("textures/a.png", TestSupport::PngFile(picture));
    imageParams_t params;
    params.bits = IMG_NOPICMIP;
    params.filterType = FILTER_NEAREST;
    // The lookup asks for the .crn name and receives the picture from the .png beside it. The
    // params must come back without a compression bit, or the upload would treat plain texels as
    // block data.
    image_t* image = R_FindImageFile("textures/a.crn", params);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(params.bits & IMG_COMPRESSED, 0);
    EXPECT_EQ(image->internalFormat, static_cast<uint32_t>(GL_RGB8));
    EXPECT_EQ(ReadBack(GL_TEXTURE_2D, GL_TEXTURE_2D, image->texnum, picture.rgba.size()), picture.rgba);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ImageTexture, ImageListCommandListsTheStartedImagesMatchingItsPattern) {
    LogCapture log;
    // The pattern covers two built-in names and leaves out "_black", which is also loaded, so the
    // absence of that name shows that the list is really filtered.
    Cmd::ExecuteCommand("imagelist _whi*");
    EXPECT_TRUE(log.Has("_white")) << log.Text();
    EXPECT_TRUE(log.Has("_whiteCube")) << log.Text();
    EXPECT_FALSE(log.Has("_black")) << log.Text();
    EXPECT_FALSE(log.Has("not available")) << log.Text();
}

TEST_F(ImageTexture, ShutdownDeletesEveryTextureWithoutGLError) {
    Texels texels = Pattern(2, 2, 3, false);
    byte* pics[] = {texels.data()};
    image_t* image = R_CreateImage("test/doomed", pics, 2, 2, 1, imageParams_t{});
    ASSERT_NE(image, nullptr);
    // The texture names are copied before the shutdown because it empties the image list, and
    // glIsTexture needs them afterwards. Requiring more than ten makes sure that the built-in
    // images are among them and not just the one made here.
    std::vector<GLuint> textures;
    for (const auto& record : Image::Images().list)
        if (record->texnum) textures.push_back(record->texnum);
    ASSERT_GT(textures.size(), 10u);
    // GL hands out stored errors one call at a time, so they are drained first. An error found
    // after the shutdown then belongs to the shutdown.
    while (glGetError() != GL_NO_ERROR) {
    }

    // Passing false leaves the GL context usable, which the glGetError and glIsTexture calls below
    // depend on.
    re->Shutdown(false);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(Image::Images().list.empty());
    // The back end's upload function must be gone after a shutdown, and the new start further down
    // has to install it again before images can be uploaded.
    EXPECT_FALSE(static_cast<bool>(Image::Backend().upload));
    for (GLuint texture : textures) EXPECT_FALSE(glIsTexture(texture)) << texture;

    // A second start makes them again.
    ASSERT_TRUE(re->BeginRegistration(&config, &config2));
    ASSERT_NE(R_Builtins().whiteImage, nullptr);
    EXPECT_NE(R_Builtins().whiteImage->texnum, 0u);
}

// Block data of every level, as the loaders deliver it: level after level in
// one buffer, each byte a function of its place.
struct Blocks {
    std::vector<byte> data;
    // These point into data, so they are valid as long as that buffer is. Moving a Blocks keeps
    // the buffer, but a copy's levels would still point into the source.
    std::vector<byte*> levels;
    std::vector<size_t> sizes;
};
// For 16 x 8 with five levels and 8-byte blocks the sizes are 64, 16, 8, 8 and 8, or 104 bytes.
// The last level is 16 >> 4 = 1 wide and 8 >> 4 = 0 high, which is why both sides are held at 1 or
// more.
Blocks MakeBlocks(int width, int height, int levels, int blockSize) {
    Blocks b;
    for (int level = 0; level < levels; level++)
        b.sizes.push_back(R_CompressedLevelSize(std::max(1, width >> level), std::max(1, height >> level), blockSize));
    size_t total = 0;
    for (size_t size : b.sizes) total += size;
    // The buffer gets its full size before any level pointer is taken, since growing it later
    // could move it and leave the pointers dangling.
    b.data.resize(total);
    for (size_t i = 0; i < total; i++) b.data[i] = static_cast<byte>(i * 29 + 7);
    size_t offset = 0;
    for (size_t size : b.sizes) {
        b.levels.push_back(b.data.data() + offset);
        offset += size;
    }
    return b;
}

// GL writes as many bytes as the level holds, so its size is asked for first and the read happens
// only if it fits exactly. Otherwise the 0xCD fill stays and the caller's comparison fails.
Texels ReadCompressed(GLuint texture, int level, size_t bytes) {
    Texels out(bytes, 0xCD);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint size = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    if (static_cast<size_t>(size) == bytes) glGetCompressedTexImage(GL_TEXTURE_2D, level, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

TEST_F(ImageTexture, CompressedLevelsReadBackAsDelivered) {
    if (!glConfig.textureCompression) GTEST_SKIP() << "driver without S3TC";
    imageParams_t params;
    params.bits = IMG_NOPICMIP | IMG_BC1;
    params.filterType = FILTER_LINEAR;
    Blocks dxt1 = MakeBlocks(16, 8, 5, 8);
    image_t* image = R_CreateImage("test/dxt1", dxt1.levels.data(), 16, 8, 5, params);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->internalFormat, static_cast<uint32_t>(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
    // Each level is compared on its own, down to 1 x 1. Even there a full 8-byte block is stored,
    // so small levels are where a wrong size calculation would show first.
    for (int level = 0; level < 5; level++) {
        SCOPED_TRACE(level);
        EXPECT_EQ(ReadCompressed(image->texnum, level, dxt1.sizes[level]),
                  Texels(dxt1.levels[level], dxt1.levels[level] + dxt1.sizes[level]));
    }

    // RGTC2 on a driver without RGTC arrives as the DXT5 conversion.
    bool rgtc = glConfig2.textureCompressionRGTCAvailable;
    // Pretends the driver lacks RGTC for one upload. The old value goes back before the next
    // ASSERT, which could otherwise leave the test with the setting still changed.
    glConfig2.textureCompressionRGTCAvailable = false;
    params.bits = IMG_NOPICMIP | IMG_BC5;
    Blocks bc5 = MakeBlocks(8, 4, 1, 16);
    image_t* converted = R_CreateImage("test/bc5", bc5.levels.data(), 8, 4, 1, params);
    glConfig2.textureCompressionRGTCAvailable = rgtc;
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->internalFormat, static_cast<uint32_t>(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
    Texels expected(bc5.sizes[0]);
    // Both formats use 16 bytes for a 4 x 4 block, so the conversion goes block by block and the
    // size stays the same: 8 x 4 texels make two blocks, 32 bytes.
    for (size_t b = 0; b < expected.size(); b += 16) R_ConvertBC5Block(bc5.data.data() + b, expected.data() + b);
    EXPECT_EQ(ReadCompressed(converted->texnum, 0, expected.size()), expected);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ImageTexture, CompressedVolumesAreRefusedWithoutGLError) {
    imageParams_t params;
    params.bits = IMG_NOPICMIP | IMG_BC3;
    LogCapture log;
    // Block data is refused for a volume, so passing no pixels is enough here. The caller still
    // gets an image record, and the refusal is reported in the log instead of by a drop or a null
    // result.
    image_t* image = R_Create3DImage("test/blockvolume", nullptr, 4, 4, 4, params);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(log.Has("compressed 3D image 'test/blockvolume' cannot be loaded")) << log.Text();
    EXPECT_FALSE(log.Has("OpenGL error")) << log.Text();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ImageTexture, TextureModeChangesRefilterTheDefaultFilteredImages) {
    Texels texels = Pattern(4, 4, 1, true);
    byte* pics[] = {texels.data()};
    imageParams_t params;
    params.bits = IMG_NOPICMIP;
    image_t* mipmapped = R_CreateImage("test/mipmapped", pics, 4, 4, 1, params);
    params.filterType = FILTER_NEAREST;
    image_t* nearest = R_CreateImage("test/nearest", pics, 4, 4, 1, params);
    image_t* builtin = R_Builtins().defaultImage;
    ASSERT_TRUE(mipmapped && nearest && builtin);
    // Reads the min and mag filter from GL with the image's own type as the target, so the checks
    // see what the texture really has and not what the renderer believes it set.
    auto filters = [](const image_t* image) {
        return std::make_pair(Parameter(image->type, image->texnum, GL_TEXTURE_MIN_FILTER),
                              Parameter(image->type, image->texnum, GL_TEXTURE_MAG_FILTER));
    };
    EXPECT_EQ(filters(mipmapped), std::make_pair(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR));

    LogCapture log;
    // The mode name is accepted in lower case. Changing the cvar alone does not touch the
    // textures; R_CheckTextureMode has to run to apply it.
    Cvar_SetString("r_textureMode", "gl_nearest_mipmap_nearest");
    R_CheckTextureMode();
    EXPECT_EQ(filters(mipmapped), std::make_pair(GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST));
    EXPECT_EQ(filters(builtin), std::make_pair(GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST));
    // This image asked for its filter by name, so a mode change must pass it by. Just the images
    // with the default filter follow the cvar.
    EXPECT_EQ(filters(nearest), std::make_pair(GL_NEAREST, GL_NEAREST));
    // Images made later take the new mode as well.
    params.filterType = FILTER_DEFAULT;
    EXPECT_EQ(filters(R_CreateImage("test/later", pics, 4, 4, 1, params)),
              std::make_pair(GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST));
    // Checked again without a change: nothing is sent.
    GL_Bind(builtin);
    // Sets a filter behind the renderer's back as a marker. If the unchanged mode were applied
    // again it would be overwritten, so finding GL_LINEAR afterwards shows that nothing was sent.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GL_Unbind(builtin);
    R_CheckTextureMode();
    EXPECT_EQ(filters(builtin).first, GL_LINEAR);

    // An unknown name is logged and the previous mode stays in force. Clearing the cvar afterwards
    // brings back its default, which is the trilinear filter pair seen at the start.
    Cvar_SetString("r_textureMode", "GL_BILINEAR");
    R_CheckTextureMode();
    EXPECT_TRUE(log.Has("bad filter name")) << log.Text();
    EXPECT_EQ(filters(mipmapped), std::make_pair(GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST));
    Cvar_SetString("r_textureMode", nullptr);
    R_CheckTextureMode();
    EXPECT_EQ(filters(mipmapped), std::make_pair(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The texture export reads the uploaded texture back through GL; the KTX
// loader gets the same texels and blocks again.
TEST_F(ImageTexture, ExportedKtxLoadsBackTheUploadedTexture) {
    ImageTest::MemoryFiles files;
    Texels texels = Pattern(4, 2, 5, false);
    byte* pics[] = {texels.data()};
    imageParams_t params;
    params.bits = IMG_NOPICMIP;
    params.filterType = FILTER_NEAREST;
    image_t* plain = R_CreateImage("test/export", pics, 4, 2, 1, params);
    ASSERT_TRUE(R_ExportTexture(plain));
    // The export builds the file name from the image name and writes a 'z' where the slash was, so
    // "test/export" becomes "testzexport".
    auto written = files.Written().find("texexp/testzexport.ktx");
    ASSERT_NE(written, files.Written().end());
    // The written bytes are offered again under a new name, so the loader reads exactly what the
    // export produced and no other file can stand in for it.
    files.Add("plain.ktx", written->second);
    auto loaded = ImageTest::Load(R_LoadKTX, "plain.ktx");
    ASSERT_TRUE(loaded->pic[0]);
    EXPECT_EQ(loaded->width, 4);
    EXPECT_EQ(loaded->height, 2);
    // The nearest filter uses no mipmaps, so the export has a single level to write. The
    // compressed image below covers a whole chain.
    EXPECT_EQ(loaded->mips, 1);
    EXPECT_EQ(Texels(loaded->pic[0], loaded->pic[0] + texels.size()), texels);

    // A plain return rather than a skip, because the uncompressed half has already run and should
    // count as passed on a driver without S3TC.
    if (!glConfig.textureCompression) return;
    params.bits = IMG_NOPICMIP | IMG_BC1;
    params.filterType = FILTER_DEFAULT;
    // 8 x 8 halves to 4, 2 and 1, so four levels complete the chain. With 8-byte blocks they take
    // 32, 8, 8 and 8 bytes.
    Blocks dxt1 = MakeBlocks(8, 8, 4, 8);
    image_t* blocks = R_CreateImage("test/exportblocks", dxt1.levels.data(), 8, 8, 4, params);
    ASSERT_TRUE(R_ExportTexture(blocks));
    files.Add("blocks.ktx", files.Written().at("texexp/testzexportblocks.ktx"));
    auto chain = ImageTest::Load(R_LoadKTX, "blocks.ktx");
    ASSERT_TRUE(chain->pic[0]);
    EXPECT_EQ(chain->bits, IMG_BC1);
    // The level count has to be right before the loop reads that many level pointers, so this
    // check stops the test instead of just recording a failure.
    ASSERT_EQ(chain->mips, 4);
    for (int level = 0; level < 4; level++)
        EXPECT_EQ(Texels(chain->pic[level], chain->pic[level] + dxt1.sizes[level]),
                  Texels(dxt1.levels[level], dxt1.levels[level] + dxt1.sizes[level]))
            << "level " << level;
}

} // namespace
