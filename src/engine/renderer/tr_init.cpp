// Renderer start-up, registration and shutdown, its cvars, and the OpenGL
// start: window, capabilities, extensions, render thread and default state.
#include <GL/glew.h>
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_flares.h"
#include "engine/renderer/backend/tr_frametimes.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_font.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/materials/tr_shader_registry_services.h"
#include "engine/renderer/models/tr_animation.h"
#include "engine/renderer/models/tr_skin.h"
#include "engine/renderer/tr_local.h"
#include "engine/sys/sdl_glimp.h"


namespace {

const Log::Logger& glconfig() { return GLimp_Logger(); }

// One row of the start-up table: where the global cvar pointer lives, what to register it with,
// and an optional range. R_Register walks the rows and writes each pointer through the cvar field.
struct cvarDef_t {
    legacyCvar_t** cvar;
    const char* name;
    const char* value;
    int flags;
    // False for X rows, whose zero limits are mere filler and must not reach R_CheckCvarRange.
    bool checked;
    float minimum;
    float maximum;
    bool integral;
};

// The list header is expanded in place: X rows carry no range, R rows do. Because #name makes the
// cvar's text from the variable itself, the global pointer and the console name cannot drift
// apart. The order of the list is the order of registration.
const cvarDef_t cvarDefs[] = {
#define X(name, value, flags) {&name, #name, value, flags, false, 0, 0, false},
#define R(name, value, flags, minimum, maximum, integral) {&name, #name, value, flags, true, minimum, maximum, integral},
#include "engine/renderer/shared/tr_cvarlist.h"
#undef X
#undef R
};

// Materials keep deform indexes of the program set: rebuilding it hands
// them out anew.
void GLSL_RestartCommand() {
    GLSL_Restart_f();
    R_RefreshShaderDeforms();
}

struct commandDef_t {
    const char* name;
    void (*function)();
};
void ShaderListCommand() { R_ShaderList_f(); }
void ShaderExpCommand() { R_ShaderExp_f(); }

// R_Init registers these before the window starts, so they exist even when InitOpenGL then fails.
const commandDef_t startupCommands[] = {
    {"imagelist", &R_ImageListCmd},        {"shaderlist", &ShaderListCommand}, {"shaderexp", &ShaderExpCommand},
    {"skinlist", &R_SkinList_f},           {"modellist", &R_Modellist_f},      {"modelist", &R_ModeList_f},
    {"animationlist", &R_AnimationList_f}, {"fbolist", &R_FBOList_f},         {"vbolist", &R_VBOList_f},
    {"gfxinfo", &GfxInfo_f},               {"buildcubemaps", &R_BuildCubeMaps}, {"glsl_restart", &GLSL_RestartCommand},
};
// RE_Shutdown removes commands by this list, not by startupCommands. A command added above needs
// its name here too, or it stays registered after the shutdown. The list also holds names that the
// table above does not register.
const char* const shutdownCommands[] = {
    "modellist",  "imagelist",     "shaderlist", "shaderexp", "skinlist",    "gfxinfo",       "modelist",
    "shaderstate", "animationlist", "fbolist",    "vbolist",   "generatemtr", "buildcubemaps", "glsl_restart",
};

// Lives as long as the process, outside tr, so that the clearing in R_Init does not bring the
// warning back at every renderer restart.
bool smpWarningGiven = false;

// glGetString gives null on an error, which becomes an empty string here; text longer than the
// field is cut.
void CopyGLString(char* out, size_t size, GLenum name) {
    const char* text = reinterpret_cast<const char*>(glGetString(name));
    Q_strncpyz(out, text ? text : "", static_cast<int>(size));
}

// Fills one period of each waveform. The triangle is built from its own earlier entries, so the
// loop must run upwards. With a size of 8 it would give 0, 0.5, then 1, 0.5 (one minus the first
// quarter), then 0, -0.5, -1, -0.5 (the first half negated).
void BuildWaveformTables() {
    for (int i = 0; i < WAVEFORM_TABLE_SIZE; ++i) {
        // Dividing by the size less one puts the last entry at exactly 360 degrees, whereas the
        // sawtooth divides by the full size and stays below 1.
        float degrees = i * (360.0f / (WAVEFORM_TABLE_SIZE - 1));
        tr.sinTable[i] = static_cast<float>(std::sin(degrees * M_PI / 180.0));
        tr.squareTable[i] = i < WAVEFORM_TABLE_SIZE / 2 ? 1.0f : -1.0f;
        tr.sawToothTable[i] = static_cast<float>(i) / WAVEFORM_TABLE_SIZE;
        tr.inverseSawToothTable[i] = 1.0f - tr.sawToothTable[i];
        if (i < WAVEFORM_TABLE_SIZE / 4) {
            tr.triangleTable[i] = static_cast<float>(i) / (WAVEFORM_TABLE_SIZE / 4);
        } else if (i < WAVEFORM_TABLE_SIZE / 2) {
            tr.triangleTable[i] = 1.0f - tr.triangleTable[i - WAVEFORM_TABLE_SIZE / 4];
        } else {
            tr.triangleTable[i] = -tr.triangleTable[i - WAVEFORM_TABLE_SIZE / 2];
        }
    }
    // Indexed by a byte that stands for 0 to 1: entry 64 is the root of 64/255, about 0.501, and
    // entry 255 is 1.
    for (int i = 0; i < 256; ++i) tr.sqrtTable[i] = static_cast<float>(std::sqrt(i * (1.0 / 255)));
}

void BuildNoiseTables() {
    // The fixed seed gives the same noise at every start with the same C library. It also reseeds
    // the process-wide generator, so other users of rand() continue from this sequence.
    std::srand(1001);
    for (int i = 0; i < 256; ++i) {
        // The scale takes rand() as a 31-bit number: 0 gives -1 and 2^30 gives 0. Value and
        // permutation draw in turn from one sequence, so splitting the loop in two would change
        // both tables.
        noiseValues[i] = static_cast<float>(std::rand() * std::ldexp(1.0, -31) * 2 - 1);
        noisePermutation[i] = static_cast<int>(std::rand() * 255.0 * std::ldexp(1.0, -31)) & 0xFF;
    }
}

// Core profiles no longer answer glGetString(GL_EXTENSIONS), so OpenGL 3 contexts are asked name
// by name and the names joined with spaces. It depends on the driver class StartWindow found, and
// runs before ClassifyDriver can force another one.
void ExtensionList() {
    std::string list;
    if (glConfig.driverClass == GLDRV_OPENGL3) {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
            if (!name) continue;
            if (!list.empty()) list += ' ';
            list += name;
        }
    } else {
        const char* text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        list = text ? text : "";
    }
    // The joined list can be longer than the fixed field; the end is then cut off.
    Q_strncpyz(glConfig.extensionsString, list.c_str(), sizeof(glConfig.extensionsString));
}

