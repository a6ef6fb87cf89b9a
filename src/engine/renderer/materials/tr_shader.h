// Materials: the records parsed from the ".shader" scripts, their registry
// and handles, remapping, run-time materials and expression evaluation.
// Everything lives on the hunk from R_InitShaders until the hunk is cleared.
// Main thread only, except RB_EvalExpression, which the back end calls.
#pragma once

#include <cstdint>

#include "engine/renderer/images/tr_shader_image.h"
#include "engine/renderer/shared/tr_shared.h"

namespace Cmd {
class Args;
}

// ---- Limits -----------------------------------------------------------------

constexpr int MAX_SHADERS = 4096;
constexpr int MAX_SHADER_STAGES = 16;
constexpr int MAX_SHADER_DEFORMS = 3;
constexpr int MAX_TEXTURE_BUNDLES = 5;
constexpr int MAX_IMAGE_ANIMATIONS = 24;
constexpr int TR_MAX_TEXMODS = 4;
constexpr int MAX_EXPRESSION_OPS = 32;
constexpr int MAX_SHADER_FILES = 4096;
constexpr int MAX_SHADER_TABLES = 1024;
constexpr int FUNCTABLE_SIZE = 1024;
constexpr int MAX_ALT_SHADERS = 64;
constexpr int MAX_SHADERTEXT_HASH = 2048;
constexpr int FILE_HASH_SIZE = 1024;

// ---- Kinds ------------------------------------------------------------------

enum shaderSort_t : int {
    SS_BAD, SS_PORTAL, SS_DEPTH, SS_ENVIRONMENT_FOG, SS_OPAQUE, SS_ENVIRONMENT_NOFOG, SS_DECAL,
    SS_SEE_THROUGH, SS_BANNER, SS_FOG, SS_UNDERWATER, SS_WATER, SS_FAR, SS_MEDIUM, SS_CLOSE,
    SS_BLEND0, SS_BLEND1, SS_BLEND2, SS_BLEND3, SS_BLEND6, SS_ALMOST_NEAREST, SS_NEAREST,
    SS_POST_PROCESS,
};

// R_FindShader flags.
enum : int {
    RSF_NOMIP = 0x1,
    RSF_LIGHT_ATTENUATION = 0x2,
    RSF_IMPLICIT_EXTRA = 0x4,
    RSF_SPRITE = 0x8,
};

enum genFunc_t : int {
    GF_NONE, GF_SIN, GF_SQUARE, GF_TRIANGLE, GF_SAWTOOTH, GF_INVERSE_SAWTOOTH, GF_NOISE,
};

enum deform_t : int {
    DEFORM_NONE, DEFORM_WAVE, DEFORM_NORMALS, DEFORM_BULGE, DEFORM_MOVE, DEFORM_ROTGROW,
};

enum stageType_t : int {
    ST_COLORMAP, ST_GLOWMAP, ST_DIFFUSEMAP, ST_NORMALMAP, ST_HEIGHTMAP, ST_PHYSICALMAP,
    ST_SPECULARMAP, ST_REFLECTIONMAP, ST_REFRACTIONMAP, ST_DISPERSIONMAP, ST_SKYBOXMAP,
    ST_SCREENMAP, ST_PORTALMAP, ST_HEATHAZEMAP, ST_LIQUIDMAP, ST_LIGHTMAP, ST_COLLAPSE_lighting_PBR,
    ST_COLLAPSE_lighting_PHONG, ST_COLLAPSE_reflection_CB, ST_ATTENUATIONMAP_XY, ST_ATTENUATIONMAP_Z,
};

enum collapseType_t : int {
    COLLAPSE_none, COLLAPSE_generic, COLLAPSE_lighting_PHONG, COLLAPSE_lighting_PBR, COLLAPSE_reflection_CB,
};

enum colorGen_t : int {
    CGEN_BAD, CGEN_IDENTITY_LIGHTING, CGEN_IDENTITY, CGEN_ENTITY, CGEN_ONE_MINUS_ENTITY, CGEN_VERTEX,
    CGEN_ONE_MINUS_VERTEX, CGEN_WAVEFORM, CGEN_CONST, CGEN_CUSTOM_RGB, CGEN_CUSTOM_RGBs,
};

enum alphaGen_t : int {
    AGEN_IDENTITY, AGEN_ENTITY, AGEN_ONE_MINUS_ENTITY, AGEN_VERTEX, AGEN_ONE_MINUS_VERTEX, AGEN_WAVEFORM,
    AGEN_CONST, AGEN_CUSTOM,
};

