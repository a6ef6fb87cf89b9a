// Model queries and "modellist": the per-type table and the answers of
// brush and MD3 models; skeletal tags come from the entity's skeleton.
#include "engine/renderer/models/tr_model_queries.h"

#include <cstring>
#include <string>

#include "engine/core/Command.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/shared/tr_types.h"

namespace {

// Answers questions about registered models by looking up the model's type in s_queries and
// calling the function found there. The public functions turn a handle into a model, fetch its row
// through R_ModelQueries and fall back to an empty answer when the entry is null.
// R_SetModelQueries can replace a row at run time. Tags take one of two paths: types with a bone
// query read the pose stored in the entity, others blend two frames of the model itself.
constexpr int NUM_MODEL_TYPES = MODEL_IQM + 1;

const mdvLod_t* Lod0(const model_t& model) { return static_cast<const mdvLod_t*>(model.data[0]); }

// A model registered without level 0 answers as a model without data.
void MD3Bounds(const model_t& model, vec3_t mins, vec3_t maxs) {
    const mdvLod_t* lod = Lod0(model);
    if (!lod) {
        VectorClear(mins);
        VectorClear(maxs);
        return;
    }
    // The box of frame 0 stands for the whole model, whatever frame an entity shows.
    VectorCopy(lod->frames[0].bounds[0], mins);
    VectorCopy(lod->frames[0].bounds[1], maxs);
}

// Gives the caller a usable orientation even when a tag is not found.
void IdentityTag(orientation_t* tag) {
    VectorClear(tag->origin);
    VectorSet(tag->axis[0], 1, 0, 0);
    VectorSet(tag->axis[1], 0, 1, 0);
    VectorSet(tag->axis[2], 0, 0, 1);
}

int MD3LerpTag(orientation_t* tag, const model_t& model, const refEntity_t& entity, const char* name, int start) {
    const mdvLod_t* lod = Lod0(model);
    const mdvTag_t *from, *to;
    R_FindMDVTag(lod, entity.previousFrame, name, start, &from);
    // The tag is looked up separately in the old and the new frame; the index returned is the one
    // found in the new frame.
    int index = R_FindMDVTag(lod, entity.frame, name, start, &to);
    if (!from || !to) {
        IdentityTag(tag);
        return -1;
    }
    // backLerp is the share of the previous frame. At 0.25, an origin going from 0 to 8 gives 0 *
    // 0.25 + 8 * 0.75 = 6.
    float back = entity.backLerp, front = 1.0f - back;
    for (int k = 0; k < 3; k++) {
        tag->origin[k] = from->origin[k] * back + to->origin[k] * front;
        for (int a = 0; a < 3; a++)
            tag->axis[a][k] = from->axis[a][k] * back + to->axis[a][k] * front;
    }
    // Blending two unit axes component by component shortens them: halfway between (1,0,0) and
    // (0,1,0) the length is about 0.71.
    for (int a = 0; a < 3; a++)
        VectorNormalize(tag->axis[a]);
    return index;
}

int MD3List(const model_t& model, bool frames) {
    int count = 0;
    // The size is that of the whole model, so each level's line repeats the same figure.
    std::string size = R_ModelMegaBytes(model.dataSize);
    for (int l = 0; l < MAX_MODEL_LODS; l++) {
        const auto* lod = static_cast<const mdvLod_t*>(model.data[l]);
        // Lower levels filled from a coarser one are that level again.
        if (!lod || (l > 0 && model.data[l] == model.data[l - 1])) continue;
        count++;
        Cmd::Print("%s '%s' LOD = %i", size, model.name, l);
        if (frames && lod->numFrames > 1) {
            Cmd::Print("\tnumSurfaces = %i", lod->numSurfaces);
            Cmd::Print("\tnumFrames = %i", lod->numFrames);
            for (int s = 0; s < lod->numSurfaces; s++) {
                Cmd::Print("\t\tmesh = '%s'", lod->surfaces[s].name);
                Cmd::Print("\t\t\tnumVertexes = %i", lod->surfaces[s].numVerts);
                Cmd::Print("\t\t\tnumTriangles = %i", lod->surfaces[s].numTriangles);
            }
        }
        Cmd::Print("\t\tnumTags = %i", lod->numTags);
        for (int t = 0; t < lod->numTags; t++)
            Cmd::Print("\t\t\ttagName = '%s'", lod->tagNames[t].name);
    }
    return count;
}

void SkeletalBounds(const model_t& model, vec3_t mins, vec3_t maxs) {
    if (R_SkeletalModelBounds(&model, mins, maxs)) return;
    VectorClear(mins);
    VectorClear(maxs);
}

// Rows are found by the numeric value of modelType_t, so their order must follow the enum. A type
// added after MODEL_IQM needs a larger NUM_MODEL_TYPES and a row of its own.
modelQueryFuncs_t s_queries[NUM_MODEL_TYPES] = {
    {nullptr, nullptr, nullptr, nullptr},
    // Brush models: filled by the world loader.
    {nullptr, nullptr, nullptr, nullptr},
    {&MD3Bounds, nullptr, &MD3LerpTag, &MD3List},
    {&SkeletalBounds, &R_SkeletalBoneIndex, nullptr, nullptr},
    {&SkeletalBounds, &R_SkeletalBoneIndex, nullptr, nullptr},
};
const modelQueryFuncs_t s_none = {nullptr, nullptr, nullptr, nullptr};

// Bone b of the entity's pose: the translation scaled, the axes turned so
// that the bone's third axis leads.
void SkeletonTag(orientation_t* tag, const refSkeleton_t& skeleton, int b) {
    const uint8_t* bone = skeleton.bones[b];
    quat_t rotation;
    vec3_t translation;
    // The rotation is read at byte 16 of the bone record and the translation at byte 32. These
    // offsets are written by hand and must follow any change to the record's layout.
    std::memcpy(rotation, bone + 16, sizeof(rotation));
    std::memcpy(translation, bone + 32, sizeof(translation));
    VectorScale(translation, skeleton.scale, tag->origin);
    vec3_t axis[3];
    QuatToAxis(rotation, axis);
    // For an unturned bone the tag's axes become (0,0,1), (1,0,0) and (0,1,0). The shift is
    // cyclic, so a right-handed frame stays right-handed.
    VectorCopy(axis[2], tag->axis[0]);
    VectorCopy(axis[0], tag->axis[1]);
    VectorCopy(axis[1], tag->axis[2]);
    for (int a = 0; a < 3; a++)
        VectorNormalize(tag->axis[a]);
}

} // namespace

