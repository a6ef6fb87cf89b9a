// The image registry's GL back end and the renderer's image start and stop.
#pragma once

#include "engine/renderer/images/tr_image_registry.h"

// Uploads the levels (entry level x layers + layer; pics may be null) into
// the image's texture with its filters and wraps, and leaves it unbound.
void R_UploadImage(byte** pics, int layers, int levels, image_t* image, const imageParams_t& params);
void R_InstallImageBackend();
void R_RemoveImageBackend();
// Clears the registry, installs the back end and creates the built-in images.
void R_InitImages();
// Deletes every texture, forgets the records and removes the back end.
void R_ShutdownImages();
// The built-in images of the current start.
BuiltinImages& R_Builtins();
// Makes the named texture mode current and gives every FILTER_DEFAULT image
// its filters; "bad filter name" and no change for a name outside the table.
// Clamps "r_ext_texture_filter_anisotropic" to what the driver offers.
void GL_TextureMode(const char* name);
// The anisotropy FILTER_DEFAULT images are given: "r_ext_texture_filter_anisotropic",
// or 1 while the start caps it (R_AnisotropyCapped; the choice is the
// start's, before the images are made). Thread holding the context.
void R_SetTextureAnisotropyCap(bool capped);
float R_TextureAnisotropy();
// Runs GL_TextureMode when "r_textureMode" changed since the last check: the
// frame start calls it. Thread holding the context.
void R_CheckTextureMode();
// "imagelist [pattern]".
void R_ImageListCmd();
