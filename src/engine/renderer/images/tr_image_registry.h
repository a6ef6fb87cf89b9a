// The image registry: every texture's record, found again by name through a
// 4096-bucket hash and listed in creation order; images created from pixels
// or loaded from files; the lightmap colour shift; the upload's choice of
// GL formats and the "imagelist" text. GL work goes through the texture
// back end, which the GL layer installs; without one, records get texture 0
// and nothing is uploaded. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/renderer/images/tr_image.h"

// Filter and wrap types and imageParams_t are shared with the material
// system (tr_shader_image.h, through tr_image.h).

struct image_t {
    char name[MAX_IMAGE_NAME];
    uint32_t type;
    uint32_t texnum;
    uint16_t width, height;
    uint16_t uploadWidth, uploadHeight;
    uint32_t internalFormat;
    uint32_t bits;
    int32_t filterType;
    wrapType_t wrapType;
    image_t* next;
    int frameUsed; // the frame that last bound it
};

// GL targets of image_t::type.
enum : uint32_t {
    IMAGE_TARGET_2D = 0x0DE1,       // GL_TEXTURE_2D
    IMAGE_TARGET_3D = 0x806F,       // GL_TEXTURE_3D
    IMAGE_TARGET_CUBE_MAP = 0x8513, // GL_TEXTURE_CUBE_MAP
};

constexpr int IMAGE_HASH_SIZE = 4096;

namespace Image {

// What the registry asks of GL. Either member may be empty (no GL yet).
struct TextureBackend {
    // A new texture object name.
    std::function<uint32_t()> genTexture;
    // Deletes a texture object (an image freed before the shutdown).
    std::function<void(uint32_t texture)> deleteTexture;
    // Moves the levels into the image's texture: entry level x layers +
    // layer of pics; pics may be null (render targets). Sets the upload
    // fields of the record.
    std::function<void(byte** pics, int layers, int levels, image_t* image, const imageParams_t& params)> upload;

    // What the texture export reads back. describe: level 0's internal
    // format and size and whether the minification filter uses mipmaps;
    // false when nothing can be read.
    struct LevelInfo {
        uint32_t internalFormat = 0;
        int width = 0, height = 0, depth = 1;
        bool mipmapped = false;
    };
    std::function<bool(const image_t* image, LevelInfo& info)> describe;
    // Bytes of a compressed level.
    std::function<uint64_t(const image_t* image, int level)> compressedLevelSize;
    // The bytes of one face (0 unless a cube map) of one level into out,
    // which holds the level's size.
    std::function<void(const image_t* image, int face, int level, uint32_t glFormat, uint32_t glType, byte* out)>
        readLevel;
};
TextureBackend& Backend();

// The renderer's overbright bits: lighting colours are shifted left by
// mapOverBrightBits - overbrightBits.
struct LightingSettings {
    int mapOverBrightBits = 2;
    int overbrightBits = 0;
};
LightingSettings& Lighting();

// Every record in creation order, and the hash buckets.
struct Registry {
    std::vector<std::unique_ptr<image_t>> list;
    image_t* hash[IMAGE_HASH_SIZE] = {};
};
Registry& Images();
// Forgets every record (the renderer's shutdown deletes their textures).
void ClearImages();

} // namespace Image

// The bucket of a name: letters lower-cased and '\' read as '/'.
int R_ImageNameHash(const char* name);

void R_ShiftLightingColor(const byte in[4], byte out[4]);
// The same for count texels of three bytes, written with alpha 255.
void R_ShiftLightingRow(const byte* rgb, int count, byte* rgba);
// The shift of the two RGB565 colour end points of a DXT colour block.
void R_ShiftLightingColorDXT(byte block[4]);

// A name of 64 characters or more is a drop error.
image_t* R_AllocImage(const char* name, bool linkIntoHashTable);
// The record of that name (any case; '\\' and '/' differ), or null: nothing
// is loaded.
image_t* R_FindImage(const char* name);
image_t* R_CreateImage(const char* name, byte** pics, int width, int height, int numMips, const imageParams_t& params);
image_t* R_Create3DImage(const char* name, const byte* pic, int width, int height, int depth,
                         const imageParams_t& params);
image_t* R_CreateCubeImage(const char* name, byte** pics, int width, int height, const imageParams_t& params);
// The same, kept out of the name hash: found only through the pointer.
image_t* R_CreateUnnamedCubeImage(const char* name, byte** pics, int width, int height, const imageParams_t& params);
// Removes an image from the registry and deletes its texture; the pointer
// is dangling afterwards. Null does nothing.
void R_FreeImage(image_t* image);
// The 2D image of that name, loaded and created on first use; null when no
// file of the name decodes (the loader said why) or it holds layers.
image_t* R_FindImageFile(const char* name, imageParams_t& params);
// The cube map of that name from one CRN or KTX file or six faces; null
// when none is found.
image_t* R_FindCubeImage(const char* name, imageParams_t& params);

