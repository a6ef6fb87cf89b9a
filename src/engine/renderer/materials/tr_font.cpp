// Font registration and glyph rendering with FreeType.
#include "engine/renderer/materials/tr_font.h"

#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Registers fonts and answers glyph lookups, from a prebuilt glyph file or from FreeType faces.
// RE_RegisterFont finds or fills a slot of fonts, whose users are counted in fontReferences.
// RE_Glyph splits a code point into chunk and index and has RE_RenderChunk build a missing chunk;
// that packs glyphs onto pages through R_RenderGlyph, and RE_UploadGlyphPage turns each page into
// an image and a material. R_InitFreeType must have succeeded before a font can be built from
// faces, and R_DoneFreeType releases the faces before the library.
constexpr int LEGACY_GLYPH_FILE_MIN = 20485;
constexpr int LEGACY_GLYPH_FILE_MAX = 20548;
// The last column and row a glyph may reach on a page.
constexpr int PAGE_LIMIT = 510;

// Null means that FreeType is not available; RE_RegisterFont can then use only prebuilt glyph
// files.
FT_Library ftLibrary = nullptr;
fontInfo_t fonts[MAX_FONTS];
// A count of zero marks the slot as free, whatever fonts holds there.
int fontReferences[MAX_FONTS];
// Shared by chunks in which no glyph was found. Its zero material handles send RE_Glyph to the
// replacement glyph, and FreeFont recognises its address so as not to delete it.
glyphInfo_t emptyGlyphChunk[GLYPHS_PER_CHUNK];
int glyphPagesMade = 0;

// The bytes of one font file, shared by the faces opened from the same name. An entry without
// references is free for reuse.
struct fontData_t {
    std::unique_ptr<uint8_t[]> data;
    int size = 0;
    int references = 0;
    char name[64] = {};
};
fontData_t fontDataCache[MAX_FONTS];

// Returns the length, or 0 when the file cannot be read or no entry is free; *out is set only on
// success. Each success adds a reference that R_ReleaseFontData must drop.
int R_LoadFontData(const char* name, void** out) {
    for (fontData_t& entry : fontDataCache) {
        if (entry.references > 0 && Q_stricmp(entry.name, name) == 0) {
            entry.references++;
            *out = entry.data.get();
            return entry.size;
        }
    }
    for (fontData_t& entry : fontDataCache) {
        if (entry.references > 0) continue;
        void* buffer = nullptr;
        int length = ri.FS_ReadFile(name, &buffer);
        if (length <= 0 || !buffer) {
            if (buffer) ri.FS_FreeFile(buffer);
            return 0;
        }
        // A private copy lets the file buffer go at once, while FreeType keeps reading these bytes
        // for as long as a face is open.
        entry.data.reset(new uint8_t[length]);
        std::memcpy(entry.data.get(), buffer, length);
        ri.FS_FreeFile(buffer);
        entry.size = length;
        entry.references = 1;
        Q_strncpyz(entry.name, name, sizeof(entry.name));
        *out = entry.data.get();
        return length;
    }
    return 0;
}

void R_ReleaseFontData(void* data) {
    for (fontData_t& entry : fontDataCache) {
        // Entries are found by address. Null is ignored, so ReleaseFaces can pass a pointer that
        // was never set.
        if (!data || entry.data.get() != data) continue;
        if (--entry.references <= 0) entry = fontData_t{};
        return;
    }
}

