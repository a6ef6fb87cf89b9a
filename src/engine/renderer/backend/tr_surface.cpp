// Surface tessellation into the batch of the tessellator.
#include "engine/renderer/backend/tr_surface.h"

#include <cmath>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_flares.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// Guards the formatted message in Tess_CheckOverflow, so that string is not built while logging is
// off. A null r_logFile counts as off.
bool Logging() { return r_logFile && r_logFile->integer != 0; }

// The clamp comes before the narrowing cast, so a component above 1 saturates instead of wrapping:
// 2.0 scales to 510 and is stored as 255.
uint8_t ColorByte(float value) { return static_cast<uint8_t>(ClampToInt(value * 255.0f, 0, 255)); }

void ColorBytes(const Color::Color& color, uint8_t out[4]) {
    out[0] = ColorByte(color.red);
    out[1] = ColorByte(color.green);
    out[2] = ColorByte(color.blue);
    out[3] = ColorByte(color.alpha);
}

// Clears the second pair as well, where world vertexes carry lightmap coordinates and auto sprites
// their corner signs, so nothing from an earlier batch stays in the slot.
void SetTexCoords(shaderVertex_t& v, float s, float t) {
    v.texCoords[0] = R_HalfTruncate(s);
    v.texCoords[1] = R_HalfTruncate(t);
    v.texCoords[2] = v.texCoords[3] = 0;
}

void SurfaceBad(const void*) {
    GL_LogComment("--- Tess_SurfaceBad ---\n");
    Log::Notice("Bad surface tesselated.");
}

// Fills a table slot for surfaces that draw nothing, so Tess_Surface needs no special case for
// them.
void SurfaceSkip(const void*) {}

// Prefers the static buffers and copies the vertexes into the batch only when the cvar is off or
// Tess_SurfaceVBO refuses. Surface may be any record type with these field names. The buffers are
// addressed in indexes, hence the factor 3 on both triangle numbers.
template <typename Surface> void WorldSurface(const void* record, const char* comment, const legacyCvar_t* useVBO) {
    const Surface* surface = static_cast<const Surface*>(record);
    GL_LogComment(comment);
    if (useVBO && useVBO->integer &&
        Tess_SurfaceVBO(surface->vbo, surface->ibo, surface->numTriangles * 3, surface->firstTriangle * 3,
                        surface->numVerts))
        return;
    Tess_SurfaceVertsAndTris(surface->verts, surface->triangles, surface->numVerts, surface->numTriangles);
}

void SurfaceFace(const void* s) { WorldSurface<faceSurface_t>(s, "--- Tess_SurfaceFace ---\n", r_vboFaces); }
void SurfaceGrid(const void* s) { WorldSurface<gridSurface_t>(s, "--- Tess_SurfaceGrid ---\n", r_vboCurves); }
void SurfaceTriangles(const void* s) {
    WorldSurface<triangleSurface_t>(s, "--- Tess_SurfaceTriangles ---\n", r_vboTriangles);
}

void SurfaceVBOMesh(const void* record) {
    const vboMeshSurface_t* mesh = static_cast<const vboMeshSurface_t*>(record);
    GL_LogComment("--- Tess_SurfaceVBOMesh ---\n");
    // The result is not used because this record has no CPU copy to fall back on: a batch that
    // refuses static buffers gets nothing from the mesh.
    Tess_SurfaceVBO(mesh->vbo, mesh->ibo, mesh->numIndexes, mesh->firstIndex, mesh->numVerts);
}

void SurfacePolychain(const void* record) {
    const scenePoly_t* poly = static_cast<const scenePoly_t*>(record);
    GL_LogComment("--- Tess_SurfacePolychain ---\n");
    // A negative count would move the batch's counters backwards in the overflow check. Counts of
    // 0 to 2 pass and add no triangles.
    if (poly->numVerts < 0) return;
    Tess_AddPolyVertsFan(poly->verts, poly->numVerts);
}

