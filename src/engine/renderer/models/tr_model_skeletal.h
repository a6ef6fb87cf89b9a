// Skeletal models: MD5 meshes (text) and IQM models (binary), their records
// and vertex-buffer surfaces, and the front end's step that adds them to a
// view. Loaders run on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/Math.h"
#include "engine/renderer/models/tr_animation.h"

struct model_t;
struct shader_t;
struct VBO_t;
struct IBO_t;
struct trRefEntity_t;

constexpr int MD5_VERSION = 10;
constexpr int MD5_MAX_VERTS = 10000;
constexpr int MD5_MAX_TRIANGLES = 20000;
constexpr int MD5_MAX_WEIGHTS = 4;
constexpr int IQM_VERSION = 2;
constexpr int IQM_MAX_FILESIZE = 16777216;

constexpr int SF_MDV = 7;
constexpr int SF_MD5 = 8;
constexpr int SF_IQM = 9;
constexpr int SF_VBO_MD5MESH = 13;
constexpr int SF_VBO_MDVMESH = 14;

// ---- MD5 ---------------------------------------------------------------------

struct md5Joint_t {
    char name[64];
    int8_t parentIndex;
    vec3_t origin;
    quat_t rotation;
};
struct md5Weight_t {
    uint8_t jointIndex;
    float bias;
    vec3_t offset;
};
struct md5Vertex_t {
    vec4_t position;
    vec4_t tangent, binormal, normal;
    float texCoords[2];
    int32_t firstWeight;
    int32_t numWeights;
    int32_t boneIndexes[MD5_MAX_WEIGHTS];
    float boneWeights[MD5_MAX_WEIGHTS];
};
struct md5Model_t;
// Surface kind 8.
struct md5Mesh_t {
    int32_t surfaceType;
    char shaderName[64];
    int32_t shaderIndex;
    uint32_t numVerts;
    md5Vertex_t* verts;
    uint32_t numTriangles;
    int32_t* triangles; // 3 per triangle
    int32_t numWeights;
    md5Weight_t* weights;
    md5Model_t* model;
};
// Surface kind 13: triangles of one mesh using at most one skinned draw's bones.
struct vboMd5Mesh_t {
    int32_t surfaceType;
    md5Model_t* model;
    const shader_t* shader;
    int32_t meshIndex;
    int32_t numBoneRemap;
    int32_t boneRemap[MAX_BONES];
    int32_t boneRemapInverse[MAX_BONES];
    int32_t numIndexes;
    int32_t numVerts;
    VBO_t* vbo;
    IBO_t* ibo;
};
struct md5Model_t {
    uint16_t numJoints;
    md5Joint_t* joints;
    uint16_t numMeshes;
    md5Mesh_t* meshes;
    uint16_t numVBOSurfaces;
    vboMd5Mesh_t** vboSurfaces;
    vec3_t bounds[2];
    float internalScale;
};

// An MD5 mesh text into the model; false after a warning (the registry then
// tries MD3 files). Drop errors: a bad parent, more than 10000 vertexes,
// 4 weights or 20000 triangles.
bool R_LoadMD5(model_t* model, const std::string& buffer, const char* name);

// ---- IQM ---------------------------------------------------------------------

struct iqmModel_t;
// Surface kind 9.
struct iqmSurface_t {
    int32_t surfaceType;
    const char* name;
    const shader_t* shader;
    iqmModel_t* data;
    int32_t first_vertex, num_vertexes, first_triangle, num_triangles;
    VBO_t* vbo;
    IBO_t* ibo;
};
struct iqmModel_t {
    int32_t numVertexes, numTriangles, numFrames, numSurfaces, numJoints, numAnims;
    iqmSurface_t* surfaces;
    iqmAnimData_t* anims;
    vec3_t bounds[2];
    float internalScale;
    vec3_t* positions;
    uint16_t* texCoords; // 2 halves per vertex
    vec3_t* normals;
    vec3_t* tangents;
    vec3_t* bitangents;
    uint8_t* blendIndexes;
    uint8_t* blendWeights;
    uint8_t* colors;
    int32_t* triangles;
    int32_t* jointParents;
    transform_t* joints; // bind pose, model space
    char* jointNames;
};

// Validates every section against the file size, then fills one block.
// False after a warning.
bool R_LoadIQM(model_t* model, const std::string& buffer, const char* name);
// True (after a warning) when count records of size bytes at offset do not lie in the file.
bool R_CheckIQMSection(int fileSize, int offset, int count, int size, const char* file, const char* section);

// ---- Queries -----------------------------------------------------------------

// Bounds of MD5 and IQM models for model queries; false for other kinds.
bool R_SkeletalModelBounds(const model_t* model, vec3_t mins, vec3_t maxs);

