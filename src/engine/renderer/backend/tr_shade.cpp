// Batches of the tessellator and the generic stage iterator.
#include "engine/renderer/backend/tr_shade.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "engine/core/Color.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_exp_eval.h"
#include "engine/renderer/backend/tr_frametimes.h"
#include "engine/renderer/backend/tr_shade_effects.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Opens, draws and closes the tessellator's batches, keeping their state in the shared tess.
// Tess_Begin empties the batch and stores the material and the iterator, callers add geometry, and
// Tess_End runs the iterator and resets the counts. The generic iterator uploads the batch if
// needed, sets culling, then for each active stage computes colour and texture matrices before
// calling the Render_ function that fits its type. Tess_DrawElements issues the GL draw, choosing
// the call by the buffers bound. Colours and animation frames also depend on the current entity,
// light and scene time in backEnd.
bool Logging() { return r_logFile && r_logFile->integer != 0; }

float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

void Clamp4(float (&c)[4]) {
    for (float& v : c) v = Clamp01(v);
}

constexpr float identityLight = 1.0f;

// A static buffer pair of a world or model surface is bound.
bool StaticPairBound() {
    // Both buffers must be bound and neither may be the tessellator's own; otherwise the iterators
    // upload the batch.
    return glstate.currentVBO && glstate.currentIBO && glstate.currentVBO != tess.vbo && glstate.currentIBO != tess.ibo;
}

void CheckErrorsUnlessThreaded() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

// Only a condition of exactly zero drops the stage; a negative value still draws it.
bool StageSkipped(const shaderStage_t* stage) { return RB_EvalExpression(&stage->ifExp, 1.0f) == 0.0f; }

} // namespace

void Tess_IteratorPrologue(const char* name) {
    const shader_t* shader = tess.surfaceShader;
    if (Logging())
        GL_LogComment(Str::Format("--- %s( %s, %i vertices, %i triangles ) ---\n", name, shader->name,
                                  tess.numVertexes, tess.numIndexes / 3)
                          .c_str());
    CheckErrorsUnlessThreaded();
    if (!StaticPairBound()) Tess_UpdateVBOs();
    Tess_SetCullAndPolygonOffset(shader);
}

void Tess_SetCullAndPolygonOffset(const shader_t* shader) {
    int cullType = shader->cullType;
    // Swaps types 0 and 2 and leaves 1 as it is.
    if (backEnd.currentEntity && (backEnd.currentEntity->e.renderFlags & 0x800)) cullType = 2 - cullType;
    GL_Cull(cullType);
    if (shader->polygonOffset) {
        // Stays enabled on return. Tess_StageIteratorGeneric disables it after its last pass; an
        // iterator that does not would offset later draws as well.
        glEnable(GL_POLYGON_OFFSET_FILL);
        GL_PolygonOffset(r_offsetFactor->value, r_offsetUnits->value);
    }
}

