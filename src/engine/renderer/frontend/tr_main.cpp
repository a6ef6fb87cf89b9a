// The view front end: orientation, frustum and projection of a view, draw
// surfaces with their sort keys, entity surfaces and the small geometric
// services (culling, level of detail, fog, packed tangent frames).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_debug.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_decals.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/frontend/tr_model_md3_scene.h"
#include "engine/renderer/frontend/tr_model_skeletal_scene.h"
#include "engine/renderer/frontend/tr_portal.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"

// Builds each view of a scene and hands it to the draw queue. R_RenderView copies the view
// parameters into trf.viewParms, derives matrices and frustum, adds world, poly and entity
// surfaces to the frame's shared pool, sorts its own slice of that pool and queues it, with portal
// views rendered in between. The helpers pass state through trf rather than arguments: the culling
// functions read the frustum of trf.viewParms, local bounds go through trf.orientation, and new
// surfaces are charged to trf.currentEntity. So those three must be set before surfaces are added,
// and the entity walk puts the world entity and orientation back when it ends.
void R_QueueDrawView(const viewParms_t& view, bool pass);

namespace {

// The surface record every entity surface points at: its kind alone.
const int32_t entitySurface = SF_ENTITY;

// Engine axes (x forward, y left, z up) to OpenGL eye axes.
const matrix_t flipMatrix = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};


// The material of a scene handle; handle 0 and bad handles give the default
// material (null before the material system starts).
const shader_t* SceneShader(int handle) {
    // Handle 0 means no material was given, so it shares the fallback with handles past the end of
    // the table.
    if (handle <= 0 || handle >= trShaders.numShaders) return trShaders.defaultShader;
    return trShaders.shaders[handle];
}

// A scene counts as worldless either by its own flag or because no map is loaded, so code past
// this test may read tr.world freely.
bool NoWorld() { return (trf.refdef.sceneFlags & RDF_NOWORLDMODEL) || !tr.world; }

// The plane is marked non-axial even when its normal lies along an axis. The sign bits come from
// the copied normal, so they are set last and must be set again if the normal changes.
void SetPlane(plane_t& p, const vec3_t normal, float dist) {
    VectorCopy(normal, p.normal);
    p.dist = dist;
    p.type = PLANE_NON_AXIAL;
    PlaneSetSignBits(p);
}

// World materials the material system does not know sort as opaque
// surfaces, grouped by their world handle.
constexpr float SORT_OPAQUE = 3;

// One place decides how a surface sorts, so the key built in AddOneDrawSurf and the value read
// back by R_DrawSurfMaterialSort agree. With neither material nor world material the surface gets
// index 0 and the opaque sort.
void MaterialSortOf(const shader_t* shader, const worldMaterial_t* worldMaterial, int& sortedIndex, float& sort) {
    if (shader) {
        sortedIndex = shader->sortedIndex;
        sort = shader->sort;
    } else {
        sortedIndex = worldMaterial ? worldMaterial->index : 0;
        sort = SORT_OPAQUE;
    }
}


// The material system's records of the world materials by world handle;
// found once per material and world.
std::vector<const shader_t*> worldShaders;
// The world and the material count the cache was filled for; when either differs the cache is
// emptied.
const world_t* worldShadersFor = nullptr;
// Starts at -1, which no real count equals, so the first lookup resets the cache.
int worldShadersCount = -1;

} // namespace

// Gives the material's own shader when it has one, else searches by name and remembers the answer
// under the world handle. A null result means no match, and MaterialSortOf then falls back to the
// opaque sort.
const shader_t* R_WorldMaterialShader(const worldMaterial_t* material) {
    if (!trShaders.initialized || !material) return nullptr;
    if (material->shader) return material->shader;
    // A change in the number of materials also drops the cache, because a name that found nothing
    // before may match one loaded since.
    if (worldShadersFor != tr.world || worldShadersCount != trShaders.numShaders) {
        worldShaders.clear();
        worldShadersFor = tr.world;
        worldShadersCount = trShaders.numShaders;
    }
    // Tested before the cast: a negative index would turn into a huge size_t and a huge resize.
    if (material->index < 0) return nullptr;
    size_t i = static_cast<size_t>(material->index);
    if (i >= worldShaders.size()) worldShaders.resize(i + 1, nullptr);
    // Null stands both for "not looked up yet" and for "not found", so a name without a match is
    // searched again on each call, while a found one costs one array read.
    if (!worldShaders[i]) worldShaders[i] = R_FindLoadedShaderByName(material->name);
    return worldShaders[i];
}

