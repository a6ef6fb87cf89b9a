// GL error reports, debug-stream comments, the extension decision and the
// driver and hardware class messages. Thread holding the GL context unless noted.
#pragma once

#include <cstdint>
#include <string>

// Flags of GLimp_CheckExtension.
constexpr int EXT_REQUIRED = 2;
constexpr int EXT_IN_CORE = 4;
bool GLimp_CheckExtension(int flags, bool offered, const char* name, bool condition);
void GLimp_LogDriverClass(bool forced);
void GLimp_LogHardwareClass(bool forced);
// The debug-output filter: whether r_glDebugMode shows a message of the type.
bool GLimp_DebugTypeShown(int debugMode, uint32_t type);
void GL_LogComment(const char* text);
// Logs every pending GL error; nothing while the render thread runs or with
// r_ignoreGLErrors.
void GL_CheckErrors_(const char* file, int line);
#define GL_CheckErrors() GL_CheckErrors_(__FILE__, __LINE__)
// The name of a glGetError code in warnings.
std::string GL_ErrorName(uint32_t error);
