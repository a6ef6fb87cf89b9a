// Skeletal animations and skeletons: the animation registry (MD5 animation
// files and the animations of IQM models), and building, blending and
// checking the skeletons game modules pose models with. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/Math.h"
#include "engine/renderer/models/tr_model.h"

struct refSkeleton_t;
struct refExports_t;

constexpr int MAX_ANIMATIONS = 4096;
constexpr int MAX_ANIMATION_NAME = 64;
constexpr int MAX_BONES = 256;
constexpr int MD5_ANIM_VERSION = 10;

// A joint's pose: rotation, translation and uniform scale. Not over-aligned:
// bones are read in place from wire skeletons at 4-byte alignment.
struct transform_t {
    quat_t rot;
    vec3_t trans;
    float scale;
};
static_assert(sizeof(transform_t) == 32, "transform_t is four floats and four floats");

// One bone of a refSkeleton_t, 48 bytes as it travels to the game module.
struct refBone_t {
    int16_t parentIndex;
    uint8_t reserved[14];
    transform_t t;
};
static_assert(sizeof(refBone_t) == 48, "refBone_t is a wire record");

enum refSkeletonType_t : int32_t { SKEL_NONE = 0, SKEL_RELATIVE = 1, SKEL_ABSOLUTE = 2 };

// The bones of a wire skeleton.
refBone_t* R_SkeletonBones(refSkeleton_t* skeleton);
const refBone_t* R_SkeletonBones(const refSkeleton_t* skeleton);

enum animKind_t : int32_t { ANIM_BAD = 0, ANIM_MD5 = 1, ANIM_IQM = 2 };

struct md5AnimChannel_t {
    char name[MAX_ANIMATION_NAME];
    int8_t parentIndex;
    uint8_t componentFlags; // bits 0-2 origin x, y, z; bits 3-5 quaternion x, y, z
    uint16_t firstComponent;
    vec3_t baseOrigin;
    quat_t baseQuat;
};
struct md5AnimFrame_t {
    vec3_t bounds[2];
    float* components;
};
struct md5AnimData_t {
    uint16_t numFrames;
    md5AnimFrame_t* frames;
    uint8_t numChannels;
    md5AnimChannel_t* channels;
    int16_t frameRate;
    uint32_t numAnimatedComponents;
};

// Built by the IQM loader inside its model's block.
struct iqmAnimData_t {
    int32_t numFrames;
    int32_t numJoints;
    int32_t frameRate;
    int32_t flags; // bit 0: loops
    const int32_t* jointParents;
    const transform_t* poses; // numFrames x numJoints
    const float* bounds;      // 6 per frame, or null
    const char* name;
    const char* jointNames;
};

struct animation_t {
    char name[MAX_ANIMATION_NAME];
    animKind_t kind;
    int32_t index;
    void* data;
};

// Renderer start: the registry with only "<default animation>".
void R_InitAnimations();
int R_NumAnimations();
// A new record of kind ANIM_BAD at the next handle; null when the registry is full.
animation_t* R_AllocAnimation(const char* name);
// The handle of an animation, an MD5 file loaded on first use; 0 when there
// is none. A file that fails to parse gives a bad record's handle once, then 0.
// Drop error: a channel whose parent index is out of range.
int RE_RegisterAnimation(const char* name);
// The MD5 animation text of a fresh record (the file-reading step of
// RE_RegisterAnimation): the record's handle, its kind bad after a refusal.
int R_LoadMD5Animation(animation_t* anim, const std::string& text);
// Registers an IQM model's animation under a name; 0 on failure.
int RE_RegisterAnimationIQM(const char* name, iqmAnimData_t* data);
// A handle out of range warns and gives the default record.
animation_t* R_GetAnimationByHandle(int handle);
int RE_AnimNumFrames(int handle);
int RE_AnimFrameRate(int handle);
// "animationlist".
void R_AnimationList_f();

// ---- Skeletons ---------------------------------------------------------------

// 1 when built into the skeleton; 0 (nothing written) for a handle that
// names no loaded animation.
int RE_BuildSkeleton(refSkeleton_t* skel, int animation, int startFrame, int endFrame, float frac, bool clearOrigin);
// 1 when blended; 0 (skeleton unchanged, warning) when the bone counts differ.
int RE_BlendSkeleton(refSkeleton_t* skel, const refSkeleton_t* blend, float frac);
// 1 when model and animation fit; writes the bones' parent indexes.
int RE_CheckSkeleton(refSkeleton_t* skel, int model, int animation);
// The index of a named joint of an MD5 or IQM model (without case), or -1.
// The joint of a skeletal model named name without case, or -1 (the
// model-query table answers slot 45 through it).
int R_SkeletalBoneIndex(const model_t& model, const char* name);
// Normalised linear interpolation of two poses by frac (not clamped).
void TransLerp(const transform_t& a, const transform_t& b, float frac, transform_t& out);
// Spherical interpolation of two unit quaternions, as MD5 animations blend.
void QuatSlerp(const quat_t from, const quat_t to, float frac, quat_t out);
// The quaternion product a b (b's rotation first); out may be a or b.
void QuatMultiply(const quat_t a, const quat_t b, quat_t out);
// w of a unit quaternion stored as x, y, z: 0 past unit length, else negative.
float QuatDeriveW(const quat_t q);

// The animation and skeleton slots of the renderer's export table.
void R_SetAnimationExports(refExports_t& exports);
