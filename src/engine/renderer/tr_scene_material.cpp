// What the front end needs of the material system, behind functions: the
// material records and the world's records cannot share one source file.
#include "engine/renderer/tr_scene_material.h"
#include "engine/renderer/tr_shader.h"

void R_ShaderSortOf(const shader_t* shader, int& sortedIndex, float& sort) {
    sortedIndex = shader->sortedIndex;
    sort = shader->sort;
}

int R_ShaderCullType(const shader_t* shader) { return shader->cullType; }

const char* R_ShaderName(const shader_t* shader) { return shader->name; }

const shader_t* R_SceneShader(int handle) {
    if (!handle) return trShaders.defaultShader;
    if (handle < 0 || handle >= trShaders.numShaders) return trShaders.defaultShader;
    return trShaders.shaders[handle];
}

const shader_t* R_SceneDefaultShader() { return trShaders.defaultShader; }

bool R_MaterialsStarted() { return trShaders.initialized; }

int R_NumMaterials() { return trShaders.numShaders; }

const shader_t* R_LoadedShaderByName(const char* name) { return R_FindLoadedShaderByName(name); }
