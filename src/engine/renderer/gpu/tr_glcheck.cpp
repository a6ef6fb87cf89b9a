// GL error reports, debug-stream comments, the extension decision and the
// driver and hardware class messages.
#include "engine/renderer/gpu/tr_glcheck.h"

#include <GL/glew.h>

#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/sys/sdl_glimp.h"

namespace {

// The value of glConfig.driverClass is the index, so the order here has to follow that
// enumeration. GLimp_LogDriverClass takes its bound from the array size, so a name added at the
// end is picked up without another edit.
const char* const driverClassNames[] = {"integrated", "stand-alone", "OpenGL 3+", "Mesa"};
const char* const hardwareClassNames[] = {"generic", "ATI R300"};

const char* ForcedOrDetected(bool forced) { return forced ? "User has forced" : "Detected"; }

} // namespace

// Answers whether the caller may use the extension. A false condition declines one that is
// present, and this also holds for a required one: the fatal error is kept for absence.
bool GLimp_CheckExtension(int flags, bool offered, const char* name, bool condition) {
    // One line per extension, all of them: a start-up listing nobody asked
    // to shorten.
    static const Log::Logger log = GLimp_Logger().WithoutSuppression();
    // A core profile may leave out of its list what the core already contains, so EXT_IN_CORE
    // counts as present there. With flags 6 (required and in core) and offered false, a core
    // profile passes here and never reaches the fatal error below.
    if (offered || ((flags & EXT_IN_CORE) && glConfig2.glCoreProfile)) {
        if (condition) {
            log.Notice("...using GL_%s", name);
            return true;
        }
        log.Notice("...ignoring GL_%s", name);
        return false;
    }
    if (flags & EXT_REQUIRED) Sys::FatalError("Required extension GL_%s is missing", name);
    log.Notice("...GL_%s not found", name);
    return false;
}

// A class outside the name table logs nothing, which keeps the lookup inside the array.
void GLimp_LogDriverClass(bool forced) {
    int value = glConfig.driverClass;
    if (value < 0 || value >= static_cast<int>(sizeof(driverClassNames) / sizeof(*driverClassNames))) return;
    GLimp_Logger().Notice("%s graphics driver class '%s'", ForcedOrDetected(forced), driverClassNames[value]);
}

void GLimp_LogHardwareClass(bool forced) {
    int value = glConfig.hardwareClass;
    if (value < 0 || value >= static_cast<int>(sizeof(hardwareClassNames) / sizeof(*hardwareClassNames))) return;
    GLimp_Logger().Notice("%s graphics hardware class '%s'", ForcedOrDetected(forced), hardwareClassNames[value]);
}

// Mode 0 or less shows nothing, 1 to 6 select a single type, and anything above 6 shows all. Mode
// 5, for example, reads entry 4 and shows performance messages only.
bool GLimp_DebugTypeShown(int debugMode, uint32_t type) {
    static const uint32_t typeOfMode[] = {
        GL_DEBUG_TYPE_ERROR_ARB,       GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR_ARB, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR_ARB,
        GL_DEBUG_TYPE_PORTABILITY_ARB, GL_DEBUG_TYPE_PERFORMANCE_ARB,         GL_DEBUG_TYPE_OTHER_ARB,
    };
    if (debugMode <= 0) return false;
    if (debugMode > 6) return true;
    return typeOfMode[debugMode - 1] == type;
}

// Callers such as GL_Unbind come here without testing r_logFile, so the test is repeated. The
// extension test keeps the entry point from being called where the driver lacks it.
void GL_LogComment(const char* text) {
    if (!r_logFile || r_logFile->integer == 0 || !GLEW_ARB_debug_output) return;
    char buffer[4096];
    // Text longer than the buffer is cut, and the length passed to GL is measured on the copy.
    Q_strncpyz(buffer, text, sizeof(buffer));
    glDebugMessageInsertARB(GL_DEBUG_SOURCE_APPLICATION_ARB, GL_DEBUG_TYPE_OTHER_ARB, 0,
                            GL_DEBUG_SEVERITY_MEDIUM_ARB, static_cast<GLsizei>(std::strlen(buffer)), buffer);
}

// A code without a case comes back in hexadecimal: 1287 gives "0x507".
std::string GL_ErrorName(uint32_t error) {
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_TABLE_TOO_LARGE: return "GL_TABLE_TOO_LARGE";
    default: return Str::Format("0x%X", error);
    }
}

// The place in the warning is where the error was found, not where it arose: GL keeps an error
// until it is asked for, so it may stem from any call since the previous check.
void GL_CheckErrors_(const char* file, int line) {
    if (glConfig.renderThreadActive) return;
    if (r_ignoreGLErrors && r_ignoreGLErrors->integer != 0) return;
    // A lost context answers every call with an error: stop at a bound
    // rather than loop for ever.
    for (int i = 0; i < 64; ++i) {
        GLenum error = glGetError();
        if (error == GL_NO_ERROR) return;
        Log::Warn("OpenGL error %s detected at %s:%d", GL_ErrorName(error), file, line);
    }
}
