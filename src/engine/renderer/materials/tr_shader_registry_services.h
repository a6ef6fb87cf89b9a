// The material system's image services over the image registry: file and
// cube-map lookups load and create records, built-in images are the
// registry's records of those names.
#pragma once

#include <cstdint>

#include "engine/renderer/images/tr_shader_image.h"
#include "engine/renderer/materials/tr_shader.h"

struct refExports_t;
struct deformStage_t;
struct shaderDeform_t;

// The one instance the renderer installs at its start (not owned by the
// caller; lives for the program).
MaterialServices& R_RegistryMaterialServices();

// The vertex steps of a material's deforms as the deform programs take
// them, into steps (room for MAX_SHADER_DEFORMS); flares and unknown kinds
// are left out. The number of steps.
int R_DeformSteps(const shaderDeform_t* deforms, int numDeforms, deformStage_t* steps);

// The renderer's start: installs these services and loads the materials
// (on the hunk; a host without one gets none). The stop forgets them.
void R_StartMaterials();
void R_StopMaterials();
// The width and height of the first image of the material's first stage;
// nothing stored (and a warning) when it has none.
void RE_GetTextureSize(int handle, int* width, int* height);
// A 2D material over a new texture "rocket<n>" of the RGBA pixels (n counts
// from 0). A size below 1 or above 32768 is refused with a warning: 0.
int RE_GenerateTexture(const uint8_t* pixels, int width, int height);

// Points the export slots for materials (registering, handles, remapping,
// run-time materials, alternative tokens, texture sizes and generated
// textures) at the material registry. Until the materials are loaded they do
// nothing: handle 0, no record.
void R_SetMaterialExports(refExports_t& exports);
