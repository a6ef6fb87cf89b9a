// The back end's lights: the per-light lighting pass over the view's
// interactions, the light's attenuation transform for each entity it lights,
// and the upload of the scene's lights for the tiled lighting.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/backend/tr_view.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Adds the light of the view's interactions, one light after another, and separately uploads the
// scene's lights for the tiled programs. RB_RenderLighting picks the plain pass here or the
// shadow-mapped one, which calls back into this entity set-up. In the plain pass the entity's
// orientation must be in backEnd before the light's matrices are computed, and a batch must end
// before either changes. The upload runs as a queued command that packs the lights into a mapped
// buffer and leaves their number in uploadedLights for RB_UploadedLightCount.
int uploadedLights = 0;

void CheckErrorsUnlessThreaded() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

// The batch's entity: its orientation, the model-view matrix and the depth
// range of first-person entities.
void SetLitEntity(trRefEntity_t* entity, bool& depthHacked) {
    const viewParms_t& view = backEnd.viewParms;
    backEnd.currentEntity = entity;
    // A null entity counts as the world here, as it does in RB_SetupLightForEntity.
    if (!entity || entity == &trWorldEntity)
        backEnd.orientation = view.world;
    else
        R_EntityOrientation(entity, &view, &backEnd.orientation);
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
    bool hack = entity && entity != &trWorldEntity && (entity->e.renderFlags & RF_DEPTHHACK);
    // The caller keeps depthHacked across entities, so the range is set just when it changes. The
    // hack squeezes depths into the nearest 30 percent: one that would be 0.5 becomes 0.15, in
    // front of most of the scene.
    if (hack != depthHacked) {
        glDepthRange(0, hack ? 0.3 : 1.0);
        depthHacked = hack;
    }
}

} // namespace

const interaction_t* RB_NextLightInteractions(const interaction_t* previous) {
    const viewParms_t& view = backEnd.viewParms;
    const interaction_t* first = view.interactions;
    const interaction_t* end = first ? first + view.numInteractions : nullptr;
    // A null previous starts the walk. Otherwise the run of neighbours with the same light is
    // skipped: for lights A, A, B the first entry leads to the third, and the third to null. A
    // light whose entries were not adjacent would come back as several groups.
    if (!previous) return view.numInteractions > 0 ? first : nullptr;
    const trRefLight_t* light = previous->light;
    const interaction_t* ia = previous;
    while (ia < end && ia->light == light) ++ia;
    return ia < end ? ia : nullptr;
}

void RB_SetupLightForEntity(trRefLight_t* light, const trRefEntity_t* entity) {
    // Must already be the orientation of the entity passed in; SetLitEntity sets it in the plain
    // pass.
    const viewOrientation_t& o = backEnd.orientation;
    if (!entity || entity == &trWorldEntity) {
        VectorCopy(light->origin, light->localOrigin);
    } else {
        vec3_t delta;
        VectorSubtract(light->origin, entity->e.origin, delta);
        // Projecting the offset on the entity's axes gives the light's position in entity space:
        // with unrotated axes, a light at x = 10 and an entity at x = 4 give 6.
        for (int i = 0; i < 3; i++) light->localOrigin[i] = DotProduct(delta, o.axis[i]);
    }
    matrix_t toLight;
    // Entity space to world space, then world space to light space.
    MatrixMultiply(light->viewMatrix, o.transformMatrix, toLight);
    matrix_t& a = light->attenuationMatrix;
    MatrixIdentity(a);
    if (light->l.rlType == RL_PROJ) {
        // A projector whose end equals its start has no falloff to scale by.
        float falloff = std::min(light->falloffLength, 1.0f);
        MatrixMultiplyTranslation(a, 0.5f, 0.5f, 0);
        MatrixMultiplyScale(a, 0.5f, 0.5f, falloff > 0 ? 1.0f / falloff : 1.0f);
    } else {
        // Scale and offset take clip coordinates from -1..1 to the 0..1 of texture lookups: -1
        // gives 0 and 1 gives 1. A projector gets this for x and y, while its z is scaled by the
        // falloff.
        MatrixMultiplyTranslation(a, 0.5f, 0.5f, 0.5f);
        MatrixMultiplyScale(a, 0.5f, 0.5f, 0.5f);
    }
    MatrixMultiply2(a, light->projectionMatrix);
    MatrixMultiply2(a, toLight);
    // A directional light's first shadow matrix is left untouched.
    if (light->l.rlType != RL_DIRECTIONAL) MatrixCopy(a, light->shadowMatrices[0]);
}