// Draws nothing itself: geometry still in the batch is discarded, so an open batch must be ended
// first.
void Tess_Begin(stageIterator_t stageIterator, stageIterator_t stageIterator2, const shader_t* surfaceShader,
                const shader_t* lightShader, bool skipTangentSpaces, bool skipStaticBuffers, int lightmapNum,
                int fogNum, bool bspSurface) {
    tess.numIndexes = tess.numVertexes = 0;
    tess.attribBits = 0;
    tess.multiDrawPrimitives = 0;
    // Only a sprite stage of this batch expands sprites: the flag of one
    // drawn before would cost the next batch its tangents.
    tess.vboVertexSprite = false;
    const shader_t* state = surfaceShader;
    // A remap is followed one step and the replacement is what gets stored, so the stages, the sky
    // check below and the sort test in Tess_End all use it.
    if (state && state->remappedShader) state = state->remappedShader;
    tess.surfaceShader = state;
    tess.surfaceStages = state ? state->stages : nullptr;
    tess.numSurfaceStages = state ? state->numStages : 0;
    Tess_MapDynamicBuffers(false);
    tess.lightShader = lightShader;
    tess.stageIteratorFunc = stageIterator;
    tess.stageIteratorFunc2 = stageIterator2;
    // Caught here because Tess_End calls the iterator without testing it.
    if (!tess.stageIteratorFunc) Sys::FatalError("tess.stageIteratorFunc == NULL");
    // Only a request for the generic iterator is redirected. On a restart the sky iterator itself
    // is passed in, so this is skipped and the second iterator is kept as given.
    if (state && state->isSky && stageIterator == &Tess_StageIteratorGeneric) {
        tess.stageIteratorFunc2 = &Tess_StageIteratorGeneric;
        tess.stageIteratorFunc = &Tess_StageIteratorSky;
    }
    tess.bspSurface = bspSurface;
    tess.skipTangentSpaces = skipTangentSpaces;
    tess.skipStaticBuffers = skipStaticBuffers;
    tess.lightmapNum = static_cast<int16_t>(lightmapNum);
    tess.fogNum = static_cast<int16_t>(fogNum);
    if (Logging())
        GL_LogComment(Str::Format("--- Tess_Begin( surfaceShader = %s, lightShader = %s, skipTangentSpaces = %i, "
                                  "lightmapNum = %i, fogNum = %i) ---\n",
                                  state ? state->name : "NULL", lightShader ? lightShader->name : "NULL",
                                  skipTangentSpaces ? 1 : 0, lightmapNum, fogNum)
                          .c_str());
}

void Tess_End() {
    // A multi-draw batch keeps its counts in its own arrays, so zero indexes alone do not make a
    // batch empty.
    if ((tess.numIndexes == 0 || tess.numVertexes == 0) && tess.multiDrawPrimitives == 0) return;
    // Drops materials whose sort lies above r_debugSort; one equal to it is still drawn.
    if (r_debugSort && r_debugSort->integer && tess.surfaceShader && r_debugSort->value < tess.surfaceShader->sort)
        return;
    drawCounters.c_batches++;
    CheckErrorsUnlessThreaded();
    // Must precede the iterator, which evaluates stage conditions and colours.
    RB_SetupExpressionContext();
    tess.stageIteratorFunc();
    bool overlaid =
        tess.stageIteratorFunc != &Tess_StageIteratorDebug && tess.stageIteratorFunc != &Tess_StageIteratorShadowFill;
    // Drawn before the reset below, while the batch's counts are still in place.
    if (overlaid && (r_showTris->integer || r_showBatches->integer)) Tess_DrawTris();

    // Tess_Begin does not clear these two, so left set they would carry over into the next batch.
    tess.vboVertexSkinning = false;
    tess.vboVertexAnimation = false;
    tess.numIndexes = tess.numVertexes = 0;
    tess.attribBits = 0;
    tess.multiDrawPrimitives = 0;
    // Only a sprite stage of this batch expands sprites: the flag of one
    // drawn before would cost the next batch its tangents.
    tess.vboVertexSprite = false;
    GL_LogComment("--- Tess_End ---\n");
    CheckErrorsUnlessThreaded();
}

// Works because Tess_End resets the counts and vertex flags but keeps the iterators, materials and
// parameters. They are passed by value, so Tess_Begin can overwrite the fields they came from.
void Tess_FlushAndRestart() {
    Tess_End();
    Tess_Begin(tess.stageIteratorFunc, tess.stageIteratorFunc2, tess.surfaceShader, tess.lightShader,
               tess.skipTangentSpaces, tess.skipStaticBuffers, tess.lightmapNum, tess.fogNum, tess.bspSurface);
}

