// Debug drawing: r_show* overlays and the immediate-mode primitives.
#include "engine/renderer/backend/tr_debug.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/IPCBuffer.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {
// Holds the two decal callbacks that ShowDecalProjectors calls. Either may be null, so it tests
// each one before the call.
debugDecalSource_t decalSource;
} // namespace

// Replaces both callbacks at once. They are called each time the decal overlay is drawn, so they
// must stay callable for as long as they are installed here.
void R_SetDebugDecalSource(const debugDecalSource_t& source) { decalSource = source; }

// A byte queue in the format that R_DebugDrawBotCommands decodes: an opcode byte followed by that
// opcode's payload, with no padding between. The function hands out a reference to one static
// vector, so whatever a caller appends stays there until the decoder takes it and clears the
// queue.
std::vector<char>& R_BotDebugDrawCommands() {
    static std::vector<char> commands;
    return commands;
}

namespace {

// Ordinary alpha blending. It carries neither the depth-test-off bit nor the depth-write bit;
// callers that want either add it themselves.
constexpr uint32_t DEBUG_STATE_BLEND = GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA;
// Overlays: wire polygons over everything.
constexpr uint32_t OVERLAY_STATE = GLSTATE_DEPTHTEST_DISABLE | GLSTATE_POLYMODE_LINE;
constexpr float MARKER = 1.0f;
// Overlays that mark places only do so this near the eye.
constexpr float NEAR_RADIUS = 1024.0f;

const Color::Color RED{1, 0, 0, 1}, GREEN{0, 1, 0, 1}, BLUE{0, 0, 1, 1}, YELLOW{1, 1, 0, 1}, WHITE{1, 1, 1, 1};

// State of the immediate-mode batch between DebugDrawBegin and DebugDrawEnd. The vertexes
// themselves are collected in the shared tess, so such a batch and a tessellator batch cannot be
// filled at the same time.
struct DebugBatch {
    int mode = DEBUG_TRIANGLES;
    // Point size or line width; the triangle and quad modes ignore it, which is why ShowBspInset
    // can pass 0.
    float size = 1;
    // While false, DebugDrawVertex and DebugDrawEnd do nothing, so a stray vertex or a second end
    // has no effect.
    bool open = false;
};
DebugBatch s_batch;

// Quads take the default branch too: DebugDrawVertex has already turned them into triangle indexes
// by the time they are drawn.
GLenum Primitive(int mode) {
    switch (mode) {
    case DEBUG_POINTS: return GL_POINTS;
    case DEBUG_LINES: return GL_LINES;
    default: return GL_TRIANGLES;
    }
}

// Empties the batch by zeroing its counters; the vertex and index storage is left alone and simply
// overwritten by the next batch.
void ResetTess() {
    tess.numIndexes = tess.numVertexes = 0;
    tess.attribBits = 0;
    tess.multiDrawPrimitives = 0;
}

// The generic program taking its colour from the vertexes, on the white image.
void BindVertexColorProgram(uint32_t stateBits) {
    // The model matrix and the model-view-projection matrix are read here, at bind time. An
    // orientation or projection must therefore be loaded before this call; one loaded afterwards
    // does not reach the uniforms until the next bind.
    GLShader_generic* program = gl_program_generic;
    GL_State(stateBits);
    GL_Cull(CT_TWO_SIDED);
    // State and culling are set even without the program, but nothing after this point may touch
    // it. Callers that set further uniforms repeat this test.
    if (!program) return;
    // The macros pick the shader variant, so they are set before BindProgram; the uniforms go to
    // the bound program, so they come after it.
    program->SetMacro_USE_VERTEX_SKINNING(false);
    program->SetMacro_USE_VERTEX_ANIMATION(false);
    program->SetMacro_USE_TCGEN_ENVIRONMENT(false);
    program->SetMacro_USE_TCGEN_LIGHTMAP(false);
    program->SetMacro_USE_DEPTH_FADE(false);
    program->SetMacro_USE_VERTEX_SPRITE(false);
    program->SetMacro_USE_ALPHA_TESTING(false);
    tess.vboVertexSprite = false;
    program->BindProgram(0);
    program->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_VERTEX);
    const vec4_t none = {0, 0, 0, 0};
    program->SetUniform_Color(none);
    matrix_t identity;
    MatrixIdentity(identity);
    program->SetUniform_TextureMatrix(identity);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    program->SetUniform_Time(backEnd.refdef.floatTime);
    GL_BindToTMU(0, R_Builtins().whiteImage);
}

// Draws what the immediate-mode batch holds and leaves it empty but still usable. It runs at the
// end of a batch and also in the middle of one, when DebugDrawVertex reaches the capacity.
void FlushBatch() {
    if (tess.numVertexes == 0 || tess.numIndexes == 0) return;
    Tess_UpdateVBOs();
    GL_VertexAttribPointers(VATTR_POSITION | VATTR_COLOR | VATTR_TEXCOORD);
    // The draw reads indexes at an offset into tess.ibo, so it is made only while the
    // tessellator's own buffers are the bound ones.
    if (glstate.currentVBO == tess.vbo && glstate.currentIBO == tess.ibo) {
        // glDrawElements takes the start as a byte offset: a first index of 300 gives 1200.
        uintptr_t offset = static_cast<uintptr_t>(tess.batchFirstIndex) * sizeof(uint32_t);
        glDrawElements(Primitive(s_batch.mode), tess.numIndexes, GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(offset));
        drawCounters.c_drawElements++;
        drawCounters.c_indexes += tess.numIndexes;
        drawCounters.c_vertexes += tess.numVertexes;
    }
    ResetTess();
    // Mapped again because more vertexes of the same batch may follow a flush made at capacity.
    Tess_MapDynamicBuffers(false);
}