int RB_LightingTimeStart() {
    if (!r_speeds || r_speeds->integer != 8) return 0;
    // GL runs behind the CPU, so both ends of the timing wait for it to finish; otherwise the
    // clock would measure little more than the issuing of commands. That stall is why it happens
    // under one r_speeds mode.
    glFinish();
    return ri.Milliseconds();
}

void RB_LightingTimeEnd(int start) {
    if (!r_speeds || r_speeds->integer != 8) return;
    glFinish();
    drawCounters.c_forwardLightingTime += Sys::MillisecondsBetween(start, ri.Milliseconds());
}

void RB_RenderInteractions() {
    GL_LogComment("--- RB_RenderInteractions ---\n");
    const int start = RB_LightingTimeStart();
    const viewParms_t& view = backEnd.viewParms;
    bool depthHacked = false;
    for (const interaction_t* group = RB_NextLightInteractions(nullptr); group;
         group = RB_NextLightInteractions(group)) {
        trRefLight_t* light = group->light;
        // The light's own material goes into each of its batches, so a light without one is
        // skipped whole.
        if (!light->shader) continue;
        backEnd.currentLight = light;
        // The group's first interaction supplies the rectangle for the whole light. Sizes are
        // clamped because glScissor rejects negative ones.
        GL_Scissor(group->scissorX, group->scissorY, std::max<int>(0, group->scissorWidth),
                   std::max<int>(0, group->scissorHeight));
        const shader_t* batchShader = nullptr;
        const trRefEntity_t* batchEntity = nullptr;
        bool open = false;
        for (const interaction_t* ia = group; ia; ia = ia->next) {
            // Interactions without the IA_LIGHT bit, and materials that take no light pass, add
            // nothing here.
            if (!(ia->type & IA_LIGHT) || !ia->shader || !ia->shader->interactLight) continue;
            GL_LogComment("----- Rendering new light -----\n");
            if (open && ia->entity == batchEntity && ia->shader == batchShader) {
                Tess_Surface(ia->surface);
                continue;
            }
            // The open batch still depends on the current matrices and light set-up, so it is
            // drawn before they change.
            if (open) Tess_End();
            Tess_Begin(&Tess_StageIteratorLighting, nullptr, ia->shader, light->shader, false, false, -1, 0);
            // A change of material alone keeps the entity set-up. The first batch of a light needs
            // it even for the same entity, since the attenuation matrix belongs to the light. Two
            // world surfaces and a door, all of one material, make two batches and two set-ups.
            if (!open || ia->entity != batchEntity) {
                SetLitEntity(ia->entity, depthHacked);
                RB_SetupLightForEntity(light, ia->entity);
            }
            open = true;
            batchShader = ia->shader;
            batchEntity = ia->entity;
            Tess_Surface(ia->surface);
        }
        // Ends before the next group replaces currentLight and the scissor.
        if (open) Tess_End();
    }
    // Later drawing expects the world's orientation, the full depth range and the view's whole
    // rectangle, so what the loop changed is put back.
    backEnd.currentLight = nullptr;
    backEnd.currentEntity = nullptr;
    backEnd.orientation = view.world;
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    if (depthHacked) glDepthRange(0, 1);
    GL_Scissor(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    RB_LightingTimeEnd(start);
    CheckErrorsUnlessThreaded();
}

namespace {

// Adapts the reference taken by the shadow-mapped pass's callback to the pointer of
// RB_SetupLightForEntity.
void SetupLitEntity(trRefLight_t& light, const trRefEntity_t* entity) { RB_SetupLightForEntity(&light, entity); }

} // namespace

void RB_RenderLighting() {
    if (!RB_ShadowMappingActive()) {
        RB_RenderInteractions();
        return;
    }
    // Each light's lit surfaces follow its shadow maps through this file's
    // iterator and entity set-up.
    RB_SetLightingStageIterator(&Tess_StageIteratorLighting, &SetupLitEntity);
    const viewParms_t& view = backEnd.viewParms;
    RB_RenderInteractionsShadowMapped(view.interactions, view.numInteractions);
    CheckErrorsUnlessThreaded();
}

// ---- Light upload ---------------------------------------------------------

int R_WriteLightRecords(const trRefLight_t* lights, int numLights, float* out, int maxRecords) {
    // Counts records, not lights read, so skipped lights leave no gaps: if the second of three is
    // negative, the others fill records 0 and 1 and the result is 2.
    int written = 0;
    const int staticMode = R_CvarInt(r_staticLight, 2);
    // Past the tiles' capacity a light's number would read as the end of a
    // tile's list, and the end as a light: those lights are left out.
    const int capacity = std::min(maxRecords, MAX_TILED_LIGHTS);
    for (int i = 0; i < numLights; i++) {
        const refLight_t& l = lights[i].l;
        if (l.negativeLight) continue;
        // The map's lights drawn through their interactions, or not at all,
        // are not lit a second time by the tiles.
        if (lights[i].isStatic && staticMode != 2) continue;
        // Tested after the skips, so a scene that exactly fills the room ends without a warning;
        // it takes one more drawable light. A smaller maxRecords stops the loop silently.
        if (written == capacity) {
            if (capacity == MAX_TILED_LIGHTS)
                Log::Warn("the light tiles take %d lights: the scene's others are not drawn", MAX_TILED_LIGHTS);
            break;
        }
        float* r = out + LIGHT_RECORD_FLOATS * written++;
        VectorCopy(l.origin, r);
        r[3] = l.radius;
        for (int k = 0; k < 3; k++) r[4 + k] = l.color[k] * l.scale * 4;
        r[7] = static_cast<float>(l.rlType);
        // The rest of an omni record stays as it was: nothing reads it.
        if (l.rlType == RL_PROJ) {
            VectorCopy(l.projTarget, r + 8);
            // Cosine of the cone's half angle, from the lengths of the up and target vectors: 3
            // and 4 give 0.8.
            r[11] = std::cos(std::atan2(VectorLength(l.projUp), VectorLength(l.projTarget)));
        } else if (l.rlType == RL_DIRECTIONAL) {
            VectorCopy(l.projTarget, r + 8);
        }
    }
    return written;
}

void R_AddSetupLightsCmd(const trRefdef_t& refdef) {
    auto* command = R_GetRenderCommand<SetupLightsCommand>();
    // Without room for a command nothing is queued, and the last uploaded count stays in force.
    if (command) command->refdef = refdef;
}

const RenderCommand* SetupLightsCommand::ExecuteSelf() const {
    GL_LogComment("--- SetupLightsCommand::ExecuteSelf ---\n");
    int n = std::min(refdef.numLights, MAX_REF_LIGHTS);
    if (n <= 0 || !trBuffers.lightsBuffer || !refdef.lights) {
        // Zeroed so that the lights of an earlier scene are not applied to this one.
        uploadedLights = 0;
        return Next();
    }
    GLenum target = glConfig2.uniformBufferObjectAvailable ? GL_UNIFORM_BUFFER : GL_PIXEL_UNPACK_BUFFER;
    glBindBuffer(target, trBuffers.lightsBuffer);
    GLsizeiptr bytes = static_cast<GLsizeiptr>(n) * LIGHT_RECORD_FLOATS * sizeof(float);
    auto* records =
        static_cast<float*>(glMapBufferRange(target, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    int written = 0;
    if (records) {
        written = R_WriteLightRecords(refdef.lights, n, records, n);
        // The mapped range past the written records is undefined: the tiled
        // programs are given only the count written.
        glUnmapBuffer(target);
    }
    // Without uniform buffers the programs read the records from a texture.
    image_t* texture = R_Builtins().dlightImage;
    if (target == GL_PIXEL_UNPACK_BUFFER && texture) {
        GL_BindToTMU(0, texture);
        // The null pointer is offset 0 in the bound unpack buffer, so this copy has to come after
        // the unmap and before the unbind.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture->width, texture->height, GL_RGBA, GL_FLOAT,
                        nullptr);
    }
    glBindBuffer(target, 0);
    uploadedLights = written;
    CheckErrorsUnlessThreaded();
    return Next();
}

// Can be lower than the scene's own number of lights, because some are skipped or do not fit.
int RB_UploadedLightCount() { return uploadedLights; }
