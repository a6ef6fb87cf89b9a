// The CPU side of an image upload: which delivered levels are kept, at what
// size and in what format, and the texels or blocks handed to GL.
#include "engine/renderer/images/tr_image_registry.h"

#include <algorithm>
#include <cstring>

// Works out what an upload will consist of and returns it as an UploadPlan. The mip skip comes
// first and fixes the starting level and planned size, the format is then chosen from that level,
// and block formats get one entry per kept level while the others get a single level, resampled if
// its size differs. Layer pointers refer either to the delivered data or to plan.scratch, so both
// must stay alive and unmoved until the upload. With null pics the plan holds sizes but no layers.
UploadPlan R_PlanUpload(byte** pics, int layers, int levels, const image_t& image, const imageParams_t& params,
                        const MipSkipSettings& settings, const UploadCaps& caps) {
    UploadPlan plan;
    layers = std::max(1, layers);
    MipSkip skip = R_ComputeMipSkip(image.width, image.height, levels, static_cast<int>(image.bits),
                                    params.minDimension, params.maxDimension, settings);
    bool compressed = image.bits & IMG_COMPRESSED;
    // Block data cannot be resampled: when the driver's limit halved the
    // size, start from a delivered level of that size if there is one.
    if (compressed && pics) {
        // A side of 4096 planned at 1024 with nothing skipped yet gives extra = 2, since 4096 >> 2
        // is 1024, and 13 levels become 11. At least one level is left.
        int side = std::max(image.width, image.height), planned = std::max(skip.width, skip.height);
        int extra = 0;
        while (skip.levels - extra > 1 && std::max(1, side >> (skip.skip + extra)) > planned) extra++;
        skip.skip += extra;
        skip.levels -= extra;
    }
    plan.width = skip.width;
    plan.height = skip.height;
    // The pointers are grouped by level: with 6 layers and 2 skipped levels, kept starts at
    // pics[12].
    byte** kept = pics ? pics + size_t(layers) * skip.skip : nullptr;
    int sourceWidth = std::max(1, image.width >> skip.skip);
    int sourceHeight = std::max(1, image.height >> skip.skip);

    plan.format = R_ChooseUploadFormat(image, caps, kept ? kept[0] : nullptr, size_t(sourceWidth) * sourceHeight);
    if (R_FormatHasAlpha(plan.format.internalFormat)) plan.addBits = IMG_HASALPHA;
    if (plan.format.unusable) return plan;

    if (plan.format.blockSize) {
        // Every kept level, halving from the planned size; converted when
        // the driver cannot sample RGTC2.
        std::vector<uint64_t> offsets;
        uint64_t total = 0;
        for (int level = 0; level < skip.levels; level++) {
            UploadLevel l;
            l.width = std::max(1, plan.width >> level);
            l.height = std::max(1, plan.height >> level);
            l.bytes = R_CompressedLevelSize(l.width, l.height, plan.format.blockSize);
            plan.levels.push_back(l);
            offsets.push_back(total);
            total += l.bytes * layers;
        }
        if (!kept) return plan;
        // Sized once, before any pointer into it is taken: growing it later could move the bytes
        // that l.layers points to.
        if (plan.format.convertBC5) plan.scratch.resize(total);
        for (int level = 0; level < skip.levels; level++) {
            UploadLevel& l = plan.levels[level];
            for (int layer = 0; layer < layers; layer++) {
                const byte* source = kept[size_t(level) * layers + layer];
                if (plan.format.convertBC5) {
                    byte* out = plan.scratch.data() + offsets[level] + l.bytes * layer;
                    for (uint64_t b = 0; b < l.bytes; b += 16) R_ConvertBC5Block(source + b, out + b);
                    source = out;
                }
                l.layers.push_back(source);
            }
        }
        return plan;
    }

    UploadLevel l;
    l.width = plan.width;
    l.height = plan.height;
    l.bytes = uint64_t(plan.width) * plan.height * 4;
    // Only one level is listed on this path, so the smaller ones are requested rather than
    // delivered.
    plan.generateMipmaps = image.filterType == FILTER_DEFAULT;
    bool texels = plan.format.pixelFormat == 0x1908; // GL_RGBA: 8-bit data as delivered
    // With another pixel format the level is listed without layers, even when pics were given.
    if (kept && texels) {
        plan.scratch.resize(l.bytes * layers);
        bool normalMap = image.bits & IMG_NORMALMAP;
        for (int layer = 0; layer < layers; layer++) {
            byte* out = plan.scratch.data() + l.bytes * layer;
            const byte* source = kept[layer];
            if (sourceWidth == plan.width && sourceHeight == plan.height)
                std::memcpy(out, source, l.bytes);
            else
                R_ResampleTexture(source, sourceWidth, sourceHeight, out, plan.width, plan.height, normalMap);
            if (normalMap) R_RenormalizeNormalMap(out, size_t(plan.width) * plan.height);
            l.layers.push_back(out);
        }
    }
    plan.levels.push_back(l);
    return plan;
}
