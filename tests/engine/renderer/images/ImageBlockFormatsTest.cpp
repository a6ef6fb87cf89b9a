// The DDS, KTX and CRN loaders: levels, faces and layers, compression bits,
// byte order, and the refusal of malformed headers and short files.
#include "engine/renderer/images/tr_image.h"

#include <gtest/gtest.h>

#include "engine/renderer/images/ImageTestSupport.h"
#include "support/ImageWriter.h"

namespace {

using ImageTest::Load;
using TestSupport::CrnOptions;
using TestSupport::DdsOptions;
using TestSupport::KtxLevel;
using TestSupport::KtxOptions;

// These are the values the KTX cases write into the header's glInternalFormat; the DDS cases name
// their formats by FourCC instead.
constexpr uint32_t GL_RGBA8 = 0x8058;
constexpr uint32_t DXT1 = 0x83F0, DXT3 = 0x83F2, DXT5 = 0x83F3, RGTC1 = 0x8DBB, RGTC2 = 0x8DBD;

// n bytes counting up from start.
std::string Counting(size_t n, int start = 0) {
    // The step of 7 makes neighbouring bytes differ, and since 7 shares no factor with 256 the
    // pattern repeats after 256 bytes, not sooner. Counting(3, 1) gives 1, 8, 15, and byte 37 from
    // start 0 wraps from 259 to 3. A level read from a slightly wrong place therefore shows up in
    // a comparison, but a shift by a multiple of 256 does not, so offsets need their own check.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(start + i * 7);
    return s;
}

class ImageBlockFormatsTest : public ImageTest::ImageFixture {};

// Each row builds the level offsets by its own block arithmetic and holds them against what the
// loader reports, so the expected values do not lean on the loader's code.
TEST_F(ImageBlockFormatsTest, CompressedDdsDeliversEveryLevel) {
    const struct {
        const char* fourCC;
        int bit, blockSize;
        uint32_t size, levels;
        // With the flag off, the level count in the header must be ignored. The last row still
        // writes 9 levels with their data, yet expects one level back.
        bool levelFlag;
        int deliveredLevels;
    } cases[] = {
        {"DXT5", IMG_BC3, 16, 256, 9, true, 9}, {"DXT1", IMG_BC1, 8, 8, 4, true, 4},
        {"DXT3", IMG_BC2, 16, 4, 3, true, 3},   {"ATI1", IMG_BC4, 8, 16, 2, true, 2},
        {"BC4U", IMG_BC4, 8, 16, 1, true, 1},   {"ATI2", IMG_BC5, 16, 16, 5, true, 5},
        {"BC5U", IMG_BC5, 16, 2, 2, true, 2},   {"DXT5", IMG_BC3, 16, 256, 9, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fourCC << " " << c.size << " levels " << c.levels);
        DdsOptions options;
        options.fourCC = c.fourCC;
        options.width = options.height = c.size;
        options.levels = c.levels;
        options.levelFlag = c.levelFlag;
        // This holds one entry more than there are levels: level i covers offsets[i] up to
        // offsets[i + 1], so even the last level has an end to subtract from.
        std::vector<size_t> offsets = {0};
        for (uint32_t i = 0; i < c.levels; i++) {
            // The clamp keeps a side from becoming 0, which would count as no blocks at all. The
            // rows here stop at 1 x 1 or earlier, so it would come into play for a row with a
            // longer chain.
            uint32_t side = std::max(1u, c.size >> i);
            // Sides round up to whole 4 x 4 blocks, so levels of side 2 and 1 still cost a full
            // block. The DXT1 row of size 8 has sides 8, 4, 2, 1, which is 4 + 1 + 1 + 1 blocks of
            // 8 bytes and gives the offsets 0, 32, 40, 48, 56.
            offsets.push_back(offsets.back() + ((side + 3) / 4) * ((side + 3) / 4) * c.blockSize);
        }
        std::string data = Counting(offsets.back());
        files_.Add("c.dds", TestSupport::DdsFile(options, data));
        // A bit is passed in beforehand so that the check of bits below can tell adding the format
        // bit from overwriting what the caller had set.
        auto loaded = Load(R_LoadDDS, "c.dds", 0, IMG_NOPICMIP);
        // This has to be an ASSERT: the code below builds strings from the pic pointers, and a
        // null one would crash the whole test program.
        ASSERT_TRUE(loaded->pic[0]);
        EXPECT_EQ(IMG_NOPICMIP | c.bit, loaded->bits);
        EXPECT_EQ(c.deliveredLevels, loaded->mips);
        // A plain 2D image reports 0 layers, not 1; the single-face KTX cases expect the same.
        EXPECT_EQ(0, loaded->layers);
        EXPECT_EQ(int(c.size), loaded->width);
        for (int i = 0; i < c.deliveredLevels; i++) EXPECT_EQ(offsets[i], loaded->Offset(i)) << i;
        // The last level holds the file's bytes for it.
        int last = c.deliveredLevels - 1;
        EXPECT_EQ(data.substr(offsets[last], offsets[last + 1] - offsets[last]),
                  std::string(reinterpret_cast<char*>(loaded->pic[last]), offsets[last + 1] - offsets[last]));
    }
}

// The options not set here describe a 4 x 4 image of 4 bytes per texel, so each face or slice
// takes 64 bytes.
TEST_F(ImageBlockFormatsTest, UncompressedDdsKeepsFileByteOrder) {
    const struct {
        bool cube, volume;
        uint32_t depth;
        // layers is what the loader reports, entries is how many 64-byte images the file holds.
        // They differ for 2D images, with 0 layers but one entry. The last row sets the volume
        // flag with depth 0 and must come out as such a 2D image.
        int layers, entries;
    } cases[] = {{false, false, 0, 0, 1}, {true, false, 0, 6, 6}, {false, true, 4, 4, 4}, {false, true, 0, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cube " << c.cube << " depth " << c.depth);
        DdsOptions options;
        options.cube = c.cube;
        options.volume = c.volume;
        options.depth = c.depth;
        // Five levels are announced but the data holds one image per entry. The load must still
        // succeed with mips at 1, so an uncompressed file's level count may not enter the size
        // check.
        options.levels = 5;
        std::string data = Counting(4 * 4 * 4 * c.entries, 3);
        files_.Add("u.dds", TestSupport::DdsFile(options, data));
        auto loaded = Load(R_LoadDDS, "u.dds");
        ASSERT_TRUE(loaded->pic[0]);
        EXPECT_EQ(1, loaded->mips);
        EXPECT_EQ(c.layers, loaded->layers);
        EXPECT_EQ(0, loaded->bits);
        for (int i = 0; i < c.entries; i++) EXPECT_EQ(size_t(64 * i), loaded->Offset(i));
        // The comparison covers every entry at once and byte for byte, so swapping red and blue or
        // reordering the faces would fail it.
        EXPECT_EQ(data, std::string(reinterpret_cast<char*>(loaded->pic[0]), data.size()));
    }
}

// Each row spoils one property of a small DXT1 image and expects the warning for that property.
// The loader's checks run in an order, so a row must pass the earlier ones to reach its own.
TEST_F(ImageBlockFormatsTest, MalformedDdsFilesWarn) {
    // The parameter is a plain function pointer, so the lambdas in the table cannot capture
    // anything; values they need have to be written inside them.
    auto with = [](void (*change)(DdsOptions&)) {
        DdsOptions o;
        o.fourCC = "DXT1";
        // An 8 x 8 DXT1 image takes 4 blocks of 8 bytes, which is the 32 data bytes most rows
        // supply.
        o.width = o.height = 8;
        change(o);
        return o;
    };
    const struct {
        DdsOptions options;
        // For the 2D rows above the last three, this is exactly what level 0 needs: 48 bytes for
        // 12 x 8 in DXT1, 256 for 8 x 8 at 4 bytes a texel. Too little data can then not be the
        // reason for their refusal. The last three rows fall short on purpose: four DXT1 levels
        // need 32 + 8 + 8 + 8 = 56 bytes and get 48.
        size_t dataBytes;
        // The FourCC is printed as a little-endian number: the letters of DXT2 are 0x44, 0x58,
        // 0x54, 0x32 and read as 0x32545844.
        const char* warning;
    } cases[] = {
        {with([](DdsOptions& o) { o.headerSize = 100; }), 32, "DDS image 'x.dds' has invalid DDS header"},
        {with([](DdsOptions& o) { o.levels = 17; }), 32, "DDS image 'x.dds' has too many mip levels (17 > 16)"},
        {with([](DdsOptions& o) { o.cube = true, o.height = 4; }), 32,
         "DDS image 'x.dds' is cube map and height (4) != width (8)"},
        {with([](DdsOptions& o) { o.cube = true, o.width = o.height = 6; }), 32,
         "DDS image 'x.dds' is cube map and width (6) is not power of two"},
        {with([](DdsOptions& o) { o.cube = true; }), 32, "DDS image 'x.dds' is unsupported compressed volume texture"},
        {with([](DdsOptions& o) { o.volume = true, o.depth = 300; }), 32,
         "DDS image 'x.dds' is volume and has too many layers (300 > 256)"},
        {with([](DdsOptions& o) { o.volume = true, o.depth = 3; }), 32,
         "DDS image 'x.dds' is volume and it's values are not power of two: width (8), height (8), layers (3)"},
        {with([](DdsOptions& o) { o.volume = true, o.depth = 2; }), 32,
         "DDS image 'x.dds' is unsupported compressed volume texture"},
        {with([](DdsOptions& o) { o.width = 12; }), 48,
         "DDS image 'x.dds' is 2D compressed texture and it's values are not power of two: width (12), height (8)"},
        {with([](DdsOptions& o) { o.fourCC = "DXT2"; }), 32,
         "DDS image 'x.dds' is compressed, but FOURCC 0x32545844 is unsupported"},
        {with([](DdsOptions& o) { o.fourCC = "", o.pixelFlags = 0x2; }), 256,
         "DDS image 'x.dds' is not compressed and has unsupported image type"},
        {with([](DdsOptions& o) { o.fourCC = "", o.rgbBitCount = 24; }), 256,
         "DDS image 'x.dds' is not compressed, but RGB bit depth (24) is unsupported"},
        // Data shorter than the levels or texels need.
        {with([](DdsOptions& o) { o.levels = 4; }), 32 + 8 + 8, "DDS image 'x.dds' has too little data for its size"},
        {with([](DdsOptions& o) { o.fourCC = ""; }), 255, "DDS image 'x.dds' has too little data for its size"},
        {with([](DdsOptions& o) { o.fourCC = "", o.cube = true; }), 256 * 6 - 1,
         "DDS image 'x.dds' has too little data for its size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        files_.Add("x.dds", TestSupport::DdsFile(c.options, std::string(c.dataBytes, 'd')));
        ExpectRefused([&] { return Load(R_LoadDDS, "x.dds"); }, c.warning);
    }
    // The file is 204 bytes long, more than the 128 that the id and header take, so the wrong id
    // is the one thing to complain about.
    files_.Add("id.dds", "DDX " + std::string(200, '\0'));
    ExpectRefused([&] { return Load(R_LoadDDS, "id.dds"); }, "DDS image 'id.dds' has invalid DDS id");
    // Here the id is intact but the file ends inside the 128 bytes of id and header, which must be
    // reported as a bad header and not as a bad id.
    files_.Add("short.dds", TestSupport::DdsFile(DdsOptions(), "").substr(0, 100));
    ExpectRefused([&] { return Load(R_LoadDDS, "short.dds"); }, "DDS image 'short.dds' has invalid DDS header");
}

TEST_F(ImageBlockFormatsTest, KtxLevelsAndFacesInFileOrder) {
    // A DXT1 cube map of 8 x 8 with 4 levels: 24 entries.
    std::vector<KtxLevel> levels;
    // This collects the texture bytes alone. The size word that KTX puts before each level is not
    // part of it, so the loader has to drop those words when it packs the levels together.
    std::string expected;
    for (int level = 0; level < 4; level++) {
        int side = 8 >> level;
        KtxLevel l;
        for (int face = 0; face < 6; face++) {
            // The starts run from 0 to 53 (level 3, face 5) without a repeat, so each of the 24
            // entries begins with a different byte and no two can be exchanged unnoticed. The
            // sizes per face are 32, 8, 8 and 8 bytes.
            l.faces.push_back(Counting(((side + 3) / 4) * ((side + 3) / 4) * 8, level * 16 + face));
            expected += l.faces.back();
        }
        levels.push_back(l);
    }
    KtxOptions options;
    options.internalFormat = DXT1;
    options.width = options.height = 8;
    // Key and value data lie between the header and the first level. With 12 bytes there, a loader
    // that did not skip them would read its first size word from the letters k.
    options.keyValueData = std::string(12, 'k');
    // Byte order affects the header and the size words. The blocks are a byte stream, so the same
    // expected bytes hold for both runs.
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        options.bigEndian = bigEndian;
        files_.Add("cube.ktx", TestSupport::KtxFile(options, levels));
        auto loaded = Load(R_LoadKTX, "cube.ktx");
        ASSERT_TRUE(loaded->pic[0]);
        EXPECT_EQ(IMG_BC1, loaded->bits);
        EXPECT_EQ(6, loaded->layers);
        EXPECT_EQ(4, loaded->mips);
        EXPECT_EQ(8, loaded->width);
        size_t offset = 0;
        for (int level = 0; level < 4; level++)
            for (int face = 0; face < 6; face++) {
                // Entries are numbered level by level with the six faces inside each level. Level
                // 0 fills 6 x 32 = 192 bytes, so entry 6, the first face of level 1, starts at 192
                // and entry 7 at 200.
                EXPECT_EQ(offset, loaded->Offset(level * 6 + face)) << level << "/" << face;
                offset += levels[level].faces[face].size();
            }
        EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(loaded->pic[0]), expected.size()));
    }
}

