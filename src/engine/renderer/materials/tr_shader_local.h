// What the material files share: the parse-time records, the implicit-map
// state, the cvars the material code reads and the helpers between parsing,
// stages, finishing and the registry. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/renderer/materials/tr_shader.h"

// Parse-time records, cleared by R_FindShader before each parse.
extern shader_t shader;
extern shaderStage_t stages[MAX_SHADER_STAGES];
extern texModifier_t texMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];

// Implicit-map state of the material being parsed.
extern char implicitMapName[MAX_QPATH];
extern uint32_t implicitStateBits;
extern int implicitCullType;

// The state list of "when": names separated by zero bytes.
extern char whenTokens[1024];

// One script file as read: its path and whole text (up to its first zero byte).
struct ShaderScript {
    std::string path;
    std::string text;
    bool loaded = false;
};
// Checks, joins and indexes script texts in listing order (the part of
// ScanAndLoadShaderFiles after reading); replaces the current text.
void LoadShaderScripts(std::vector<ShaderScript>& scripts);

// Forgets the joined text, its index and the function tables.
void R_ClearShaderText();

// Clears the parse-time records for a new material of this name and kind.
void ClearParseRecords(const char* name, int type);

bool ParseShaderDefinition(const char** text);
bool ParseStage(shaderStage_t* stage, const char** text);
bool ParseWrapType(const char* token, wrapType_t& wrap);
bool ParseParenVector(const char** text, float out[3]);
void ParseWaveParameters(const char** text, waveParams_t* wave);
int ParseGenFuncName(const char* name);
void ParseSortKeyword(const char** text);

// Image maps (stage maps and the map keywords that fill a whole stage).
bool ParseMapText(const char** text, char* buffer, int size);
bool LoadMap(shaderStage_t* stage, const char* text, int bundle);
void LoadExtraMaps(shaderStage_t* stage, const char* name);
enum class MapKind { DIFFUSE, NORMAL, EXTRA_NORMAL, HEIGHT, SPECULAR, PHYSICAL, GLOW, REFLECTION, REFLECTION_BLENDED, LIGHT_FALLOFF };
void ParseMapKeyword(MapKind kind, shaderStage_t* stage, const char** text, int bundle);
// Fills a stage the way a map keyword does, but from a ready name.
void ParseMapName(MapKind kind, shaderStage_t* stage, const char* name, int bundle);
void SetStageNormalFormat(shaderStage_t* stage, const float format[3]);
extern const float defaultNormalFormat[3];

shader_t* R_FinishShader();
shader_t* GeneratePermanentShader();

// The cvars the material code reads, registered at R_InitShaders.
void R_RegisterShaderCvars();
bool ShaderCvarOn(const char* name);
int ShaderCvarInt(const char* name);

// Services, or a null object that finds nothing.
MaterialServices& Services();
image_t* BuiltinImage(const char* name);

// Warnings and debug messages of the material code: the default logger.
template <typename... Args> void ShaderWarn(Str::StringRef format, const Args&... args) {
    Log::Warn(format, args...);
}
template <typename... Args> void ShaderDebug(Str::StringRef format, const Args&... args) {
    Log::Debug(format, args...);
}

// Hunk helpers: a copy of a C string, a zeroed array.
char* CopyStringToHunk(const char* text);
void* ShaderHunkAlloc(size_t size);