// Overlay batches: the tessellator's shapes drawn with the debug iterator.
void BeginShapes(uint32_t stateBits) {
    // The program is bound first and the batch opened second. Shapes added from here on are drawn
    // by the matching Tess_End, so state changed in between applies to the whole batch.
    BindVertexColorProgram(stateBits);
    Tess_Begin(&Tess_StageIteratorDebug, nullptr, nullptr, nullptr, true, true, -1, 0);
}

// Sets the two places that must agree: backEnd.orientation, which supplies the model matrix
// uniform, and the GL matrix state, from which the combined matrix is taken. Changing just one
// would leave a shader with mismatched matrices.
void LoadOrientation(const viewOrientation_t& orientation) {
    backEnd.orientation = orientation;
    GL_LoadModelViewMatrix(orientation.modelViewMatrix);
}

// Returns to the view's world space. The overlays that load an entity's or a light's space call
// this when they finish, so that the next one starts from world coordinates.
void WorldOrientation() { LoadOrientation(backEnd.viewParms.world); }

// Computes the entity's orientation for the current view and loads it. Coordinates added to a
// batch begun afterwards are in the entity's own space.
void EntityOrientation(const trRefEntity_t& entity) {
    viewOrientation_t o;
    R_EntityOrientation(&entity, &backEnd.viewParms, &o);
    LoadOrientation(o);
}

// The bounds are already positions in the loaded space, so the cube is placed at the zero origin
// and not shifted.
void AddBox(const vec3_t mins, const vec3_t maxs, const Color::Color& color) {
    const vec3_t origin = {0, 0, 0};
    Tess_AddCube(origin, mins, maxs, color);
}

// A cube reaching size units to each side of the point: size 2 gives an edge of 4 units.
void AddMarker(const vec3_t at, float size, const Color::Color& color) {
    const vec3_t mins = {-size, -size, -size}, maxs = {size, size, size};
    Tess_AddCube(at, mins, maxs, color);
}

// An entity flagged RF_THIRD_PERSON is left out of the normal view and shown in portal views;
// entities without the flag pass in both.
bool EntityInView(const trRefEntity_t& entity) {
    bool portalOnly = (entity.e.renderFlags & RF_THIRD_PERSON) != 0;
    return !(portalOnly && !backEnd.viewParms.isPortal);
}

void ShowEntityTransforms() {
    const trRefdef_t& rd = backEnd.refdef;
    for (int i = 0; i < rd.numEntities; ++i) {
        const trRefEntity_t& entity = rd.entities[i];
        // Culled entities are skipped.
        if (!EntityInView(entity) || entity.cull == CULL_OUT) continue;
        EntityOrientation(entity);
        // One batch per entity, since the matrices are fixed when the program is bound and each
        // entity has its own.
        BeginShapes(OVERLAY_STATE);
        AddBox(entity.localBounds[0], entity.localBounds[1], BLUE);
        const vec3_t origin = {0, 0, 0};
        AddMarker(origin, MARKER, WHITE);
        Tess_End();
    }
    WorldOrientation();
}

// Two tetrahedra sharing a ring around the unit axis, one closed at base,
// one at tip: the ring is base plus offset turned by 0, 120 and 240 degrees.
// Every point is scaled afterwards.
void AddRingTetrahedra(const vec3_t base, const vec3_t tip, const vec3_t axis, const vec3_t offset, float scale,
                       const Color::Color& color) {
    // Both solids use the same three ring points in slots 0 to 2 and differ in slot 3, which is
    // the base for the first and the tip for the second. The fourth component is 1 in every point,
    // as for a position.
    vec4_t first[4], second[4];
    for (int k = 0; k < 3; ++k) {
        vec3_t turned;
        RotatePointAroundAxis(turned, axis, offset, 120.0f * k);
        VectorAdd(base, turned, first[k]);
        // Scaling comes after the base is added, so the distance from the space's origin is scaled
        // along with the shape. Scaling the offset alone would leave the bones apart at any scale
        // other than 1.
        VectorScale(first[k], scale, first[k]);
        VectorCopy(first[k], second[k]);
        first[k][3] = second[k][3] = 1;
    }
    VectorScale(base, scale, first[3]);
    VectorScale(tip, scale, second[3]);
    first[3][3] = second[3][3] = 1;
    Tess_AddTetrahedron(first, color);
    Tess_AddTetrahedron(second, color);
}

// A bone from its parent's origin to its own, its ring a fifth of the way along.
void AddBone(const vec3_t from, const vec3_t to, float scale, const Color::Color& color) {
    vec3_t axis;
    VectorSubtract(to, from, axis);
    // VectorNormalize returns the old length. A zero length has no direction to build a ring
    // around, so such a bone is dropped.
    float length = VectorNormalize(axis);
    if (length == 0) return;
    vec3_t side, offset;
    VectorPerpendicular(side, axis);
    VectorScale(side, 0.1f * length, offset);
    // The offset is a tenth of the length sideways plus a fifth along the axis. A bone from
    // (0,0,0) to (10,0,0) gets a ring of radius 1 around (2,0,0), so the thick end marks the
    // parent and the long point the child.
    VectorMA(offset, 0.2f * length, axis, offset);
    AddRingTetrahedra(from, to, axis, offset, scale, color);
}

