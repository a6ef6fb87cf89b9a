// Helpers of the cgame host's own files, kept apart from the renderer and
// collision headers that do not mix.
#pragma once

#include <cstdint>
#include <string>

// The name of the material the renderer gives for the handle ("" without a
// renderer).
std::string CG_MaterialName(int handle);
// The collision map's visibility data, or null when the map has none.
const uint8_t* CG_WorldVisData();
