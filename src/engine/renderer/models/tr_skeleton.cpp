// Skeletons: poses built from an animation between two frames, blended
// towards another pose, and checked against a model; the bone index query.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/shared/tr_types.h"
#include "engine/renderer/shared/tr_types.h"

namespace {

// Produces and combines skeleton poses, each a list of bones with a rotation, translation, scale
// and parent. RE_BuildSkeleton samples an animation between two frames into a pose relative to
// parent bones, through BuildMD5 or BuildIQM by the animation's kind. RE_BlendSkeleton then moves
// one pose towards another in place. RE_CheckSkeleton compares a model with an animation joint by
// joint and also writes the model's parent indexes into the skeleton. Failures return 0, and the
// functions put into the export table turn that into false.
void Copy4(const float* in, float* out) {
    for (int k = 0; k < 4; k++) out[k] = in[k];
}

float Dot4(const quat_t a, const quat_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// With last 9, frame 12 gives 9 and frame -3 gives 0.
int ClampFrame(int frame, int last) { return std::max(0, std::min(frame, last)); }

// A looping frame number wrapped into the animation; negative numbers wrap
// backwards rather than reading before the poses.
int WrapFrame(int frame, int count) {
    // The remainder keeps the sign of the frame in C++: with 10 frames, -1 % 10 is -1 and becomes
    // 9, while 12 becomes 2. count must be above zero, which BuildIQM checks first.
    int f = frame % count;
    return f < 0 ? f + count : f;
}

// Grows the first box in place until it also encloses the second.
void ExpandBounds(vec3_t mins, vec3_t maxs, const float* otherMins, const float* otherMaxs) {
    for (int k = 0; k < 3; k++) {
        mins[k] = std::min(mins[k], otherMins[k]);
        maxs[k] = std::max(maxs[k], otherMaxs[k]);
    }
}

int BuildMD5(refSkeleton_t* skel, const md5AnimData_t& anim, int startFrame, int endFrame, float frac,
             bool clearOrigin) {
    // An animation without frames has no pose to give.
    if (anim.numFrames == 0) return 0;
    int last = anim.numFrames - 1;
    const md5AnimFrame_t& start = anim.frames[ClampFrame(startFrame, last)];
    const md5AnimFrame_t& end = anim.frames[ClampFrame(endFrame, last)];
    // The box encloses both frames whatever frac is, so it can be larger than the blended pose
    // needs.
    VectorCopy(start.bounds[0], skel->bounds[0]);
    VectorCopy(start.bounds[1], skel->bounds[1]);
    ExpandBounds(skel->bounds[0], skel->bounds[1], end.bounds[0], end.bounds[1]);
    refBone_t* bones = R_SkeletonBones(skel);
    for (int i = 0; i < anim.numChannels; i++) {
        const md5AnimChannel_t& c = anim.channels[i];
        vec3_t origin;
        // A channel starts from its base pose; the flagged components below replace parts of it,
        // and the rest is the same in both frames.
        VectorCopy(c.baseOrigin, origin);
        quat_t q1, q2;
        Copy4(c.baseQuat, q1);
        Copy4(c.baseQuat, q2);
        int k = 0;
        // Bits 0 to 2 stand for the origin's x, y and z, bits 3 to 5 for the rotation's. Frames
        // store just the flagged components, packed together, so k advances on set bits alone.
        // Flags 37 (bits 0, 2 and 5) read firstComponent + 0 into origin x, + 1 into origin z and
        // + 2 into rotation z.
        for (int bit = 0; bit < 6; bit++) {
            if (!(c.componentFlags & (1 << bit))) continue;
            int component = c.firstComponent + k++;
            float s = start.components[component], e = end.components[component];
            if (bit < 3) {
                // The origin is blended right here, while the two rotations are kept apart for the
                // slerp below.
                origin[bit] = s + (e - s) * frac;
            } else {
                q1[bit - 3] = s;
                q2[bit - 3] = e;
            }
        }
        // The fourth component must be derived again, because the base value no longer matches
        // once x, y or z has been replaced.
        q1[3] = QuatDeriveW(q1);
        q2[3] = QuatDeriveW(q2);
        QuatNormalize(q1);
        QuatNormalize(q2);
        refBone_t& bone = bones[i];
        bone.parentIndex = c.parentIndex;
        QuatSlerp(q1, q2, frac, bone.t.rot);
        bone.t.scale = 1.0f;
        // For a bone without a parent, clearOrigin drops the movement of the animation. The bounds
        // are shifted by the same origin so that they still surround the pose; an origin at x = 10
        // turns a box from 5 to 15 into -5 to 5.
        if (c.parentIndex < 0 && clearOrigin) {
            VectorClear(bone.t.trans);
            VectorSubtract(skel->bounds[0], origin, skel->bounds[0]);
            VectorSubtract(skel->bounds[1], origin, skel->bounds[1]);
        } else {
            VectorCopy(origin, bone.t.trans);
        }
    }
    skel->numBones = anim.numChannels;
    // The transforms are relative to the parent bone, not yet in model space.
    skel->type = SKEL_RELATIVE;
    return 1;
}

int BuildIQM(refSkeleton_t* skel, const iqmAnimData_t& anim, int startFrame, int endFrame, float frac) {
    if (anim.numFrames <= 0 || !anim.poses) return 0;
    // A skeleton has room for 256 bones; a larger joint set is refused whole.
    if (anim.numJoints > MAX_BONES || anim.numJoints < 0) {
        Log::Warn("RE_BuildSkeleton: '%s' has more than %i bones (%i)", anim.name ? anim.name : "", MAX_BONES,
                  anim.numJoints);
        return 0;
    }
    int start, end;
    // The flag picks between wrapping and holding at the ends: in an animation of 10 frames, frame
    // 12 is read as 2 when wrapped and as 9 when clamped.
    if (anim.flags & 1) {
        start = WrapFrame(startFrame, anim.numFrames);
        end = WrapFrame(endFrame, anim.numFrames);
    } else {
        start = ClampFrame(startFrame, anim.numFrames - 1);
        end = ClampFrame(endFrame, anim.numFrames - 1);
    }
    if (anim.bounds) {
        // Each frame has six floats, the minimum corner followed by the maximum corner.
        const float* a = anim.bounds + 6 * start;
        const float* b = anim.bounds + 6 * end;
        VectorCopy(a, skel->bounds[0]);
        VectorCopy(a + 3, skel->bounds[1]);
        ExpandBounds(skel->bounds[0], skel->bounds[1], b, b + 3);
    } else {
        // Without per-frame bounds the pose claims no box of its own.
        VectorClear(skel->bounds[0]);
        VectorClear(skel->bounds[1]);
    }
    refBone_t* bones = R_SkeletonBones(skel);
    // Poses lie frame after frame with numJoints transforms each; with 50 joints, frame 3 starts
    // at entry 150. The cast comes before the product so that it is not worked out in int.
    const transform_t* a = anim.poses + static_cast<size_t>(start) * anim.numJoints;
    const transform_t* b = anim.poses + static_cast<size_t>(end) * anim.numJoints;
    for (int j = 0; j < anim.numJoints; j++) {
        TransLerp(a[j], b[j], frac, bones[j].t);
        bones[j].parentIndex = static_cast<int16_t>(anim.jointParents[j]);
    }
    skel->numBones = static_cast<uint16_t>(anim.numJoints);
    skel->type = SKEL_RELATIVE;
    return 1;
}

// Both joint counts are settled before the first bone is written, since the skeleton has room for
// MAX_BONES. A match leaves the model's parent indexes in skel.
int CheckIQM(refSkeleton_t* skel, const model_t* model, const iqmModel_t& iqm, const animation_t* anim) {
    if (iqm.numJoints <= 0) {
        Log::Warn("R_IQMCheckSkeleton: '%s' has no bones", model->name);
        return 0;
    }
    if (iqm.numJoints > MAX_BONES) {
        Log::Warn("RE_CheckSkeleton: '%s' has more than %i bones (%i)", model->name, MAX_BONES, iqm.numJoints);
        return 0;
    }
    if (anim->kind != ANIM_IQM || !anim->data) {
        Log::Warn("R_IQMCheckSkeleton: bad animation");
        return 0;
    }
    const auto* data = static_cast<const iqmAnimData_t*>(anim->data);
    refBone_t* bones = R_SkeletonBones(skel);
    // When model and animation point to the same name block the names need no comparison, and the
    // parents are copied straight away at the end.
    if (data->jointNames != iqm.jointNames) {
        if (data->numJoints != iqm.numJoints) {
            Log::Warn("R_IQMCheckSkeleton: model '%s' has different number of bones than animation '%s': %d != %d",
                      model->name, data->name ? data->name : "", iqm.numJoints, data->numJoints);
            return 0;
        }
        const char* modelName = iqm.jointNames;
        const char* animName = data->jointNames;
        for (int j = 0; j < iqm.numJoints; j++) {
            // A differing name returns 0 without a warning, and the parents of the joints before
            // it have already been written.
            if (Q_stricmp(modelName, animName)) return 0;
            bones[j].parentIndex = static_cast<int16_t>(iqm.jointParents[j]);
            // The names are packed one after another, each closed by a zero byte, so the step is
            // the length plus one: 4 bytes for "hip".
            modelName += strlen(modelName) + 1;
            animName += strlen(animName) + 1;
        }
        return 1;
    }
    for (int j = 0; j < iqm.numJoints; j++) bones[j].parentIndex = static_cast<int16_t>(iqm.jointParents[j]);
    return 1;
}

int CheckMD5(refSkeleton_t* skel, const model_t* model, const md5Model_t& md5, const animation_t* anim, int handle) {
    if (md5.numJoints == 0) {
        Log::Warn("RE_CheckSkeleton: '%s' has no bones", model->name);
        return 0;
    }
    if (md5.numJoints > MAX_BONES) {
        Log::Warn("RE_CheckSkeleton: '%s' has more than %i bones (%i)", model->name, MAX_BONES,
                  static_cast<int>(md5.numJoints));
        return 0;
    }
    if (anim->kind != ANIM_MD5 || !anim->data) {
        Log::Warn("RE_BuildSkeleton: bad animation '%s' with handle %i", anim->name, handle);
        return 0;
    }
    const auto* data = static_cast<const md5AnimData_t*>(anim->data);
    // The loop below indexes the animation's channels by joint number, so the counts must agree
    // first.
    if (md5.numJoints != data->numChannels) {
        Log::Warn("RE_CheckSkeleton: model '%s' has different number of bones than animation '%s': %d != %d",
                  model->name, anim->name, static_cast<int>(md5.numJoints), static_cast<int>(data->numChannels));
        return 0;
    }
    refBone_t* bones = R_SkeletonBones(skel);
    for (int i = 0; i < md5.numJoints; i++) {
        // Joints are compared by position and without case; the same names in another order do not
        // match. As in CheckIQM, the refusal gives no warning.
        if (Q_stricmp(md5.joints[i].name, data->channels[i].name)) return 0;
        bones[i].parentIndex = md5.joints[i].parentIndex;
    }
    return 1;
}

} // namespace

// The skeleton keeps its bones as raw bytes, and this views them as bone records. The result
// points into the skeleton itself, so writes through it change the pose.
refBone_t* R_SkeletonBones(refSkeleton_t* skeleton) { return reinterpret_cast<refBone_t*>(skeleton->bones); }
const refBone_t* R_SkeletonBones(const refSkeleton_t* skeleton) {
    return reinterpret_cast<const refBone_t*>(skeleton->bones);
}

void QuatMultiply(const quat_t a, const quat_t b, quat_t out) {
    // The result is gathered in r first, so out may be the same array as a or b.
    quat_t r;
    r[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    r[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    r[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    r[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    for (int k = 0; k < 4; k++) out[k] = r[k];
}

void QuatSlerp(const quat_t from, const quat_t to, float frac, quat_t out) {
    // Outside 0 to 1 the nearer end is copied unchanged, and equal rotations skip the arithmetic.
    if (frac <= 0 || (from[0] == to[0] && from[1] == to[1] && from[2] == to[2] && from[3] == to[3])) {
        Copy4(from, out);
        return;
    }
    if (frac >= 1) {
        Copy4(to, out);
        return;
    }
    float c = Dot4(from, to);
    float w1 = 1 - frac, w2 = frac;
    // For rotations almost alike, the sine of the angle comes close to zero and dividing by it
    // would be unstable, so the plain linear weights are kept. At a right angle (c = 0) and frac
    // 0.5, both weights are sin(45 degrees), about 0.707.
    if (std::fabs(c) < 0.999999f) {
        float s = std::sqrt(1 - c * c);
        float omega = std::atan2(s, std::fabs(c));
        float inv = 1 / s;
        w1 = std::sin((1 - frac) * omega) * inv;
        w2 = std::sin(frac * omega) * inv;
    }
    // A quaternion and its negative are the same rotation. Turning the second weight around,
    // together with the absolute cosine above, takes the shorter way.
    if (c < 0) w2 = -w2;
    for (int k = 0; k < 4; k++) out[k] = w1 * from[k] + w2 * to[k];
}

// The rotation is blended linearly and then normalized, which is cheaper than QuatSlerp but does
// not turn at an even speed. Results are held in locals until the end because RE_BlendSkeleton
// passes the same transform as a and out.
void TransLerp(const transform_t& a, const transform_t& b, float frac, transform_t& out) {
    quat_t r;
    for (int k = 0; k < 4; k++) r[k] = (1 - frac) * a.rot[k];
    // The sign bit, so that a negative zero takes the short way too.
    float sign = std::signbit(Dot4(b.rot, r)) ? -1.0f : 1.0f;
    for (int k = 0; k < 4; k++) r[k] += sign * frac * b.rot[k];
    // The weighted sum of two different unit quaternions is shorter than 1, so it is brought back
    // to unit length.
    QuatNormalize(r);
    vec3_t trans;
    for (int k = 0; k < 3; k++) trans[k] = (1 - frac) * a.trans[k] + frac * b.trans[k];
    float scale = (1 - frac) * a.scale + frac * b.scale;
    Copy4(r, out.rot);
    VectorCopy(trans, out.trans);
    out.scale = scale;
}

// clearOrigin reaches MD5 animations only; BuildIQM keeps the root's translation. An animation
// without data or of another kind gives 0 and leaves skel untouched.
int RE_BuildSkeleton(refSkeleton_t* skel, int handle, int startFrame, int endFrame, float frac, bool clearOrigin) {
    const animation_t* anim = R_GetAnimationByHandle(handle);
    if (!anim->data) return 0;
    if (anim->kind == ANIM_MD5)
        return BuildMD5(skel, *static_cast<const md5AnimData_t*>(anim->data), startFrame, endFrame, frac, clearOrigin);
    if (anim->kind == ANIM_IQM)
        return BuildIQM(skel, *static_cast<const iqmAnimData_t*>(anim->data), startFrame, endFrame, frac);
    return 0;
}

// A frac of 0 keeps the pose of skel and 1 gives that of blend. Parents, type and bone count stay
// those of skel, so both poses should come from the same joint set.
int RE_BlendSkeleton(refSkeleton_t* skel, const refSkeleton_t* blend, float frac) {
    if (skel->numBones != blend->numBones) {
        Log::Warn("RE_BlendSkeleton: different number of bones %d != %d", static_cast<int>(skel->numBones),
                  static_cast<int>(blend->numBones));
        return 0;
    }
    // Wire skeletons may claim more bones than the record holds.
    int count = std::min<int>(skel->numBones, MAX_BONES);
    refBone_t* bones = R_SkeletonBones(skel);
    const refBone_t* other = R_SkeletonBones(blend);
    for (int i = 0; i < count; i++) TransLerp(bones[i].t, other[i].t, frac, bones[i].t);
    // The bounds become the union of both boxes for any frac, even 0.
    ExpandBounds(skel->bounds[0], skel->bounds[1], blend->bounds[0], blend->bounds[1]);
    return 1;
}

// Besides answering yes or no, this changes skel: the model's parent indexes replace those in its
// bones.
int RE_CheckSkeleton(refSkeleton_t* skel, int modelHandle, int animHandle) {
    const model_t* model = R_GetModelByHandle(modelHandle);
    const animation_t* anim = R_GetAnimationByHandle(animHandle);
    if (model->type == MODEL_IQM && model->data[0])
        return CheckIQM(skel, model, *static_cast<const iqmModel_t*>(model->data[0]), anim);
    if (model->type == MODEL_MD5 && model->data[0])
        return CheckMD5(skel, model, *static_cast<const md5Model_t*>(model->data[0]), anim, animHandle);
    Log::Warn("RE_CheckSkeleton: '%s' is not a skeletal model", model->name);
    return 0;
}

int R_SkeletalBoneIndex(const model_t& model, const char* name) {
    if (!model.data[0]) return -1;
    if (model.type == MODEL_MD5) {
        const auto* md5 = static_cast<const md5Model_t*>(model.data[0]);
        for (int i = 0; i < md5->numJoints; i++)
            if (!Q_stricmp(md5->joints[i].name, name)) return i;
        return -1;
    }
    if (model.type == MODEL_IQM) {
        const auto* iqm = static_cast<const iqmModel_t*>(model.data[0]);
        const char* joint = iqm->jointNames;
        for (int i = 0; i < iqm->numJoints; i++) {
            if (!Q_stricmp(joint, name)) return i;
            // Packed names can be found only by walking over every one before them, so the pointer
            // and i must advance together.
            joint += strlen(joint) + 1;
        }
    }
    return -1;
}

void R_SetAnimationExports(refExports_t& exports) {
    exports.RegisterAnimation = &RE_RegisterAnimation;
    // The functions behind these entries return int, so each wrapper turns a nonzero result into
    // true.
    exports.CheckSkeleton = [](refSkeleton_t* skel, qhandle_t model, qhandle_t anim) {
        return RE_CheckSkeleton(skel, model, anim) != 0;
    };
    exports.BuildSkeleton = [](refSkeleton_t* skel, qhandle_t anim, int start, int end, float frac, bool clear) {
        return RE_BuildSkeleton(skel, anim, start, end, frac, clear) != 0;
    };
    exports.BlendSkeleton = [](refSkeleton_t* skel, const refSkeleton_t* other, float frac) {
        return RE_BlendSkeleton(skel, other, frac) != 0;
    };
    exports.AnimFrameRate = &RE_AnimFrameRate;
    exports.AnimNumFrames = &RE_AnimNumFrames;
}
