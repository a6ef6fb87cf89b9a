// The GL side of the image registry: texture names, the upload of a plan
// made by R_PlanUpload, filters and wraps, and the read-back the texture
// export needs. Installed at renderer start, removed at shutdown.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Set at each start by R_SetTextureAnisotropyCap.
bool anisotropyCapped = false;

// GL_Bind needs a mutable record because it stamps frameUsed, while the back end's read-back
// functions receive const ones.
image_t* MutableImage(const image_t* image) { return const_cast<image_t*>(image); }

// The border clamps all map to GL_CLAMP_TO_BORDER and differ only in the border colour, which
// SetWrapAxis sets. Unknown values would land there too, so SetWrapAxis filters them out first.
GLenum WrapMode(uint32_t wrap) {
    switch (wrap) {
    case WRAP_REPEAT: return GL_REPEAT;
    case WRAP_CLAMP:
    case WRAP_EDGE_CLAMP: return GL_CLAMP_TO_EDGE;
    default: return GL_CLAMP_TO_BORDER;
    }
}

// Sets one axis of the bound texture, falling back to repeat for an unknown value. A null axisName
// means both axes share the value, and the warning then names no axis.
void SetWrapAxis(GLenum target, GLenum axis, uint32_t wrap, const char* name, const char* axisName) {
    if (wrap > WRAP_ALPHA_ZERO_CLAMP) {
        if (axisName)
            Log::Warn("unknown wrap type for image '%s' axis %s", name, axisName);
        else
            Log::Warn("unknown wrap type for image '%s'", name);
        glTexParameteri(target, axis, GL_REPEAT);
        return;
    }
    glTexParameteri(target, axis, static_cast<GLint>(WrapMode(wrap)));
    static const float borders[3][4] = {{1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    // The colours are white, opaque black and transparent black, indexed by distance from
    // WRAP_ONE_CLAMP, so the border clamps must stay consecutive and last in the enumeration. GL
    // keeps one border colour per texture, not per axis: the axis set last decides it.
    if (wrap >= WRAP_ONE_CLAMP) glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, borders[wrap - WRAP_ONE_CLAMP]);
}

// Equal axes are handled first so that an unknown value is reported once for the image instead of
// once per axis.
void SetWrap(GLenum target, const image_t& image) {
    const wrapType_t& wrap = image.wrapType;
    if (wrap.s == wrap.t) {
        if (wrap.s > WRAP_ALPHA_ZERO_CLAMP) {
            Log::Warn("unknown wrap type for image '%s'", image.name);
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
            return;
        }
        SetWrapAxis(target, GL_TEXTURE_WRAP_S, wrap.s, image.name, nullptr);
        SetWrapAxis(target, GL_TEXTURE_WRAP_T, wrap.t, image.name, nullptr);
        return;
    }
    auto border = [](uint32_t w) { return w >= WRAP_ONE_CLAMP && w <= WRAP_ALPHA_ZERO_CLAMP; };
    // Equal values have returned by now, so two border clamps here want different colours. The
    // texture can hold only one, and T, which is set second, wins. A border clamp paired with
    // repeat or edge clamp has no such conflict and gives no warning.
    if (border(wrap.s) && border(wrap.t)) Log::Warn("mismatched wrap types for image '%s'", image.name);
    SetWrapAxis(target, GL_TEXTURE_WRAP_S, wrap.s, image.name, "S");
    SetWrapAxis(target, GL_TEXTURE_WRAP_T, wrap.t, image.name, "T");
}

// Only FILTER_DEFAULT follows the current texture mode and gets anisotropy; GL_TextureMode later
// updates just those images. The other types keep the filters given here for the life of the
// texture.
void SetFilter(GLenum target, const image_t& image) {
    switch (image.filterType) {
    case FILTER_LINEAR:
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        break;
    case FILTER_NEAREST:
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        break;
    case FILTER_DEFAULT:
        if (glConfig2.textureAnisotropyAvailable)
            glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, R_TextureAnisotropy());
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(R_CurrentTextureMode().minimize));
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(R_CurrentTextureMode().maximize));
        break;
    default:
        Log::Warn("unknown filter type for image '%s'", image.name);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        break;
    }
}

UploadCaps DriverCaps() {
    UploadCaps caps;
    caps.floatTextures = glConfig2.textureFloatAvailable;
    caps.rgTextures = glConfig2.textureRGAvailable;
    caps.integerTextures = glConfig2.textureIntegerAvailable;
    caps.s3tc = glConfig.textureCompression != 0;
    caps.rgtc = glConfig2.textureCompressionRGTCAvailable;
    return caps;
}