int32_t ReadInt32(const uint8_t* p) {
    // Assembled byte by byte, so neither host order nor alignment matters: 01 02 00 00 gives 513.
    // The top byte is shifted as unsigned to keep it out of the sign bit.
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
float ReadFloat(const uint8_t* p) {
    int32_t bits = ReadInt32(p);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

fontInfo_t* LoadLegacyGlyphFile(int slot, const char* datName, const char* key, int size) {
    void* buffer = nullptr;
    int length = ri.FS_ReadFile(datName, &buffer);
    // 256 records of 80 bytes take 20480, and the scale read at offset 20480 needs four more, so
    // the lower limit keeps every read inside the file.
    if (length < LEGACY_GLYPH_FILE_MIN || length > LEGACY_GLYPH_FILE_MAX || !buffer) {
        if (buffer) ri.FS_FreeFile(buffer);
        return nullptr;
    }
    fontInfo_t& font = fonts[slot];
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    glyphInfo_t* chunk = new glyphInfo_t[GLYPHS_PER_CHUNK]();
    int height = 0;
    for (int i = 0; i < GLYPHS_PER_CHUNK; ++i) {
        // Within a record the seven integers fill bytes 0 to 27, the four floats bytes 28 to 43,
        // and the name starts at 48.
        const uint8_t* record = data + i * 80;
        glyphInfo_t& g = chunk[i];
        int32_t* ints[7] = {&g.bitmapRows, &g.topOffset, &g.bottomFixed, &g.rowPitch,
                            &g.advance,    &g.imageWidth, &g.imageHeight};
        for (int k = 0; k < 7; ++k) *ints[k] = ReadInt32(record + 4 * k);
        g.s1 = ReadFloat(record + 28);
        g.t1 = ReadFloat(record + 32);
        g.s2 = ReadFloat(record + 36);
        g.t2 = ReadFloat(record + 40);
        std::memcpy(g.materialName, record + 48, sizeof(g.materialName));
        // The name in the file may lack a terminator.
        g.materialName[sizeof(g.materialName) - 1] = '\0';
        height = std::max(height, g.bitmapRows);
    }
    // Only chunk 0 comes from the file. As the font has no face, RE_RenderChunk marks other chunks
    // as empty and RE_Glyph answers with record 0.
    font.glyphChunks[0] = chunk;
    font.pointSize = size;
    font.height = height;
    font.glyphScale = ReadFloat(data + 20480);
    Q_strncpyz(font.name, key, sizeof(font.name));
    ri.FS_FreeFile(buffer);
    // Handles are made anew from the names. A record without a name gets 0, which RE_Glyph treats
    // as a missing glyph.
    for (int i = 0; i < GLYPHS_PER_CHUNK; ++i)
        chunk[i].materialHandle = chunk[i].materialName[0] ? RE_RegisterShader(chunk[i].materialName, RSF_NOMIP) : 0;
    fontReferences[slot] = 1;
    return &font;
}

bool OpenFace(const char* fileName, FT_Face& face, void*& data) {
    void* bytes = nullptr;
    int size = R_LoadFontData(fileName, &bytes);
    if (size <= 0) {
        Log::Warn("RE_RegisterFont: Unable to read font file %s", fileName);
        return false;
    }
    // FreeType does not copy the bytes, so they must outlive the face. On success the caller takes
    // over both; on failure the reference is dropped here.
    if (FT_New_Memory_Face(ftLibrary, static_cast<const FT_Byte*>(bytes), size, 0, &face)) {
        Log::Warn("RE_RegisterFont: FreeType2, unable to allocate new face.");
        R_ReleaseFontData(bytes);
        face = nullptr;
        return false;
    }
    data = bytes;
    return true;
}

bool SetFaceSize(FT_Face face, int size, bool fallback) {
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: size 12 is passed as
    // 768 and gives 12 pixels per em.
    if (!FT_Set_Char_Size(face, size << 6, size << 6, 72, 72)) return true;
    Log::Warn(fallback ? "RE_RegisterFont: FreeType2, Unable to set face char size.\n"
                       : "RE_RegisterFont: FreeType2, Unable to set face char size.");
    return false;
}

void ReleaseFaces(fontInfo_t& font) {
    // Each face is closed before its bytes are released, because FreeType may still use them while
    // closing it.
    if (font.face) FT_Done_Face(static_cast<FT_Face>(font.face));
    R_ReleaseFontData(font.faceData);
    if (font.fallbackFace) FT_Done_Face(static_cast<FT_Face>(font.fallbackFace));
    R_ReleaseFontData(font.fallbackFaceData);
    font.face = font.fallbackFace = font.faceData = font.fallbackFaceData = nullptr;
}

void FreeFont(int slot) {
    fontInfo_t& font = fonts[slot];
    ReleaseFaces(font);
    for (glyphInfo_t*& chunk : font.glyphChunks) {
        if (chunk && chunk != emptyGlyphChunk) delete[] chunk;
        chunk = nullptr;
    }
    // Null chunk pointers mean "not rendered yet", so a reused slot starts from zero.
    std::memset(&font, 0, sizeof(font));
    fontReferences[slot] = 0;
}

// Where the next glyph of a page goes.
struct pagePen_t {
    int x = 0, y = 0, rowHeight = 0;
};

// The glyph's record, or null: no glyph, a full page (pen.x becomes -1), or
// a glyph too large for any page (skipped).
const glyphInfo_t* R_RenderGlyph(uint8_t* page, pagePen_t& pen, FT_Face face, FT_Face fallback, int codePoint,
                                 bool measureOnly) {
    // The returned pointer refers to this one record and is overwritten by the next call, so
    // callers copy it at once.
    static glyphInfo_t glyph;
    glyph = glyphInfo_t{};
    if (!face) return nullptr;
    FT_UInt index = FT_Get_Char_Index(face, codePoint);
    // The fallback is asked only for characters that the main face lacks.
    if (!index && fallback) {
        index = FT_Get_Char_Index(fallback, codePoint);
        if (index) face = fallback;
    }
    if (!index) return nullptr;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) return nullptr;
    FT_GlyphSlot slot = face->glyph;
    const FT_Glyph_Metrics& m = slot->metrics;
    // Metrics are in 1/64 pixel, and masking with ~63 rounds down to whole pixels, for negative
    // values too. A bearing of 70 and a width of 500 give left = 64 and a right edge of 576, so
    // the width is 512 / 64 = 8 pixels.
    long left = (m.horiBearingX - 1) & ~63L;
    long width = (((m.horiBearingX + m.width + 64) & ~63L) - left) / 64;
    // Rounds up to a multiple of four: 9 becomes 12.
    long pitch = (width + 3) & ~3L;
    // The same rounding, measured from the baseline: a bearing of 600 and a height of 640 give a
    // bottom of -64 and a top of 640, which makes 11 rows.
    long bottom = (m.horiBearingY - 1 - m.height) & ~63L;
    long rows = (((m.horiBearingY + 64) & ~63L) - bottom) / 64;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        Log::Warn("Non-outline fonts are not supported");
        return nullptr;
    }
    glyph.bitmapRows = static_cast<int32_t>(rows);
    glyph.topOffset = static_cast<int32_t>((m.horiBearingY >> 6) + 1);
    glyph.bottomFixed = static_cast<int32_t>(bottom);
    glyph.rowPitch = static_cast<int32_t>(pitch);
    glyph.advance = static_cast<int32_t>((slot->metrics.horiAdvance >> 6) + 1);
    // Raised in the measuring pass too; that is how RE_RenderChunk learns the height of the
    // chunk's tallest glyph.
    pen.rowHeight = std::max(pen.rowHeight, static_cast<int>(rows));
    if (measureOnly) return &glyph;

    // A glyph that no page can hold is left out, so that packing always ends.
    if (pitch >= PAGE_LIMIT || rows + 1 >= PAGE_LIMIT || pen.rowHeight + 1 >= PAGE_LIMIT) {
        Log::Warn("RE_RenderChunk: glyph U+%04X is too large for a glyph page", codePoint);
        return nullptr;
    }
    // At x = 500 a pitch of 12 reaches 512, so the glyph starts a new row, one texel below the
    // tallest glyph.
    if (pen.x + pitch >= PAGE_LIMIT) {
        pen.x = 0;
        pen.y += pen.rowHeight + 1;
    }
    if (pen.y + pen.rowHeight + 1 > PAGE_LIMIT) {
        // Tells the caller to upload the page and try the same glyph again on an empty one.
        pen.x = -1;
        return nullptr;
    }
    // Starts at zero because FreeType draws the outline onto the buffer without clearing it.
    std::vector<uint8_t> bitmapBytes(static_cast<size_t>(rows * pitch), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = static_cast<unsigned>(rows);
    bitmap.width = static_cast<unsigned>(pitch);
    bitmap.pitch = static_cast<int>(pitch);
    bitmap.buffer = bitmapBytes.data();
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    bitmap.num_grays = 256;
    // Moves the lower left corner of the glyph's box to the origin, where the bitmap begins. The
    // outline is changed in place, and the next FT_Load_Glyph replaces it.
    FT_Outline_Translate(&slot->outline, -left, -bottom);
    FT_Outline_Get_Bitmap(ftLibrary, &slot->outline, &bitmap);
    for (long r = 0; r < rows; ++r)
        std::memcpy(page + (pen.y + r) * GLYPH_PAGE_SIZE + pen.x, bitmapBytes.data() + r * pitch, pitch);
    glyph.imageWidth = static_cast<int32_t>(pitch);
    glyph.imageHeight = static_cast<int32_t>(rows);
    // Coordinates assume a page 512 rows high; RE_UploadGlyphPage rescales t1 and t2 if it uploads
    // fewer.
    glyph.s1 = pen.x / 512.0f;
    glyph.t1 = pen.y / 512.0f;
    glyph.s2 = (pen.x + pitch) / 512.0f;
    glyph.t2 = (pen.y + rows) / 512.0f;
    // Marks the glyph as drawn but still without a material; RE_UploadGlyphPage looks for this
    // value.
    glyph.materialName[0] = 1;
    // The free column keeps linear filtering from mixing in the neighbouring glyph.
    pen.x += static_cast<int>(pitch) + 1;
    return &glyph;
}

void RE_UploadGlyphPage(fontInfo_t& font, int chunk, int pageNumber, int first, int end, const uint8_t* page,
                        int used) {
    R_SyncRenderThread();
    int height = 512;
    // Picks a smaller power of two when the lower rows are unused: 100 used rows give 256, then
    // 128, and stop there because 100 is not below 63.
    if (used < 255) {
        height = 256;
        while (used < height / 2 - 1) height /= 2;
    }
    // For a height of 128 this is 4, so row 64, stored as 0.125, becomes 0.5.
    float expand = 512.0f / height;
    glyphInfo_t* glyphs = font.glyphChunks[chunk];
    for (int j = first; j < end; ++j) {
        glyphs[j].t1 *= expand;
        glyphs[j].t2 *= expand;
    }
    const size_t texels = static_cast<size_t>(GLYPH_PAGE_SIZE) * height;
    // Coverage is stretched so that the strongest texel reaches 255: with a largest value of 200,
    // 100 becomes 127. A blank page stays at zero and avoids the division.
    uint8_t largest = *std::max_element(page, page + texels);
    std::vector<uint8_t> rgba(texels * 4);
    for (size_t i = 0; i < texels; ++i) {
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 255;
        rgba[4 * i + 3] = largest ? static_cast<uint8_t>(page[i] * (255.0f / largest)) : 0;
    }
    // Chunk, page and size keep the names of a font's pages apart, as in "main_0_1_12.png".
    std::string name = Str::Format("%s_%i_%i_%i.png", font.name, chunk, pageNumber, font.pointSize);
    image_t* image = R_AllocImage(name.c_str(), true);
    if (image) {
        image->type = GL_TEXTURE_2D;
        image->width = image->uploadWidth = GLYPH_PAGE_SIZE;
        image->height = image->uploadHeight = static_cast<uint16_t>(height);
        image->internalFormat = GL_RGBA;
        image->filterType = FILTER_LINEAR;
        image->wrapType = wrapType_t(WRAP_EDGE_CLAMP);
        GL_Bind(image);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLYPH_PAGE_SIZE, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        GL_CheckErrors();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        GL_CheckErrors();
        GL_Unbind(image);
    }
    glyphPagesMade++;
    int material = R_CreateShaderForImage(name.c_str(), image);
    for (int j = first; j < end; ++j) {
        // Records that were skipped as missing or too large lack the mark and keep a zero handle.
        if (glyphs[j].materialName[0] != 1) continue;
        glyphs[j].materialHandle = material;
        Q_strncpyz(glyphs[j].materialName, name.c_str(), sizeof(glyphs[j].materialName));
    }
}

} // namespace

