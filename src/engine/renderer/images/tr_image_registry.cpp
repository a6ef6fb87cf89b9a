// The image registry: records, the name hash, creation from pixels and
// from files, and the lightmap colour shift.
#include "engine/renderer/images/tr_image_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_local.h"

namespace Image {

// Keeps a record for each texture and turns pixels or image files into uploaded textures. The
// registry's list owns the records while the hash chains only borrow pointers to them, so both
// have to change together. A file look-up searches its chain first, decodes on a miss, brightens
// lightmap colours in place, then allocates a record, fills it and hands the pixels to the back
// end. The back end, the lighting settings and the registry are single shared objects built on
// first use. The back end has to be installed before images are made, since records made without
// one keep texture 0.
TextureBackend& Backend() {
    static TextureBackend backend;
    return backend;
}

LightingSettings& Lighting() {
    static LightingSettings settings;
    return settings;
}

Registry& Images() {
    static Registry registry;
    return registry;
}

// Clearing the list frees the records, so the buckets are emptied with it; a chain left behind
// would lead the next look-up into freed memory.
void ClearImages() {
    Registry& registry = Images();
    registry.list.clear();
    std::fill(std::begin(registry.hash), std::end(registry.hash), nullptr);
}

} // namespace Image

namespace {

constexpr int MAX_IMAGE_NAME_BUFFER = 1024;

// Uploads, then writes the texture out while "r_exportTextures" is set.
void Upload(byte** pics, int layers, int levels, image_t* image, const imageParams_t& params) {
    const Image::TextureBackend& backend = Image::Backend();
    if (backend.upload) backend.upload(pics, layers, levels, image, params);
    // The export reads the texture back, so it has to follow the upload. The setting is read at
    // every upload, and text that is not a number counts as 0.
    if (std::atoi(Cvar::GetValue("r_exportTextures").c_str()) != 0) R_ExportTexture(image);
}

image_t* CreateImage(const char* name, uint32_t type, int width, int height, const imageParams_t& params,
                     bool hashed = true) {
    image_t* image = R_AllocImage(name, hashed);
    image->type = type;
    // The record holds sizes in 16 bits, so callers must stay at or below 65535.
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    image->bits = static_cast<uint32_t>(params.bits);
    image->filterType = params.filterType;
    image->wrapType = params.wrapType;
    return image;
}

} // namespace

// Sums the folded characters, weighted by position so that "ab" and "ba" part: 97 * 119 + 98 * 120
// = 23303 gives bucket 2823, the other order 23302 and bucket 2822.
int R_ImageNameHash(const char* name) {
    uint32_t hash = 0;
    for (int i = 0; name[i]; i++) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
        // Going through signed char makes bytes above 127 count as negative on every platform,
        // whether plain char is signed or not. The sum is unsigned, so long names wrap harmlessly.
        hash += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)) * (i + 119));
    }
    // The mask works as a remainder only while IMAGE_HASH_SIZE is a power of two.
    return static_cast<int>(hash & (IMAGE_HASH_SIZE - 1));
}

namespace {

int LightingShift() {
    int shift = Image::Lighting().mapOverBrightBits - Image::Lighting().overbrightBits;
    // A negative difference becomes 0 because shifting by a negative count is undefined. The
    // default settings give 2 - 0 = 2.
    return std::max(0, std::min(shift, 8));
}

// Scales an overflowing colour back by its largest channel, which keeps the hue where plain
// clamping would bleach it. With shift 2, (100, 50, 20) becomes (400, 200, 80) and is stored as
// (255, 127, 51).
void ShiftColor(int shift, const byte* in, byte* out) {
    int r = in[0] << shift, g = in[1] << shift, b = in[2] << shift;
    int top = std::max({r, g, b});
    if (top > 255) {
        r = r * 255 / top;
        g = g * 255 / top;
        b = b * 255 / top;
    }
    out[0] = static_cast<byte>(r);
    out[1] = static_cast<byte>(g);
    out[2] = static_cast<byte>(b);
}

} // namespace

// in and out may be the same texel, because ShiftColor reads the three colours before it writes
// any. Alpha is passed through unshifted.
void R_ShiftLightingColor(const byte in[4], byte out[4]) {
    byte alpha = in[3];
    ShiftColor(LightingShift(), in, out);
    out[3] = alpha;
}

