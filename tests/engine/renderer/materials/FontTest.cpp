// Fonts rasterised with FreeType from a packaged TrueType file.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/renderer/PackagedRenderer.h"
#include "engine/renderer/materials/tr_font.h"

namespace {

// Runs the font functions through re, the renderer's function table, with one TrueType file in the
// test package. Fonts are counted references held by the renderer, so the fixture has to give them
// back between tests.
class Fonts : public PackagedRenderer {
protected:
    // The system's font is packaged under a fixed name, so the tests can ask for "fonts/mono.ttf"
    // wherever the file really lies.
    Files PackageFiles() const override { return {{"fonts/mono.ttf", SystemFile(DEJAVU_MONO)}}; }
    void TearDown() override {
        // Null drops one reference of each font, so a font registered several times needs several
        // calls. Together with the loop there are MAX_FONTS + 1 rounds. They come before the base
        // TearDown because they still go through re.
        re->UnregisterFont(nullptr);
        for (int i = 0; i < MAX_FONTS; ++i) re->UnregisterFont(nullptr);
        PackagedRenderer::TearDown();
    }
};

TEST_F(Fonts, RegistrationIsCountedPerFileAndSize) {
    fontInfo_t* font = re->RegisterFont("fonts/mono.ttf", nullptr, 16);
    ASSERT_NE(font, nullptr);
    // The stored name loses its extension.
    EXPECT_STREQ(font->name, "fonts/mono");
    EXPECT_EQ(font->pointSize, 16);
    EXPECT_FLOAT_EQ(font->glyphScale, 36.0f / 16);
    EXPECT_GT(font->height, 16);
    // Same file and same size: the existing record comes back and its count rises to two. The two
    // releases below depend on this.
    EXPECT_EQ(re->RegisterFont("fonts/mono.ttf", nullptr, 16), font);
    fontInfo_t* other = re->RegisterFont("fonts/mono.ttf", nullptr, 24);
    EXPECT_NE(other, font);
    // Size 0 means 12.
    EXPECT_EQ(re->RegisterFont("fonts/mono.ttf", nullptr, 0)->pointSize, 12);

    // The first release leaves the font usable, and the second clears the record. The checks after
    // it read the cleared slot through the old pointer, so the slot's memory has to remain.
    re->UnregisterFont(font);
    EXPECT_EQ(font->pointSize, 16);
    re->UnregisterFont(font);
    EXPECT_EQ(font->pointSize, 0);
    EXPECT_EQ(font->face, nullptr);

    LogCapture log;
    EXPECT_EQ(re->RegisterFont("fonts/missing.ttf", nullptr, 16), nullptr);
    EXPECT_TRUE(log.Has("RE_RegisterFont: Unable to read font file fonts/missing.ttf")) << log.Text();
}

TEST_F(Fonts, SeventeenthFontIsRefused) {
    int registered = 0;
    // Each size is a font of its own, so the loop fills one slot per pass. Size 40 below must stay
    // outside this range, or the call would find an existing font instead of needing a new slot.
    for (int size = 8; size < 8 + MAX_FONTS; ++size)
        if (re->RegisterFont("fonts/mono.ttf", nullptr, size)) registered++;
    // The count can reach MAX_FONTS only if the table was empty at the start, so references left
    // over from another test would make this fail.
    EXPECT_EQ(registered, MAX_FONTS - 0);
    LogCapture log;
    EXPECT_EQ(re->RegisterFont("fonts/mono.ttf", nullptr, 40), nullptr);
    EXPECT_TRUE(log.Has("RE_RegisterFont: Too many fonts registered already.")) << log.Text();
    // Null drops one reference of every font.
    re->UnregisterFont(nullptr);
    // Each font was registered once, so a single null release emptied the table and the size
    // refused before is now accepted.
    EXPECT_NE(re->RegisterFont("fonts/mono.ttf", nullptr, 40), nullptr);
}

TEST_F(Fonts, GlyphsComeFromTheirChunkOrFallBackOnTheReplacementGlyph) {
    fontInfo_t* font = re->RegisterFont("fonts/mono.ttf", nullptr, 16);
    ASSERT_NE(font, nullptr);
    // Entry 0 of chunk 0 serves as the replacement glyph. This is a reference into the font's own
    // chunk, valid only while the font stays registered.
    const glyphInfo_t& replacement = font->glyphChunks[0][0];
    ASSERT_NE(replacement.materialHandle, 0);
    // A surrogate, a value past the last Unicode code point, U+FFFD itself, a negative number and
    // a valid code point for which the font has no glyph. The last is in chunk 0x10FF41 >> 8 =
    // 0x10FF, which is looked at after the loop.
    for (int codePoint : {0xD800, 0x110000, 0xFFFD, -1, 0x10FF41}) {
        SCOPED_TRACE(codePoint);
        glyphInfo_t glyph;
        re->Glyph(font, codePoint, &glyph);
        // Compares the whole record byte by byte, so metrics, texture coordinates and material
        // must all be those of the replacement.
        EXPECT_EQ(std::memcmp(&glyph, &replacement, sizeof(glyph)), 0);
    }
    // A chunk without any glyph of the font stays empty.
    EXPECT_EQ(font->glyphChunks[0x10FF][0].materialHandle, 0);

    glyphInfo_t a, b;
    re->Glyph(font, 'A', &a);
    // The UTF-8 entry point has to decode the string and end at the same glyph as the code point.
    re->GlyphUTF8(font, "A", &b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_NE(a.materialHandle, 0);
    // The row pitch is a multiple of four, and the image width reported is the padded pitch and
    // not the bare width of the glyph.
    EXPECT_EQ(a.rowPitch % 4, 0);
    EXPECT_EQ(a.imageWidth, a.rowPitch);
    EXPECT_GT(a.advance, 1);
    EXPECT_LT(a.s1, a.s2);
    EXPECT_LT(a.t1, a.t2);
    EXPECT_LE(a.t2, 1.0f);
    // Cyrillic comes from a chunk of its own, rendered on demand.
    EXPECT_EQ(font->glyphChunks[4], nullptr);
    glyphInfo_t zhe;
    // 0x416 >> 8 = 4, so this request fills chunk 4, which was null just before. Its glyphs are on
    // another page than 'A', hence the different material.
    re->Glyph(font, 0x416, &zhe);
    EXPECT_NE(font->glyphChunks[4], nullptr);
    EXPECT_NE(zhe.materialHandle, a.materialHandle);
}

TEST_F(Fonts, LargeGlyphsSpreadOverPagesAndOversizedOnesAreLeftOut) {
    // The counter covers pages made earlier too, so the test compares differences and not totals.
    int pages = R_NumGlyphPagesMade();
    fontInfo_t* big = re->RegisterFont("fonts/mono.ttf", nullptr, 64);
    ASSERT_NE(big, nullptr);
    EXPECT_GT(R_NumGlyphPagesMade() - pages, 1);
    glyphInfo_t first, last;
    // '!' is near the start and 0xFF at the end of the first chunk. When the chunk needs several
    // pages, the two land on different ones and have different materials.
    re->Glyph(big, '!', &first);
    re->Glyph(big, 0xFF, &last);
    EXPECT_NE(first.materialHandle, 0);
    EXPECT_NE(last.materialHandle, 0);
    EXPECT_NE(first.materialHandle, last.materialHandle);

    // No glyph of this size fits a page: packing ends with nothing placed.
    LogCapture log;
    // Registration still succeeds at a size where nothing can be placed. Callers get a font whose
    // glyphs have material handle 0, so a non-null font does not promise visible text.
    fontInfo_t* huge = re->RegisterFont("fonts/mono.ttf", nullptr, 700);
    ASSERT_NE(huge, nullptr);
    EXPECT_TRUE(log.Has("is too large for a glyph page")) << log.Text();
    glyphInfo_t glyph;
    re->Glyph(huge, 'A', &glyph);
    EXPECT_EQ(glyph.materialHandle, 0);
}

} // namespace

namespace {

// The base package of the build holds the console's default font.
class BasePackageFont : public PackagedRenderer {
protected:
    // Switches the fixture to the built base package, so this test depends on that package having
    // been made and containing the font.
    bool UseBasePackage() const override { return true; }
};

TEST_F(BasePackageFont, ConsoleFontIsInTheBasePackage) {
    fontInfo_t* font = re->RegisterFont("fonts/unifont.ttf", nullptr, 16);
    ASSERT_NE(font, nullptr);
    glyphInfo_t glyph;
    // 'M' and 'i' differ strongly in width in a proportional font, so equal advances are a good
    // sign of a monospaced one.
    re->Glyph(font, 'M', &glyph);
    EXPECT_NE(glyph.materialHandle, 0);
    // A monospaced face: every Latin letter advances alike.
    glyphInfo_t other;
    re->Glyph(font, 'i', &other);
    EXPECT_EQ(glyph.advance, other.advance);
    // This fixture has no TearDown of its own to drop references, so the test returns the one it
    // took.
    re->UnregisterFont(font);
}

} // namespace

namespace {

// A legacy glyph file of 256 records: glyph 'A' with 10 rows, the rest empty.
std::string LegacyGlyphFile() {
    // 256 records of 80 bytes end at 20480, and the remaining five bytes begin with the scale. The
    // zero fill makes the other 255 glyphs empty and also terminates the name copied in below.
    std::string bytes(20485, '\0');
    // Writes the lowest byte first, so the file is little-endian whatever the byte order of the
    // machine.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 255);
    };
    auto putFloat = [&](size_t at, float f) {
        // Copies the bit pattern of the float. Converting the value would turn 0.25 into 0, and
        // memcpy avoids reading a float through an integer pointer.
        uint32_t v;
        std::memcpy(&v, &f, 4);
        put32(at, v);
    };
    // Start of the record for 'A': 65 * 80 = byte 5200.
    const size_t a = 'A' * 80;
    put32(a, 10);          // bitmapRows
    put32(a + 4, 9);       // topOffset
    put32(a + 16, 7);      // advance
    putFloat(a + 28, 0.25f);
    putFloat(a + 40, 0.5f);
    put32(a + 44, 12345);  // replaced at load
    std::memcpy(&bytes[a + 48], "fonts/legacyA", 13);
    // This float after the last record is what the test expects as glyphScale.
    putFloat(20480, 0.5f);
    return bytes;
}

class LegacyFonts : public PackagedRenderer {
protected:
    // The 12 in the file name is the point size, so only a request for size 12 matches this file.
    Files PackageFiles() const override { return {{"fonts/fontImage_12.dat", LegacyGlyphFile()}}; }
};

TEST_F(LegacyFonts, GlyphFileIsLoadedAndNeverFoundAgainByName) {
    fontInfo_t* font = re->RegisterFont("fonts/legacy", nullptr, 12);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->face, nullptr);
    // The size is appended to the stored name as "#12". A later lookup by plain name cannot match
    // it, which is why the second registration at the end gets another slot.
    EXPECT_STREQ(font->name, "fonts/legacy#12");
    EXPECT_FLOAT_EQ(font->glyphScale, 0.5f);
    // Equals the 10 rows of 'A', the only glyph with any rows in the file.
    EXPECT_EQ(font->height, 10);
    const glyphInfo_t& a = font->glyphChunks[0][0x41];
    EXPECT_EQ(a.advance, 7);
    EXPECT_FLOAT_EQ(a.s1, 0.25f);
    EXPECT_STREQ(a.materialName, "fonts/legacyA");
    // The material has no picture: the default material's handle, 0.
    EXPECT_EQ(a.materialHandle, 0);
    // The key is no base name, so the same font takes a new slot.
    fontInfo_t* again = re->RegisterFont("fonts/legacy", nullptr, 12);
    EXPECT_NE(again, font);
}

} // namespace