void ShowSkeletons() {
    const trRefdef_t& rd = backEnd.refdef;
    for (int i = 0; i < rd.numEntities; ++i) {
        const trRefEntity_t& entity = rd.entities[i];
        const refSkeleton_t& skeleton = entity.e.skeleton;
        // Bones are read just from skeletons of type 2; for other types the entity is passed over.
        if (!EntityInView(entity) || entity.cull == CULL_OUT || skeleton.type != 2) continue;
        EntityOrientation(entity);
        BeginShapes(GLSTATE_POLYMODE_LINE | GLSTATE_DEPTHTEST_DISABLE);
        // Capped at MAX_SKELETON_BONES whatever count the entity carries; the parent test below
        // uses the same capped number.
        int numBones = std::min<int>(skeleton.numBones, MAX_SKELETON_BONES);
        for (int b = 0; b < numBones; ++b) {
            int16_t parent;
            // Each bone is read as raw bytes: a 16-bit parent index at offset 0 and three floats
            // of origin at offset 32. Copying with memcpy avoids assumptions about alignment. A
            // change to the bone layout must be matched by these offsets.
            std::memcpy(&parent, skeleton.bones[b], sizeof(parent));
            vec3_t own, from = {0, 0, 0};
            std::memcpy(own, skeleton.bones[b] + 32, sizeof(own));
            // A negative parent, or one outside the capped count, leaves the start at (0,0,0), so
            // root bones are drawn from the model's origin.
            if (parent >= 0 && parent < numBones) std::memcpy(from, skeleton.bones[parent] + 32, sizeof(from));
            if (VectorCompare(from, own)) continue;
            // Colours repeat every 32 bones: bone 33 has the colour of bone 1.
            AddBone(from, own, skeleton.scale, Color::ColorTable[b % 32]);
        }
        Tess_End();
    }
    WorldOrientation();
}

// Guards the overlays that dereference tr.world. It is also false for scenes that ask for no world
// model, even when a map is loaded.
bool ViewHasWorld() { return tr.world && !(backEnd.refdef.sceneFlags & RDF_NOWORLDMODEL); }

const Color::Color MAGENTA{1, 0, 1, 1}, CYAN{0, 1, 1, 1}, GREY{0.5f, 0.5f, 0.5f, 1}, BLACK{0, 0, 0, 1};

// Levels 0 to 5 have their own colour; any other value, negative ones included, is grey.
Color::Color ShadowLodColor(int lod) {
    switch (lod) {
    case 0: return RED;
    case 1: return GREEN;
    case 2: return BLUE;
    case 3: return YELLOW;
    case 4: return MAGENTA;
    case 5: return CYAN;
    default: return GREY;
    }
}

// The light's own space: its volume and markers are given in it.
void LightOrientation(const trRefLight_t& light) {
    // Starts from the world orientation and replaces just the two matrices. The model-view is the
    // view matrix times the light's transform, so a point goes from light space to world space and
    // then to the eye.
    viewOrientation_t o = backEnd.viewParms.world;
    std::memcpy(o.transformMatrix, light.transformMatrix, sizeof(matrix_t));
    MatrixMultiply(backEnd.viewParms.world.viewMatrix, light.transformMatrix, o.modelViewMatrix);
    LoadOrientation(o);
}

// A map's light keeps its volume as a mesh of world positions: drawn from
// its buffers in one colour.
void DrawLightVolumeMesh(const trRefLight_t& light, const Color::Color& color) {
    GLShader_generic* program = gl_program_generic;
    WorldOrientation();
    BindVertexColorProgram(OVERLAY_STATE | DEBUG_STATE_BLEND);
    if (!program) return;
    // Just positions are fed from the light's buffers, so the colour has to come from the uniform
    // and not from the vertexes as BindVertexColorProgram set it up.
    program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
    const vec4_t rgba = {color.red, color.green, color.blue, color.alpha};
    program->SetUniform_Color(rgba);
    R_BindVBO(light.frustumVBO);
    R_BindIBO(light.frustumIBO);
    GL_VertexAttribPointers(VATTR_POSITION);
    glDrawElements(GL_TRIANGLES, light.frustumIndexes, GL_UNSIGNED_INT, nullptr);
    drawCounters.c_drawElements++;
    drawCounters.c_indexes += light.frustumIndexes;
    drawCounters.c_vertexes += light.frustumVerts;
    // Unbinds the light's buffers so that later drawing does not pick them up as the current ones.
    R_BindNullVBO();
    R_BindNullIBO();
}