void R_FontBaseName(const char* name, char out[64]) {
    int i = 0;
    // Stops at the first dot or after 63 characters and keeps any folder: "fonts/main.ttf" becomes
    // "fonts/main".
    for (; name[i] && name[i] != '.' && i < 63; ++i) out[i] = name[i];
    out[i] = '\0';
}

void R_InitFreeType() {
    if (FT_Init_FreeType(&ftLibrary)) {
        Log::Warn("R_InitFreeType: Unable to initialize FreeType.");
        ftLibrary = nullptr;
    }
}

void R_DoneFreeType() {
    if (!ftLibrary) return;
    // Drops one reference from every font, which frees those with a single user.
    RE_UnregisterFont(nullptr);
    // Fonts still referenced lose their faces with the library: they are
    // released now and rebuilt at their next registration.
    for (int slot = 0; slot < MAX_FONTS; ++slot)
        if (fontReferences[slot] > 0) FreeFont(slot);
    // Comes last because it destroys any face still open, and closing such a face afterwards would
    // touch freed memory.
    FT_Done_FreeType(ftLibrary);
    ftLibrary = nullptr;
}

int R_NumGlyphPagesMade() { return glyphPagesMade; }

fontInfo_t* RE_RegisterFont(const char* fontName, const char* fallbackName, int pointSize) {
    if (!fontName || !tr.registered) return nullptr;
    R_SyncRenderThread();
    int size = pointSize <= 0 ? 12 : pointSize;
    char base[64], fallbackBase[64] = {};
    R_FontBaseName(fontName, base);
    if (fallbackName) R_FontBaseName(fallbackName, fallbackBase);
    std::string datName, key;
    // A name without an extension equals its base and uses the file shared by size: "main" at 16
    // looks for fonts/fontImage_16.dat, while "main.ttf" looks for fonts/main_16.dat.
    if (Q_stricmp(base, fontName) == 0) {
        datName = Str::Format("fonts/fontImage_%i.dat", size);
        key = Str::Format("%s#%d", base, size);
    } else {
        datName = Str::Format("fonts/%s_%i.dat", base, size);
        key = fallbackName ? Str::Format("%s#%s#%d", base, fallbackBase, size) : Str::Format("%s#%d", base, size);
    }

    int freeSlot = -1;
    for (int slot = 0; slot < MAX_FONTS; ++slot) {
        if (fontReferences[slot] <= 0) {
            // The search goes on after a free slot is found, since the font may already be
            // registered in a later one.
            if (freeSlot < 0) freeSlot = slot;
            continue;
        }
        if (fonts[slot].pointSize == size && Q_stricmp(fonts[slot].name, base) == 0) {
            fontReferences[slot]++;
            return &fonts[slot];
        }
    }
    if (freeSlot < 0) {
        Log::Warn("RE_RegisterFont: Too many fonts registered already.");
        return nullptr;
    }
    std::memset(&fonts[freeSlot], 0, sizeof(fontInfo_t));
    int datLength = ri.FS_ReadFile(datName.c_str(), nullptr);
    // If loading the glyph file fails, registration goes on with FreeType.
    if (datLength >= LEGACY_GLYPH_FILE_MIN && datLength <= LEGACY_GLYPH_FILE_MAX)
        if (fontInfo_t* font = LoadLegacyGlyphFile(freeSlot, datName.c_str(), key.c_str(), size)) return font;

    if (!ftLibrary) {
        Log::Warn("RE_RegisterFont: FreeType not initialized.");
        return nullptr;
    }
    fontInfo_t& font = fonts[freeSlot];
    Q_strncpyz(font.name, base, sizeof(font.name));
    FT_Face face = nullptr, fallback = nullptr;
    bool ok = OpenFace(fontName, face, font.faceData);
    // Stored before the next step can fail, so that ReleaseFaces can undo a half-finished
    // registration.
    font.face = face;
    ok = ok && SetFaceSize(face, size, false);
    // A fallback that was asked for but cannot be opened fails the whole registration.
    if (ok && fallbackName) {
        ok = OpenFace(fallbackName, fallback, font.fallbackFaceData);
        font.fallbackFace = fallback;
        ok = ok && SetFaceSize(fallback, size, true);
    }
    if (!ok) {
        ReleaseFaces(font);
        std::memset(&font, 0, sizeof(font));
        return nullptr;
    }
    font.pointSize = size;
    float scale = r_fontScale ? r_fontScale->value : 36.0f;
    scale = std::min(std::max(scale, 24.0f), 64.0f);
    font.glyphScale = scale / size;
    // The face height is in font units, and y_scale is 16.16 fixed point giving 1/64 pixels, hence
    // the division by 65536 * 64. A height of 2048 with a y_scale of 24576 is 12 pixels; at a
    // glyphScale of 3 the result is 36.
    font.height = static_cast<int32_t>(
        std::ceil(font.glyphScale * face->height * static_cast<double>(face->size->metrics.y_scale) / 4194304.0));
    fontReferences[freeSlot] = 1;
    // Chunk 0 is built at once because its first record is the replacement that RE_Glyph falls
    // back on.
    RE_RenderChunk(&font, 0);
    return &font;
}