// What the built-in images depend on: the window, the driver and the
// shadow settings ("cg_shadows", "r_softShadowsPP", "r_evsmPostProcess",
// "r_shadowMapLinearFilter" and the two tables of shadow-map sizes).
struct BuiltinSettings {
    int windowWidth = 640;
    int windowHeight = 480;
    bool floatTextures = true;
    bool integerTextures = true;
    bool uniformBuffers = true;
    int shadows = 1;
    bool softShadowsPP = false;
    bool evsmPostProcess = false;
    bool shadowMapLinearFilter = true;
    int shadowMapSizes[5] = {2048, 1024, 512, 256, 128};
    int sunShadowMapSizes[5] = {4096, 2048, 1024, 1024, 1024};
    // The renderer's 256-entry fog table.
    const float* fogTable = nullptr;
};
// The slots of the built-in images and render targets.
struct BuiltinImages {
    image_t *defaultImage, *whiteImage, *blackImage, *redImage, *greenImage, *blueImage, *flatImage;
    image_t *quadraticImage, *randomNormalsImage, *fogImage, *noFalloffImage, *attenuationXYImage;
    image_t *contrastRenderFBOImage, *bloomRenderFBOImage[2], *currentRenderImage[2], *currentDepthImage;
    image_t *depthtile1RenderImage, *depthtile2RenderImage, *lighttileRenderImage, *dlightImage;
    image_t *portalRenderImage, *downScaleFBOImage_quarter, *downScaleFBOImage_64x64;
    std::vector<image_t*> shadowMapFBOImage, shadowClipMapFBOImage, sunShadowMapFBOImage, sunShadowClipMapFBOImage;
    std::vector<image_t*> shadowCubeFBOImage, shadowClipCubeFBOImage;
    image_t *blackCubeImage, *autoCubeImage, *whiteCubeImage, *colorGradeImage;
};
// Creates them all, in the renderer's order, into out.
void R_CreateBuiltinImages(const BuiltinSettings& settings, BuiltinImages& out);

// What the driver offers the upload.
struct UploadCaps {
    bool floatTextures = true;
    bool rgTextures = true;
    bool integerTextures = true;
    bool s3tc = true;
    bool rgtc = true;
};
struct UploadFormat {
    uint32_t internalFormat = 0;
    uint32_t pixelFormat = 0;
    // Bytes of a compressed block, 0 for texel data.
    int blockSize = 0;
    // RGTC2 data that must become DXT5 first.
    bool convertBC5 = false;
    // Compressed data the driver cannot take: upload nothing.
    bool unusable = false;
};
// The GL formats of an upload. level0 (texelCount RGBA texels, may be null)
// is layer 0 of the first kept level, scanned for alpha. Warns as the upload
// does for what the driver lacks.
UploadFormat R_ChooseUploadFormat(const image_t& image, const UploadCaps& caps, const byte* level0,
                                  size_t texelCount);
// True when the internal format carries alpha (IMG_HASALPHA).
bool R_FormatHasAlpha(uint32_t internalFormat);

// The texture-mode table of "r_textureMode".
struct TextureMode {
    const char* name;
    uint32_t minimize;
    uint32_t maximize;
};
// The filters FILTER_DEFAULT images get; GL_LINEAR_MIPMAP_NEAREST and
// GL_LINEAR until a mode is set.
TextureMode& R_CurrentTextureMode();
// Back to those two, as at program start (the renderer's shutdown).
void R_ResetTextureMode();
// Makes the named row (any case) current; "bad filter name" and no change
// when there is none. The GL layer then refilters the FILTER_DEFAULT images.
bool R_SetTextureMode(const char* name);

// How a texture of an internal format is written to a KTX file.
struct ExportFormat {
    uint32_t glFormat = 0;
    uint32_t glType = 0;
    uint32_t glTypeSize = 1;
    uint32_t glBaseInternalFormat = 0;
    // Components per texel; 0 for block-compressed data.
    int components = 0;
};
// False for formats the export does not write.
bool R_FindExportFormat(uint32_t internalFormat, ExportFormat& out);
// Bytes of one uncompressed level of the size: rows padded to 4 bytes.
uint64_t R_ExportLevelSize(const ExportFormat& format, int width, int height, int depth);
// Levels of an export: 1, or the full chain when minMipmapped.
int R_ExportLevelCount(bool minMipmapped, int width, int height, int depth);

// Everything the upload decides before it calls GL: the levels kept, the
// sizes, the formats and the data of every layer and level, resampled,
// renormalised or converted where needed.
struct UploadLevel {
    int width = 0;
    int height = 0;
    // Bytes of one layer of this level.
    uint64_t bytes = 0;
    // One pointer per layer; empty when the image has no data.
    std::vector<const byte*> layers;
};
struct UploadPlan {
    UploadFormat format;
    int width = 0;
    int height = 0;
    // Texel data: one level, the rest generated by GL when generateMipmaps.
    // Compressed data: every kept level.
    std::vector<UploadLevel> levels;
    bool generateMipmaps = false;
    // Bits the record gains (IMG_HASALPHA).
    uint32_t addBits = 0;
    // Resampled texels or converted blocks the levels may point into.
    std::vector<byte> scratch;
};
// pics as the loaders deliver them (may be null), layers 1, 6 or the depth.
// settings.maxTextureSize is the limit of the image's kind (cube or not).
UploadPlan R_PlanUpload(byte** pics, int layers, int levels, const image_t& image, const imageParams_t& params,
                        const MipSkipSettings& settings, const UploadCaps& caps);

// Writes the texture back as "texexp/<name>.ktx" through the file seam.
// Formats outside the export table warn and write nothing; so does a back
// end that cannot read textures. True when a file was written.
bool R_ExportTexture(const image_t* image);

// The console command "imagelist": the registry as notices, names matching
// the optional pattern only (case-sensitive wildcards).
void R_ImageList_f(const char* pattern);
