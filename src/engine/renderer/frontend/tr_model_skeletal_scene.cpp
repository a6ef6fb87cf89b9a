// The view front end's step for skeletal entities: bounds from the pose,
// culling, one draw surface per mesh or vertex-buffer surface, and their
// light interactions.
#include "engine/renderer/frontend/tr_model_skeletal_scene.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/models/tr_skin.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Takes the entity's materialHandle first, then an alternate of the surface's own shader, then
// that shader itself. The result is null when the entity sets no handle and own is null, so
// callers have to cope with a null shader.
const shader_t* EntityMaterial(const trRefEntity_t* ent, const shader_t* own) {
    const refEntity_t& e = ent->e;
    if (e.materialHandle) {
        // A nonzero handle outside the table still counts as an override: it gives the default
        // shader, not the surface's own.
        if (e.materialHandle < 0 || e.materialHandle >= trShaders.numShaders) return trShaders.defaultShader;
        return trShaders.shaders[e.materialHandle];
    }
    // Index 0 means no alternate. An index past the table, or a slot whose own index is 0, falls
    // through to the surface's shader.
    if (own && e.altMaterialIndex > 0 && e.altMaterialIndex < MAX_ALT_SHADERS && own->altShaders[e.altMaterialIndex].index)
        return R_GetShaderByHandle(own->altShaders[e.altMaterialIndex].index);
    return own;
}

// Handle 0 counts as no skin, so valid handles run from 1 to R_NumSkins() - 1.
bool ValidSkin(const trRefEntity_t* ent) { return ent->e.skinHandle > 0 && ent->e.skinHandle < R_NumSkins(); }

// An MD5 surface under a skin takes the skin's entry at its index. The
// light interactions ask again for what the drawn surfaces already warned of.
const shader_t* MD5Material(const trRefEntity_t* ent, int index, const shader_t* own, bool warn = true) {
    // A material handle beats the skin, and a valid skin beats altMaterialIndex, which therefore
    // matters only when neither of the others is set.
    if (ent->e.materialHandle || !ValidSkin(ent)) return EntityMaterial(ent, own);
    const skin_t* skin = R_GetSkinByHandle(ent->e.skinHandle);
    // An index outside the skin becomes a null entry and ends at the default shader. Once a skin
    // is valid, the mesh's own shader is no longer a fallback.
    const skinSurface_t* entry = index >= 0 && index < skin->numSurfaces ? skin->surfaces[index] : nullptr;
    if (!entry || !entry->shader || entry->shader == trShaders.defaultShader) {
        if (warn) Log::Warn("no shader for surface %i in skin %s", index, skin->name);
        return trShaders.defaultShader;
    }
    // A shader that merely carries the defaultShader flag is still returned; it only brings a
    // warning.
    if (warn && entry->shader->defaultShader) Log::Warn("shader %s in skin %s not found", entry->shader->name, skin->name);
    return entry->shader;
}

// An IQM surface takes the skin entry of its name, else the entry at its index.
const shader_t* IQMMaterial(const trRefEntity_t* ent, int index, const iqmSurface_t& surf) {
    if (ent->e.materialHandle || !ValidSkin(ent)) return EntityMaterial(ent, surf.shader);
    const skin_t* skin = R_GetSkinByHandle(ent->e.skinHandle);
    // Entries that resolve to the default shader are passed over, so a later entry of the same
    // name, or the one at the surface's index, can still win.
    for (int i = 0; i < skin->numSurfaces; i++) {
        const skinSurface_t* entry = skin->surfaces[i];
        if (entry && surf.name && !strcmp(entry->name, surf.name) && entry->shader &&
            entry->shader != trShaders.defaultShader)
            return entry->shader;
    }
    // Only the upper end of index is tested, so callers must pass 0 or more, as the surface loops
    // do.
    if (index < skin->numSurfaces && skin->surfaces[index] && skin->surfaces[index]->shader)
        return skin->surfaces[index]->shader;
    return trShaders.defaultShader;
}

