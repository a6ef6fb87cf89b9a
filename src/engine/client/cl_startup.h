// The client start's commands: "clientinfo", "vid_restart" and
// "setRecommended". Main thread only.
#pragma once

#include "engine/client/screen/ConsoleResources.h"

// "clientinfo".
void CL_PrintClientInfo_f();
// "vid_restart": the renderer with its window, the console font and the
// module start again; a client past connected initialises the module for
// its map at once.
void CL_VideoRestart_f();
// "setRecommended": the preset for "r_highQualityVideo".
void CL_ApplyRecommendedPreset_f();