// Has three paths: several ranges of bound buffers, one range of bound buffers, or indexes from
// client memory when either buffer is missing. Each also feeds the frame's counters.
void Tess_DrawElements() {
    if ((tess.numIndexes == 0 || tess.numVertexes == 0) && tess.multiDrawPrimitives == 0) return;
    backEndCounters_t& pc = drawCounters;
    if (glstate.currentVBO && glstate.currentIBO) {
        if (tess.multiDrawPrimitives > 0) {
            // With an index buffer bound, GL reads these pointers as byte offsets into it.
            glMultiDrawElements(GL_TRIANGLES, tess.multiDrawCounts, GL_UNSIGNED_INT,
                                reinterpret_cast<const void* const*>(tess.multiDrawOffsets), tess.multiDrawPrimitives);
            pc.c_multiDrawElements++;
            pc.c_multiDrawPrimitives += tess.multiDrawPrimitives;
            pc.c_vboVertexes += tess.multiDrawVertexes;
            pc.c_vertexes += tess.multiDrawVertexes;
            for (int i = 0; i < tess.multiDrawPrimitives; ++i) {
                pc.c_multiVboIndexes += tess.multiDrawCounts[i];
                pc.c_indexes += tess.multiDrawCounts[i];
            }
        } else {
            // The tessellator's own index buffer holds this batch from batchFirstIndex on, at 4
            // bytes an index: first index 300 starts at byte 1200. Any other index buffer is drawn
            // from its start.
            uintptr_t offset =
                glstate.currentIBO == tess.ibo ? static_cast<uintptr_t>(tess.batchFirstIndex) * sizeof(uint32_t) : 0;
            glDrawRangeElements(GL_TRIANGLES, 0, tess.numVertexes, tess.numIndexes, GL_UNSIGNED_INT,
                                reinterpret_cast<const void*>(offset));
            pc.c_drawElements++;
            pc.c_vboVertexes += tess.numVertexes;
            pc.c_vboIndexes += tess.numIndexes;
            pc.c_indexes += tess.numIndexes;
            pc.c_vertexes += tess.numVertexes;
        }
    } else {
        glDrawElements(GL_TRIANGLES, tess.numIndexes, GL_UNSIGNED_INT, tess.indexes);
        pc.c_drawElements++;
        pc.c_indexes += tess.numIndexes;
        pc.c_vertexes += tess.numVertexes;
    }
}

// Draws the batch once with no material stages, culling or polygon offset, so program and state
// are up to the caller. With a static pair bound, the attribute pointers are too.
void Tess_StageIteratorDebug() {
    if (Logging())
        GL_LogComment(Str::Format("--- Tess_StageIteratorDebug( %i vertices, %i triangles ) ---\n", tess.numVertexes,
                                  tess.numIndexes / 3)
                          .c_str());
    CheckErrorsUnlessThreaded();
    if (!StaticPairBound()) {
        Tess_UpdateVBOs();
        GL_VertexAttribPointers(tess.attribBits);
    }
    Tess_DrawElements();
}

// Needs a material: the prologue reads tess.surfaceShader without a null check.
void Tess_StageIteratorGeneric() {
    Tess_IteratorPrologue("Tess_StageIteratorGeneric");
    const shader_t* shader = tess.surfaceShader;
    for (int i = 0; i < MAX_SHADER_STAGES && i < tess.numSurfaceStages; ++i) {
        const shaderStage_t* stage = tess.surfaceStages[i];
        // The first empty slot ends the list, while a stage whose condition fails is merely passed
        // over.
        if (!stage) break;
        if (StageSkipped(stage)) continue;
        // The Render_ functions receive only the stage index, so colour and matrices must be ready
        // in shared state before the switch.
        Tess_ComputeColor(stage);
        Tess_ComputeTexMatrices(stage);
        switch (stage->type) {
        case ST_COLORMAP:
            RB_TimeStage(FS_GENERIC);
            Render_generic(i);
            break;
        case ST_DIFFUSEMAP:
        case ST_COLLAPSE_lighting_PBR:
        case ST_COLLAPSE_lighting_PHONG:
            // Without light maps and vertex light the lights pass alone shows the surface.
            if (r_precomputedLighting->integer || r_vertexLighting->integer) {
                RB_TimeStage(FS_LIGHT_MAPPING);
                Render_lightMapping(i);
            } else {
                RB_TimeStage(FS_DEPTH_FILL);
                Render_depthFill(i);
            }
            break;
        case ST_LIGHTMAP:
            RB_TimeStage(FS_LIGHT_MAPPING);
            Render_lightMapping(i);
            break;
        case ST_SKYBOXMAP:
            RB_TimeStage(FS_SKYBOX);
            Render_skybox(i);
            break;
        case ST_SCREENMAP:
            RB_TimeStage(FS_SCREEN);
            Render_screen(i);
            break;
        case ST_PORTALMAP:
            RB_TimeStage(FS_PORTAL);
            Render_portal(i);
            break;
        case ST_LIQUIDMAP:
            RB_TimeStage(FS_LIQUID);
            Render_liquid(i);
            break;
        case ST_REFLECTIONMAP:
        case ST_COLLAPSE_reflection_CB:
            RB_TimeStage(FS_REFLECTION);
            if (r_reflectionMapping->integer) Render_reflection_CB(i);
            break;
        case ST_HEATHAZEMAP:
            // Here continue moves on to the next stage before the timer is switched; break would
            // leave only the switch.
            if (!r_heatHaze->integer) continue;
            RB_TimeStage(FS_HEAT_HAZE);
            Render_heatHaze(i);
            break;
        default: break;
        }
        // Outside the switch, so this ends the stage loop: later stages would otherwise draw over
        // the light map being shown.
        if (r_showLightMaps->integer && stage->type == ST_LIGHTMAP) break;
    }
    // Fog comes after the stages, so it covers the finished surface.
    if (Tess_BatchTakesFogPass()) {
        RB_TimeStage(FS_FOG);
        Render_fog();
    }
    if (shader->polygonOffset) glDisable(GL_POLYGON_OFFSET_FILL);
}

