// Material records for the front-end tests.
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/renderer/materials/tr_shader.h"

namespace FrontEndTest {

namespace {
// Swaps the global material registry for one of the tests' own. The first add saves the registry
// and installs a default as handle 0; restoring puts the saved one back and clears it, so the next
// add starts afresh.
std::unique_ptr<trShaderState_t> saved;
shader_t own[64];
} // namespace

shader_t* AddTestShader(const char* name, float sort) {
    if (!saved) {
        saved = std::make_unique<trShaderState_t>(trShaders);
        trShaders.numShaders = 1;
        own[0] = shader_t{};
        std::strcpy(own[0].name, "<default>");
        own[0].sort = 3;
        trShaders.shaders[0] = &own[0];
        trShaders.defaultShader = &own[0];
    }
    // Slot 0 belongs to the default, which leaves room for 63 added materials.
    shader_t* s = &own[trShaders.numShaders];
    *s = shader_t{};
    std::snprintf(s->name, sizeof(s->name), "%s", name);
    s->sort = sort;
    s->index = s->sortedIndex = trShaders.numShaders;
    trShaders.shaders[trShaders.numShaders++] = s;
    return s;
}

void RestoreTestShaders() {
    if (saved) trShaders = *saved;
    saved.reset();
}

void SetShaderCullType(shader_t* shader, int cullType) { shader->cullType = cullType; }

} // namespace FrontEndTest
