// Queries on registered models (bounds, bones, tags) and "modellist",
// answered per model type through a table that each model format fills
// with its own functions. Main thread only.
#pragma once

#include "common/Math.h"
#include "engine/renderer/models/tr_model.h"

// One model type's answers. A null entry answers as a model without that
// kind of data: zero bounds, no bones, no tags, one plain list line.
struct modelQueryFuncs_t {
    void (*bounds)(const model_t& model, vec3_t mins, vec3_t maxs);
    // The index of the first joint whose name equals name without case, or -1.
    int (*boneIndex)(const model_t& model, const char* name);
    // A frame-animated tag: the tag's index and the tag written, or -1.
    int (*lerpTag)(orientation_t* tag, const model_t& model, const refEntity_t& entity, const char* name,
                   int start);
    // The model's "modellist" lines; how many models they count.
    int (*list)(const model_t& model, bool frames);
};

// Installs the answers of one type; MD3 models come filled, the world
// loader fills brush models' when it registers them.
void R_SetModelQueries(modelType_t type, const modelQueryFuncs_t& funcs);
const modelQueryFuncs_t& R_ModelQueries(modelType_t type);

// Export slot 45: the joint index of a skeletal model's bone, or -1.
int RE_BoneIndex(int handle, const char* name);
// The "%d.%02d MB" text of a byte count.
std::string R_ModelMegaBytes(int64_t bytes);
