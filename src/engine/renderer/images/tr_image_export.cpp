// Tables over GL's enumerants for the texture export and the texture mode
// (no GL call is made here).
#include "engine/renderer/images/tr_image_registry.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"

namespace {

// Keeps the current texture filter mode and writes images out as KTX files. R_SetTextureMode looks
// a name up in this table and stores the row in the single mode behind R_CurrentTextureMode.
// R_ExportTexture asks Image::Backend() to describe the image, finds the matching row of
// exportRows, sizes and reads back every level and face, and passes the result through R_BuildKTX
// to the write callback of Image::Files(). The two halves share no state.
const TextureMode textureModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// Pairs the format a texture is stored in with the one its texels are read back in; the two can
// differ in size.
struct ExportRow {
    uint32_t internalFormat;
    ExportFormat format;
};

// Stands in the components field. R_ExportTexture takes 0 components as the sign that a size must
// come from the backend's compressedLevelSize instead of from the texel layout.
constexpr uint32_t COMPRESSED = 0;
// The values are glFormat, glType, glTypeSize, glBaseInternalFormat and components. The last
// counts units of glTypeSize bytes per texel, not colour channels: GL_RGB565 packs three channels
// into one 2-byte unit and so has 1, while GL_RGBA8 has 4 units of 1 byte. Compressed rows have
// type and format 0 and type size 1, as KTX requires. GL_RGB8 is read back as RGBA, so it takes 4
// bytes a texel in the file.
const ExportRow exportRows[] = {
    {GL_RGB8, {GL_RGBA, GL_UNSIGNED_BYTE, 1, GL_RGBA, 4}},
    {GL_RGBA8, {GL_RGBA, GL_UNSIGNED_BYTE, 1, GL_RGBA, 4}},
    {GL_RGBA16, {GL_RGBA, GL_UNSIGNED_SHORT, 2, GL_RGBA, 4}},
    {GL_DEPTH_COMPONENT16, {GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, GL_DEPTH_COMPONENT, 1}},
    {GL_DEPTH_COMPONENT24, {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, GL_DEPTH_COMPONENT, 1}},
    {GL_DEPTH_COMPONENT32, {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, GL_DEPTH_COMPONENT, 1}},
    {GL_DEPTH24_STENCIL8, {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, GL_DEPTH_STENCIL, 1}},
    {GL_R16F, {GL_RED, GL_FLOAT, 4, GL_RED, 1}},
    {GL_R32F, {GL_RED, GL_FLOAT, 4, GL_RED, 1}},
    {GL_RG16F, {GL_RG, GL_FLOAT, 4, GL_RG, 2}},
    {GL_RG32F, {GL_RG, GL_FLOAT, 4, GL_RG, 2}},
    {GL_RGBA16F, {GL_RGBA, GL_FLOAT, 4, GL_RGBA, 4}},
    {GL_RGBA32F, {GL_RGBA, GL_FLOAT, 4, GL_RGBA, 4}},
    {GL_RGBA32UI, {GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, GL_RGBA, 4}},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, {0, 0, 1, GL_RGB, COMPRESSED}},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, {0, 0, 1, GL_RGBA, COMPRESSED}},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, {0, 0, 1, GL_RGBA, COMPRESSED}},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, {0, 0, 1, GL_RGBA, COMPRESSED}},
    {GL_COMPRESSED_RED_RGTC1, {0, 0, 1, GL_RED, COMPRESSED}},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, {0, 0, 1, GL_RED, COMPRESSED}},
    {GL_COMPRESSED_RG_RGTC2, {0, 0, 1, GL_RG, COMPRESSED}},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, {0, 0, 1, GL_RG, COMPRESSED}},
    // Other common sized formats with their usual external format and type.
    {GL_R3_G3_B2, {GL_RGB, GL_UNSIGNED_BYTE_3_3_2, 1, GL_RGB, 1}},
    {GL_ALPHA4, {GL_ALPHA, GL_UNSIGNED_BYTE, 1, GL_ALPHA, 1}},
    {GL_ALPHA8, {GL_ALPHA, GL_UNSIGNED_BYTE, 1, GL_ALPHA, 1}},
    {GL_ALPHA12, {GL_ALPHA, GL_UNSIGNED_SHORT, 2, GL_ALPHA, 1}},
    {GL_ALPHA16, {GL_ALPHA, GL_UNSIGNED_SHORT, 2, GL_ALPHA, 1}},
    {GL_LUMINANCE4, {GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE, 1}},
    {GL_LUMINANCE8, {GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE, 1}},
    {GL_LUMINANCE12, {GL_LUMINANCE, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE, 1}},
    {GL_LUMINANCE16, {GL_LUMINANCE, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE, 1}},
    {GL_SLUMINANCE8, {GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE, 1}},
    {GL_LUMINANCE4_ALPHA4, {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE_ALPHA, 2}},
    {GL_LUMINANCE6_ALPHA2, {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE_ALPHA, 2}},
    {GL_LUMINANCE8_ALPHA8, {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE_ALPHA, 2}},
    {GL_LUMINANCE12_ALPHA4, {GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE_ALPHA, 2}},
    {GL_LUMINANCE12_ALPHA12, {GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE_ALPHA, 2}},
    {GL_LUMINANCE16_ALPHA16, {GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE_ALPHA, 2}},
    {GL_INTENSITY4, {GL_RED, GL_UNSIGNED_BYTE, 1, GL_INTENSITY, 1}},
    {GL_INTENSITY8, {GL_RED, GL_UNSIGNED_BYTE, 1, GL_INTENSITY, 1}},
    {GL_INTENSITY12, {GL_RED, GL_UNSIGNED_SHORT, 2, GL_INTENSITY, 1}},
    {GL_INTENSITY16, {GL_RED, GL_UNSIGNED_SHORT, 2, GL_INTENSITY, 1}},
    {GL_RGB4, {GL_RGB, GL_UNSIGNED_BYTE, 1, GL_RGB, 3}},
    {GL_RGB5, {GL_RGB, GL_UNSIGNED_BYTE, 1, GL_RGB, 3}},
    {GL_RGB565, {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, GL_RGB, 1}},
    {GL_RGB10, {GL_RGB, GL_UNSIGNED_SHORT, 2, GL_RGB, 3}},
    {GL_RGB12, {GL_RGB, GL_UNSIGNED_SHORT, 2, GL_RGB, 3}},
    {GL_RGB16, {GL_RGB, GL_UNSIGNED_SHORT, 2, GL_RGB, 3}},
    {GL_RGB16_SNORM, {GL_RGB, GL_SHORT, 2, GL_RGB, 3}},
    {GL_RGBA2, {GL_RGBA, GL_UNSIGNED_BYTE, 1, GL_RGBA, 4}},
    {GL_RGBA4, {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2, GL_RGBA, 1}},
    {GL_RGB5_A1, {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2, GL_RGBA, 1}},
    {GL_RGB10_A2, {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, GL_RGBA, 1}},
    {GL_RGB10_A2UI, {GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4, GL_RGBA, 1}},
    {GL_RGBA12, {GL_RGBA, GL_UNSIGNED_SHORT, 2, GL_RGBA, 4}},
    {GL_RGBA16_SNORM, {GL_RGBA, GL_SHORT, 2, GL_RGBA, 4}},
    {GL_SRGB8, {GL_RGB, GL_UNSIGNED_BYTE, 1, GL_RGB, 3}},
    {GL_SRGB8_ALPHA8, {GL_RGBA, GL_UNSIGNED_BYTE, 1, GL_RGBA, 4}},
    {GL_RGB8_SNORM, {GL_RGB, GL_BYTE, 1, GL_RGB, 3}},
    {GL_RGBA8_SNORM, {GL_RGBA, GL_BYTE, 1, GL_RGBA, 4}},
    {GL_R8, {GL_RED, GL_UNSIGNED_BYTE, 1, GL_RED, 1}},
    {GL_R16, {GL_RED, GL_UNSIGNED_SHORT, 2, GL_RED, 1}},
    {GL_RG8, {GL_RG, GL_UNSIGNED_BYTE, 1, GL_RG, 2}},
    {GL_RG16, {GL_RG, GL_UNSIGNED_SHORT, 2, GL_RG, 2}},
    {GL_R8_SNORM, {GL_RED, GL_BYTE, 1, GL_RED, 1}},
    {GL_R16_SNORM, {GL_RED, GL_SHORT, 2, GL_RED, 1}},
    {GL_RG8_SNORM, {GL_RG, GL_BYTE, 1, GL_RG, 2}},
    {GL_RG16_SNORM, {GL_RG, GL_SHORT, 2, GL_RG, 2}},
    {GL_R8I, {GL_RED_INTEGER, GL_BYTE, 1, GL_RED, 1}},
    {GL_R8UI, {GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, GL_RED, 1}},
    {GL_R16I, {GL_RED_INTEGER, GL_SHORT, 2, GL_RED, 1}},
    {GL_R16UI, {GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, GL_RED, 1}},
    {GL_R32I, {GL_RED_INTEGER, GL_INT, 4, GL_RED, 1}},
    {GL_R32UI, {GL_RED_INTEGER, GL_UNSIGNED_INT, 4, GL_RED, 1}},
    {GL_RG8I, {GL_RG_INTEGER, GL_BYTE, 1, GL_RG, 2}},
    {GL_RG8UI, {GL_RG_INTEGER, GL_UNSIGNED_BYTE, 1, GL_RG, 2}},
    {GL_RG16I, {GL_RG_INTEGER, GL_SHORT, 2, GL_RG, 2}},
    {GL_RG16UI, {GL_RG_INTEGER, GL_UNSIGNED_SHORT, 2, GL_RG, 2}},
    {GL_RG32I, {GL_RG_INTEGER, GL_INT, 4, GL_RG, 2}},
    {GL_RG32UI, {GL_RG_INTEGER, GL_UNSIGNED_INT, 4, GL_RG, 2}},
    {GL_RGB32F, {GL_RGB, GL_FLOAT, 4, GL_RGB, 3}},
    {GL_RGB16F, {GL_RGB, GL_FLOAT, 4, GL_RGB, 3}},
    {GL_R11F_G11F_B10F, {GL_RGB, GL_FLOAT, 4, GL_RGB, 3}},
    {GL_RGB9_E5, {GL_RGB, GL_FLOAT, 4, GL_RGB, 3}},
    {GL_DEPTH_COMPONENT32F, {GL_DEPTH_COMPONENT, GL_FLOAT, 4, GL_DEPTH_COMPONENT, 1}},
    {GL_DEPTH32F_STENCIL8, {GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, GL_DEPTH_STENCIL, 1}},
    {GL_STENCIL_INDEX8, {GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 1, GL_STENCIL_INDEX, 1}},
    {GL_RGB8I, {GL_RGB_INTEGER, GL_BYTE, 1, GL_RGB, 3}},
    {GL_RGB8UI, {GL_RGB_INTEGER, GL_UNSIGNED_BYTE, 1, GL_RGB, 3}},
    {GL_RGB16I, {GL_RGB_INTEGER, GL_SHORT, 2, GL_RGB, 3}},
    {GL_RGB16UI, {GL_RGB_INTEGER, GL_UNSIGNED_SHORT, 2, GL_RGB, 3}},
    {GL_RGB32I, {GL_RGB_INTEGER, GL_INT, 4, GL_RGB, 3}},
    {GL_RGB32UI, {GL_RGB_INTEGER, GL_UNSIGNED_INT, 4, GL_RGB, 3}},
    {GL_RGBA8I, {GL_RGBA_INTEGER, GL_BYTE, 1, GL_RGBA, 4}},
    {GL_RGBA8UI, {GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 1, GL_RGBA, 4}},
    {GL_RGBA16I, {GL_RGBA_INTEGER, GL_SHORT, 2, GL_RGBA, 4}},
    {GL_RGBA16UI, {GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 2, GL_RGBA, 4}},
    {GL_RGBA32I, {GL_RGBA_INTEGER, GL_INT, 4, GL_RGBA, 4}},
};

} // namespace

