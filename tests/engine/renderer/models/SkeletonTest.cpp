// Skeletal animations and skeletons: the animation registry with MD5 files
// and IQM animations, "animationlist", and the poses built, blended and
// checked from them against quaternions and positions computed here.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/models/SkeletalTestSupport.h"

#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "support/Drops.h"
#include "support/IqmWriter.h"
#include "support/LogCapture.h"
#include "support/Md5Writer.h"

namespace {

using TestSupport::Md5AnimFile;

using Skeleton = SkeletalTest;

// Two channels over two frames: the root's origin x and the arm's rotation
// x and z animated; the bounds grow from frame 0 to frame 1.
Md5AnimFile TwoFrames(float q0x, float q1x) {
    Md5AnimFile a;
    // The flag bits pick which channel values are read from a frame, starting at the channel's
    // first component, and the rest keep the base pose. The root takes component 0 as its x in
    // place of 5, so its origin is (10, 6, 7) in frame 0. The arm takes components 1 and 2 as
    // rotation x and z.
    a.channels = {{"root", -1, 0x1, 0, {5, 6, 7}, {0, 0, 0}}, {"arm", 0, 0x8 | 0x20, 1, {0, 0, 4}, {0, 0, 0}}};
    using Box = std::array<std::array<float, 3>, 2>;
    // Neither box contains the other, so a union can be told from a copy of either one: together
    // they span (-3, -1, -1) to (1, 2, 5).
    a.bounds = {Box{{{-1, -1, -1}, {1, 1, 1}}}, Box{{{-3, 0, -1}, {0, 2, 5}}}};
    a.frames = {{10, q0x, 0}, {20, q1x, 0}};
    return a;
}

// Double precision keeps the expected values' own rounding well below the tolerances used for the
// engine's floats.
struct Quat {
    double x, y, z, w;
};
// The unit quaternion of (x, y, z) with the negative w MD5 files imply.
Quat FromXYZ(double x, double y, double z) {
    // When x, y and z are already longer than a unit vector, w becomes 0 instead of the root of a
    // negative number. For (0.1, 0, 0) w is -sqrt(0.99).
    double t = x * x + y * y + z * z;
    return {x, y, z, t > 1 ? 0 : -std::sqrt(1 - t)};
}
// The reference the engine's rotations are compared with. The two quaternions must be different
// rotations: for equal or opposite ones omega is 0 and the weights become 0/0.
Quat Slerp(Quat a, Quat b, double t) {
    double c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // A negative dot product means the second quaternion lies on the far side, so its weight is
    // negated and the interpolation takes the shorter arc.
    double sign = c < 0 ? -1 : 1;
    // Rounding can push the dot product of unit quaternions just above 1, where acos would return
    // NaN.
    double omega = std::acos(std::min(1.0, std::fabs(c)));
    double wa = std::sin((1 - t) * omega) / std::sin(omega), wb = sign * std::sin(t * omega) / std::sin(omega);
    return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

// Compares signs too: q and -q are the same rotation but do not pass as equal here, so
// expectations must use the sign the engine produces.
void ExpectQuat(const quat_t q, Quat e, double tolerance = 1e-5) {
    EXPECT_NEAR(q[0], e.x, tolerance);
    EXPECT_NEAR(q[1], e.y, tolerance);
    EXPECT_NEAR(q[2], e.z, tolerance);
    EXPECT_NEAR(q[3], e.w, tolerance);
}

TEST_F(Skeleton, MD5AnimationsRegisterOnceByNameWithoutCase) {
    Md5AnimFile version = TwoFrames(0, 0);
    version.version = 11;
    Md5AnimFile numbered = TwoFrames(0, 0);
    // Frames must be numbered consecutively from 0, so the second one, numbered 2, is refused
    // where 1 is expected.
    numbered.frameNumbers = {0, 2};
    Md5AnimFile shortFrame = TwoFrames(0, 0);
    shortFrame.frames[1].pop_back();
    Md5AnimFile pastComponents = TwoFrames(0, 0);
    // The arm animates two values, so starting at component 2 it would need 2 and 3, while the
    // file has only 0 to 2.
    pastComponents.channels[1].firstComponent = 2;
    std::string huge = TwoFrames(0, 0).Text();
    // Replaces the 23 characters of the whole match. The loader reads -1 as an unsigned count,
    // hence the 4294967295 in the expected warning.
    huge.replace(huge.find("numAnimatedComponents 3"), 23, "numAnimatedComponents -1");
    Files({{"anims/walk.md5anim", TwoFrames(0.1f, 0.2f).Text()},
           {"anims/huge.md5anim", huge},
           {"anims/text.md5anim", "not an animation"},
           {"anims/v11.md5anim", version.Text()},
           {"anims/numbered.md5anim", numbered.Text()},
           {"anims/short.md5anim", shortFrame.Text()},
           {"anims/past.md5anim", pastComponents.Text()}});
    int walk = RE_RegisterAnimation("anims/walk.md5anim");
    ASSERT_GT(walk, 0);
    EXPECT_EQ(RE_RegisterAnimation("ANIMS/Walk.md5anim"), walk);
    EXPECT_EQ(RE_AnimNumFrames(walk), 2);
    EXPECT_EQ(RE_AnimFrameRate(walk), 24);
    // The registry keeps the data untyped, so this cast is valid only because the handle came from
    // an MD5 file.
    const auto* data = static_cast<const md5AnimData_t*>(R_GetAnimationByHandle(walk)->data);
    EXPECT_EQ(data->numChannels, 2);
    EXPECT_EQ(data->numAnimatedComponents, 3u);
    EXPECT_STREQ(data->channels[1].name, "arm");
    // The base rotation is (0, 0, 0), which implies w = -1 rather than the usual identity's 1.
    EXPECT_FLOAT_EQ(data->channels[0].baseQuat[3], -1);
    EXPECT_FLOAT_EQ(data->frames[1].components[0], 20);

    {
        // A file that does not exist is an ordinary miss: both the first request and the repeated
        // one give 0 without a warning.
        LogCapture log;
        EXPECT_EQ(RE_RegisterAnimation("anims/missing.md5anim"), 0);
        EXPECT_EQ(RE_RegisterAnimation("anims/missing.md5anim"), 0);
        EXPECT_EQ(log.Text(), "");
    }
    const struct {
        const char* name;
        std::vector<std::string> warnings;
    } refused[] = {
        {"anims/text.md5anim",
         {"RE_RegisterAnimation: unknown fileid for 'anims/text.md5anim'", "couldn't load 'anims/text.md5anim'"}},
        {"anims/v11.md5anim", {"RE_RegisterAnimation: 'anims/v11.md5anim' has wrong version (11 should be 10)"}},
        {"anims/numbered.md5anim", {"RE_RegisterAnimation: expected '1' found '2' in model 'anims/numbered.md5anim'"}},
        {"anims/short.md5anim", {"frame 1 of 'anims/short.md5anim' has fewer than 3 components"}},
        {"anims/past.md5anim", {"channel 'arm' with components past numAnimatedComponents 3"}},
        // A count no text holds is refused when the text ends, not allocated first.
        {"anims/huge.md5anim", {"frame 0 of 'anims/huge.md5anim' has fewer than 4294967295 components"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // A file that exists but is refused still yields a positive handle on the first request,
        // so a positive handle alone does not prove that loading worked. The frame count of 0
        // shows the failure, and later requests for the same name return 0.
        int handle = RE_RegisterAnimation(c.name);
        EXPECT_GT(handle, 0);
        for (const std::string& w : c.warnings) EXPECT_TRUE(log.Has(w)) << log.Text();
        EXPECT_EQ(RE_AnimNumFrames(handle), 0);
        EXPECT_EQ(RE_RegisterAnimation(c.name), 0);
    }
}

TEST_F(Skeleton, MD5AnimationBadParentIsADrop) {
    Md5AnimFile a = TwoFrames(0, 0);
    // With two channels the valid parents end at 1, so 2 is the first index past the end.
    a.channels[0].parent = 2;
    Files({{"anims/bad.md5anim", a.Text()}});
    EXPECT_EQ(TestSupport::DropMessage([] { RE_RegisterAnimation("anims/bad.md5anim"); }),
              "RE_RegisterAnimation: 'anims/bad.md5anim' has channel 'root' with bad parent index 2 while numBones is 2");
    // Half read, it is never handed out as an animation.
    EXPECT_EQ(RE_RegisterAnimation("anims/bad.md5anim"), 0);
}

TEST_F(Skeleton, RegistryNamesCountsAndList) {
    // 63 characters is the longest accepted name; one more is refused with a warning.
    std::string longest(63, 'a');
    EXPECT_EQ(RE_RegisterAnimation(""), 0);
    {
        LogCapture log;
        EXPECT_EQ(RE_RegisterAnimation((longest + "a").c_str()), 0);
        EXPECT_TRUE(log.Has("Animation name exceeds MAX_QPATH"));
    }
    iqmAnimData_t anim{};
    anim.numFrames = 3;
    // The first handle given out after a reset is 1, because entry 0 is the default animation.
    EXPECT_EQ(RE_RegisterAnimationIQM(longest.c_str(), &anim), 1);
    // Asked before its model is loaded, an IQM animation stays unavailable.
    EXPECT_EQ(RE_RegisterAnimation("models/m.iqm:idle"), 0);
    // The failed lookup above has already claimed the name, so registering the real data under it
    // afterwards does not bring it to life.
    EXPECT_EQ(RE_RegisterAnimationIQM("models/m.iqm:idle", &anim), 0);
    // Starts from the current count, which includes the default animation and the names registered
    // above, and fills the registry to its limit with distinct names.
    for (int i = R_NumAnimations(); i < MAX_ANIMATIONS; i++)
        ASSERT_GT(RE_RegisterAnimationIQM(("a" + std::to_string(i)).c_str(), &anim), 0);
    {
        LogCapture log;
        EXPECT_EQ(RE_RegisterAnimationIQM("one more", &anim), 0);
        EXPECT_TRUE(log.Has("RE_RegisterAnimationIQM: R_AllocAnimation() failed for 'one more'"));
        // A full registry refuses only new names; one already registered is still found.
        EXPECT_EQ(RE_RegisterAnimation(longest.c_str()), 1);
    }
    {
        // Handles run from 0 to MAX_ANIMATIONS - 1, so the limit itself is the first bad one. It
        // warns and reports 0 frames instead of reading past the table.
        LogCapture log;
        EXPECT_EQ(RE_AnimNumFrames(MAX_ANIMATIONS), 0);
        EXPECT_TRUE(log.Has("R_GetAnimationByHandle: index=4096 out of range"));
    }
    // Initialising again empties the full registry down to the default animation, which is the
    // single entry the list then counts.
    R_InitAnimations();
    LogCapture log;
    R_AnimationList_f();
    EXPECT_TRUE(log.Has("'<default animation>'\n       1 : Total animations\n")) << log.Text();
}

TEST_F(Skeleton, MD5BuildInterpolatesOriginsAndSlerpsRotations) {
    Files({{"anims/walk.md5anim", TwoFrames(0.1f, 0.7f).Text()}});
    int walk = RE_RegisterAnimation("anims/walk.md5anim");
    ASSERT_GT(walk, 0);
    const Quat q0 = FromXYZ(0.1, 0, 0), q1 = FromXYZ(0.7, 0, 0);
    // Both lengths are 1 up to rounding; dividing by them keeps that rounding out of the expected
    // values.
    const double n0 = std::sqrt(q0.x * q0.x + q0.w * q0.w), n1 = std::sqrt(q1.x * q1.x + q1.w * q1.w);
    const Quat u0 = {q0.x / n0, 0, 0, q0.w / n0}, u1 = {q1.x / n1, 0, 0, q1.w / n1};
    // The fraction is not clamped for origins: 1.5 extrapolates the root to 10 + 1.5 * 10 = 25.
    // The rotation stops at the second frame's.
    const struct {
        float frac;
        float rootX;
        Quat arm;
    } cases[] = {
        {0, 10, u0}, {1, 20, u1}, {1.5f, 25, u1}, {0.25f, 12.5f, Slerp(u0, u1, 0.25)}, {0.5f, 15, Slerp(u0, u1, 0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frac);
        refSkeleton_t skel{};
        ASSERT_EQ(RE_BuildSkeleton(&skel, walk, 0, 1, c.frac, false), 1);
        EXPECT_EQ(skel.type, SKEL_RELATIVE);
        EXPECT_EQ(skel.numBones, 2);
        const refBone_t* bones = R_SkeletonBones(&skel);
        EXPECT_EQ(bones[0].parentIndex, -1);
        EXPECT_EQ(bones[1].parentIndex, 0);
        EXPECT_NEAR(bones[0].t.trans[0], c.rootX, 1e-4);
        EXPECT_FLOAT_EQ(bones[0].t.trans[1], 6);
        // The root has no animated rotation, so it keeps the base quaternion with its implied w of
        // -1.
        ExpectQuat(bones[0].t.rot, {0, 0, 0, -1});
        ExpectQuat(bones[1].t.rot, c.arm);
        EXPECT_FLOAT_EQ(bones[1].t.trans[2], 4);
        EXPECT_FLOAT_EQ(bones[1].t.scale, 1);
        // The union of both frames' boxes.
        EXPECT_FLOAT_EQ(skel.bounds[0][0], -3);
        EXPECT_FLOAT_EQ(skel.bounds[0][1], -1);
        EXPECT_FLOAT_EQ(skel.bounds[1][2], 5);
    }
    // The clear-origin flag moves the root to 0 and the box by minus its origin.
    refSkeleton_t skel{};
    // At 0.5 the root's origin is (15, 6, 7). Only the root is cleared: the arm's origin is
    // relative to its parent and stays 4.
    ASSERT_EQ(RE_BuildSkeleton(&skel, walk, 0, 1, 0.5f, true), 1);
    const refBone_t* bones = R_SkeletonBones(&skel);
    EXPECT_FLOAT_EQ(bones[0].t.trans[0], 0);
    EXPECT_FLOAT_EQ(bones[1].t.trans[2], 4);
    EXPECT_FLOAT_EQ(skel.bounds[0][0], -3 - 15);
    EXPECT_FLOAT_EQ(skel.bounds[1][1], 2 - 6);
    // Frames are clamped: -5 and 1000 are frames 0 and 1.
    ASSERT_EQ(RE_BuildSkeleton(&skel, walk, -5, 1000, 0, false), 1);
    EXPECT_FLOAT_EQ(R_SkeletonBones(&skel)[0].t.trans[0], 10);
    ASSERT_EQ(RE_BuildSkeleton(&skel, walk, 1000, 1000, 0, false), 1);
    EXPECT_FLOAT_EQ(R_SkeletonBones(&skel)[0].t.trans[0], 20);
}

TEST_F(Skeleton, SlerpOfOppositeQuaternionsKeepsTheFirst) {
    // The dot product is -0.36 - 0.64 = -1, so both name the same rotation and the angle between
    // them is 0. Plain sine weights would divide by zero there; the result has to stay finite and
    // keep the first one's sign.
    const quat_t q = {0.6f, 0, 0, 0.8f}, minus = {-0.6f, 0, 0, -0.8f};
    for (float frac : {0.1f, 0.5f, 0.9f}) {
        quat_t out;
        QuatSlerp(q, minus, frac, out);
        ExpectQuat(out, {0.6, 0, 0, 0.8});
    }
}

// An IQM animation of one joint over ten frames: translation x = frame number.
struct TenFrames {
    // The animation below holds pointers into these members, so the object must outlive every use
    // of its registered handle, and a copy would still point into the original.
    std::vector<transform_t> poses = std::vector<transform_t>(10);
    std::vector<float> bounds = std::vector<float>(60);
    int32_t parents[1] = {-1};
    iqmAnimData_t anim{};
    explicit TenFrames(int flags) {
        for (int f = 0; f < 10; f++) {
            poses[f] = {{0, 0, 0, 1}, {static_cast<float>(f), 0, 0}, 1};
            for (int k = 0; k < 3; k++) {
                // Each frame has six floats, the minimums and then the maximums: frame f spans -f
                // to f on every axis.
                bounds[6 * f + k] = -static_cast<float>(f);
                bounds[6 * f + 3 + k] = static_cast<float>(f);
            }
        }
        // Frame 3 turned a quarter about z.
        poses[3].rot[2] = std::sqrt(0.5f);
        poses[3].rot[3] = std::sqrt(0.5f);
        anim = {10, 1, 15, flags, parents, poses.data(), bounds.data(), "ten", "root\0"};
    }
};

TEST_F(Skeleton, IQMBuildSelectsFramesAndLerpsPoses) {
    // Flag 0 clamps frame numbers to the range, flag 1 wraps them around.
    TenFrames once(0), loop(1);
    int onceHandle = RE_RegisterAnimationIQM("once", &once.anim);
    int loopHandle = RE_RegisterAnimationIQM("loop", &loop.anim);
    // Clamped, -5 and 1000 become frames 0 and 9. Looped over ten frames, 12 and 13 become 2 and
    // 3, and -1 becomes 9.
    const struct {
        int handle, start, end;
        float frac;
        float x;
    } cases[] = {
        {onceHandle, -5, 1000, 0, 0}, {onceHandle, -5, 1000, 1, 9}, {loopHandle, 12, 13, 0, 2},
        {loopHandle, 12, 13, 1, 3},   {loopHandle, 1, 2, 0.25f, 1.25f}, {loopHandle, -1, -1, 0, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        refSkeleton_t skel{};
        // The clear-origin flag is set here, yet the joint keeps its translation: unlike for MD5
        // animations, the root is not moved to 0.
        ASSERT_EQ(RE_BuildSkeleton(&skel, c.handle, c.start, c.end, c.frac, true), 1);
        EXPECT_EQ(skel.numBones, 1);
        EXPECT_NEAR(R_SkeletonBones(&skel)[0].t.trans[0], c.x, 1e-5);
    }
    // Halfway between frame 2 (identity) and frame 3 (a quarter turn): an eighth turn.
    refSkeleton_t skel{};
    ASSERT_EQ(RE_BuildSkeleton(&skel, loopHandle, 2, 3, 0.5f, false), 1);
    ExpectQuat(R_SkeletonBones(&skel)[0].t.rot, {0, 0, std::sin(M_PI / 8), std::cos(M_PI / 8)});
    // The union of the boxes of frames 2 and 3, which is the larger one of frame 3.
    EXPECT_FLOAT_EQ(skel.bounds[0][0], -3);
    EXPECT_FLOAT_EQ(skel.bounds[1][0], 3);
    // A bad handle writes nothing.
    refSkeleton_t untouched{};
    // A marker value: it must survive both failed builds.
    untouched.numBones = 7;
    EXPECT_EQ(RE_BuildSkeleton(&untouched, 0, 0, 1, 0.5f, false), 0);
    LogCapture log;
    EXPECT_EQ(RE_BuildSkeleton(&untouched, 99, 0, 1, 0.5f, false), 0);
    EXPECT_TRUE(log.Has("R_GetAnimationByHandle: index=99 out of range"));
    EXPECT_EQ(untouched.numBones, 7);
}

TEST_F(Skeleton, BlendLerpsEveryBoneTowardsTheOther) {
    refSkeleton_t a{}, b{};
    a.numBones = b.numBones = 2;
    refBone_t* ab = R_SkeletonBones(&a);
    refBone_t* bb = R_SkeletonBones(&b);
    const float h = std::sqrt(0.5f);
    ab[0].t = {{0, 0, 0, 1}, {0, 0, 0}, 1};
    bb[0].t = {{0, 0, h, h}, {4, 0, 0}, 3};
    ab[1].t = {{0, 0, 0, 1}, {1, 1, 1}, 1};
    // The same rotation as the identity in the other skeleton, with the opposite sign.
    bb[1].t = {{0, 0, 0, -1}, {1, 1, 1}, 1};
    ab[1].parentIndex = 0;
    VectorSet(a.bounds[0], -1, -1, -1);
    VectorSet(a.bounds[1], 1, 1, 1);
    VectorSet(b.bounds[0], 0, -5, 0);
    VectorSet(b.bounds[1], 2, 0, 0);
    // The result is written into the first skeleton, which is why the checks below read its bones
    // and bounds. Halfway, x goes from 0 to 4 as 2 and the scale from 1 to 3 as 2.
    ASSERT_EQ(RE_BlendSkeleton(&a, &b, 0.5f), 1);
    ExpectQuat(ab[0].t.rot, {0, 0, std::sin(M_PI / 8), std::cos(M_PI / 8)});
    EXPECT_FLOAT_EQ(ab[0].t.trans[0], 2);
    EXPECT_FLOAT_EQ(ab[0].t.scale, 2);
    // -q is q: the short way is taken.
    ExpectQuat(ab[1].t.rot, {0, 0, 0, 1});
    EXPECT_EQ(ab[1].parentIndex, 0);
    // Bounds are joined, not interpolated: the lower y is the smaller of -1 and -5, the upper x
    // the larger of 1 and 2.
    EXPECT_FLOAT_EQ(a.bounds[0][1], -5);
    EXPECT_FLOAT_EQ(a.bounds[1][0], 2);
    b.numBones = 31;
    a.numBones = 30;
    LogCapture log;
    EXPECT_EQ(RE_BlendSkeleton(&a, &b, 0.5f), 0);
    EXPECT_TRUE(log.Has("RE_BlendSkeleton: different number of bones 30 != 31"));
}

TEST_F(Skeleton, CheckFitsModelsToAnimationsAndCopiesParents) {
    TestSupport::Md5MeshFile mesh = TestSupport::Md5Triangle();
    // Gives the mesh the same two bones, by name and parent, as the walk animation.
    mesh.joints.push_back({"arm", 0});
    Md5AnimFile renamed = TwoFrames(0, 0);
    renamed.channels[1].name = "leg";
    Md5AnimFile single = TwoFrames(0, 0);
    single.channels.pop_back();
    // With its flags cleared, the remaining root channel reads nothing from the frames, so the
    // bone count is the only mismatch with the model.
    single.channels[0].flags = 0;
    TestSupport::IqmFile iqm = TestSupport::IqmTriangle();
    iqm.anims = {{"idle", 0, 1}};
    iqm.poses.resize(1);
    iqm.frames = {{}};
    Files({{"models/a.md5mesh", mesh.Text()},
           {"models/m.iqm", iqm.Bytes()},
           {"anims/walk.md5anim", TwoFrames(0, 0).Text()},
           {"anims/leg.md5anim", renamed.Text()},
           {"anims/single.md5anim", single.Text()}});
    int model = RE_RegisterModel("models/a.md5mesh");
    int iqmModel = RE_RegisterModel("models/m.iqm");
    ASSERT_GT(model, 0);
    ASSERT_GT(iqmModel, 0);
    int walk = RE_RegisterAnimation("anims/walk.md5anim");
    // Must come after its model is registered: loading the model is what supplies the animation,
    // and a name asked for too early stays unavailable.
    int idle = RE_RegisterAnimation("models/m.iqm:idle");
    ASSERT_GT(idle, 0);
    refSkeleton_t skel{};
    // A wrong parent is planted so that the check is seen to overwrite it with the model's 0.
    R_SkeletonBones(&skel)[1].parentIndex = 9;
    EXPECT_EQ(RE_CheckSkeleton(&skel, model, walk), 1);
    EXPECT_EQ(R_SkeletonBones(&skel)[0].parentIndex, -1);
    EXPECT_EQ(R_SkeletonBones(&skel)[1].parentIndex, 0);
    EXPECT_EQ(RE_CheckSkeleton(&skel, iqmModel, idle), 1);
    // The handles are registered while the table is built, before any log capture starts, so only
    // messages from the check itself are compared.
    const struct {
        int model, anim;
        std::string warning;
    } refused[] = {
        {model, RE_RegisterAnimation("anims/leg.md5anim"), ""},
        {model, RE_RegisterAnimation("anims/single.md5anim"),
         "RE_CheckSkeleton: model 'models/a.md5mesh' has different number of bones than animation "
         "'anims/single.md5anim': 2 != 1"},
        {model, idle, Str::Format("RE_BuildSkeleton: bad animation 'models/m.iqm:idle' with handle %i", idle)},
        {iqmModel, walk, "R_IQMCheckSkeleton: bad animation"},
        {0, walk, "RE_CheckSkeleton: '' is not a skeletal model"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.warning);
        LogCapture log;
        EXPECT_EQ(RE_CheckSkeleton(&skel, c.model, c.anim), 0);
        // Bones that differ only in name are refused silently, so an empty warning here demands an
        // empty log.
        if (c.warning.empty())
            EXPECT_EQ(log.Text(), "");
        else
            EXPECT_TRUE(log.Has(c.warning)) << log.Text();
    }
}

} // namespace
