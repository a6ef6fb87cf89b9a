// The renderer as the main loop sees it.
#include "engine/renderer/Renderer.h"

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Log.h"
#include "engine/renderer/tr_local.h"

namespace Renderer {

namespace {

Cvar::Cvar<bool> r_dpMaterial("r_dpMaterial", "Enable DarkPlaces material compatibility", 0, false);


} // namespace

bool IsStarted() { return tr.registered; }

FrameTimes GetFrameTimes() { return {}; }

} // namespace Renderer
