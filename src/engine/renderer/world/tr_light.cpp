// Lighting images of the world: lightmap lists, external and HDR lightmaps,
// and the light grid textures.
#include "engine/renderer/world/tr_light.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

// Orders and decodes lightmap files and uploads the light grid as 3D textures. Files are listed
// for the first extension that yields any, sorted with a comparison that ignores case and path
// separator style. An HDR file is parsed as a text header followed by raw floats and comes out as
// 8-bit RGBA, with malformed input ending in a thrown drop error. The lightmap lists here are
// shared state, while the grid images go into the renderer globals.
trLightmapLists_t trLightmaps;

// Clearing keeps capacity, and the reserve lets each list grow to 128 entries before it
// reallocates.
void R_ClearLightmapLists() {
    trLightmaps.lightmaps.clear();
    trLightmaps.deluxemaps.clear();
    trLightmaps.lightmaps.reserve(128);
    trLightmaps.deluxemaps.reserve(128);
}

namespace {

// The cast keeps bytes above 127 positive, so they sort after ASCII and can't be mistaken for the
// terminator.
int FoldLightmapChar(char c) {
    if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
    if (c == '\\' || c == ':') return '/';
    return static_cast<unsigned char>(c);
}

} // namespace

// A prefix sorts before the longer name because the terminator is the lowest value. Digits compare
// as characters, so "lm_10" comes before "lm_2", while "maps\LM_1" equals "maps/lm_1".
int R_CompareLightmapNames(const char* a, const char* b) {
    for (;; a++, b++) {
        int ca = FoldLightmapChar(*a), cb = FoldLightmapChar(*b);
        if (ca < cb) return -1;
        if (ca > cb) return 1;
        if (!ca) return 0;
    }
}

std::vector<std::string> R_ListLightmapFiles(const char* folder, const std::vector<const char*>& extensions) {
    for (const char* extension : extensions) {
        int count = 0;
        char** list = FS_ListFiles(folder, extension, &count);
        std::vector<std::string> names;
        for (int i = 0; list && i < count; i++)
            names.emplace_back(list[i]);
        if (list) FS_FreeNameList(list);
        // Extensions are tried in the caller's order and never mixed: a later one is looked at
        // only when the earlier ones found nothing.
        if (names.empty()) continue;
        std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
            return R_CompareLightmapNames(x.c_str(), y.c_str()) < 0;
        });
        return names;
    }
    return {};
}

