// Reads material records for tests that cannot include the material header.
#include "engine/renderer/materials/MaterialProbe.h"

#include "engine/renderer/materials/tr_shader.h"

namespace MaterialProbe {

std::vector<int> StageDeformIndexes(const shader_t* sh) {
    std::vector<int> indexes;
    for (int i = 0; sh && i < sh->numStages; i++) indexes.push_back(sh->stages[i]->deformIndex);
    return indexes;
}

std::string Name(const shader_t* sh) { return sh ? sh->name : ""; }

} // namespace MaterialProbe
