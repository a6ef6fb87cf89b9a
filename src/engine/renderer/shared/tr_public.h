// The renderer's two function tables and its GL configuration records: the
// only way between the client and the renderer. The slot order is fixed for
// interface version 10 and the tables are used as plain arrays of pointers.
// Both tables are written on the main thread before any render thread exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Math.h"

// Sets the contract through which client and renderer call each other. The client passes its
// refImports_t to GetRefAPI and, when the version matches, gets a refExports_t back; after that
// each side reaches the other through these slots. BeginRegistration takes pointers to the two GL
// configuration records. Engine and scene types are only forward-declared, since the tables mostly
// pass pointers to them. The static asserts turn a changed slot count, or a shift of the checked
// configuration fields, into a build error.
struct legacyCvar_t;
struct timeFields_t;
struct refEntity_t;
struct refLight_t;
struct refSceneDef_t;
struct refPolyVert_t;
struct fontInfo_t;
struct glyphInfo_t;
struct markFragment_t;
struct orientation_t;
struct refSkeleton_t;
struct shader_t;
namespace Color {
struct Color;
}

using qhandle_t = int;
using fileHandle_t = int;

constexpr int REF_API_VERSION = 10;

// The GL configuration the client keeps and sends unchanged to its game
// module: a wire format, little-endian, 7224 bytes.
struct refGLConfig_t {
    // The four texts take 3 * 1024 + 4096 = 7168 bytes, which is 0x1C00, the offset asserted for
    // maxTextureSize. Resizing one of them moves every number behind it.
    char rendererString[1024];
    char vendorString[1024];
    char versionString[1024];
    char extensionsString[4096];
    int32_t maxTextureSize;
    int32_t reserved0;
    int32_t colorBits;
    int32_t depthBits;
    int32_t stencilBits;
    int32_t driverClass;
    int32_t hardwareClass;
    int32_t textureCompression;
    // These eight bytes fill 0x1C20 to 0x1C27 and so hold windowWidth at 0x1C28; they cannot be
    // removed without breaking the layout.
    int32_t reserved1[2];
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t displayRefreshRate;
    bool renderThreadActive;
    // The flag ends at byte 7221, and these three bring the record to 7224, a multiple of four.
    // Named, they can be set like any other field, where the content of implicit padding is not
    // dependable.
    uint8_t padding[3];
};
static_assert(sizeof(refGLConfig_t) == 7224, "refGLConfig_t is a wire format");
// The size check alone would miss fields that trade places, so the offsets pin the start of
// several groups. Two neighbours of equal size inside a group, such as colorBits and depthBits,
// could still be swapped without an error here.
static_assert(offsetof(refGLConfig_t, maxTextureSize) == 0x1C00, "refGLConfig_t layout");
static_assert(offsetof(refGLConfig_t, driverClass) == 0x1C14, "refGLConfig_t layout");
static_assert(offsetof(refGLConfig_t, windowWidth) == 0x1C28, "refGLConfig_t layout");
static_assert(offsetof(refGLConfig_t, renderThreadActive) == 0x1C34, "refGLConfig_t layout");

// The int32_t base gives the enum the width of the configuration's class fields, and the
// written-out values keep a new entry from renumbering the old ones.
enum glDriverClass_t : int32_t {
    GLDRV_ICD = 0,
    GLDRV_STANDALONE = 1,
    GLDRV_OPENGL3 = 2,
    GLDRV_MESA = 3,
};
enum glHardwareClass_t : int32_t {
    GLHW_GENERIC = 0,
    GLHW_R300 = 1,
};

// GL 3 era capabilities; handed to the client by copy only.
struct refGLConfig2_t {
    // This record has no layout asserts, unlike refGLConfig_t. Flags and 32-bit numbers are mixed,
    // so the compiler pads between them: on common platforms these two flags are followed by two
    // unused bytes before maxCubeMapTextureSize.
    bool textureCompressionRGTCAvailable;
    bool glCoreProfile;
    int32_t maxCubeMapTextureSize;
    int32_t max3DTextureSize;
    bool occlusionQueryAvailable;
    int32_t occlusionQueryBits;
    char shadingLanguageVersionString[1024];
    int32_t shadingLanguageVersion;
    int32_t maxVertexUniforms;
    int32_t maxVertexAttribs;
    bool vboVertexSkinningAvailable;
    int32_t maxVertexSkinningBones;
    bool drawBuffersAvailable;
    bool textureHalfFloatAvailable;
    bool textureFloatAvailable;
    bool textureIntegerAvailable;
    bool textureRGAvailable;
    bool gpuShader4Available;
    bool textureGatherAvailable;
    int32_t maxDrawBuffers;
    float maxTextureAnisotropy;
    bool textureAnisotropyAvailable;
    int32_t maxRenderbufferSize;
    int32_t maxColorAttachments;
    bool getProgramBinaryAvailable;
    bool bufferStorageAvailable;
    bool uniformBufferObjectAvailable;
    bool mapBufferRangeAvailable;
    bool syncAvailable;
};

