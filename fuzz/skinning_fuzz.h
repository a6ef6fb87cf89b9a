// Shared set-up of the skeletal model fuzz targets: a hunk, spaced drops, a
// quiet logger, and a tessellator writing into arrays of the target's own,
// so that CPU skinning runs without a GL context.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/backend/tr_backend.h"

namespace SkinningFuzz {

inline int64_t SpacedClock() {
    static int64_t now = 0;
    return now += 1000000000LL;
}

struct Setup {
    std::vector<unsigned char> hunk = std::vector<unsigned char>(256u << 20);
    std::vector<shaderVertex_t> verts = std::vector<shaderVertex_t>(SHADER_MAX_VERTEXES);
    std::vector<uint32_t> indexes = std::vector<uint32_t>(SHADER_MAX_INDEXES);
    trRefEntity_t entity{};
    Setup() {
        Sys::SetDropClock(&SpacedClock);
        Hunk::UseBlock(hunk.data(), hunk.size());
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        backEnd.currentEntity = &entity;
    }
    // Every frame: an empty batch and the entity posed by skel (absolute).
    void Begin(const refSkeleton_t* skel) {
        tess.verts = verts.data();
        tess.indexes = indexes.data();
        tess.numVertexes = tess.numIndexes = 0;
        tess.skipTangentSpaces = false;
        entity.e.skeleton = skel ? *skel : refSkeleton_t{};
        entity.e.skeleton.type = skel ? SKEL_ABSOLUTE : SKEL_NONE;
        entity.e.skeleton.scale = 1;
    }
};

// Draws a surface record on the CPU into the batch, as the back end would.
inline void Draw(const int32_t* surface) {
    try {
        Tess_Surface(surface);
    } catch (const Sys::DropErr&) {
        // A surface larger than a batch is refused with a drop.
    }
    tess.numVertexes = tess.numIndexes = 0;
}

} // namespace SkinningFuzz
