// Surface tessellation: the functions that append a surface's vertexes and
// indexes to the tessellator, or queue its static index range, selected by
// the surface kind; the overflow check; quads, cubes and tetrahedra for
// lights, 2D and debug drawing; the immediate quad. Back-end thread, except
// the world-surface functions when the world loader calls them.
#pragma once

#include <cstdint>

#include "common/Math.h"
#include "engine/core/Color.h"
#include "engine/renderer/shared/tr_types.h"

struct VBO_t;
struct IBO_t;
struct worldVertex_t;
struct worldTriangle_t;
struct refPolyVert_t;
struct transform_t;

// The half float of the tessellator's vertexes: the mantissa truncated.
uint16_t R_HalfTruncate(float value);

// Flushes and reopens the batch when v vertexes and i indexes would not fit;
// a single surface larger than a batch is a drop error.
void Tess_CheckOverflow(int v, int i);
void Tess_UseBuffers(VBO_t* vbo, IBO_t* ibo);
// numVertexes: the surface's vertexes, for the frame counters.
bool Tess_SurfaceVBO(VBO_t* vbo, IBO_t* ibo, int numIndexes, int firstIndex, int numVertexes = 0);
void Tess_SurfaceVertsAndTris(const worldVertex_t* verts, const worldTriangle_t* tris, int numVerts, int numTris);
// Appends vertexes as a triangle fan with their own colours.
void Tess_AddPolyVertsFan(const refPolyVert_t* verts, int numVerts);

void Tess_AddQuadStampExt2(const vec4_t quadVerts[4], const Color::Color& color);
void Tess_AddCube(const vec3_t origin, const vec3_t mins, const vec3_t maxs, const Color::Color& color);
void Tess_AddTetrahedron(const vec4_t tetraVerts[4], const Color::Color& color);
// Draws four white corners at once with the bound program and textures.
void Tess_InstantQuad(const vec4_t quadVerts[4]);

// Dispatch by the first int32 of a surface record.
using tessSurfaceFunc_t = void (*)(const void* surface);
constexpr int NUM_SURFACE_TYPES = 15;
extern const tessSurfaceFunc_t tessSurfaceTable[NUM_SURFACE_TYPES];
// The table's function for a surface; kinds outside the table are bad surfaces.
void Tess_Surface(const int32_t* surface);

// A decal's piece of a surface, as the decal code records it for a frame.
constexpr int SF_DECAL = 6;
constexpr int MAX_DECAL_VERTS = 10;
struct srfDecal_t {
    int32_t surfaceType;
    int32_t numVerts;
    refPolyVert_t verts[MAX_DECAL_VERTS];
};
void Tess_SurfaceDecal(const void* surface);

// The surface table entries of animated models.
void Tess_SurfaceMDV(const void* surface);
void Tess_SurfaceVBOMDVMesh(const void* surface);
void Tess_SurfaceMD5(const void* surface);
void Tess_SurfaceVBOMD5Mesh(const void* surface);
void Tess_SurfaceIQM(const void* surface);
// Bone i's skinning transform for a bind pose bone and the entity's skeleton
// (the skeleton's bone i when it is absolute), scaled by modelScale.
void R_SkinningBone(const refSkeleton_t& skeleton, int bone, const transform_t& bind, float modelScale,
                    transform_t& out);
