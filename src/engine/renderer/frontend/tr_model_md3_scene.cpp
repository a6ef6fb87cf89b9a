// The view front end's step for vertex-animated (MD3) entities: the level of
// detail, frames checked, sphere and box culling, fog, and one draw surface
// per buffer surface or model surface.
#include "engine/renderer/frontend/tr_model_md3_scene.h"

#include <algorithm>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_skin.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// The level number is forced into the table, but the slot itself may be empty, so callers test the
// result.
const mdvLod_t* Level(const model_t* model, int lod) {
    return static_cast<const mdvLod_t*>(model->data[std::clamp(lod, 0, MAX_MODEL_LODS - 1)]);
}

// The culling of the frames' spheres, then of the box when they cross or
// disagree; counted as the speeds report names them.
int CullModel(trRefEntity_t* ent, const mdvLod_t* lod) {
    // The frame numbers index the array unchecked; R_AddMDVSurfaces has put them in range before
    // it calls this.
    const mdvFrame_t& current = lod->frames[ent->e.frame];
    const mdvFrame_t& previous = lod->frames[ent->e.previousFrame];
    // R_CullLocalSphere does not scale the radius, so entities with scaled axes go straight to the
    // world box, which includes the scale.
    if (!ent->e.nonUnitAxes) {
        int sphere = R_CullLocalSphere(current.localOrigin, current.radius);
        bool agree = true;
        // The drawn pose may lie between two frames, so one frame's sphere cannot decide alone. If
        // one is outside and the other inside, the box around both frames settles it.
        if (ent->e.frame != ent->e.previousFrame) {
            int other = R_CullLocalSphere(previous.localOrigin, previous.radius);
            agree = other == sphere;
        }
        if (agree) {
            if (sphere == CULL_OUT) {
                trf.pc.mdvSphereOut++;
                return CULL_OUT;
            }
            if (sphere == CULL_IN) {
                trf.pc.mdvSphereIn++;
                return CULL_IN;
            }
            // A crossing sphere is counted here and the box still decides, so such a model shows
            // up in both a sphere and a box counter.
            trf.pc.mdvSphereClip++;
        }
    }
    int box = R_CullWorldBounds(ent->worldBounds);
    if (box == CULL_IN) trf.pc.mdvBoxIn++;
    else if (box == CULL_CLIP) trf.pc.mdvBoxClip++;
    else trf.pc.mdvBoxOut++;
    return box;
}

// A material set on the entity replaces those of all its surfaces; without one, the skin chooses
// by surface.
const shader_t* SurfaceMaterial(const trRefEntity_t* ent, const mdvSurface_t* surface) {
    const refEntity_t& e = ent->e;
    if (e.materialHandle) return R_GetShaderByHandle(e.materialHandle);
    return R_FindSkinSurfaceShader(e.skinHandle, surface);
}

} // namespace

// Same scheme as R_LodForRadius, with the radius taken from the frame's bounds and built-in
// defaults when the cvars do not exist yet. With more than one level, the model's level 0 must be
// loaded.
int R_EntityLOD(const trRefEntity_t* ent, const model_t* model) {
    int levels = model->numLods;
    if (levels <= 1) return 0;
    const mdvLod_t* top = Level(model, 0);
    // Clamped locally because R_AddMDVSurfaces asks for the level before it has checked the
    // entity's frames.
    int frame = std::clamp(ent->e.frame, 0, top->numFrames - 1);
    const mdvFrame_t& f = top->frames[frame];
    float radius = RadiusFromBounds(f.bounds[0], f.bounds[1]);
    float projected = R_ProjectedRadius(radius, ent->e.origin);
    int lod = 0;
    if (projected != 0) {
        float scale = std::min(r_lodScale ? r_lodScale->value : 5.0f, 20.0f);
        lod = ClampToInt(levels * (1 - projected * scale), 0, levels - 1);
    }
    lod += std::clamp(r_lodBias ? r_lodBias->integer : 0, -levels, levels);
    return std::max(std::min(lod, levels - 1), 0);
}