// Works in two steps: rgbGen fills the colour, then alphaGen sets alpha. Every alpha case writes
// c[3], the default included, so an alpha left by the first switch never survives, and
// CGEN_CUSTOM_RGBs can leave it unset. Where both exist, the current light takes precedence over
// the entity.
void Tess_ComputeColor(const shaderStage_t* stage) {
    GL_LogComment("--- Tess_ComputeColor ---\n");
    float (&c)[4] = tess.stageColor;
    const trRefLight_t* light = backEnd.currentLight;
    const trRefEntity_t* entity = backEnd.currentEntity;
    float entityColor[4] = {1, 1, 1, 1};
    // Entity colours are bytes, so 51 becomes 0.2.
    if (entity)
        for (int k = 0; k < 4; ++k) entityColor[k] = entity->e.materialColor[k] * (1.0f / 255.0f);

    switch (stage->rgbGen) {
    case CGEN_IDENTITY:
    case CGEN_ONE_MINUS_VERTEX: c[0] = c[1] = c[2] = c[3] = 1.0f; break;
    case CGEN_ENTITY:
        if (light) {
            c[0] = light->l.color[0], c[1] = light->l.color[1], c[2] = light->l.color[2], c[3] = 1.0f;
        } else if (entity) {
            std::memcpy(c, entityColor, sizeof(c));
        } else {
            c[0] = c[1] = c[2] = c[3] = 1.0f;
        }
        Clamp4(c);
        break;
    case CGEN_ONE_MINUS_ENTITY:
        if (light) {
            // Clamped before the subtraction because light colours may exceed 1: 1.5 gives 0
            // instead of -0.5.
            for (int k = 0; k < 3; ++k) c[k] = 1.0f - Clamp01(light->l.color[k]);
            c[3] = 0.0f;
        } else if (entity) {
            for (int k = 0; k < 4; ++k) c[k] = 1.0f - Clamp01(entityColor[k]);
        } else {
            c[0] = c[1] = c[2] = c[3] = 0.0f;
        }
        break;
    // The vertex modes get constants, zero here and one for the inverse above; the vertex colours
    // themselves are not read.
    case CGEN_VERTEX: c[0] = c[1] = c[2] = c[3] = 0.0f; break;
    case CGEN_WAVEFORM: {
        // Noise has its own evaluator. Both results are clamped, as a wave's base and amplitude
        // can take it outside 0 to 1.
        float v = stage->rgbWave.func == GF_NOISE ? Clamp01(RB_NoiseValue(stage->rgbWave))
                                                  : Clamp01(RB_WaveValue(stage->rgbWave) * identityLight);
        c[0] = c[1] = c[2] = c[3] = v;
        break;
    }
    case CGEN_CONST:
        for (int k = 0; k < 4; ++k) c[k] = stage->constantColor[k] * (1.0f / 255.0f);
        break;
    case CGEN_CUSTOM_RGB: {
        float v = Clamp01(RB_EvalExpression(&stage->rgbExp, 1.0f));
        c[0] = c[1] = c[2] = c[3] = v;
        break;
    }
    case CGEN_CUSTOM_RGBs: {
        float defaults[3] = {1.0f, 1.0f, 1.0f};
        // Each channel has its own expression and its own default: the light's colour, else the
        // entity's, else 1.
        for (int k = 0; k < 3; ++k) defaults[k] = light ? light->l.color[k] : (entity ? entityColor[k] : 1.0f);
        c[0] = Clamp01(RB_EvalExpression(&stage->redExp, defaults[0]));
        c[1] = Clamp01(RB_EvalExpression(&stage->greenExp, defaults[1]));
        c[2] = Clamp01(RB_EvalExpression(&stage->blueExp, defaults[2]));
        break;
    }
    default: c[0] = c[1] = c[2] = c[3] = identityLight; break;
    }

    switch (stage->alphaGen) {
    case AGEN_ENTITY: c[3] = light ? 1.0f : (entity ? Clamp01(entityColor[3]) : 1.0f); break;
    case AGEN_ONE_MINUS_ENTITY: c[3] = light ? 0.0f : (entity ? 1.0f - Clamp01(entityColor[3]) : 0.0f); break;
    case AGEN_VERTEX: c[3] = 0.0f; break;
    case AGEN_ONE_MINUS_VERTEX: c[3] = 1.0f; break;
    case AGEN_WAVEFORM: c[3] = Clamp01(RB_WaveValue(stage->alphaWave)); break;
    case AGEN_CONST: c[3] = stage->constantColor[3] * (1.0f / 255.0f); break;
    case AGEN_CUSTOM: c[3] = Clamp01(RB_EvalExpression(&stage->alphaExp, 1.0f)); break;
    default: c[3] = 1.0f; break;
    }
}