// Called by the driver from inside GL calls once DetectExtensions has installed it. It filters by
// message type according to r_glDebugMode, then turns the two enums into text for a single warning
// line.
void GLAPIENTRY DebugCallback(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                            const void*) {
    // The cvar pointer is checked because the driver decides when this runs; without it, mode 0
    // applies.
    if (!GLimp_DebugTypeShown(r_glDebugMode ? r_glDebugMode->integer : 0, type)) return;
    const char* typeName;
    switch (type) {
    case GL_DEBUG_TYPE_ERROR_ARB: typeName = "DEBUG_TYPE_ERROR"; break;
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR_ARB: typeName = "DEBUG_TYPE_DEPRECATED_BEHAVIOR"; break;
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR_ARB: typeName = "DEBUG_TYPE_UNDEFINED_BEHAVIOR"; break;
    case GL_DEBUG_TYPE_PORTABILITY_ARB: typeName = "DEBUG_TYPE_PORTABILITY"; break;
    case GL_DEBUG_TYPE_PERFORMANCE_ARB: typeName = "DEBUG_TYPE_PERFORMANCE"; break;
    case GL_DEBUG_TYPE_OTHER_ARB: typeName = "DEBUG_TYPE_OTHER"; break;
    default: typeName = "DEBUG_TYPE_UNKNOWN"; break;
    }
    const char* severityName;
    switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH_ARB: severityName = "high"; break;
    case GL_DEBUG_SEVERITY_MEDIUM_ARB: severityName = "med"; break;
    case GL_DEBUG_SEVERITY_LOW_ARB: severityName = "low"; break;
    default: severityName = "none"; break;
    }
    glconfig().Warn("%s: severity: %s msg: %s", typeName, severityName, message ? message : "");
}

// Driver and hardware classes: detection, then the forcing cvars.
void ClassifyDriver() {
    // Detection runs first and is logged, then each forcing cvar may overwrite its result and is
    // logged again. The R300 test uses the detected driver class, so forcing "opengl3" below does
    // not undo an R300 result.
    glConfig.hardwareClass = GLHW_GENERIC;
    // The space after each name keeps "ati" inside a longer word such as "compatible" from
    // matching.
    if (glConfig.driverClass != GLDRV_OPENGL3 &&
        (Q_stristr(glConfig.rendererString, "amd ") || Q_stristr(glConfig.rendererString, "ati ")))
        glConfig.hardwareClass = GLHW_R300;
    GLimp_LogDriverClass(false);
    GLimp_LogHardwareClass(false);

    // A string that matches no row leaves the detected class as it is.
    r_glForceDriver = ri.Cvar_Get("r_glForceDriver", "", CVAR_LATCH);
    const struct {
        const char* name;
        glDriverClass_t value;
    } drivers[] = {{"icd", GLDRV_ICD}, {"standalone", GLDRV_STANDALONE}, {"opengl3", GLDRV_OPENGL3}};
    for (const auto& driver : drivers) {
        if (Q_stricmp(r_glForceDriver->string, driver.name) != 0) continue;
        glConfig.driverClass = driver.value;
        GLimp_LogDriverClass(true);
    }
    r_glForceHardware = ri.Cvar_Get("r_glForceHardware", "", CVAR_LATCH);
    const struct {
        const char* name;
        glHardwareClass_t value;
    } hardware[] = {{"generic", GLHW_GENERIC}, {"r300", GLHW_R300}};
    for (const auto& hw : hardware) {
        if (Q_stricmp(r_glForceHardware->string, hw.name) != 0) continue;
        glConfig.hardwareClass = hw.value;
        GLimp_LogHardwareClass(true);
    }
}

