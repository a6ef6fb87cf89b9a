// The upload's choice of GL formats for an image and the "imagelist" text,
// both tables over GL's format enumerants (no GL call is made here).
#include "engine/renderer/images/tr_image_registry.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/core/Command.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"

// Chooses the GL formats an image is uploaded in, and prints the list of registered images with
// their sizes. R_ChooseUploadFormat tests the image bits in a fixed order (depth, depth-stencil,
// float, integer, compressed, plain colour), and the first group that matches decides, falling
// back by the capabilities in caps. R_ImageList_f later goes through Image::Images() and uses the
// stored internal format to find a label and a texel size in formatLabels. A format added to the
// choice therefore needs a row there to be listed by name.
UploadFormat R_ChooseUploadFormat(const image_t& image, const UploadCaps& caps, const byte* level0,
                                  size_t texelCount) {
    UploadFormat f;
    uint32_t bits = image.bits;
    f.pixelFormat = GL_RGBA;
    // Depth images need a depth pixel format as well, since GL refuses colour data for a depth
    // texture. When several depth bits are set, 16 wins over 24 and 24 over 32.
    if (bits & (IMG_DEPTH16 | IMG_DEPTH24 | IMG_DEPTH32)) {
        f.internalFormat = bits & IMG_DEPTH16   ? GL_DEPTH_COMPONENT16
                           : bits & IMG_DEPTH24 ? GL_DEPTH_COMPONENT24
                                                : GL_DEPTH_COMPONENT32;
        f.pixelFormat = GL_DEPTH_COMPONENT;
        return f;
    }
    if (bits & IMG_DEPTH24_STENCIL8) {
        f.internalFormat = GL_DEPTH24_STENCIL8;
        f.pixelFormat = GL_DEPTH_STENCIL;
        return f;
    }
    // IMG_RGBA16 holds no floats but belongs to this group, so it too depends on
    // caps.floatTextures.
    const uint32_t floatBits =
        IMG_RGBA16F | IMG_RGBA32F | IMG_TWOCOMP16F | IMG_TWOCOMP32F | IMG_RGBA16 | IMG_ONECOMP16F | IMG_ONECOMP32F;
    if (bits & floatBits) {
        // Without float support the image still gets a texture, with 8 bits per channel.
        if (!caps.floatTextures) {
            Log::Warn("floating point image '%s' cannot be loaded", image.name);
            f.internalFormat = GL_RGBA8;
        } else if (bits & IMG_RGBA16F) {
            f.internalFormat = GL_RGBA16F;
        } else if (bits & IMG_RGBA32F) {
            f.internalFormat = GL_RGBA32F;
        } else if (bits & IMG_TWOCOMP16F) {
            // Without RG textures, luminance-alpha carries the two components and, further down,
            // alpha carries the single one, at the same component size. Shaders then find the
            // values in other channels.
            f.internalFormat = caps.rgTextures ? GL_RG16F : GL_LUMINANCE_ALPHA16F_ARB;
        } else if (bits & IMG_TWOCOMP32F) {
            f.internalFormat = caps.rgTextures ? GL_RG32F : GL_LUMINANCE_ALPHA32F_ARB;
        } else if (bits & IMG_RGBA16) {
            f.internalFormat = GL_RGBA16;
        } else if (bits & IMG_ONECOMP16F) {
            f.internalFormat = caps.rgTextures ? GL_R16F : GL_ALPHA16F_ARB;
        } else {
            // Only IMG_ONECOMP32F is left here, as the other bits of floatBits have been tested
            // above.
            f.internalFormat = caps.rgTextures ? GL_R32F : GL_ALPHA32F_ARB;
        }
        return f;
    }
    if (bits & IMG_RGBA32UI) {
        if (!caps.integerTextures) Log::Warn("integer image '%s' cannot be loaded\n", image.name);
        f.internalFormat = GL_RGBA32UI;
        // GL accepts data for an integer texture only with one of the _INTEGER pixel formats.
        f.pixelFormat = GL_RGBA_INTEGER;
        return f;
    }
    if (bits & IMG_COMPRESSED) {
        if (!caps.s3tc) {
            // Block data must never be read as texels: the texture stays empty.
            Log::Warn("compressed image '%s' cannot be loaded", image.name);
            f.unusable = true;
            return f;
        }
        if (image.type == IMAGE_TARGET_3D) {
            // The block formats are 2D ones: drivers refuse them for volumes.
            Log::Warn("compressed 3D image '%s' cannot be loaded", image.name);
            f.unusable = true;
            return f;
        }
        // blockSize is the bytes of a 4x4 block and must match the chosen format, as the size of
        // each level follows from it.
        if (bits & IMG_BC1) {
            f.internalFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
            f.blockSize = 8;
        } else if (bits & IMG_BC2) {
            f.internalFormat = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
            f.blockSize = 16;
        } else if (bits & IMG_BC3) {
            f.internalFormat = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
            f.blockSize = 16;
        } else if (bits & IMG_BC4) {
            f.internalFormat = caps.rgtc ? GL_COMPRESSED_RED_RGTC1 : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
            f.blockSize = 8;
        } else {
            f.internalFormat = caps.rgtc ? GL_COMPRESSED_RG_RGTC2 : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
            // Tells the upload to convert the blocks first. BC5 and DXT5 both use 16 bytes a
            // block, so the level sizes stay the same after the conversion.
            f.convertBC5 = !caps.rgtc;
            f.blockSize = 16;
        }
        return f;
    }
    // A null level0 must be caught here, before R_HasAlpha would read it; with nothing to inspect,
    // the format with alpha is taken. IMG_ALPHA asks for alpha whatever the texels hold.
    if ((bits & IMG_ALPHA) || !level0) {
        f.internalFormat = GL_RGBA8;
    } else if (bits & IMG_LIGHTMAP) {
        f.internalFormat = GL_RGB8;
    } else {
        // Scans the texels of the base level, so an opaque picture gets no alpha channel. This is
        // the only use of texelCount.
        f.internalFormat = R_HasAlpha(level0, texelCount) ? GL_RGBA8 : GL_RGB8;
    }
    return f;
}

