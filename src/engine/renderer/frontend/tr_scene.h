// The front end: the frame slots, the frame's scene lists, the scene
// interface, and the views it turns a scene into: frustum, visible world
// surfaces, entity surfaces and a sorted draw-surface list. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Math.h"
#include "engine/core/CvarSystem.h"
#include "engine/renderer/backend/tr_view.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/world/tr_bsp.h"

struct shader_t;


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

// The front end's globals. The visibility slot index, clusters and visit
// counts are the renderer globals' (tr.visIndex, tr.visClusters,
// tr.visCounts); the world entity is the view records' (trWorldEntity).
struct trFrontEnd_t {
    trSceneCounters_t counters;
    trRefdef_t refdef;
    viewParms_t viewParms;
    viewOrientation_t orientation; // of currentEntity
    trRefEntity_t* currentEntity;
    const model_t* currentModel;
    int viewCount;
    int sceneViewCount;
    int frameSceneNum;
    int frameCount;
    bool drawSurfsFullWarned;
    // The load's warm-up view: every leaf visible, nothing culled.
    bool cullNothing;
    bool interactionsFullWarned;
    visTestSlot_t visTestSlots[MAX_VISTESTS];
    int numRegisteredVisTests;
    frontEndCounters_t pc;
    // Milliseconds spent in scene rendering since the last RE_EndFrame.
    int frontEndMsec;
};
extern trFrontEnd_t trf;

// Whether the views cull nothing: "r_nocull" set, or the load's warm-up view.
inline bool R_CullsNothing() { return R_CvarInt(r_nocull, 0) || trf.cullNothing; }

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

// ---- Frame slots ------------------------------------------------------------------

void RE_BeginFrame();
void RE_EndFrame(int* frontEndMsec, int* backEndMsec);
// The "r_speeds" lines of a mode (tests read them without a frame).
std::vector<std::string> R_PerformanceCounterLines(int mode);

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
void R_AddEntitySurfaces();
void R_SortViewSurfaces();

// The material sort and sorted index a draw surface is keyed and grouped by.
float R_DrawSurfMaterialSort(const drawSurf_t& ds);

// The material system's record of a world material, or null while the
// material system is not started (the surface then sorts as opaque).
const shader_t* R_WorldMaterialShader(const worldMaterial_t* material);

// The entity's light from the grid, once per frame: at lightOrigin when
// given, else at its lighting origin or its origin.
void R_SetupEntityLighting(trRefEntity_t* ent, const vec3_t lightOrigin = nullptr);

// Export slot 28: the pieces of world surfaces inside the prism the polygon
// sweeps along the projection, as point lists; the fragment count.
int R_MarkFragments(int numPoints, const vec3_t* points, const vec3_t projection, int maxPoints, vec3_t* pointBuffer,
                    int maxFragments, markFragment_t* fragmentBuffer);

// ---- World traversal ------------------------------------------------------------

void R_AddWorldSurfaces();
void R_MarkVisibleLeaves();
bool R_AddBspSurface(bspSurface_t* surf, int fogNum, int planeBits);

// ---- Culling, level of detail, fog ----------------------------------------------

// R_ShadowLOD of a light seen from the front end's current view.
int R_CalcLightShadowLOD(const trRefLight_t& light);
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
