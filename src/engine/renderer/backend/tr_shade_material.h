// The material records for the back end's sources, with the GL state cache
// and the world they draw.
#pragma once

#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/world/tr_bsp.h"