// Answers from a fixed list, so a new format with alpha has to be added here. The luminance-alpha
// and alpha formats chosen above give false: there, alpha carries a data component, not opacity.
bool R_FormatHasAlpha(uint32_t internalFormat) {
    switch (internalFormat) {
    case GL_RGBA:
    case GL_RGBA8:
    case GL_RGBA16:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
    case GL_RGBA32F:
    case GL_RGBA16F:
    case GL_RGBA32UI:
        return true;
    default:
        return false;
    }
}

namespace {

// bytes is the whole number of bytes per texel used for the memory total; an entry of 0 adds
// nothing to it. The labels carry their own padding to keep the columns of the list in line.
struct FormatLabel {
    uint32_t internalFormat;
    const char* label;
    int bytes;
};
const FormatLabel formatLabels[] = {
    {GL_RGB8, "RGB8     ", 3},
    {GL_RGB16, "RGB      ", 6},
    {GL_RGBA8, "RGBA8    ", 4},
    // Formats the engine itself creates (font atlases, the depth-stencil
    // target, high-precision and integer buffers): named, not numbered.
    {GL_RGBA, "RGBA     ", 4},
    {GL_RGBA16, "RGBA16   ", 8},
    {GL_RGBA32UI, "RGBA32UI ", 16},
    {GL_DEPTH24_STENCIL8, "D24S8    ", 4},
    {GL_DEPTH_COMPONENT16, "D16      ", 2},
    {GL_DEPTH_COMPONENT24, "D24      ", 3},
    {GL_DEPTH_COMPONENT32, "D32      ", 4},
    {GL_R16F, "R16F     ", 2},
    {GL_R32F, "R32F     ", 4},
    {GL_RG16F, "RG16F    ", 4},
    {GL_RG32F, "RG32F    ", 8},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, "DXT1     ", 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, "DXT1a    ", 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, "DXT3     ", 1},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, "DXT5     ", 1},
    {GL_COMPRESSED_RGBA, "RGBAC ", 1},
    {GL_RGBA32F, "RGBA32F  ", 16},
    {GL_RGB32F, "RGB32F   ", 12},
    {GL_ALPHA32F_ARB, "A32F     ", 4},
    {GL_LUMINANCE_ALPHA32F_ARB, "LA32F    ", 8},
    {GL_RGBA16F, "RGBA16F  ", 8},
    {GL_RGB16F, "RGB16F   ", 6},
    {GL_ALPHA16F_ARB, "A16F     ", 2},
    {GL_LUMINANCE_ALPHA16F_ARB, "LA16F    ", 4},
    {GL_COMPRESSED_RED_RGTC1, "RGTC1r   ", 1},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, "RGTC1Sr  ", 1},
    {GL_COMPRESSED_RG_RGTC2, "RGTC2rg  ", 1},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, "RGTC2Srg ", 1},
};

