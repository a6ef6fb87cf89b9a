// The scene records a game module hands the renderer, the frame's scene
// lists, and the front end that turns a scene into a view: frustum, visible
// world surfaces, entity surfaces and a sorted draw-surface list. CPU only;
// main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Math.h"
#include "engine/core/CvarSystem.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_public.h"

struct shader_t;


// ---- Wire records (copied byte for byte from the game module) --------------

struct refSkeleton_t {
    int32_t type; // 0: no pose
    uint16_t numBones;
    uint8_t pad0[2];
    vec3_t bounds[2];
    float scale;
    uint8_t pad1[12];
    uint8_t bones[256][48];
};
static_assert(sizeof(refSkeleton_t) == 12336, "refSkeleton_t is a wire format");

enum refEntityType_t : int32_t { RT_MODEL = 0, RT_SPRITE = 1, RT_PORTALSURFACE = 2 };

// renderFlags bits the front end reads.
constexpr int RF_MINLIGHT = 0x1;
constexpr int RF_THIRD_PERSON = 0x2;
constexpr int RF_FIRST_PERSON = 0x4;
constexpr int RF_LIGHTING_ORIGIN = 0x20;
constexpr int RF_WRAP_FRAMES = 0x80;
constexpr int RF_FORCENOLOD = 0x400;

struct refEntity_t {
    int32_t reType;
    int32_t renderFlags;
    int32_t modelHandle;
    vec3_t lightingOrigin;
    vec3_t axis[3];
    bool nonUnitAxes;
    uint8_t pad0[3];
    vec3_t origin;
    int32_t frame;
    vec3_t previousOrigin;
    int32_t previousFrame;
    float backLerp;
    int32_t portalAngle;
    int32_t skinHandle;
    int32_t materialHandle;
    uint8_t materialColor[4];
    float materialTexCoord[2];
    float materialTime;
    float radius;
    float rotation;
    int32_t altMaterialIndex;
    int32_t gameOnly;
    refSkeleton_t skeleton;
};
static_assert(sizeof(refEntity_t) == 12480, "refEntity_t is a wire format");
static_assert(offsetof(refEntity_t, origin) == 64 && offsetof(refEntity_t, radius) == 128 &&
                  offsetof(refEntity_t, skeleton) == 144,
              "refEntity_t layout");

struct refLight_t {
    int32_t rlType;
    int32_t attenuationShader;
    vec3_t origin;
    quat_t rotation;
    vec3_t center;
    vec3_t color;
    float scale;
    float radius;
    vec3_t projTarget, projRight, projUp, projStart, projEnd;
    bool noShadows;
    uint8_t pad0[3];
    bool negativeLight;
    uint8_t pad1[3];
};
static_assert(sizeof(refLight_t) == 136 && offsetof(refLight_t, negativeLight) == 132, "refLight_t layout");

struct refPolyVert_t {
    vec3_t xyz;
    float st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(refPolyVert_t) == 24, "refPolyVert_t is a wire format");

constexpr int MAX_MAP_AREA_BYTES = 32;
// sceneFlags bits.
constexpr int RDF_NOWORLDMODEL = 0x1;
constexpr int RDF_NOCULL = 0x8;

struct refSceneDef_t {
    int32_t x, y, width, height;
    float fovX, fovY;
    vec3_t viewOrigin;
    vec3_t viewAxis[3];
    vec3_t blurVec;
    int32_t time;
    int32_t sceneFlags;
    uint8_t areaMask[MAX_MAP_AREA_BYTES];
    float gradingWeights[4];
};
static_assert(sizeof(refSceneDef_t) == 140 && offsetof(refSceneDef_t, areaMask) == 92, "refSceneDef_t layout");

// ---- Renderer records ---------------------------------------------------------

struct trRefEntity_t {
    refEntity_t e;
    bool lightingCalculated;
    vec3_t lightDir, ambientLight, directedLight;
    int32_t cull;
    vec3_t localBounds[2];
    vec3_t worldBounds[2];
};

