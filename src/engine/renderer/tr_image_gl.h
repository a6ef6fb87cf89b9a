// The image registry's GL back end and the renderer's image start and stop.
#pragma once

#include "engine/renderer/tr_image_registry.h"

void R_InstallImageBackend();
void R_RemoveImageBackend();
// Clears the registry, installs the back end and creates the built-in images.
void R_InitImages();
// Deletes every texture, forgets the records and removes the back end.
void R_ShutdownImages();
// The built-in images of the current start.
BuiltinImages& R_Builtins();
// "imagelist [pattern]".
void R_ImageListCmd();
