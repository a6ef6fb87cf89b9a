// The world inside the started renderer: the material registry and the GL
// buffer code behind the world's seams, and the export slots that load the
// world and answer the client's world and model queries.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/LegacyString.h"
#include "engine/renderer/backend/tr_shade_calc.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// The world's view of the material records, one per material handle.
std::vector<std::unique_ptr<worldMaterial_t>> s_materials;

// Returns the world's record for a material, built on first use and kept in the slot of the
// shader's index. The shader must not be null. The records are held by unique_ptr, so growing the
// vector does not move them, and a returned pointer stays good until its slot is rebuilt or the
// list is cleared.
const worldMaterial_t* WorldMaterialOf(const shader_t* shader) {
    size_t index = static_cast<size_t>(std::max(0, shader->index));
    if (index >= s_materials.size()) s_materials.resize(index + 1);
    std::unique_ptr<worldMaterial_t>& m = s_materials[index];
    // The index alone is not enough: if another shader now has this index, the record is rebuilt.
    // For the same shader the copied fields are not refreshed, so later changes to it do not show
    // here.
    if (m && m->shader == shader) return m.get();
    m = std::make_unique<worldMaterial_t>();
    Q_strncpyz(m->name, shader->name, sizeof(m->name));
    m->kind = static_cast<shaderType_t>(shader->type);
    m->lightmapIndex = -1;
    m->index = shader->index;
    m->defaultShader = shader->defaultShader;
    m->isSky = shader->isSky;
    m->isPortal = shader->isPortal;
    m->autoSpriteMode = shader->autoSpriteMode;
    for (int k = 0; k < 3; k++)
        m->fogParms.color[k] = shader->fogParms.color[k];
    m->fogParms.depthForOpaque = shader->fogParms.depthForOpaque;
    m->interactLight = shader->interactLight;
    m->noShadows = shader->noShadows;
    m->alphaTest = shader->alphaTest;
    m->cullType = shader->cullType;
    m->sort = shader->sort;
    m->surfaceFlags = shader->surfaceFlags;
    m->contentFlags = shader->contentFlags;
    m->shader = shader;
    return m.get();
}

// The last argument is ignored, so requests that differ only in it lead to the same lookup.
const worldMaterial_t* RegistryFinder(const char* name, shaderType_t kind, int) {
    return WorldMaterialOf(R_FindShader(name, kind, 0));
}

const worldMaterial_t* RegistryDefault() { return WorldMaterialOf(trShaders.defaultShader); }

// Sprite quads in the buffer are written as the batch path would prepare
// them: every vertex at the sprite's centre or edge, the orientation in the
// tangent slot. The tessellator is borrowed for it while no frame is drawn.
std::vector<shaderVertex_t> SpriteReadyVertexes(const worldBufferData_t& data) {
    const std::vector<worldGpuVertex_t>& in = *data.vertices;
    std::vector<shaderVertex_t> out(in.size());
    static_assert(sizeof(shaderVertex_t) == sizeof(worldGpuVertex_t), "one vertex layout");
    // The bytes are copied as they stand, so the two structs must agree in field order and types
    // as well as in size.
    if (!in.empty()) std::memcpy(out.data(), in.data(), in.size() * sizeof(shaderVertex_t));
    if (!data.sprites || data.sprites->empty()) return out;
    // The back end uses tess as well, so an active render thread has to be waited for before its
    // fields are borrowed.
    R_SyncRenderThread();
    shaderVertex_t* savedVerts = tess.verts;
    const shader_t* savedShader = tess.surfaceShader;
    tess.verts = out.data();
    for (const worldSpriteRange_t& sprite : *data.sprites) {
        // Skips a range that does not fit the buffer. Subtracting avoids an overflowing sum: with
        // 100 vertices, a sprite at 96 with 8 vertices fails because 8 is more than the 4 left.
        // The test of firstVert comes first so that the subtraction cannot wrap.
        if (sprite.firstVert < 0 || sprite.numVerts < 0 || static_cast<size_t>(sprite.firstVert) > out.size() ||
            static_cast<size_t>(sprite.numVerts) > out.size() - sprite.firstVert)
            continue;
        tess.surfaceShader = sprite.shader->shader;
        Tess_AutospriteDeform(sprite.shader->autoSpriteMode, sprite.firstVert, sprite.numVerts, sprite.numIndexes);
    }
    // tess must not keep pointing into out, whose storage belongs to the caller after the return.
    tess.verts = savedVerts;
    tess.surfaceShader = savedShader;
    return out;
}