enum texMod_t : int {
    TMOD_NONE, TMOD_TRANSFORM, TMOD_TURBULENT, TMOD_SCROLL, TMOD_SCALE, TMOD_STRETCH, TMOD_ROTATE,
    TMOD_ENTITY_TRANSLATE, TMOD_SCROLL2, TMOD_SCALE2, TMOD_CENTERSCALE, TMOD_SHEAR, TMOD_ROTATE2,
};

// The back end's GL state word.
enum : uint32_t {
    GLS_SRCBLEND_ZERO = 0x1,
    GLS_SRCBLEND_ONE = 0x2,
    GLS_SRCBLEND_DST_COLOR = 0x4,
    GLS_SRCBLEND_ONE_MINUS_DST_COLOR = 0x8,
    GLS_SRCBLEND_SRC_ALPHA = 0x10,
    GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x20,
    GLS_SRCBLEND_DST_ALPHA = 0x40,
    GLS_SRCBLEND_ONE_MINUS_DST_ALPHA = 0x80,
    GLS_SRCBLEND_ALPHA_SATURATE = 0x100,
    GLS_SRCBLEND_BITS = 0x1FF,

    GLS_DSTBLEND_ZERO = 0x200,
    GLS_DSTBLEND_ONE = 0x400,
    GLS_DSTBLEND_SRC_COLOR = 0x800,
    GLS_DSTBLEND_ONE_MINUS_SRC_COLOR = 0x1000,
    GLS_DSTBLEND_SRC_ALPHA = 0x2000,
    GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x4000,
    GLS_DSTBLEND_DST_ALPHA = 0x8000,
    GLS_DSTBLEND_ONE_MINUS_DST_ALPHA = 0x10000,
    GLS_DSTBLEND_BITS = 0x1FE00,

    GLS_DEPTHMASK_TRUE = 0x20000,
    GLS_POLYMODE_LINE = 0x40000,
    GLS_DEPTHFUNC_EQUAL = 0x200000,

    GLS_ATEST_GT_0 = 0x400000,
    GLS_ATEST_LT_128 = 0x800000,
    GLS_ATEST_GE_128 = 0xC00000,
    GLS_ATEST_LT_ENT = 0x1000000,
    GLS_ATEST_GT_ENT = 0x1400000,
    GLS_ATEST_BITS = 0x1C00000,

    GLS_REDMASK_FALSE = 0x4000000,
    GLS_GREENMASK_FALSE = 0x8000000,
    GLS_BLUEMASK_FALSE = 0x10000000,
    GLS_ALPHAMASK_FALSE = 0x20000000,
    GLS_COLORMASK_BITS = 0x3C000000,
};

// ---- Expressions ------------------------------------------------------------

enum opcode_t : int {
    OP_BAD, OP_LAND, OP_LOR, OP_GE, OP_LE, OP_LEQ, OP_LNE, OP_ADD, OP_SUB, OP_DIV, OP_MOD, OP_MUL,
    OP_NEG, OP_LT, OP_GT, OP_LPAREN, OP_RPAREN, OP_LBRACKET, OP_RBRACKET, OP_NUM, OP_TIME,
    OP_PARM0, OP_PARM1, OP_PARM2, OP_PARM3, OP_PARM4, OP_PARM5, OP_PARM6, OP_PARM7, OP_PARM8,
    OP_PARM9, OP_PARM10, OP_PARM11, OP_GLOBAL0, OP_GLOBAL1, OP_GLOBAL2, OP_GLOBAL3, OP_GLOBAL4,
    OP_GLOBAL5, OP_GLOBAL6, OP_GLOBAL7, OP_FRAGMENTSHADERS, OP_FRAMEBUFFEROBJECTS, OP_SOUND,
    OP_DISTANCE, OP_TABLE,
    OP_COUNT,
};

struct expressionOp_t {
    int32_t type;
    float value;
};

struct shaderExpression_t {
    expressionOp_t ops[MAX_EXPRESSION_OPS];
    uint8_t numOps;
    bool active;
};

struct funcTable_t {
    char name[MAX_QPATH];
    uint16_t index;
    bool clamp;
    bool snap;
    float* values;
    uint16_t numValues;
    funcTable_t* next;
};

// What the back end knows while it draws one stage: the operand values.
struct expressionContext_t {
    const char* shaderName = "";
    float time = 0.0f;
    // Parameters of the current light, or null: then the entity colour counts.
    const float* lightParms = nullptr;
    uint8_t entityColor[4] = {255, 255, 255, 255};
    float entityTime = 0.0f;
};