void R_SetModelQueries(modelType_t type, const modelQueryFuncs_t& funcs) {
    if (type < 0 || type >= NUM_MODEL_TYPES) return;
    s_queries[type] = funcs;
}

const modelQueryFuncs_t& R_ModelQueries(modelType_t type) {
    // An unknown type gets the empty row, so callers test single entries and need no range check
    // of their own.
    if (type < 0 || type >= NUM_MODEL_TYPES) return s_none;
    return s_queries[type];
}

std::string R_ModelMegaBytes(int64_t bytes) {
    // The remainder is multiplied before it is divided, which keeps two digits, cut off rather
    // than rounded: 1572864 bytes leave 524288, times 100 over 1048576 is 50, printed as 1.50 MB.
    return Str::Format("%d.%02d MB", bytes / 1048576, (bytes % 1048576) * 100 / 1048576);
}

void R_ModelBounds(int handle, vec3_t mins, vec3_t maxs) {
    const model_t* model = R_GetModelByHandle(handle);
    const modelQueryFuncs_t& q = R_ModelQueries(model->type);
    if (q.bounds) {
        q.bounds(*model, mins, maxs);
        return;
    }
    VectorClear(mins);
    VectorClear(maxs);
}

int RE_BoneIndex(int handle, const char* name) {
    const model_t* model = R_GetModelByHandle(handle);
    const modelQueryFuncs_t& q = R_ModelQueries(model->type);
    if (!q.boneIndex || !name) return -1;
    return q.boneIndex(*model, name);
}

int RE_LerpTag(orientation_t* tag, const refEntity_t* entity, const char* tagName, int start) {
    char name[MAX_MODEL_NAME];
    // A null name becomes an empty one, and a long name is cut to fit the buffer.
    Q_strncpyz(name, tagName ? tagName : "", sizeof(name));
    const model_t* model = R_GetModelByHandle(entity->modelHandle);
    const modelQueryFuncs_t& q = R_ModelQueries(model->type);
    // The bone number comes from the model and the transform from the entity's skeleton, so both
    // must use the same joint order. start has no effect here, and tag is left unwritten on -1,
    // while MD3LerpTag writes an identity tag in that case.
    if (q.boneIndex) {
        int b = q.boneIndex(*model, name);
        // Joint 0, the root, is no tag.
        if (b <= 0 || b >= MAX_SKELETON_BONES) return -1;
        SkeletonTag(tag, entity->skeleton, b);
        return b;
    }
    if (q.lerpTag) return q.lerpTag(tag, *model, *entity, name, start);
    return -1;
}

void R_Modellist_f(bool frames) {
    int64_t total = 0;
    int count = 0;
    // Handle 0 is left out of both the lines and the totals.
    for (int i = 1; i < R_NumModels(); i++) {
        const model_t* m = R_GetModelByHandle(i);
        total += m->dataSize;
        const modelQueryFuncs_t& q = R_ModelQueries(m->type);
        if (q.list) {
            // An MD3 model counts once per distinct level, so one with three levels adds 3 to the
            // count but its size just once to the total.
            count += q.list(*m, frames);
            continue;
        }
        Cmd::Print("%s '%s'", R_ModelMegaBytes(m->dataSize), m->name);
        count++;
    }
    Cmd::Print(" %s total model memory", R_ModelMegaBytes(total));
    Cmd::Print(" %i total models", count);
}

void R_Modellist_f() { R_Modellist_f(ri.Cmd_Argc() > 1 && !strcmp(ri.Cmd_Argv(1), "frames")); }