// Each light that reached a surface: its volume faint (a map's light from
// its mesh, others tessellated in the light's space), and markers in the
// light's space for the vectors that shape it.
void ShowLightVolumes(bool byShadowLod) {
    const trRefdef_t& rd = backEnd.refdef;
    const vec3_t none = {0, 0, 0};
    for (int i = 0; i < rd.numLights; ++i) {
        const trRefLight_t& light = rd.lights[i];
        // A light without a first interaction touched no surface in this view and is skipped.
        if (!light.firstInteraction) continue;
        Color::Color color = byShadowLod ? ShadowLodColor(light.shadowLOD) : BLUE;
        color.alpha = 0.2f;
        // The mesh path needs a static light, both buffers and a non-zero index count. If one of
        // these is missing, the volume is tessellated instead.
        const bool mesh = light.isStatic && light.frustumVBO && light.frustumIBO && light.frustumIndexes;
        if (mesh) DrawLightVolumeMesh(light, color);
        // Loaded after the mesh is drawn, because DrawLightVolumeMesh switches to world space. The
        // BeginShapes that follows also puts the vertex-colour program settings back.
        LightOrientation(light);
        BeginShapes(OVERLAY_STATE | DEBUG_STATE_BLEND);
        if (!mesh) R_TessLightVolume(&light, color);
        if (light.l.rlType == RL_PROJ) {
            const struct {
                const float* vector;
                const Color::Color* color;
                // Marks the vectors that are drawn even when zero. The start and end vectors are
                // drawn only if they are set, since a zero there would put a meaningless marker at
                // the light's origin.
                bool always;
            } marks[] = {{light.l.projTarget, &RED, true},
                         {light.l.projRight, &GREEN, true},
                         {light.l.projUp, &BLUE, true},
                         {light.l.projStart, &YELLOW, false},
                         {light.l.projEnd, &MAGENTA, false}};
            for (const auto& mark : marks) {
                if (!mark.always && VectorCompare(mark.vector, none)) continue;
                AddMarker(mark.vector, 2, *mark.color);
            }
        } else if (!VectorCompare(light.l.center, none)) {
            AddMarker(light.l.center, 2, YELLOW);
        }
        Tess_End();
    }
    WorldOrientation();
}

// The surface record's bounds and the point kept after them.
template <typename T> void AddSurfaceBox(const int32_t* surface, const Color::Color& color) {
    // The interaction points at the type tag that begins the surface record, so the same pointer
    // can be read as the whole record. T must be the type that belongs to the tag tested in the
    // switch.
    const auto* s = reinterpret_cast<const T*>(surface);
    AddBox(s->bounds[0], s->bounds[1], color);
    AddMarker(s->origin, MARKER, WHITE);
}

void ShowLightInteractions() {
    const viewParms_t& view = backEnd.viewParms;
    // Boxes are drawn per interaction, not per surface: a surface with two interactions in the
    // list is drawn twice.
    for (int i = 0; i < view.numInteractions && view.interactions; ++i) {
        const interaction_t& ia = view.interactions[i];
        if (!ia.surface) continue;
        // World surfaces have their bounds in world space, an entity's surfaces in that entity's
        // space, so the orientation is chosen before the batch begins.
        if (!ia.entity || ia.entity == &trWorldEntity)
            WorldOrientation();
        else
            EntityOrientation(*ia.entity);
        BeginShapes(OVERLAY_STATE);
        switch (*ia.surface) {
        case SF_FACE: AddSurfaceBox<faceSurface_t>(ia.surface, GREY); break;
        case SF_GRID: AddSurfaceBox<gridSurface_t>(ia.surface, CYAN); break;
        case SF_TRIANGLES: AddSurfaceBox<triangleSurface_t>(ia.surface, MAGENTA); break;
        case SF_VBO_MESH: {
            const auto* mesh = reinterpret_cast<const vboMeshSurface_t*>(ia.surface);
            AddBox(mesh->bounds[0], mesh->bounds[1], WHITE);
            break;
        }
        case SF_MDV:
        case SF_VBO_MDVMESH:
            // For these two types the box comes from the entity's bounds, not from the surface;
            // without an entity nothing is drawn.
            if (ia.entity) AddBox(ia.entity->localBounds[0], ia.entity->localBounds[1], WHITE);
            break;
        default: break;
        }
        Tess_End();
    }
    WorldOrientation();
}

// Projection and model-view that put (x, y) on window pixel (x, y) of the view.
void ViewportPixels() {
    // Overwrites both the projection and the model-view matrix. Callers push the matrix first, and
    // afterwards pop it and apply the view's parameters again.
    const viewParms_t& view = backEnd.viewParms;
    matrix_t ortho, identity;
    MatrixOrthogonalProjection(ortho, static_cast<float>(view.viewportX),
                               static_cast<float>(view.viewportX + view.viewportWidth),
                               static_cast<float>(view.viewportY),
                               static_cast<float>(view.viewportY + view.viewportHeight), -99999, 99999);
    MatrixIdentity(identity);
    GL_LoadProjectionMatrix(ortho);
    GL_LoadModelViewMatrix(identity);
}

// Each interaction's scissor as a white outline through its edge pixels.
void ShowLightScissors() {
    const viewParms_t& view = backEnd.viewParms;
    GL_PushMatrix();
    ViewportPixels();
    for (int i = 0; i < view.numInteractions && view.interactions; ++i) {
        const interaction_t& ia = view.interactions[i];
        if (ia.scissorWidth <= 0 || ia.scissorHeight <= 0) continue;
        // Pixel centres of the first and last column and row.
        float x0 = ia.scissorX + 0.5f, y0 = ia.scissorY + 0.5f;
        // The last column is x + width - 1 and its centre half a pixel further. With x = 10 and a
        // width of 5, the outline runs from 10.5 to 14.5, through columns 10 and 14.
        float x1 = ia.scissorX + ia.scissorWidth - 0.5f, y1 = ia.scissorY + ia.scissorHeight - 0.5f;
        DebugDrawBegin(DEBUG_LINES, 1);
        // Must follow DebugDrawBegin, which sets its own blend state with the depth test on.
        GL_State(GLSTATE_DEPTHTEST_DISABLE | DEBUG_STATE_BLEND);
        const vec3_t corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
        for (int k = 0; k < 4; ++k) {
            DebugDrawVertex(corners[k], WHITE, nullptr);
            // The modulo joins the last corner to the first, which closes the outline.
            DebugDrawVertex(corners[(k + 1) % 4], WHITE, nullptr);
        }
        DebugDrawEnd();
    }
    GL_PopMatrix();
    GL_ApplyViewParms();
    WorldOrientation();
}