// The sort is worked out again from the material because the draw surface stores the packed key,
// not the plain value.
float R_DrawSurfMaterialSort(const drawSurf_t& ds) {
    int index;
    float sort;
    MaterialSortOf(ds.shader, ds.worldMaterial, index, sort);
    return sort;
}

namespace {

void AddOneDrawSurf(const int32_t* surface, const shader_t* shader, const worldMaterial_t* worldMaterial,
                    int lightmapNum, int fogNum, bool bspSurface) {
    trRefdef_t& rd = trf.refdef;
    // A full pool refuses: wrapping would overwrite surfaces of earlier
    // views of this frame that their draw commands still point at.
    if (rd.numDrawSurfs >= MAX_DRAWSURFS) {
        if (!trf.drawSurfsFullWarned) {
            Log::Warn("R_AddDrawSurf: all %d draw surfaces of the frame are taken; more are dropped", MAX_DRAWSURFS);
            trf.drawSurfsFullWarned = true;
        }
        // Counted for each refused surface, while the warning above is given once until its flag
        // is cleared.
        trf.pc.droppedDrawSurfs++;
        return;
    }
    int index = rd.numDrawSurfs;
    drawSurf_t& ds = rd.drawSurfs[index];
    // The surface belongs to whatever entity is current, so callers set trf.currentEntity before
    // adding.
    ds.entity = trf.currentEntity;
    ds.surface = surface;
    ds.shader = shader;
    ds.worldMaterial = worldMaterial;
    ds.bspSurface = bspSurface;
    // World surfaces keep -1. Other entities are numbered by their distance from the start of
    // rd.entities, so the current entity must be an element of that array.
    int entityNum = -1;
    if (trf.currentEntity && trf.currentEntity != &trWorldEntity)
        entityNum = static_cast<int>(trf.currentEntity - rd.entities);
    int sortedIndex;
    float sort;
    MaterialSortOf(shader, worldMaterial, sortedIndex, sort);
    // The pool index is part of the key's input; std::sort does not keep the order of equal
    // elements, so any order wanted between like surfaces has to come from the key.
    ds.sort = R_DrawSurfSortKey(sortedIndex, lightmapNum, entityNum, fogNum, index, sort);
    rd.numDrawSurfs++;
    if (fogNum > 0) trf.pc.fogSurfaces++;
}

} // namespace

// A surface whose material has a depth material takes two pool slots. The second is added with fog
// 0, so the fog counter sees the surface once at most.
void R_AddDrawSurf(const int32_t* surface, const shader_t* shader, const worldMaterial_t* worldMaterial,
                   int lightmapNum, int fogNum, bool bspSurface) {
    AddOneDrawSurf(surface, shader, worldMaterial, lightmapNum, fogNum, bspSurface);
    // The depth material draws the surface again in the view's depth pass
    // (sort 2), so the opaque pass after it draws each pixel once.
    if (shader && shader->depthShader && shader->depthShader != shader)
        AddOneDrawSurf(surface, shader->depthShader, nullptr, 0, 0, bspSurface);
}

// Fills the world orientation of the view from its origin and axes, and makes it the current one.
// The world's own transform is the identity, so its model-view matrix is simply the view matrix.
static void R_ViewerOrientation() {
    viewParms_t& vp = trf.viewParms;
    viewOrientation_t& w = vp.world;
    w = viewOrientation_t{};
    w.axis[0][0] = w.axis[1][1] = w.axis[2][2] = 1;
    VectorCopy(vp.orientation.origin, w.viewOrigin);
    MatrixIdentity(w.transformMatrix);
    matrix_t viewer;
    MatrixFromVectorsAndOrigin(viewer, vp.orientation.axis[0], vp.orientation.axis[1], vp.orientation.axis[2],
                               vp.orientation.origin);
    // The matrix built from the axes and origin takes viewer space to world space; its inverse
    // takes the world to the viewer, and the flip then turns engine axes into eye axes. A point 10
    // units straight ahead is (10, 0, 0) after the inverse and (0, 0, -10) after the flip.
    MatrixAffineInverse(viewer, w.viewMatrix2);
    MatrixMultiply(flipMatrix, w.viewMatrix2, w.viewMatrix);
    MatrixCopy(w.viewMatrix, w.modelViewMatrix);
    trf.orientation = w;
}

