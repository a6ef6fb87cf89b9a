// Encoding of a skeleton record: u32 type, u32 bone count, the two bound
// corners as six floats, float scale, then each bone's bytes as held in memory.
// Written for any record with the members type, numBones, bounds[2][3], scale
// and bones[]; the renderer's refSkeleton_t specialises SerializeTraits with it.
#pragma once

#include <cstdint>

#include "common/Serialize.h"

namespace IPC {

constexpr uint32_t MAX_SKELETON_BONES = 256;

template <typename Skeleton>
struct SkeletonTraits {
    using Bone = std::remove_extent_t<decltype(Skeleton::bones)>;
    static_assert(std::is_trivially_copyable<Bone>::value, "bones travel as their bytes");

    static void Write(Writer& w, const Skeleton& s) {
        uint32_t type = static_cast<uint32_t>(s.type);
        uint32_t numBones = static_cast<uint32_t>(s.numBones);
        w.WriteData(&type, 4);
        w.WriteData(&numBones, 4);
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < 3; i++) w.Write<float>(s.bounds[c][i]);
        w.Write<float>(s.scale);
        w.WriteData(s.bones, sizeof(Bone) * numBones);
    }
    static Skeleton Read(Reader& r) {
        Skeleton s{};
        uint32_t type = r.Read<uint32_t>();
        uint32_t numBones = r.ReadSize(sizeof(Bone));
        if (numBones > MAX_SKELETON_BONES)
            Fail("IPC: Too many bones for refSkeleton_t: %i", static_cast<int>(numBones));
        s.type = static_cast<decltype(s.type)>(type);
        s.numBones = static_cast<decltype(s.numBones)>(numBones);
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < 3; i++) s.bounds[c][i] = r.Read<float>();
        s.scale = r.Read<float>();
        r.ReadData(s.bones, sizeof(Bone) * numBones);
        return s;
    }
};

} // namespace IPC
