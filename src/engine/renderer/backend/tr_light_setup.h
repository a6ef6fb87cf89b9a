// Lights of a view: the setup of each light's transform, projection, bounds
// and frustum, its interactions with the surfaces it reaches, the back end's
// per-light lighting pass and the upload of the scene's lights for the tiled
// lighting. The front-end operations run on the main thread; the RB_ and
// Render_ operations and SetupLightsCommand on the thread that holds the GL
// context.
#pragma once

#include <cstdint>

#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_view.h"

struct shader_t;
struct shaderStage_t;
struct bspNode_t;

constexpr uint32_t IA_LIGHT = 1;
constexpr uint32_t IA_SHADOW = 2;
constexpr uint32_t IA_SHADOWCLIP = 4;
constexpr uint8_t CUBESIDES_ALL = 63;
// The frame's interaction pool; a ring that wraps without an error.
constexpr int MAX_INTERACTIONS = 0x80000;
// One tiled-light record: 12 floats.
constexpr int LIGHT_RECORD_FLOATS = 12;
// The lights the screen tiles can list: four layers of 8-bit light numbers,
// the number 255 kept as the end of a tile's list.
constexpr int MAX_TILED_LIGHTS = 4 * 255;

// One light and one surface it reaches.
struct interaction_t {
    uint32_t type; // IA_* bits
    trRefLight_t* light;
    trRefEntity_t* entity; // the world entity for world surfaces
    const int32_t* surface; // led by its surface kind
    const shader_t* shader;
    int32_t shaderNum;
    uint8_t cubeSideBits;
    int16_t scissorX, scissorY, scissorWidth, scissorHeight;
    interaction_t* next;
};

// ---- Light setup (in this order; a bad rlType is a drop error) -----------

// transformMatrix from the light's rotation and origin.
void R_SetupLightTransform(trRefLight_t* light);
void R_SetupLightOrigin(trRefLight_t* light);
void R_SetupLightView(trRefLight_t* light);
void R_SetupLightProjection(trRefLight_t* light);
void R_SetupLightLocalBounds(trRefLight_t* light);
void R_SetupLightWorldBounds(trRefLight_t* light);
void R_SetupLightFrustum(trRefLight_t* light);
// The light's volume in light space appended to the tessellator: a box for
// omni and directional lights, a pyramid or frustum for projected ones.
void R_TessLightVolume(const trRefLight_t* light, const Color::Color& color);
// The volume of a set-up light as a mesh of world positions,
// "staticLightFrustum_VBO" and "staticLightFrustum_IBO", for lights that
// keep their set-up (the map's).
void R_BuildLightVolumeMesh(trRefLight_t* light);
// Intersections of plane 4 (near) or 5 (far) with the side planes (0, 3),
// (1, 3), (1, 2), (0, 2), in that order.
void R_FrustumNearCorners(const plane_t frustum[6], vec3_t corners[4]);
void R_FrustumFarCorners(const plane_t frustum[6], vec3_t corners[4]);
// The light-space frustum of a projected light as planes (normal . p = dist).
void R_LocalFrustumPlanes(const trRefLight_t& light, plane_t planes[6]);


// ---- Back end -------------------------------------------------------------

// The first interaction of the next light in the view's array; with null
// the first one; null at the end.
const interaction_t* RB_NextLightInteractions(const interaction_t* previous);
// The light origin in the entity's space and the light's attenuation matrix
// for the entity (backEnd.orientation must be the entity's).
void RB_SetupLightForEntity(trRefLight_t* light, const trRefEntity_t* entity);
// Every IA_LIGHT interaction of the view, light by light, without shadows.
void RB_RenderInteractions();
// With "r_speeds" 8, the lighting passes' time: the GL finished at the
// start (the returned time) and at the end, the time between added to the
// frame's lighting time.
int RB_LightingTimeStart();
void RB_LightingTimeEnd(int start);
// The view's lighting pass between the opaque and the translucent surfaces.
void RB_RenderLighting();

// The forward-lighting stage iterator and its three stage renderers.
void Tess_StageIteratorLighting();
void Render_forwardLighting_DBS_omni(const shaderStage_t* diffuseStage, const shaderStage_t* attenuationStage,
                                     trRefLight_t* light);
void Render_forwardLighting_DBS_proj(const shaderStage_t* diffuseStage, const shaderStage_t* attenuationStage,
                                     trRefLight_t* light);
void Render_forwardLighting_DBS_directional(const shaderStage_t* diffuseStage, const shaderStage_t* attenuationStage,
                                            trRefLight_t* light);

// ---- Light upload ---------------------------------------------------------

// The tiled-light records of a scene's lights in list order, negative lights
// and the map's lights drawn otherwise left out: writes at most maxRecords
// records and returns their number.
int R_WriteLightRecords(const trRefLight_t* lights, int numLights, float* out, int maxRecords);

class SetupLightsCommand final : public SizedRenderCommand<SetupLightsCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
};
// Queues the scene's light upload; nothing without lights.
void R_AddSetupLightsCmd(const trRefdef_t& refdef);
// The number of records the last upload wrote: the light count the tiled
// programs are given. Back-end thread.
int RB_UploadedLightCount();