// Skeletal entities count in the "(md5)" line of the speeds report.
int CullSkeletal(trRefEntity_t* ent) {
    // Reads ent->worldBounds, so R_EntityWorldBounds must have run for this entity first.
    int cull = R_CullWorldBounds(ent->worldBounds);
    (cull == CULL_IN ? trf.pc.md5BoxIn : cull == CULL_CLIP ? trf.pc.md5BoxClip : trf.pc.md5BoxOut)++;
    return cull;
}

// The flag hides an entity only while isPortal is 0: a body left out of the outermost view still
// shows in mirrors and portals.
bool SurfacesHidden(const trRefEntity_t* ent) {
    return (ent->e.renderFlags & RF_THIRD_PERSON) && !trf.viewParms.isPortal;
}

// A hidden body is lit only for the shadows it casts.
void LightEntity(trRefEntity_t* ent) {
    if (!SurfacesHidden(ent) || R_CvarInt(cg_shadows, 1) > 1) R_SetupEntityLighting(ent);
}

void Add(const int32_t* surface, const shader_t* shader, int fog) {
    // Before the material system starts there is nothing to draw with.
    if (shader) R_AddDrawSurf(surface, shader, nullptr, -1, fog, false);
}

// Scales about the model's origin, not the box's centre, so an off-centre box also moves: 2 .. 4
// at scale 0.5 becomes 1 .. 2.
void ScaleBounds(vec3_t bounds[2], float scale) {
    VectorScale(bounds[0], scale, bounds[0]);
    VectorScale(bounds[1], scale, bounds[1]);
}

void Union(vec3_t bounds[2], const float* mins, const float* maxs) {
    for (int k = 0; k < 3; k++) {
        bounds[0][k] = std::min(bounds[0][k], mins[k]);
        bounds[1][k] = std::max(bounds[1][k], maxs[k]);
    }
}

} // namespace


// The order matters: local bounds give the world bounds, which the cull test and the fog look-up
// read. Lighting comes before the return for hidden surfaces, because a hidden body may still need
// it for its shadows.
void R_AddMD5Surfaces(trRefEntity_t* ent, const model_t* model) {
    const auto* md5 = static_cast<const md5Model_t*>(model->data[0]);
    if (!md5) return;
    const refSkeleton_t& skel = ent->e.skeleton;
    // A posed skeleton brings its own bounds, to which its scale applies. Without a pose the
    // model's stored bounds are taken unscaled.
    if (skel.type != SKEL_NONE) {
        VectorCopy(skel.bounds[0], ent->localBounds[0]);
        VectorCopy(skel.bounds[1], ent->localBounds[1]);
        ScaleBounds(ent->localBounds, skel.scale);
    } else {
        VectorCopy(md5->bounds[0], ent->localBounds[0]);
        VectorCopy(md5->bounds[1], ent->localBounds[1]);
    }
    R_EntityWorldBounds(ent);
    ent->cull = CullSkeletal(ent);
    if (ent->cull == CULL_OUT) return;
    LightEntity(ent);
    if (SurfacesHidden(ent)) return;
    int fog = R_FogForBounds(ent->worldBounds);
    // An SKEL_ABSOLUTE pose needs vertex skinning to use the buffers; other poses do not.
    // R_AddSkeletalInteractions repeats this test, and the two must agree, or lights would go to
    // surfaces that are not the drawn ones.
    bool buffers = R_CvarInt(r_vboModels, 1) && md5->numVBOSurfaces &&
                   (glConfig2.vboVertexSkinningAvailable || skel.type != SKEL_ABSOLUTE);
    if (buffers) {
        for (int i = 0; i < md5->numVBOSurfaces; i++) {
            const vboMd5Mesh_t* surf = md5->vboSurfaces[i];
            // The skin is indexed by the surface's meshIndex, not by i, because skin entries are
            // numbered by mesh, as in the loop below.
            Add(&surf->surfaceType, MD5Material(ent, surf->meshIndex, surf->shader), fog);
        }
        return;
    }
    for (int i = 0; i < md5->numMeshes; i++) {
        const md5Mesh_t& mesh = md5->meshes[i];
        // Until the material system is initialized no handle is looked up; own stays null and Add
        // drops a surface that ends up without a shader.
        const shader_t* own = trShaders.initialized ? R_GetShaderByHandle(mesh.shaderIndex) : nullptr;
        Add(&mesh.surfaceType, MD5Material(ent, i, own), fog);
    }
}

