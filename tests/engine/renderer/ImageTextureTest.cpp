// Images uploaded by the real renderer's texture back end under Xvfb: texels
// read back from GL, the filters and wraps set, the built-in images, and a
// shutdown that deletes every texture.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StartedRenderer.h"
#include "engine/core/Command.h"
#include "engine/renderer/tr_image_gl.h"
#include "engine/renderer/tr_image_registry.h"

namespace {

using Texels = std::vector<byte>;

// w x h RGBA texels, each byte a function of its place so that a swapped,
// flipped or shifted upload shows.
Texels Pattern(int w, int h, int seed, bool opaque) {
    // Widening w first makes the whole product size_t arithmetic, so the byte count is not
    // computed in int.
    Texels texels(size_t(w) * h * 4);
    // The cast wraps the value modulo 256: with seed 4, byte 24 is 148 + 264 = 412, stored as 156.
    // Since 11 is odd, a pattern without the opaque flag repeats only after 256 bytes, which is
    // exactly one 8 x 8 image.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = (opaque && i % 4 == 3) ? 255 : static_cast<byte>(seed * 37 + i * 11);
    return texels;
}

// The two targets differ only for cube maps, where one face is read but the whole cube is bound.
// GL is not told the size of the buffer, so bytes must cover all of level 0 at four bytes per
// texel.
Texels ReadBack(GLenum target, GLenum bindTarget, GLuint texture, size_t bytes) {
    // The filler keeps a read that wrote nothing from passing as data; zeros would match the black
    // built-in image.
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

// Gives each axis its own mode, where the table's other rows build the wrap from a single one.
wrapType_t Wrap(uint32_t s, uint32_t t) {
    wrapType_t wrap;
    wrap.s = s;
    wrap.t = t;
    return wrap;
}

class ImageTexture : public StartedRenderer {};

// The fields up to wrap are inputs to the upload; those from internalFormat on are the GL values
// expected back.
struct texture2DCase_t {
    const char* what;
    int width, height;
    bool opaque;
    int filterType;
    wrapType_t wrap;
    GLint internalFormat;
    GLint minFilter, magFilter, wrapS, wrapT;
};
// The opaque row expects a format without alpha, and its 3 x 5 size checks that dimensions which
// are not powers of two are kept.
const texture2DCase_t texture2DCases[] = {
    {"alpha, nearest, repeat", 4, 2, false, FILTER_NEAREST, wrapType_t(WRAP_REPEAT), GL_RGBA8, GL_NEAREST,
     GL_NEAREST, GL_REPEAT, GL_REPEAT},
    {"opaque, linear, edge clamp", 3, 5, true, FILTER_LINEAR, wrapType_t(WRAP_EDGE_CLAMP), GL_RGB8, GL_LINEAR,
     GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
    {"mipmapped, mixed wraps", 8, 8, false, FILTER_DEFAULT, Wrap(WRAP_CLAMP, WRAP_ZERO_CLAMP), GL_RGBA8, GL_LINEAR_MIPMAP_NEAREST,
     GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER},
};

TEST_F(ImageTexture, TexelsFiltersAndWrapsOf2DImagesReadBack) {
    for (const texture2DCase_t& c : texture2DCases) {
        SCOPED_TRACE(c.what);
        Texels texels = Pattern(c.width, c.height, c.width, c.opaque);
        byte* pics[] = {texels.data()};
        imageParams_t params;
        // Texels and upload size are compared with the source one to one, so the image must not be
        // reduced on upload.
        params.bits = IMG_NOPICMIP;
        params.filterType = c.filterType;
        params.wrapType = c.wrap;
        image_t* image = R_CreateImage(Str::Format("test/%s", c.what).c_str(), pics, c.width, c.height, 1, params);
        ASSERT_NE(image, nullptr);
        // Name 0 is GL's default texture, so going on with it would read back something other than
        // this image.
        ASSERT_NE(image->texnum, 0u);
        EXPECT_EQ(image->uploadWidth, c.width);
        EXPECT_EQ(image->uploadHeight, c.height);
        EXPECT_EQ(image->internalFormat, static_cast<uint32_t>(c.internalFormat));
        EXPECT_EQ((image->bits & IMG_HASALPHA) != 0, !c.opaque);

        // Only level 0 is compared. In the opaque case the GL_RGB8 texture has no alpha, and GL
        // returns 255 for it, which is what Pattern put there.
        EXPECT_EQ(ReadBack(GL_TEXTURE_2D, GL_TEXTURE_2D, image->texnum, texels.size()), texels);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, image->texnum, GL_TEXTURE_MIN_FILTER), c.minFilter);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, image->texnum, GL_TEXTURE_MAG_FILTER), c.magFilter);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, image->texnum, GL_TEXTURE_WRAP_S), c.wrapS);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, image->texnum, GL_TEXTURE_WRAP_T), c.wrapT);
        if (c.filterType == FILTER_DEFAULT) {
            // The generated chain reaches 1x1, and the zero clamp's border is opaque black.
            GLint last = 0;
            glBindTexture(GL_TEXTURE_2D, image->texnum);
            // The 8 x 8 image halves to 4, 2 and 1, so level 3 is the last. A level that was never
            // made would report width 0.
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &last);
            // Starting at -1 keeps a query that wrote nothing from looking like a border colour.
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

    // pics holds bare pointers into these vectors, so faces must stay alive and unchanged until
    // the cube is created.
    std::vector<Texels> faces;
    std::vector<byte*> pics;
    // The seeds 1 to 6 start the faces at bytes 37, 74 and so on up to 222, so two swapped faces
    // cannot compare equal.
    for (int face = 0; face < 6; ++face) faces.push_back(Pattern(4, 4, face + 1, false));
    for (Texels& face : faces) pics.push_back(face.data());
    image_t* cube = R_CreateCubeImage("test/cube", pics.data(), 4, 4, params);
    ASSERT_NE(cube, nullptr);
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        // GL numbers the six face targets consecutively from positive X, so adding the index walks
        // them in the order of pics.
        EXPECT_EQ(ReadBack(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, GL_TEXTURE_CUBE_MAP, cube->texnum,
                           faces[face].size()),
                  faces[face]);
    }

    // Height 4 * 3 gives 96 bytes, 32 for each 2 x 4 slice, in the same layout GL uses to return a
    // 3D image.
    Texels slices = Pattern(2, 4 * 3, 9, false); // three slices back to back
    image_t* solid = R_Create3DImage("test/volume", slices.data(), 2, 4, 3, params);
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(ReadBack(GL_TEXTURE_3D, GL_TEXTURE_3D, solid->texnum, slices.size()), slices);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