// Reads the cvars anew for each upload, so a changed value affects only images uploaded
// afterwards. The cvars are used without a null test and must be registered before the first
// upload.
MipSkipSettings DriverMipSkip(const image_t& image) {
    MipSkipSettings settings;
    settings.picMip = r_picMip->integer;
    settings.imageMaxDimension = r_imageMaxDimension->integer;
    settings.ignoreMaterialMinDimension = r_ignoreMaterialMinDimension->integer != 0;
    settings.ignoreMaterialMaxDimension = r_ignoreMaterialMaxDimension->integer != 0;
    settings.replaceMinDimensionWithMax = r_replaceMaterialMinDimensionIfPresentWithMaxDimension->integer != 0;
    // Cube maps have a size limit of their own in GL, separate from the one for 2D textures.
    settings.maxTextureSize =
        image.type == IMAGE_TARGET_CUBE_MAP ? glConfig2.maxCubeMapTextureSize : glConfig.maxTextureSize;
    return settings;
}

} // namespace

// R_PlanUpload picks the format, the size and the levels; this function turns the plan into GL
// calls on the active texture unit. The image needs its texture name beforehand, since GL_Bind
// binds texnum. Filters and wraps are set while the texture is still bound, and an image with an
// unusable format receives them too.
void R_UploadImage(byte** pics, int layers, int levels, image_t* image, const imageParams_t& params) {
    UploadPlan plan = R_PlanUpload(pics, layers, levels, *image, params, DriverMipSkip(*image), DriverCaps());
    const GLenum target = image->type;
    GL_Bind(image);
    // These fields hold 16 bits, so a planned side has to stay at or below 65535.
    image->uploadWidth = static_cast<uint16_t>(plan.width);
    image->uploadHeight = static_cast<uint16_t>(plan.height);
    image->internalFormat = plan.format.internalFormat;
    const GLenum internal = plan.format.internalFormat;
    const GLenum format = plan.format.pixelFormat;
    const bool depthStencil = (image->bits & IMG_DEPTH24_STENCIL8) != 0;
    // Packed depth-stencil data is one 32-bit word per pixel, 24 bits of depth and 8 of stencil,
    // and GL refuses a byte type for it.
    const GLenum type = depthStencil ? GL_UNSIGNED_INT_24_8 : GL_UNSIGNED_BYTE;

    if (plan.format.unusable) {
        // Nothing the driver can take: the texture stays empty.
    } else if (plan.format.blockSize) {
        // Block-compressed levels are all sent from the plan, none generated. The level index in
        // the plan is also the GL mip level.
        for (size_t level = 0; level < plan.levels.size(); ++level) {
            const UploadLevel& l = plan.levels[level];
            for (size_t layer = 0; layer < l.layers.size(); ++layer) {
                // The face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, so
                // layer 3 goes to -Y.
                GLenum face = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer : target;
                glCompressedTexImage2D(face, static_cast<GLint>(level), internal, l.width, l.height, 0,
                                       static_cast<GLsizei>(l.bytes), l.layers[layer]);
            }
        }
    } else if (!plan.levels.empty()) {
        // Uncompressed images take pixel data only from level 0 of the plan; the smaller levels
        // come from glGenerateMipmap when the plan asks for it.
        const UploadLevel& l = plan.levels[0];
        const bool generate = plan.generateMipmaps;
        // A volume gets its storage first, with no data, because glTexSubImage3D can only fill a
        // level that exists. Depth halves along with width and height: 16x8 with 4 layers and 3
        // levels allocates 16x8x4, 8x4x2 and 4x2x1. A level count of 0 still allocates level 0.
        if (target == GL_TEXTURE_3D) {
            int depth = layers;
            int w = plan.width, h = plan.height;
            for (int level = 0; level < std::max(levels, 1); ++level) {
                glTexImage3D(GL_TEXTURE_3D, level, static_cast<GLint>(internal), w, h, depth, 0, format,
                             GL_UNSIGNED_BYTE, nullptr);
                w = std::max(w >> 1, 1);
                h = std::max(h >> 1, 1);
                depth = std::max(depth >> 1, 1);
            }
        }
        for (int layer = 0; layer < layers; ++layer) {
            // A layer the plan has no pixels for gives null. For 2D and cube targets GL then
            // allocates storage with undefined contents, which is what an image made to be drawn
            // into needs; for a volume the slice is skipped, as its storage exists already.
            const byte* data = layer < static_cast<int>(l.layers.size()) ? l.layers[layer] : nullptr;
            if (target == GL_TEXTURE_3D) {
                if (data)
                    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, layer, l.width, l.height, 1, format, GL_UNSIGNED_BYTE,
                                    data);
            } else {
                GLenum face = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer : target;
                glTexImage2D(face, 0, static_cast<GLint>(internal), l.width, l.height, 0, format, type, data);
            }
            // Mipmaps of a cube map can be generated only when all six faces have matching
            // storage, hence the wait for layer 5.
            if (generate && (target != GL_TEXTURE_CUBE_MAP || layer == 5)) {
                glGenerateMipmap(target);
                glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            }
        }
    }
    GL_CheckErrors();
    SetFilter(target, *image);
    GL_CheckErrors();
    SetWrap(target, *image);
    GL_CheckErrors();
    // Flags from the plan are added to those the image already carries; none are cleared.
    image->bits |= plan.addBits;
    GL_Unbind(image);
}