// Asks the context for its limits and features and stores them in glConfig and glConfig2. Needs a
// current context and the vendor and version strings already copied. In most checks the last
// argument is the user's cvar, so a feature can be off although the driver has it.
void DetectExtensions() {
    glconfig().Notice("Initializing OpenGL extensions");

    if (GLimp_CheckExtension(0, GLEW_ARB_debug_output, "ARB_debug_output", r_glDebugProfile->integer != 0)) {
        glDebugMessageCallbackARB(&DebugCallback, nullptr);
        // Synchronous output makes the driver call back within the GL call at fault, on the same
        // thread, so a breakpoint in DebugCallback shows the caller on the stack.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS_ARB);
    }

    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &glConfig2.maxVertexUniforms);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &glConfig2.maxVertexAttribs);
    // Two results come back: the bone count as the return value, and whether skinning is used
    // through the last argument.
    glConfig2.maxVertexSkinningBones = R_VertexSkinningBones(glConfig2.maxVertexUniforms, r_vboVertexSkinning->integer != 0,
                                                            glConfig2.vboVertexSkinningAvailable);

    CopyGLString(glConfig2.shadingLanguageVersionString, sizeof(glConfig2.shadingLanguageVersionString),
                 GL_SHADING_LANGUAGE_VERSION);
    int major = 0, minor = 0;
    // Only the leading numbers count: "3.30 vendor text" gives 3 and 30, stored as 330. Anything
    // without two numbers around a dot gives version 0.
    if (std::sscanf(glConfig2.shadingLanguageVersionString, "%i.%i", &major, &minor) != 2) {
        glconfig().Warn("unrecognized shading language version string format");
        // A string with just one readable number has already set major, so both are put back to
        // zero.
        major = minor = 0;
    }
    glConfig2.shadingLanguageVersion = major * 100 + minor;
    glconfig().Notice("...found shading language version %i", glConfig2.shadingLanguageVersion);

    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &glConfig2.maxCubeMapTextureSize);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &glConfig2.max3DTextureSize);

    glConfig2.textureHalfFloatAvailable = GLimp_CheckExtension(EXT_IN_CORE, GLEW_ARB_half_float_pixel,
                                                               "ARB_half_float_pixel", r_ext_half_float_pixel->integer != 0);
    glConfig2.textureFloatAvailable =
        GLimp_CheckExtension(EXT_IN_CORE, GLEW_ARB_texture_float, "ARB_texture_float", r_ext_texture_float->integer != 0);
    glConfig2.gpuShader4Available =
        GLimp_CheckExtension(EXT_IN_CORE, GLEW_EXT_gpu_shader4, "EXT_gpu_shader4", r_ext_gpu_shader4->integer != 0);
    // Integer textures count only together with EXT_gpu_shader4, so that flag has to be settled
    // first. The extension check itself still runs when it is off.
    glConfig2.textureIntegerAvailable =
        GLimp_CheckExtension(EXT_IN_CORE, GLEW_EXT_texture_integer, "EXT_texture_integer",
                             r_ext_texture_integer->integer != 0) &&
        glConfig2.gpuShader4Available;
    glConfig2.textureRGAvailable =
        GLimp_CheckExtension(EXT_IN_CORE, GLEW_ARB_texture_rg, "ARB_texture_rg", r_ext_texture_rg->integer != 0);

    // Starts from the user's wish, which the driver test below can only take away: on the matching
    // driver the cvar cannot turn texture gather on.
    bool gatherAllowed = r_arb_texture_gather->integer != 0;
    if (Q_stristr(glConfig.vendorString, "NVIDIA Corporation") && Q_stristr(glConfig.versionString, "NVIDIA 340.")) {
        glconfig().Notice("...found buggy Nvidia 340 driver");
        gatherAllowed = false;
    }
    glConfig2.textureGatherAvailable =
        GLimp_CheckExtension(0, GLEW_ARB_texture_gather, "ARB_texture_gather", gatherAllowed);
    glConfig.textureCompression =
        GLimp_CheckExtension(0, GLEW_EXT_texture_compression_s3tc, "EXT_texture_compression_s3tc", true) ? 1 : 0;
    glConfig2.textureCompressionRGTCAvailable =
        GLimp_CheckExtension(EXT_IN_CORE, GLEW_ARB_texture_compression_rgtc, "ARB_texture_compression_rgtc", true);
    // RE_Shutdown does not clear glConfig2, so a flag set only on success must be reset first, or
    // a new window would inherit the old answer. The maximum level below is not reset: read it
    // only when the flag is set.
    glConfig2.textureAnisotropyAvailable = false;
    if (GLimp_CheckExtension(0, GLEW_EXT_texture_filter_anisotropic, "EXT_texture_filter_anisotropic",
                             r_ext_texture_filter_anisotropic->integer != 0)) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &glConfig2.maxTextureAnisotropy);
        glConfig2.textureAnisotropyAvailable = true;
    }
    // No field keeps the results of these two checks; the required flag is passed to
    // GLimp_CheckExtension instead.
    GLimp_CheckExtension(EXT_REQUIRED | EXT_IN_CORE, GLEW_ARB_half_float_vertex, "ARB_half_float_vertex", true);
    GLimp_CheckExtension(EXT_REQUIRED | EXT_IN_CORE, GLEW_ARB_framebuffer_object, "ARB_framebuffer_object", true);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &glConfig2.maxRenderbufferSize);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &glConfig2.maxColorAttachments);

    glConfig2.occlusionQueryAvailable = false;
    glConfig2.occlusionQueryBits = 0;
    // Occlusion queries and multiple draw buffers have long been core OpenGL, so only the cvars
    // decide here. As with anisotropy, maxDrawBuffers is meaningful only while its flag is set.
    if (r_ext_occlusion_query->integer != 0) {
        glConfig2.occlusionQueryAvailable = true;
        glGetQueryiv(GL_SAMPLES_PASSED, GL_QUERY_COUNTER_BITS, &glConfig2.occlusionQueryBits);
    }
    glConfig2.drawBuffersAvailable = false;
    if (r_ext_draw_buffers->integer != 0) {
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &glConfig2.maxDrawBuffers);
        glConfig2.drawBuffersAvailable = true;
    }
    // Zero stays in place if the driver does not know this query. A driver may also offer the
    // extension with no formats at all, and then no program could be saved, so the count is part
    // of the condition.
    GLint binaryFormats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &binaryFormats);
    if (binaryFormats == 0) glconfig().Notice("...no program binary formats");
    glConfig2.getProgramBinaryAvailable =
        GLimp_CheckExtension(0, GLEW_ARB_get_program_binary, "ARB_get_program_binary", binaryFormats > 0);
    glConfig2.bufferStorageAvailable =
        GLimp_CheckExtension(0, GLEW_ARB_buffer_storage, "ARB_buffer_storage", r_arb_buffer_storage->integer > 0);
    glConfig2.uniformBufferObjectAvailable =
        GLimp_CheckExtension(EXT_IN_CORE, GLEW_ARB_uniform_buffer_object, "ARB_uniform_buffer_object",
                             r_arb_uniform_buffer_object->integer != 0);
    glConfig2.mapBufferRangeAvailable = GLimp_CheckExtension(EXT_IN_CORE, GLEW_ARB_map_buffer_range,
                                                             "ARB_map_buffer_range", r_arb_map_buffer_range->integer != 0);
    glConfig2.syncAvailable = GLimp_CheckExtension(EXT_IN_CORE, GLEW_ARB_sync, "ARB_sync", r_arb_sync->integer != 0);
}

