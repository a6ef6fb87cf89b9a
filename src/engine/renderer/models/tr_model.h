// The model registry: every model the renderer knows, by name and handle.
// Handle 0 is the bad model. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/Math.h"

struct shader_t;
struct VBO_t;
struct IBO_t;
struct refEntity_t;

constexpr int MAX_MODELS = 1024;
constexpr int MAX_MODEL_LODS = 4;
constexpr int MAX_MODEL_NAME = 64;

enum modelType_t : int32_t { MODEL_BAD = 0, MODEL_BRUSH = 1, MODEL_MD3 = 2, MODEL_MD5 = 3, MODEL_IQM = 4 };

struct model_t {
    char name[MAX_MODEL_NAME];
    modelType_t type;
    int32_t index;
    int32_t dataSize;
    void* data[MAX_MODEL_LODS];
    int32_t numLods;
};

// Renderer start: empties the registry and makes the bad model, handle 0.
void R_InitModels();
// Null when the registry is full; else a cleared record at the next handle.
model_t* R_AllocModel();
int R_NumModels();
// Forgets the models from handle first on (those of a failed world load).
void R_TruncateModels(int first);
// A handle out of range warns and gives the bad model.
model_t* R_GetModelByHandle(int handle);
// The handle of a model, loaded on first use; 0 when there is none.
int RE_RegisterModel(const char* name);

// Model file loaders (MD5 mesh, IQM, MD3 with its levels of detail). Each
// fills the model and returns true, or warns and returns false.
struct modelLoaders_t {
    bool (*loadMD5)(model_t* model, const std::string& buffer, const char* name);
    bool (*loadIQM)(model_t* model, const std::string& buffer, const char* name);
    bool (*loadMD3)(model_t* model, const char* name);
};
void R_SetModelLoaders(const modelLoaders_t& loaders);

// Half float of a float, truncating: texture coordinates of models.
uint16_t FloatToHalf(float f);

// ---- MD3 models --------------------------------------------------------------

// Limits of one MD3 surface (drop errors beyond them).
constexpr int MD3_MAX_VERTS = 10000;
constexpr int MD3_MAX_TRIANGLES = 20000;
constexpr int MD3_VERSION = 15;

struct mdvFrame_t {
    vec3_t bounds[2];
    vec3_t localOrigin;
    float radius;
};
struct mdvTag_t {
    vec3_t origin;
    vec3_t axis[3];
};
struct mdvTagName_t {
    char name[MAX_MODEL_NAME];
};
struct mdvLod_t;
// Surface kind 7.
struct mdvSurface_t {
    int32_t surfaceType;
    char name[MAX_MODEL_NAME];
    const shader_t* shader; // null before the material system starts
    int numVerts;
    vec3_t* positions; // numFrames x numVerts
    vec3_t* normals;
    float* texCoords; // numVerts x 2
    int numTriangles;
    int32_t* triangles; // 3 per triangle
    mdvLod_t* lod;
};
// Surface kind 14: the surface in one static buffer of all its frames.
struct vboMdvMesh_t {
    int32_t surfaceType;
    mdvLod_t* lod;
    mdvSurface_t* surface;
    int numIndexes;
    int numVerts;
    VBO_t* vbo;
    IBO_t* ibo;
};
struct mdvLod_t {
    int numFrames;
    mdvFrame_t* frames;
    int numTags;
    mdvTag_t* tags; // tag i of frame f at f x numTags + i
    mdvTagName_t* tagNames;
    int numSurfaces;
    mdvSurface_t* surfaces;
    int numVBOSurfaces;
    vboMdvMesh_t** vboSurfaces;
};

// The level-of-detail loop of an MD3 name: true when a level loaded.
bool R_LoadMD3Levels(model_t* model, const char* name);
// One MD3 file into level lod of the model; false after a warning. Every
// offset and count is checked against the buffer.
bool R_LoadMD3(model_t* model, int lod, const std::string& buffer, const char* name);
// Static GPU buffers for MD3 surfaces: the started renderer turns them on.
void R_SetModelBuffersEnabled(bool enabled);
bool R_ModelBuffersEnabled();

// ---- Queries -------------------------------------------------------------------

struct orientation_t {
    vec3_t origin;
    vec3_t axis[3];
};
// The index of a tag of one frame (clamped into the frames), or -1.
int R_FindMDVTag(const mdvLod_t* lod, int frame, const char* name, int start, const mdvTag_t** out);
void R_ModelBounds(int handle, vec3_t mins, vec3_t maxs);
int RE_LerpTag(orientation_t* tag, const refEntity_t* entity, const char* name, int start);
// "modellist" ["frames"]: the registered models and their memory as notices.
void R_Modellist_f(bool frames);
void R_Modellist_f();