TEST_F(ImageBlockFormatsTest, KtxFormatsAndLevelCounts) {
    const struct {
        uint32_t format;
        int bit, blockSize;
        // This goes into the header's level count. The rows with -1 get back as many levels as
        // they store; a written 0 must load the one stored level and report 0 mips.
        int mipField;
        int levels, deliveredMips;
    } cases[] = {
        {GL_RGBA8, 0, 0, -1, 2, 2}, {GL_RGBA8, 0, 0, 0, 1, 0},      {DXT3, IMG_BC2, 16, -1, 3, 3},
        {DXT5, IMG_BC3, 16, -1, 1, 1}, {RGTC1, IMG_BC4, 8, -1, 2, 2}, {RGTC2, IMG_BC5, 16, -1, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " levels " << c.levels);
        std::vector<KtxLevel> levels;
        for (int level = 0; level < c.levels; level++) {
            int side = std::max(1, 4 >> level);
            // The images start at 4 x 4, so a compressed level is one block whatever its side. The
            // uncompressed levels shrink with the side: 64 bytes for side 4, then 16 for side 2.
            size_t size = c.blockSize ? size_t(c.blockSize) : size_t(side) * side * 4;
            levels.push_back({{Counting(size, level)}});
        }
        KtxOptions options;
        options.internalFormat = c.format;
        options.mipLevelsField = c.mipField;
        files_.Add("f.ktx", TestSupport::KtxFile(options, levels));
        auto loaded = Load(R_LoadKTX, "f.ktx");
        ASSERT_TRUE(loaded->pic[0]);
        EXPECT_EQ(c.bit, loaded->bits);
        EXPECT_EQ(c.deliveredMips, loaded->mips);
        EXPECT_EQ(0, loaded->layers);
        // The bytes of level 0 alone are compared here; later levels are covered by the mip count
        // and by the cube map test.
        EXPECT_EQ(levels[0].faces[0], std::string(reinterpret_cast<char*>(loaded->pic[0]), levels[0].faces[0].size()));
    }
}