// Expects R_AddEntitySurfaces to have made this entity and its orientation current. Corrected
// frames, bounds, cull result and lighting are written back into the entity.
void R_AddMDVSurfaces(trRefEntity_t* ent, const model_t* model) {
    if (!model->data[0]) return;
    refEntity_t& e = ent->e;
    int numFrames = Level(model, 0)->numFrames;
    if ((e.renderFlags & RF_WRAP_FRAMES) && numFrames > 0) {
        // The remainder keeps the sign: with 10 frames, 23 becomes 3 but -1 stays -1, and the
        // range check below then resets it.
        e.frame %= numFrames;
        e.previousFrame %= numFrames;
    }
    int lod = (e.renderFlags & RF_FORCENOLOD) ? 0 : R_EntityLOD(ent, model);
    const mdvLod_t* level = Level(model, lod);
    if (!level) return;
    if (e.frame < 0 || e.frame >= level->numFrames || e.previousFrame < 0 || e.previousFrame >= level->numFrames) {
        Log::Debug("R_AddMDVSurfaces: no such frame %d to %d for '%s' (%d)", e.previousFrame, e.frame, model->name,
                   level->numFrames);
        // One bad frame resets both, so that the model stands still in frame 0 instead of blending
        // from an unrelated pose.
        e.frame = e.previousFrame = 0;
    }
    const mdvFrame_t& current = level->frames[e.frame];
    const mdvFrame_t& previous = level->frames[e.previousFrame];
    for (int k = 0; k < 3; k++) {
        // The union of both frames' boxes also holds every straight-line blend between them, so an
        // interpolated model is not culled too early.
        ent->localBounds[0][k] = std::min(current.bounds[0][k], previous.bounds[0][k]);
        ent->localBounds[1][k] = std::max(current.bounds[1][k], previous.bounds[1][k]);
    }
    R_EntityWorldBounds(ent);
    ent->cull = CullModel(ent, level);
    if (ent->cull == CULL_OUT) return;
    // Third-person bodies outside portal views cast shadows but draw nothing.
    bool hidden = (e.renderFlags & RF_THIRD_PERSON) && !trf.viewParms.isPortal;
    // A hidden body needs its light for shadows alone, so the sampling is skipped unless
    // cg_shadows is above 1.
    if (!hidden || R_CvarInt(cg_shadows, 1) > 1) R_SetupEntityLighting(ent);
    if (hidden) return;
    int fog = R_FogForBounds(ent->worldBounds);
    // Before the material system starts there is nothing to draw with.
    if (!trShaders.initialized) return;
    // Either the buffer surfaces or the plain ones are added, not both; a level without buffers
    // falls through to the plain loop even when the cvar is on.
    if (R_CvarInt(r_vboModels, 1) && level->numVBOSurfaces > 0) {
        for (int i = 0; i < level->numVBOSurfaces; i++) {
            const vboMdvMesh_t* mesh = level->vboSurfaces[i];
            if (const shader_t* shader = SurfaceMaterial(ent, mesh->surface))
                R_AddDrawSurf(&mesh->surfaceType, shader, nullptr, -1, fog, false);
        }
        return;
    }
    for (int i = 0; i < level->numSurfaces; i++) {
        const mdvSurface_t* surface = &level->surfaces[i];
        if (const shader_t* shader = SurfaceMaterial(ent, surface))
            R_AddDrawSurf(&surface->surfaceType, shader, nullptr, -1, fog, false);
    }
}

// Adds the model's surfaces to one light. Level and buffer choice follow the same rules as
// R_AddMDVSurfaces, so within one view the lit surfaces are the ones that were drawn; change both
// together.
void R_AddMDVInteractions(trRefLight_t* light, trRefEntity_t* ent, const model_t* model, uint8_t cubeSides,
                          uint32_t bits) {
    if (!model->data[0] || !trShaders.initialized) return;
    const refEntity_t& e = ent->e;
    int lod = (e.renderFlags & RF_FORCENOLOD) ? 0 : R_EntityLOD(ent, model);
    const mdvLod_t* level = Level(model, lod);
    if (!level) return;
    auto add = [&](const int32_t* surface, const mdvSurface_t* source) {
        // Counts just the interactions that were accepted.
        if (R_AddLightInteraction(light, surface, SurfaceMaterial(ent, source), cubeSides, bits))
            trLightCounters.dlightSurfaces++;
    };
    if (R_CvarInt(r_vboModels, 1) && level->numVBOSurfaces > 0) {
        for (int i = 0; i < level->numVBOSurfaces; i++)
            add(&level->vboSurfaces[i]->surfaceType, level->vboSurfaces[i]->surface);
        return;
    }
    for (int i = 0; i < level->numSurfaces; i++) add(&level->surfaces[i].surfaceType, &level->surfaces[i]);
}