// Drops one reference from the given font, or one from every registered font when the handle is
// null. A font is freed when its count reaches zero.
void RE_UnregisterFont(fontInfo_t* handle) {
    for (int slot = 0; slot < MAX_FONTS; ++slot) {
        if (fontReferences[slot] <= 0) continue;
        if (handle && handle != &fonts[slot]) continue;
        if (--fontReferences[slot] > 0) {
            if (handle) return;
            continue;
        }
        FreeFont(slot);
        if (handle) return;
    }
}

void RE_RenderChunk(fontInfo_t* font, int chunk) {
    // A chunk that already has records is left alone, so each is built once per registration.
    if (!font || chunk < 0 || chunk >= GLYPH_CHUNKS || font->glyphChunks[chunk]) return;
    std::vector<uint8_t> page(GLYPH_PAGE_SIZE * GLYPH_PAGE_SIZE, 0);
    FT_Face face = static_cast<FT_Face>(font->face);
    FT_Face fallback = static_cast<FT_Face>(font->fallbackFace);
    // Record 0 of chunk 0 holds U+FFFD instead of U+0000. Elsewhere the mapping is direct: chunk
    // 1, index 2 is code point 258.
    auto codePointOf = [chunk](int j) { return chunk == 0 && j == 0 ? 0xFFFD : chunk * GLYPHS_PER_CHUNK + j; };

    pagePen_t pen;
    bool any = false;
    // Runs through all glyphs even after a hit, because the pass also collects the greatest row
    // height.
    for (int j = 0; j < GLYPHS_PER_CHUNK; ++j)
        if (R_RenderGlyph(page.data(), pen, face, fallback, codePointOf(j), true)) any = true;
    if (!any) {
        font->glyphChunks[chunk] = emptyGlyphChunk;
        return;
    }
    glyphInfo_t* glyphs = new glyphInfo_t[GLYPHS_PER_CHUNK]();
    // Stored before any page is finished, since RE_UploadGlyphPage reaches the records through the
    // font.
    font->glyphChunks[chunk] = glyphs;
    // All rows of the chunk use the height found by measuring, so a taller glyph cannot outgrow a
    // row already begun.
    const int rowHeight = pen.rowHeight;
    pen = pagePen_t{0, 0, rowHeight};
    int pageNumber = 0, firstGlyph = 0;
    bool placedSinceUpload = false;
    for (int j = 0; j < GLYPHS_PER_CHUNK; ++j) {
        const glyphInfo_t* glyph = R_RenderGlyph(page.data(), pen, face, fallback, codePointOf(j), false);
        if (glyph) {
            glyphs[j] = *glyph;
            placedSinceUpload = true;
            continue;
        }
        // A null result without the full-page signal means that the glyph is skipped; its record
        // stays zero.
        if (pen.x != -1) continue;
        // Glyph j did not fit, so it is the exclusive end of this page's range and the first glyph
        // of the next.
        RE_UploadGlyphPage(*font, chunk, pageNumber, firstGlyph, j, page.data(), rowHeight + pen.y + 1);
        std::fill(page.begin(), page.end(), 0);
        pen = pagePen_t{0, 0, rowHeight};
        pageNumber++;
        firstGlyph = j;
        placedSinceUpload = false;
        glyph = R_RenderGlyph(page.data(), pen, face, fallback, codePointOf(j), false);
        if (glyph) {
            glyphs[j] = *glyph;
            placedSinceUpload = true;
        }
    }
    // The last page has not reported itself full, so it is uploaded here if it holds anything.
    if (placedSinceUpload)
        RE_UploadGlyphPage(*font, chunk, pageNumber, firstGlyph, GLYPHS_PER_CHUNK, page.data(), rowHeight + pen.y + 1);
}

