// Off-screen frame buffers: creation, attachment, completeness, binds through
// the state cache and "fbolist". Creation at renderer start and stop on the
// main thread; binds on the thread holding the context.
#pragma once

#include <cstdint>

#include "engine/renderer/gpu/tr_state.h"

constexpr int MAX_FBOS = 64;

struct FBO_t {
    char name[64];
    int index;
    uint32_t frameBuffer;
    uint32_t colorBuffers[16];
    uint32_t colorFormat;
    uint32_t depthBuffer;
    uint32_t depthFormat;
    uint32_t stencilBuffer;
    uint32_t stencilFormat;
    uint32_t packedDepthStencilBuffer;
    uint32_t packedDepthStencilFormat;
    int width, height;
};

// The frame buffers of R_InitFBOs that other parts of the back end use.
struct trFbos_t {
    FBO_t* fbos[MAX_FBOS];
    int numFBOs;
    FBO_t* mainFBO[2];
    FBO_t* depthtile1FBO;
    FBO_t* depthtile2FBO;
    FBO_t* lighttileFBO;
    FBO_t* shadowMapFBO[5];
    FBO_t* sunShadowMapFBO[5];
    FBO_t* portalRenderFBO;
    FBO_t* downScaleFBO_quarter;
    FBO_t* downScaleFBO_64x64;
    FBO_t* contrastRenderFBO;
    FBO_t* bloomRenderFBO[2];
};
extern trFbos_t trFbos;

// Drop errors: a name of 64 characters or more, a bad size, 64 buffers made.
FBO_t* R_CreateFBO(const char* name, int width, int height);
// The bound frame buffer's depth render buffer, made or resized.
void R_CreateFBODepthBuffer(FBO_t* fbo);
// Warnings only: a bad target, a driver without colour attachments.
void R_AttachFBOTexture2D(uint32_t target, uint32_t texture);
void R_AttachFBOTexture3D(uint32_t texture, int layer);
void R_AttachFBOTexturePackedDepthStencil(uint32_t texture);
// Logs why a frame buffer is incomplete; the previous binding stays.
bool R_CheckFBO(const FBO_t* fbo);
void R_BindFBO(FBO_t* fbo);
void R_BindNullFBO();
void R_InitFBOs();
void R_ShutdownFBOs();
void R_FBOList_f();

// The render-target images the frame buffers draw into: the image
// registry's built-in records of that name, made before the frame buffers;
// null when none of that name exists.
image_t* R_FindRenderImage(const char* name);
