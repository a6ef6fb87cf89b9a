// The material records for the back end's sources, which also see the GL
// state cache and the world: the material header repeats a few names those
// headers define (the path length, the material kinds, the cull types, all
// with the same values), so its copies are renamed while it is read.
#pragma once

#include "engine/renderer/tr_bsp.h"
#include "engine/renderer/tr_state.h"

#define MAX_QPATH MAX_QPATH_material
#define SHADER_2D SHADER_2D_material
#define SHADER_3D_DYNAMIC SHADER_3D_DYNAMIC_material
#define SHADER_3D_STATIC SHADER_3D_STATIC_material
#define SHADER_LIGHT SHADER_LIGHT_material
#define CT_FRONT_SIDED CT_FRONT_SIDED_material
#define CT_TWO_SIDED CT_TWO_SIDED_material
#define CT_BACK_SIDED CT_BACK_SIDED_material
#include "engine/renderer/tr_shader.h"
#undef MAX_QPATH
#undef SHADER_2D
#undef SHADER_3D_DYNAMIC
#undef SHADER_3D_STATIC
#undef SHADER_LIGHT
#undef CT_FRONT_SIDED
#undef CT_TWO_SIDED
#undef CT_BACK_SIDED