// The context RB_EvalExpression reads; the back end sets it per batch.
expressionContext_t& RB_ExpressionContext();

// Reads one expression from the current line (up to a "," or the line end).
void ParseMaterialExpression(const char** text, shaderExpression_t* exp);
// The default when the expression is absent or inactive; never divides by
// zero or reads outside a table: such steps fall back to the default.
float RB_EvalExpression(const shaderExpression_t* exp, float defaultValue);
float RB_EvalExpression(const shaderExpression_t* exp, float defaultValue, const expressionContext_t& context);

// ---- Records ----------------------------------------------------------------

struct waveParams_t {
    int32_t func;
    float base;
    float amplitude;
    float phase;
    float frequency;
};

struct shaderDeform_t {
    int32_t deformation;
    float moveVector[3];
    waveParams_t deformationWave;
    float deformationSpread;
    float bulgeWidth;
    float bulgeHeight;
    float bulgeSpeed;
    float flareSize;
};

struct texModifier_t {
    int32_t type;
    waveParams_t wave;
    float matrix[16];
    float scale[2];
    float scroll[2];
    float rotateSpeed;
    shaderExpression_t sExp;
    shaderExpression_t tExp;
    shaderExpression_t rExp;
};

struct stageBundle_t {
    uint8_t numImages;
    float imageAnimationSpeed;
    image_t* image[MAX_IMAGE_ANIMATIONS];
    uint8_t numTexMods;
    texModifier_t* texMods;
};
// The earlier names of the two records, for code written against them.
using texModInfo_t = texModifier_t;
using textureBundle_t = stageBundle_t;

struct shaderStage_t {
    int32_t type;
    int32_t collapseType;
    bool active;
    bool dpMaterial;
    stageBundle_t bundle[MAX_TEXTURE_BUNDLES];
    shaderExpression_t ifExp;
    waveParams_t rgbWave;
    int32_t rgbGen;
    shaderExpression_t rgbExp, redExp, greenExp, blueExp;
    waveParams_t alphaWave;
    int32_t alphaGen;
    shaderExpression_t alphaExp, alphaTestExp;
    bool tcGenEnvironment, tcGenLightmap;
    bool implicitLightmap;
    uint8_t constantColor[4];
    uint32_t stateBits;
    bool isCubeMap;
    int32_t deformIndex;
    bool noPicMip;
    bool hasFilterType;
    int32_t filterType;
    bool hasWrapType;
    wrapType_t wrapType;
    bool highQuality, forceHighQuality;
    bool hasDepthFade;
    float depthFadeValue;
    shaderExpression_t refractionIndexExp, specularExponentMinExp, specularExponentMaxExp, fresnelPowerExp,
        fresnelScaleExp, fresnelBiasExp;
    bool hasNormalMap, hasHeightMap, isHeightMapInNormalMap, hasMaterialMap, isMaterialPhysical, hasGlowMap,
        enableNormalMapping, enableDeluxeMapping, enableReliefMapping, enablePhysicalMapping,
        enableSpecularMapping, enableGlowMapping;
    // Bundle 3 holds a physical map, bound whatever "r_specularMapping" says.
    bool hasNormalFormat, hasNormalScale;
    float normalFormat[3];
    float normalScale[3];
    shaderExpression_t normalIntensityExp, fogDensityExp, depthScaleExp, deformMagnitudeExp,
        wrapAroundLightingExp;
    bool noFog;
};

struct skyParms_t {
    float cloudHeight;
    image_t* outerbox;
    image_t* innerbox;
};

struct altShader_t {
    char* name;
    int32_t index;
};

struct shader_t {
    char name[MAX_QPATH];
    int32_t type;
    int32_t index;
    int32_t sortedIndex;
    float sort;
    bool defaultShader;
    int32_t surfaceFlags;
    int32_t contentFlags;
    bool entityMergable;
    bool alphaTest;
    struct {
        float color[3];
        float depthForOpaque;
    } fogParms;
    int32_t fogPass;
    bool noFog;
    bool disableReliefMapping;
    float reliefOffsetBias;
    float reliefDepthScale;
    bool noShadows;
    bool translucent;
    bool forceOpaque;
    bool isSky;
    skyParms_t sky;
    float portalRange;
    bool isPortal;
    int32_t cullType;
    bool polygonOffset;
    float polygonOffsetValue;
    bool noPicMip;
    int32_t imageMinDimension, imageMaxDimension;
    int32_t filterType;
    wrapType_t wrapType;
    bool interactLight;
    int32_t autoSpriteMode;
    uint8_t numDeforms;
    shaderDeform_t deforms[MAX_SHADER_DEFORMS];
    uint8_t numStages;
    shaderStage_t* stages[MAX_SHADER_STAGES];
    shader_t* remappedShader;
    int32_t registerFlags;
    altShader_t altShaders[MAX_ALT_SHADERS];
    shader_t* depthShader;
    shader_t* next;
};


