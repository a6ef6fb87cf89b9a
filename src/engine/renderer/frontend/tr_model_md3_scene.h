// The view front end's step for vertex-animated (MD3) entities. Main thread.
#pragma once

#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/models/tr_model.h"

// The level of detail of an entity's MD3 model: 0 .. numLods - 1, from its
// projected size, "r_lodScale" and "r_lodBias".
int R_EntityLOD(const trRefEntity_t* ent, const model_t* model);
// Bounds, culling, fog and the draw surfaces of an MD3 entity; the current
// orientation must be the entity's.
void R_AddMDVSurfaces(trRefEntity_t* ent, const model_t* model);
// The light's interactions with the surfaces of the entity's level of
// detail, with the materials the entity draws them with.
void R_AddMDVInteractions(trRefLight_t* light, trRefEntity_t* ent, const model_t* model, uint8_t cubeSides,
                          uint32_t bits);