// What the renderer may call in the engine, filled by the client.
struct refImports_t {
    // Every member has to stay a single function pointer, because the table is also read as a
    // plain array. Data of another size would break the indexing.
    int (*Milliseconds)();
    int (*RealTime)(timeFields_t* fields);
    void* (*Hunk_Alloc)(int size, int preference);
    void* (*Hunk_AllocateTempMemory)(int size);
    void (*Hunk_FreeTempMemory)(void* block);
    void* (*AllocZeroed)(int size);
    void (*Free)(void* block);
    void (*OnShutdown)();
    legacyCvar_t* (*Cvar_Get)(const char* name, const char* defaultValue, int flags);
    void (*Cvar_Set)(const char* name, const char* value);
    // The handler takes no arguments, so it gets the words of its command through Cmd_Argc and
    // Cmd_Argv.
    void (*Cmd_AddCommand)(const char* name, void (*function)());
    void (*Cmd_RemoveCommand)(const char* name);
    int (*Cmd_Argc)();
    const char* (*Cmd_Argv)(int index);
    const char* (*Cmd_QuoteString)(const char* text);
    int (*Cvar_VariableIntegerValue)(const char* name);
    int (*CM_PointContents)(const vec3_t point, int clipHandle);
    void (*CM_DrawDebugSurface)(void (*drawPoly)(int color, int numPoints, float* points));
    int (*FS_ReadFile)(const char* path, void** buffer);
    void (*FS_FreeFile)(void* buffer);
    char** (*FS_ListFiles)(const char* directory, const char* extension, int* count);
    void (*FS_FreeFileList)(char** list);
    void (*FS_WriteFile)(const char* path, const void* data, int length);
    bool (*FS_FileExists)(const char* path);
    // The width of long differs between platforms, 32 bits on 64-bit Windows and 64 on 64-bit
    // Linux, so the function put in this slot must use long as well and not a fixed-width type.
    int (*FS_Seek)(fileHandle_t handle, long offset, int origin);
    int (*FS_FTell)(fileHandle_t handle);
    int (*FS_Read)(void* buffer, int length, fileHandle_t handle);
    void (*FS_FCloseFile)(fileHandle_t handle);
    int (*FS_FOpenFileRead)(const char* path, fileHandle_t* handle);
    bool (*CL_VideoRecording)();
    void (*CL_WriteAVIVideoFrame)(const uint8_t* data, int size);
    void (*IN_Init)(void* window);
    void (*IN_Shutdown)();
    void (*IN_Restart)();
};
constexpr int REF_IMPORT_SLOTS = 34;
// Catches an added or removed slot, but not two that trade places. Slots of different signature
// would then fail where they are assigned or called by name, while a reader that goes by index
// would get the wrong function.
static_assert(sizeof(refImports_t) == REF_IMPORT_SLOTS * sizeof(void*), "refImports_t has 34 slots");

