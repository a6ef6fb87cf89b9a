// The scene records a game module hands the renderer, copied byte for byte:
// skeletons, entities, lights, polygon vertexes and the scene definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Math.h"

// Plain structs with fixed-width numbers and explicit padding, whose sizes and key offsets are
// checked at compile time so that both sides of the copy agree on the layout. A field that is
// added, moved or resized either stops the build or shifts what the other side reads, so both
// sides have to change together. refEntity_t ends in a whole refSkeleton_t, which means that a
// change to the skeleton changes the entity too.
constexpr int MAX_SKELETON_BONES = 256;

struct refSkeleton_t {
    int32_t type; // 0: no pose
    uint16_t numBones;
    // Two bytes bring bounds to offset 8. With pad1 the header fills 48 bytes, so the total is 48
    // + 256 * 48 = 12336.
    uint8_t pad0[2];
    vec3_t bounds[2];
    float scale;
    uint8_t pad1[12];
    uint8_t bones[256][48];
};
static_assert(sizeof(refSkeleton_t) == 12336, "refSkeleton_t is a wire format");

enum refEntityType_t : int32_t { RT_MODEL = 0, RT_SPRITE = 1, RT_PORTALSURFACE = 2 };

// renderFlags bits the front end reads.
constexpr int RF_MINLIGHT = 0x1;
constexpr int RF_THIRD_PERSON = 0x2;
constexpr int RF_FIRST_PERSON = 0x4;
constexpr int RF_LIGHTING_ORIGIN = 0x20;
constexpr int RF_WRAP_FRAMES = 0x80;
constexpr int RF_FORCENOLOD = 0x400;

struct refEntity_t {
    int32_t reType;
    int32_t renderFlags;
    int32_t modelHandle;
    vec3_t lightingOrigin;
    vec3_t axis[3];
    bool nonUnitAxes;
    // nonUnitAxes takes byte 60, and these three put origin at 64.
    uint8_t pad0[3];
    vec3_t origin;
    int32_t frame;
    vec3_t previousOrigin;
    int32_t previousFrame;
    float backLerp;
    int32_t portalAngle;
    int32_t skinHandle;
    int32_t materialHandle;
    uint8_t materialColor[4];
    float materialTexCoord[2];
    float materialTime;
    float radius;
    float rotation;
    int32_t altMaterialIndex;
    int32_t gameOnly;
    // Held by value, pose or not: 144 bytes of entity plus 12336 of skeleton give the asserted
    // 12480.
    refSkeleton_t skeleton;
};
static_assert(sizeof(refEntity_t) == 12480, "refEntity_t is a wire format");
static_assert(offsetof(refEntity_t, origin) == 64 && offsetof(refEntity_t, radius) == 128 &&
                  offsetof(refEntity_t, skeleton) == 144,
              "refEntity_t layout");

struct refLight_t {
    int32_t rlType;
    int32_t attenuationShader;
    vec3_t origin;
    quat_t rotation;
    vec3_t center;
    vec3_t color;
    float scale;
    float radius;
    vec3_t projTarget, projRight, projUp, projStart, projEnd;
    bool noShadows;
    // Each flag is padded to four bytes, which puts negativeLight at 132 and the end at 136.
    uint8_t pad0[3];
    bool negativeLight;
    uint8_t pad1[3];
};
static_assert(sizeof(refLight_t) == 136 && offsetof(refLight_t, negativeLight) == 132, "refLight_t layout");

struct refPolyVert_t {
    vec3_t xyz;
    float st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(refPolyVert_t) == 24, "refPolyVert_t is a wire format");

constexpr int MAX_MAP_AREA_BYTES = 32;
// sceneFlags bits.
constexpr int RDF_NOWORLDMODEL = 0x1;
constexpr int RDF_NOCULL = 0x8;

struct refSceneDef_t {
    int32_t x, y, width, height;
    float fovX, fovY;
    vec3_t viewOrigin;
    vec3_t viewAxis[3];
    vec3_t blurVec;
    int32_t time;
    int32_t sceneFlags;
    uint8_t areaMask[MAX_MAP_AREA_BYTES];
    float gradingWeights[4];
};
static_assert(sizeof(refSceneDef_t) == 140 && offsetof(refSceneDef_t, areaMask) == 92, "refSceneDef_t layout");

// A piece of a mark polygon: its points in the caller's point buffer.
struct markFragment_t {
    int32_t firstPoint;
    int32_t numPoints;
};