// The reflection program on one probe's cube map; false without the
// program ("r_reflectionMapping" off), when the probes are drawn plain.
bool BindProbeReflection(const cubemapProbe_t& probe) {
    GLShader_reflection* program = gl_program_reflection;
    // Nothing has been changed when this returns false, so the caller can set up its plain drawing
    // from scratch.
    if (!program || !probe.cubemap) return false;
    GL_State(0);
    GL_Cull(CT_BACK_SIDED);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(false);
    program->SetMacro_USE_RELIEF_MAPPING(false);
    program->SetMacro_USE_VERTEX_SKINNING(false);
    program->SetMacro_USE_VERTEX_ANIMATION(false);
    program->BindProgram(0);
    program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    matrix_t identity;
    MatrixIdentity(identity);
    program->SetUniform_TextureMatrix(identity);
    GL_BindToTMU(0, probe.cubemap);
    GL_BindToTMU(1, R_Builtins().flatImage);
    return true;
}

// Every probe as a small cube showing its own cube map (white without the
// reflection program), then the two nearest the eye in colour.
void ShowCubeProbes() {
    WorldOrientation();
    const vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
    for (const cubemapProbe_t* probe : R_CubeProbes()) {
        if (!BindProbeReflection(*probe)) {
            BindVertexColorProgram(0);
            GL_Cull(CT_BACK_SIDED);
        }
        // Opened directly and not through BeginShapes, which would replace the reflection program
        // just bound. Each probe needs its own batch because its cube map is bound for that draw.
        Tess_Begin(&Tess_StageIteratorDebug, nullptr, nullptr, nullptr, true, true, -1, 0);
        Tess_AddCube(probe->origin, mins, maxs, WHITE);
        Tess_End();
    }
    cubemapProbe_t *nearest = nullptr, *second = nullptr;
    // The search covers just the hash bucket of the eye's position. A probe that is closer but
    // lies in another bucket is not the one coloured here.
    R_FindTwoNearestCubeMaps(backEnd.viewParms.orientation.origin, &nearest, &second);
    BeginShapes(GLSTATE_DEPTHMASK_TRUE);
    // With both found, the nearest is green and the second red. A probe found alone is yellow if
    // it is the nearest and blue if it is the second.
    if (nearest) Tess_AddCube(nearest->origin, mins, maxs, second ? GREEN : YELLOW);
    if (second) Tess_AddCube(second->origin, mins, maxs, nearest ? RED : BLUE);
    Tess_End();
}

void ShowLightGrid() {
    const world_t& w = *tr.world;
    GL_LogComment("--- r_showLightGrid > 0: Rendering light grid\n");
    WorldOrientation();
    BeginShapes(GLSTATE_DEPTHMASK_TRUE);
    const float* eye = backEnd.viewParms.orientation.origin;
    for (int z = 0; z < w.lightGridBounds[2]; ++z) {
        for (int y = 0; y < w.lightGridBounds[1]; ++y) {
            for (int x = 0; x < w.lightGridBounds[0]; ++x) {
                const int index[3] = {x, y, z};
                vec3_t centre;
                // Grid point from its index: an origin of -512 with a cell size of 64 puts index 3
                // at -320.
                for (int k = 0; k < 3; ++k) centre[k] = w.lightGridOrigin[k] + index[k] * w.lightGridSize[k];
                vec3_t d;
                VectorSubtract(centre, eye, d);
                // Compares squared distances, which avoids a square root for every point of the
                // grid.
                if (DotProduct(d, d) > NEAR_RADIUS * NEAR_RADIUS) continue;
                vec3_t ambient, directed, direction;
                // Points where the light cannot be sampled get no marker.
                if (!R_SampleLightForPoint(centre, ambient, directed, direction)) continue;
                vec3_t back;
                VectorCopy(direction, back);
                // The sampled direction is reversed, and the marker's tip lies 8 units from the
                // grid point along that reversed direction.
                VectorNegate(back);
                vec3_t tip;
                VectorMA(centre, 8, back, tip);
                // Directed light can exceed 1, so each channel is capped; the shape keeps its size
                // whatever the brightness.
                Color::Color color{std::min(directed[0], 1.0f), std::min(directed[1], 1.0f),
                                   std::min(directed[2], 1.0f), 1};
                vec3_t side, offset;
                VectorPerpendicular(side, back);
                // The same proportions as a bone, for a length of 8: the ring is 0.8 wide and 1.6
                // along.
                VectorScale(side, 0.8f, offset);
                VectorMA(offset, 1.6f, back, offset);
                AddRingTetrahedra(centre, tip, back, offset, 1, color);
            }
        }
    }
    Tess_End();
}

