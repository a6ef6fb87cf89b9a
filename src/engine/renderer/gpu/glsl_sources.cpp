// The built-in source map, filled once from the embedded files.
#include "engine/renderer/gpu/glsl_sources.h"

namespace {

// Copies the embedded source files into a map on first use and answers lookups by exact file name;
// emplace keeps the first entry when a name repeats.
std::unordered_map<std::string, std::string> GLSL_BuiltinSourcesStaticInit() {
    std::unordered_map<std::string, std::string> sources;
    sources.max_load_factor(1.0f);
    sources.reserve(60);
    for (size_t i = 0; i < numBuiltinSourceFiles; ++i) {
        const builtinSourceFile_t& file = builtinSourceFiles[i];
        sources.emplace(file.name, std::string(file.text, file.length));
    }
    return sources;
}

} // namespace

const std::unordered_map<std::string, std::string>& GLSL_BuiltinSources() {
    static const std::unordered_map<std::string, std::string> sources = GLSL_BuiltinSourcesStaticInit();
    return sources;
}

const std::string* GLSL_FindBuiltinSource(const std::string& name) {
    const auto& sources = GLSL_BuiltinSources();
    auto it = sources.find(name);
    // Points into the static map, which doesn't change once built, so callers may keep the pointer
    // while the program runs.
    return it == sources.end() ? nullptr : &it->second;
}
