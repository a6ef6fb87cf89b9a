// Creating the built-in images and the render targets at renderer start.
#include "engine/renderer/images/tr_image_registry.h"

#include <string>

#include "common/String.h"

namespace {

// Common parameters of the images made here: IMG_NOPICMIP is added to the caller's bits, and one
// wrap mode serves both axes.
imageParams_t Params(int bits, int filter, uint32_t wrap) {
    imageParams_t params;
    params.bits = IMG_NOPICMIP | bits;
    params.filterType = filter;
    params.wrapType.s = params.wrapType.t = wrap;
    return params;
}

// Creates a flat, single-face image from generated texels. The texels belong to a local, so the
// pointer handed to R_CreateImage is valid only until this function returns. The cube maps and the
// colour grade need other create calls and are made at the end of R_CreateBuiltinImages.
image_t* Generated(const char* name, const BuiltinSettings& settings, int bits, int filter, uint32_t wrap) {
    BuiltinPixels pixels = R_BuiltinImagePixels(name, settings.fogTable);
    byte* pics[1] = {pixels.texels.data()};
    return R_CreateImage(name, pics, pixels.width, pixels.height, 1, Params(bits, filter, wrap));
}

// Creates an image with no source texels, for passes that render into it.
image_t* Target(const std::string& name, int width, int height, int bits, int filter, uint32_t wrap) {
    return R_CreateImage(name.c_str(), nullptr, width, height, 1, Params(bits, filter, wrap));
}

// Picks the texel format of the shadow maps from the shadow mode. The caller asks only for modes
// above 1, so the default case serves modes above 6.
int ShadowBits(const BuiltinSettings& settings) {
    switch (settings.shadows) {
    case 2:
        return IMG_ONECOMP16F;
    case 3:
        return IMG_ONECOMP32F;
    case 4:
        return IMG_TWOCOMP16F;
    case 5:
        return IMG_TWOCOMP32F;
    case 6:
        // Mode 6 stores four 32-bit floats per texel, or a single one when evsmPostProcess is set.
        return settings.evsmPostProcess ? IMG_ONECOMP32F : IMG_RGBA32F;
    default:
        return IMG_RGBA16F;
    }
}

} // namespace