// Serves both as the starting value and as the reset value, so the two cannot drift apart; it
// repeats the matching row of textureModes.
constexpr TextureMode initialTextureMode = {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR};

// The mode is a function-local static, set up at the first call, which makes it usable during the
// start-up of other static objects. The reference is writable: an assignment through it changes
// the mode for every later caller.
TextureMode& R_CurrentTextureMode() {
    static TextureMode current = initialTextureMode;
    return current;
}

void R_ResetTextureMode() { R_CurrentTextureMode() = initialTextureMode; }

// Q_stricmp returns 0 for equal names, so a nonzero result skips the row; letter case does not
// matter. An unknown name leaves the current mode as it was. Only the stored mode changes here, so
// applying it to existing textures is up to the caller.
bool R_SetTextureMode(const char* name) {
    for (const TextureMode& mode : textureModes) {
        if (Q_stricmp(mode.name, name)) continue;
        R_CurrentTextureMode() = mode;
        return true;
    }
    Log::Warn("bad filter name");
    return false;
}

// A linear search in which the first matching row wins; out is written only when true is returned.
bool R_FindExportFormat(uint32_t internalFormat, ExportFormat& out) {
    for (const ExportRow& row : exportRows) {
        if (row.internalFormat != internalFormat) continue;
        out = row.format;
        return true;
    }
    return false;
}

