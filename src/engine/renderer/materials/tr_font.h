// Fonts: FreeType faces rasterised lazily into 512-texel-wide glyph pages in
// chunks of 256 code points, or a legacy glyph file of 256 glyphs. Up to 16
// fonts, reference-counted. The records are read by callers directly, so
// their layouts are fixed. Main thread only.
#pragma once

#include <cstdint>

constexpr int MAX_FONTS = 16;
constexpr int GLYPH_CHUNKS = 4352; // 0x110000 / 256
constexpr int GLYPHS_PER_CHUNK = 256;
constexpr int GLYPH_PAGE_SIZE = 512;

struct glyphInfo_t {
    int32_t bitmapRows;
    int32_t topOffset;
    int32_t bottomFixed;
    int32_t rowPitch;
    int32_t advance;
    int32_t imageWidth;
    int32_t imageHeight;
    float s1, t1, s2, t2;
    int32_t materialHandle;
    char materialName[32];
};
static_assert(sizeof(glyphInfo_t) == 80, "glyphInfo_t is a wire format");

struct fontInfo_t {
    void* face;
    void* faceData;
    void* fallbackFace;
    void* fallbackFaceData;
    glyphInfo_t* glyphChunks[GLYPH_CHUNKS];
    int32_t pointSize;
    int32_t height;
    float glyphScale;
    char name[64];
};

fontInfo_t* RE_RegisterFont(const char* fontName, const char* fallbackName, int pointSize);
void RE_UnregisterFont(fontInfo_t* font);
void RE_Glyph(fontInfo_t* font, int codePoint, glyphInfo_t* glyph);
void RE_GlyphUTF8(fontInfo_t* font, const char* text, glyphInfo_t* glyph);
void RE_RenderChunk(fontInfo_t* font, int chunk);

void R_InitFreeType();
void R_DoneFreeType();
// The name up to its first "." (at most 63 characters).
void R_FontBaseName(const char* name, char out[64]);
// The glyph pages made so far (tests).
int R_NumGlyphPagesMade();
