// The full-screen passes over a finished view: the main frame buffers a
// world scene draws into, anti-aliasing, the camera pass that grades the
// image into the window, motion blur, ambient occlusion and bloom. Back-end
// thread.
#pragma once

#include <cstdint>

struct trRefdef_t;
struct viewParms_t;

// Binds what a scene's views draw into: the current main frame buffer for
// scenes with a world, the window for the others (a model in the HUD goes
// straight over the 2D already drawn).
void RB_BindSceneTarget(const trRefdef_t& refdef);
// Whether a scene's views draw off screen and need the camera pass.
bool RB_SceneDrawsOffscreen(const trRefdef_t& refdef);

// The passes of a view's main pass, in the order the view calls them.
// Each checks its own cvars and view flags; none reports errors.
void RB_RenderMotionBlur();
void RB_RenderSSAO();
void RB_RenderBloom();
// A portal view's image kept for liquids.
void RB_CopyPortalRender();

// The passes of the post-process command.
void RB_FXAA();
void RB_CameraPostFX();
// The weights the camera pass grades with: the view's, or the first slot
// alone when a scene leaves all four at zero.
void RB_GradingWeights(const viewParms_t& view, float out[4]);
