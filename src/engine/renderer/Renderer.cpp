// The renderer seam: never started.
#include "engine/renderer/Renderer.h"

#include "engine/core/Log.h"

namespace Renderer {

namespace {

Log::Logger glconfigLogger("glconfig");

} // namespace

bool IsStarted() { return false; }

FrameTimes GetFrameTimes() { return {}; }

} // namespace Renderer
