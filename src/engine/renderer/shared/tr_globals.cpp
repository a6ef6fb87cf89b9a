// The renderer's shared globals and cvars, the range check and the
// render-thread wait the command queue installs.
#include "engine/renderer/shared/tr_globals.h"

#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/sys/sdl_glimp.h"

// Defines the state that the renderer's parts share, with small helpers around it. The cvar
// pointers are null until registered, and R_SyncRenderThread does nothing until
// R_SetRenderThreadSync has installed a wait function.
refImports_t ri;
refGLConfig_t glConfig;
refGLConfig2_t glConfig2;
trGlobals_t tr;
float noiseValues[256];
int noisePermutation[256];
int shadowMapSizes[5];
int sunShadowMapSizes[5];

// Each list entry becomes one pointer definition and its other arguments are dropped. The header
// expands the same list with extern, so a cvar added there is declared and defined together.
#define X(name, value, flags) legacyCvar_t* name;
#define R(name, value, flags, minimum, maximum, integral) legacyCvar_t* name;
#include "engine/renderer/shared/tr_cvarlist.h"
#undef X
#undef R
legacyCvar_t* r_sdlDriver;
legacyCvar_t* r_allowResize;
legacyCvar_t* r_centerWindow;
legacyCvar_t* r_displayIndex;
legacyCvar_t* r_availableModes;
legacyCvar_t* r_glForceDriver;
legacyCvar_t* r_glForceHardware;

namespace {
void (*renderThreadSync)() = nullptr;
} // namespace

bool R_SoftwareRasteriser(const char* rendererString) {
    return Q_stristr(rendererString, "llvmpipe") || Q_stristr(rendererString, "softpipe");
}

void R_CheckCvarRange(legacyCvar_t* cvar, float minimum, float maximum, bool integral) {
    GLimp_CheckCvarRange(cvar, minimum, maximum, integral, Log::DefaultLogger());
}

void R_SyncRenderThread() {
    if (renderThreadSync) renderThreadSync();
}

void R_SetRenderThreadSync(void (*sync)()) { renderThreadSync = sync; }