// Splits a quad along its 1-3 diagonal into 0 1 3 and 3 1 2. The caller has already reserved six
// indexes and passes the number of the quad's first vertex, read before any corner is appended.
void SpriteIndexes(uint32_t v) {
    const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (uint32_t k : order) tess.indexes[tess.numIndexes++] = v + k;
}

void SurfaceEntity(const void*) {
    GL_LogComment("--- Tess_SurfaceEntity ---\n");
    const trRefEntity_t* entity = backEnd.currentEntity;
    // Entities of other types reach this function too and draw nothing here.
    if (!entity || entity->e.reType != RT_SPRITE) return;
    GL_LogComment("--- Tess_SurfaceSprite ---\n");
    const refEntity_t& e = entity->e;
    const float radius = e.radius;
    // In this mode all four vertexes sit on the sprite's origin. Rotation and radius travel in
    // spriteOrientation and the corner signs in the second texture pair, so the quad gets its
    // extent only when those attributes are applied.
    if (tess.surfaceShader && tess.surfaceShader->autoSpriteMode == 1) {
        GL_LogComment("--- Tess_AddSprite ---\n");
        Tess_CheckOverflow(4, 6);
        uint32_t v = static_cast<uint32_t>(tess.numVertexes);
        SpriteIndexes(v);
        for (int k = 0; k < 4; ++k) {
            shaderVertex_t& out = tess.verts[tess.numVertexes++];
            VectorCopy(e.origin, out.xyz);
            std::memcpy(out.color, e.materialColor, sizeof(out.color));
            out.spriteOrientation[0] = R_HalfTruncate(e.rotation);
            out.spriteOrientation[1] = out.spriteOrientation[2] = 0;
            out.spriteOrientation[3] = R_HalfTruncate(radius);
            // The bit tricks walk around the quad: k = 0, 1, 2, 3 gives (0,0), (0,1), (1,1),
            // (1,0). The second pair holds the same corners as signs, so k = 1 stores (-1, 1).
            out.texCoords[0] = R_HalfTruncate(static_cast<float>((k & 2) / 2));
            out.texCoords[1] = R_HalfTruncate(static_cast<float>(((k + 1) & 2) / 2));
            out.texCoords[2] = R_HalfTruncate(static_cast<float>((k & 2) - 1));
            out.texCoords[3] = R_HalfTruncate(static_cast<float>(((k + 1) & 2) - 1));
        }
        tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | VATTR_COLOR | VATTR_ORIENTATION;
        return;
    }
    const viewParms_t& view = backEnd.viewParms;
    vec3_t d;
    VectorSubtract(e.origin, view.pvsOrigin, d);
    // A sprite at the eye has no direction to face, and normalizing d would be meaningless, so it
    // is dropped.
    if (VectorLength(d) < 0.0001f) return;
    VectorNormalize(d);
    vec3_t left, up;
    CrossProduct(view.orientation.axis[2], d, left);
    // The cross product vanishes when d runs along the view's axis[2]. A fixed axis then stands
    // in, so the quad keeps a width.
    if (VectorNormalize(left) < 0.0001f) VectorSet(left, 1, 0, 0);
    if (e.rotation != 0) {
        vec3_t turned;
        // Turning left around the line of sight spins the sprite in its own plane. It must happen
        // before up is derived from left, or the two would no longer be perpendicular.
        RotatePointAroundAxis(turned, d, left, e.rotation);
        VectorCopy(turned, left);
    }
    CrossProduct(d, left, up);
    VectorScale(left, radius, left);
    VectorScale(up, radius, up);
    // Negating left swaps the quad's sides and with them its winding, which a mirrored view
    // reverses.
    if (view.isMirror) VectorScale(left, -1.0f, left);

    GL_LogComment("--- Tess_AddQuadStampExt ---\n");
    Tess_CheckOverflow(4, 6);
    uint32_t v = static_cast<uint32_t>(tess.numVertexes);
    SpriteIndexes(v);
    // Corner 0 is origin + left + up with texture (0,0), and corner 2 the opposite one with (1,1).
    // The rows of signs and st must stay paired.
    const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    vec3_t back;
    // The lighting normal is the reverse of the view's axis[0], the same for each sprite of a
    // view, although the corners themselves are laid out across d.
    VectorScale(view.orientation.axis[0], -1.0f, back);
    int16_t qtangent[4];
    R_TangentFrameToQTangent(left, up, back, qtangent);
    for (int k = 0; k < 4; ++k) {
        shaderVertex_t& out = tess.verts[tess.numVertexes++];
        for (int c = 0; c < 3; ++c) out.xyz[c] = e.origin[c] + signs[k][0] * left[c] + signs[k][1] * up[c];
        SetTexCoords(out, st[k][0], st[k][1]);
        std::memcpy(out.qtangents, qtangent, sizeof(qtangent));
        std::memcpy(out.color, e.materialColor, sizeof(out.color));
    }
    tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT | VATTR_COLOR;
}

} // namespace