// A light as the renderer draws it: the wire record (or the map's light),
// its transform, bounds and frustum, and this frame's interaction list
// (tr_light_setup.cpp, tr_light_dynamic.cpp).
struct interaction_t;
struct VBO_t;
struct IBO_t;
struct trStaticLight_t;
struct trRefLight_t {
    refLight_t l;
    bool isStatic;
    bool notBaked;
    vec3_t origin; // transformed; directional lights: a far point
    vec3_t localOrigin;
    vec3_t direction;
    matrix_t transformMatrix;
    matrix_t viewMatrix;
    matrix_t projectionMatrix;
    float falloffLength;
    matrix_t shadowMatrices[5];
    matrix_t shadowMatricesBiased[5];
    matrix_t attenuationMatrix;
    matrix_t attenuationMatrix2;
    int32_t cull;
    vec3_t localBounds[2];
    vec3_t worldBounds[2];
    float sphereRadius;
    int8_t shadowLOD; // -1: no shadow map
    int32_t restrictInteractionFirst; // -1: tied to no entity
    int32_t restrictInteractionLast;
    plane_t frustum[6]; // world space, normals inwards
    vec4_t localFrustum[6];
    VBO_t* frustumVBO;
    IBO_t* frustumIBO;
    uint16_t frustumIndexes, frustumVerts;
    int32_t scissor[4]; // x0, y0, x1, y1
    const shader_t* shader; // attenuation material
    const trStaticLight_t* staticSource; // the map's light a static light was made from
    interaction_t* firstInteraction;
    interaction_t* lastInteraction;
    uint16_t numInteractions, numShadowOnlyInteractions, numLightOnlyInteractions;
    bool noSort;
    uint32_t visCounts[5];
};

constexpr int SF_POLY = 5;
constexpr int SF_ENTITY = 11;

struct scenePoly_t {
    int32_t surfaceType; // SF_POLY
    int32_t hShader;
    int16_t numVerts;
    int16_t fogIndex;
    refPolyVert_t* verts;
};

struct visTestSlot_t {
    vec3_t position;
    float depthAdjust;
    float area;
    bool registered;
    float lastResult;
};
struct visTestRecord_t {
    int32_t handle;
    vec3_t position;
    float depthAdjust;
    float area;
    bool changed;
    float result;
};

struct drawSurf_t {
    trRefEntity_t* entity;
    const int32_t* surface; // led by its surface kind
    const shader_t* shader; // null for world materials the material system does not know
    const worldMaterial_t* worldMaterial;
    uint64_t sort;
    bool bspSurface;
};

struct trRefdef_t {
    int32_t x, y, width, height;
    float fovX, fovY;
    vec3_t viewOrigin;
    vec3_t viewAxis[3];
    vec3_t blurVec;
    int32_t time;
    int32_t sceneFlags;
    uint8_t areaMask[MAX_MAP_AREA_BYTES];
    bool areaMaskModified;
    float floatTime;
    float gradingWeights[4];
    int numEntities;
    trRefEntity_t* entities;
    int numLights;
    trRefLight_t* lights;
    int numPolys;
    scenePoly_t* polys;
    int numDrawSurfs;
    drawSurf_t* drawSurfs;
    int numVisTests;
    visTestRecord_t* visTests;
    int numInteractions;
    interaction_t* interactions;
};

struct viewOrientation_t {
    vec3_t origin;
    vec3_t axis[3];
    vec3_t viewOrigin;
    matrix_t transformMatrix;
    matrix_t viewMatrix;
    matrix_t viewMatrix2;
    matrix_t modelViewMatrix;
};

constexpr int MAX_VIEWS = 10;
constexpr int MAX_SHADER_SORTS = 24;

