// The built-in GLSL sources: the texts of src/engine/renderer/gpu/glsl, embedded
// at build time, found by file name ("glsl/generic_vp.glsl"). Read-only after
// static initialisation; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

struct builtinSourceFile_t {
    const char* name;
    const char* text;
    size_t length;
};
// Written by the build from the .glsl files.
extern const builtinSourceFile_t builtinSourceFiles[];
extern const size_t numBuiltinSourceFiles;

// File name to text; the first file of a name wins.
const std::unordered_map<std::string, std::string>& GLSL_BuiltinSources();
// The text of a file, or null when there is none of that exact name.
const std::string* GLSL_FindBuiltinSource(const std::string& name);