namespace {

// Reads the header words of an HDR file; false when the word differs from
// what is expected (after the warning).
bool ExpectWord(const char* path, const char* token, const char* expected) {
    if (!strcmp(token, expected)) return true;
    Log::Warn("RGBE image '%s' has expected '%s' but found '%s' instead", path, expected, token);
    return false;
}

// The side of a picture the image records can hold.
bool SaneSide(long v) { return v > 0 && v <= MAX_IMAGE_SIDE; }

// Assembles the bytes as little-endian whatever the host order, and needs no alignment: 00 00 80
// 3F gives 1.0.
float ReadFloat(const uint8_t* p) {
    uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

} // namespace

void R_DecodeHDRLightmap(const char* path, const std::string& bytes, std::vector<uint8_t>& rgba, int& width,
                         int& height) {
    std::string text = bytes; // the parser needs a terminated text
    const char* p = text.c_str();
    bool hasFormat = false, hasSize = false;
    long w = 0, h = 0;
    const char* token = COM_ParseExt(&p, 1);
    while (p && token[0]) {
        if (!strcmp(token, "FORMAT")) {
            const char* words[] = {"=", "32", "-", "bit_rle_rgbe"};
            bool all = true;
            for (const char* word : words) {
                token = COM_ParseExt(&p, 0);
                if (!ExpectWord(path, token, word)) {
                    all = false;
                    break;
                }
            }
            if (all) {
                hasFormat = true;
                token = COM_ParseExt(&p, 1);
                continue;
            }
            // The word that broke the line may start the size line.
        }
        if (p && !strcmp(token, "-")) {
            token = COM_ParseExt(&p, 0);
            // On a mismatch the loop looks at the offending word again instead of reading past it,
            // so it can still open a FORMAT or size line.
            if (!ExpectWord(path, token, "Y")) continue;
            h = strtol(COM_ParseExt(&p, 0), nullptr, 10);
            token = COM_ParseExt(&p, 0);
            if (!ExpectWord(path, token, "+")) continue;
            token = COM_ParseExt(&p, 0);
            if (!ExpectWord(path, token, "X")) continue;
            w = strtol(COM_ParseExt(&p, 0), nullptr, 10);
            hasSize = true;
            break;
        }
        if (!p) break;
        token = COM_ParseExt(&p, 1);
    }
    if (!hasFormat) Sys::ThrowDropError("RGBE image '%s' has no format", path);
    // A size that isn't a number reads as 0 and is rejected here too.
    if (!hasSize || !SaneSide(w) || !SaneSide(h)) Sys::ThrowDropError("RGBE image '%s' has an invalid image size", path);
    // The texels start after the end of the size line.
    size_t start = p ? static_cast<size_t>(p - text.c_str()) : text.size();
    while (start < text.size() && text[start] != '\n')
        start++;
    if (start < text.size()) start++;
    int64_t texels = static_cast<int64_t>(w) * h;
    // Each texel takes three 4-byte floats, so 128 x 128 needs 196608 bytes. The min keeps the
    // unsigned subtraction from wrapping. The outputs are written only after this last check.
    if (static_cast<int64_t>(bytes.size() - std::min(start, bytes.size())) < texels * 12)
        Sys::ThrowDropError("RGBE image '%s' holds fewer than its %d x %d texels", path, static_cast<int>(w),
                            static_cast<int>(h));
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    // Filling with 255 also sets alpha, which the loop below leaves alone.
    rgba.assign(static_cast<size_t>(texels) * 4, 255);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data()) + start;
    for (int64_t i = 0; i < texels; i++, in += 12) {
        float c[3];
        for (int k = 0; k < 3; k++) {
            c[k] = ReadFloat(in + 4 * k) * (1.0f / 255.0f) * 255.0f;
            // Negative and non-finite values carry no light.
            if (!(c[k] >= 0.0f)) c[k] = 0.0f;
            // With infinity as the top value, the scale below would be 0 and infinity times 0 is
            // NaN; a large finite value avoids that.
            if (std::isinf(c[k])) c[k] = 1e30f;
        }
        float top = std::max({c[0], c[1], c[2]});
        // Scaling all three channels by the brightest keeps the hue where clamping each would
        // shift it: (510, 255, 0) is halved and stored as (255, 127, 0), the fraction being cut
        // off.
        if (top > 255.0f) {
            for (float& v : c)
                v *= 255.0f / top;
        }
        for (int k = 0; k < 3; k++)
            rgba[i * 4 + k] = static_cast<uint8_t>(std::min(255.0f, c[k]));
    }
}

// Both textures share one size and one set of parameters, so the same coordinates address the same
// cell in each. Edge clamping makes lookups outside the grid take the border cells instead of
// wrapping to the far side.
void R_CreateLightGridImages(const world_t& w, bool defaultGrid) {
    imageParams_t params;
    params.bits = IMG_NOPICMIP | IMG_IMPLICIT_EXTRA;
    params.filterType = defaultGrid ? FILTER_DEFAULT : FILTER_LINEAR;
    params.wrapType = WRAP_EDGE_CLAMP;
    const int* b = w.lightGridBounds;
    tr.lightGrid1Image = R_Create3DImage("<lightGrid1>", w.lightGridData1, b[0], b[1], b[2], params);
    tr.lightGrid2Image = R_Create3DImage("<lightGrid2>", w.lightGridData2, b[0], b[1], b[2], params);
}