// Changes the exponent bias by a multiplication instead of taking the bits apart. Infinity keeps
// its sign, NaN becomes 0x7E00 plus the sign, and excess mantissa bits are cut off, not rounded.
uint16_t R_HalfTruncate(float value) {
    uint32_t signBits;
    std::memcpy(&signBits, &value, sizeof(signBits));
    // The float bias is 127 and the half's 15, a difference of 112. For 1.0 the scaled bits are
    // 0x07800000, and dropping the 13 extra mantissa bits leaves 0x3C00, the half 1.0. Inputs
    // below 2^-14 become denormal floats here, which shift into half denormals.
    float scaled = std::fabs(value) * 0x1p-112f;
    uint32_t bits;
    std::memcpy(&bits, &scaled, sizeof(bits));
    uint32_t magnitude = bits >> 13;
    // Values beyond the half range become infinity rather than spilling into the sign.
    if (magnitude > 0x7C00 || !std::isfinite(value)) magnitude = std::isnan(value) ? 0x7E00 : 0x7C00;
    // The sign comes from the untouched input because fabs removed it from the scaled value, so
    // -0.0 yields 0x8000.
    return static_cast<uint16_t>(((signBits >> 16) & 0x8000) | magnitude);
}

// Callers must run this before they read tess.numVertexes as their base, since a flush here
// restarts the batch and changes that count.
void Tess_CheckOverflow(int v, int i) {
    // The caller is about to write vertexes on the CPU, so a batch that draws from a surface's
    // static buffers has to end and the tessellator's own buffers be bound first.
    if (glstate.currentVBO && glstate.currentIBO) Tess_UseBuffers(tess.vbo, tess.ibo);
    // While the static world is built the batch must not be drawn halfway, so the limits below do
    // not apply.
    if (tess.buildingStaticWorld) return;
    if (tess.numVertexes + v <= SHADER_MAX_VERTEXES - 1 && tess.numIndexes + i <= SHADER_MAX_INDEXES - 1) return;
    if (Logging())
        GL_LogComment(Str::Format("--- Tess_CheckOverflow(%i + %i vertices, %i + %i triangles ) ---\n",
                                  tess.numVertexes, v, tess.numIndexes / 3, i)
                          .c_str());
    // The pending batch is finished before the size checks, so it is not lost when the new surface
    // alone turns out to be too large.
    Tess_End();
    if (v > SHADER_MAX_VERTEXES - 1)
        Sys::ThrowDropError("Tess_CheckOverflow: verts > std::max (%d > %d)", v, SHADER_MAX_VERTEXES);
    if (i > SHADER_MAX_INDEXES - 1)
        Sys::ThrowDropError("Tess_CheckOverflow: indexes > std::max (%d > %d)", i, SHADER_MAX_INDEXES);
    // Tess_End keeps the batch's parameters; the batch reopens with them.
    Tess_Begin(tess.stageIteratorFunc, tess.stageIteratorFunc2, tess.surfaceShader, tess.lightShader, tess.skipTangentSpaces,
               tess.skipStaticBuffers, tess.lightmapNum, tess.fogNum, tess.bspSurface);
}