struct builtinCase_t {
    const char* what;
    // A pointer to member lets the table be constant while the image itself is looked up after the
    // renderer has started.
    image_t* BuiltinImages::*slot;
    byte rgba[4];
};
// Black is expected to be zero in alpha too, unlike the other three, which are opaque.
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
        // Without this an image of size zero would skip the loop below and pass unchecked.
        ASSERT_FALSE(texels.empty());
        for (size_t i = 0; i < texels.size(); ++i)
            ASSERT_EQ(texels[i], c.rgba[i % 4]) << "byte " << i;
    }
}

TEST_F(ImageTexture, ImageListCommandListsTheStartedImagesMatchingItsPattern) {
    // The capture has to exist before the command runs, as the list is checked through the log.
    LogCapture log;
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
    // The names are copied out first because shutdown empties the list, and glIsTexture needs them
    // afterwards.
    std::vector<GLuint> textures;
    for (const auto& record : Image::Images().list)
        if (record->texnum) textures.push_back(record->texnum);
    // Guards against an almost empty list, for which the deletion check below would prove little.
    ASSERT_GT(textures.size(), 10u);
    // Each glGetError call returns and clears one pending error; any left over here would be
    // blamed on the shutdown.
    while (glGetError() != GL_NO_ERROR) {
    }

    // The GL calls that follow still need a current context after this shutdown.
    re->Shutdown(false);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(Image::Images().list.empty());
    EXPECT_FALSE(static_cast<bool>(Image::Backend().upload));
    for (GLuint texture : textures) EXPECT_FALSE(glIsTexture(texture)) << texture;

    // A second start makes them again.
    ASSERT_TRUE(re->BeginRegistration(&config, &config2));
    ASSERT_NE(R_Builtins().whiteImage, nullptr);
    EXPECT_NE(R_Builtins().whiteImage->texnum, 0u);
}

} // namespace
