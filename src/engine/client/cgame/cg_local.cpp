// Renderer and collision look-ups of the cgame host.
#include "engine/client/cgame/cg_local.h"

#include <cstring>

#include "engine/client/screen/ClientRenderer.h"
#include "engine/collision/CollisionModel.h"
#include "engine/renderer/materials/tr_shader.h"

std::string CG_MaterialName(int handle) {
    const shader_t* shader = re.GetShaderByHandle ? re.GetShaderByHandle(handle) : nullptr;
    if (!shader) return {};
    // The length search stops at the array's end, so a name that fills all of shader->name without
    // a terminator is copied whole and nothing past it is read.
    return std::string(shader->name, strnlen(shader->name, sizeof(shader->name)));
}

const uint8_t* CG_WorldVisData() { return cm.vised ? cm.visibility : nullptr; }