void Tess_UseBuffers(VBO_t* vbo, IBO_t* ibo) {
    // Pending ranges refer to the buffers still bound, so they must be flushed before the new ones
    // are. The test for a full range table guarantees Tess_SurfaceVBO a free entry.
    if (glstate.currentVBO != vbo || glstate.currentIBO != ibo || tess.multiDrawPrimitives >= MAX_MULTIDRAW_PRIMITIVES) {
        Tess_FlushAndRestart();
        R_BindVBO(vbo);
        R_BindIBO(ibo);
    }
}

// Queues an index range instead of copying vertexes. False means that nothing was queued and the
// caller has to supply the triangles itself. Sky batches refuse because their triangles are
// clipped on the CPU.
bool Tess_SurfaceVBO(VBO_t* vbo, IBO_t* ibo, int numIndexes, int firstIndex, int numVertexes) {
    if (!vbo || !ibo || tess.skipStaticBuffers || tess.stageIteratorFunc == &Tess_StageIteratorSky) return false;
    Tess_UseBuffers(vbo, ibo);
    // The first range of a batch restarts the vertex count. Later ranges add to it, merged or not.
    if (tess.multiDrawPrimitives == 0) tess.multiDrawVertexes = 0;
    tess.multiDrawVertexes += numVertexes;
    intptr_t offset = static_cast<intptr_t>(firstIndex) * 4;
    if (tess.multiDrawPrimitives > 0) {
        int last = tess.multiDrawPrimitives - 1;
        intptr_t lastOffset = tess.multiDrawOffsets[last];
        int lastCount = tess.multiDrawCounts[last];
        // A range that starts where the last one ends extends it: with 6 indexes queued at byte 0,
        // a surface at index 6 has offset 24 and only raises the count. This saves table entries,
        // but only the latest range is compared.
        if (lastOffset + static_cast<intptr_t>(lastCount) * 4 == offset) {
            tess.multiDrawCounts[last] += numIndexes;
            return true;
        }
        // The same merge from the other side: the new range ends where the last begins, so the
        // start moves back to the new offset.
        if (offset + static_cast<intptr_t>(numIndexes) * 4 == lastOffset) {
            tess.multiDrawOffsets[last] = offset;
            tess.multiDrawCounts[last] += numIndexes;
            return true;
        }
    }
    tess.multiDrawOffsets[tess.multiDrawPrimitives] = offset;
    tess.multiDrawCounts[tess.multiDrawPrimitives] = numIndexes;
    tess.multiDrawPrimitives++;
    return true;
}

void Tess_SurfaceVertsAndTris(const worldVertex_t* verts, const worldTriangle_t* tris, int numVerts, int numTris) {
    Tess_CheckOverflow(numVerts, numTris * 3);
    // The triangles number their vertexes from 0 within the surface, so each index is shifted by
    // the vertexes already in the batch.
    uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    for (int t = 0; t < numTris; ++t)
        for (int k = 0; k < 3; ++k) tess.indexes[tess.numIndexes++] = base + static_cast<uint32_t>(tris[t].indexes[k]);
    for (int n = 0; n < numVerts; ++n) {
        const worldVertex_t& in = verts[n];
        shaderVertex_t& out = tess.verts[tess.numVertexes++];
        VectorCopy(in.xyz, out.xyz);
        std::memcpy(out.qtangents, in.qtangent, sizeof(out.qtangents));
        out.texCoords[0] = R_HalfTruncate(in.st[0]);
        out.texCoords[1] = R_HalfTruncate(in.st[1]);
        out.texCoords[2] = R_HalfTruncate(in.lightmap[0]);
        out.texCoords[3] = R_HalfTruncate(in.lightmap[1]);
        std::memcpy(out.color, in.color, sizeof(out.color));
    }
    // Assigned rather than added, so the mask is exactly these four attributes whatever was set
    // before.
    tess.attribBits = VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT | VATTR_COLOR;
}