// Called twice per view. The first call, before the visible bounds are known, builds a projection
// without a far plane; the second measures the bounds gathered meanwhile and fits the far plane to
// them.
void R_SetupViewProjection(bool infiniteFar) {
    viewParms_t& vp = trf.viewParms;
    if (NoWorld()) {
        vp.zFar = 2048;
    } else {
        float farthest = 0;
        for (int i = 0; i < 8; i++) {
            // The three low bits of i choose minimum or maximum per axis: i = 5 (binary 101) takes
            // maximum x, minimum y and maximum z. The eight values cover the eight corners.
            vec3_t corner = {vp.visBounds[i & 1][0], vp.visBounds[(i >> 1) & 1][1], vp.visBounds[(i >> 2) & 1][2]};
            vec3_t delta;
            VectorSubtract(corner, vp.orientation.origin, delta);
            // Squared distances are compared, which needs one square root after the loop instead
            // of eight.
            farthest = std::max(farthest, DotProduct(delta, delta));
        }
        vp.zFar = std::sqrt(farthest);
    }
    // A portal view keeps the near distance its caller put in the parameters.
    if (!vp.isPortal) vp.zNear = R_CvarFloat(r_znear, 3);
    float zfar = R_CvarFloat(r_zfar, 0);
    if (zfar != 0) {
        // The cvar can push the far plane out but not pull it in: with the farthest corner at
        // 3000, a setting of 1000 still gives 3000, so visible world geometry is not cut off.
        vp.zFar = std::max(zfar, vp.zFar);
    } else if (infiniteFar) {
        vp.zFar = 0;
    }
    matrix_t& m = vp.projectionMatrix;
    // Limit of the perspective matrix as the far plane goes to infinity. With zNear 3, a point at
    // distance 3 gets depth (3 - 6) / 3 = -1, and one at 300 gets (300 - 6) / 300 = 0.98; depth
    // nears 1 but does not reach it.
    if (infiniteFar || vp.zFar <= 0) {
        std::memset(m, 0, sizeof(matrix_t));
        m[0] = 1 / std::tan(DegToRad(vp.fovX * 0.5f));
        m[5] = 1 / std::tan(DegToRad(vp.fovY * 0.5f));
        m[10] = -1;
        m[11] = -1;
        m[14] = -2 * vp.zNear;
    } else {
        MatrixPerspectiveProjectionFovXY(m, vp.fovX, vp.fovY, vp.zNear, vp.zFar);
    }
}

// Builds five planes facing inwards: two for the width, two for the height, one near. There is no
// far plane, so culling does not reject by distance and the frustum stays valid when the
// projection is redone with a finite far distance.
static void R_ViewFrustum() {
    viewParms_t& vp = trf.viewParms;
    if (vp.isPortal) {
        R_PortalViewFrustum(vp);
        return;
    }
    const viewOrientation_t& o = vp.orientation;
    // Converts degrees to radians and halves the angle, since each side plane leans half the field
    // of view from the forward axis. For 90 degrees, a is pi/4 and the first normal is 0.707
    // forward plus 0.707 along axis[1].
    float a = static_cast<float>(vp.fovX * 0.0055555557 * M_PI * 0.5);
    float b = static_cast<float>(vp.fovY * 0.0055555557 * M_PI * 0.5);
    const float sides[4][2] = {{std::sin(a), std::cos(a)},
                               {std::sin(a), -std::cos(a)},
                               {std::sin(b), std::cos(b)},
                               {std::sin(b), -std::cos(b)}};
    for (int i = 0; i < 4; i++) {
        vec3_t normal;
        VectorScale(o.axis[0], sides[i][0], normal);
        VectorMA(normal, sides[i][1], o.axis[i < 2 ? 1 : 2], normal);
        // The side planes pass through the eye, so their distance is the eye's origin projected on
        // the normal.
        SetPlane(vp.frustum[i], normal, DotProduct(normal, o.origin));
    }
    vec3_t nearPoint;
    VectorMA(o.origin, R_CvarFloat(r_znear, 3), o.axis[0], nearPoint);
    SetPlane(vp.frustum[4], o.axis[0], DotProduct(nearPoint, o.axis[0]));
}

