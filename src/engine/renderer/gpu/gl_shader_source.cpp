// GLSL source loading and stage text assembly.
#include "engine/renderer/gpu/gl_shader_source.h"

#include <GL/glew.h>

#include <cmath>
#include <sstream>
#include <system_error>

#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/Path.h"
#include "engine/renderer/gpu/gl_headers.h"
#include "engine/renderer/gpu/glsl_sources.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

// Builds the GLSL text of one shader stage and finds the source files it is made of.
// GLSL_BuildShaderText turns a program name and its library names into file names, has
// GLSL_LoadShaderSource fetch each one, and puts a block of defines in front. ShaderKind decides
// whether a load reads the built-in map or the "shaderpath" directory, so it has to be set before
// the first load. A source that can't be provided ends the build with a ShaderException. The
// append helpers extend a text owned by the caller.
int ShaderKind = SHADERKIND_UNSET;

std::string GLSL_GetShaderPath() {
    static legacyCvar_t* shaderpath = Cvar_RegisterLegacy("shaderpath", "", CVAR_INIT);
    return shaderpath->string;
}

// Compacts in place: out never overtakes in, so no unread character is overwritten. "a\r\nb\rc"
// shrinks from 6 characters to 5, losing just the '\r' before '\n'.
void GLSL_NormalizeLineEndings(std::string& text) {
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
}

namespace {

std::string LoadExternal(const std::string& name) {
    std::string path = FS::Path::Build(GLSL_GetShaderPath(), name);
    Log::Notice("Loading shader '%s'", path);
    std::error_code err;
    FS::File file = FS::RawPath::Open(path, FS::OpenMode::MODE_READ, err);
    if (err) throw ShaderException(Str::Format("Cannot load shader from file %s: %s", path, err.message()));
    std::string text = file.ReadAll(err);
    if (err) throw ShaderException(Str::Format("Failed to read shader from file %s: %s", path, err.message()));
    const std::string* builtin = GLSL_FindBuiltinSource(name);
    // A file with no built-in counterpart is compared with an empty text, so it is still used,
    // after the warning below.
    std::string original = builtin ? *builtin : std::string();
    // Both sides are normalised, so a file saved with "\r\n" isn't reported as different from the
    // built-in text.
    GLSL_NormalizeLineEndings(text);
    GLSL_NormalizeLineEndings(original);
    if (text == original) {
        if (text.empty()) throw ShaderException(Str::Format("Shader from file is empty: %s", path));
        return text;
    }
    Log::Warn("Note shader file differs from built-in shader: %s", path);
    if (text.empty()) throw ShaderException(Str::Format("Shader from file is empty: %s", path));
    return text;
}

} // namespace

std::string GLSL_LoadShaderSource(const std::string& name) {
    switch (ShaderKind) {
    case SHADERKIND_BUILTIN: {
        const std::string* text = GLSL_FindBuiltinSource(name);
        if (!text) throw ShaderException(Str::Format("No shader found for shader: %s", name));
        return *text;
    }
    case SHADERKIND_EXTERNAL: return LoadExternal(name);
    default: throw ShaderException("Internal error. ShaderKind not set.");
    }
}

std::string GLSL_SourceFileName(const std::string& sourceName, unsigned stage) {
    std::string name = Str::Format(stage == GL_VERTEX_SHADER ? "glsl/%s_vp.glsl" : "glsl/%s_fp.glsl", sourceName);
    // The limit covers the whole name. "glsl/" and "_vp.glsl" take 13 characters, which leaves 50
    // for sourceName; with 51 the last 'l' of the extension is cut off, and the load looks for
    // that shortened name.
    if (name.size() < 64) return name;
    Log::Warn("GLSL source name \"%s\" is too long", sourceName);
    name.resize(63);
    return name;
}

std::string GLSL_BuildShaderText(const std::string& sourceName, const std::string& libraries, unsigned stage) {
    if (!glConfig.renderThreadActive) GL_CheckErrors();

    std::string libs;
    libs.reserve(8192);
    std::istringstream names(libraries);
    std::string library;
    // Extraction skips runs of blanks, so an empty list adds nothing. Each library is loaded with
    // the suffix of the requested stage and must exist for that stage.
    while (names >> library) {
        libs += GLSL_LoadShaderSource(GLSL_SourceFileName(library, stage));
        // Restarts line counting for the text that follows. A directive needs a line of its own,
        // so the library text before it has to end in a newline.
        libs += "#line 0\n";
    }

    std::string fileName = GLSL_SourceFileName(sourceName, stage);
    std::string defines;
    defines.reserve(1024);
    // Capability macros are left out, not set to 0, when the feature is missing.
    if (glConfig2.textureRGAvailable) defines += GLSL_DefineInt("TEXTURE_RG", 1);
    if (glConfig2.uniformBufferObjectAvailable) defines += GLSL_DefineInt("UNIFORM_BUFFER_OBJECT", 1);
    if (glConfig2.textureIntegerAvailable) defines += GLSL_DefineInt("TEXTURE_INTEGER", 1);
    // Cvar values are written into the text as constants, so a later change shows up only in text
    // built afterwards. The fallbacks apply when the cvar pointer is still null.
    defines += GLSL_DefineFloat("r_AmbientScale", r_ambientScale ? r_ambientScale->value : 1.0f);
    defines += GLSL_DefineFloat("r_SpecularScale", r_specularScale ? r_specularScale->value : 1.0f);
    defines += GLSL_DefineFloat("r_zNear", r_znear ? r_znear->value : 3.0f);
    defines += GLSL_DefineFloat("M_PI", static_cast<float>(M_PI));
    defines += GLSL_DefineInt("MAX_SHADOWMAPS", 5);
    defines += GLSL_DefineInt("MAX_REF_LIGHTS", 1024);
    defines += GLSL_DefineInt("TILE_SIZE", TILE_SIZE);
    defines += GLSL_DefineVec2("r_FBufSize", static_cast<float>(glConfig.windowWidth),
                               static_cast<float>(glConfig.windowHeight));
    defines += GLSL_DefineVec2("r_tileStep", glstate.tileStep[0], glstate.tileStep[1]);
    defines += "#line 0\n";

    // Order matters: the libraries can test the defines, and the program's own file can use what
    // the libraries declare.
    return defines + libs + GLSL_LoadShaderSource(fileName);
}

void GLSL_AppendFloatConst(std::string& text, const std::string& name, float value) {
    text += GLSL_ConstFloat(name, value);
}
void GLSL_AppendIntConst(std::string& text, const std::string& name, int value) { text += GLSL_ConstInt(name, value); }
void GLSL_AppendDefine(std::string& text, const std::string& name, int value) { text += GLSL_DefineInt(name, value); }

// With minimumVersion 130, GLSL 150 gets just the HAVE_ define, GLSL 120 gets the #extension line
// as well if the extension is supported, and otherwise nothing is added.
void GLSL_AppendExtension(std::string& text, bool enabled, int minimumVersion, bool supported, const std::string& name,
                          int glslVersion) {
    if (!enabled) return;
    if (glslVersion >= minimumVersion) {
        text += Str::Format("#define HAVE_%s 1\n", name);
        return;
    }
    if (!supported) return;
    text += Str::Format("#extension GL_%s : require\n", name);
    text += Str::Format("#define HAVE_%s 1\n", name);
}