// The window start with its fallback on mode 3; false when neither works.
bool StartWindow() {
    glimpConfig_t window;
    // On success the window's real values are in the local struct; glConfig is untouched until one
    // of the two attempts has worked.
    bool started = GLimp_SetMode(r_mode->integer, r_fullscreen->integer != 0, r_noBorder->integer != 0, window);
    if (!started) {
        // The mode that failed was already the fallback, so there is no second attempt.
        if (r_mode->integer == FALLBACK_VIDEO_MODE) {
            GLimp_QuitVideo();
            return false;
        }
        Log::Notice("Setting r_mode %d failed, falling back on r_mode %d", r_mode->integer, FALLBACK_VIDEO_MODE);
        // Cleared so that nothing the failed attempt wrote is mixed into the second; that one asks
        // for neither fullscreen nor a borderless window.
        window = glimpConfig_t{};
        if (!GLimp_SetMode(FALLBACK_VIDEO_MODE, false, false, window)) {
            GLimp_QuitVideo();
            return false;
        }
    }
    glConfig.colorBits = window.colorBits;
    glConfig.depthBits = window.depthBits;
    glConfig.stencilBits = window.stencilBits;
    // A width other than zero is also what tells InitOpenGL later that a window exists.
    glConfig.windowWidth = window.windowWidth;
    glConfig.windowHeight = window.windowHeight;
    glConfig2.glCoreProfile = window.coreProfile;
    // The class is only ever raised here; otherwise the GLDRV_ICD that InitOpenGL set before the
    // call stands.
    if (window.openGL3) glConfig.driverClass = GLDRV_OPENGL3;
    return true;
}