// The motion-blur program takes the scene's blur vector in eye space.
static void BlurVectorToEyeSpace() {
    const float* m = trf.viewParms.world.viewMatrix;
    float* v = trf.refdef.blurVec;
    vec3_t eye;
    // The rotation part of the column-major view matrix alone is applied, because the vector is a
    // direction and must not pick up the translation. All three results are ready before v is
    // overwritten.
    for (int i = 0; i < 3; i++) eye[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2];
    VectorSet(v, eye[0], eye[1], -eye[2]);
}

// Sorts the view's slice and records where each whole sort value begins: firstDrawSurf[n] is the
// first surface with sort n or more. Sorts 1, 3, 3 give entries 0 and 1 the value 0, entries 2 and
// 3 the value 1, and the rest 3, so the range from [1] to [2] holds the one surface of sort 1.
void R_SortViewSurfaces() {
    viewParms_t& vp = trf.viewParms;
    drawSurf_t* surfs = vp.drawSurfs;
    std::sort(surfs, surfs + vp.numDrawSurfs, [](const drawSurf_t& x, const drawSurf_t& y) { return x.sort < y.sort; });
    int level = 0;
    for (int i = 0; i < vp.numDrawSurfs; i++) {
        float sort = R_DrawSurfMaterialSort(surfs[i]);
        // A surface without a shader gets the opaque sort, never 0, so the shader is not null
        // where its name is read here.
        if (sort == 0) Sys::ThrowDropError("Shader '%s'with sort == SS_BAD", surfs[i].shader->name);
        while (level < MAX_SHADER_SORTS - 1 && static_cast<float>(level) <= sort) vp.firstDrawSurf[level++] = i;
    }
    while (level < MAX_SHADER_SORTS) vp.firstDrawSurf[level++] = vp.numDrawSurfs;
}

// Expects the view's origin, axes, field of view and portal flags to be filled in by the caller.
// The order of steps matters: frustum before any culling, world before the far distance, all
// surfaces before the sort.
void R_RenderView(const viewParms_t& parms) {
    trf.viewCount++;
    trf.sceneViewCount++;
    // The count is raised before the test, so accepted views carry numbers up to MAX_VIEWS - 1,
    // and a refused view leaves trf.viewParms untouched.
    if (trf.sceneViewCount > MAX_VIEWS - 1) {
        Log::Notice("MAX_VIEWS (%i) hit. Don't add more mirrors or portals. Skipping view ...", MAX_VIEWS);
        return;
    }
    trRefdef_t& rd = trf.refdef;
    viewParms_t& vp = trf.viewParms;
    vp = parms;
    vp.viewIndex = trf.sceneViewCount;
    vp.frameSceneNum = trf.frameSceneNum;
    vp.frameCount = trf.frameCount;
    // Views of a frame append to the same pools; remembering the fill level here lets this view
    // find its own part afterwards.
    int firstDrawSurf = rd.numDrawSurfs;
    int firstInteraction = rd.numInteractions;

    R_ViewerOrientation();
    R_SetupViewProjection(true);
    R_ViewFrustum();

    R_CullDecalProjectors();
    // The bounds start inside out, minimum above maximum, so that the first point merged in
    // replaces both ends.
    VectorSet(vp.visBounds[0], 99999, 99999, 99999);
    VectorSet(vp.visBounds[1], -99999, -99999, -99999);
    if (R_CvarInt(r_drawworld, 1) && !NoWorld()) {
        trf.currentEntity = &trWorldEntity;
        R_AddWorldSurfaces();
    }
    // Scene polygons are placed in world space already, so they belong to the world entity and
    // need no orientation of their own.
    if (R_CvarInt(r_drawpolies, 1)) {
        trf.currentEntity = &trWorldEntity;
        for (int i = 0; i < rd.numPolys; i++) {
            const scenePoly_t& poly = rd.polys[i];
            if (const shader_t* shader = SceneShader(poly.hShader))
                R_AddDrawSurf(&poly.surfaceType, shader, nullptr, -1, poly.fogIndex, false);
        }
    }
    R_SetupViewLights();
    // Now that the world walk is done, the far distance can be measured from visBounds.
    R_SetupViewProjection(false);
    trf.orientation = vp.world;
    if (R_CvarInt(r_drawentities, 1)) R_AddEntitySurfaces();
    R_AddLightInteractions();
    R_SetViewInteractions(firstInteraction);
    BlurVectorToEyeSpace();

    // Set after the last surface is added; the slice is the part of the pool from the remembered
    // start to the current fill level.
    vp.drawSurfs = rd.drawSurfs + firstDrawSurf;
    vp.numDrawSurfs = rd.numDrawSurfs - firstDrawSurf;
    // An empty view is still queued, but there is nothing to sort and no portal surface to look
    // for.
    if (vp.numDrawSurfs == 0) {
        R_QueueDrawView(vp, false);
        R_DebugDrawBotCommands(trf.viewParms);
        return;
    }
    R_SortViewSurfaces();
    R_QueueDrawView(vp, true);
    // Portal surfaces sort at 1: the first one that renders its view is the only one.
    bool portalRendered = false;
    for (int i = vp.firstDrawSurf[1]; i < vp.firstDrawSurf[2] && !portalRendered; i++)
        portalRendered = R_RenderPortalView(&vp.drawSurfs[i]);
    // The view is queued a second time, with pass false, after any portal view. r_portalOnly
    // leaves this out when a portal was rendered, so the portal's picture can be seen alone.
    if (!(portalRendered && R_CvarInt(r_portalOnly, 0))) R_QueueDrawView(vp, false);
    R_DebugDrawBotCommands(trf.viewParms);
}