void R_ShiftLightingRow(const byte* rgb, int count, byte* rgba) {
    // The shift read once a row: per texel it was most of a stored
    // lightmap's load.
    int shift = LightingShift();
    // Input advances by three bytes and output by four, so a row cannot be widened in its own
    // buffer.
    for (int i = 0; i < count; i++, rgb += 3, rgba += 4) {
        ShiftColor(shift, rgb, rgba);
        rgba[3] = 255;
    }
}

void R_ShiftLightingColorDXT(byte block[4]) {
    for (int i = 0; i < 2; i++) {
        // An end point is stored low byte first. Its fields are widened to bytes for the shift and
        // cut back afterwards: a 5-bit red of 4 becomes 32, shift 2 makes it 128 if no channel
        // overflows, and it is packed again as 16.
        int c = block[2 * i] | block[2 * i + 1] << 8;
        byte rgba[4] = {static_cast<byte>(((c >> 11) & 31) << 3), static_cast<byte>(((c >> 5) & 63) << 2),
                        static_cast<byte>((c & 31) << 3), 255};
        R_ShiftLightingColor(rgba, rgba);
        c = (rgba[0] / 8) << 11 | (rgba[1] / 4) << 5 | rgba[2] / 8;
        block[2 * i] = static_cast<byte>(c & 0xFF);
        block[2 * i + 1] = static_cast<byte>(c >> 8);
    }
}

image_t* R_AllocImage(const char* name, bool linkIntoHashTable) {
    // Checked before anything is added, so a rejected name leaves the registry unchanged.
    if (std::strlen(name) >= MAX_IMAGE_NAME) Sys::ThrowDropError("R_AllocImage: \"%s\" image name is too long", name);
    Image::Registry& registry = Image::Images();
    // Value-initialised: every field starts at zero.
    registry.list.push_back(std::make_unique<image_t>());
    // This pointer survives later growth of the list: the vector moves the owning pointers, not
    // the records.
    image_t* image = registry.list.back().get();
    if (Image::Backend().genTexture) image->texnum = Image::Backend().genTexture();
    Q_strncpyz(image->name, name, sizeof(image->name));
    if (linkIntoHashTable) {
        int bucket = R_ImageNameHash(name);
        // New records go to the head of the chain, so of two with the same name the later one is
        // found.
        image->next = registry.hash[bucket];
        registry.hash[bucket] = image;
    }
    return image;
}

image_t* R_FindImage(const char* name) {
    if (!name) return nullptr;
    for (image_t* image = Image::Images().hash[R_ImageNameHash(name)]; image; image = image->next) {
        if (!Q_stricmp(image->name, name)) return image;
    }
    return nullptr;
}

image_t* R_CreateImage(const char* name, byte** pics, int width, int height, int numMips, const imageParams_t& params) {
    image_t* image = CreateImage(name, IMAGE_TARGET_2D, width, height, params);
    Upload(pics, 1, numMips, image, params);
    return image;
}

image_t* R_Create3DImage(const char* name, const byte* pic, int width, int height, int depth,
                         const imageParams_t& params) {
    image_t* image = CreateImage(name, IMAGE_TARGET_3D, width, height, params);
    // The slices lie one after another in pic, four bytes a texel: at 16x16 they start at bytes 0,
    // 1024, 2048 and so on.
    std::vector<byte*> slices;
    if (pic)
        for (int i = 0; i < depth; i++)
            slices.push_back(const_cast<byte*>(pic) + size_t(i) * width * height * 4);
    Upload(pic ? slices.data() : nullptr, depth, 1, image, params);
    return image;
}

image_t* R_CreateCubeImage(const char* name, byte** pics, int width, int height, const imageParams_t& params) {
    image_t* image = CreateImage(name, IMAGE_TARGET_CUBE_MAP, width, height, params);
    Upload(pics, 6, 1, image, params);
    return image;
}

image_t* R_CreateUnnamedCubeImage(const char* name, byte** pics, int width, int height,
                                  const imageParams_t& params) {
    image_t* image = CreateImage(name, IMAGE_TARGET_CUBE_MAP, width, height, params, false);
    Upload(pics, 6, 1, image, params);
    return image;
}

void R_FreeImage(image_t* image) {
    if (!image) return;
    Image::Registry& registry = Image::Images();
    // Walking the links instead of the records lets the head and the middle of a chain be unlinked
    // alike. An image created outside the hash is not met, and the loop just runs out. The name is
    // read here, so image must still point to a live record.
    for (image_t** link = &registry.hash[R_ImageNameHash(image->name)]; *link; link = &(*link)->next) {
        if (*link != image) continue;
        *link = image->next;
        break;
    }
    auto found = std::find_if(registry.list.begin(), registry.list.end(),
                              [image](const std::unique_ptr<image_t>& entry) { return entry.get() == image; });
    if (found == registry.list.end()) return;
    if (image->texnum && Image::Backend().deleteTexture) Image::Backend().deleteTexture(image->texnum);
    // Last, because this frees the record whose name, link and texture number were needed above.
    registry.list.erase(found);
}