// The boxes of the nodes and leaves this frame's walk entered.
void AddBspNodeBoxes(int mode) {
    const int slot = tr.visIndex;
    for (int i = 0; i < tr.numFrameNodes[0] && tr.frameNodes[0]; ++i) {
        const bspNode_t* node = tr.frameNodes[0][i];
        // A node counts as current when its visit count for the active slot equals the slot's own
        // count. Otherwise it is in the list but was not marked by the latest visibility pass of
        // that slot.
        bool current = node->visitCounts[slot] == tr.visCounts[slot];
        // Interior nodes have contents of -1; any other value is a leaf.
        bool leaf = node->contents != -1;
        // Mode 2 shows leaves alone, mode 3 interior nodes alone, and other values both. Leaves
        // without surfaces are left out in each case.
        if (!leaf && mode == 2) continue;
        if (leaf && (mode == 3 || node->numMarkSurfaces <= 0)) continue;
        // Leaves are green when current and red when not; interior nodes are yellow when current
        // and blue when not.
        const Color::Color& color = leaf ? (current ? GREEN : RED) : (current ? YELLOW : BLUE);
        BeginShapes(OVERLAY_STATE);
        if (leaf) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            GL_PolygonOffset(r_offsetFactor->value, r_offsetUnits->value);
        }
        AddBox(node->mins, node->maxs, color);
        Tess_End();
        if (leaf) glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

// The view's frustum: its four side edges from the eye to the far corners
// and the far rectangle, as deep as the view sees (at least reach).
void AddViewFrustum(float reach) {
    const viewParms_t& view = backEnd.viewParms;
    const float* eye = view.orientation.origin;
    // Half the angle in radians is fov * pi / 360. A field of view of 90 degrees gives a tangent
    // of 1, so the side edge moves one unit sideways per unit forward.
    const float tx = std::tan(view.fovX * static_cast<float>(M_PI) / 360.0f);
    const float ty = std::tan(view.fovY * static_cast<float>(M_PI) / 360.0f);
    // The signs go round the rectangle, so neighbouring entries are neighbouring corners and the
    // far edges can join k to k + 1.
    const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    vec3_t farCorners[4];
    for (int k = 0; k < 4; ++k) {
        vec3_t dir;
        VectorCopy(view.orientation.axis[0], dir);
        VectorMA(dir, signs[k][0] * tx, view.orientation.axis[1], dir);
        VectorMA(dir, signs[k][1] * ty, view.orientation.axis[2], dir);
        // The direction is not normalised: its forward part is exactly 1, so each corner lies at
        // the chosen depth and the far side is a flat rectangle.
        VectorMA(eye, std::max(view.zFar, reach), dir, farCorners[k]);
    }
    DebugDrawBegin(DEBUG_LINES, 1);
    GL_State(GLSTATE_DEPTHTEST_DISABLE | DEBUG_STATE_BLEND);
    for (int k = 0; k < 4; ++k) {
        DebugDrawVertex(eye, WHITE, nullptr);
        DebugDrawVertex(farCorners[k], WHITE, nullptr);
        DebugDrawVertex(farCorners[k], WHITE, nullptr);
        DebugDrawVertex(farCorners[(k + 1) % 4], WHITE, nullptr);
    }
    DebugDrawEnd();
}

constexpr int INSET_X = 20, INSET_Y = 90, INSET_SIZE = 300;

// A 300 x 300 map of the walk seen from above, with the view's frustum.
void ShowBspInset(int mode) {
    const viewParms_t& view = backEnd.viewParms;
    GL_PushMatrix();
    ViewportPixels();
    const float x0 = static_cast<float>(view.viewportX + INSET_X), y0 = static_cast<float>(view.viewportY + INSET_Y);
    // The black square is drawn with the full viewport in window pixels; the viewport and scissor
    // are narrowed to the same square afterwards for the map itself.
    DebugDrawBegin(DEBUG_QUADS, 0);
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    const vec3_t square[4] = {{x0, y0, 0}, {x0 + INSET_SIZE, y0, 0}, {x0 + INSET_SIZE, y0 + INSET_SIZE, 0},
                              {x0, y0 + INSET_SIZE, 0}};
    for (const vec3_t& corner : square) DebugDrawVertex(corner, BLACK, nullptr);
    DebugDrawEnd();

    GL_Viewport(view.viewportX + INSET_X, view.viewportY + INSET_Y, INSET_SIZE, INSET_SIZE);
    GL_Scissor(view.viewportX + INSET_X, view.viewportY + INSET_Y, INSET_SIZE, INSET_SIZE);
    // Straight down: eye x and y are the world's, depth is the height.
    const bspModel_t& world = tr.world->models[0];
    // Half the map's width, centred on the eye: the largest horizontal distance from the eye to a
    // side of the world. With the eye at x = 100 and a world from -1000 to 2000 that is 1900, so
    // the whole world fits.
    float half = 0;
    for (int k = 0; k < 2; ++k) half = std::max({half, std::fabs(world.mins[k] - view.orientation.origin[k]),
                                                 std::fabs(world.maxs[k] - view.orientation.origin[k])});
    // Keeps the orthographic box from having zero width.
    half = std::max(half, 1.0f);
    const float* eye = view.orientation.origin;
    matrix_t ortho, modelView;
    MatrixOrthogonalProjection(ortho, eye[0] - half, eye[0] + half, eye[1] - half, eye[1] + half, -99999, 99999);
    MatrixIdentity(modelView);
    GL_LoadProjectionMatrix(ortho);
    viewOrientation_t above = view.world;
    MatrixCopy(modelView, above.modelViewMatrix);
    // Loaded into backEnd as well, because the boxes and the frustum bind their program again and
    // read the matrices from there. It stays in backEnd after the matrix is popped, so the caller
    // restores the world orientation.
    LoadOrientation(above);
    AddBspNodeBoxes(mode);
    // Passing half as the reach extends the frustum lines at least as far as the map's edge
    // distance.
    AddViewFrustum(half);
    GL_PopMatrix();
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_Scissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
    GL_ApplyViewParms();
}

void ShowBspNodes() {
    const int mode = r_showBspNodes->integer;
    WorldOrientation();
    // Drawn twice from the same list, first in the 3D view and then in the inset. The inset
    // changes the orientation, hence the reset at the end.
    AddBspNodeBoxes(mode);
    ShowBspInset(mode);
    WorldOrientation();
}

void ShowDecalProjectors() {
    WorldOrientation();
    BeginShapes(OVERLAY_STATE);
    const float* eye = backEnd.viewParms.orientation.origin;
    vec3_t center, mins, maxs;
    // The callback fills in projector i and ends the loop by returning false, so projectors are
    // numbered from 0 without gaps. Distant ones are skipped without stopping the loop.
    for (int i = 0; decalSource.projector && decalSource.projector(i, center, mins, maxs); ++i) {
        vec3_t d;
        VectorSubtract(center, eye, d);
        if (DotProduct(d, d) > NEAR_RADIUS * NEAR_RADIUS) continue;
        AddMarker(center, MARKER, RED);
        AddBox(mins, maxs, BLUE);
    }
    glEnable(GL_POLYGON_OFFSET_FILL);
    GL_PolygonOffset(r_offsetFactor->value, r_offsetUnits->value);
    int numSurfaces = 0;
    const srfDecal_t* surfaces = decalSource.surfaces ? decalSource.surfaces(&numSurfaces) : nullptr;
    // The decal surfaces join the batch that already holds the projector boxes and are drawn with
    // it by Tess_End.
    for (int i = 0; surfaces && i < numSurfaces; ++i) Tess_SurfaceDecal(&surfaces[i]);
    Tess_End();
    glDisable(GL_POLYGON_OFFSET_FILL);
}

// A cvar that was never registered, and so is null, counts as off.
bool On(const legacyCvar_t* cvar) { return cvar && cvar->integer != 0; }

} // namespace