void Tess_AddPolyVertsFan(const refPolyVert_t* verts, int numVerts) {
    // A fan of n vertexes has n - 2 triangles and so 3n - 6 indexes. Five vertexes need 9: 0 1 2,
    // 0 2 3, 0 3 4. Below three the formula would go negative, hence the zero.
    Tess_CheckOverflow(numVerts, numVerts >= 3 ? 3 * numVerts - 6 : 0);
    uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    for (int i = 0; i + 2 < numVerts; ++i) {
        tess.indexes[tess.numIndexes++] = base;
        tess.indexes[tess.numIndexes++] = base + i + 1;
        tess.indexes[tess.numIndexes++] = base + i + 2;
    }
    for (int i = 0; i < numVerts; ++i) {
        shaderVertex_t& out = tess.verts[tess.numVertexes++];
        VectorCopy(verts[i].xyz, out.xyz);
        SetTexCoords(out, verts[i].st[0], verts[i].st[1]);
        std::memcpy(out.color, verts[i].modulate, sizeof(out.color));
        // Polygons carry no tangent frame: the slot is cleared and VATTR_QTANGENT is not requested
        // below.
        std::memset(out.qtangents, 0, sizeof(out.qtangents));
    }
    tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | VATTR_COLOR;
}

// The corners must follow each other around the quad. One tangent frame, taken from the first
// three, serves all four, so the quad is expected to be flat. The fourth component of each corner
// is ignored.
void Tess_AddQuadStampExt2(const vec4_t quadVerts[4], const Color::Color& color) {
    GL_LogComment("--- Tess_AddQuadStampExt2 ---\n");
    Tess_CheckOverflow(4, 6);
    uint32_t v = static_cast<uint32_t>(tess.numVertexes);
    const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (uint32_t k : order) tess.indexes[tess.numIndexes++] = v + k;

    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    vec3_t normal, tangent, binormal;
    R_CalcFaceNormal(normal, quadVerts[0], quadVerts[1], quadVerts[2]);
    R_CalcTriangleTangents(tangent, binormal, quadVerts[0], quadVerts[1], quadVerts[2], st[0], st[1], st[2]);
    int16_t qtangent[4];
    R_TangentFrameToQTangent(tangent, binormal, normal, qtangent);
    uint8_t bytes[4];
    ColorBytes(color, bytes);
    for (int k = 0; k < 4; ++k) {
        shaderVertex_t& out = tess.verts[tess.numVertexes++];
        VectorCopy(quadVerts[k], out.xyz);
        SetTexCoords(out, st[k][0], st[k][1]);
        std::memcpy(out.qtangents, qtangent, sizeof(qtangent));
        std::memcpy(out.color, bytes, sizeof(bytes));
    }
    tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT | VATTR_COLOR;
}

void Tess_AddCube(const vec3_t origin, const vec3_t mins, const vec3_t maxs, const Color::Color& color) {
    vec3_t lo, hi;
    VectorAdd(origin, mins, lo);
    VectorAdd(origin, maxs, hi);
    // Each flag picks the high or low bound on its axis: 0, 1, 1 gives low x, high y, high z.
    auto corner = [&](vec4_t out, bool x, bool y, bool z) {
        out[0] = x ? hi[0] : lo[0];
        out[1] = y ? hi[1] : lo[1];
        out[2] = z ? hi[2] : lo[2];
        out[3] = 1;
    };
    // Each face's corners in order around it: x = min first.
    const bool faces[6][4][3] = {
        {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, {{1, 0, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}}, {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}},
    };
    // Each face is reserved separately, so a full batch may be flushed between two faces of one
    // cube. The corner order decides which way the computed normal points.
    for (const auto& face : faces) {
        vec4_t quad[4];
        for (int k = 0; k < 4; ++k) corner(quad[k], face[k][0], face[k][1], face[k][2]);
        Tess_AddQuadStampExt2(quad, color);
    }
}