// The renderer-wide state the material system owns or sets. The renderer's
// global record takes these over once it exists.
struct trShaderState_t {
    shader_t* shaders[MAX_SHADERS];
    shader_t* sortedShaders[MAX_SHADERS];
    int numShaders;
    shader_t* defaultShader;
    float sunLight[3];
    float sunDirection[3];
    const char* sunShaderName;
    // Sky module values set by "skyparms".
    float skyDistance;
    float cloudGridTexCoords[6][9][9][2];
    bool initialized;
};
extern trShaderState_t trShaders;

// ---- Operations -------------------------------------------------------------

// Renderer start: the empty registry, "<default>", the script files and the
// renderer's own materials. Needs the hunk. Drops when the hunk is exhausted.
void R_InitShaders();
// Forgets every material (the hunk is about to be cleared).
void R_ShutdownShaders();

// R_ShaderNameHash: size must be a power of two.
int R_ShaderNameHash(const char* name, int size);

// Reads, checks and joins "scripts/*.shader" of the loaded packages; builds
// the text index and the function tables.
void ScanAndLoadShaderFiles();
// Position just after the name's definition name in the joined text, or null.
const char* FindShaderInShaderText(const char* name);
// Function tables by name (null when unknown) and by index (null when out of range).
funcTable_t* R_FindFuncTable(const char* name);
funcTable_t* R_GetFuncTable(int index);
int R_NumFuncTables();

// After the GLSL programs were rebuilt: every material's stages take the
// index of their deform program in the new set.
void R_RefreshShaderDeforms();
// Never null: failures give a default material.
shader_t* R_FindShader(const char* name, int type, int flags);
int RE_RegisterShader(const char* name, int flags);
int R_CreateShaderForImage(const char* name, image_t* image);
shader_t* R_GetShaderByHandle(int handle);
shader_t* RE_GetShaderByHandle(int handle);
shader_t* R_FindLoadedShaderByName(const char* name);
void R_RemapShader(const char* oldShader, const char* newShader, const char* timeOffset);
void RE_SetAltShaderTokens(const char* list);
bool RE_LoadDynamicShader(const char* name, const char* text);
// Names of the run-time material records, in list order (tests, diagnostics).
int R_NumDynamicShaders();

// "shaderlist" [filter [order]] and "shaderexp" words: notices on the default logger.
void R_ShaderList_f(const Cmd::Args& args);
void R_ShaderExp_f(const Cmd::Args& args);
// The same on the arguments of the command being run (Cmd_AddCommand tables).
void R_ShaderList_f();
void R_ShaderExp_f();

// Everything the material system asks of the image registry and the GLSL
// program system. Each lookup gives null for "not found".
class MaterialServices {
public:
    virtual ~MaterialServices() = default;
    // R_FindImageFile: the image of a file name (extension optional).
    virtual image_t* FindImageFile(const char* name, const imageParams_t& params) = 0;
    // R_FindCubeImage.
    virtual image_t* FindCubeImage(const char* name, const imageParams_t& params) = 0;
    // A built-in image ("_default", "_white", "_black", "_flat", "_blackCube", "_noFalloff").
    virtual image_t* BuiltinImage(const char* name) = 0;
    // R_FindImageLoader: whether an image file of this name exists in any format.
    virtual bool ImageFileExists(const char* name) = 0;
    // The bits of a found image (IMG_NORMALMAP, IMG_HASALPHA...).
    virtual int ImageBits(const image_t* image) = 0;
    // GLShaderManager::GetDeformShaderIndex.
    virtual int DeformShaderIndex(const shaderDeform_t* deforms, int numDeforms) = 0;
    // R_SyncRenderThread while "r_smp" is on.
    virtual void SyncRenderThread() = 0;
};

// Installs the services (not owned); null leaves materials without images:
// every lookup is "not found" and deform indexes are 0.
void R_SetMaterialServices(MaterialServices* services);
MaterialServices* R_GetMaterialServices();
