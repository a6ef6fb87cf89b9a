// Off-screen frame buffers over the image registry's render targets.
#include "engine/renderer/gpu/tr_fbo.h"

#include <GL/glew.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/shared/tr_globals.h"

// Creates the renderer's off-screen frame buffers, binds them and deletes them at shutdown.
// R_InitFBOs takes each one through the same path: create the record, bind it, attach its images,
// check that it is complete, then store the pointer in trFbos. The attach functions and
// R_CreateFBODepthBuffer work on whatever frame buffer is bound, so the bind has to come first.
// glstate.currentFBO remembers the bound record and lets R_BindFBO skip repeated binds.
trFbos_t trFbos;

namespace {

// Owns the records. Holding them by unique_ptr keeps their addresses fixed while the vector grows,
// which the plain pointers in trFbos and glstate depend on.
std::vector<std::unique_ptr<FBO_t>> fboRecords;

bool Logging() { return r_logFile && r_logFile->integer != 0; }

void CheckErrorsUnlessThreaded() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

// A null cvar counts as off. R_InitFBOs relies on this check when it later reads cg_shadows
// without testing it again.
bool ShadowBuffersWanted() {
    return cg_shadows && cg_shadows->integer > 1 && glConfig2.textureFloatAvailable;
}
bool TileBuffersWanted() { return r_dynamicLight && r_dynamicLight->integer > 0; }

// One frame buffer with an image as colour attachment 0.
FBO_t* ColorFBO(const char* name, const char* imageName, int width, int height) {
    FBO_t* fbo = R_CreateFBO(name, width, height);
    R_BindFBO(fbo);
    // A missing image leaves the attachment empty; R_CheckFBO then logs the result and the record
    // is returned all the same. The new buffer is also still bound on return, which the shadow map
    // loops need for their depth buffers.
    if (image_t* image = R_FindRenderImage(imageName)) R_AttachFBOTexture2D(GL_TEXTURE_2D, image->texnum);
    R_CheckFBO(fbo);
    return fbo;
}

FBO_t* ImageSizedFBO(const char* name, const char* imageName) {
    const image_t* image = R_FindRenderImage(imageName);
    // Without the image the size falls back to 1 by 1, because R_CreateFBO raises an error for
    // zero.
    return ColorFBO(name, imageName, image ? image->width : 1, image ? image->height : 1);
}

} // namespace

image_t* R_FindRenderImage(const char* name) { return R_FindImage(name); }

FBO_t* R_CreateFBO(const char* name, int width, int height) {
    // The array also has to hold the terminator, so a name as long as the array is already
    // refused.
    if (std::strlen(name) >= sizeof(FBO_t::name)) Sys::ThrowDropError("R_CreateFBO: \"%s\" is too long", name);
    if (width <= 0 || width > glConfig2.maxRenderbufferSize) Sys::ThrowDropError("R_CreateFBO: bad width %i", width);
    if (height <= 0 || height > glConfig2.maxRenderbufferSize)
        Sys::ThrowDropError("R_CreateFBO: bad height %i", height);
    // Checked before anything is allocated, since numFBOs is the index of the next slot written in
    // trFbos.fbos.
    if (trFbos.numFBOs >= MAX_FBOS) Sys::ThrowDropError("R_CreateFBO: MAX_FBOS hit");

    fboRecords.push_back(std::make_unique<FBO_t>());
    FBO_t* fbo = fboRecords.back().get();
    // Zero means "no object" for the GL names in the record: R_CreateFBODepthBuffer and
    // R_ShutdownFBOs both test for it.
    std::memset(fbo, 0, sizeof(*fbo));
    Q_strncpyz(fbo->name, name, sizeof(fbo->name));
    fbo->index = trFbos.numFBOs;
    trFbos.fbos[trFbos.numFBOs++] = fbo;
    fbo->width = width;
    fbo->height = height;
    glGenFramebuffers(1, &fbo->frameBuffer);
    return fbo;
}

// Expects fbo to be bound already, as the attachment goes to the current GL_FRAMEBUFFER. A second
// call for the same record only allocates new storage for the existing renderbuffer and doesn't
// attach it again.
void R_CreateFBODepthBuffer(FBO_t* fbo) {
    fbo->depthFormat = GL_DEPTH_COMPONENT24;
    if (!fbo->depthBuffer) {
        glGenRenderbuffers(1, &fbo->depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, fbo->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, fbo->depthFormat, fbo->width, fbo->height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fbo->depthBuffer);
    } else {
        glBindRenderbuffer(GL_RENDERBUFFER, fbo->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, fbo->depthFormat, fbo->width, fbo->height);
    }
    CheckErrorsUnlessThreaded();
}