void StartRenderThread() {
    // Cleared first, so that every early way out leaves the renderer single-threaded.
    glConfig.renderThreadActive = false;
    if (r_smp->integer == 0) return;
    Log::Notice("Trying SMP acceleration...");
    if (!smpWarningGiven) {
        glconfig().Warn("You enable r_smp at your own risk!\n");
        smpWarningGiven = true;
    }
    // A thread from an earlier start may still run; it is stopped before a new one is spawned.
    if (GLimp_RenderThreadExists()) {
        Log::Notice("Already a render thread? Trying to clean it up...\n");
        GLimp_ShutdownRenderThread();
        // The stopped thread left the context current nowhere.
        GLimp_MakeCurrent();
    }
    // The flag holds the outcome of the spawn, so a failure here does not stop the start.
    glConfig.renderThreadActive = GLimp_SpawnRenderThread(&RB_ExecuteRenderList);
}

// Mesa's software rasteriser takes seconds a frame on a surface seen edge-on
// with anisotropic filtering (a pixel there spans thousands of texels along
// the surface; one textured quad near alignment measured 2.5 to 5 s at 4, under
// 3 ms at 1). The default level suits hardware: there the start caps it at 1
// unless the user chose a level. What the start chose is said when it differs
// from what an earlier start of the process said: a map change restarts the
// renderer, and the player needs to read it once.
std::string anisotropySaid;

// Needs the renderer string and the extension flag from InitOpenGL, and runs before R_InitImages
// so that the cap is settled when images are made.
void ChooseTextureAnisotropy() {
    const bool software = R_SoftwareRasteriser(glConfig.rendererString);
    const bool available = glConfig2.textureAnisotropyAvailable;
    const bool capped = available && R_AnisotropyCapped(glConfig.rendererString, *r_ext_texture_filter_anisotropic);
    R_SetTextureAnisotropyCap(capped);
    const bool chosenAbove1 = available && software && !capped && r_ext_texture_filter_anisotropic->value > 1;
    // The text is the key for what was last said: "capped", the level the user chose, or nothing.
    // A restart at level 4 after level 4 is silent, 4 to 8 warns again, and 4 after a start with
    // nothing to say warns again too.
    const std::string said = capped ? "capped" : chosenAbove1 ? r_ext_texture_filter_anisotropic->string : "";
    if (said == anisotropySaid) return;
    anisotropySaid = said;
    if (capped) {
        glconfig().Notice("...anisotropic filtering capped at 1 on Mesa's software rasteriser (%s), where it can "
                          "take seconds a frame on surfaces seen edge-on; set r_ext_texture_filter_anisotropic to "
                          "choose a level",
                          glConfig.rendererString);
    } else if (chosenAbove1) {
        glconfig().Warn("r_ext_texture_filter_anisotropic %s on Mesa's software rasteriser (%s): frames that see "
                        "a surface edge-on can take seconds",
                        r_ext_texture_filter_anisotropic->string, glConfig.rendererString);
    }
}

// Makes two query names for each entry, once per start. New queries have no result under way, so
// all running flags are cleared with them.
void CreateVisTestQueries() {
    if (tr.visTestQueriesMade) return;
    for (auto& pair : tr.visTestQueries) glGenQueries(2, pair);
    for (bool& running : tr.visTestQueriesRunning) running = false;
    tr.visTestQueriesMade = true;
}

// The flag makes a second call do nothing and lets CreateVisTestQueries make new names afterwards.
void DeleteVisTestQueries() {
    if (!tr.visTestQueriesMade) return;
    for (auto& pair : tr.visTestQueries) glDeleteQueries(2, pair);
    tr.visTestQueriesMade = false;
}

} // namespace

// For example, 1024 components leave 664, room for 41 bones, and 4096 leave 3736, room for 233.
// The count is returned even where skinning stays off.
int R_VertexSkinningBones(int vertexUniforms, bool wanted, bool& available) {
    // 360 components stay for the other uniforms; a bone takes 16.
    int spare = vertexUniforms - 360;
    // From 4096 spare components on, the count is held at 256, which is 4096 / 16.
    if (spare > 4095) {
        available = wanted;
        return 256;
    }
    if (spare > 15) {
        // Skinning needs at least 192 spare components, 12 bones; with 16 to 191 the count is 1 to
        // 11 and skinning is off whatever the user wants.
        available = wanted && spare > 191;
        return spare / 16;
    }
    available = false;
    return 0;
}

