// Fuzzes the IQM reader: bytes -> checked sections -> one block of vertex
// arrays, joints, poses and animations; then skeletons built from every
// animation and the surfaces skinned on the CPU with them. Broken files must
// end in a warning or a drop, never a crash or a read outside the buffer.
#include <string>

#include "engine/renderer/models/tr_model_queries.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "skinning_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SkinningFuzz::Setup setup;
    Hunk_Clear();
    R_InitModels();
    R_InitAnimations();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    model_t* model = R_AllocModel();
    Q_strncpyz(model->name, "models/fuzz.iqm", sizeof(model->name));
    try {
        // A file whose block does not fit the hunk ends in a drop.
        if (!R_LoadIQM(model, bytes, model->name)) return 0;
    } catch (const Sys::DropErr&) {
        return 0;
    }
    const auto* iqm = static_cast<const iqmModel_t*>(model->data[0]);
    RE_BoneIndex(model->index, "root");
    static refSkeleton_t skel, other;
    setup.Begin(nullptr);
    for (int s = 0; s < iqm->numSurfaces; s++) SkinningFuzz::Draw(&iqm->surfaces[s].surfaceType);
    for (int a = 1; a < R_NumAnimations(); a++) {
        RE_CheckSkeleton(&skel, model->index, a);
        for (int frame : {-3, 0, 1, 1000}) {
            if (!RE_BuildSkeleton(&skel, a, frame, frame + 1, 0.5f, false)) break;
            other = skel;
            RE_BlendSkeleton(&skel, &other, 0.75f);
        }
        setup.Begin(&skel);
        for (int s = 0; s < iqm->numSurfaces; s++) SkinningFuzz::Draw(&iqm->surfaces[s].surfaceType);
    }
    return 0;
}