// The most vertexes a batch holds before it is flushed, each a whole number of primitives: 9998 is
// 4999 lines, 9996 is 2499 quads and 9999 is 3333 triangles. Without that, a flush could split a
// primitive between two draws.
int DebugDrawCapacity(int mode) {
    switch (mode) {
    case DEBUG_LINES: return 9998;
    case DEBUG_QUADS: return 9996;
    default: return 9999;
    }
}

void DebugDrawBegin(int mode, float size) {
    // Finishes a tessellator batch still in progress before its counters are cleared, since both
    // kinds of batch share tess.
    Tess_End();
    ResetTess();
    Tess_MapDynamicBuffers(false);
    // An unknown mode becomes triangles; the mode byte of a bot command arrives here unchecked.
    s_batch.mode = mode >= DEBUG_POINTS && mode <= DEBUG_QUADS ? mode : DEBUG_TRIANGLES;
    s_batch.size = size;
    s_batch.open = true;
    // Sets the blend state again for each batch, so a caller that wants another state sets it
    // after this call.
    BindVertexColorProgram(DEBUG_STATE_BLEND);
    if (s_batch.mode == DEBUG_POINTS) glPointSize(size);
    if (s_batch.mode == DEBUG_LINES) glLineWidth(size);
}

void DebugDrawVertex(const vec3_t position, const Color::Color& color, const float* st) {
    if (!s_batch.open) return;
    // Flushed before the vertex is added. The index is taken afterwards because the flush sets the
    // vertex count back to 0.
    if (tess.numVertexes >= DebugDrawCapacity(s_batch.mode)) FlushBatch();
    uint32_t index = static_cast<uint32_t>(tess.numVertexes);
    shaderVertex_t& v = tess.verts[tess.numVertexes++];
    // Clears the fields not written below, so a vertex without st has texture coordinates of 0.
    std::memset(&v, 0, sizeof(v));
    VectorCopy(position, v.xyz);
    const float channels[4] = {color.red, color.green, color.blue, color.alpha};
    for (int k = 0; k < 4; ++k) {
        // Clamped before the conversion to a byte, which truncates: 0.5 becomes 127.
        float c = channels[k] < 0 ? 0 : channels[k] > 1 ? 1 : channels[k];
        v.color[k] = static_cast<uint8_t>(c * 255.0f);
    }
    if (st) {
        v.texCoords[0] = R_HalfTruncate(st[0]);
        v.texCoords[1] = R_HalfTruncate(st[1]);
    }
    if (s_batch.mode != DEBUG_QUADS) {
        tess.indexes[tess.numIndexes++] = index;
        return;
    }
    // Quads are drawn as two triangles once their fourth corner is in.
    if (index % 4 != 3) return;
    const uint32_t first = index - 3;
    // For the second quad the fourth corner has index 7, so first is 4 and the two triangles are
    // 4, 5, 6 and 4, 6, 7. Corners must therefore be given in order around the quad; one left
    // incomplete gets no indexes.
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) tess.indexes[tess.numIndexes++] = first + k;
}

