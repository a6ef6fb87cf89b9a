// The renderer's world: the records a loaded map (BSP) file becomes, the load
// itself and the queries on the loaded world. Main thread only. Every
// failure of a load is a drop error naming its cause; a failed load leaves no
// world, and the next load may start afresh.
#pragma once

#include <cstdint>
#include <string>

#include "common/BspFormat.h"
#include "common/Math.h"
#include "engine/renderer/world/tr_bsp_material.h"

// The GPU buffers of the world; defined by the buffer code that uploads them.
struct VBO_t;
struct IBO_t;

// Control points of one patch per axis.
constexpr int MAX_PATCH_SIZE = 64;
// Vertices of a grid per axis.
constexpr int MAX_GRID_DIM = 65;
// Front-end node list of the world record.
constexpr int MAX_CACHED_NODES = 32;
// Decal slots of the world model and of every other inline model.
constexpr int MAX_WORLD_DECALS = 1024;
constexpr int MAX_ENTITY_DECALS = 128;
// Stored lightmaps: 128 x 128 RGB.
constexpr int LIGHTMAP_SIZE = 128;
constexpr int LIGHTMAP_BYTES = LIGHTMAP_SIZE * LIGHTMAP_SIZE * 3;
constexpr int MAX_LIGHTMAPS = 256;
// Light grid points a map may carry; 2^24 points are a 128 MB lump already.
constexpr int64_t MAX_LIGHTGRID_POINTS = 1 << 24;
// Material surface flag of surfaces that are never drawn.
constexpr int SURF_NODRAW = 0x80;

// Surface kinds, the numbers of the tessellation dispatch.
enum surfaceType_t : int32_t {
    SF_BAD = 0,
    SF_SKIP = 1,
    SF_FACE = 2,
    SF_GRID = 3,
    SF_TRIANGLES = 4,
    SF_FLARE = 10,
    SF_VBO_MESH = 12,
};

struct worldVertex_t {
    vec3_t xyz;
    float st[2];
    float lightmap[2];
    vec3_t normal;
    int16_t qtangent[4];
    uint8_t color[4];
};

struct worldTriangle_t {
    int32_t indexes[3];
    uint8_t facingFlag;
};

// Plane types beyond the axial ones: 3 any other normal, 4 a zero normal.
constexpr uint8_t PLANE_ZERO = 4;

struct faceSurface_t {
    surfaceType_t surfaceType; // SF_FACE
    vec3_t bounds[2];
    vec3_t origin;
    float radius;
    plane_t plane;
    int numTriangles;
    worldTriangle_t* triangles;
    int numVerts;
    worldVertex_t* verts;
    int firstVert, firstTriangle;
    VBO_t* vbo;
    IBO_t* ibo;
};

// Triangle soups and foliage.
struct triangleSurface_t {
    surfaceType_t surfaceType; // SF_TRIANGLES
    vec3_t bounds[2];
    vec3_t origin;
    float radius;
    int numTriangles;
    worldTriangle_t* triangles;
    int numVerts;
    worldVertex_t* verts;
    int firstVert, firstTriangle;
    VBO_t* vbo;
    IBO_t* ibo;
};

struct flareSurface_t {
    surfaceType_t surfaceType; // SF_FLARE
    vec3_t origin;
    vec3_t normal;
    vec3_t color;
};

// A subdivided patch (tr_curve.h builds them).
struct gridSurface_t {
    surfaceType_t surfaceType; // SF_GRID
    vec3_t bounds[2];
    vec3_t origin;
    float radius;
    vec3_t lodOrigin;
    float lodRadius;
    int lodFixed;
    int lodStitched;
    int width, height;
    float* widthLodError;
    float* heightLodError;
    int numTriangles;
    worldTriangle_t* triangles;
    int numVerts;
    worldVertex_t* verts;
    int firstVert, firstTriangle;
    VBO_t* vbo;
    IBO_t* ibo;
};

// A run of surfaces of one leaf drawn as one range of the world buffers.
struct vboMeshSurface_t {
    surfaceType_t surfaceType; // SF_VBO_MESH
    vec3_t bounds[2];
    vec3_t origin;
    float radius;
    const worldMaterial_t* shader;
    int32_t lightmapNum;
    int32_t fogIndex;
    int32_t firstIndex;
    int32_t numIndexes;
    int32_t numVerts;
    VBO_t* vbo;
    IBO_t* ibo;
};

