// The renderer's own state shared between its sources: the import table, the
// configuration records, the globals, the cvars and the GL helpers. Main
// thread unless noted; GL calls need the context current on the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/gpu/tr_state.h"

extern refImports_t ri;
// The live configuration: zero at process start and after a full shutdown.
extern refGLConfig_t glConfig;
extern refGLConfig2_t glConfig2;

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

// Registers the 194 start-up cvars in order, with their range checks.
void R_Register();
// Keeps a cvar inside its bounds, warning on the default logger.
void R_CheckCvarRange(legacyCvar_t* cvar, float minimum, float maximum, bool integral);

bool R_Init();
void RE_Shutdown(bool destroyWindow);
bool RE_BeginRegistration(refGLConfig_t* config, refGLConfig2_t* config2);
void RE_EndRegistration();
void RE_SetBotDebugDrawCommands(std::vector<char>&& commands);
// The pending bot debug-draw bytes; the view front end reads and empties them.
std::vector<char>& R_BotDebugDrawCommands();

// The bones GPU skinning has room for, and whether it is used.
int R_VertexSkinningBones(int vertexUniforms, bool wanted, bool& available);
bool InitOpenGL();
void GL_SetDefaultState();

// Flags of GLimp_CheckExtension.
constexpr int EXT_REQUIRED = 2;
constexpr int EXT_IN_CORE = 4;
bool GLimp_CheckExtension(int flags, bool offered, const char* name, bool condition);
void GLimp_LogDriverClass(bool forced);
void GLimp_LogHardwareClass(bool forced);
// The debug-output filter: whether r_glDebugMode shows a message of the type.
bool GLimp_DebugTypeShown(int debugMode, uint32_t type);
void GL_LogComment(const char* text);
// Logs every pending GL error; nothing while the render thread runs or with
// r_ignoreGLErrors.
void GL_CheckErrors_(const char* file, int line);
#define GL_CheckErrors() GL_CheckErrors_(__FILE__, __LINE__)
// The name of a glGetError code in warnings.
std::string GL_ErrorName(uint32_t error);

// Render thread synchronisation (the list machinery is the command queue's).
void R_WaitForRenderThread();
void R_SyncRenderThread();
// Executes one handed-over command list on the render thread.
void RB_ExecuteRenderList(const void* list);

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