namespace {

// GL answers level queries for a single face, not for a cube map as a whole, so +X stands for all
// six. Parameters of the whole texture, such as the filters, still go through image->type.
GLenum LevelTarget(const image_t* image) {
    return image->type == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : image->type;
}

// Returns false for an image without a texture name, and also when level 0 has no size because the
// texture was never given storage. In the second case info has been partly filled, so use it only
// after true.
bool Describe(const image_t* image, Image::TextureBackend::LevelInfo& info) {
    if (!image->texnum) return false;
    GL_Bind(MutableImage(image));
    const GLenum target = LevelTarget(image);
    GLint value = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &value);
    info.internalFormat = static_cast<uint32_t>(value);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &info.width);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &info.height);
    info.depth = 1;
    if (image->type == GL_TEXTURE_3D) glGetTexLevelParameteriv(target, 0, GL_TEXTURE_DEPTH, &info.depth);
    GLint minFilter = 0;
    glGetTexParameteriv(image->type, GL_TEXTURE_MIN_FILTER, &minFilter);
    // The two plain filters never read smaller levels and the other minification filters all do,
    // so the filter tells whether mipmaps are in use. The levels themselves are not examined.
    info.mipmapped = minFilter != GL_NEAREST && minFilter != GL_LINEAR;
    GL_Unbind(MutableImage(image));
    return info.width > 0 && info.height > 0;
}

// Starts from 0 so that a query GL rejects, or a size that is not positive, reads as no data.
uint64_t CompressedLevelSize(const image_t* image, int level) {
    GL_Bind(MutableImage(image));
    GLint size = 0;
    glGetTexLevelParameteriv(LevelTarget(image), level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    GL_Unbind(MutableImage(image));
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// A glType of 0 marks a block-compressed read, where the blocks are copied as stored and glFormat
// is ignored. The caller provides the room at out; CompressedLevelSize gives the byte count for
// the compressed case. The face matters only for cube maps.
void ReadLevel(const image_t* image, int face, int level, uint32_t glFormat, uint32_t glType, byte* out) {
    GL_Bind(MutableImage(image));
    GLenum target = image->type == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : image->type;
    // The export's rows are padded to 4 bytes, GL's default pack alignment.
    if (glType == 0)
        glGetCompressedTexImage(target, level, out);
    else
        glGetTexImage(target, level, glFormat, glType, out);
    GL_Unbind(MutableImage(image));
}

uint32_t GenTexture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    return texture;
}

// GL itself resets a deleted texture's bindings to 0 in the current context, so writing 0 for
// every unit that held it keeps the cache equal to the context.
void DeleteTexture(uint32_t texture) {
    // The state cache must not think a later texture of the same name bound.
    for (uint32_t& bound : glstate.boundTextures)
        if (bound == texture) bound = 0;
    GLuint name = texture;
    glDeleteTextures(1, &name);
}

// Filled by R_CreateBuiltinImages at each start and reset in R_ShutdownImages together with the
// registry.
BuiltinImages builtins;

} // namespace

void R_InstallImageBackend() {
    Image::TextureBackend& backend = Image::Backend();
    backend.genTexture = &GenTexture;
    backend.deleteTexture = &DeleteTexture;
    backend.upload = &R_UploadImage;
    backend.describe = &Describe;
    backend.compressedLevelSize = &CompressedLevelSize;
    backend.readLevel = &ReadLevel;
}

void R_RemoveImageBackend() { Image::Backend() = Image::TextureBackend(); }

BuiltinImages& R_Builtins() { return builtins; }

