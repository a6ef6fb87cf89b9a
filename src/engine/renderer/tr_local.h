// The renderer's top level: start-up, registration, shutdown, the info
// commands and the world's start, over what every level shares; the top
// level's sources include it for all of that. Main thread unless noted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_public.h"

// Registers the 194 start-up cvars in order, with their range checks.
void R_Register();

bool R_Init();
void RE_Shutdown(bool destroyWindow);
bool RE_BeginRegistration(refGLConfig_t* config, refGLConfig2_t* config2);
void RE_EndRegistration();
void RE_SetBotDebugDrawCommands(std::vector<char>&& commands);

// The bones GPU skinning has room for, and whether it is used.
int R_VertexSkinningBones(int vertexUniforms, bool wanted, bool& available);
bool InitOpenGL();
void GL_SetDefaultState();
// Whether the cvar holds what the user asked for: a value other than its
// default, or one set from a configuration file or the console ("seta",
// "set", a cvar's name with a value), which archives it. A "-set" of the
// default value on the command line looks like the default.
bool R_CvarSetByUser(const legacyCvar_t& cvar);
// Whether a start on the driver caps anisotropic filtering at 1: on Mesa's
// software rasterisers, unless the user set "r_ext_texture_filter_anisotropic".
bool R_AnisotropyCapped(const char* rendererString, const legacyCvar_t& anisotropy);

void GfxInfo_f();
void R_ModeList_f();

// The started renderer's world: R_InitWorldState with the material registry
// and the GL buffer code installed behind the world's seams; the shutdown
// takes them out again.
void R_InitWorld();
void R_ShutdownWorld();
// Points the world and model slots of the export table at the world.
struct refExports_t;
void R_SetWorldExports(refExports_t& exports);
// Draws the loaded world once, all of it, into a 16 x 16 corner of a frame
// of its own: drivers that build a program variant for each new state at its
// first draw (Mesa's software rasteriser takes up to seconds on a large map)
// do it now, at load, not in the game's first frames. Main thread.
void R_WarmUpWorld();
// The world load the game modules call: the map, then its warm-up.
void RE_LoadWorldMapAndWarmUp(const char* name);
