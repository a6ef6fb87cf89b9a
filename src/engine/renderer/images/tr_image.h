// Images on the CPU side: image bits, the file seam the loaders read
// through, the loader table and the choice of a file for a name, the format
// loaders, cube-map faces, resampling and the conversions of the upload, and
// the JPEG, PNG and KTX writers. Nothing here calls GL. Main thread only:
// the loaders share the file seam and the legacy parse buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Optional.h"
#include "engine/renderer/images/tr_shader_image.h"

using byte = uint8_t;

// Image bits of imageParams_t and image_t, beside the ones the material
// system shares (IMG_NOPICMIP, IMG_NORMALMAP, IMG_HASALPHA).
enum : int {
    IMG_RGBA16F = 0x8,
    IMG_RGBA32F = 0x10,
    IMG_TWOCOMP16F = 0x20,
    IMG_TWOCOMP32F = 0x40,
    IMG_ONECOMP16F = 0x80,
    IMG_ONECOMP32F = 0x100,
    IMG_DEPTH16 = 0x200,
    IMG_DEPTH24 = 0x400,
    IMG_DEPTH32 = 0x800,
    IMG_DEPTH24_STENCIL8 = 0x1000,
    IMG_LIGHTMAP = 0x2000,
    IMG_RGBA16 = 0x4000,
    IMG_ALPHA = 0x8000,
    IMG_BC1 = 0x80000,
    IMG_BC2 = 0x100000,
    IMG_BC3 = 0x200000,
    IMG_BC4 = 0x400000,
    IMG_BC5 = 0x800000,
    IMG_RGBA32UI = 0x1000000,
    IMG_COMPRESSED = IMG_BC1 | IMG_BC2 | IMG_BC3 | IMG_BC4 | IMG_BC5,
};

// Limits of the image code, in one place.
enum : int {
    // Levels a DDS or KTX file may carry.
    MAX_TEXTURE_MIPS = 16,
    // Layers of a DDS volume.
    MAX_TEXTURE_LAYERS = 256,
    // Entries a loader may fill in the caller's level-pointer array: every
    // caller passes at least this many.
    MAX_IMAGE_PICS = 4096,
    // Names of images and of the files they are loaded from.
    MAX_IMAGE_NAME = 64,
    // Widest output of R_ResampleTexture whose tables live on the stack.
    MAX_RESAMPLE_WIDTH = 2048,
    // Longest side of a PNG, JPEG, DDS or KTX picture (image records hold
    // sizes in 16 bits; no driver takes more).
    MAX_IMAGE_SIDE = 32768,
};
// Largest block of 8-bit RGBA texels that a PNG, JPEG or WebP header may
// make us allocate (16384 x 16384): those formats compress, so the file size
// does not bound the picture.
constexpr uint64_t MAX_IMAGE_BYTES = uint64_t(1) << 30;

namespace Image {

// How the image code reaches files: set to the engine's file system (legacy
// file calls and the loaded-package list) until a caller replaces it.
struct FileAccess {
    // The whole file (packages first, then the home path), or nothing.
    std::function<Util::optional<std::string>(const std::string& path)> read;
    // True when the file is in a loaded package or under the home path.
    std::function<bool(const std::string& path)> exists;
    // The position in the load order of the loaded package that provides the
    // file (earlier packages are lower), or -1 when no package holds it.
    std::function<int(const std::string& path)> packagePosition;
    // Writes the whole buffer as a home-path file; false when it failed.
    std::function<bool(const std::string& path, const void* data, size_t length)> write;
};
FileAccess& Files();
// The engine's file system as FileAccess.
FileAccess EngineFiles();

// The block of a loader's result: zero-filled, null when the size is 0 or
// memory ran out. Release with Free; a null block is ignored.
byte* AllocZeroed(size_t size);
void Free(void* block);

} // namespace Image

// The loader contract: pic receives the level pointers (entry level x layers
// + layer, all into one block whose owner is pic[0]; release it with
// Image::Free), width and height the level-0 size. The DDS, KTX and CRN
// loaders set numLayers (0 plain, 6 cube, depth of a volume) and numMips and
// OR their compression bit into *bits; the others leave those alone. On
// failure pic[0] is null and a warning naming the file has been logged (a
// file that cannot be read is silent). The TGA loader and the JPEG size check
// throw Sys::DropErr with the block and the file released.
using ImageLoaderFn = void (*)(const char* name, byte** pic, int* width, int* height, int* numLayers,
                               int* numMips, int* bits, byte alphaByte);

struct imageLoader_t {
    const char* ext;
    ImageLoaderFn ImageLoader;
};

// The loaders in the order that breaks ties between formats of one name.
extern const imageLoader_t imageLoaders[];
extern const int numImageLoaders;
// The loaders of single-file cube maps.
extern const imageLoader_t cubeImageLoaders[];
extern const int numCubeImageLoaders;

void R_LoadTGA(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits,
               byte alphaByte);
void R_LoadPNG(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits,
               byte alphaByte);
void R_LoadJPG(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits,
               byte alphaByte);
void R_LoadWEBP(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits,
                byte alphaByte);
void R_LoadDDS(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits,
               byte alphaByte);