struct bspSurface_t {
    int32_t visitCount;
    int32_t lightStamp;
    int32_t scratch;
    const worldMaterial_t* shader;
    int16_t lightmapNum; // -1: none
    int16_t fogIndex;    // 0: no fog
    surfaceType_t* data; // the surface record, led by its kind
    // The merged surface the views draw in its place; null when none.
    const bspSurface_t* mergedInto;
};

struct bspNode_t {
    int32_t contents; // -1 inner node, 0 leaf
    int32_t visitCounts[5];
    vec3_t mins, maxs;
    bspNode_t* parent;
    // Inner nodes.
    plane_t* plane;
    bspNode_t* children[2];
    // Leaves.
    int32_t cluster;
    int32_t area;
    int32_t firstMarkSurface;
    int32_t numMarkSurfaces;
};

struct bspModel_t {
    vec3_t mins, maxs;
    int32_t numSurfaces;
    bspSurface_t* firstSurface;
    // Decal slots are the front end's; here only their count is fixed.
    int32_t numDecals;
};

struct worldFog_t {
    int32_t originalBrushNumber;
    vec3_t bounds[2];
    vec3_t color;
    float alpha;
    float fogCoordScale;
    worldFogParms_t fogParms;
    bool hasSurface;
    float surface[4];
};

// A static light's precached work (tr_light_interactions.cpp).
enum : uint8_t { STATIC_BATCHED_LIGHT = 1, STATIC_BATCHED_SHADOW = 2 };
struct staticInteraction_t {
    bspSurface_t* surface;
    uint8_t cubeSideBits; // 63: every side
    uint8_t excluded;
    uint8_t batched; // STATIC_BATCHED_LIGHT, STATIC_BATCHED_SHADOW: what the batches cover of it
    staticInteraction_t* next;
};
struct staticLightBatch_t {
    uint8_t cubeSide;
    const worldMaterial_t* shader;
    vboMeshSurface_t* lightMesh;
    vboMeshSurface_t* shadowMesh;
    staticLightBatch_t* next;
};
struct lightLeaf_t {
    bspNode_t* leaf;
    lightLeaf_t* next;
};

// A static light of the map (the leading part the entity text fills).
enum refLightType_t : int32_t { RL_OMNI = 0, RL_PROJ = 1, RL_DIRECTIONAL = 2 };
struct trStaticLight_t {
    refLightType_t rlType;
    int32_t attenuationShader;
    vec3_t origin;
    quat_t rotation; // x, y, z, w
    vec3_t center;
    vec3_t color;
    float scale;
    float radius;
    vec3_t projTarget, projRight, projUp, projStart, projEnd;
    bool noShadows;
    bool inverseShadows;
    // Behind the map's part.
    bool isStatic;
    bool noRadiosity;
    bool additive;
    bool shadowLOD;
    // Set up once by the precaching.
    matrix_t transformMatrix;
    vec3_t transformedOrigin;
    vec3_t direction;
    vec3_t worldBounds[2];
    plane_t frustum[6]; // normals point inwards
    staticInteraction_t* firstInteraction;
    staticInteraction_t* lastInteraction;
    staticLightBatch_t* firstBatch;
    staticLightBatch_t* lastBatch;
    lightLeaf_t* leafs;
    int numLeafs;
    // The light's volume in world positions, for stencil and debug drawing.
    VBO_t* frustumVBO;
    IBO_t* frustumIBO;
    uint16_t frustumIndexes, frustumVerts;
};

struct world_t {
    char name[MAX_QPATH];
    char baseName[MAX_QPATH];
    int32_t dataSize;

    int numShaders;
    dshader_t* shaders;

    int numModels;
    bspModel_t* models;

    int numPlanes;
    plane_t* planes;

    int numNodes;
    int numInnerNodes;
    bspNode_t* nodes;

    int numCachedNodes;
    bspNode_t** cachedNodes;

    int numVerts;
    worldVertex_t* verts;
    VBO_t* vbo;
    IBO_t* ibo;

    int numTriangles;
    worldTriangle_t* triangles;

    int numSurfaces;
    bspSurface_t* surfaces;

    int numMarkSurfaces;
    bspSurface_t** markSurfaces;
    bspSurface_t** viewSurfaces;

    int numMergedSurfaces;
    bspSurface_t* mergedSurfaces;

    int numFogs;
    worldFog_t* fogs;
    int globalFog;
    float globalFogParms[4];

