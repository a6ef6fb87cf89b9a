// The skin registry: .skin files that name the material of each model
// surface. Handle 0 is the default skin. Main thread only.
#pragma once

#include <cstdint>

struct shader_t;
struct mdvSurface_t;

constexpr int MAX_SKINS = 1024;
constexpr int MAX_SKIN_NAME = 64;
// What one skin record holds; further entries of a file are dropped with a warning.
constexpr int MAX_SKIN_SURFACES = 32;
constexpr int MAX_SKIN_MODELS = 5;
constexpr int MAX_SKIN_TOKEN = 1024;

struct skinSurface_t {
    char name[MAX_SKIN_NAME]; // lower-cased
    shader_t* shader;         // null: the default material (materials not started)
};
struct skinModel_t {
    char type[MAX_SKIN_NAME]; // "md3_..." as written
    char model[MAX_SKIN_NAME];
    int32_t hash;
};
struct skin_t {
    char name[MAX_SKIN_NAME];
    int32_t numSurfaces;
    int32_t numModels;
    skinSurface_t* surfaces[MAX_SKIN_SURFACES];
    skinModel_t* models[MAX_SKIN_MODELS];
};

// Renderer start: the registry with skin 0, "<default skin>", whose one
// surface has an empty name and the default material.
void R_InitSkins();
void R_ShutdownSkins();
int R_NumSkins();

// Export slot 3: the handle of a skin, loaded on first use; 0 when the name
// is empty or too long, the registry is full, the file is missing or it
// names no surface.
int RE_RegisterSkin(const char* name);
// An out-of-range handle warns and gives skin 0.
skin_t* R_GetSkinByHandle(int handle);
// The material of an MD3 surface under a skin; the surface's own material
// for handles outside 1 .. count - 1.
const shader_t* R_FindSkinSurfaceShader(int skinHandle, const mdvSurface_t* surface);
// The next token of a skin file: quoted, or up to a blank, a control
// character or a comma, which is left for the caller. Empty at the end and
// for tokens of 1024 characters or more. The text lives in a static buffer.
const char* R_ParseSkinToken(const char** cursor);
// The entries of a skin file's text into a skin record.
void R_ParseSkinText(skin_t& skin, const char* text);
// The hash of a model entry's type name.
int32_t R_SkinModelHash(const char* type);

// "skinlist": every skin with its surfaces, as notices.
void R_SkinList_f();
