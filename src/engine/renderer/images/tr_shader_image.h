// The image types and image services the material system needs. The image
// registry owns them; until it is linked in, materials reach images only
// through the MaterialServices seam below (tests install a double).
// Main thread only.
#pragma once

#include <cstdint>

struct image_t;
struct shaderDeform_t;

enum filterType_t : int {
    FILTER_DEFAULT = 0,
    FILTER_LINEAR = 1,
    FILTER_NEAREST = 2,
};

enum wrapTypeEnum_t : uint32_t {
    WRAP_REPEAT = 0,
    WRAP_CLAMP = 1,
    WRAP_EDGE_CLAMP = 2,
    WRAP_ONE_CLAMP = 3,
    WRAP_ZERO_CLAMP = 4,
    WRAP_ALPHA_ZERO_CLAMP = 5,
};

struct wrapType_t {
    uint32_t s = WRAP_REPEAT;
    uint32_t t = WRAP_REPEAT;
    wrapType_t() = default;
    wrapType_t(uint32_t both) : s(both), t(both) {}
    bool operator==(const wrapType_t& o) const { return s == o.s && t == o.t; }
};

enum : int {
    IMG_NOPICMIP = 0x1,
    IMG_NORMALMAP = 0x4,
    IMG_HASALPHA = 0x20000,
};

// Image bits the image code does not read: alpha-tested stages and some
// implicit material images.
constexpr int IMG_ALPHATEST_STAGE = 0x10000;
constexpr int IMG_IMPLICIT_EXTRA = 0x40000;

struct imageParams_t {
    int bits = 0;
    int filterType = FILTER_DEFAULT;
    wrapType_t wrapType;
    int minDimension = 0;
    int maxDimension = 0;
};

// Everything the material system asks of the image registry and the GLSL
// program system. Each lookup gives null for "not found".
class MaterialServices {
public:
    virtual ~MaterialServices() = default;
    // R_FindImageFile: the image of a file name (extension optional).
    virtual image_t* FindImageFile(const char* name, const imageParams_t& params) = 0;
    // R_FindCubeImage.
    virtual image_t* FindCubeImage(const char* name, const imageParams_t& params) = 0;
    // A built-in image ("_default", "_white", "_black", "_flat", "_blackCube", "_noFalloff").
    virtual image_t* BuiltinImage(const char* name) = 0;
    // R_FindImageLoader: whether an image file of this name exists in any format.
    virtual bool ImageFileExists(const char* name) = 0;
    // The bits of a found image (IMG_NORMALMAP, IMG_HASALPHA...).
    virtual int ImageBits(const image_t* image) = 0;
    // GLShaderManager::GetDeformShaderIndex.
    virtual int DeformShaderIndex(const shaderDeform_t* deforms, int numDeforms) = 0;
    // R_SyncRenderThread while "r_smp" is on.
    virtual void SyncRenderThread() = 0;
};

// Installs the services (not owned); null leaves materials without images:
// every lookup is "not found" and deform indexes are 0.
void R_SetMaterialServices(MaterialServices* services);
MaterialServices* R_GetMaterialServices();
