// The shadow-mapped interaction loop of the main pass: per light its shadow
// views rendered into the shadow frame buffers, the soft-shadow blur, and
// the hand-over to the lit pass. Back-end thread.
#include <GL/glew.h>

#include <algorithm>
#include <string>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_debug.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"

trRefLight_t* rb_currentShadowLight;

namespace {

shadowedLightingPass_t lightingPass;
stageIterator_t lightingIterator;
lightEntitySetup_t lightEntitySetup;
// The frame buffer the view draws into, taken when a light's shadow maps begin
// and given back by the lighting pass that follows; none held in between, so a
// lighting pass never binds a buffer of an earlier frame or renderer.
FBO_t* viewFBO;
bool viewFBOHeld;
// Bound of the interaction walk of the directional crop.
int shadowPassInteractions;

bool Logging() { return r_logFile && r_logFile->integer != 0; }
void LogComment(const std::string& text) {
    if (Logging()) GL_LogComment(text.c_str());
}

bool CheckFBOs() { return !r_ignoreGLErrors || !r_ignoreGLErrors->integer; }

image_t* ImageAt(const std::vector<image_t*>& images, int i) {
    return i >= 0 && i < static_cast<int>(images.size()) ? images[i] : nullptr;
}

// Binds fbo with image as its colour target, viewport and scissor to size.
bool BindShadowTarget(FBO_t* fbo, uint32_t target, const image_t* image, int size) {
    if (!fbo || !image) {
        Log::Warn("shadow map target missing for %s", fbo ? fbo->name : "a shadow level");
        return false;
    }
    R_BindFBO(fbo);
    R_AttachFBOTexture2D(target, image->texnum);
    if (CheckFBOs()) R_CheckFBO(fbo);
    GL_Viewport(0, 0, size, size);
    GL_Scissor(0, 0, size, size);
    return true;
}

bool SkippedEntity(const trRefEntity_t* entity) {
    return entity && entity != &trWorldEntity && (entity->e.renderFlags & (RF_DEPTHHACK | RF_NOSHADOW));
}

bool CastsShadow(const shader_t* shader) {
    return shader && !shader->isSky && shader->sort <= SS_OPAQUE && !shader->noShadows;
}

// The open batch of an interaction walk: one entity and one material.
struct InteractionBatch {
    bool open = false;
    const trRefEntity_t* entity = nullptr;
    const shader_t* shader = nullptr;
    int last = 0;