// Fills the global cvar pointers, so it comes before code that reads them, InitOpenGL above all.
void R_Register() {
    for (const cvarDef_t& def : cvarDefs) {
        *def.cvar = ri.Cvar_Get(def.name, def.value, def.flags);
        if (def.checked) R_CheckCvarRange(*def.cvar, def.minimum, def.maximum, def.integral);
    }
    legacyCvar_t* const pointSizes[] = {r_shadowMapSizeUltra, r_shadowMapSizeVeryHigh, r_shadowMapSizeHigh,
                                        r_shadowMapSizeMedium, r_shadowMapSizeLow};
    legacyCvar_t* const sunSizes[] = {r_shadowMapSizeSunUltra, r_shadowMapSizeSunVeryHigh, r_shadowMapSizeSunHigh,
                                      r_shadowMapSizeSunMedium, r_shadowMapSizeSunLow};
    for (int i = 0; i < 5; ++i) {
        // Index 0 is the ultra size and index 4 the low one, in both arrays. These are copies,
        // read after the range checks: a cvar changed later has no effect on them until the next
        // R_Register.
        shadowMapSizes[i] = pointSizes[i]->integer;
        sunShadowMapSizes[i] = sunSizes[i]->integer;
    }
}

// Has two ways through. Without a window it creates one, reads strings and capabilities and starts
// shaders and render thread. With a window kept from an earlier start it skips all that and only
// resets the GL state. False means that no window could be opened.
bool InitOpenGL() {
    // RE_Shutdown zeroes the width when it destroys the window, which selects the full start next
    // time.
    if (glConfig.windowWidth != 0) {
        GL_CheckErrors();
    } else {
        // A first assumption: StartWindow and then the forcing cvar may replace it.
        glConfig.driverClass = GLDRV_ICD;
        r_sdlDriver = ri.Cvar_Get("r_sdlDriver", "", CVAR_ROM);
        r_allowResize = ri.Cvar_Get("r_allowResize", "0", CVAR_LATCH);
        r_centerWindow = ri.Cvar_Get("r_centerWindow", "0", 0);
        r_displayIndex = ri.Cvar_Get("r_displayIndex", "0", 0);
        r_availableModes = ri.Cvar_Get("r_availableModes", "", CVAR_ROM);
        ri.Cmd_AddCommand("minimize", &GLimp_Minimize);

        // After an abnormal exit the start uses a plain window in the fallback mode. The flag is
        // cleared at once, so the next start does not force these values again unless it is set
        // anew.
        if (ri.Cvar_VariableIntegerValue("com_abnormalExit") != 0) {
            ri.Cvar_Set("r_mode", Str::Format("%d", FALLBACK_VIDEO_MODE).c_str());
            ri.Cvar_Set("r_fullscreen", "0");
            ri.Cvar_Set("r_centerWindow", "0");
            ri.Cvar_Set("r_noBorder", "0");
            ri.Cvar_Set("com_abnormalExit", "0");
            // r_mode is latched: the crash-safe mode must apply to this start.
            r_mode = ri.Cvar_Get("r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH);
        }
        if (!StartWindow()) return false;

        CopyGLString(glConfig.vendorString, sizeof(glConfig.vendorString), GL_VENDOR);
        CopyGLString(glConfig.rendererString, sizeof(glConfig.rendererString), GL_RENDERER);
        size_t length = std::strlen(glConfig.rendererString);
        // Removes one trailing newline; the length test keeps an empty string from being indexed
        // at -1.
        if (length && glConfig.rendererString[length - 1] == '\n') glConfig.rendererString[length - 1] = '\0';
        CopyGLString(glConfig.versionString, sizeof(glConfig.versionString), GL_VERSION);
        // The order matters: the list needs the driver class from StartWindow, the classes need
        // the renderer string, and the detection needs vendor and version.
        ExtensionList();
        ClassifyDriver();
        DetectExtensions();

        GL_CheckErrors();
        ri.IN_Init(GLimp_Window());
        // A core profile refuses vertex attribute setup with no vertex array object bound. This
        // one stays bound for the window's whole life, so it must exist before GL_SetDefaultState
        // touches the attributes.
        if (glConfig2.glCoreProfile) {
            glGenVertexArrays(1, &glstate.vao);
            glBindVertexArray(glstate.vao);
        }
        // The cast avoids an integer division, which would give 0 for tiles smaller than the
        // window. A tile of 16 pixels in a 1280 pixel window would be 0.0125 of its width.
        tr.lightTileScale[0] = static_cast<float>(TILE_SIZE) / glConfig.windowWidth;
        tr.lightTileScale[1] = static_cast<float>(TILE_SIZE) / glConfig.windowHeight;
        glstate.tileStep[0] = tr.lightTileScale[0];
        glstate.tileStep[1] = tr.lightTileScale[1];
        GL_CheckErrors();
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &glConfig.maxTextureSize);
        if (glConfig.maxTextureSize < 0) glConfig.maxTextureSize = 0;
        GLSL_InitShaders();
        StartRenderThread();
        GL_CheckErrors();
    }
    GL_SetDefaultState();
    GL_CheckErrors();
    return true;
}

