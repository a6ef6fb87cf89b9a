// The records a view is drawn from, as the front end hands them to the
// back end through the command queue: entities, lights, polygons,
// visibility tests, draw surfaces with their sort keys, the scene and the
// view parameters, and the frame limits they are sized by.
#pragma once

#include <cstdint>

#include "common/Math.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/shared/tr_types.h"

struct shader_t;
struct worldMaterial_t;

// Cull results of bounds against a frustum, as the records keep them.
constexpr int CULL_IN = 0;
constexpr int CULL_CLIP = 1;
constexpr int CULL_OUT = 2;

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

// The entity world surfaces are drawn as: identity axes from the front
// end's start.
extern trRefEntity_t trWorldEntity;

// An entity's orientation in a view: its axes and origin, its matrices and
// the view origin in its space.
void R_EntityOrientation(const trRefEntity_t* ent, const viewParms_t* view, viewOrientation_t* out);

// Sort key packing and unpacking (key layout: material, lightmap, entity, fog, index).
uint64_t R_DrawSurfSortKey(int sortedIndex, int lightmapNum, int entityNum, int fogNum, int index, float sort);
struct drawSurfKey_t {
    int sortedIndex, lightmapNum, entityNum, fogNum, index;
};
drawSurfKey_t R_DecomposeSort(uint64_t sort);
// The six planes (normals inwards) of a projection matrix's frustum.
void R_FrustumFromMatrix(plane_t frustum[6], const matrix_t m);
