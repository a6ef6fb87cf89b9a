// The material system as the front end sees it (tr_scene_material.cpp).
#pragma once

struct shader_t;

void R_ShaderSortOf(const shader_t* shader, int& sortedIndex, float& sort);
int R_ShaderCullType(const shader_t* shader);
const char* R_ShaderName(const shader_t* shader);
// The material of a scene handle; handle 0 and bad handles give the default
// material (null before the material system starts).
const shader_t* R_SceneShader(int handle);
const shader_t* R_SceneDefaultShader();
bool R_MaterialsStarted();
int R_NumMaterials();
const shader_t* R_LoadedShaderByName(const char* name);