void R_AttachFBOTexture2D(uint32_t target, uint32_t texture) {
    // The six cube face targets are consecutive values, so a range test covers them.
    bool cubeFace = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    if (target != GL_TEXTURE_2D && !cubeFace) {
        Log::Warn("R_AttachFBOTexture2D: invalid target %i", static_cast<int>(target));
        return;
    }
    if (glConfig2.maxColorAttachments < 1) {
        Log::Warn("R_AttachFBOTexture2D: invalid attachment index %i", 0);
        return;
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
}

void R_AttachFBOTexture3D(uint32_t texture, int layer) {
    if (glConfig2.maxColorAttachments < 1) {
        Log::Warn("R_AttachFBOTexture3D: invalid attachment index %i", 0);
        return;
    }
    // A single layer of the volume is attached; drawing to another one takes another call.
    glFramebufferTexture3D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_3D, texture, 0, layer);
}

// One texture serves both attachment points, so its format must hold depth and stencil together.
void R_AttachFBOTexturePackedDepthStencil(uint32_t texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
}

bool R_CheckFBO(const FBO_t* fbo) {
    GLint previous = 0;
    // Binds through GL directly and restores the previous binding, so glstate.currentFBO stays
    // true without being touched.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    switch (status) {
    case GL_FRAMEBUFFER_COMPLETE: return true;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete attachment", fbo->name);
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing attachment", fbo->name);
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing draw buffer", fbo->name);
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing read buffer", fbo->name);
        break;
    case GL_FRAMEBUFFER_UNSUPPORTED: Log::Warn("R_CheckFBO: (%s) Unsupported framebuffer format", fbo->name); break;
    default: Log::Warn("R_CheckFBO: (%s) unknown error 0x%X", fbo->name, status); break;
    }
    // An incomplete buffer is only logged here; what to do about it is left to the caller.
    return false;
}

void R_BindFBO(FBO_t* fbo) {
    if (!fbo) {
        R_BindNullFBO();
        return;
    }
    if (Logging()) GL_LogComment(Str::Format("--- R_BindFBO( %s ) ---\n", fbo->name).c_str());
    // The log comment above is written even for a skipped bind. The shortcut holds only as long as
    // code that binds a frame buffer directly puts the old binding back, as R_CheckFBO does.
    if (glstate.currentFBO == fbo) return;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
    glstate.currentFBO = fbo;
}

void R_BindNullFBO() {
    if (Logging()) GL_LogComment("--- R_BindNullFBO ---\n");
    if (!glstate.currentFBO) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Null stands for the window's own frame buffer, so the next R_BindFBO is sure to reach GL.
    glstate.currentFBO = nullptr;
}