void Tess_AddTetrahedron(const vec4_t tetraVerts[4], const Color::Color& color) {
    Tess_CheckOverflow(12, 12);
    // Each corner occurs in three faces, and the faces share no vertexes: hence 12 vertexes for 12
    // indexes.
    const int triangles[4][3] = {{0, 1, 2}, {3, 0, 1}, {3, 1, 2}, {3, 2, 0}};
    uint8_t bytes[4];
    ColorBytes(color, bytes);
    for (const auto& triangle : triangles) {
        for (int k : triangle) {
            // The index is the number of the vertex about to be written, so it must be stored
            // before numVertexes advances.
            tess.indexes[tess.numIndexes++] = static_cast<uint32_t>(tess.numVertexes);
            shaderVertex_t& out = tess.verts[tess.numVertexes++];
            VectorCopy(tetraVerts[k], out.xyz);
            std::memcpy(out.color, bytes, sizeof(bytes));
        }
    }
    tess.attribBits |= VATTR_POSITION | VATTR_COLOR;
}

// Bypasses the batch's normal path: whatever is pending is discarded, not drawn, so callers need
// to have flushed. The buffers are mapped before the writes and updated after them, ahead of the
// draw.
void Tess_InstantQuad(const vec4_t quadVerts[4]) {
    GL_LogComment("--- Tess_InstantQuad ---\n");
    tess.numIndexes = tess.numVertexes = 0;
    tess.attribBits = 0;
    tess.multiDrawPrimitives = 0;
    Tess_MapDynamicBuffers(false);
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        shaderVertex_t& out = tess.verts[k];
        VectorCopy(quadVerts[k], out.xyz);
        std::memset(out.color, 255, sizeof(out.color));
        std::memset(out.qtangents, 0, sizeof(out.qtangents));
        SetTexCoords(out, st[k][0], st[k][1]);
    }
    // Split along the 0-2 diagonal, unlike the stamped quads, which use 1-3.
    const uint32_t indexes[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(tess.indexes, indexes, sizeof(indexes));
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    Tess_UpdateVBOs();
    GL_VertexAttribPointers(VATTR_POSITION | VATTR_TEXCOORD | VATTR_COLOR);
    Tess_DrawElements();
    // Emptied again so that the next batch does not draw this quad a second time.
    tess.numIndexes = tess.numVertexes = 0;
    tess.attribBits = 0;
    tess.multiDrawPrimitives = 0;
    GL_CheckErrors();
}

void Tess_SurfaceDecal(const void* record) {
    const auto* decal = static_cast<const srfDecal_t*>(record);
    GL_LogComment("--- Tess_SurfaceDecal ---\n");
    Tess_AddPolyVertsFan(decal->verts, decal->numVerts);
}

// The position in this table is the surface kind itself, so entries cannot be reordered freely:
// SF_DECAL is 6 and Tess_SurfaceDecal stands in slot 6.
const tessSurfaceFunc_t tessSurfaceTable[NUM_SURFACE_TYPES] = {
    &SurfaceBad,  &SurfaceSkip, &SurfaceFace, &SurfaceGrid, &SurfaceTriangles,
    &SurfacePolychain, &Tess_SurfaceDecal, &Tess_SurfaceMDV, &Tess_SurfaceMD5, &Tess_SurfaceIQM,
    &Tess_SurfaceFlare, &SurfaceEntity, &SurfaceVBOMesh, &Tess_SurfaceVBOMD5Mesh, &Tess_SurfaceVBOMDVMesh,
};

void Tess_Surface(const int32_t* surface) {
    int32_t kind = *surface;
    // The kind is checked before it is used as a subscript: -1 or 15 lands on SF_BAD and is
    // logged.
    if (kind < 0 || kind >= NUM_SURFACE_TYPES) kind = SF_BAD;
    tessSurfaceTable[kind](surface);
}
