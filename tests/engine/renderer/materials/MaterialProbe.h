// What tests that see the renderer's globals (tr_local.h) may read of a
// material record, whose header cannot be included beside them.
#pragma once

#include <string>
#include <vector>

struct shader_t;

namespace MaterialProbe {

// The deform index of every stage; empty for a null material.
std::vector<int> StageDeformIndexes(const shader_t* sh);
// The material's name; "" for a null material.
std::string Name(const shader_t* sh);

} // namespace MaterialProbe
