// Shadow-mapped lighting: the shadow-map level of a light, the views its
// shadow maps are rendered from (six cube faces, one projection, or one
// cropped map per parallel split of the sun), the shadow-fill batches, the
// soft-shadow blur and the set-up of the lit pass that reads the maps.
// The level and the view matrices are plain CPU code; everything else runs
// on the thread that holds the GL context (the render thread with "r_smp").
#pragma once

#include <cstdint>

#include "common/Math.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_view.h"
#include "engine/renderer/world/tr_bsp.h"

struct shader_t;
struct FBO_t;

// Shadow maps of one light: up to four parallel splits of the sun plus one
// (the size of trRefLight_t's shadow matrix arrays).
constexpr int MAX_SHADOWMAPS = 5;
static_assert(sizeof(trRefLight_t::shadowMatrices) / sizeof(matrix_t) == MAX_SHADOWMAPS,
              "a light holds one shadow matrix per shadow map");

// Entity flags whose surfaces never reach a shadow map: depth-hacked
// (first-person) models and those the scene marks as casting none.
constexpr int RF_DEPTHHACK = 0x8;
constexpr int RF_NOSHADOW = 0x10;

// ---- Levels and sizes (CPU only) ---------------------------------------------

// The shadow-map level of a light whose bounding sphere covers the projected
// radius p of the view (0 when it is behind the eye): -1 for no shadow map,
// else 0 (largest) .. 4. Reads "r_shadowLodScale" and "r_shadowLodBias".
int R_ShadowLOD(int rlType, bool noShadows, float projectedRadius);
// Shadow views of a light: 6 cube faces, 1 projection, or one per split.
int RB_NumShadowViews(const trRefLight_t& light);
// The square size of shadow view v of a light with a shadow level.
int RB_ShadowMapSize(const trRefLight_t& light, int view);

// ---- Shadow views (CPU only) -------------------------------------------------

// Face i of an omni light's cube map: its view and its 90-degree projection
// out to the light's sphere radius.
void R_ShadowCubeFaceMatrices(const vec3_t origin, float sphereRadius, int face, matrix_t viewMatrix,
                              matrix_t projectionMatrix);
// The split frusta of the sun's shadow maps for a view: planes 0..5 of
// frustum k + 1 for split k (side planes, near, far), and the split
// distances of the first four.
struct shadowSplits_t {
    plane_t frustum[MAX_SHADOWMAPS][6];
    float distances[4];
};
void R_SetupShadowSplits(const viewParms_t& view, shadowSplits_t& out);
// The light clip-space box of the casters (IA_SHADOW) or receivers
// (IA_LIGHT) from the given interaction on, up to count interactions; the
// number of casters counted.
int RB_InteractionClipBounds(const matrix_t viewProjection, const interaction_t* first, int index, int count,
                             vec3_t bounds[2], bool casters);
// Shadow view v of a directional light: its view matrix and the orthographic
// projection cropped to the split (splits > 0) or fitted to the light's
// world bounds (no splits). sunDirection points to the sun.
void R_DirectionalShadowMatrices(trRefLight_t& light, int view, const viewParms_t& viewParms,
                                 const shadowSplits_t& splits, const vec3_t sunDirection, int numSplits,
                                 const interaction_t* interactions, int numInteractions);
// backEnd.orientation for drawing an entity (null or the world entity: the
// world) into the light's current shadow view.
void RB_RotateForEntityInLightView(const trRefEntity_t* entity, const trRefLight_t& light);

// ---- Back end -----------------------------------------------------------------

// The light whose shadow maps or lit surfaces are being drawn; null
// otherwise.
extern trRefLight_t* rb_currentShadowLight;

// Whether the main pass draws its interactions shadow-mapped: "cg_shadows"
// above 1 and floating-point textures.
bool RB_ShadowMappingActive();
// Binds and clears the target of shadow view v (the clip target with clip)
// and loads the light's shadow view and projection; false (with a warning)
// when the light's level has no target to draw into.
bool RB_BeginShadowMapPass(trRefLight_t& light, int view, bool clip);
// Steps through the shadow views of one light: every caster drawn into its
// maps, clip maps where a caster asks for them, the directional shadow
// matrices, and the blur of soft shadows. Leaves the shadow target bound.
void RB_RenderLightShadowMaps(trRefLight_t& light, const interaction_t* interactions, int numInteractions);
// Back to the frame buffer the view draws into (the one bound when the
// shadow pass began), with the view's viewport, projection, the light's
// scissor and, for omni lights, the light's own view and projection.
void RB_BeginLightingPass(trRefLight_t& light);

// The lit surfaces of one light after its shadow maps: the IA_LIGHT
// interactions whose material takes light, batched by entity and material
// through the lighting stage iterator. The lighting code installs its
// iterator and its per-entity light set-up (light origin and attenuation
// in the entity's space); without an iterator nothing is drawn.
using lightEntitySetup_t = void (*)(trRefLight_t& light, const trRefEntity_t* entity);
void RB_SetLightingStageIterator(stageIterator_t iterator, lightEntitySetup_t entitySetup);
void RB_DrawLitInteractions(trRefLight_t& light);
// A pass that replaces that walk entirely (null: the walk).
using shadowedLightingPass_t = void (*)(trRefLight_t& light);
void RB_SetShadowedLightingPass(shadowedLightingPass_t pass);

// The main pass's interaction loop with shadow maps: light by light (a light
// being a run of interactions with the same light), its shadow maps, then
// its lit surfaces. numInteractions of the view's array.
void RB_RenderInteractionsShadowMapped(interaction_t* interactions, int numInteractions);

// The stage iterator of shadow-fill batches and its one stage renderer.
void Tess_StageIteratorShadowFill();
void Render_shadowFill(int stage);