    vec3_t lightGridOrigin;
    vec3_t lightGridSize;
    vec3_t lightGridInverseSize;
    vec3_t lightGridGLOrigin;
    vec3_t lightGridGLScale;
    int32_t lightGridBounds[3];
    uint8_t* lightGridData1;
    uint8_t* lightGridData2;
    int numLightGridPoints;
    // The map's grid was refused: the one-point default grid stands in.
    bool defaultLightGrid;

    int numLights;
    trStaticLight_t* lights;
    int numInteractions;
    staticInteraction_t** interactions;

    int numClusters;
    int clusterBytes;
    const uint8_t* vis;
    uint8_t* pvsOfPvs;
    uint8_t* noVisRow;
    int noVisRowBytes;

    char* entityString;
    char* entityCursor;
};


// Renderer start: clears the world state and the model registry.
void R_InitWorldState();
// Export slot 14: the light grid at a point; 0 (outputs untouched) without
// a loaded world.
int R_SampleLightForPoint(vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction);

// Loads "name" (a path such as "maps/arena.bsp") through the file system.
void RE_LoadWorldMap(const char* name);
// The same from bytes already in memory.
void RE_LoadWorldMapFromMemory(const char* name, const std::string& bytes);

// Queries (drop error "R_PointInLeaf: bad model" without a world).
bspNode_t* R_PointInLeaf(const vec3_t p);
bool R_InPVS(const vec3_t p1, const vec3_t p2);
bool R_InPVSOfPVS(const vec3_t p1, const vec3_t p2);
void RE_SetWorldVisData(const uint8_t* vis);
// 1 and the next token of the entity text; 0 and a rewind at its end.
int R_GetEntityToken(char* buffer, int size);

// The record being loaded (tr.world stays null until the load succeeds).
world_t* R_LoadingWorld();

// Load steps kept apart by topic (tr_world_load_*.cpp).
void R_LoadEntities(const bspLump_t& l);
void R_LoadLightmaps(const bspLump_t& l);
void R_LoadLightGrid(const bspLump_t& l);
void R_CreateWorldBuffers();
// Steps of a world load that belong to the levels above the world, installed
// by them as the program starts (null: skipped): the static light
// interactions, made once the buffers exist; the reset of the decal slots, as
// the world completes and whenever the world state is reset.
using WorldLoadStep = void (*)();
void R_SetWorldInteractionStep(WorldLoadStep step);
void R_SetWorldDecalReset(WorldLoadStep step);
// The triangles of a surface lit by a light (facing flags written); the count.
int R_MarkLightTriangles(const worldVertex_t* verts, int numTriangles, worldTriangle_t* triangles, int cullType,
                         const trStaticLight_t& light);
// 0 inside the light's frustum, 1 crossing, 2 outside.
int R_LightFrustumCullBounds(const trStaticLight_t& light, const vec3_t mins, const vec3_t maxs);

// A record count of a lump, or the drop "LoadMap: funny lump size in %s".
int R_LumpRecords(const bspLump_t& l, int recordSize);
// A zeroed hunk array of count records, count checked for overflow.
template <typename T> T* R_HunkArray(int64_t count);
void* R_HunkBytes(int64_t size);
// The same block not cleared, for a caller that writes every byte of it.
void* R_HunkBytesToFill(int64_t size);
template <typename T> T* R_HunkArray(int64_t count) {
    return static_cast<T*>(R_HunkBytes(count * static_cast<int64_t>(sizeof(T))));
}
// An array of count records not cleared, for a caller that writes all of them.
template <typename T> T* R_HunkArrayToFill(int64_t count) {
    return static_cast<T*>(R_HunkBytesToFill(count * static_cast<int64_t>(sizeof(T))));
}

// Cull sphere of a box.
void R_BoundsToSphere(const vec3_t mins, const vec3_t maxs, vec3_t origin, float& radius);

// Cvars the loader reads (the renderer core registers them at start-up),
// read by name; one that does not exist reads as its default.
struct worldLoadSettings_t {
    bool precomputedLighting;
    bool vertexLighting;
    bool deluxeMapping;
    bool singleShader;
    bool mergeLeafSurfaces;
    bool stitchCurves;
    bool smp;
    float subdivisions;
    float forceAmbient;
    float ambientScale;
    float lightScale;
};
worldLoadSettings_t R_WorldLoadSettings();