// ---- Entity surfaces ----------------------------------------------------------------

static int FogForSphere(const vec3_t origin, float radius) {
    if (NoWorld() || tr.world->numFogs <= 1) return 0;
    for (int i = 1; i < tr.world->numFogs; i++) {
        const worldFog_t& fog = tr.world->fogs[i];
        int j = 0;
        for (; j < 3; j++) {
            if (!(origin[j] - radius < fog.bounds[1][j] && origin[j] + radius > fog.bounds[0][j])) break;
        }
        if (j == 3) return i;
    }
    return 0;
}

// Inline map models are culled as a whole by their world box, then lit and fogged once for all
// their surfaces. The box centre serves as the light point instead of the entity's origin.
static void AddBrushModelSurfaces(trRefEntity_t* ent, const bspModel_t* bmodel) {
    VectorCopy(bmodel->mins, ent->localBounds[0]);
    VectorCopy(bmodel->maxs, ent->localBounds[1]);
    // Needs the entity's orientation to be current, which R_AddEntitySurfaces sees to before the
    // call.
    R_EntityWorldBounds(ent);
    ent->cull = R_CullWorldBounds(ent->worldBounds);
    if (ent->cull == CULL_OUT) return;
    vec3_t centre;
    for (int k = 0; k < 3; k++) centre[k] = 0.5f * (ent->worldBounds[0][k] + ent->worldBounds[1][k]);
    R_SetupEntityLighting(ent, centre);
    int fog = R_FogForBounds(ent->worldBounds);
    for (int i = 0; i < bmodel->numSurfaces; i++) R_AddBspSurface(bmodel->firstSurface + i, fog, 31);
}

