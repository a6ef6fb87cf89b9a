#include "engine/renderer/tr_shader_registry_services.h"

#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/renderer/tr_image_registry.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/tr_public.h"
#include "engine/renderer/tr_shader.h"

namespace {

// The registry's record of that exact name (case and separators as the
// hash folds them), or null.
image_t* FindRecord(const char* name) {
    for (image_t* image = Image::Images().hash[R_ImageNameHash(name)]; image; image = image->next) {
        if (!Q_stricmp(image->name, name)) return image;
    }
    return nullptr;
}

class RegistryServices : public MaterialServices {
public:
    // The registry may adjust the parameters; the material keeps its own.
    image_t* FindImageFile(const char* name, const imageParams_t& params) override {
        imageParams_t copy = params;
        return R_FindImageFile(name, copy);
    }
    image_t* FindCubeImage(const char* name, const imageParams_t& params) override {
        imageParams_t copy = params;
        return R_FindCubeImage(name, copy);
    }
    // Built-in images are made at the renderer's start under their names.
    image_t* BuiltinImage(const char* name) override { return FindRecord(name); }
    bool ImageFileExists(const char* name) override {
        char base[MAX_QPATH];
        COM_StripExtension(name, base);
        const char* prefix = "";
        return R_FindImageLoader(base, &prefix) >= 0;
    }
    int ImageBits(const image_t* image) override { return image ? static_cast<int>(image->bits) : 0; }
    // Deform programs take their own step records; until the material's
    // deforms are converted to them every stage uses the plain program.
    int DeformShaderIndex(const shaderDeform_t*, int) override { return 0; }
    void SyncRenderThread() override { R_SyncRenderThread(); }
};

// Materials need the hunk; a host without one never loads them and the
// slots must not reach the parser then.
qhandle_t RegisterShader(const char* name, int flags) {
    return trShaders.initialized ? RE_RegisterShader(name, flags) : 0;
}
shader_t* GetShaderByHandle(qhandle_t handle) {
    return trShaders.initialized ? RE_GetShaderByHandle(handle) : nullptr;
}
void RemapShader(const char* oldShader, const char* newShader, const char* timeOffset) {
    if (trShaders.initialized) R_RemapShader(oldShader, newShader, timeOffset);
}
bool LoadDynamicShader(const char* name, const char* text) {
    return trShaders.initialized && RE_LoadDynamicShader(name, text);
}
void SetAltShaderTokens(const char* list) {
    if (trShaders.initialized) RE_SetAltShaderTokens(list);
}

} // namespace

MaterialServices& R_RegistryMaterialServices() {
    static RegistryServices services;
    return services;
}

void R_StartMaterials() {
    R_SetMaterialServices(&R_RegistryMaterialServices());
    if (Hunk::GetStats().initialized) R_InitShaders();
}

void R_StopMaterials() { R_ShutdownShaders(); }

void R_SetMaterialExports(refExports_t& exports) {
    exports.RegisterShader = &RegisterShader;
    exports.GetShaderByHandle = &GetShaderByHandle;
    exports.RemapShader = &RemapShader;
    exports.LoadDynamicShader = &LoadDynamicShader;
    exports.SetAltShaderTokens = &SetAltShaderTokens;
}