TEST_F(ImageBlockFormatsTest, MalformedKtxFilesWarn) {
    // 64 bytes are exactly one 4 x 4 image at 4 bytes a texel, the size the default options
    // describe, so a row fails for the field it changes and not for its data.
    std::vector<KtxLevel> oneLevel = {{{Counting(64)}}};
    auto file = [&](void (*change)(KtxOptions&), const std::vector<KtxLevel>& levels) {
        KtxOptions o;
        change(o);
        return TestSupport::KtxFile(o, levels);
    };
    // The unchanged file is the base for the rows that damage bytes directly. Cutting it to 63
    // bytes leaves it one short of the 64-byte KTX header.
    std::string good = file([](KtxOptions&) {}, oneLevel);
    std::string badEndian = good;
    // Byte 12 follows the 12-byte identifier and is the low byte of the endianness word in this
    // little-endian file. The word 0x04030201 becomes 0x04030209, which the warning prints in
    // decimal as 67305993.
    badEndian[12] = 9;
    std::string badId = good;
    badId[1] = 'X';
    const struct {
        std::string data;
        // Header values appear in decimal in these messages, so the format 0x1234 is expected as
        // 4660.
        const char* warning;
    } cases[] = {
        {good.substr(0, 63), "KTX image 'x.ktx' has an invalid format"},
        {badId, "KTX image 'x.ktx' has an invalid format"},
        {badEndian, "KTX image 'x.ktx' has unknown endianness value '67305993'"},
        {file([](KtxOptions& o) { o.glTypeSize = 2; }, oneLevel),
         "KTX image 'x.ktx' isn't supported. Header glTypeSize '2' should be 1"},
        {file([](KtxOptions& o) { o.arrayElements = 3; }, oneLevel),
         "KTX image 'x.ktx' isn't supported. Header numberOfArrayElements '3' should be 0"},
        {file([](KtxOptions&) {}, {{{"a", "b"}}}),
         "KTX image 'x.ktx' isn't supported. Header numberOfFaces '2' should be 1 or 6"},
        {file([](KtxOptions& o) { o.mipLevelsField = 17; }, oneLevel),
         "KTX image 'x.ktx' isn't supported. Header numberOfMipmapLevels is too large ('17' > '16')"},
        {file([](KtxOptions& o) { o.height = 0; }, oneLevel),
         "KTX image 'x.ktx' isn't supported. Header pixelWidth '4' and pixelHeight '0' should be nonzero"},
        {file([](KtxOptions& o) { o.depth = 2; }, oneLevel),
         "KTX image 'x.ktx' isn't supported. Header pixelDepth '2' should be 0"},
        {file([](KtxOptions& o) { o.internalFormat = 0x1234; }, oneLevel),
         "KTX image 'x.ktx' has unsupported glInternalFormat value '4660'"},
        {file([](KtxOptions& o) { o.keyValueData = std::string(8, 'k'); }, {}),
         "KTX image 'x.ktx' has bad bytesOfKeyValueData or texture data"},
        // A level that runs past the end, and one smaller than its size needs.
        {good.substr(0, good.size() - 1), "KTX image 'x.ktx' has bad header or texture data"},
        {file([](KtxOptions& o) { o.mipLevelsField = 2; }, oneLevel), "KTX image 'x.ktx' has bad header or texture data"},
        {file([](KtxOptions&) {}, {{{Counting(60)}}}), "KTX image 'x.ktx' has bad header or texture data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        files_.Add("x.ktx", c.data);
        ExpectRefused([&] { return Load(R_LoadKTX, "x.ktx"); }, c.warning);
    }
}

// The test's CRN checksum is the catalogued CRC-16 of its kind: its check
// value over "123456789" is 0xD64E.
TEST(CrnChecksum, IsTheCataloguedCrc) {
    // The refusals in the next test rest on this helper. If it computed something else, files
    // meant to be valid would fail on their checksums, and rows expecting an invalid header would
    // pass for the wrong reason.
    EXPECT_EQ(0xD64E, TestSupport::CrnChecksum("123456789", 0, 9));
}

TEST_F(ImageBlockFormatsTest, CrnHeadersAreCheckedAndRefused) {
    // The options are changed before CrnFile writes the file, so the checksums match the altered
    // fields and the loader has to judge the fields themselves. Damage that the checksums should
    // catch is done by changed instead.
    auto crn = [](uint32_t format, void (*change)(CrnOptions&) = nullptr) {
        CrnOptions o;
        o.format = format;
        if (change) change(o);
        return TestSupport::CrnFile(o);
    };
    // A header that validates but is too short for the texture information.
    const std::string shortHeader = crn(0, [](CrnOptions& o) { o.headerSize = 62, o.fileSize = 70; });
    // A good file with one byte changed after its checksums were written.
    auto changed = [](std::string file, size_t at) {
        // Flipping a single bit guarantees that the byte really changes, whatever it held, and a
        // CRC detects every one-bit error.
        file[at] = static_cast<char>(file[at] ^ 0x10);
        return file;
    };
    // The size is fixed at 200 bytes so that the positions changed in the table stay inside the
    // file; 199 is its last byte, which shows that the checksum reaches the very end.
    const std::string good = crn(0, [](CrnOptions& o) { o.levels = 3, o.fileSize = 200; });
    const struct {
        std::string data;
        // Format 15 is refused as a bad header, while the formats from 3 to 14 that have a row are
        // valid numbers the engine does not support and are named in the warning. Levels count
        // from 0, so the offset of 9999, far beyond the end of the file, is reported for level 2.
        const char* warning;
    } cases[] = {
        {crn(0).substr(0, 61), "CRN image 'x.crn' has an invalid header"},
        {shortHeader, "CRN image 'x.crn' has bad texture info"},
        {"Hy" + crn(0).substr(2), "CRN image 'x.crn' has an invalid header"},
        {crn(0, [](CrnOptions& o) { o.faces = 2; }), "CRN image 'x.crn' has an invalid header"},
        {crn(0, [](CrnOptions& o) { o.width = 5000; }), "CRN image 'x.crn' has an invalid header"},
        {crn(0, [](CrnOptions& o) { o.levels = 8; }), "CRN image 'x.crn' has an invalid header"},
        {crn(15), "CRN image 'x.crn' has an invalid header"},
        {changed(good, 4), "CRN image 'x.crn' has an invalid header"},
        {changed(good, 10), "CRN image 'x.crn' has an invalid header"},
        {changed(good, 20), "CRN image 'x.crn' has an invalid header"},
        {changed(good, 75), "CRN image 'x.crn' has an invalid header"},
        {changed(good, 150), "CRN image 'x.crn' has an invalid header"},
        {changed(good, 199), "CRN image 'x.crn' has an invalid header"},
        {crn(0, [](CrnOptions& o) { o.headerSize = 300; }).substr(0, 250), "CRN image 'x.crn' has an invalid header"},
        {crn(3), "CRN image 'x.crn' has unsupported format 'cCRNFmtDXT5_CCxY'"},
        {crn(4), "CRN image 'x.crn' has unsupported format 'cCRNFmtDXT5_xGxR'"},
        {crn(5), "CRN image 'x.crn' has unsupported format 'cCRNFmtDXT5_xGBR'"},
        {crn(6), "CRN image 'x.crn' has unsupported format 'cCRNFmtDXT5_AGBR'"},
        {crn(8), "CRN image 'x.crn' has unsupported format 'cCRNFmtDXN_YX'"},
        {crn(10), "CRN image 'x.crn' has unsupported format 'cCRNFmtETC1'"},
        {crn(11), "CRN image 'x.crn' has unsupported format 'cCRNFmtETC2'"},
        {crn(12), "CRN image 'x.crn' has unsupported format 'cCRNFmtETC2A'"},
        {crn(13), "CRN image 'x.crn' has unsupported format 'cCRNFmtETC1S'"},
        {crn(14), "CRN image 'x.crn' has unsupported format 'cCRNFmtETC2AS'"},
        {crn(0, [](CrnOptions& o) { o.levels = 3, o.levelOffsets = {82, 83, 9999}; }),
         "CRN image 'x.crn' has bad info on level '2'"},
        // Valid files, their checksums good: no decoder unpacks them.
        {crn(0, [](CrnOptions& o) { o.levels = 7, o.faces = 6; }), "CRN image 'x.crn' has bad data"},
        {good, "CRN image 'x.crn' has bad data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        files_.Add("x.crn", c.data);
        ExpectRefused([&] { return Load(R_LoadCRN, "x.crn"); }, c.warning);
    }
    // Header and texture information of a valid file are still reported.
    const struct {
        uint32_t format;
        // The numbers do not follow the order of the BC formats: 7 stands for BC5 and 9 for BC4.
        int bit;
    } formats[] = {{0, IMG_BC1}, {1, IMG_BC2}, {2, IMG_BC3}, {7, IMG_BC5}, {9, IMG_BC4}};
    for (const auto& f : formats) {
        // The sides differ so that exchanged width and height would show. Six levels are the full
        // chain for 32 x 16: the longer side goes 32, 16, 8, 4, 2, 1.
        files_.Add("v.crn", crn(f.format, [](CrnOptions& o) { o.width = 32, o.height = 16, o.levels = 6, o.faces = 6; }));
        auto loaded = Load(R_LoadCRN, "v.crn");
        // The picture stays null although the size, bits, mips and layers are filled in. A caller
        // must therefore test pic[0] to learn whether the load worked, not the size or the bits.
        EXPECT_FALSE(loaded->pic[0]);
        EXPECT_EQ(f.bit, loaded->bits) << f.format;
        EXPECT_EQ(32, loaded->width);
        EXPECT_EQ(16, loaded->height);
        EXPECT_EQ(6, loaded->mips);
        EXPECT_EQ(6, loaded->layers);
    }
}

} // namespace