// The order matters: the registry is emptied first, the back end is in place before an image is
// created, and the texture mode is set before the built-in images so that they get its filters.
// The cvars read here must already be registered.
void R_InitImages() {
    Log::Debug("------- R_InitImages -------");
    Image::ClearImages();
    R_InstallImageBackend();
    BuiltinSettings settings;
    settings.windowWidth = glConfig.windowWidth;
    settings.windowHeight = glConfig.windowHeight;
    settings.floatTextures = glConfig2.textureFloatAvailable;
    settings.integerTextures = glConfig2.textureIntegerAvailable;
    settings.uniformBuffers = glConfig2.uniformBufferObjectAvailable;
    settings.fogTable = R_FogTable();
    settings.shadows = cg_shadows->integer;
    settings.softShadowsPP = r_softShadowsPP->integer != 0;
    settings.evsmPostProcess = r_evsmPostProcess->integer != 0;
    settings.shadowMapLinearFilter = r_shadowMapLinearFilter->integer != 0;
    for (int i = 0; i < 5; i++) {
        settings.shadowMapSizes[i] = shadowMapSizes[i];
        settings.sunShadowMapSizes[i] = sunShadowMapSizes[i];
    }
    // The current mode decides the filters of what is made from here on.
    GL_TextureMode(r_textureMode->string);
    // The mode has just been applied, so the flag is cleared to keep R_CheckTextureMode from
    // applying it again at the first frame.
    r_textureMode->modified = false;
    R_CreateBuiltinImages(settings, builtins);
    GL_CheckErrors();
}

// At start the registry is empty, so the call only sets the mode and clamps the anisotropy; later
// calls also walk the existing textures.
void GL_TextureMode(const char* name) {
    if (!R_SetTextureMode(name)) return;
    if (glConfig2.textureAnisotropyAvailable) {
        // The clamp precedes the loop because R_TextureAnisotropy reads the same cvar. With a
        // driver maximum of 16, a setting of 32 becomes 16 and a setting of 0 becomes 1, the
        // lowest value GL accepts.
        float maximum = glConfig2.maxTextureAnisotropy;
        if (r_ext_texture_filter_anisotropic->value > maximum)
            ri.Cvar_Set("r_ext_texture_filter_anisotropic", Str::Format("%f", maximum).c_str());
        else if (r_ext_texture_filter_anisotropic->value < 1.0f)
            ri.Cvar_Set("r_ext_texture_filter_anisotropic", "1.0");
    }
    const TextureMode& mode = R_CurrentTextureMode();
    for (const auto& record : Image::Images().list) {
        image_t* image = record.get();
        // Images with a fixed filter keep it, and a record without a texture name has nothing to
        // set.
        if (image->filterType != FILTER_DEFAULT || !image->texnum) continue;
        GL_Bind(image);
        glTexParameteri(image->type, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(mode.minimize));
        glTexParameteri(image->type, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mode.maximize));
        if (glConfig2.textureAnisotropyAvailable)
            glTexParameterf(image->type, GL_TEXTURE_MAX_ANISOTROPY_EXT, R_TextureAnisotropy());
        GL_Unbind(image);
    }
    GL_CheckErrors();
}

void R_SetTextureAnisotropyCap(bool capped) { anisotropyCapped = capped; }

// The cap overrides the cvar without changing it, so the user's setting survives a capped start.
float R_TextureAnisotropy() { return anisotropyCapped ? 1.0f : r_ext_texture_filter_anisotropic->value; }

// The flag is cleared before the mode is applied, so a bad name is reported once and not at every
// frame.
void R_CheckTextureMode() {
    if (!r_textureMode || !r_textureMode->modified) return;
    r_textureMode->modified = false;
    GL_TextureMode(r_textureMode->string);
}

// Texture names are read from the records, so the textures have to be deleted before ClearImages
// drops those records.
void R_ShutdownImages() {
    Log::Debug("------- R_ShutdownImages -------");
    for (const auto& image : Image::Images().list) {
        GLuint texture = image->texnum;
        if (texture) glDeleteTextures(1, &texture);
    }
    // Clears the whole cache at once instead of searching it per texture as DeleteTexture does. A
    // stale entry would make GL_Bind skip a new texture that was given the same name after a
    // restart.
    std::memset(glstate.boundTextures, 0, sizeof(glstate.boundTextures));
    Image::ClearImages();
    builtins = BuiltinImages();
    R_ResetTextureMode();
    R_RemoveImageBackend();
}

// Argument 0 is the command itself, so a pattern exists only when the count is above 1; otherwise
// null is passed.
void R_ImageListCmd() { R_ImageList_f(ri.Cmd_Argc() > 1 ? ri.Cmd_Argv(1) : nullptr); }