// What the client and its game module may call in the renderer.
struct refExports_t {
    void (*Shutdown)(bool destroyWindow);
    bool (*BeginRegistration)(refGLConfig_t* config, refGLConfig2_t* config2);
    qhandle_t (*RegisterModel)(const char* name);
    qhandle_t (*RegisterSkin)(const char* name);
    qhandle_t (*RegisterShader)(const char* name, int flags);
    fontInfo_t* (*RegisterFont)(const char* fontName, const char* fallbackName, int pointSize);
    void (*UnregisterFont)(fontInfo_t* font);
    void (*GlyphUTF8)(fontInfo_t* font, const char* text, glyphInfo_t* glyph);
    void (*Glyph)(fontInfo_t* font, int codePoint, glyphInfo_t* glyph);
    void (*LoadWorld)(const char* name);
    void (*SetWorldVisData)(const uint8_t* visData);
    void (*EndRegistration)();
    void (*ClearScene)();
    void (*AddRefEntityToScene)(const refEntity_t* entity);
    int (*LightForPoint)(vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction);
    void (*AddPolyToScene)(qhandle_t material, int numVerts, const refPolyVert_t* verts);
    void (*AddPolysToScene)(qhandle_t material, int numVerts, const refPolyVert_t* verts, int numPolys);
    // The unused argument is part of the slot's signature; taking it out would change the call for
    // everyone who uses the table.
    void (*AddLightToSceneWithFlags)(const vec3_t origin, float radius, float intensity, float r, float g, float b,
                                     int unused, int flags);
    void (*AddLightToScene)(const vec3_t origin, float radius, float r, float g, float b);
    void (*RenderScene)(const refSceneDef_t* scene);
    void (*SetColor)(const Color::Color* color);
    void (*SetClipRegion)(const float* region);
    void (*DrawStretchPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t material);
    void (*DrawRotatedPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t material, float angle);
    void (*DrawStretchPicGradient)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                   qhandle_t material, const Color::Color* gradientColor, int gradientType);
    // A qhandle_t is a plain int, so swapping numVerts and material compiles without a warning.
    // The material comes last here but first in AddPolyToScene.
    void (*Add2dPolys)(refPolyVert_t* verts, int numVerts, qhandle_t material);
    void (*BeginFrame)();
    void (*EndFrame)(int* frontEndMsec, int* backEndMsec);
    // The caller owns both output buffers: maxPoints is the room in pointBuffer and maxFragments
    // the room in fragmentBuffer.
    int (*MarkFragments)(int numPoints, const vec3_t* points, const vec3_t projection, int maxPoints,
                         vec3_t* pointBuffer, int maxFragments, markFragment_t* fragmentBuffer);
    void (*ProjectDecal)(qhandle_t material, int numPoints, vec3_t* points, vec4_t projection,
                         const Color::Color* color, int lifeTime, int fadeTime);
    void (*ClearDecals)();
    int (*LerpTag)(orientation_t* tag, const refEntity_t* entity, const char* tagName, int startIndex);
    void (*ModelBounds)(qhandle_t model, vec3_t mins, vec3_t maxs);
    void (*RemapShader)(const char* oldShader, const char* newShader, const char* timeOffset);
    bool (*GetEntityToken)(char* buffer, int size);
    bool (*inPVS)(const vec3_t p1, const vec3_t p2);
    bool (*inPVVS)(const vec3_t p1, const vec3_t p2);
    bool (*LoadDynamicShader)(const char* name, const char* text);
    void (*Finish)();
    void (*TakeVideoFrame)(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer, bool motionJpeg);
    void (*AddRefLightToScene)(const refLight_t* light);
    qhandle_t (*RegisterAnimation)(const char* name);
    bool (*CheckSkeleton)(refSkeleton_t* skeleton, qhandle_t model, qhandle_t animation);
    bool (*BuildSkeleton)(refSkeleton_t* skeleton, qhandle_t animation, int startFrame, int endFrame, float frac,
                          bool clearOrigin);
    // The other skeleton is const, so the blend can only be written to the first argument, which
    // must hold a skeleton beforehand.
    bool (*BlendSkeleton)(refSkeleton_t* skeleton, const refSkeleton_t* other, float frac);
    int (*BoneIndex)(qhandle_t model, const char* boneName);
    int (*AnimFrameRate)(qhandle_t animation);
    int (*AnimNumFrames)(qhandle_t animation);
    // The handle given here is what the next three slots take. Adding a test to a scene and asking
    // for its visibility are separate calls, since an occlusion query's result is only ready some
    // time after the drawing it counts.
    qhandle_t (*RegisterVisTest)();
    void (*AddVisTestToScene)(qhandle_t test, const vec3_t position, float depthAdjust, float area);
    float (*CheckVisibility)(qhandle_t test);
    void (*UnregisterVisTest)(qhandle_t test);
    void (*SetColorGrading)(int slot, qhandle_t material);
    void (*ScissorEnable)(bool enable);
    void (*ScissorSet)(int x, int y, int w, int h);
    void (*SetAltShaderTokens)(const char* tokens);
    void (*GetTextureSize)(qhandle_t material, int* width, int* height);
    void (*Add2dPolysIndexed)(refPolyVert_t* verts, int numVerts, int* indexes, int numIndexes, int translateX,
                              int translateY, qhandle_t material);
    qhandle_t (*GenerateTexture)(const uint8_t* pixels, int width, int height);
    shader_t* (*GetShaderByHandle)(qhandle_t material);
    // The rvalue reference makes the caller give up its buffer, with std::move for a named vector.
    // A standard container in the table also requires both sides to be built with a compatible
    // standard library.
    void (*SetBotDebugDrawCommands)(std::vector<char>&& commands);
};
constexpr int REF_EXPORT_SLOTS = 61;
static_assert(sizeof(refExports_t) == REF_EXPORT_SLOTS * sizeof(void*), "refExports_t has 61 slots");

// The hand-shake: stores the imports (also when the version is wrong) and
// returns the export table, or null for a version other than 10.
refExports_t* GetRefAPI(int apiVersion, const refImports_t* imports);