    // Flushes the open batch and begins one for the interaction; whether the
    // entity differs from the previous batch's.
    bool Begin(stageIterator_t iterator, const shader_t* lightShader, bool skipTangentSpaces,
               const interaction_t& ia, const char* kind, int n) {
        if (open) Tess_End();
        LogComment(Str::Format("----- Beginning %s Interaction: %i -----\n", kind, n));
        bool entityChanged = !open || ia.entity != entity;
        Tess_Begin(iterator, nullptr, ia.shader, lightShader, skipTangentSpaces, false, -1, 0);
        open = true;
        entity = ia.entity;
        shader = ia.shader;
        return entityChanged;
    }
    void Add(const interaction_t& ia, int n) {
        Tess_Surface(ia.surface);
        last = n;
    }
    void Finish() {
        if (!open) return;
        LogComment(Str::Format("----- Last Interaction: %i -----\n", last));
        Tess_End();
        open = false;
    }
};

// Draws the casters of one shadow view (IA_SHADOW or IA_SHADOWCLIP ones);
// whether any caster of the light asks for the clip map.
bool DrawShadowCasters(trRefLight_t& light, int view, uint32_t wanted) {
    bool anyClip = false;
    InteractionBatch batch;
    int n = 0;
    for (const interaction_t* ia = light.firstInteraction; ia; ia = ia->next, ++n) {
        const shader_t* shader = ia->shader;
        if (SkippedEntity(ia->entity) || !CastsShadow(shader)) continue;
        if (ia->type & IA_SHADOWCLIP) anyClip = true;
        if (!(ia->type & wanted) || !ia->surface) continue;
        if (light.l.rlType == RL_OMNI && !(ia->cubeSideBits & (1 << view))) continue;
        // Opaque materials of one entity share a batch: depth is all they
        // write. The batch culls as its first material does, so a material
        // culled otherwise (a two-sided plate over a one-sided floor) begins
        // its own, or its casters would be dropped.
        bool joins = batch.open && ia->entity == batch.entity &&
                     (shader == batch.shader || (!shader->alphaTest && !batch.shader->alphaTest &&
                                                 shader->cullType == batch.shader->cullType));
        if (joins) {
            LogComment(Str::Format("----- Batching Shadow Interaction: %i -----\n", n));
        } else if (batch.Begin(&Tess_StageIteratorShadowFill, light.shader, true, *ia, "Shadow", n)) {
            backEnd.currentEntity = ia->entity;
            RB_RotateForEntityInLightView(ia->entity, light);
            GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
            RB_SetupLightForEntity(&light, ia->entity);
        }
        batch.Add(*ia, n);
    }
    batch.Finish();
    return anyClip;
}

void DrawFullQuad(float width, float height) {
    const vec4_t quad[4] = {{0, 0, 0, 1}, {width, 0, 0, 1}, {width, height, 0, 1}, {0, height, 0, 1}};
    Tess_InstantQuad(quad);
}

template <typename Program> void BlurInto(Program* program, FBO_t* fbo, image_t* source, image_t* target) {
    R_AttachFBOTexture2D(GL_TEXTURE_2D, target->texnum);
    if (CheckFBOs()) R_CheckFBO(fbo);
    glClear(GL_COLOR_BUFFER_BIT);
    GL_BindToTMU(0, source);
    program->BindProgram(0);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    program->SetUniform_DeformMagnitude(1.0f);
    const vec2_t texScale = {1.0f / fbo->width, 1.0f / fbo->height};
    program->SetUniform_TexScale(texScale);
    DrawFullQuad(static_cast<float>(fbo->width), static_cast<float>(fbo->height));
}

// Soft shadows: the map blurred along x into its twin image, and back
// along y. Cube maps are never blurred.
void BlurShadowMap(const trRefLight_t& light, int view) {
    if (light.l.rlType == RL_OMNI || light.l.negativeLight) return;
    if (!cg_shadows || cg_shadows->integer < 4 || !r_softShadowsPP || !r_softShadowsPP->integer) return;
    if (!gl_program_blurX || !gl_program_blurY) return;
    bool sun = light.l.rlType == RL_DIRECTIONAL;
    int k = sun ? view : light.shadowLOD;
    const BuiltinImages& images = R_Builtins();
    FBO_t* fbo = sun ? trFbos.sunShadowMapFBO[k] : trFbos.shadowMapFBO[k];
    image_t* source = ImageAt(sun ? images.sunShadowMapFBOImage : images.shadowMapFBOImage, k);
    image_t* twin = ImageAt(sun ? images.sunShadowMapFBOImage : images.shadowMapFBOImage, k + 5);
    if (!fbo || !source || !twin) return;
    R_BindFBO(fbo);
    GL_Viewport(0, 0, fbo->width, fbo->height);
    GL_Scissor(0, 0, fbo->width, fbo->height);
    GL_Cull(CT_TWO_SIDED);
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    matrix_t ortho, identity;
    MatrixOrthogonalProjection(ortho, 0, static_cast<float>(fbo->width), 0, static_cast<float>(fbo->height), -99999,
                               99999);
    GL_LoadProjectionMatrix(ortho);
    MatrixIdentity(identity);
    GL_LoadModelViewMatrix(identity);
    BlurInto(gl_program_blurX, fbo, source, twin);
    BlurInto(gl_program_blurY, fbo, twin, source);
}

// bias x projection x view: clip space -1..1 to texture space 0..1.
void StoreDirectionalShadowMatrices(trRefLight_t& light, int view) {
    const matrix_t bias = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
    MatrixMultiply(light.projectionMatrix, light.viewMatrix, light.shadowMatrices[view]);
    MatrixMultiply(bias, light.shadowMatrices[view], light.shadowMatricesBiased[view]);
}

// Each split's frustum in the view, in the colour of its split: the near
// and far quads and the edges between them.
void DrawSplitFrustums(const viewParms_t& view, int numSplits) {
    shadowSplits_t splits;
    R_SetupShadowSplits(view, splits);
    DebugDrawBegin(DEBUG_LINES, 1);
    for (int split = 0; split <= numSplits; ++split) {
        vec3_t nearCorners[4], farCorners[4];
        R_FrustumNearCorners(splits.frustum[split], nearCorners);
        R_FrustumFarCorners(splits.frustum[split], farCorners);
        const Color::Color& color = Color::ColorTable[(split + 1) % 8];
        for (int i = 0; i < 4; ++i) {
            const float* edges[3][2] = {{nearCorners[i], nearCorners[(i + 1) % 4]},
                                        {farCorners[i], farCorners[(i + 1) % 4]},
                                        {nearCorners[i], farCorners[i]}};
            for (const auto& edge : edges) {
                DebugDrawVertex(edge[0], color, nullptr);
                DebugDrawVertex(edge[1], color, nullptr);
            }
        }
    }
    DebugDrawEnd();
}

// "r_showShadowMaps": each split's map in a 200-pixel square along the top
// of the view, its stored distance in red.
void DrawShadowMapOverlay() {
    GLShader_debugShadowMap* program = gl_program_debugShadowMap;
    if (!program) return;
    const viewParms_t& view = backEnd.viewParms;
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    GL_Scissor(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    matrix_t ortho, identity;
    // Rows from the top, as the 2D pictures count them.
    float left = static_cast<float>(view.viewportX), top = static_cast<float>(view.viewportY + view.viewportHeight);
    MatrixOrthogonalProjection(ortho, left, left + view.viewportWidth, top, top - view.viewportHeight, -99999, 99999);
    GL_LoadProjectionMatrix(ortho);
    MatrixIdentity(identity);
    GL_LoadModelViewMatrix(identity);
    program->BindProgram(0);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    int numSplits = std::min(std::max(R_CvarInt(r_parallelShadowSplits, 2), 0), MAX_SHADOWMAPS - 1);
    for (int split = 0; split <= numSplits; ++split) {
        image_t* map = ImageAt(R_Builtins().sunShadowMapFBOImage, split);
        if (!map) continue;
        GL_BindToTMU(0, map);
        float x = left + 205.0f * split, y = 70.0f;
        const vec4_t quad[4] = {{x, y, 0, 1}, {x + 200, y, 0, 1}, {x + 200, y + 200, 0, 1}, {x, y + 200, 0, 1}};
        Tess_InstantQuad(quad);
    }
    GL_LoadProjectionMatrix(view.projectionMatrix);
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    DrawSplitFrustums(view, numSplits);
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
}

// Of a column-major 4 x 4 matrix, by its first column.
double Determinant(const matrix_t m) {
    auto at = [&](int row, int column) { return static_cast<double>(m[column * 4 + row]); };
    double sum = 0;
    for (int skip = 0; skip < 4; skip++) {
        int rows[3], n = 0;
        for (int r = 0; r < 4; r++)
            if (r != skip) rows[n++] = r;
        double minor = at(rows[0], 1) * (at(rows[1], 2) * at(rows[2], 3) - at(rows[1], 3) * at(rows[2], 2)) -
                       at(rows[0], 2) * (at(rows[1], 1) * at(rows[2], 3) - at(rows[1], 3) * at(rows[2], 1)) +
                       at(rows[0], 3) * (at(rows[1], 1) * at(rows[2], 2) - at(rows[1], 2) * at(rows[2], 1));
        sum += (skip % 2 ? -1 : 1) * at(skip, 0) * minor;
    }
    return sum;
}

// Whether a perspective projection's depth (z / w) falls along the direction
// in which w grows; it changes one way only along that ray.
bool DepthFallsWithDistance(const matrix_t p) {
    const vec3_t grows = {p[3], p[7], p[11]};
    float length2 = DotProduct(grows, grows);
    if (length2 <= 0) return false;
    float depth[2];
    for (int i = 0; i < 2; i++) {
        // The view-space point on that ray where w is 1 or 2 more than at its start.
        float q = static_cast<float>(i + 1);
        vec3_t v;
        VectorScale(grows, q / length2, v);
        float z = p[2] * v[0] + p[6] * v[1] + p[10] * v[2] + p[14];
        depth[i] = z / (q + p[15]);
    }
    return depth[1] < depth[0];
}

bool HasShadowLevel(const trRefLight_t& light) {
    return !light.l.noShadows && light.shadowLOD >= 0 && light.shadowLOD <= 4;
}

} // namespace

bool RB_ShadowMappingActive() { return cg_shadows && cg_shadows->integer > 1 && glConfig2.textureFloatAvailable; }

bool RB_BeginShadowMapPass(trRefLight_t& light, int view, bool clip) {
    GL_BindNullProgram();
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    GL_BindToTMU(0, R_Builtins().whiteImage);
    const BuiltinImages& images = R_Builtins();
    int lod = light.shadowLOD;
    if (light.l.rlType != RL_DIRECTIONAL && (lod < 0 || lod > 4)) return false;
    if (light.l.rlType == RL_DIRECTIONAL && (view < 0 || view >= MAX_SHADOWMAPS)) return false;
    switch (light.l.rlType) {
    case RL_OMNI: {
        image_t* cube = ImageAt(clip ? images.shadowClipCubeFBOImage : images.shadowCubeFBOImage, lod);
        if (!BindShadowTarget(trFbos.shadowMapFBO[lod], GL_TEXTURE_CUBE_MAP_POSITIVE_X + view, cube,
                              shadowMapSizes[lod]))
            return false;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        R_ShadowCubeFaceMatrices(light.origin, light.sphereRadius, view, light.viewMatrix, light.projectionMatrix);
        break;
    }
    case RL_PROJ: {
        LogComment("--- Rendering projective shadowMap ---\n");
        image_t* map = ImageAt(clip ? images.shadowClipMapFBOImage : images.shadowMapFBOImage, lod);
        if (!BindShadowTarget(trFbos.shadowMapFBO[lod], GL_TEXTURE_2D, map, shadowMapSizes[lod])) return false;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        break;
    }
    case RL_DIRECTIONAL: {
        LogComment("--- Rendering directional shadowMap ---\n");
        FBO_t* fbo = trFbos.sunShadowMapFBO[view];
        image_t* map = ImageAt(clip ? images.sunShadowClipMapFBOImage : images.sunShadowMapFBOImage, view);
        bool depthTarget = !clip && r_evsmPostProcess && r_evsmPostProcess->integer;
        if (!fbo || !map) {
            Log::Warn("shadow map target missing for the sun's split %i", view);
            return false;
        }
        R_BindFBO(fbo);
        if (depthTarget)
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, map->texnum, 0);
        else
            R_AttachFBOTexture2D(GL_TEXTURE_2D, map->texnum);
        if (CheckFBOs()) R_CheckFBO(fbo);
        int size = sunShadowMapSizes[view];
        GL_Viewport(0, 0, size, size);
        GL_Scissor(0, 0, size, size);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        shadowSplits_t splits;
        R_SetupShadowSplits(backEnd.viewParms, splits);
        int numSplits = R_CvarInt(r_parallelShadowSplits, 2);
        R_DirectionalShadowMatrices(light, view, backEnd.viewParms, splits, tr.sunDirection, numSplits,
                                    light.firstInteraction, shadowPassInteractions);
        break;
    }
    default: return false;
    }
    matrix_t projection;
    MatrixCopy(light.projectionMatrix, projection);
    // A projector's own matrix has its depth fall with the distance: drawn
    // so, the depth test would keep the farthest caster. Its maps store
    // distances, not depth, so the depth is turned for the drawing alone.
    if (light.l.rlType == RL_PROJ && DepthFallsWithDistance(projection))
        for (int column = 0; column < 4; column++) projection[column * 4 + 2] = -projection[column * 4 + 2];
    GL_LoadProjectionMatrix(projection);
    // A view's winding is the main view's when its clip transform turns space
    // the same way (a negative determinant); else culling must turn with it,
    // or one-sided casters facing the light would be culled.
    matrix_t toClip;
    MatrixMultiply(projection, light.viewMatrix, toClip);
    backEnd.shadowView = true;
    backEnd.shadowViewMirrored = Determinant(toClip) > 0;
    return true;
}