void R_InitFBOs() {
    Log::Debug("------- R_InitFBOs -------");
    // Drops the old records without deleting their GL objects. That is the work of R_ShutdownFBOs,
    // which has to run before a second init.
    trFbos = trFbos_t{};
    fboRecords.clear();
    R_SyncRenderThread();
    int w = glConfig.windowWidth, h = glConfig.windowHeight;

    for (int i = 0; i < 2; ++i) {
        FBO_t* fbo = R_CreateFBO(Str::Format("_main[%d]", i).c_str(), w, h);
        R_BindFBO(fbo);
        if (image_t* color = R_FindRenderImage(Str::Format("_currentRender[%d]", i).c_str()))
            R_AttachFBOTexture2D(GL_TEXTURE_2D, color->texnum);
        // Both main buffers share the one depth image, so depth and stencil carry over when
        // drawing moves from one to the other.
        if (image_t* depth = R_FindRenderImage("_currentDepth")) R_AttachFBOTexturePackedDepthStencil(depth->texnum);
        R_CheckFBO(fbo);
        trFbos.mainFBO[i] = fbo;
    }

    if (TileBuffersWanted()) {
        trFbos.depthtile1FBO = ImageSizedFBO("_depthtile1", "_depthtile1Render");
        trFbos.depthtile2FBO = ImageSizedFBO("_depthtile2", "_depthtile2Render");
        const image_t* lighttile = R_FindRenderImage("_lighttileRender");
        // Built by hand because ColorFBO attaches a 2D texture, while this image is attached as
        // layer 0 of a 3D one.
        FBO_t* fbo = R_CreateFBO("_lighttile", lighttile ? lighttile->width : 1, lighttile ? lighttile->height : 1);
        R_BindFBO(fbo);
        if (lighttile) R_AttachFBOTexture3D(lighttile->texnum, 0);
        R_CheckFBO(fbo);
        trFbos.lighttileFBO = fbo;
    }

    if (ShadowBuffersWanted()) {
        for (int i = 0; i < 5; ++i) {
            FBO_t* fbo = ColorFBO(Str::Format("_shadowMap%d", i).c_str(), Str::Format("_shadowMapFBO%d", i).c_str(),
                                  shadowMapSizes[i], shadowMapSizes[i]);
            R_CreateFBODepthBuffer(fbo);
            // ColorFBO checked the buffer with colour alone; this second check covers the depth
            // buffer added since.
            R_CheckFBO(fbo);
            trFbos.shadowMapFBO[i] = fbo;
        }
        for (int i = 0; i < 5; ++i) {
            std::string imageName = Str::Format("_sunShadowMapFBO%d", i);
            FBO_t* fbo = ColorFBO(Str::Format("_sunShadowMap%d", i).c_str(), imageName.c_str(), sunShadowMapSizes[i],
                                  sunShadowMapSizes[i]);
            R_CreateFBODepthBuffer(fbo);
            if (cg_shadows->integer == 6 && r_evsmPostProcess && r_evsmPostProcess->integer != 0) {
                if (image_t* image = R_FindRenderImage(imageName.c_str()))
                    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, image->texnum, 0);
                // Draw and read buffer choices are stored per frame buffer, so they affect just
                // this one, which ColorFBO left bound.
                glDrawBuffer(GL_NONE);
                glReadBuffer(GL_NONE);
            }
            R_CheckFBO(fbo);
            trFbos.sunShadowMapFBO[i] = fbo;
        }
    }

    trFbos.portalRenderFBO = ColorFBO("_portalRender", "_portalRender", w, h);
    // Integer division: a 1920x1080 window gives 480x270. A window side under 4 gives 0, which
    // R_CreateFBO turns into a drop error.
    trFbos.downScaleFBO_quarter = ColorFBO("_downScale_quarter", "_downScaleFBOImage_quarter", w / 4, h / 4);
    trFbos.downScaleFBO_64x64 = ColorFBO("_downScale_64x64", "_downScaleFBOImage_64x64", 64, 64);
    trFbos.contrastRenderFBO = ColorFBO("_contrastRender", "_contrastRenderFBO", w / 4, h / 4);
    for (int i = 0; i < 2; ++i)
        trFbos.bloomRenderFBO[i] = ColorFBO(Str::Format("_bloomRender%d", i).c_str(),
                                            Str::Format("_bloomRenderFBO%d", i).c_str(), w / 4, h / 4);
    R_BindNullFBO();
    CheckErrorsUnlessThreaded();
}

void R_ShutdownFBOs() {
    Log::Debug("------- R_ShutdownFBOs -------");
    // Comes first so that glstate.currentFBO doesn't keep pointing at a record freed below.
    R_BindNullFBO();
    // Limits the loop to 16 slots even if the driver reports more: 8 stays 8, 32 becomes 16.
    int colorAttachments = glConfig2.maxColorAttachments < 16 ? glConfig2.maxColorAttachments : 16;
    for (int i = 0; i < trFbos.numFBOs; ++i) {
        FBO_t* fbo = trFbos.fbos[i];
        for (int j = 0; j < colorAttachments; ++j)
            if (fbo->colorBuffers[j]) glDeleteRenderbuffers(1, &fbo->colorBuffers[j]);
        // Only renderbuffers held in the record are deleted along with the frame buffer. Attached
        // textures belong to the image registry and are left alone.
        if (fbo->depthBuffer) glDeleteRenderbuffers(1, &fbo->depthBuffer);
        if (fbo->stencilBuffer) glDeleteRenderbuffers(1, &fbo->stencilBuffer);
        if (fbo->frameBuffer) glDeleteFramebuffers(1, &fbo->frameBuffer);
    }
    // Resets numFBOs and the named pointers together with the records, so a second shutdown finds
    // nothing to delete and R_FBOList_f prints an empty list.
    trFbos = trFbos_t{};
    fboRecords.clear();
}

void R_FBOList_f() {
    Cmd::Print("             size       name");
    Cmd::Print("----------------------------------------------------------");
    for (int i = 0; i < trFbos.numFBOs; ++i) {
        const FBO_t* fbo = trFbos.fbos[i];
        Cmd::Print("  %4i: %4i %4i %s", fbo->index, fbo->width, fbo->height, fbo->name);
    }
    Cmd::Print(" %i FBOs", trFbos.numFBOs);
}