void R_AddIQMSurfaces(trRefEntity_t* ent, const model_t* model) {
    const auto* iqm = static_cast<const iqmModel_t*>(model->data[0]);
    if (!iqm) return;
    const refSkeleton_t& skel = ent->e.skeleton;
    VectorCopy(iqm->bounds[0], ent->localBounds[0]);
    VectorCopy(iqm->bounds[1], ent->localBounds[1]);
    // The animation's bounds are a flat float array, three mins and then three maxs. Only the
    // first six floats of animation 0 are read.
    if (iqm->anims && iqm->anims[0].bounds) Union(ent->localBounds, iqm->anims[0].bounds, iqm->anims[0].bounds + 3);
    // Unlike the MD5 path, this takes the skeleton's bounds and scale without looking at its type.
    Union(ent->localBounds, skel.bounds[0], skel.bounds[1]);
    ScaleBounds(ent->localBounds, skel.scale);
    R_EntityWorldBounds(ent);
    ent->cull = CullSkeletal(ent);
    // A first-person entity goes on to be lit and drawn even when its box is culled; ent->cull
    // still says CULL_OUT.
    if (ent->cull == CULL_OUT && !(ent->e.renderFlags & RF_FIRST_PERSON)) return;
    LightEntity(ent);
    if (SurfacesHidden(ent)) return;
    int fog = R_FogForBounds(ent->worldBounds);
    for (int i = 0; i < iqm->numSurfaces; i++) {
        const iqmSurface_t& surf = iqm->surfaces[i];
        Add(&surf.surfaceType, IQMMaterial(ent, i, surf), fog);
    }
}

// Picks surfaces and materials the way the drawing functions do, but does not look at ent->cull or
// at hidden surfaces, so the caller decides which entities get here. Model types other than MD5
// and IQM add nothing.
void R_AddSkeletalInteractions(trRefLight_t* light, trRefEntity_t* ent, const model_t* model, uint8_t cubeSides,
                               uint32_t bits) {
    // This check also covers the shader look-up in the mesh loop below, which has no test of its
    // own.
    if (!model->data[0] || !trShaders.initialized) return;
    auto add = [&](const int32_t* surface, const shader_t* shader) {
        if (shader && R_AddLightInteraction(light, surface, shader, cubeSides, bits)) trLightCounters.dlightSurfaces++;
    };
    if (model->type == MODEL_MD5) {
        const auto* md5 = static_cast<const md5Model_t*>(model->data[0]);
        bool buffers = R_CvarInt(r_vboModels, 1) && md5->numVBOSurfaces &&
                       (glConfig2.vboVertexSkinningAvailable || ent->e.skeleton.type != SKEL_ABSOLUTE);
        if (buffers) {
            for (int i = 0; i < md5->numVBOSurfaces; i++)
                add(&md5->vboSurfaces[i]->surfaceType,
                    MD5Material(ent, md5->vboSurfaces[i]->meshIndex, md5->vboSurfaces[i]->shader, false));
            return;
        }
        for (int i = 0; i < md5->numMeshes; i++)
            add(&md5->meshes[i].surfaceType, MD5Material(ent, i, R_GetShaderByHandle(md5->meshes[i].shaderIndex), false));
    } else if (model->type == MODEL_IQM) {
        const auto* iqm = static_cast<const iqmModel_t*>(model->data[0]);
        for (int i = 0; i < iqm->numSurfaces; i++)
            add(&iqm->surfaces[i].surfaceType, IQMMaterial(ent, i, iqm->surfaces[i]));
    }
}