// Walks the scene's entities and sends each to the code for its kind. First-person entities are
// left out of portal and mirror views; third-person ones are hidden outside portal views, but
// models still go to their handlers, which may need them for shadows.
void R_AddEntitySurfaces() {
    trRefdef_t& rd = trf.refdef;
    const viewParms_t& vp = trf.viewParms;
    for (int i = 0; i < rd.numEntities; i++) {
        trRefEntity_t* ent = &rd.entities[i];
        trf.currentEntity = ent;
        bool hidden = (ent->e.renderFlags & RF_THIRD_PERSON) && !vp.isPortal;
        if ((ent->e.renderFlags & RF_FIRST_PERSON) && (vp.isPortal || vp.isMirror)) continue;
        switch (ent->e.reType) {
        case RT_PORTALSURFACE:
            break;
        case RT_SPRITE: {
            if (hidden) break;
            if (const shader_t* shader = SceneShader(ent->e.materialHandle))
                R_AddDrawSurf(&entitySurface, shader, nullptr, -1, FogForSphere(ent->e.origin, ent->e.radius), false);
            break;
        }
        case RT_MODEL: {
            // Makes the entity's transform current; the bounds and sphere tests of the model
            // handlers read it from trf.orientation.
            R_EntityOrientation(ent, &vp, &trf.orientation);
            const model_t* model = R_GetModelByHandle(ent->e.modelHandle);
            trf.currentModel = model;
            if (!model) {
                if (trShaders.defaultShader) R_AddDrawSurf(&entitySurface, trShaders.defaultShader, nullptr, -1, 0, false);
                break;
            }
            // The range test relies on MODEL_BAD being the lowest and MODEL_IQM the highest model
            // type.
            if (model->type > MODEL_IQM || model->type < MODEL_BAD)
                Sys::ThrowDropError("R_AddEntitySurfaces: Bad modeltype");
            if (model->type == MODEL_BAD) {
                if (!hidden && trShaders.defaultShader)
                    R_AddDrawSurf(&entitySurface, trShaders.defaultShader, nullptr, -1, 0, false);
            } else if (model->type == MODEL_BRUSH && model->data[0]) {
                AddBrushModelSurfaces(ent, static_cast<const bspModel_t*>(model->data[0]));
            } else if (model->type == MODEL_MD5) {
                R_AddMD5Surfaces(ent, model);
            } else if (model->type == MODEL_IQM) {
                R_AddIQMSurfaces(ent, model);
            } else if (model->type == MODEL_MD3) {
                R_AddMDVSurfaces(ent, model);
            }
            break;
        }
        default:
            Sys::ThrowDropError("R_AddEntitySurfaces: Bad reType");
        }
    }
    trf.currentEntity = &trWorldEntity;
    trf.orientation = vp.world;
}

// ---- Culling -------------------------------------------------------------------------

int R_CullBounds(const vec3_t mins, const vec3_t maxs) {
    bool anyClip = false;
    for (int i = 0; i < 5; i++) {
        int side = BoxPlaneSide(mins, maxs, trf.viewParms.frustum[i]);
        if (side == 2) return CULL_OUT;
        if (side == 3) anyClip = true;
    }
    return anyClip ? CULL_CLIP : CULL_IN;
}

int R_CullWorldBounds(const vec3_t bounds[2]) {
    // With culling off everything counts as clipped: it is drawn, but no caller may treat it as
    // fully inside.
    if (R_CullsNothing()) return CULL_CLIP;
    return R_CullBounds(bounds[0], bounds[1]);
}

int R_CullLocalBounds(const vec3_t bounds[2]) {
    vec3_t world[2];
    // The result is an axis-aligned world box around the turned local one, so it may be larger
    // than the object but not smaller.
    MatrixTransformBounds(trf.orientation.transformMatrix, bounds[0], bounds[1], world[0], world[1]);
    return R_CullWorldBounds(world);
}

int R_CullSphere(const vec3_t centre, float radius) {
    bool mightBeClipped = false;
    for (int i = 0; i < 5; i++) {
        const plane_t& p = trf.viewParms.frustum[i];
        // Signed distance from the plane, positive inside. For radius 10, -12 is out, -4 and 10
        // may be clipped, and 25 is fully inside this plane.
        float d = DotProduct(centre, p.normal) - p.dist;
        if (d < -radius) return CULL_OUT;
        if (d <= radius) mightBeClipped = true;
    }
    return mightBeClipped ? CULL_CLIP : CULL_IN;
}

int R_CullLocalSphere(const vec3_t centre, float radius) {
    vec3_t world;
    // The centre is transformed but the radius is not scaled, so the test fits entities whose axes
    // have unit length.
    MatrixTransformPoint(trf.orientation.transformMatrix, centre, world);
    if (R_CullsNothing()) return CULL_CLIP;
    return R_CullSphere(world, radius);
}