void RB_RenderLightShadowMaps(trRefLight_t& light, const interaction_t* interactions, int numInteractions) {
    if (interactions) light.firstInteraction = const_cast<interaction_t*>(interactions);
    shadowPassInteractions = numInteractions;
    viewFBO = glstate.currentFBO;
    viewFBOHeld = true;
    rb_currentShadowLight = &light;
    // Texels no caster reaches hold the farthest distance.
    glClearColor(1, 1, 1, 1);
    int numViews = RB_NumShadowViews(light);
    for (int view = 0; view < numViews; ++view) {
        if (!HasShadowLevel(light)) {
            LogComment(Str::Format("----- Skipping shadowCube side: %i -----\n", view));
            continue;
        }
        if (!RB_BeginShadowMapPass(light, view, false)) continue;
        bool anyClip = DrawShadowCasters(light, view, IA_SHADOW);
        if (anyClip && RB_BeginShadowMapPass(light, view, true)) DrawShadowCasters(light, view, IA_SHADOWCLIP);
        if (light.l.rlType == RL_DIRECTIONAL) StoreDirectionalShadowMatrices(light, view);
        BlurShadowMap(light, view);
    }
    backEnd.shadowView = false;
    glClearColor(0, 0, 0, 1);
}

void RB_BeginLightingPass(trRefLight_t& light) {
    LogComment("--- Rendering lighting ---\n");
    backEnd.shadowView = false;
    const viewParms_t& view = backEnd.viewParms;
    if (viewFBOHeld) R_BindFBO(viewFBO);
    viewFBOHeld = false;
    viewFBO = nullptr;
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    if (const interaction_t* first = light.firstInteraction) {
        LogComment(Str::Format("----- First Light Interaction: %i -----\n", 0));
        GL_Scissor(first->scissorX, first->scissorY, first->scissorWidth, first->scissorHeight);
    } else {
        // The shadow views left the scissor at their map's size.
        GL_Scissor(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    }
    GL_LoadProjectionMatrix(view.projectionMatrix);
    backEnd.orientation = view.world;
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
    if (light.l.rlType == RL_OMNI) {
        // The cube faces replaced the light's own view and projection.
        MatrixAffineInverse(light.transformMatrix, light.viewMatrix);
        float r = light.l.radius != 0 ? 1.0f / light.l.radius : 0.0f;
        const matrix_t diagonal = {r, 0, 0, 0, 0, r, 0, 0, 0, 0, r, 0, 0, 0, 0, 1};
        MatrixCopy(diagonal, light.projectionMatrix);
    }
    if (light.l.rlType == RL_DIRECTIONAL && r_showShadowMaps && r_showShadowMaps->integer) {
        DrawShadowMapOverlay();
        if (const interaction_t* first = light.firstInteraction)
            GL_Scissor(first->scissorX, first->scissorY, first->scissorWidth, first->scissorHeight);
    }
}

void RB_SetShadowedLightingPass(shadowedLightingPass_t pass) { lightingPass = pass; }

void RB_SetLightingStageIterator(stageIterator_t iterator, lightEntitySetup_t entitySetup) {
    lightingIterator = iterator;
    lightEntitySetup = entitySetup;
}

void RB_DrawLitInteractions(trRefLight_t& light) {
    if (!lightingIterator) return;
    const viewParms_t& view = backEnd.viewParms;
    bool depthHack = false;
    InteractionBatch batch;
    int n = 0;
    for (const interaction_t* ia = light.firstInteraction; ia; ia = ia->next, ++n) {
        const shader_t* shader = ia->shader;
        if (!(ia->type & IA_LIGHT) || !shader || !shader->interactLight || !ia->surface) continue;
        if (batch.open && ia->entity == batch.entity && shader == batch.shader) {
            LogComment(Str::Format("----- Batching Light Interaction: %i -----\n", n));
        } else if (batch.Begin(lightingIterator, light.shader, light.l.negativeLight, *ia, "Light", n)) {
            trRefEntity_t* entity = ia->entity;
            backEnd.currentEntity = entity;
            if (!entity || entity == &trWorldEntity)
                backEnd.orientation = view.world;
            else
                R_EntityOrientation(entity, &view, &backEnd.orientation);
            GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
            bool hacked = entity && entity != &trWorldEntity && (entity->e.renderFlags & RF_DEPTHHACK);
            if (hacked != depthHack) glDepthRange(0, hacked ? 0.3 : 1);
            depthHack = hacked;
            if (lightEntitySetup) lightEntitySetup(light, entity);
        }
        batch.Add(*ia, n);
    }
    batch.Finish();
    if (depthHack) glDepthRange(0, 1);
}

void RB_RenderInteractionsShadowMapped(interaction_t* interactions, int numInteractions) {
    GL_LogComment("--- RB_RenderInteractionsShadowMapped ---\n");
    const int start = RB_LightingTimeStart();
    if (tess.numIndexes) Tess_End();
    FBO_t* target = glstate.currentFBO;
    for (int i = 0; i < numInteractions;) {
        trRefLight_t* light = interactions[i].light;
        int first = i;
        while (i < numInteractions && interactions[i].light == light) ++i;
        if (!light) continue;
        RB_RenderLightShadowMaps(*light, light->firstInteraction ? light->firstInteraction : &interactions[first],
                                 numInteractions - first);
        RB_BeginLightingPass(*light);
        rb_currentShadowLight = light;
        backEnd.currentLight = light;
        if (lightingPass)
            lightingPass(*light);
        else
            RB_DrawLitInteractions(*light);
        if (tess.numIndexes) Tess_End();
    }
    const viewParms_t& view = backEnd.viewParms;
    rb_currentShadowLight = nullptr;
    backEnd.currentLight = nullptr;
    backEnd.currentEntity = nullptr;
    backEnd.orientation = view.world;
    R_BindFBO(target);
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    GL_LoadProjectionMatrix(view.projectionMatrix);
    glDepthRange(0, 1);
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_Scissor(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    glClearColor(0, 0, 0, 1);
    RB_LightingTimeEnd(start);
}
