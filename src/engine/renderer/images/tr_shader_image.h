// The image types the material system and the image registry share; the
// materials reach images only through their MaterialServices seam
// (materials/tr_shader.h).
// Main thread only.
#pragma once

#include <cstdint>

struct image_t;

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