// Splits the interleaved vertices into one array per attribute, the form R_CreateVBO takes here.
// Vertex 2, for example, has its position at floats 6 to 8 and its colour at bytes 8 to 11.
void UploadWorldBuffers(const worldBufferData_t& data, VBO_t** vbo, IBO_t** ibo) {
    const std::vector<shaderVertex_t> verts = SpriteReadyVertexes(data);
    size_t n = verts.size();
    std::vector<float> positions(n * 3);
    std::vector<int16_t> qtangents(n * 4);
    std::vector<uint8_t> colors(n * 4);
    std::vector<uint16_t> texcoords(n * 4);
    for (size_t v = 0; v < n; v++) {
        for (int k = 0; k < 3; k++)
            positions[v * 3 + k] = verts[v].xyz[k];
        for (int k = 0; k < 4; k++) {
            qtangents[v * 4 + k] = verts[v].qtangents[k];
            colors[v * 4 + k] = verts[v].color[k];
            texcoords[v * 4 + k] = verts[v].texCoords[k];
        }
    }
    vboArrays_t arrays = {};
    arrays.positions = positions.data();
    arrays.qtangents = qtangents.data();
    arrays.colors = colors.data();
    arrays.texcoords = texcoords.data();
    arrays.numVertexes = static_cast<int>(n);
    // Without vertices *vbo is left as the caller set it, while the index buffer is still
    // requested.
    if (n) *vbo = R_CreateVBO(data.vboName, VBOLAYOUT_GENERAL, arrays);
    const std::vector<int32_t>& indexes = *data.indexes;
    // R_CreateIBO2 is given a count of triangles, not indexes: 36 indexes are passed as 12.
    std::vector<uint32_t> triangles(indexes.begin(), indexes.end());
    *ibo = R_CreateIBO2(data.iboName, static_cast<int>(triangles.size() / 3), triangles.data());
}

// Unlike R_CreateIBO2 above, R_CreateIBO is given the number of indexes.
IBO_t* UploadWorldIndexes(const char* name, const std::vector<uint32_t>& indexes) {
    return R_CreateIBO(name, indexes.data(), static_cast<int>(indexes.size()));
}

bool GetEntityToken(char* buffer, int size) { return R_GetEntityToken(buffer, size) != 0; }

} // namespace

// Connects the world code to this renderer's materials and buffers. The material system has to be
// started before this call, or the two material hooks are not installed.
void R_InitWorld() {
    R_InitWorldState();
    s_materials.clear();
    if (trShaders.initialized) {
        R_SetWorldMaterialFinder(&RegistryFinder);
        R_SetWorldDefaultMaterial(&RegistryDefault);
    }
    R_SetWorldBufferUploader(&UploadWorldBuffers);
    R_SetWorldIndexUploader(&UploadWorldIndexes);
    R_SetModelBuffersEnabled(true);
}

// The hooks go first, so that no lookup can refill s_materials once it is cleared; the world state
// is reset in the same call because it may refer to the freed records.
void R_ShutdownWorld() {
    R_SetWorldMaterialFinder(nullptr);
    R_SetWorldDefaultMaterial(nullptr);
    R_SetWorldBufferUploader(nullptr);
    R_SetWorldIndexUploader(nullptr);
    R_SetModelBuffersEnabled(false);
    s_materials.clear();
    R_InitWorldState();
}

// Draws one small frame with culling off, so that the world's materials are built at load time and
// not during play. Does nothing without a world or when it has no surfaces.
void R_WarmUpWorld() {
    if (!tr.world || !tr.world->numSurfaces) return;
    const bspModel_t& world = tr.world->models[0];
    refSceneDef_t view{};
    view.width = view.height = 16;
    view.fovX = view.fovY = 90;
    // The view sits at the middle of the world's bounds: mins of -512 and maxs of 1536 give 512.
    for (int k = 0; k < 3; k++) view.viewOrigin[k] = (world.mins[k] + world.maxs[k]) * 0.5f;
    VectorSet(view.viewAxis[0], 1, 0, 0);
    VectorSet(view.viewAxis[1], 0, 1, 0);
    VectorSet(view.viewAxis[2], 0, 0, 1);
    // Culling comes back also when the frame ends in a drop.
    struct CullNothing {
        CullNothing() { trf.cullNothing = true; }
        ~CullNothing() { trf.cullNothing = false; }
    } cullNothing;
    RE_BeginFrame();
    RE_ClearScene();
    // The brush models too (doors, platforms): their materials are the
    // world's as well, and must not be built first when one comes into view.
    auto model = std::make_unique<refEntity_t>();
    model->reType = RT_MODEL;
    for (int k = 0; k < 3; k++) model->axis[k][k] = 1;
    // Model 0 is the world itself, which the scene draws anyway, so the names start at "*1"; with
    // numModels at 4 the last is "*3". A model that gets handle 0 is left out.
    for (int i = 1; i < tr.world->numModels; i++) {
        model->modelHandle = RE_RegisterModel(va("*%d", i));
        if (model->modelHandle) RE_AddRefEntityToScene(model.get());
    }
    RE_RenderScene(&view);
    RE_EndFrame(nullptr, nullptr);
    // The wait comes before cullNothing goes out of scope, so culling stays off until the
    // hand-over is finished.
    R_SyncRenderThread();
}

void RE_LoadWorldMapAndWarmUp(const char* name) {
    RE_LoadWorldMap(name);
    R_WarmUpWorld();
}

void R_SetWorldExports(refExports_t& exports) {
    exports.RegisterModel = &RE_RegisterModel;
    // The slot gets the wrapper, not RE_LoadWorldMap, so a load through the table includes the
    // warm-up frame.
    exports.LoadWorld = &RE_LoadWorldMapAndWarmUp;
    exports.SetWorldVisData = &RE_SetWorldVisData;
    exports.LightForPoint = &R_SampleLightForPoint;
    exports.MarkFragments = &R_MarkFragments;
    exports.ModelBounds = &R_ModelBounds;
    exports.LerpTag = &RE_LerpTag;
    exports.GetEntityToken = &GetEntityToken;
    exports.inPVS = &R_InPVS;
    exports.inPVVS = &R_InPVSOfPVS;
}