struct viewParms_t {
    viewOrientation_t orientation;
    viewOrientation_t world;
    vec3_t pvsOrigin;
    int32_t isPortal;
    bool isMirror;
    float portalPlane[4]; // the portal's clip plane in eye space: a, b, c, d
    plane_t portalFrustum[5]; // portal views: side and near planes in eye space
    int32_t frameSceneNum;
    int32_t frameCount;
    int32_t viewIndex;
    int32_t scissorX, scissorY, scissorWidth, scissorHeight;
    int32_t viewportX, viewportY, viewportWidth, viewportHeight;
    vec4_t viewportVerts[4];
    float gradingWeights[4];
    float fovX, fovY;
    matrix_t projectionMatrix;
    plane_t frustum[5]; // sides 0..3, near 4; the far plane is never tested
    vec3_t visBounds[2];
    float zNear, zFar;
    int numDrawSurfs;
    drawSurf_t* drawSurfs;
    int firstDrawSurf[MAX_SHADER_SORTS];
    int numInteractions;
    interaction_t* interactions;
};

// ---- Frame limits -----------------------------------------------------------------

constexpr int MAX_REF_ENTITIES = 1023;
constexpr int MAX_REF_LIGHTS = 1024;
constexpr int MAX_VISTESTS = 256;
constexpr int MAX_DRAWSURFS = 0x10000;
constexpr int MAX_SKELETON_BONES = 256;

// Scene counters of the frame; "first" marks the current scene's start.
struct trSceneCounters_t {
    int firstSceneEntity, numEntities;
    int firstSceneLight, numLights;
    int firstScenePoly, numPolys;
    int numPolyVerts;
    int firstSceneVisTest, numVisTests;
    int numFrameDrawSurfs;
    int numFrameInteractions;
};

// Front-end performance counters.
struct frontEndCounters_t {
    int boxIn, boxClip, boxOut;
    int planeIn, planeOut;
    int mdvSphereIn, mdvSphereClip, mdvSphereOut, mdvBoxIn, mdvBoxClip, mdvBoxOut;
    int md5BoxIn, md5BoxClip, md5BoxOut;
    int leafs;
    // Draw surfaces added inside a fog volume.
    int fogSurfaces;
    int droppedDrawSurfs;
};

// The front end's globals. The visibility slot index and clusters are the
// renderer globals' (tr.visIndex, tr.visClusters).
struct trFrontEnd_t {
    trSceneCounters_t counters;
    trRefdef_t refdef;
    viewParms_t viewParms;
    viewOrientation_t orientation; // of currentEntity
    trRefEntity_t worldEntity;
    trRefEntity_t* currentEntity;
    const model_t* currentModel;
    int viewCount;
    int sceneViewCount;
    int frameSceneNum;
    int frameCount;
    int visCounts[5];
    bool drawSurfsFullWarned;
    bool interactionsFullWarned;
    visTestSlot_t visTestSlots[MAX_VISTESTS];
    int numRegisteredVisTests;
    frontEndCounters_t pc;
    // Milliseconds spent in scene rendering since the last RE_EndFrame.
    int frontEndMsec;
};
extern trFrontEnd_t trf;

// The frame's scene lists; capacities fixed when the block is made.
struct frontEndFrame_t {
    trRefEntity_t entities[MAX_REF_ENTITIES];
    trRefLight_t lights[MAX_REF_LIGHTS];
    visTestRecord_t visTests[MAX_VISTESTS];
    drawSurf_t drawSurfs[MAX_DRAWSURFS];
    scenePoly_t* polys;
    int maxPolys;
    refPolyVert_t* polyVerts;
    int maxPolyVerts;
    std::vector<scenePoly_t> polyStore;
    std::vector<refPolyVert_t> polyVertStore;
    // Visibility tests the block's frame queued, answered once its list ran.
    int numVisTests;
};
// The block of the frame the front end fills (the command queue's smpFrame),
// made on first use with r_maxpolys / r_maxpolyverts.
frontEndFrame_t& R_FrontEndFrame();
// Block 0 or 1 (tests, and the frame end that reads the block just drawn).
frontEndFrame_t& R_FrontEndFrameAt(int index);

// ---- Scene interface (export-table slots) ----------------------------------------

void RE_ClearScene();
void RE_AddRefEntityToScene(const refEntity_t* ent);
void RE_AddPolyToSceneSingle(qhandle_t hShader, int numVerts, const refPolyVert_t* verts);
void RE_AddPolysToScene(qhandle_t hShader, int numVerts, const refPolyVert_t* verts, int numPolys);
void RE_AddLightToSceneWithFlags(const vec3_t origin, float radius, float intensity, float r, float g, float b,
                                 int unused, int flags);
