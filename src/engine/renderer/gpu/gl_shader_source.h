// Where GLSL texts come from (the built-in map, or files under "shaderpath")
// and how one stage's text is assembled from defines, libraries and the
// program's own file. Main thread.
#pragma once

#include <stdexcept>
#include <string>

// Every failure to build a GLSL program or to provide its text.
class ShaderException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum shaderKind_t : int { SHADERKIND_UNSET = 0, SHADERKIND_BUILTIN = 1, SHADERKIND_EXTERNAL = 2 };
extern int ShaderKind;

// The "shaderpath" cvar's text, registering it (CVAR_INIT) on the first call.
std::string GLSL_GetShaderPath();
// "\r\n" becomes "\n"; a lone "\r" stays.
void GLSL_NormalizeLineEndings(std::string& text);
// The text of a file ("glsl/generic_vp.glsl"); ShaderException when there
// is none.
std::string GLSL_LoadShaderSource(const std::string& name);
// The defines, the libraries of the stage (blank-separated source names),
// then the program's own file. stage: GL_VERTEX_SHADER or another.
std::string GLSL_BuildShaderText(const std::string& sourceName, const std::string& libraries, unsigned stage);
// "glsl/<name>_vp.glsl" or "glsl/<name>_fp.glsl", cut to 63 characters.
std::string GLSL_SourceFileName(const std::string& sourceName, unsigned stage);

void GLSL_AppendFloatConst(std::string& text, const std::string& name, float value);
void GLSL_AppendIntConst(std::string& text, const std::string& name, int value);
void GLSL_AppendDefine(std::string& text, const std::string& name, int value);
void GLSL_AppendExtension(std::string& text, bool enabled, int minimumVersion, bool supported, const std::string& name,
                          int glslVersion);