// Each named label is 8 characters long, so the names after it line up. Unknown values are printed
// as numbers, padded to 8 as long as they have at most four digits.
std::string WrapLabel(uint32_t wrap, char axis, const char* imageName) {
    switch (wrap) {
    case WRAP_REPEAT:
        return Str::Format("%c.rept  ", axis);
    case WRAP_CLAMP:
        return Str::Format("%c.clmp  ", axis);
    case WRAP_EDGE_CLAMP:
        return Str::Format("%c.eclmp ", axis);
    case WRAP_ZERO_CLAMP:
        return Str::Format("%c.zclmp ", axis);
    case WRAP_ALPHA_ZERO_CLAMP:
        return Str::Format("%c.azclmp", axis);
    default:
        Log::Debug("Undocumented wrapType.%c %i for image %s", axis, wrap, imageName);
        return Str::Format("%c.%4i  ", axis, wrap);
    }
}

} // namespace

// A null pattern lists every image. Texels and memory are summed over the listed images only,
// while the last line gives the size of the whole registry.
void R_ImageList_f(const char* pattern) {
    const Image::Registry& registry = Image::Images();
    int64_t texels = 0;
    int64_t memory = 0;
    Cmd::Print("\n      -w-- -h-- -mm- -type-   -if-- wrap --name-------");
    for (size_t i = 0; i < registry.list.size(); i++) {
        const image_t& image = *registry.list[i];
        if (pattern && !Com_Filter(pattern, image.name, 1)) continue;
        // The number is the position in the registry, so it stays the same under a pattern. The
        // -mm- column is judged by the filter type alone.
        std::string line = Str::Format("%4i: %4i %4i  %s   ", static_cast<int>(i), image.uploadWidth,
                                       image.uploadHeight, image.filterType == FILTER_DEFAULT ? "yes" : "no ");
        // Widened before multiplying, so that large images cannot overflow an int.
        int64_t count = int64_t(image.uploadWidth) * image.uploadHeight;
        switch (image.type) {
        case IMAGE_TARGET_2D:
            line += "2D   ";
            break;
        case IMAGE_TARGET_3D:
            line += "3D   ";
            break;
        case IMAGE_TARGET_CUBE_MAP:
            line += "CUBE ";
            // Six faces of the uploaded size: 256×256 counts as 393216 texels.
            count *= 6;
            break;
        default:
            Log::Debug("Undocumented image type %i for image %s", image.type, image.name);
            line += Str::Format("%5i    ", image.type);
            // An unknown type adds nothing to either total.
            count = 0;
            break;
        }
        texels += count;
        // Formats without a row are counted at 4 bytes a texel.
        int bytes = 4;
        const FormatLabel* label = nullptr;
        for (const FormatLabel& f : formatLabels)
            if (f.internalFormat == image.internalFormat) label = &f;
        if (label) {
            line += label->label;
            bytes = label->bytes;
        } else {
            Log::Debug("Undocumented image format %i for image %s", image.internalFormat, image.name);
            line += Str::Format("%5i    ", image.internalFormat);
        }
        // Covers the base level only, like the texel count: a 2D GL_RGBA8 image of 256×256 adds
        // 262144 bytes.
        memory += count * bytes;
        line += WrapLabel(image.wrapType.s, 's', image.name);
        line += WrapLabel(image.wrapType.t, 't', image.name);
        Cmd::Print("%s %s", line, image.name);
    }
    Cmd::Print(" ---------");
    Cmd::Print(" %i total texels (not including mipmaps)", texels);
    // Integer arithmetic gives the two decimals: 1572864 bytes are 1 MB with 524288 left over, and
    // 524288 * 100 / 1048576 is 50, so 1.50 is printed. Further digits are cut off, not rounded.
    Cmd::Print(" %d.%02d MB total image memory", memory / 1048576, (memory % 1048576) * 100 / 1048576);
    Cmd::Print(" %i total images\n", static_cast<int>(registry.list.size()));
}