void RE_AddLightToScene(const vec3_t origin, float radius, float r, float g, float b);
void RE_AddRefLightToScene(const refLight_t* light);
void RE_RenderScene(const refSceneDef_t* scene);
qhandle_t RE_RegisterVisTest();
void RE_AddVisTestToScene(qhandle_t handle, const vec3_t position, float depthAdjust, float area);
float RE_CheckVisibility(qhandle_t handle);
void RE_UnregisterVisTest(qhandle_t handle);
void RE_AddDynamicLight(const vec3_t origin, int flags, float radius, float intensity, float r, float g, float b);
// Ends the frame's scene lists: every counter back to 0.
void R_ToggleSmpFrame();
// Renderer start: empty lists, an empty visibility-test registry, fresh slots.
void R_InitFrontEnd();

// An observer of the finished views, which go to the command queue as
// draw-view commands: the view parameters (whose drawSurfs/numDrawSurfs hold
// the sorted list) and the scene. Null: none.
using DrawViewSink = void (*)(const viewParms_t& view, const trRefdef_t& refdef, bool pass);
void R_SetDrawViewSink(DrawViewSink sink);

// ---- View front end ---------------------------------------------------------------

void R_RenderView(const viewParms_t& parms);
void R_AddDrawSurf(const int32_t* surface, const shader_t* shader, const worldMaterial_t* worldMaterial,
                   int lightmapNum, int fogNum, bool bspSurface);
void R_SetupViewProjection(bool infiniteFar);
void R_EntityOrientation(const trRefEntity_t* ent, const viewParms_t* view, viewOrientation_t* out);
void R_AddEntitySurfaces();
void R_SortViewSurfaces();

// Sort key packing and unpacking (key layout: material, lightmap, entity, fog, index).
uint64_t R_DrawSurfSortKey(int sortedIndex, int lightmapNum, int entityNum, int fogNum, int index, float sort);
struct drawSurfKey_t {
    int sortedIndex, lightmapNum, entityNum, fogNum, index;
};
drawSurfKey_t R_DecomposeSort(uint64_t sort);
// The material sort and sorted index a draw surface is keyed and grouped by.
float R_DrawSurfMaterialSort(const drawSurf_t& ds);

// The material system's record of a world material, or null while the
// material system is not started (the surface then sorts as opaque).
const shader_t* R_WorldMaterialShader(const worldMaterial_t* material);

// The entity's light from the grid, once per frame: at lightOrigin when
// given, else at its lighting origin or its origin.
void R_SetupEntityLighting(trRefEntity_t* ent, const vec3_t lightOrigin = nullptr);

// ---- World traversal ------------------------------------------------------------

void R_AddWorldSurfaces();
void R_MarkVisibleLeaves();
bool R_AddBspSurface(bspSurface_t* surf, int fogNum, int planeBits);

// ---- Culling, level of detail, fog ----------------------------------------------

constexpr int CULL_IN = 0;
constexpr int CULL_CLIP = 1;
constexpr int CULL_OUT = 2;
int R_CullBounds(const vec3_t mins, const vec3_t maxs);
int R_CullWorldBounds(const vec3_t bounds[2]);
int R_CullLocalBounds(const vec3_t bounds[2]);
int R_CullSphere(const vec3_t centre, float radius);
int R_CullLocalSphere(const vec3_t centre, float radius);
float R_ProjectedRadius(float radius, const vec3_t location);
// Level of detail of n levels for a model whose frame bounds are given.
int R_LodForRadius(int numLods, float radius, const vec3_t origin);
void R_EntityWorldBounds(trRefEntity_t* ent);
int R_FogForBounds(const vec3_t bounds[2]);
// The touching test of scene polygons.
int R_FogForPolyBounds(const vec3_t mins, const vec3_t maxs);
void R_FrustumFromMatrix(plane_t frustum[6], const matrix_t m);
// The normal of a packed tangent frame.
void R_QTangentNormal(const int16_t qtangent[4], vec3_t normal);
