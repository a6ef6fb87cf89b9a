// The view front end's step for skeletal (MD5 and IQM) entities: their draw
// surfaces and their light interactions. Main thread.
#pragma once

#include <cstdint>

#include "engine/renderer/backend/tr_view.h"
#include "engine/renderer/models/tr_model.h"

// The draw surfaces of an MD5 or IQM entity; the renderer's current entity
// and orientation are set.
void R_AddMD5Surfaces(trRefEntity_t* ent, const model_t* model);
void R_AddIQMSurfaces(trRefEntity_t* ent, const model_t* model);
// The light's interactions with the surfaces of an MD5 or IQM entity, with
// the materials the entity draws them with.
struct trRefLight_t;
void R_AddSkeletalInteractions(trRefLight_t* light, trRefEntity_t* ent, const model_t* model, uint8_t cubeSides,
                               uint32_t bits);
