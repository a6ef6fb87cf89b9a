// The CPU side of the upload: resampling, normal-map renormalisation, the
// alpha scan, BC5 to DXT5 conversion and the choice of mip levels to skip.
#include "engine/renderer/images/tr_image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "engine/core/Log.h"

namespace {

// Prepares pixels in memory before they reach GL, working on the caller's buffers and keeping no
// state between calls. The resampler averages four source texels for each output texel, either as
// colours or as vectors. Normal maps are read with byte 128 as zero and 127 steps as one unit, and
// the normalising helpers are shared by resampling and renormalising. The block converter keeps
// the 16-byte block size, and the mip calculation only returns numbers, leaving it to the caller
// to drop levels or resize.
constexpr float BYTE_TO_UNIT = 0.007874016f; // 1 / 127

void Normalize(float v[3]) {
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector has no direction and stays zero, which avoids a division by zero. Callers see
    // it as (0, 0, 0).
    if (length == 0.0f) return;
    float inverse = 1.0f / length;
    v[0] *= inverse;
    v[1] *= inverse;
    v[2] *= inverse;
}

// Maps 1 to 255 and 0 to 128. The cast cuts toward zero, so -1 gives -126 + 128 = 2.
byte UnitToByte(float v) { return static_cast<byte>(static_cast<int>(127.0f * v + 0.5f) + 128); }

} // namespace

void R_ResampleTexture(const byte* in, int inwidth, int inheight, byte* out, int outwidth, int outheight,
                       bool normalMap) {
    // Sizes below 1 would divide by zero further down; out is left unwritten.
    if (outwidth < 1 || outheight < 1 || inwidth < 1 || inheight < 1) {
        Log::Warn("R_ResampleTexture: cannot scale %dx%d to %dx%d", inwidth, inheight, outwidth, outheight);
        return;
    }
    // Byte offsets of the two samples of each output column; 64-bit sums so
    // that wide inputs cannot wrap. Wider outputs than the stack tables hold
    // get theirs from the heap.
    uint32_t stackTables[2 * MAX_RESAMPLE_WIDTH];
    std::vector<uint32_t> heapTables;
    uint32_t* p1 = stackTables;
    if (outwidth > MAX_RESAMPLE_WIDTH) {
        heapTables.resize(2 * size_t(outwidth));
        p1 = heapTables.data();
    }
    // Both tables share one buffer, hence the 2 * outwidth entries.
    uint32_t* p2 = p1 + outwidth;
    // Source position in 16.16 fixed point. The two samples lie a quarter and three quarters into
    // each output column: from 8 to 4 columns the step is 2, so p1 picks columns 0, 2, 4, 6 and p2
    // picks 1, 3, 5, 7.
    uint64_t fracstep = (uint64_t(inwidth) << 16) / uint64_t(outwidth);
    uint64_t frac = fracstep >> 2;
    for (int i = 0; i < outwidth; i++) {
        p1[i] = static_cast<uint32_t>(4 * std::min<uint64_t>(frac >> 16, inwidth - 1));
        frac += fracstep;
    }
    frac = 3 * (fracstep >> 2);
    for (int i = 0; i < outwidth; i++) {
        p2[i] = static_cast<uint32_t>(4 * std::min<uint64_t>(frac >> 16, inwidth - 1));
        frac += fracstep;
    }

    size_t inRowBytes = size_t(inwidth) * 4;
    double rowStep = double(inheight) / double(outheight);
    for (int i = 0; i < outheight; i++) {
        // Rows are sampled at the same quarter points: from 8 to 4 rows, output row 1 reads source
        // rows 2 and 3.
        int row1 = std::min(static_cast<int>((i + 0.25) * rowStep), inheight - 1);
        int row2 = std::min(static_cast<int>((i + 0.75) * rowStep), inheight - 1);
        const byte* inrow = in + inRowBytes * row1;
        const byte* inrow2 = in + inRowBytes * row2;
        byte* o = out + size_t(i) * outwidth * 4;
        for (int j = 0; j < outwidth; j++, o += 4) {
            const byte* pix1 = inrow + p1[j];
            const byte* pix2 = inrow + p2[j];
            const byte* pix3 = inrow2 + p1[j];
            const byte* pix4 = inrow2 + p2[j];
            if (!normalMap) {
                for (int c = 0; c < 4; c++) o[c] = static_cast<byte>((pix1[c] + pix2[c] + pix3[c] + pix4[c]) >> 2);
                continue;
            }
            float n[3] = {};
            // The sum is not divided by four, since Normalize sets the length anyway.
            for (const byte* p : {pix1, pix2, pix3, pix4})
                for (int c = 0; c < 3; c++) n[c] += (p[c] - 128) * BYTE_TO_UNIT;
            Normalize(n);
            // Opposite normals can cancel out; such a texel gets the straight-up normal.
            if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) {
                o[0] = 128;
                o[1] = 128;
                o[2] = 255;
            } else {
                for (int c = 0; c < 3; c++) o[c] = UnitToByte(n[c]);
            }
            o[3] = 255;
        }
    }
}