// Estimates how much of the view's half height a sphere covers, from 0 to 1. With a 90 degree
// vertical field of view, radius 10 at distance 100 gives 10 / 100 = 0.1. Anything level with or
// behind the eye gives 0.
float R_ProjectedRadius(float radius, const vec3_t location) {
    const viewParms_t& vp = trf.viewParms;
    vec3_t delta;
    VectorSubtract(location, vp.orientation.origin, delta);
    float dist = DotProduct(delta, vp.orientation.axis[0]);
    if (dist <= 0) return 0;
    const float* m = vp.projectionMatrix;
    float r = std::fabs(radius);
    float y = m[5] * r - m[9] * dist + m[13];
    float w = m[7] * r - m[11] * dist + m[15];
    float projected = y / w;
    // A degenerate projection (zero fov, zero view axis) gives no usable size: treat it as unseen.
    if (!std::isfinite(projected)) return 0;
    return projected > 1 ? 1 : projected;
}

// Larger on screen means a lower, finer level. With 4 levels, scale 5 and a projected radius of
// 0.1, 4 * (1 - 0.5) gives level 2; from 0.2 upwards it is level 0. A radius of 0 also keeps level
// 0 before the bias.
int R_LodForRadius(int numLods, float radius, const vec3_t origin) {
    if (numLods <= 1) return 0;
    float p = R_ProjectedRadius(radius, origin);
    int lod = 0;
    if (p != 0) {
        float lodScale = std::min(R_CvarFloat(r_lodScale, 5), 20.0f);
        lod = ClampToInt(numLods * (1 - p * lodScale), 0, numLods - 1);
    }
    // A bias of numLods either way already reaches the first or last level, so clamping it loses
    // nothing and keeps a wild setting from overflowing the sum.
    lod += std::clamp(R_CvarInt(r_lodBias, 0), -numLods, numLods);
    return std::max(0, std::min(lod, numLods - 1));
}

// Turns localBounds into worldBounds through trf.orientation, so the local box must be filled and
// the entity's orientation current.
void R_EntityWorldBounds(trRefEntity_t* ent) {
    MatrixTransformBounds(trf.orientation.transformMatrix, ent->localBounds[0], ent->localBounds[1],
                          ent->worldBounds[0], ent->worldBounds[1]);
}

// The box form of FogForSphere. The comparisons are strict, so boxes that merely touch do not
// count, and where fogs overlap the lowest index wins.
int R_FogForBounds(const vec3_t bounds[2]) {
    if (NoWorld() || tr.world->numFogs <= 1) return 0;
    for (int i = 1; i < tr.world->numFogs; i++) {
        const worldFog_t& fog = tr.world->fogs[i];
        int j = 0;
        for (; j < 3; j++) {
            if (!(bounds[0][j] < fog.bounds[1][j] && fog.bounds[0][j] < bounds[1][j])) break;
        }
        if (j == 3) return i;
    }
    return 0;
}



// Lighting is worked out once per entity and kept; a later call returns at once, even with a
// different light origin.
void R_SetupEntityLighting(trRefEntity_t* ent, const vec3_t lightOrigin) {
    if (ent->lightingCalculated) return;
    ent->lightingCalculated = true;
    const world_t* w = tr.world;
    const float identity = tr.identityLight;
    if ((trf.refdef.sceneFlags & RDF_NOWORLDMODEL) || !w || !w->lightGridData1 || !w->lightGridData2) {
        // Without a grid: a fixed bluish ambient and a warm light from above.
        VectorSet(ent->ambientLight, identity * 64 / 255.0f, identity * 64 / 255.0f, identity * 96 / 255.0f);
        VectorSet(ent->directedLight, identity, identity * 232 / 255.0f, identity * 224 / 255.0f);
        VectorSet(ent->lightDir, -1, 1, 1.25f);
        VectorNormalize(ent->lightDir);
    } else {
        vec3_t point;
        // An origin from the caller comes first, then the entity's own lighting origin if flagged,
        // then its position.
        if (lightOrigin)
            VectorCopy(lightOrigin, point);
        else if (ent->e.renderFlags & RF_LIGHTING_ORIGIN)
            VectorCopy(ent->e.lightingOrigin, point);
        else
            VectorCopy(ent->e.origin, point);
        R_SampleLightForPoint(point, ent->ambientLight, ent->directedLight, ent->lightDir);
    }
    // Applied after either source of light, so even an entity in a black part of the grid keeps an
    // ambient of an eighth of the identity light.
    if (ent->e.renderFlags & RF_MINLIGHT)
        for (float& c : ent->ambientLight) c += identity * 0.125f;
}
