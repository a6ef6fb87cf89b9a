// The seam through which the world finds the materials its map names, and
// through which it hands its vertex and index buffers on for upload. The
// renderer's start installs the material registry and the GL buffer code;
// without them (tools, tests) a small registry of our own interns the names
// and the upload keeps nothing. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/renderer/shared/tr_shared.h"

struct shader_t;

struct worldFogParms_t {
    float color[3];
    float depthForOpaque;
};

// What the world needs to know of a material.
struct worldMaterial_t {
    char name[64];
    shaderType_t kind;
    int lightmapIndex;
    int index;          // handle; 0 is "<default>"
    bool defaultShader; // the script was missing: use the default material
    bool isSky;
    bool isPortal;
    int autoSpriteMode;
    worldFogParms_t fogParms;
    // What the static lights ask of a material.
    bool interactLight;
    bool noShadows;
    bool alphaTest;
    int cullType;
    float sort;
    // The script's surface and content flags (noimpact, nomarks, fog...).
    int surfaceFlags;
    int contentFlags;
    // The material system's record; null for the built-in stand-in.
    const shader_t* shader;
};

// Finds or makes the material of a name, kind and lightmap. Never null.
using WorldMaterialFinder = const worldMaterial_t* (*)(const char* name, shaderType_t kind, int lightmapIndex);
// Installs a finder; null restores the built-in one.
void R_SetWorldMaterialFinder(WorldMaterialFinder finder);
const worldMaterial_t* R_WorldFindMaterial(const char* name, shaderType_t kind, int lightmapIndex);
// "<default>", handle 0.
const worldMaterial_t* R_WorldDefaultMaterial();
// Installs where the default comes from; null restores the built-in one.
void R_SetWorldDefaultMaterial(const worldMaterial_t* (*source)());
// The built-in registry: forgets every material but the default one.
void R_ClearWorldMaterials();

// R_RemapShader of the map's "remapshader" keys and RE_RegisterShader of
// light textures, as seen by the built-in registry.
void R_WorldRemapShader(const char* oldName, const char* newName, const char* timeOffset);
int R_WorldRegisterLightShader(const char* name);
// The remaps asked for since the registry was cleared: (old name, new name).
std::vector<std::pair<std::string, std::string>> R_WorldRemaps();

// The world buffers in the layout the GPU takes: 32-byte vertices (position
// 3 floats at 0, colour 4 bytes at 12, q-tangent 4 shorts at 16, texture and
// lightmap coordinates 4 half floats at 24) and triangles of 3 indexes.
struct worldGpuVertex_t {
    float xyz[3];
    uint8_t color[4];
    int16_t qtangent[4];
    uint16_t texCoords[4];
};
static_assert(sizeof(worldGpuVertex_t) == 32, "the world vertex buffer holds 32-byte vertices");

// The vertexes of one surface whose material turns its quads into sprites:
// the upload prepares them for the sprite vertex program.
struct worldSpriteRange_t {
    const worldMaterial_t* shader;
    int firstVert, numVerts, numIndexes;
};

struct worldBufferData_t {
    const char* vboName;
    const char* iboName;
    const std::vector<worldGpuVertex_t>* vertices;
    const std::vector<int32_t>* indexes; // three per triangle
    const std::vector<worldSpriteRange_t>* sprites;
};
struct VBO_t;
struct IBO_t;
// Uploads the world buffers; fills vbo and ibo (left null when nothing is uploaded).
using WorldBufferUploader = void (*)(const worldBufferData_t& data, VBO_t** vbo, IBO_t** ibo);
void R_SetWorldBufferUploader(WorldBufferUploader uploader);
void R_UploadWorldBuffers(const worldBufferData_t& data, VBO_t** vbo, IBO_t** ibo);
// The index buffers of static light batches over the world vertex buffer.
using WorldIndexUploader = IBO_t* (*)(const char* name, const std::vector<uint32_t>& indexes);
void R_SetWorldIndexUploader(WorldIndexUploader uploader);
IBO_t* R_UploadWorldIndexes(const char* name, const std::vector<uint32_t>& indexes);
