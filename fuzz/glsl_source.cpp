// Fuzzes GLSL sources read from files ("shaderpath", the external shaders):
// the folder holds every built-in source as a file, and the input replaces
// one of them (byte 0 picks it; bit 7 of byte 1 removes it instead). The
// text of a stage is then assembled from the defines, the libraries and the
// program's own file, as a program build assembles it: with the replaced
// file as the program's own file, or as a library of another program (bit
// 6 of byte 1). The file's text must come back whole, its line ends
// normalised; a missing or empty file is refused with a reason.
#include <GL/glew.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/glsl_sources.h"
#include "engine/renderer/tr_local.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    TestSupport::TempDir folder;
    std::vector<std::string> names;
    Fixture() {
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        for (size_t i = 0; i < numBuiltinSourceFiles; i++) {
            names.emplace_back(builtinSourceFiles[i].name);
            Restore(names.back());
        }
        Cvar::SetValue("shaderpath", folder.Path());
        // No GL here: the assembly's check of GL errors is off.
        r_ignoreGLErrors = Cvar_RegisterLegacy("r_ignoreGLErrors", "1", 0);
        ShaderKind = SHADERKIND_EXTERNAL;
        if (GLSL_GetShaderPath() != folder.Path()) std::abort();
    }
    void Restore(const std::string& name) { folder.WriteFile(name, *GLSL_FindBuiltinSource(name)); }
};

// "glsl/<base>_vp.glsl" -> base and the stage; false for other names.
bool SplitName(const std::string& name, std::string& base, unsigned& stage) {
    const std::string prefix = "glsl/";
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 8) return false;
    std::string suffix = name.substr(name.size() - 8);
    if (suffix != "_vp.glsl" && suffix != "_fp.glsl") return false;
    base = name.substr(prefix.size(), name.size() - prefix.size() - 8);
    stage = suffix == "_vp.glsl" ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
    return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 2) return 0;
    const std::string& name = fixture->names[data[0] % fixture->names.size()];
    const bool removed = data[1] & 0x80;
    const bool asLibrary = data[1] & 0x40;
    std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (removed)
        std::remove(fixture->folder.Join(name).c_str());
    else
        fixture->folder.WriteFile(name, text);

    std::string base;
    unsigned stage;
    if (SplitName(name, base, stage)) {
        std::string normal = text;
        GLSL_NormalizeLineEndings(normal);
        try {
            std::string assembled = asLibrary ? GLSL_BuildShaderText(stage == GL_VERTEX_SHADER ? "generic" : "screen",
                                                                     base, stage)
                                              : GLSL_BuildShaderText(base, "", stage);
            if (removed || normal.empty()) std::abort();
            if (!asLibrary && !EndsWith(assembled, normal)) std::abort();
            if (asLibrary && assembled.find(normal + "#line 0\n") == std::string::npos) std::abort();
        } catch (const ShaderException&) {
            // Missing or empty: refused, with the file's name in the reason.
        }
    }
    fixture->Restore(name);
    return 0;
}