// Works in place and leaves alpha alone. A short normal such as (128, 128, 192) becomes (128, 128,
// 255), while (128, 128, 128) has no direction and stays as it is.
void R_RenormalizeNormalMap(byte* texels, size_t count) {
    for (size_t i = 0; i < count; i++, texels += 4) {
        float n[3];
        for (int c = 0; c < 3; c++) n[c] = (texels[c] - 128) * BYTE_TO_UNIT;
        Normalize(n);
        for (int c = 0; c < 3; c++) texels[c] = UnitToByte(n[c]);
    }
}

// Stops at the first texel that is not fully opaque. A count of 0 gives false without touching
// texels.
bool R_HasAlpha(const byte* texels, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (texels[i * 4 + 3] != 255) return true;
    return false;
}

uint64_t R_CompressedLevelSize(int width, int height, int blockSize) {
    // Sides round up to whole blocks: 10x6 with 8-byte blocks is 3 * 2 * 8 = 48 bytes.
    return uint64_t((width + 3) >> 2) * uint64_t((height + 3) >> 2) * uint64_t(blockSize);
}

void R_ConvertBC5Block(const byte in[16], byte out[16]) {
    // The red block is already a valid DXT5 alpha block.
    std::copy(in, in + 8, out);

    int g0 = in[8], g1 = in[9];
    int palette[8] = {g0, g1};
    // The order of the end points selects the palette: six blends between them, or four blends
    // plus the fixed values 0 and 255.
    if (g0 > g1) {
        for (int i = 1; i <= 6; i++) palette[i + 1] = ((7 - i) * g0 + i * g1) / 7;
    } else {
        for (int i = 1; i <= 4; i++) palette[i + 1] = ((5 - i) * g0 + i * g1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    // Sixteen 3-bit indices fill 48 bits, with texel 0 in the lowest three.
    uint64_t indices = 0;
    for (int i = 0; i < 6; i++) indices |= uint64_t(in[10 + i]) << (8 * i);
    int values[16];
    for (int i = 0; i < 16; i++) values[i] = palette[(indices >> (3 * i)) & 7];

    int lo = *std::min_element(values, values + 16);
    int hi = *std::max_element(values, values + 16);
    // The range is drawn in by an eighth at both ends, then cut to multiples of 4 because green
    // keeps six bits. Values from 40 to 200 give d = 20 and end points 60 and 180.
    int d = (hi - lo) >> 3;
    int minEnd = (lo + d) & ~3;
    int maxEnd = (hi - d) & ~3;
    int expandedMax;
    if (minEnd == maxEnd) {
        // Two equal end points would lose the block: keep them apart.
        if (minEnd == 252) {
            minEnd = 248;
            expandedMax = 255;
        } else {
            // A flat block of 100 gets the ends 101 and 105, which pack to the neighbouring 6-bit
            // values 25 and 26.
            expandedMax = (minEnd | (((minEnd + 4) >> 6) & 3)) + 4;
        }
    } else {
        expandedMax = maxEnd | (maxEnd >> 6);
    }
    // Repeating the top two bits at the bottom gives the value a 6-bit green expands to, so the
    // indices below are chosen against decoded colours.
    int expandedMin = minEnd | (minEnd >> 6);

    // RGB565 colours: red 31, blue 0, green from the end points.
    auto color = [](int green) { return uint16_t((31 << 11) | ((green >> 2) << 5)); };
    uint16_t c0 = color(expandedMax), c1 = color(minEnd);
    out[8] = c0 & 0xFF;
    out[9] = c0 >> 8;
    out[10] = c1 & 0xFF;
    out[11] = c1 >> 8;

    // Index 0 is the high end, 1 the low end, 2 and 3 the blends nearer to each. The thresholds
    // lie midway between neighbours: with ends 182 and 60 they are 161, 121 and 80, so 150 takes
    // index 2, which decodes to about 141.
    int h = expandedMax, l = expandedMin;
    uint32_t bits = 0;
    for (int i = 0; i < 16; i++) {
        int v = values[i];
        int index;
        if (v > (h + l) >> 1)
            index = v > (5 * h + l) / 6 ? 0 : 2;
        else
            index = v > (h + 5 * l) / 6 ? 3 : 1;
        bits |= uint32_t(index) << (2 * i);
    }
    for (int i = 0; i < 4; i++) out[12 + i] = static_cast<byte>(bits >> (8 * i));
}

MipSkip R_ComputeMipSkip(int width, int height, int levels, int bits, int minDimension, int maxDimension,
                         const MipSkipSettings& settings) {
    MipSkip result;
    result.levels = std::max(1, levels);
    result.width = width;
    result.height = height;
    // IMG_NOPICMIP switches off the material and user limits; the driver's limit further down
    // still applies.
    if (!(bits & IMG_NOPICMIP)) {
        int minSetting = settings.ignoreMaterialMinDimension ? 0 : minDimension;
        int maxSetting = settings.ignoreMaterialMaxDimension ? 0 : maxDimension;
        int maxDim = maxSetting >= 1 ? maxSetting : INT_MAX;
        int minDim;
        if (minSetting < 1)
            minDim = 1;
        else if (settings.replaceMinDimensionWithMax)
            minDim = maxSetting >= 1 ? maxSetting : INT_MAX;
        else
            minDim = minSetting;
        if (settings.imageMaxDimension > 0 && settings.imageMaxDimension < maxDim) maxDim = settings.imageMaxDimension;

        int size = std::max(width, height);
        int skip = 0;
        // One skipped level can serve both the size limit and picMip, so they do not add up. For
        // 1024x512 with a limit of 256 the size goes 1024, 512, 256 and skip ends at 2, also with
        // picMip 1. A level smaller than minDim is not counted.
        while (maxDim < size || skip < settings.picMip) {
            size >>= 1;
            if (size < minDim) break;
            skip++;
        }
        // At least one level has to remain, so an image with a single level skips nothing.
        skip = std::min(skip, result.levels - 1);
        if (skip > 0) {
            result.skip = skip;
            result.width = width >> skip;
            result.height = height >> skip;
            result.levels -= skip;
        }
    }
    // The driver's limit halves both sides; neither goes below 1.
    result.width = std::max(1, result.width);
    result.height = std::max(1, result.height);
    if (settings.maxTextureSize > 0) {
        // Only the size changes here, not skip or levels: 4096x16 under a limit of 1024 becomes
        // 1024x4.
        while (std::max(result.width, result.height) > settings.maxTextureSize) {
            result.width = std::max(1, result.width >> 1);
            result.height = std::max(1, result.height >> 1);
        }
    }
    return result;
}