// Puts the context and its copy in glstate into one known state, for a new window and for a kept
// one. A call changed here needs its glstate field changed with it, as a cache that disagrees with
// the context misleads the code that relies on it.
void GL_SetDefaultState() {
    GL_LogComment("--- GL_SetDefaultState ---\n");
    // The cache is rewritten with the context, field by field, so that both
    // agree from here on; the VAO and the tile steps belong to the window.
    uint32_t vao = glstate.vao;
    float tileStep[2] = {glstate.tileStep[0], glstate.tileStep[1]};
    std::memset(&glstate, 0, sizeof(glstate));
    glstate.vao = vao;
    glstate.tileStep[0] = tileStep[0];
    glstate.tileStep[1] = tileStep[1];
    // The clearing above left zero matrices, which would collapse every vertex into one point.
    for (int level = 0; level < MAX_GLSTACK; ++level) {
        MatrixIdentity(glstate.modelViewMatrix[level]);
        MatrixIdentity(glstate.projectionMatrix[level]);
        MatrixIdentity(glstate.modelViewProjectionMatrix[level]);
    }

    glClearDepth(1.0);
    glstate.clearDepth = 1.0;
    // Needs at least 4 stencil bits; with fewer the clear value is left alone.
    if (glConfig.stencilBits > 3) glClearStencil(0);
    glFrontFace(GL_CCW);
    glstate.frontFace = GL_CCW;
    // Selects which faces would be culled, while the next call turns culling off: the cache
    // therefore says two-sided.
    glCullFace(GL_FRONT);
    glstate.cullFace = GL_FRONT;
    glDisable(GL_CULL_FACE);
    glstate.faceCulling = CT_TWO_SIDED;
    GL_CheckErrors();

    // The value a vertex gets when no colour array is enabled: white, so such geometry is not
    // tinted.
    glVertexAttrib4f(ATTR_INDEX_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
    GL_CheckErrors();

    if (glConfig.driverClass == GLDRV_OPENGL3) {
        // The filter itself belongs to every image; selecting each unit
        // leaves unit 0 active as the images expect.
        for (int unit = MAX_TEXTURE_UNITS - 1; unit >= 0; --unit) glActiveTexture(GL_TEXTURE0 + unit);
        GL_CheckErrors();
    } else {
        glActiveTexture(GL_TEXTURE0);
    }
    glstate.activeUnit = 0;

    glDepthFunc(GL_LEQUAL);
    glstate.depthFunc = GL_LEQUAL;
    glstate.glStateBits = GLSTATE_DEFAULT;
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    GL_CheckErrors();

    // All arrays go off first, so that the single bit in attribArraysEnabled is exact whatever was
    // enabled before.
    for (GLuint index = 0; index < ATTR_INDEX_MAX; ++index) glDisableVertexAttribArray(index);
    glEnableVertexAttribArray(ATTR_INDEX_POSITION);
    glstate.attribArraysEnabled = VATTR_POSITION;
    glstate.attribInterpolation = -1.0f;
    // Framebuffer 0 is the window's own; the draw buffer and the clear below apply to it.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glstate.polygonFace = GL_FRONT_AND_BACK;
    glstate.polygonMode = GL_FILL;
    glDepthMask(GL_TRUE);
    glstate.depthMask = 1;
    glDisable(GL_DEPTH_TEST);
    // Scissoring stays on and also limits glClear, so the rectangle must cover the whole window
    // before the clear below.
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glstate.blendSrc = GL_ONE;
    glstate.blendDst = GL_ZERO;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (int32_t& channel : glstate.colorMask) channel = 1;
    glPolygonOffset(0.0f, 0.0f);
    glViewport(0, 0, glConfig.windowWidth, glConfig.windowHeight);
    glScissor(0, 0, glConfig.windowWidth, glConfig.windowHeight);
    // Entries 0 and 1, the origin, are already zero from the clearing at the top, as are the first
    // three channels of clearColor.
    glstate.viewport[2] = glstate.scissor[2] = glConfig.windowWidth;
    glstate.viewport[3] = glstate.scissor[3] = glConfig.windowHeight;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glstate.clearColor[3] = 1.0f;
    glClearDepth(1.0);
    // GL_BACK is valid only for the window's framebuffer, so this has to follow the binding of
    // framebuffer 0.
    glDrawBuffer(GL_BACK);
    glstate.drawBuffer = GL_BACK;
    // Depth and colour masks also apply to a clear; both were opened above, or old contents could
    // remain.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    GL_CheckErrors();
}

bool R_CvarSetByUser(const legacyCvar_t& cvar) {
    if (cvar.flags & CVAR_USER_ARCHIVE) return true;
    // The comparison is of text, not numbers: "4" and "4.0" count as different. A missing string
    // on either side counts as not set by the user.
    return cvar.string && cvar.resetString && Q_stricmp(cvar.string, cvar.resetString) != 0;
}

bool R_AnisotropyCapped(const char* rendererString, const legacyCvar_t& anisotropy) {
    return R_SoftwareRasteriser(rendererString) && !R_CvarSetByUser(anisotropy);
}

// Builds the renderer from the bottom up: tables, cvars and commands, then the GL context, then
// the resources that need it. False leaves the commands registered; RE_Shutdown removes them even
// though registration was never completed.
bool R_Init() {
    Log::Debug("----- R_Init -----");
    // A registered shutdown deleted the queries, so nothing GL is lost here.
    std::memset(&tr, 0, sizeof(tr));
    // The waveform tables live in tr, so they have to be filled after the clearing above.
    BuildWaveformTables();
    BuildNoiseTables();
    R_Register();
    for (const commandDef_t& command : startupCommands) ri.Cmd_AddCommand(command.name, command.function);

    if (!InitOpenGL()) return false;
    ChooseTextureAnisotropy();
    R_InitCommandBuffers();

    // The frame buffers draw into the built-in render targets.
    R_InitImages();
    R_InitFBOs();
    R_InitVBOs();
    R_InitFlares();
    R_InitFreeType();
    // The upper limit comes from the driver, so the cvar table cannot hold it and the check waits
    // until the extension has been queried.
    if (glConfig2.textureAnisotropyAvailable)
        R_CheckCvarRange(r_ext_texture_filter_anisotropic, 0, glConfig2.maxTextureAnisotropy, false);
    CreateVisTestQueries();

    GL_CheckErrors();
    GfxInfo_f();
    GL_CheckErrors();
    Log::Debug("----- finished R_Init -----");
    return true;
}

// The caller's structs are filled only on success and are copies: changes to glConfig after this
// call do not reach them.
bool RE_BeginRegistration(refGLConfig_t* config, refGLConfig2_t* config2) {
    if (!R_Init()) return false;
    *config = glConfig;
    *config2 = glConfig2;
    R_WaitForRenderThread();
    R_InitFrontEnd();
    R_InitAnimations();
    R_StartMaterials();
    // Skin 0 is drawn with the default material.
    R_InitSkins();
    R_InitWorld();
    // Set last, because RE_Shutdown takes the resources down only when it is true.
    tr.registered = true;
    return true;
}

// With r_lazyShaders at exactly 1, the programs are built here, at the end of loading, rather than
// at first use. The render thread is synchronised first, as building programs needs GL.
void RE_EndRegistration() {
    R_SyncRenderThread();
    if (r_lazyShaders && r_lazyShaders->integer == 1) gl_shaderManager.BuildAll();
}

// Works at two depths. Without destroyWindow it frees the registered resources but keeps window,
// context, programs and render thread for a quick restart; with it, those go as well and the next
// start is a full one.
void RE_Shutdown(bool destroyWindow) {
    Log::Debug("RE_Shutdown( destroyWindow = %i )", destroyWindow ? 1 : 0);
    for (const char* name : shutdownCommands) ri.Cmd_RemoveCommand(name);

    if (tr.registered) {
        // Comes before anything is freed, so that the render thread is not still drawing with it.
        R_SyncRenderThread();
        RB_ShutdownFrameTimes();
        R_ShutdownWorld();
        // IQM animations point into model blocks that go with the hunk.
        R_InitAnimations();
        // No enabled array may point into the buffers that R_ShutdownVBOs is about to delete.
        for (GLuint index = 0; index < ATTR_INDEX_MAX; ++index) glDisableVertexAttribArray(index);
        glstate.attribArraysEnabled = 0;
        R_ShutdownVBOs();
        R_ShutdownFBOs();
        R_ShutdownCubeProbes();
        R_ShutdownImages();
        // GL can hand out a deleted texture's name again. A remembered binding would then look
        // current for the new texture.
        std::memset(glstate.boundTextures, 0, sizeof(glstate.boundTextures));
        DeleteVisTestQueries();
        R_ShutdownSkins();
        R_DoneFreeType();
        R_StopMaterials();
        R_ShutdownCommandBuffers();
    }

    if (destroyWindow) {
        // Programs outlive a restart that keeps the window; they go here, while their context
        // still exists.
        gl_shaderManager.FreeAll();
        // Report what the session left behind while the context still lives.
        if (SDL_GL_GetCurrentContext()) GL_CheckErrors();
        // Unbound before it is deleted; a context without a core profile never made one.
        if (glConfig2.glCoreProfile && glstate.vao) {
            glBindVertexArray(0);
            glDeleteVertexArrays(1, &glstate.vao);
        }
        glconfig().Debug("Shutting down OpenGL subsystem");
        ri.IN_Shutdown();
        // The thread must have ended before GLimp_Shutdown takes the window down.
        if (GLimp_RenderThreadExists()) {
            glconfig().Notice("Destroying renderer thread...\n");
            GLimp_ShutdownRenderThread();
        }
        // Query names die with the context, also when the renderer was never registered and
        // DeleteVisTestQueries was skipped.
        tr.visTestQueriesMade = false;
        GLimp_Shutdown();
        // Zeroing windowWidth is what makes the next InitOpenGL open a window again.
        std::memset(&glConfig, 0, sizeof(glConfig));
        std::memset(&glstate, 0, sizeof(glstate));
        ri.OnShutdown();
    }
    // A second shutdown then skips the resource part, since all of it is already gone.
    tr.registered = false;
}