void RE_Glyph(fontInfo_t* font, int codePoint, glyphInfo_t* out) {
    if (!font || !out) return;
    // Negative values, surrogates and values above U+10FFFF are not characters and get the
    // replacement glyph.
    bool replaced = codePoint < 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF ||
                    codePoint == 0xFFFD;
    // U+0416 is found in chunk 4 at index 22.
    int chunk = replaced ? 0 : codePoint >> 8;
    int index = replaced ? 0 : codePoint & 255;
    if (!font->glyphChunks[chunk]) RE_RenderChunk(font, chunk);
    const glyphInfo_t* glyph = font->glyphChunks[chunk] ? &font->glyphChunks[chunk][index] : nullptr;
    // A zero handle means that nothing was drawn for this character, so record 0 of chunk 0 is
    // used instead. If that chunk is missing too, the caller gets a zeroed record.
    if (!glyph || glyph->materialHandle == 0) glyph = font->glyphChunks[0] ? &font->glyphChunks[0][0] : nullptr;
    if (glyph)
        std::memcpy(out, glyph, sizeof(glyphInfo_t));
    else
        std::memset(out, 0, sizeof(glyphInfo_t));
}

void RE_GlyphUTF8(fontInfo_t* font, const char* text, glyphInfo_t* glyph) {
    // Null text leaves the caller's record as it was; otherwise one code point is decoded and
    // looked up.
    if (!text) return;
    RE_Glyph(font, Q_UTF8_CodePoint(text), glyph);
}