// Counts time in 1/1024 frame steps. At time 2.5 and speed 4 that is 10240 steps, and shifting by
// 10 gives frame 10, which for 8 images is image 2. With fewer than two images the result is
// always 0, which also avoids a modulo by zero.
int R_BundleAnimationFrame(const textureBundle_t& bundle, float time) {
    if (bundle.numImages < 2) return 0;
    double ticks = 1024.0 * static_cast<double>(time) * bundle.imageAnimationSpeed;
    // Converting a double beyond the range of int64_t is undefined, so huge values become 0; NaN
    // fails the comparison and does too.
    int64_t whole = std::fabs(ticks) < 9.0e18 ? static_cast<int64_t>(ticks) : 0;
    // Keeps the low 32 bits as a signed number, so the count wraps: 2^31 steps turn negative and
    // the next line holds frame 0.
    int32_t frame = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole))) >> 10;
    if (frame < 0) frame = 0;
    return frame % bundle.numImages;
}

// Runs on the scene's time; unlike RB_MaterialTime, it does not subtract the entity's material
// time.
void BindBundleImage(const textureBundle_t& bundle) {
    GL_Bind(bundle.image[R_BundleAnimationFrame(bundle, backEnd.refdef.floatTime)]);
}

// Returns the raw byte, 0 to 255, not the scaled value Tess_ComputeColor works with.
int RB_EntityAlpha() {
    const trRefEntity_t* entity = backEnd.currentEntity;
    return entity && entity != &trWorldEntity ? entity->e.materialColor[3] : 255;
}

float RB_MaterialTime() {
    const trRefEntity_t* entity = backEnd.currentEntity;
    return backEnd.refdef.floatTime - (entity ? entity->e.materialTime : 0.0f);
}

// Tess_End clears the batch's flag, so this holds only until the batch has been drawn.
bool RB_SkinningActive() { return glConfig2.vboVertexSkinningAvailable && tess.vboVertexSkinning; }
