/*
 * Connects material loading to the image registry, the deform programs and the renderer's export
 * table. R_StartMaterials installs the single RegistryServices object and then loads the materials
 * if the hunk is up; from then on the material code asks that object for images and deform
 * programs. Calls through the export slots pass small wrappers that test trShaders.initialized
 * first, so a host without loaded materials gets 0, null, false or no effect. Texture generation
 * makes an image and a material over it, while the size query walks from a material back to the
 * first image of its first stage.
 */
#include "engine/renderer/materials/tr_shader_registry_services.h"

#include <SDL.h>

#include <string>

#include "common/String.h"
#include "engine/core/Color.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_public.h"

namespace {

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
    image_t* BuiltinImage(const char* name) override { return R_FindImage(name); }
    // Looks for a file without loading it: the extension is cut off and the loader search runs on
    // the bare name, where a negative index means none was found. The call needs the prefix, but
    // it is not used here.
    bool ImageFileExists(const char* name) override {
        char base[MAX_QPATH];
        COM_StripExtension(name, base);
        const char* prefix = "";
        return R_FindImageLoader(base, &prefix) >= 0;
    }
    int ImageBits(const image_t* image) override { return image ? static_cast<int>(image->bits) : 0; }
    // Gives the index of the program for a material's deforms. The result is 0 when no step is
    // left, no GL context is current or the build throws a ShaderException; other exceptions pass
    // through.
    int DeformShaderIndex(const shaderDeform_t* deforms, int numDeforms) override {
        deformStage_t steps[MAX_SHADER_DEFORMS];
        int numSteps = R_DeformSteps(deforms, numDeforms, steps);
        // Materials also load in hosts without GL: they draw nothing.
        if (numSteps == 0 || !SDL_GL_GetCurrentContext()) return 0;
        try {
            // Index 0 is the program without steps; it must exist first.
            if (gl_shaderManager._deformShaders.empty()) gl_shaderManager.GetDeformShaderIndex(nullptr, 0);
            return gl_shaderManager.GetDeformShaderIndex(steps, numSteps);
        } catch (const ShaderException& e) {
            // The material still draws, undeformed.
            Log::Warn("deform program not built: %s", e.what());
            return 0;
        }
    }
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
void GetTextureSize(qhandle_t handle, int* width, int* height) {
    if (trShaders.initialized) RE_GetTextureSize(handle, width, height);
}
qhandle_t GenerateTexture(const uint8_t* pixels, int width, int height) {
    return trShaders.initialized ? RE_GenerateTexture(pixels, width, height) : 0;
}

// Names of the textures RE_GenerateTexture makes, for the program's life.
int generatedTextures = 0;

} // namespace

// Packs the kept deforms at the front of steps without gaps, so the result can be smaller than
// numDeforms. A wave, a flare and another wave fill steps 0 and 1 and give 2.
int R_DeformSteps(const shaderDeform_t* deforms, int numDeforms, deformStage_t* steps) {
    int numSteps = 0;
    for (int i = 0; i < numDeforms && i < MAX_SHADER_DEFORMS; i++) {
        const shaderDeform_t& d = deforms[i];
        // A flare keeps kind 0: it is no vertex step.
        if (d.deformation < DEFORM_WAVE || d.deformation > DEFORM_ROTGROW) continue;
        deformStage_t& step = steps[numSteps++];
        // The caller's array may be uninitialised, as in DeformShaderIndex, so the record is
        // cleared before its fields are copied.
        step = deformStage_t{};
        step.deformation = d.deformation;
        for (int k = 0; k < 3; k++) step.moveVector[k] = d.moveVector[k];
        step.waveFunc = d.deformationWave.func;
        step.base = d.deformationWave.base;
        step.amplitude = d.deformationWave.amplitude;
        step.phase = d.deformationWave.phase;
        step.frequency = d.deformationWave.frequency;
        step.deformationSpread = d.deformationSpread;
        step.bulgeWidth = d.bulgeWidth;
        step.bulgeHeight = d.bulgeHeight;
        step.bulgeSpeed = d.bulgeSpeed;
    }
    return numSteps;
}

void RE_GetTextureSize(int handle, int* width, int* height) {
    const shader_t* sh = R_GetShaderByHandle(handle);
    // The links are tested from left to right, so a null material, one without stages and one with
    // an empty first stage all end in the warning, with the caller's width and height untouched.
    const image_t* image = sh && sh->numStages > 0 && sh->stages[0] ? sh->stages[0]->bundle[0].image[0] : nullptr;
    if (!image) {
        Log::Warn("%sRE_GetTextureSize: shader %s is missing base image", Color::ToString(Color::Color{1, 1, 0, 1}),
                  sh ? sh->name : "");
        return;
    }
    if (width) *width = image->width;
    if (height) *height = image->height;
}

qhandle_t RE_GenerateTexture(const uint8_t* pixels, int width, int height) {
    // The game module's sizes: image records hold 16 bits, and no texture is empty.
    if (width < 1 || height < 1 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
        Log::Warn("RE_GenerateTexture: bad size %dx%d", width, height);
        return 0;
    }
    // The number is taken after the size check, so a refused call uses none up: the first two
    // accepted calls make rocket0 and rocket1.
    std::string name = Str::Format("rocket%d", generatedTextures++);
    R_SyncRenderThread();
    imageParams_t params;
    params.bits = IMG_NOPICMIP;
    params.filterType = FILTER_LINEAR;
    params.wrapType = WRAP_CLAMP;
    // R_CreateImage wants an array of non-const pictures, hence the cast and the array of one.
    byte* pics[1] = {const_cast<byte*>(pixels)};
    image_t* image = R_CreateImage(name.c_str(), pics, width, height, 1, params);
    return R_CreateShaderForImage(name.c_str(), image);
}

MaterialServices& R_RegistryMaterialServices() {
    // Built at the first call and kept to the end of the program, so the pointer that
    // R_StartMaterials installs stays valid.
    static RegistryServices services;
    return services;
}

void R_StartMaterials() {
    // The services go in first, because reading the materials already looks up images through
    // them.
    R_SetMaterialServices(&R_RegistryMaterialServices());
    if (Hunk::GetStats().initialized) R_InitShaders();
}

void R_StopMaterials() { R_ShutdownShaders(); }

// The slots get the wrappers above and not the RE_ functions, so the table can be filled before
// the materials are loaded.
void R_SetMaterialExports(refExports_t& exports) {
    exports.RegisterShader = &RegisterShader;
    exports.GetShaderByHandle = &GetShaderByHandle;
    exports.RemapShader = &RemapShader;
    exports.LoadDynamicShader = &LoadDynamicShader;
    exports.SetAltShaderTokens = &SetAltShaderTokens;
    exports.GetTextureSize = &GetTextureSize;
    exports.GenerateTexture = &GenerateTexture;
}
