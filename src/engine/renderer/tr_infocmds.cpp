// "gfxinfo" and "modelist": what the renderer found and holds.
#include <GL/glew.h>

#include "engine/core/Color.h"
#include "engine/core/Command.h"
#include "engine/core/Log.h"
#include "engine/renderer/tr_local.h"
#include "engine/sys/sdl_glimp.h"

namespace {

// Reports the GL driver, its limits, the window and the image settings, and lists the video modes.
// GfxInfo_f prints configuration records and cvars that must already be filled in; on an OpenGL 3
// driver it also queries GL, which needs a current context on the calling thread. Driver identity
// and a few main facts go out as notices, the rest as debug messages. The colour helpers build the
// prefixes that set the good context properties apart from the others.
std::string Green() { return Color::ToString(Color::Color{0.0f, 1.0f, 0.0f, 1.0f}); }
std::string Red() { return Color::ToString(Color::Color{1.0f, 0.0f, 0.0f, 1.0f}); }

} // namespace

void GfxInfo_f() {
    Log::Notice("GL_VENDOR: %s", glConfig.vendorString);
    Log::Notice("GL_RENDERER: %s", glConfig.rendererString);
    Log::Notice("GL_VERSION: %s", glConfig.versionString);
    Log::Debug("GL_EXTENSIONS: %s", glConfig.extensionsString);
    Log::Debug("GL_MAX_TEXTURE_SIZE: %d", glConfig.maxTextureSize);
    Log::Notice("GL_SHADING_LANGUAGE_VERSION: %s", glConfig2.shadingLanguageVersionString);
    Log::Notice("GL_MAX_VERTEX_UNIFORM_COMPONENTS %d", glConfig2.maxVertexUniforms);
    Log::Debug("GL_MAX_VERTEX_ATTRIBS %d", glConfig2.maxVertexAttribs);
    // The limit of an optional feature is printed only when its flag is set, here and in the next
    // two checks.
    if (glConfig2.occlusionQueryAvailable) Log::Debug("%d occlusion query bits", glConfig2.occlusionQueryBits);
    if (glConfig2.drawBuffersAvailable) Log::Debug("GL_MAX_DRAW_BUFFERS: %d", glConfig2.maxDrawBuffers);
    if (glConfig2.textureAnisotropyAvailable)
        Log::Debug("GL_TEXTURE_MAX_ANISOTROPY_EXT: %f", glConfig2.maxTextureAnisotropy);
    Log::Debug("GL_MAX_RENDERBUFFER_SIZE: %d", glConfig2.maxRenderbufferSize);
    Log::Debug("GL_MAX_COLOR_ATTACHMENTS: %d", glConfig2.maxColorAttachments);
    Log::Debug("\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)", glConfig.colorBits, glConfig.depthBits,
               glConfig.stencilBits);
    // The first number is the r_mode setting, while the size comes from the window itself. Only
    // the value 1 of r_fullscreen reads as fullscreen. The refresh rate follows as a message of
    // its own, because zero has to appear as N/A.
    Log::Debug("MODE: %d, %d x %d %s hz:", r_mode->integer, glConfig.windowWidth, glConfig.windowHeight,
               r_fullscreen->integer == 1 ? "fullscreen" : "windowed");
    if (glConfig.displayRefreshRate)
        Log::Debug("%d", glConfig.displayRefreshRate);
    else
        Log::Debug("N/A");
    Log::Debug("texturemode: %s", r_textureMode->string);
    Log::Debug("picmip: %d", r_picMip->integer);
    Log::Debug("imageMaxDimension: %d", r_imageMaxDimension->integer);
    Log::Debug("ignoreMaterialMinDimension: %d", r_ignoreMaterialMinDimension->integer);
    Log::Debug("ignoreMaterialMaxDimension: %d", r_ignoreMaterialMaxDimension->integer);
    Log::Debug("replaceMaterialMinDimensionIfPresentWithMaxDimension: %d",
               r_replaceMaterialMinDimensionIfPresentWithMaxDimension->integer);

    if (glConfig.driverClass == GLDRV_OPENGL3) {
        // Green returns a std::string that goes straight to %s, so these calls rely on Log
        // formatting by type and would not work with C varargs.
        Log::Notice("%sUsing OpenGL 3.x context", Green());
        // A context that does not know one of these queries raises a GL error and leaves the
        // variable alone. Starting from zero makes that case read as a compatibility profile, or
        // as not forward compatible.
        GLint profile = 0, flags = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        if (profile & GL_CONTEXT_CORE_PROFILE_BIT)
            Log::Debug("%sHaving a core profile", Green());
        else
            Log::Debug("%sHaving a compatibility profile", Red());
        if (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT)
            Log::Debug("%sContext is forward compatible", Green());
        else
            Log::Debug("%sContext is NOT forward compatible", Red());
    }
    if (glConfig.hardwareClass == GLHW_R300) Log::Debug("HACK: ATI R300 approximations");
    if (glConfig.textureCompression) Log::Debug("Using S3TC (DXTC) texture compression");
    if (glConfig2.vboVertexSkinningAvailable)
        Log::Notice("Using GPU vertex skinning with max %i bones in a single pass", glConfig2.maxVertexSkinningBones);
    if (glConfig.renderThreadActive) Log::Debug("Using dual processor acceleration");
    if (r_finish->integer != 0) Log::Debug("Forcing glFinish");
}

void R_ModeList_f() {
    // %-2d pads on the right, so the colons of "Mode 3 :" and "Mode 10:" line up. NUM_VIDEO_MODES
    // must not exceed the length of videoModeTable.
    for (int i = 0; i < NUM_VIDEO_MODES; ++i) Cmd::Print("Mode %-2d: %s", i, videoModeTable[i].description);
}