void DebugDrawEnd() {
    if (!s_batch.open) return;
    FlushBatch();
    s_batch.open = false;
    // Width and point size are GL state that would carry over into later drawing, so both go back
    // to 1.
    glLineWidth(1);
    glPointSize(1);
}

// Draws each overlay whose cvar is on, in a fixed order, over the view just rendered. Those that
// read the loaded map also require ViewHasWorld. World orientation and a null current entity are
// what the code after it finds.
void RB_RenderDebugUtils() {
    GL_LogComment("--- RB_RenderDebugUtils ---\n");
    if (!gl_program_generic) return;
    // One drawing serves both cvars; if both are on, the colours follow the shadow level.
    if (On(r_showLightTransforms) || On(r_showShadowLod)) ShowLightVolumes(On(r_showShadowLod));
    if (On(r_showLightInteractions)) ShowLightInteractions();
    if (On(r_showEntityTransforms)) ShowEntityTransforms();
    if (On(r_showSkeleton)) ShowSkeletons();
    if (On(r_showLightScissors)) ShowLightScissors();
    if (On(r_showCubeProbes) && ViewHasWorld() && !(backEnd.refdef.sceneFlags & 0x80)) ShowCubeProbes();
    if (On(r_showLightGrid) && ViewHasWorld() && !(backEnd.refdef.sceneFlags & 0x80)) ShowLightGrid();
    if (On(r_showBspNodes) && ViewHasWorld()) ShowBspNodes();
    if (On(r_showDecalProjectors) && ViewHasWorld()) ShowDecalProjectors();
    WorldOrientation();
    backEnd.currentEntity = nullptr;
}

namespace {

// Copies the value's raw bytes out of the stream, so T must be a plain type of exactly the size
// that was written.
template <typename T> T ReadValue(IPC::Reader& reader) {
    T value;
    reader.ReadData(&value, sizeof(value));
    return value;
}

// Colours travel as their four bytes, red first.
Color::Color UnpackColor(int32_t packed) {
    // Made unsigned so that shifting down the top byte does not drag the sign along. The value
    // 0xFF0000FF gives red 1, green 0, blue 0 and alpha 1.
    uint32_t c = static_cast<uint32_t>(packed);
    return {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}

} // namespace

// Replays the queued bot commands through the DebugDraw functions. The opcodes are 0 begin, 1 end,
// 2 depth writes, 3 vertex, 4 vertex with texture coordinates and 5 end of the stream.
void R_DebugDrawBotCommands(const viewParms_t& view) {
    if (!r_debugSurface || !r_debugSurface->integer) return;
    // This thread is about to make GL calls and change backEnd, so the render thread has to be
    // finished with them first.
    R_SyncRenderThread();
    std::vector<char>& pending = R_BotDebugDrawCommands();
    IPC::Reader reader;
    reader.Data().assign(pending.begin(), pending.end());
    // Emptied before the program test, so commands that cannot be drawn are dropped and do not
    // pile up.
    pending.clear();
    if (!gl_program_generic) return;
    // The view being built: its viewport and its camera.
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_Scissor(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_LoadProjectionMatrix(view.projectionMatrix);
    // The same pair that LoadOrientation sets, taken from the view passed in, because
    // backEnd.viewParms need not be that view yet.
    backEnd.orientation = view.world;
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    GL_BindNullProgram();
    GL_SelectTexture(0);
    GL_Bind(R_Builtins().whiteImage);
    GL_Cull(CT_TWO_SIDED);
    GL_State(DEBUG_STATE_BLEND);
    while (reader.BytesLeft() > 0) {
        uint8_t opcode = ReadValue<uint8_t>(reader);
        switch (opcode) {
        case 0: {
            // Read in a statement of its own so that the mode byte is taken before the size, as
            // they lie in the stream.
            int mode = ReadValue<uint8_t>(reader);
            DebugDrawBegin(mode, ReadValue<float>(reader));
            break;
        }
        case 1: DebugDrawEnd(); break;
        case 2: {
            // Just the lowest bit counts. The state takes effect when the batch is flushed, so it
            // also covers vertexes already queued, and the next begin replaces it.
            bool depthWrites = ReadValue<uint8_t>(reader) & 1;
            uint32_t bits = glstate.glStateBits & ~GLSTATE_DEPTHMASK_TRUE;
            GL_State(depthWrites ? bits | GLSTATE_DEPTHMASK_TRUE : bits);
            break;
        }
        case 3:
        case 4: {
            bool textured = opcode == 4;
            vec3_t position;
            // The payload is 12 bytes of position and 4 of colour, followed by 8 of texture
            // coordinates for opcode 4.
            reader.ReadData(position, sizeof(position));
            Color::Color color = UnpackColor(ReadValue<int32_t>(reader));
            float st[2];
            if (textured) reader.ReadData(st, sizeof(st));
            DebugDrawVertex(position, color, textured ? st : nullptr);
            break;
        }
        case 5: DebugDrawEnd(); return;
        default:
            // The payload length of an unknown opcode cannot be known, so the rest of the stream
            // is unreadable and is abandoned after drawing what was collected.
            Log::Warn("malformed bot debug draw commands");
            DebugDrawEnd();
            return;
        }
    }
    // Covers a stream that runs out without an end command; if the batch is already closed this
    // does nothing.
    DebugDrawEnd();
}
