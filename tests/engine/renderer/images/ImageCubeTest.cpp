// Cube maps from six picture files in the four naming conventions, read
// back face by face, and from one KTX file of six faces.
#include "engine/renderer/images/tr_image.h"

#include <functional>

#include <gtest/gtest.h>

#include "engine/renderer/images/ImageTestSupport.h"
#include "support/ImageWriter.h"

namespace {

using TestSupport::Picture;

class ImageCubeTest : public ImageTest::ImageFixture {
protected:
    // Six distinct faces under name + separator + suffix.
    std::vector<Picture> AddFaces(const std::string& name, const char* separator, std::vector<const char*> suffixes,
                                  int size = 4) {
        std::vector<Picture> faces;
        // The suffixes must number at least six. Their order decides which entry of the result
        // each file belongs to, and the tests compare it with the same index in CubeFaces.
        for (size_t i = 0; i < 6; i++) {
            // Each face gets its own gradient start, from 1 to 16 in steps of 3, so that exchanged
            // faces are noticed.
            faces.push_back(TestSupport::Gradient(size, size, static_cast<int>(i) * 3 + 1));
            files_.Add(name + separator + suffixes[i] + ".tga", TestSupport::TgaFile(faces.back()));
        }
        return faces;
    }
};

// Where texel (x, y) of a face file lands in GL's face, for the size n.
using Placement = std::function<std::pair<int, int>(int x, int y, int n)>;
const Placement same = [](int x, int y, int) { return std::make_pair(x, y); };
const Placement transpose = [](int x, int y, int) { return std::make_pair(y, x); };
const Placement mirrorX = [](int x, int y, int n) { return std::make_pair(n - 1 - x, y); };
const Placement mirrorY = [](int x, int y, int n) { return std::make_pair(x, n - 1 - y); };
// This mirrors about the diagonal that transpose leaves alone and is not a half turn. For n = 4,
// (0, 0) goes to (3, 3) while (3, 0) stays where it is.
const Placement turnBack = [](int x, int y, int n) { return std::make_pair(n - 1 - y, n - 1 - x); };

TEST_F(ImageCubeTest, NamingConventionsOrientTheirFaces) {
    const std::vector<Placement> plain(6, same);
    // Flip across then turn 90 degrees is a transpose; across then -90 the other diagonal.
    const std::vector<Placement> quake = {transpose, turnBack, mirrorY, mirrorX, transpose, transpose};
    const struct {
        const char* separator;
        std::vector<const char*> suffixes;
        // This is a reference, so plain and quake must be declared before the table and outlive
        // it.
        const std::vector<Placement>& placements;
        const char* convention;
    } cases[] = {
        {"_", {"px", "nx", "py", "ny", "pz", "nz"}, plain, "OpenGL"},
        {"_", {"rt", "lf", "bk", "ft", "up", "dn"}, quake, "Quake"},
        {"", {"px", "nx", "py", "ny", "pz", "nz"}, plain, "DarkPlaces"},
        {"_", {"forward", "back", "left", "right", "up", "down"}, quake, "Doom 3"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.convention);
        // Each convention gets its own base name. With a shared one, files left from an earlier
        // row could satisfy the loader before it tried the convention under test.
        std::string name = "env/sky" + std::to_string(n++);
        std::vector<Picture> faces = AddFaces(name, c.separator, c.suffixes);
        CubeFaces cube;
        int bits = 0;
        // The log level is raised around the load so that the line naming the convention is
        // captured, and set back afterwards for the tests that follow.
        Cvar::SetValue("logs.logLevel.default", "debug");
        // An ASSERT inside the lambda leaves the lambda and not the test, so the check of the cube
        // size below is what stops a failed load from reaching the texels.
        std::string logged = LogOf([&] { ASSERT_TRUE(R_LoadCubeFaces(name.c_str(), &bits, cube)); });
        Cvar::SetValue("logs.logLevel.default", "notice");
        EXPECT_NE(std::string::npos, logged.find(std::string("found ") + c.convention + " multifile cube map '" + name))
            << logged;
        ASSERT_EQ(4, cube.size);
        for (int face = 0; face < 6; face++) {
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) {
                    auto at = c.placements[face](x, y, 4);
                    // The placement turns a position in the file into one in the face, and the
                    // offset counts 4 bytes a texel and 4 texels a row. Under transpose, file
                    // texel (1, 0) is looked up at (0, 1), byte 16.
                    const byte* t = cube.faces[face] + (at.second * 4 + at.first) * 4;
                    uint32_t texel = uint32_t(t[0]) | t[1] << 8 | t[2] << 16 | uint32_t(t[3]) << 24;
                    ASSERT_EQ(faces[face].Texel(x, y), texel) << "face " << face << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(ImageCubeTest, UnequalFacesAreResampledToTheLargest) {
    std::vector<const char*> suffixes = {"px", "nx", "py", "ny", "pz", "nz"};
    AddFaces("box", "_", suffixes, 8);
    // These replace two of the 8 x 8 faces. The first is square but small. The second is as wide
    // as the largest face but only 2 high, so it has to draw both the warning about its shape and
    // the one about its size.
    files_.Add("box_py.tga", TestSupport::TgaFile(TestSupport::Solid(4, 4, 10, 20, 30, 40)));
    files_.Add("box_nz.tga", TestSupport::TgaFile(TestSupport::Solid(8, 2, 50, 60, 70, 80)));
    CubeFaces cube;
    int bits = 0;
    std::string logged = LogOf([&] { ASSERT_TRUE(R_LoadCubeFaces("box", &bits, cube)); });
    EXPECT_EQ(8, cube.size);
    EXPECT_NE(std::string::npos, logged.find("cubemap face 'box_py' is too small with 4×4 dimension, resizing to 8×8"));
    EXPECT_NE(std::string::npos, logged.find("cubemap face 'box_nz' is not a square with 8×2 dimension, resizing to 8×8"));
    EXPECT_NE(std::string::npos, logged.find("cubemap face 'box_nz' is too small with 8×2 dimension, resizing to 8×8"));
    EXPECT_EQ(std::string::npos, logged.find("'box_px'"));
    // A face of one colour keeps that colour when it is resampled, so all 64 texels can be
    // compared exactly. Indices 2 and 5 are py and nz, and the strings are their colours in
    // hexadecimal.
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(0, std::memcmp(cube.faces[2] + i * 4, "\x0a\x14\x1e\x28", 4)) << i;
        EXPECT_EQ(0, std::memcmp(cube.faces[5] + i * 4, "\x32\x3c\x46\x50", 4)) << i;
    }
}

TEST_F(ImageCubeTest, UnusableFacesFailTheirConvention) {
    std::vector<const char*> gl = {"px", "nx", "py", "ny", "pz", "nz"};
    // A compressed face spoils the OpenGL names; its bit does not follow into
    // the complete DarkPlaces names, which load.
    AddFaces("c", "_", gl);
    // A length of -1 makes the TGA count as absent, so the face name leads to the DDS file added
    // next.
    files_.Add("c_ny.tga", "", -1);
    files_.Add("c_ny.dds", TestSupport::DdsFile(TestSupport::DdsOptions{"DXT1", 4, 4}, std::string(8, 'x')));
    AddFaces("c", "", gl);
    CubeFaces cube;
    int bits = 0;
    std::string logged = LogOf([&] { EXPECT_TRUE(R_LoadCubeFaces("c", &bits, cube)); });
    EXPECT_NE(std::string::npos, logged.find("cube map face 'c_ny' has DXTn compression, cube map unusable")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("cube map face 'cpx' has DXTn compression")) << logged;
    // The refused DXT1 face must leave no compression bit behind, since the faces that did load
    // are plain pixels.
    EXPECT_EQ(0, bits);
    EXPECT_TRUE(cube.faces[0]);

    // With only the compressed set, nothing loads and the caller's bits stay.
    AddFaces("d", "_", gl);
    files_.Add("d_ny.tga", "", -1);
    files_.Add("d_ny.dds", TestSupport::DdsFile(TestSupport::DdsOptions{"DXT1", 4, 4}, std::string(8, 'x')));
    CubeFaces none;
    // A bit is set beforehand here, because with 0 a loader that cleared the caller's bits would
    // look the same as one that left them alone.
    bits = IMG_NOPICMIP;
    logged = LogOf([&] { EXPECT_FALSE(R_LoadCubeFaces("d", &bits, none)); });
    EXPECT_NE(std::string::npos, logged.find("cube map face 'd_ny' has DXTn compression, cube map unusable")) << logged;
    EXPECT_EQ(IMG_NOPICMIP, bits);
    EXPECT_FALSE(none.faces[0]);

    // A face that is itself a cube map.
    AddFaces("m", "", gl);
    files_.Add("mpz.tga", "", -1);
    TestSupport::KtxOptions cubeOptions;
    // One level with six faces of 64 bytes is a complete cube map by itself. It cannot serve as a
    // single face, so the whole set is refused.
    files_.Add("mpz.ktx", TestSupport::KtxFile(cubeOptions, {{std::vector<std::string>(6, std::string(64, 'k'))}}));
    bits = 0;
    CubeFaces layered;
    logged = LogOf([&] { EXPECT_FALSE(R_LoadCubeFaces("m", &bits, layered)); });
    EXPECT_NE(std::string::npos, logged.find("cubemap face 'mpz' is a multilayer image with 6 layer(s), cube map unusable"))
        << logged;
    // No file exists under this name at all, which must be a quiet false and leave the faces null.
    EXPECT_FALSE(R_LoadCubeFaces("nothing", &bits, layered));
    EXPECT_FALSE(layered.faces[0]);
}

// A single file that gives no cube map (blocks the engine cannot decode, or
// one face only) hands the caller's bits back as they were, and the six
// faces beside it load as pictures.
TEST_F(ImageCubeTest, ASingleFileThatFailsLeavesTheCallersBits) {
    for (const auto& c : ImageTest::UnusableCubeFiles("")) {
        SCOPED_TRACE(c.base + "." + c.ext);
        files_.Add(c.base + "." + c.ext, c.data);
        AddFaces(c.base, "_", {"px", "nx", "py", "ny", "pz", "nz"});
        // The array is left uninitialised, so the null check after the call shows that
        // R_LoadCubeFile clears pic[0] itself even when it fails.
        byte* pic[MAX_IMAGE_PICS];
        int w = 0, h = 0, bits = IMG_NOPICMIP;
        LogOf([&] { EXPECT_FALSE(R_LoadCubeFile(c.base.c_str(), &bits, pic, &w, &h)); });
        EXPECT_FALSE(pic[0]);
        EXPECT_EQ(IMG_NOPICMIP, bits);
        CubeFaces cube;
        // The same bits variable goes on into the six-file load, as it would in a caller that
        // falls back from one file to six.
        EXPECT_TRUE(R_LoadCubeFaces(c.base.c_str(), &bits, cube));
        EXPECT_EQ(IMG_NOPICMIP, bits);
    }
}

TEST_F(ImageCubeTest, ABrokenFaceFileDropsWithTheFacesBeforeItFreed) {
    AddFaces("d", "_", {"px", "nx", "py", "ny", "pz", "nz"});
    // Eighteen zero bytes are a complete TGA header with image type 0. That ends in a drop rather
    // than a false return, and it happens at the third face, when px and nx have already been
    // read.
    files_.Add("d_py.tga", std::string(18, '\0'));
    CubeFaces cube;
    int bits = 0;
    EXPECT_EQ("TGA image 'd_py.tga' has unsupported image type (0). Only type 2 (uncompressed RGB), 3 (gray), and 10 "
              "(compressed RGB) TGA images supported",
              DropOf([&] { R_LoadCubeFaces("d", &bits, cube); }));
    // The drop skips the normal return, so the faces must be null by then; a pointer left here
    // would lead to freed memory.
    EXPECT_FALSE(cube.faces[0]);
}

TEST_F(ImageCubeTest, OneFileCubeMapsGiveTheirSixFaces) {
    std::vector<std::string> faces;
    // Each face is 64 bytes of a single letter, from a to f, the size of 4 x 4 texels at 4 bytes
    // each.
    for (int i = 0; i < 6; i++) faces.push_back(std::string(64, static_cast<char>('a' + i)));
    TestSupport::KtxOptions options;
    // Two levels: only level 0 of each face is handed on.
    files_.Add("sky.ktx", TestSupport::KtxFile(options, {{faces}, {std::vector<std::string>(6, std::string(16, 'z'))}}));
    files_.Add("flat.ktx", TestSupport::KtxFile(options, {{{faces[0]}}}));
    // The data is a good cube map, but the length of -1 makes the file count as absent, so the
    // load must fail like one for a name that was never added.
    files_.Add("home.ktx", TestSupport::KtxFile(options, {{faces}}), -1);
    byte* pic[MAX_IMAGE_PICS];
    int w = 0, h = 0, bits = 0;
    // The name asks for a TGA that does not exist. The loader must look past the extension and
    // find sky.ktx.
    ASSERT_TRUE(R_LoadCubeFile("sky.tga", &bits, pic, &w, &h));
    EXPECT_EQ(4, w);
    EXPECT_EQ(4, h);
    for (int i = 0; i < 6; i++) EXPECT_EQ(faces[i], std::string(reinterpret_cast<char*>(pic[i]), 64)) << i;
    // The KTX loader lays the faces one after another in a single block starting at pic[0], so
    // this one call releases all six. Freeing the other pointers too would be an error.
    Image::Free(pic[0]);
    for (const char* name : {"flat", "home", "none"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(R_LoadCubeFile(name, &bits, pic, &w, &h));
        // pic still holds the pointers from the cube freed above, so the loader has to null pic[0]
        // on failure or the caller would take a stale one for a picture.
        EXPECT_FALSE(pic[0]);
    }
}

} // namespace