image_t* R_FindImageFile(const char* name, imageParams_t& params) {
    if (!name) return nullptr;
    char buffer[MAX_IMAGE_NAME_BUFFER];
    Q_strncpyz(buffer, name, sizeof(buffer));
    int bucket = R_ImageNameHash(buffer);

    for (image_t* image = Image::Images().hash[bucket]; image; image = image->next) {
        // Stored names are shorter than MAX_IMAGE_NAME, so the comparison reaches their terminator
        // and a longer request cannot match by its beginning alone.
        if (Q_stricmpn(buffer, image->name, MAX_IMAGE_NAME)) continue;
        if (Q_stricmp(buffer, "_white")) {
            // A mismatch only warns: the image keeps the settings of its first request.
            if ((image->bits & IMG_NOPICMIP) != (static_cast<uint32_t>(params.bits) & IMG_NOPICMIP))
                Log::Warn("reused image '%s' with mixed allowPicmip parm for shader", buffer);
            if (image->wrapType.s != params.wrapType.s || image->wrapType.t != params.wrapType.t)
                Log::Warn("reused image '%s' with mixed glWrapType parm for shader", buffer);
        }
        return image;
    }

    std::vector<byte*> pics(MAX_IMAGE_PICS);
    int width = 0, height = 0, layers = 0, levels = 0;
    const char* text = buffer;
    // The loader receives the address of params.bits; the format tests below rely on what it holds
    // afterwards, and the caller sees the change too.
    R_LoadImage(&text, pics.data(), &width, &height, &layers, &levels, &params.bits);
    // Takes ownership of the pixels, so they are released on every way out, including a thrown
    // error.
    Image::Block block(pics[0]);
    if (!pics[0]) return nullptr;
    // Cube maps and volumes have their own look-ups.
    if (layers >= 1) return nullptr;

    if (params.bits & IMG_LIGHTMAP) {
        // A block covers 4x4 texels and a partly filled one counts whole: 130x64 has 33 * 16 =
        // 528.
        uint64_t blocks = uint64_t((width + 3) >> 2) * uint64_t((height + 3) >> 2);
        if (params.bits & IMG_BC1) {
            for (uint64_t i = 0; i < blocks; i++) R_ShiftLightingColorDXT(pics[0] + i * 8);
        } else if (params.bits & (IMG_BC2 | IMG_BC3)) {
            // These blocks take 16 bytes, with alpha in the first 8 and the colour end points at
            // offset 8.
            for (uint64_t i = 0; i < blocks; i++) R_ShiftLightingColorDXT(pics[0] + i * 16 + 8);
        } else if (!(params.bits & IMG_COMPRESSED)) {
            // BC4 and BC5 blocks hold no colours to shift.
            for (size_t i = 0; i < size_t(width) * height; i++) {
                byte* texel = pics[0] + i * 4;
                R_ShiftLightingColor(texel, texel);
                texel[3] = 255;
            }
        }
    }
    return R_CreateImage(buffer, pics.data(), width, height, levels, params);
}

image_t* R_FindCubeImage(const char* name, imageParams_t& params) {
    if (!name) return nullptr;
    char buffer[MAX_IMAGE_NAME_BUFFER];
    Q_strncpyz(buffer, name, sizeof(buffer));
    // Images of all kinds share the buckets, and the first record with the name is returned
    // whatever its type.
    for (image_t* image = Image::Images().hash[R_ImageNameHash(buffer)]; image; image = image->next)
        if (!Q_stricmp(buffer, image->name)) return image;

    std::vector<byte*> pics(MAX_IMAGE_PICS);
    int width = 0, height = 0;
    if (R_LoadCubeFile(buffer, &params.bits, pics.data(), &width, &height)) {
        Image::Block block(pics[0]);
        return R_CreateCubeImage(buffer, pics.data(), width, height, params);
    }
    // Separate faces are tried only after the single file fails. One size serves as width and
    // height, so the faces are square.
    CubeFaces faces;
    if (!R_LoadCubeFaces(buffer, &params.bits, faces)) return nullptr;
    return R_CreateCubeImage(buffer, faces.faces, faces.size, faces.size, params);
}