// Gives the bytes of one uncompressed level of one face. Each row is rounded up to a multiple of
// 4, which is both GL's default pack alignment and KTX's row rule: GL_SRGB8 at width 5 has 3 * 1 *
// 5 = 15 bytes, rounded to 16, so two rows take 32. Sides of 0, which arise when a caller shifts a
// small side down, count as 1.
uint64_t R_ExportLevelSize(const ExportFormat& format, int width, int height, int depth) {
    uint64_t row = (uint64_t(format.components) * format.glTypeSize * std::max(1, width) + 3) & ~uint64_t(3);
    return row * std::max(1, height) * std::max(1, depth);
}

// Counts the halvings of the largest side down to 1, plus the base level: 256×64×1 gives 9 and a
// side of 5 gives 3 (5, 2, 1). Without mipmapping only the base level exists to be read.
int R_ExportLevelCount(bool minMipmapped, int width, int height, int depth) {
    if (!minMipmapped) return 1;
    int levels = 1;
    for (int size = std::max({width, height, depth}); size > 1; size >>= 1) levels++;
    return levels;
}

// Returns true only when the file has been written; the read-back, format and size failures also
// log a warning.
bool R_ExportTexture(const image_t* image) {
    const Image::TextureBackend& backend = Image::Backend();
    std::string path = R_ExportTexturePath(image->name);
    Image::TextureBackend::LevelInfo info;
    // The callbacks are optional, so both are tested before describe is called, and info holds
    // usable values only after describe has succeeded.
    if (!backend.describe || !backend.readLevel || !backend.describe(image, info)) {
        Log::Warn("KTX image '%s' cannot be read back", path);
        return false;
    }
    ExportFormat format;
    if (!R_FindExportFormat(info.internalFormat, format)) {
        Log::Warn("KTX image '%s' format '%x' is not supported", path, info.internalFormat);
        return false;
    }
    // The image type decides the shape of the file: six faces for a cube map, a depth for a
    // volume, and one face without depth otherwise.
    bool cube = image->type == IMAGE_TARGET_CUBE_MAP;
    bool volume = image->type == IMAGE_TARGET_3D;
    KtxTexture texture;
    texture.glType = format.glType;
    texture.glTypeSize = format.glTypeSize;
    texture.glFormat = format.glFormat;
    texture.glInternalFormat = info.internalFormat;
    texture.glBaseInternalFormat = format.glBaseInternalFormat;
    texture.width = static_cast<uint32_t>(info.width);
    // Cube faces are square, so the width also serves as the height.
    texture.height = static_cast<uint32_t>(cube ? info.width : info.height);
    // KTX marks a texture that is not a volume with a depth of 0, while the size calculation below
    // uses a depth of 1.
    texture.depth = volume ? static_cast<uint32_t>(info.depth) : 0;
    texture.faces = cube ? 6 : 1;
    int depth = volume ? info.depth : 1;
    int levels = R_ExportLevelCount(info.mipmapped, info.width, info.height, depth);
    for (int level = 0; level < levels; level++) {
        // This is the size of one face. The shifts below may reach 0 for the shorter sides, which
        // R_ExportLevelSize raises to 1.
        uint64_t size = 0;
        if (format.components)
            size = R_ExportLevelSize(format, info.width >> level, info.height >> level, depth >> level);
        else if (backend.compressedLevelSize)
            size = backend.compressedLevelSize(image, level);
        // Tested before the buffer is allocated, so an oversized level costs no memory. Nothing
        // has been written to disk at this point.
        if (size > MAX_IMAGE_BYTES) {
            Log::Warn("KTX image '%s' is too large to export", path);
            return false;
        }
        // The faces of a level lie one after another in one buffer, face n starting at n times
        // size; a cube level therefore holds six times the size. With a size of 0 no face is read.
        std::string data(static_cast<size_t>(size) * texture.faces, '\0');
        for (uint32_t face = 0; face < texture.faces && size; face++)
            backend.readLevel(image, static_cast<int>(face), level, format.glFormat, format.glType,
                              reinterpret_cast<byte*>(&data[size_t(size) * face]));
        // The size stored is that of a single face even for cube maps, as KTX defines its image
        // size for them, whereas levelData holds all faces.
        texture.levelSize.push_back(static_cast<uint32_t>(size));
        texture.levelData.push_back(std::move(data));
    }
    std::string file = R_BuildKTX(texture);
    const Image::FileAccess& files = Image::Files();
    // A missing write callback counts as a failed export.
    return files.write && files.write(path, file.data(), file.size());
}
