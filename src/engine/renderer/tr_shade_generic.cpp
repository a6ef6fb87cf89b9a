// The stage renderers that draw with the generic program.
#include "engine/renderer/tr_backend.h"
#include "engine/renderer/tr_shade.h"

// The generic program class arrives with the GLSL program system; until
// then stages are walked and coloured but not drawn.
void Render_generic(int) {}
void Render_depthFill(int) {}
void RB_ShowImages() {}