void R_CreateBuiltinImages(const BuiltinSettings& s, BuiltinImages& out) {
    // Clears the results of an earlier call first: the shadow lists below are filled with
    // push_back and would otherwise grow, and images skipped by the settings keep their reset
    // value. The old images are not released here.
    out = BuiltinImages();
    out.defaultImage = Generated("_default", s, 0, FILTER_DEFAULT, WRAP_REPEAT);
    out.whiteImage = Generated("_white", s, 0, FILTER_LINEAR, WRAP_REPEAT);
    out.blackImage = Generated("_black", s, 0, FILTER_LINEAR, WRAP_REPEAT);
    out.redImage = Generated("_red", s, 0, FILTER_LINEAR, WRAP_REPEAT);
    out.greenImage = Generated("_green", s, 0, FILTER_LINEAR, WRAP_REPEAT);
    out.blueImage = Generated("_blue", s, 0, FILTER_LINEAR, WRAP_REPEAT);
    out.flatImage = Generated("_flat", s, IMG_NORMALMAP, FILTER_LINEAR, WRAP_REPEAT);
    out.quadraticImage = Generated("_quadratic", s, 0, FILTER_LINEAR, WRAP_CLAMP);
    out.randomNormalsImage = Generated("_randomNormals", s, 0, FILTER_DEFAULT, WRAP_REPEAT);
    out.fogImage = Generated("_fog", s, 0, FILTER_DEFAULT, WRAP_CLAMP);
    out.noFalloffImage = Generated("_noFalloff", s, 0, FILTER_DEFAULT, WRAP_EDGE_CLAMP);
    out.attenuationXYImage = Generated("_attenuationXY", s, 0, FILTER_DEFAULT, WRAP_CLAMP);

    int w = s.windowWidth, h = s.windowHeight;
    // A quarter of the window, rounded down: 1366 x 768 gives 341 x 192.
    int quarterW = static_cast<int>(w * 0.25), quarterH = static_cast<int>(h * 0.25);
    out.contrastRenderFBOImage = Target("_contrastRenderFBO", quarterW, quarterH, 0, FILTER_DEFAULT, WRAP_CLAMP);
    for (int i = 0; i < 2; i++)
        out.bloomRenderFBOImage[i] =
            Target(Str::Format("_bloomRenderFBO%d", i), quarterW, quarterH, 0, FILTER_DEFAULT, WRAP_CLAMP);
    for (int i = 0; i < 2; i++)
        out.currentRenderImage[i] = Target(Str::Format("_currentRender[%d]", i), w, h, 0, FILTER_NEAREST, WRAP_CLAMP);
    out.currentDepthImage = Target("_currentDepth", w, h, IMG_DEPTH24_STENCIL8, FILTER_NEAREST, WRAP_CLAMP);
    // One texel per 4 x 4 block of pixels, rounded up so that a partial block at the edge still
    // has a texel: a width of 1366 gives 342.
    out.depthtile1RenderImage =
        Target("_depthtile1Render", (w + 3) >> 2, (h + 3) >> 2, IMG_RGBA32F, FILTER_NEAREST, WRAP_ONE_CLAMP);
    // One texel per 16 x 16 block, again rounded up: 1366 x 1080 gives 86 x 68. The light tile
    // image below must keep this width and height for its tiles to cover the same blocks; it adds
    // 4 depth slices.
    out.depthtile2RenderImage =
        Target("_depthtile2Render", (w + 15) >> 4, (h + 15) >> 4, IMG_RGBA32F, FILTER_NEAREST, WRAP_CLAMP);
    out.lighttileRenderImage =
        R_Create3DImage("_lighttileRender", nullptr, (w + 15) >> 4, (h + 15) >> 4, 4,
                        Params(s.integerTextures ? IMG_RGBA32UI : 0, FILTER_NEAREST, WRAP_CLAMP));
    // Made only when uniform buffers are off.
    if (!s.uniformBuffers)
        out.dlightImage = R_CreateImage("_dlightImage", nullptr, 64, 48, 4, Params(IMG_RGBA32F, FILTER_NEAREST, WRAP_CLAMP));
    out.portalRenderImage = Target("_portalRender", w, h, 0, FILTER_NEAREST, WRAP_CLAMP);
    out.downScaleFBOImage_quarter = Target("_downScaleFBOImage_quarter", quarterW, quarterH, 0, FILTER_NEAREST, WRAP_CLAMP);
    out.downScaleFBOImage_64x64 = Target("_downScaleFBOImage_64x64", 64, 64, 0, FILTER_NEAREST, WRAP_CLAMP);

    // Without float textures, or in modes 0 and 1, the shadow lists stay empty, so code that
    // indexes them has to test the same conditions.
    if (s.floatTextures && s.shadows > 1) {
        int bits = ShadowBits(s);
        int filter = s.shadowMapLinearFilter ? FILTER_LINEAR : FILTER_NEAREST;
        // Soft shadows from mode 4 on double the set from 5 to 10 maps.
        int count = s.softShadowsPP && s.shadows >= 4 ? 10 : 5;
        for (int i = 0; i < count; i++) {
            // There are five sizes, so the second half of a doubled set repeats them: map 7 takes
            // the size of map 2.
            int size = s.shadowMapSizes[i % 5];
            out.shadowMapFBOImage.push_back(Target(Str::Format("_shadowMapFBO%d", i), size, size, bits, filter, WRAP_ONE_CLAMP));
            out.shadowClipMapFBOImage.push_back(
                Target(Str::Format("_shadowClipMapFBO%d", i), size, size, bits, filter, WRAP_ONE_CLAMP));
        }
        // The sun's maps follow the same count and format but have a size table of their own.
        for (int i = 0; i < count; i++) {
            int size = s.sunShadowMapSizes[i % 5];
            out.sunShadowMapFBOImage.push_back(
                Target(Str::Format("_sunShadowMapFBO%d", i), size, size, bits, filter, WRAP_ONE_CLAMP));
            out.sunShadowClipMapFBOImage.push_back(
                Target(Str::Format("_sunShadowClipMapFBO%d", i), size, size, bits, filter, WRAP_ONE_CLAMP));
        }
        // The cube maps stay at five even when the flat maps are doubled, and they clamp to the
        // edge.
        for (int i = 0; i < 5; i++) {
            int size = s.shadowMapSizes[i];
            imageParams_t params = Params(bits, filter, WRAP_EDGE_CLAMP);
            // The formatted name is a temporary that lives until the end of this statement, long
            // enough for the call.
            out.shadowCubeFBOImage.push_back(R_CreateCubeImage(Str::Format("_shadowCubeFBO%d", i).c_str(), nullptr, size, size, params));
            out.shadowClipCubeFBOImage.push_back(
                R_CreateCubeImage(Str::Format("_shadowClipCubeFBO%d", i).c_str(), nullptr, size, size, params));
        }
    }

    imageParams_t cubeParams = Params(0, FILTER_LINEAR, WRAP_EDGE_CLAMP);
    // The second letter of the name chooses the field that receives the image, with white as the
    // fallback, so a name added to this list needs a case of its own.
    for (const char* name : {"_blackCube", "_autoCube", "_whiteCube"}) {
        BuiltinPixels pixels = R_BuiltinImagePixels(name);
        byte* faces[6];
        // The faces lie back to back in one block: 32 x 32 x 4 is 4096 bytes each, so face 3
        // starts at byte 12288. The pointers are valid only while pixels lives, which is this pass
        // of the loop.
        for (int i = 0; i < 6; i++) faces[i] = pixels.texels.data() + size_t(i) * pixels.width * pixels.height * 4;
        image_t* image = R_CreateCubeImage(name, faces, pixels.width, pixels.height, cubeParams);
        (name[1] == 'b' ? out.blackCubeImage : name[1] == 'a' ? out.autoCubeImage : out.whiteCubeImage) = image;
    }
    BuiltinPixels grade = R_BuiltinImagePixels("_colorGrade");
    // The generated texels run slice after slice, so one pointer and the depth of 64 describe the
    // whole volume.
    out.colorGradeImage = R_Create3DImage("_colorGrade", grade.texels.data(), grade.width, grade.height, grade.depth,
                                          Params(IMG_IMPLICIT_EXTRA, FILTER_LINEAR, WRAP_EDGE_CLAMP));
}
