// The model registry: every model the renderer knows, by name and handle.
// Handle 0 is the bad model. Main thread only.
#pragma once

#include <cstdint>
#include <string>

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
