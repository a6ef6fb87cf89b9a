// The material system's image services over the image registry: file and
// cube-map lookups load and create records, built-in images are the
// registry's records of those names.
#pragma once

#include "engine/renderer/tr_shader_image.h"

// The one instance the renderer installs at its start (not owned by the
// caller; lives for the program).
MaterialServices& R_RegistryMaterialServices();
