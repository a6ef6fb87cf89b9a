// What every level of the renderer shares: the import table, the live GL
// configuration, the renderer globals, the noise and shadow-size tables, the
// cvars and the render-thread wait. Main thread unless noted.
#pragma once

#include <cstdint>

#include "engine/core/CvarSystem.h"
#include "engine/renderer/shared/tr_public.h"

extern refImports_t ri;
// The live configuration: zero at process start and after a full shutdown.
extern refGLConfig_t glConfig;
extern refGLConfig2_t glConfig2;
// Mesa's software rasterisers (llvmpipe, softpipe), named by the GL renderer text.
bool R_SoftwareRasteriser(const char* rendererString);

constexpr int WAVEFORM_TABLE_SIZE = 1024;
constexpr int MAX_VISTEST_QUERIES = 256;
// The pixel size of one light tile.
constexpr int TILE_SIZE = 16;

struct world_t;
struct bspNode_t;
struct worldMaterial_t;
struct image_t;

// Per-frame data blocks of the front end (two with the render thread).
constexpr int SMP_FRAMES = 2;

// The renderer globals, zero-filled at the start of every R_Init.
struct trGlobals_t {
    bool registered;
    int visIndex;
    int visClusters[5];
    // The front end's visit count of each visibility slot.
    int visCounts[5];
    float sinTable[WAVEFORM_TABLE_SIZE];
    float squareTable[WAVEFORM_TABLE_SIZE];
    float triangleTable[WAVEFORM_TABLE_SIZE];
    float sawToothTable[WAVEFORM_TABLE_SIZE];
    float inverseSawToothTable[WAVEFORM_TABLE_SIZE];
    float sqrtTable[256];
    // Occlusion query pairs of the visibility tests.
    // Pair 0 counts the quad's samples with the depth test, pair 1 without.
    uint32_t visTestQueries[MAX_VISTEST_QUERIES][2];
    // A pair's results are still to be read.
    bool visTestQueriesRunning[MAX_VISTEST_QUERIES];
    bool visTestQueriesMade;
    float lightTileScale[2];

    // The loaded world (null until a load succeeded) and what its load set.
    world_t* world;
    bool worldMapLoaded;
    bool worldDeluxeMapping;
    bool worldHDR_RGBE;
    float identityLight;
    int overbrightBits;
    int mapOverBrightBits;
    vec3_t sunDirection;
    vec3_t worldEntityAmbientLight;
    const uint8_t* externalVisData; // RE_SetWorldVisData
    int fatLightmapSize;
    int fatLightmapStep;
    image_t* fatLightmap;
    image_t* lightGrid1Image;
    image_t* lightGrid2Image;
    const worldMaterial_t* sunShader;
    // Node pointer arrays of the front end's per-frame blocks.
    bspNode_t** frameNodes[SMP_FRAMES];
    int numFrameNodes[SMP_FRAMES];
};
extern trGlobals_t tr;
extern float noiseValues[256];
extern int noisePermutation[256];
extern int shadowMapSizes[5];
extern int sunShadowMapSizes[5];


#define X(name, value, flags) extern legacyCvar_t* name;
#define R(name, value, flags, minimum, maximum, integral) extern legacyCvar_t* name;
#include "engine/renderer/shared/tr_cvarlist.h"
#undef X
#undef R
// Registered by the window start.
extern legacyCvar_t* r_sdlDriver;
extern legacyCvar_t* r_allowResize;
extern legacyCvar_t* r_centerWindow;
extern legacyCvar_t* r_displayIndex;
extern legacyCvar_t* r_availableModes;
extern legacyCvar_t* r_glForceDriver;
extern legacyCvar_t* r_glForceHardware;

// Keeps a cvar inside its bounds, warning on the default logger.
void R_CheckCvarRange(legacyCvar_t* cvar, float minimum, float maximum, bool integral);
// A renderer cvar's value, or the default before the cvars are registered.
inline int R_CvarInt(const legacyCvar_t* cvar, int fallback) { return cvar ? cvar->integer : fallback; }
inline float R_CvarFloat(const legacyCvar_t* cvar, float fallback) { return cvar ? cvar->value : fallback; }

// Waits until the render thread has run everything handed to it, so that the
// caller may change what its commands use; nothing before the renderer is
// registered or before the command queue installed its wait. Main thread.
void R_SyncRenderThread();
void R_SetRenderThreadSync(void (*sync)());
