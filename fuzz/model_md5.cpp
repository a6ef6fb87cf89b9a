// Fuzzes the MD5 readers: the bytes as a mesh (bind pose, tangents, surfaces
// cut to a bone budget) and as an animation, then skeletons built, blended
// and checked from them and the mesh skinned on the CPU by them. Broken
// texts must end in a warning or a drop, never a crash or an out-of-range read.
#include <string>

#include "engine/renderer/models/tr_model_queries.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "skinning_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SkinningFuzz::Setup setup;
    Hunk_Clear();
    R_InitModels();
    R_InitAnimations();
    // A small budget, so that meshes are cut into several surfaces.
    glConfig2.maxVertexSkinningBones = 3;
    std::string text(reinterpret_cast<const char*>(data), size);
    model_t* model = R_AllocModel();
    Q_strncpyz(model->name, "models/fuzz.md5mesh", sizeof(model->name));
    bool loaded = false;
    try {
        loaded = R_LoadMD5(model, text, model->name);
    } catch (const Sys::DropErr&) {
    }
    int anim = 0;
    try {
        anim = R_LoadMD5Animation(R_AllocAnimation("anims/fuzz.md5anim"), text);
    } catch (const Sys::DropErr&) {
    }
    static refSkeleton_t skel, other;
    for (int frame : {-1, 0, 1, 1000}) {
        if (!RE_BuildSkeleton(&skel, anim, frame, frame + 1, 0.5f, frame < 0)) break;
        other = skel;
        RE_BlendSkeleton(&skel, &other, 0.25f);
    }
    if (!loaded) return 0;
    RE_CheckSkeleton(&skel, model->index, anim);
    RE_BoneIndex(model->index, "root");
    const auto* md5 = static_cast<const md5Model_t*>(model->data[0]);
    setup.Begin(nullptr);
    for (int m = 0; m < md5->numMeshes; m++) SkinningFuzz::Draw(&md5->meshes[m].surfaceType);
    setup.Begin(&skel);
    for (int m = 0; m < md5->numMeshes; m++) SkinningFuzz::Draw(&md5->meshes[m].surfaceType);
    return 0;
}