void R_LoadKTX(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits,
               byte alphaByte);
void R_LoadCRN(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits,
               byte alphaByte);

// The row of imageLoaders for a name without extension, or -1; prefix is
// set to "" or "dds/" (a DDS file in the folder "dds"). Only files in loaded
// packages are seen; the earliest package wins, then the earlier row.
int R_FindImageLoader(const char* baseName, const char** prefix);
// Loads the first token of name in the format its extension names, else in
// the format R_FindImageLoader picks. pic must hold MAX_IMAGE_PICS entries;
// pic[0], width and height are cleared first. Nothing found: pic[0] null.
void R_LoadImage(const char** name, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits);

// Six square RGBA faces of one size in GL order (+X, -X, +Y, -Y, +Z, -Z),
// each a block of Image::AllocZeroed that the holder releases.
struct CubeFaces {
    byte* faces[6] = {};
    int size = 0;
    CubeFaces() = default;
    CubeFaces(const CubeFaces&) = delete;
    CubeFaces& operator=(const CubeFaces&) = delete;
    ~CubeFaces();
};
// The six faces of the cube map of a name from six picture files in one of
// the four naming conventions, flipped and rotated into GL's orientation and
// brought to one square size. *bits receives the loaders' compression bits.
// False (with the reason logged) when no convention yields six usable faces.
bool R_LoadCubeFaces(const char* name, int* bits, CubeFaces& out);
// The cube map of a name (extension cut) as one CRN or KTX file of the
// loaded packages holding six faces: pic[0] owns the block and pic[0..5] are
// the level-0 faces. False with pic[0] null otherwise. pic must hold
// MAX_IMAGE_PICS entries.
bool R_LoadCubeFile(const char* name, int* bits, byte** pic, int* width, int* height);

// Scales RGBA texels; normalMap averages as vectors. Any size below 1 is
// refused with a warning and the output left alone.
void R_ResampleTexture(const byte* in, int inwidth, int inheight, byte* out, int outwidth, int outheight,
                       bool normalMap);
// Renormalises the vectors of normal-map texels in place; alpha is kept.
void R_RenormalizeNormalMap(byte* texels, size_t count);
// True when any alpha byte of the RGBA texels is not 255.
bool R_HasAlpha(const byte* texels, size_t count);
// Turns one 16-byte RGTC2 (BC5) block into a DXT5 block with red in the
// alpha block and green in the colour block, for drivers without RGTC.
void R_ConvertBC5Block(const byte in[16], byte out[16]);
// Bytes of one level of block-compressed data.
uint64_t R_CompressedLevelSize(int width, int height, int blockSize);

// The mip levels the upload skips and the size it starts from.
struct MipSkip {
    int skip = 0;
    int width = 0;
    int height = 0;
    int levels = 1;
};
struct MipSkipSettings {
    int picMip = 0;
    int imageMaxDimension = 0;
    bool ignoreMaterialMinDimension = false;
    bool ignoreMaterialMaxDimension = false;
    bool replaceMinDimensionWithMax = false;
    // The driver's limit for this kind of texture (2D or cube).
    int maxTextureSize = 0;
};
MipSkip R_ComputeMipSkip(int width, int height, int levels, int bits, int minDimension, int maxDimension,
                         const MipSkipSettings& settings);

// The texels of the generated built-in images ("_default", "_white", ...,
// "_colorGrade"): RGBA rows from the top, depth slices one after another;
// faces of the cube images back to back. fogTable is the renderer's 256-entry
// fog table (needed by "_fog" only). Empty for a name that is not generated.
struct BuiltinPixels {
    std::vector<byte> texels;
    int width = 0;
    int height = 0;
    int depth = 1;
    int faces = 1;
};
BuiltinPixels R_BuiltinImagePixels(const std::string& name, const float* fogTable = nullptr);
// The 256 opacities of the "_fog" image, from no fog to full: the square
// root of the share of the opaque depth, so that thin fog shows early.
const float* R_FogTable();

// Encodes bottom-up RGB rows as JPEG (quality 90, no chroma subsampling) into
// buffer. The byte count, or 0 with a warning when the buffer is too small or
// the library fails.
size_t SaveJPGToBuffer(byte* buffer, size_t bufSize, int width, int height, const byte* rgb);
// Encodes bottom-up RGB rows as PNG and writes the file through the seam.
// False with a warning when encoding or writing failed (nothing written).
bool SavePNG(const char* name, const byte* rgb, int width, int height);

// One texture to write as a KTX 1 file: the header values and, per level,
// the bytes of every face back to back (faces x levelSize[i] bytes).
struct KtxTexture {
    uint32_t glType = 0;
    uint32_t glTypeSize = 1;
    uint32_t glFormat = 0;
    uint32_t glInternalFormat = 0;
    uint32_t glBaseInternalFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t faces = 1;
    std::vector<uint32_t> levelSize;
    std::vector<std::string> levelData;
};
// The file bytes: each face padded to a multiple of 4 bytes.
std::string R_BuildKTX(const KtxTexture& texture);
// "texexp/<name>.ktx" with every character of the name that is not a letter,
// a digit, '-' or '.' turned into 'z'.
std::string R_ExportTexturePath(const char* imageName);
